// The parts of a file name that the checker goes by: its last path component, its suffix and its
// stem. One rule everywhere: the suffix runs from the last dot on, but only when that dot is
// neither the first nor the last character of the name, so ".svg" and "name." have none.
#pragma once

#include <string_view>

namespace support {

// What follows the last slash or backslash of a path (all of it when it has neither).
std::string_view last_component(std::string_view path);
// The suffix of a name, with its dot and its letter case; empty when the name has none.
std::string_view suffix(std::string_view name);
// The name without its suffix.
std::string_view stem(std::string_view name);

}  // namespace support
