/*
 * Loads a shared library and looks up its symbols through the dlopen family, turning a null result
 * into an exception.
 */
#include <dlfcn.h>

#include <stdexcept>

#include "tavrel_common/platform/library.hpp"

namespace tavrel_common::platform {

namespace {

[[noreturn]] void fail(const std::string& what) {
  const char* why = ::dlerror();
  throw std::runtime_error(why ? why : what);
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& name)
    : handle_(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) fail(name + ": cannot be loaded");
}

SharedLibrary::~SharedLibrary() {
  if (!keep_) ::dlclose(handle_);
}

// Clears any older dlerror text first, so that fail reports this lookup's reason and not an
// earlier one.
void* SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  void* p = ::dlsym(handle_, name);
  if (!p) fail(std::string("undefined symbol: ") + name);
  return p;
}

}  // namespace tavrel_common::platform
