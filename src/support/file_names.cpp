/*
 * Cuts file names into views of the caller's text without copying, so a result is valid only while
 * that text lives.
 */
#include "support/file_names.hpp"

namespace support {

std::string_view last_component(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view suffix(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

std::string_view stem(std::string_view name) {
  // "a.tar.gz" loses 3 characters and gives "a.tar"; ".svg" stays whole.
  return name.substr(0, name.size() - suffix(name).size());
}

}  // namespace support
