// Bytes from the system's cryptographic random source.
#pragma once

#include <cstddef>
#include <string>

namespace support {

// n random bytes; throws OSError when the source fails.
std::string random_bytes(std::size_t n);

// The 32 lower-case hex digits of a new random version-4 UUID.
std::string uuid4_hex();

}  // namespace support
