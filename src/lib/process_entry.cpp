#include "lib/process_entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace ov {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd) {
      // A lower descriptor was free too and took the slot; move it into place.
      if (dup2(opened, fd) < 0) std::abort();
      close(opened);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace ov
