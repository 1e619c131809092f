#include "tavrel_cek/webapp/inbox.hpp"

#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "support/files.hpp"
#include "tavrel_cek/product.hpp"
#include "tavrel_cek/webapp/uuid.hpp"
#include "tavrel_common/appdirs.hpp"

namespace tavrel_cek::webapp::inbox {

namespace fs = std::filesystem;

// A day: copies older than this belong to no running page.
constexpr double MAX_AGE = 86400.0;

const std::string& folder() {
  static const std::string dir = tavrel_common::appdirs::inbox_dir(PRODUCT_NAME).string();
  return dir;
}

std::string store(const std::string& dir, std::string_view bytes, std::string_view suffix) {
  std::string copy = (fs::path(dir) / (uuid4_hex() + std::string(suffix))).string();
  support::create_private_directories(dir);
  support::write_file_atomic(copy, bytes);
  return copy;
}

void remove(const std::string& path) {
  try {
    support::remove_file(path);
  } catch (const std::exception&) {
    // Gone already, or not ours to delete: either way nothing is left to do.
  }
}

void sweep(const std::string& dir, double now) {
  const double cutoff = now - MAX_AGE;
  std::vector<std::string> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    entries.push_back(it->path().string());
  }
  if (ec) return;
  for (const auto& e : entries) {
    double mtime = 0;
    try {
      mtime = support::modified_time(e);
    } catch (const std::exception&) {
      return;  // an entry that vanished ends the sweep
    }
    if (mtime < cutoff) remove(e);
  }
}

}  // namespace tavrel_cek::webapp::inbox
