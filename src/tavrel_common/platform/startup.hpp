// Process start-up work that differs by operating system.
#pragma once

namespace tavrel_common::platform {

// Prepares the process before the entry point runs: on POSIX, binds every standard stream the
// process did not receive to the null device; on Windows also the taskbar identity and the
// library search path.
void prepare_process();

}  // namespace tavrel_common::platform
