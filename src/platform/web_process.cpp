#include "platform/web_process.hpp"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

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

void prepare_web_process_environment(const std::string& dri_dir) {
  g_setenv("JSC_useOMGJIT", "false", FALSE);
  if (!has_render_node(dri_dir)) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

}  // namespace ov::platform
