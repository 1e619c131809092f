// Shared libraries loaded while the program runs, for what only some runs need.
#pragma once

#include <string>

namespace tavrel_common::platform {

class SharedLibrary {
 public:
  // Loads the library of that file name, found the way the system finds libraries; throws
  // std::runtime_error with the system's reason when it cannot.
  explicit SharedLibrary(const std::string& name);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Unloads the library unless it is kept.
  ~SharedLibrary();

  // The address of the exported symbol; throws std::runtime_error with the system's reason when
  // the library has none of that name.
  void* symbol(const char* name) const;

  // Leaves the library loaded for the rest of the process, for libraries that cannot be unloaded.
  void keep() { keep_ = true; }

 private:
  void* handle_;
  bool keep_ = false;
};

}  // namespace tavrel_common::platform
