// Start-up on Windows: the taskbar identity, the library search path and the standard streams
// of a program of the graphical subsystem.
#include <windows.h>

#include <io.h>
#include <cstdio>

#include "tavrel_common/platform/startup.hpp"

namespace tavrel_common::platform {

namespace {

void set_taskbar_identity() {
  // Looked up at run time: a system without the call starts all the same.
  HMODULE shell = ::LoadLibraryW(L"shell32.dll");
  if (!shell) return;
  using SetId = HRESULT(WINAPI*)(PCWSTR);
  FARPROC proc = ::GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID");
  // Through the generic function type, which converts to any other without a warning.
  auto set_id = reinterpret_cast<SetId>(reinterpret_cast<void (*)()>(proc));
  if (set_id) set_id(L"tavrelSVG.tavrelCek");
}

void bind_missing_stream(FILE* stream, int fd, const char* mode) {
  if (_get_osfhandle(fd) >= 0) return;
  FILE* reopened = nullptr;
  freopen_s(&reopened, "NUL:", mode, stream);
}

}  // namespace

void prepare_process() {
  set_taskbar_identity();
  // Takes the current directory out of the search path of libraries loaded later.
  ::SetDllDirectoryW(L"");
  bind_missing_stream(stdin, 0, "r");
  bind_missing_stream(stdout, 1, "w");
  bind_missing_stream(stderr, 2, "w");
}

}  // namespace tavrel_common::platform
