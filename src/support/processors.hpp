// How many processors this process may run on.
#pragma once

namespace support {

// The processors of the process's affinity mask where the system tells it (a run confined to some
// of the machine's processors counts those), else the machine's; at least 1.
unsigned usable_processors();

}  // namespace support
