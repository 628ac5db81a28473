#include "commands/bodies.hpp"

namespace ov::cmd {

json get_app_config(Core&, const Args& a) {
  (void)a;
  not_available();
}

json save_app_config(Core&, const Args& a) {
  a.config("config");
  (void)a;
  not_available();
}

json add_recent_project(Core&, const Args& a) {
  a.text("dir");
  (void)a;
  not_available();
}

}  // namespace ov::cmd
