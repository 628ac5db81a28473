#pragma once
#include <string>
#include <vector>

namespace ov {
// The platform's standard start-up: descriptors 0, 1 and 2 opened on
// /dev/null where closed, and SIGPIPE ignored for the whole process.
void prepare_process();

// How this process was started: the program's path as it was at start-up
// and the arguments after the program name. An update replaces the tree the
// path lies in, so a restart starts this path (where the new program now
// is), never /proc/self/exe (which then names the old, moved-aside file).
struct Launch {
  std::string program;            // empty when it could not be found
  std::vector<std::string> args;  // argv[1..]
};
void remember_launch(int argc, char** argv);
const Launch& launch();
}  // namespace ov
