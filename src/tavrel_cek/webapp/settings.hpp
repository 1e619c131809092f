// The settings record, "settings.json" in the product folder: the agency choice.
#pragma once

#include <string>
#include <vector>

namespace tavrel_cek::webapp {

// The agency choice a settings record names: list entries (or object member names) that are
// agency keys, in their stored order; every agency when there is none.
std::vector<std::string> agencies_from_settings(const std::string& settings_text);

// The agency choice of the settings file; every agency when the file cannot be read.
std::vector<std::string> load_agencies(const std::string& settings_file);

// Writes the agency choice to the settings file, creating its folder; a failure is ignored, and
// the old record (or none) stays whole.
void save_agencies(const std::string& settings_file, const std::vector<std::string>& chosen);

}  // namespace tavrel_cek::webapp
