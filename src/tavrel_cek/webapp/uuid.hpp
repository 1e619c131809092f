// Random names: job ids and the names of inbox copies.
#pragma once

#include <string>

namespace tavrel_cek::webapp {

// The 32 lower-case hex digits of a new random version-4 UUID.
std::string uuid4_hex();

}  // namespace tavrel_cek::webapp
