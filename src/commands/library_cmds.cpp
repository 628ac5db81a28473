#include "commands/bodies.hpp"

namespace ov::cmd {

json get_library_status(Core&, const Args& a) {
  a.text("key");
  (void)a;
  not_available();
}

json get_available_libraries(Core&, const Args& a) {
  (void)a;
  not_available();
}

json download_library(Core&, const Args& a) {
  a.text("key");
  (void)a;
  not_available();
}

json delete_library(Core&, const Args& a) {
  a.text("key");
  (void)a;
  not_available();
}

}  // namespace ov::cmd
