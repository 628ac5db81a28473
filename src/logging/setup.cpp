#include "lib/run.hpp"

namespace ov {
void setup_app(Core&) {}
}  // namespace ov
