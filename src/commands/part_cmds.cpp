#include "commands/bodies.hpp"

namespace ov::cmd {

json get_part_detail(Core&, const Args& a) {
  a.integer("lcsc"); a.opt_text("source"); a.opt_text("sourcePn");
  (void)a;
  not_available();
}

json get_part_step(Core&, const Args& a) {
  a.integer("lcsc"); a.opt_text("source");
  (void)a;
  not_available();
}

json import_part(Core&, const Args& a) {
  a.text("lcscId"); a.text("scope"); a.opt_text("projectDir"); a.text("symbolText"); a.text("symbolName"); a.text("footprintText"); a.text("footprintName"); a.flag("hasModel");
  (void)a;
  not_available();
}

}  // namespace ov::cmd
