// The state reply: what the page shows about the product and offers for the agency choice.
#pragma once

#include <string>
#include <vector>

#include "support/json.hpp"

namespace tavrel_cek::webapp {

// The product's name and version, the chosen agency keys, every agency's display name and the
// date the rules were checked on.
support::json::Value state_reply(const std::vector<std::string>& chosen);

}  // namespace tavrel_cek::webapp
