#include "platform/web_process.hpp"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "lib/spawn.hpp"

namespace ov::platform {

bool has_render_node(const std::string& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A node this user may not open is no way to the card: GL falls back to
    // the software rasterizer there too.
    if (it->path().filename().string().starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

namespace {
// A value the user set is kept, and passed on to the programs we start as theirs.
void set_for_web_process(const char* name, const char* value) {
  if (g_getenv(name)) return;
  g_setenv(name, value, TRUE);
  withhold_from_children(name, value);
}
}  // namespace

void prepare_web_process_environment(const std::string& dri_dir) {
  set_for_web_process("JSC_useOMGJIT", "false");
  if (!has_render_node(dri_dir)) set_for_web_process("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  set_for_web_process("Malloc", "1");
  set_for_web_process("GLIBC_TUNABLES", kWebProcessMallocTunables);
}

}  // namespace ov::platform
