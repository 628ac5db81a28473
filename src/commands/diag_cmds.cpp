#include "commands/bodies.hpp"

namespace ov::cmd {

json frontend_log(Core&, const Args& a) {
  a.text("level"); a.text("message");
  (void)a;
  not_available();
}

json open_log_dir(Core&, const Args& a) {
  (void)a;
  not_available();
}

json get_debug_bundle(Core&, const Args& a) {
  (void)a;
  not_available();
}

}  // namespace ov::cmd
