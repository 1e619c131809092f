// The product folder and the files that browser mode keeps in it (the inbox: inbox.hpp).
#pragma once

#include <string>

namespace tavrel_cek::webapp {

struct Paths {
  std::string app_dir;        // the product folder
  std::string instance_file;  // "webapp.json" in the product folder
  std::string settings_file;  // "settings.json" in the product folder
};

// Computed once, from the environment at the first call; nothing is created.
const Paths& paths();

}  // namespace tavrel_cek::webapp
