/*
 * Refuses a command by throwing CommandError, so it never returns normally.
 */
#include "commands/bodies.hpp"

namespace ov::cmd {
void not_available() { throw CommandError("not available yet"); }
}  // namespace ov::cmd
