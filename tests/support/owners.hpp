#pragma once
// The users and groups the owner tests give files and folders to (as root)
// and run the programs as. Header only: the import tool's tests include it
// too, which link nothing of the app.
#include <sys/types.h>

namespace ovtest::owners {

struct Owner {
  uid_t uid;
  gid_t gid;
};

inline constexpr Owner kRoot{0, 0};
inline constexpr Owner kOther{65533, 65531};   // the user whose file or project it is
inline constexpr Owner kUser{65534, 65534};    // the ordinary user that runs the save or the import
inline constexpr Owner kShared{65533, 65534};  // another user's, in the running user's group

}  // namespace ovtest::owners
