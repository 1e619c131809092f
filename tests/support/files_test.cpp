#include "support/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Bytes that differ from place to place, so that a step read into the wrong place shows.
std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned v = seed;
  for (char& c : s) {
    v = v * 1103515245u + 12345u;
    c = static_cast<char>(v >> 16);
  }
  return s;
}

class ReadAll : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ =
        (fs::temp_directory_path() / ("tavrel_read_all_" + std::to_string(::getpid()))).string();
  }
  void TearDown() override { fs::remove(path_); }
  void write(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string read_all(support::FileReader& file, unsigned threads) {
    size_t size = 0;
    const std::unique_ptr<char[]> bytes = file.read_all(threads, size);
    return std::string(bytes.get(), size);
  }
  std::string path_;
};

TEST_F(ReadAll, GivesTheWholeFileOnAnyNumberOfThreads) {
  constexpr size_t kStep = size_t{2} << 20;  // what one thread reads at a time
  for (size_t size : {size_t{0}, size_t{1}, kStep - 1, kStep, kStep + 1, 5 * kStep + 3}) {
    const std::string bytes = pattern(size);
    write(bytes);
    for (unsigned threads : {0u, 1u, 3u, 8u}) {
      support::FileReader file(path_);
      EXPECT_EQ(read_all(file, threads), bytes) << size << " bytes, " << threads << " threads";
      // What read() reads is where it was: at the start.
      std::string first(16, '\0');
      first.resize(file.read(first.data(), first.size()));
      EXPECT_EQ(first, bytes.substr(0, 16));
    }
  }
}

TEST_F(ReadAll, FollowsAFileThatChangedSinceItWasOpened) {
  const std::string bytes = pattern(3 << 20);
  write(bytes.substr(0, 1 << 20));
  {
    support::FileReader file(path_);
    write(bytes);  // grown past the size given at opening
    EXPECT_EQ(read_all(file, 4), bytes);
  }
  {
    support::FileReader file(path_);
    write(bytes.substr(0, 100));  // cut short
    EXPECT_EQ(read_all(file, 4), bytes.substr(0, 100));
  }
}

}  // namespace
