#pragma once

namespace ov {
// The platform's standard start-up: descriptors 0, 1 and 2 opened on
// /dev/null where closed, and SIGPIPE ignored for the whole process.
void prepare_process();
}  // namespace ov
