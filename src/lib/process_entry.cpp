/*
 * Readies descriptors and signals, and holds one process-wide launch record that is empty until
 * remember_launch fills it.
 */
#include "lib/process_entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <limits.h>

#include <csignal>
#include <cstdlib>

namespace ov {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // open takes the lowest free number: with 0 open and 1 closed, it returns 1.
    int opened = open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd) {
      // A lower descriptor was free too and took the slot; move it into place.
      if (dup2(opened, fd) < 0) std::abort();
      close(opened);
    }
  }
  // Writing to a broken pipe then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {
Launch g_launch;
}

void remember_launch(int argc, char** argv) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminator, so n gives the length.
  g_launch.program = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  g_launch.args.clear();
  for (int i = 1; i < argc; ++i) g_launch.args.emplace_back(argv[i]);
}

const Launch& launch() { return g_launch; }

}  // namespace ov
