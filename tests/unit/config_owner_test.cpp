// A save of "config.json" takes no file from its owner: run as root it keeps
// another user's file that user's (owner, group and mode), directly and at the
// end of a link; run as an ordinary user it replaces a file that a run as
// root left in that user's own folder, and refuses another user's file in
// another user's folder, changing nothing; and it goes by the file it takes
// the place of, also when that file is replaced while the save runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "support/harness.hpp"
#include "support/owners.hpp"

namespace config_owner_test {

namespace fs = std::filesystem;
using namespace ovtest::owners;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// "ovctl call" as root, or under another user and group with no other groups.
// `meanwhile`, when given, is a shell command that the save runs right before
// its last look at the file it replaces (test builds only).
ovtest::ProcResult call_as(const ovtest::Sandbox& sb, const std::optional<Owner>& user, const std::string& name,
                           const std::string& args, const std::string& meanwhile = "") {
  auto env = sb.env();
  env["OV_LOG"] = "off";
  if (!meanwhile.empty()) env["OV_TEST_BEFORE_REPLACE"] = meanwhile;
  std::vector<std::string> argv;
  if (user) {
    argv = {"setpriv", "--reuid=" + std::to_string(user->uid), "--regid=" + std::to_string(user->gid),
            "--clear-groups"};
  }
  for (const std::string& a : {ovtest::ovctl_path(), std::string("call"), name, args}) argv.push_back(a);
  return ovtest::run_process(argv, env, "", 30);
}

TEST(ConfigOwner, ASaveKeepsTheOwnerOrRefusesAnotherUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  struct Row {
    const char* what;
    std::optional<Owner> run_as;  // nullopt: root
    bool linked;                  // "config.json" is a link to "dotfiles/config.json"
    Owner folder;                 // of the folder that holds the file
    unsigned folder_mode;
    Owner file;
    unsigned file_mode;
    std::string answer;  // "<file>" stands for the file's path
    Owner owner_after;
    unsigned mode_after;
    bool replaced;
    // While the save runs, the file's user puts a file of theirs in its place
    // (their.json beside it, moved over it): what the save takes the place of.
    std::optional<Owner> theirs = std::nullopt;
    unsigned their_mode = 0;
  } rows[] = {
      {"root saves another user's private file", std::nullopt, false, kOther, 0700, kOther, 0600, "null", kOther,
       0600, true},
      {"root saves through a link to another user's private file", std::nullopt, true, kOther, 0700, kOther, 0600,
       "null", kOther, 0600, true},
      {"root saves another user's set-group-id file: owner kept, set-id bit not", std::nullopt, false, kOther, 0755,
       kOther, 02640, "null", kOther, 0640, true},
      {"a user saves over a root-owned file in the user's own folder", kUser, false, kUser, 0755, kRoot, 0644,
       "null", kUser, 0644, true},
      {"a user saves over another user's file in that user's group-writable folder", kUser, false, kShared, 0775,
       kShared, 0664, "ERR: <file> belongs to another user; not replaced", kShared, 0664, false},
      {"a user saves through a link to another user's file in that user's group-writable folder", kUser, true,
       kShared, 0775, kShared, 0664, "ERR: <file> belongs to another user; not replaced", kShared, 0664, false},
      {"root saves the file a run as root left, which its user replaces with a private one meanwhile", std::nullopt,
       false, kOther, 0755, kRoot, 0644, "null", kOther, 0600, true, kOther, 0600},
      {"a user saves the user's file in another user's group-writable folder, which that user replaces meanwhile",
       kUser, false, kShared, 0775, kUser, 0664, "ERR: <file> belongs to another user; not replaced", kShared, 0640,
       false, kShared, 0640},
  };
  const std::string old_text = R"({"installed_libraries":["a"],"recent_projects":["/old"]})";
  std::vector<std::string> left_out;  // rows that need the test build's hook
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
#ifndef OV_TEST_BUILD
    if (r.theirs) {
      left_out.push_back(r.what);
      continue;
    }
#endif
    ovtest::Sandbox sb;
    fs::create_directories(sb.data_dir());
    ASSERT_EQ(::chmod(sb.root().c_str(), 0755), 0);
    const Owner runner = r.run_as.value_or(kRoot);
    for (const fs::path& p : {sb.home(), sb.data_dir().parent_path(), sb.data_dir()})
      ASSERT_EQ(::chown(p.c_str(), runner.uid, runner.gid), 0) << p;
    const fs::path config = sb.data_dir() / "config.json";
    const fs::path folder = r.linked ? sb.root() / "dotfiles" : sb.data_dir();
    const fs::path file = folder / "config.json";
    fs::create_directories(folder);
    ovtest::write_file(file, old_text);
    if (r.linked) {
      // The link is the running user's own (a dotfiles checkout of theirs).
      fs::create_symlink(file, config);
      ASSERT_EQ(::lchown(config.c_str(), runner.uid, runner.gid), 0);
    }
    ASSERT_EQ(::chown(folder.c_str(), r.folder.uid, r.folder.gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), r.folder_mode), 0);
    ASSERT_EQ(::chown(file.c_str(), r.file.uid, r.file.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), r.file_mode), 0);
    struct stat before{};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    std::string meanwhile;
    const std::string their_text = R"({"installed_libraries":["theirs"]})";
    if (r.theirs) {
      const fs::path their = folder / "their.json";
      ovtest::write_file(their, their_text);
      ASSERT_EQ(::chown(their.c_str(), r.theirs->uid, r.theirs->gid), 0);
      ASSERT_EQ(::chmod(their.c_str(), r.their_mode), 0);
      ASSERT_EQ(::stat(their.c_str(), &before), 0);
      meanwhile = "mv '" + their.string() + "' '" + file.string() + "'";
    }

    auto res = call_as(sb, r.run_as, "add_recent_project", R"({"dir":"/p"})", meanwhile);
    std::string answer = r.answer;
    if (auto at = answer.find("<file>"); at != std::string::npos) answer.replace(at, 6, file.string());
    EXPECT_EQ(res.out, answer + "\n") << res.err;

    struct stat after{};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_uid, r.owner_after.uid);
    EXPECT_EQ(after.st_gid, r.owner_after.gid);
    EXPECT_EQ(after.st_mode & 07777, r.mode_after);
    const std::string text = ovtest::read_file(file);
    if (r.replaced) {
      EXPECT_NE(text.find(R"("/p",)"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, r.theirs ? their_text : old_text);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    if (r.linked) {
      EXPECT_EQ(fs::read_symlink(config), file);
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"config.json"});  // no temporary file left
  }
  if (!left_out.empty()) {
    std::string names;
    for (const auto& n : left_out) names += "\n  " + n;
    GTEST_SKIP() << "only a test build (-DOV_TEST_BUILD=ON) runs a command right before the save's last look "
                    "(OV_TEST_BEFORE_REPLACE); the other rows ran, these need it:"
                 << names;
  }
}

}  // namespace config_owner_test
