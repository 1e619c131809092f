/*
 * Runs the built command-line program as a child process and checks what it prints, what goes to
 * standard error and its exit status. Each Terminal test gets a fresh folder with two tiny .ai
 * files, and run() starts the binary there, so the relative names in the tests resolve. The
 * expectations fix the status rule: 2 when a report asks for a repair, 1 when an error ends the
 * run. The last test calls main() directly instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/process.hpp"
#include "support/errors.hpp"
#include "tavrel_cek/cli.hpp"

namespace tavrel_cek::cli {
namespace {

namespace fs = std::filesystem;
using testing_support::run_process;

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once apart. Tests within one process share
    // the path, so TearDown must empty it: a leftover pipe would make mkfifo fail.
    dir_ = fs::temp_directory_path() / ("tavrel_cli_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "logo.ai") << "x";
    std::ofstream(dir_ / "Other.AI") << "yy";
  }
  void TearDown() override { fs::remove_all(dir_); }
  testing_support::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), TAVREL_BINARY);
    return run_process(args, dir_.string());
  }
  fs::path dir_;
};

const char* kLogoReport =
    "\n"
    "logo.ai\n"
    "  Adobe Stock: AMAN\n"
    "  Shutterstock: PERBAIKI\n"
    "    - [PERBAIKI] Shutterstock tidak menerima .ai. Agensi ini meminta EPS.\n"
    "  Freepik: PERBAIKI\n"
    "    - [PERBAIKI] Freepik tidak menerima .ai. Agensi ini meminta EPS.\n";

TEST_F(Terminal, AiFileReportAndWorstVerdict) {
  auto r = run({"logo.ai"});
  EXPECT_EQ(r.out, kLogoReport);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 2);
}

TEST_F(Terminal, ArgumentsArePrintedAsTyped) {
  auto r = run({"./Other.AI", (dir_ / "logo.ai").string()});
  // rfind with start position 0 can match only at 0, so this asserts that the output begins with
  // the name.
  EXPECT_EQ(r.out.rfind("\n./Other.AI\n", 0), 0u);
  EXPECT_NE(r.out.find("\n" + (dir_ / "logo.ai").string() + "\n"), std::string::npos);
  EXPECT_EQ(r.status, 2);
}

// Reports come out one argument at a time: the one before the failing name is already printed in
// full, and status 1 replaces the 2 that logo.ai alone would give.
TEST_F(Terminal, AnErrorStopsTheRunAfterCompleteReports) {
  auto r = run({"logo.ai", "web", "Other.AI"});
  EXPECT_EQ(r.out, kLogoReport);  // nothing for "web", nothing after it
  EXPECT_NE(r.err.find("ValueError"), std::string::npos);
  EXPECT_NE(r.err.find("format tidak didukung"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Terminal, NoBrowserAloneIsAFileName) {
  auto r = run({"--no-browser"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("format tidak didukung"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Terminal, MissingFileReportsTheSystemError) {
  auto r = run({"gone.ai"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos);
  EXPECT_NE(r.err.find("gone.ai"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Terminal, WhatIsNotARegularFileIsRefusedBeforeItIsRead) {
  // A pipe that nobody writes would keep a reader waiting; /dev/zero would never end.
  ASSERT_EQ(::mkfifo((dir_ / "pipa.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "pipa.svg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "nol.png");
  fs::create_symlink("/dev/zero", dir_ / "nol.eps");
  fs::create_symlink("/dev/null", dir_ / "kosong.tif");
  for (const char* name : {"pipa.jpg", "pipa.svg", "nol.png", "nol.eps", "kosong.tif"}) {
    // logo.ai goes first, so its full report on standard output shows that the refusal came at the
    // second name.
    auto r = run_process({TAVREL_BINARY, "logo.ai", name}, dir_.string(), 20000);
    EXPECT_EQ(r.out, kLogoReport) << name;
    EXPECT_EQ(r.err,
              std::string("tavrelCek: OSError: bukan file biasa (pipa, soket atau perangkat): '") +
                  name + "'\n")
        << name;
    EXPECT_EQ(r.status, 1) << name;
  }
  fs::create_directories(dir_ / "folder.svg");
  auto r = run({"folder.svg"});
  EXPECT_EQ(r.err, "tavrelCek: IsADirectoryError: [Errno 21] Is a directory: 'folder.svg'\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Terminal, RunsWithoutStandardStreams) {
  // Started with standard output closed, the program still checks and exits with the verdict.
  std::string cmd =
      std::string("cd '") + dir_.string() + "' && '" + TAVREL_BINARY + "' logo.ai >&- 2>&-";
  // std::system returns a wait status, not the exit code, hence WEXITSTATUS below.
  int st = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(st), 2);
}

// Without the process around it, the error reaches the caller as an exception, and the stream
// passed in must stay empty.
TEST(CliMain, TerminalModeInProcess) {
  std::ostringstream out;
  EXPECT_THROW(main({"-h"}, out), support::ValueError);
  EXPECT_THROW(main({"Web"}, out), support::ValueError);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tavrel_cek::cli
