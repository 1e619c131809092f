// Process start-up work that differs by operating system.
#pragma once

namespace tavrel_common::platform {

// Prepares the process before the entry point runs: on POSIX, binds every standard stream the
// process did not receive to the null device and raises the soft limit on open descriptors to the
// hard one; on Windows the standard streams, the taskbar identity and the library search path.
void prepare_process();

}  // namespace tavrel_common::platform
