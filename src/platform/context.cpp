#include "platform/context.hpp"

namespace ov::platform {
StaticContext generate_context() { return {}; }
}  // namespace ov::platform
