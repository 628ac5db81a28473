#pragma once
// How much memory a piece of work takes, checked from outside: it runs in a
// forked child whose address space may grow only so far beyond what this
// process maps now. Header-only, so that the import tool's tests, which link
// nothing of the app's test support, use it too.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <functional>
#include <new>

namespace ovtest {

// The child's exit status: what `work` answers (0 for "done"), 1 when it
// threw, 2 when it ran out of memory, 3 when the limit could not be set; -1
// when it ended by a signal, -2 when it could not be started or waited for.
inline int status_within_address_space(std::size_t headroom, const std::function<int()>& work) {
  std::size_t mapped = 0;  // the address space in use now, in pages
  {
    std::ifstream statm("/proc/self/statm");
    statm >> mapped;
  }
  mapped *= static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = mapped + headroom;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    int code = 1;
    try {
      code = work();
    } catch (const std::bad_alloc&) {
      ::_exit(2);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) != child) {
    if (errno != EINTR) return -2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ovtest
