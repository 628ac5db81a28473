#include "commands/bodies.hpp"

namespace ov::cmd {

json auth_sign_in(Core&, const Args& a) {
  (void)a;
  not_available();
}

json auth_session(Core&, const Args& a) {
  (void)a;
  not_available();
}

json auth_sign_out(Core&, const Args& a) {
  (void)a;
  not_available();
}

json auth_token(Core&, const Args& a) {
  (void)a;
  not_available();
}

}  // namespace ov::cmd
