#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tavrel_common/platform/startup.hpp"
#include "tavrel_common/platform/system.hpp"

namespace tavrel_common::platform {

void prepare_process() {
  // A stream the process was started without is bound to the null device, so that writing to it
  // neither fails nor lands in a file that happens to take its descriptor number later.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int nul = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (nul >= 0 && nul != fd) {
      ::dup2(nul, fd);
      ::close(nul);
    }
  }
  raise_open_file_limit();
}

}  // namespace tavrel_common::platform
