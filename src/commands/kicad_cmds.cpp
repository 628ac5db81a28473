#include "commands/bodies.hpp"

namespace ov::cmd {

json detect_kicad(Core&, const Args& a) {
  (void)a;
  not_available();
}

json list_kicad_projects(Core&, const Args& a) {
  a.text("dir");
  (void)a;
  not_available();
}

json validate_kicad_project(Core&, const Args& a) {
  a.text("dir");
  (void)a;
  not_available();
}

}  // namespace ov::cmd
