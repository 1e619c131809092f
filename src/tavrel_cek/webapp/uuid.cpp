/*
 * Draws 16 random bytes, stamps the UUID version and variant bits into them and spells them as hex
 * without hyphens.
 */
#include "tavrel_cek/webapp/uuid.hpp"

#include "tavrel_common/platform/system.hpp"

namespace tavrel_cek::webapp {

std::string uuid4_hex() {
  unsigned char b[16];
  tavrel_common::platform::random_bytes(b, sizeof b);
  // Keeps the low four bits: 0xAB becomes 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0x0F]);
  }
  return out;
}

}  // namespace tavrel_cek::webapp
