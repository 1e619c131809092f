/*
 * Draws bytes from getrandom until the request is filled, and formats sixteen of them as a UUID
 * without hyphens.
 */
#include "support/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "support/errors.hpp"

namespace support {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // May deliver fewer bytes than asked, so each round continues at got.
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, "");
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::string uuid4_hex() {
  std::string b = random_bytes(16);
  // Replaces the high four bits only: 0xAB becomes 0x4B.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  // Unsigned, so that the shift gives an index from 0 to 15.
  for (unsigned char c : b) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0x0F]);
  }
  return out;
}

}  // namespace support
