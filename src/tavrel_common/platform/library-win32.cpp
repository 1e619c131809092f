#include <windows.h>

#include <stdexcept>
#include <string>

#include "tavrel_common/platform/library.hpp"

namespace tavrel_common::platform {

namespace {

[[noreturn]] void fail(const std::string& what) {
  DWORD code = ::GetLastError();
  char* text = nullptr;
  DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string why(text ? text : "", n);
  if (text) ::LocalFree(text);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' '))
    why.pop_back();
  throw std::runtime_error(what + (why.empty() ? "" : ": " + why));
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& name)
    // Only the system's search path: never a DLL of that name in the current folder.
    : handle_(::LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
  if (!handle_) fail(name);
}

SharedLibrary::~SharedLibrary() {
  if (!keep_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const {
  FARPROC p = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (!p) fail(std::string("undefined symbol: ") + name);
  // Through the generic function type, which converts without a warning.
  return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(p));
}

}  // namespace tavrel_common::platform
