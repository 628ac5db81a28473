// SPDX-License-Identifier: GPL-3.0-or-later
// A run as root among a user's files (sudo -E, which keeps the user's HOME):
// whatever it makes new there is that user's, so that the user's next run
// still writes its log, saves, downloads and imports; a log that root left
// in the user's log folder is moved aside by the user's run; and a link that
// the user planted leads none of root's writes or reads to a file of root's,
// while the user's own link to the user's own file is followed as before.
// Every file and link is made in the test's own folder; as root only.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "lib/json.hpp"
#include "support/harness.hpp"
#include "support/log_probe.hpp"
#include "support/owners.hpp"
#include "support/parts_api.hpp"

namespace owner_root_run_test {

using ov::json;
using namespace ovtest::owners;
namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string kPlanted = ": a link of another user's to a file not theirs; not followed";

// The program as root, or as another user and group with no other groups.
ovtest::ProcResult run_as(const std::optional<Owner>& user, std::vector<std::string> argv, const Env& env,
                          const std::string& input = "") {
  if (user) {
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(user->uid),
                               "--regid=" + std::to_string(user->gid), "--clear-groups"});
  }
  return ovtest::run_process(argv, env, input, 120);
}

// Makes the folder and its missing parents, each made one given to `owner`.
void make_folder_of(const fs::path& dir, const Owner& owner, unsigned mode = 0755) {
  if (fs::exists(dir)) return;
  make_folder_of(dir.parent_path(), owner, mode);
  ASSERT_TRUE(fs::create_directory(dir)) << dir;
  ASSERT_EQ(::chown(dir.c_str(), owner.uid, owner.gid), 0) << dir;
  ASSERT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
}

void give(const fs::path& p, const Owner& owner, unsigned mode) {
  ASSERT_EQ(::lchown(p.c_str(), owner.uid, owner.gid), 0) << p;
  if (!fs::is_symlink(p)) {
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
  }
}

// What the link names; empty when it is no link (never throws).
fs::path link_text(const fs::path& p) {
  std::error_code ec;
  fs::path to = fs::read_symlink(p, ec);
  return ec ? fs::path() : to;
}

struct stat status_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Everything under `top` (not following links) that is not the user's,
// with its owner.
std::vector<std::string> not_the_users(const fs::path& top) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (st.st_uid != kUser.uid || st.st_gid != kUser.gid)
      out.push_back(it->path().string() + " (" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + ")");
  }
  return out;
}

// Every entry under `top` (itself included, links not followed), by its
// path: kind, inode, mode, owner, group, and its bytes or where it leads.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> out;
  auto take = [&](const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                       std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (S_ISREG(st.st_mode)) what += " " + ovtest::read_file(p);
    if (S_ISLNK(st.st_mode)) what += " -> " + link_text(p).string();
    out[p.string()] = what;
  };
  take(top);
  for (const auto& e : fs::recursive_directory_iterator(top)) take(e.path());
  return out;
}

// A scratch user whose HOME and XDG_DATA_HOME are uid 65534's, in a test
// folder that user may pass through; nothing of the app's is made yet.
struct UsersHome {
  ovtest::Sandbox sb;
  UsersHome() {
    EXPECT_EQ(::chmod(sb.root().c_str(), 0755), 0);
    for (const fs::path& p : {sb.home(), sb.root() / "data"}) give(p, kUser, 0755);
  }
  fs::path data() const { return sb.root() / "data"; }
  fs::path log_dir() const { return ovtest::sandbox_log_dir(sb); }
  Env env() const { return sb.env(); }
};

struct ProbeTool {
  // A stand-in import tool: answers as the real one does, and, run by
  // anyone but root, writes a footprint into the footprint library folder.
  static void write(const fs::path& bin) {
    fs::create_directories(bin);
    ovtest::write_file(bin / "orvanta-import",
                       "#!/bin/sh\n"
                       "out=\n"
                       "prev=\n"
                       "for a in \"$@\"; do [ \"$prev\" = --output-dir ] && out=$a; prev=$a; done\n"
                       "if [ \"$(id -u)\" != 0 ]; then\n"
                       "  printf '(footprint \"by-user\")\\n' > \"$out/orvanta-parts.pretty/by-user.kicad_mod\" || exit 3\n"
                       "fi\n"
                       "printf '{\"symbol\":\"R_0603\",\"footprint\":\"R_0603_1608Metric\"}\\n'\n");
    ASSERT_EQ(::chmod((bin / "orvanta-import").c_str(), 0755), 0);
  }
};

json import_args(const fs::path& project) {
  return {{"lcscId", "C1"},
          {"scope", "project"},
          {"projectDir", project.string()},
          {"symbolText", "(kicad_symbol_lib)\n"},
          {"symbolName", "R_0603"},
          {"footprintText", "(footprint \"R_0603_1608Metric\")\n"},
          {"footprintName", "R_0603_1608Metric"},
          {"hasModel", false}};
}

// The answers of an `ovctl batch`, by line number.
std::map<int, std::string> answers_of(const std::string& out) {
  std::map<int, std::string> by_line;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = out.substr(at, end - at);
    auto sp = line.find(' ');
    if (line.size() > 1 && line[0] == '#' && sp != std::string::npos) by_line[std::stoi(line.substr(1, sp - 1))] = line.substr(sp + 1);
  }
  return by_line;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int records_in(const std::string& panic_log) {
  int n = 0;
  for (std::size_t at = 0; (at = panic_log.find("] PANIC at ", at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(RootInAUsersHome, WhatItMakesIsTheUsersAndTheUsersNextRunsWork) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root among another user's files";
  UsersHome h;
  ovtest::TempDir served;
  ovtest::PartsApi api{served / "api"};
  const fs::path library = served / "api" / "lib-a.sqlite3";
  ovtest::make_library(library, {.parts = 50, .seed = 1});
  api.set_metadata({{"databases", json::array({ovtest::index_entry("lib-a", library)})}});
  const fs::path project = h.sb.root() / "project";
  make_folder_of(project, kUser);
  make_folder_of(h.sb.home() / ".config" / "kicad" / "9.0", kUser);
  const fs::path bin = h.sb.root() / "bin", tmp = h.sb.root() / "tmp";
  ProbeTool::write(bin);
  fs::create_directories(tmp);
  ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
  Env env = h.env();
  env["OV_API_BASE"] = api.base();
  env["OV_TEST_EXE_DIR"] = bin.string();
  env["TMPDIR"] = tmp.string();
  const std::string batch = "download_library {\"key\":\"lib-a\"}\nimport_part " + import_args(project).dump() +
                            "\nadd_recent_project {\"dir\":\"/p\"}\n";
  auto nothing_of_roots = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const fs::path& top : {h.sb.home(), h.data(), project}) EXPECT_EQ(not_the_users(top), std::vector<std::string>{});
  };

  // Root's first run: the data and log folders, config.json, the library,
  // the log and the import's folders are all made new, and all the user's.
  auto first = run_as(std::nullopt, {ovtest::ovctl_path(), "batch"}, env, batch);
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  auto answers = answers_of(first.out);
  EXPECT_EQ(answers[0], "OK null") << first.err;
  EXPECT_EQ(answers[1].rfind("OK {\"success\":true", 0), 0u) << answers[1] << first.err;
  EXPECT_EQ(answers[2], "OK null") << first.err;
  const fs::path data_dir = h.sb.data_dir(), log = h.log_dir() / "orvanta-parts.log";
  for (const fs::path& p : {data_dir, data_dir / "config.json", data_dir / "lib-a.sqlite3", h.log_dir().parent_path(),
                            h.log_dir(), log, project / "libs", project / "libs" / "orvanta-parts.pretty"}) {
    struct stat st = status_of(p);
    EXPECT_EQ(st.st_uid, kUser.uid) << p;
    EXPECT_EQ(st.st_gid, kUser.gid) << p;
  }
  EXPECT_EQ(status_of(data_dir / "config.json").st_mode & 07777, 0644u);
  nothing_of_roots("after root's first run");

  // Root's second run rotates that log and makes a new one; a crash after
  // start-up makes panic.log. All the user's.
  ASSERT_EQ(ovtest::run_process({"touch", "-d", "2024-03-05 06:07:08 UTC", log.string()}).status, 0);
  auto second = run_as(std::nullopt, {ovtest::ovctl_path(), "call", "frontend_log",
                                      R"({"level":"info","message":"root's second run"})"},
                       env);
  EXPECT_EQ(second.out, "null\n") << second.err;
  const fs::path rotated = h.log_dir() / "orvanta-parts-20240305-060708.log";
  EXPECT_EQ(status_of(rotated).st_uid, kUser.uid);
  EXPECT_NE(ovtest::read_file(log).find("root's second run"), std::string::npos);
  auto crash = run_as(std::nullopt, {ovtest::log_probe_path(), "fatal"}, env);
  EXPECT_EQ(records_in(ovtest::read_file(h.log_dir() / "panic.log")), 1) << crash.err;
  EXPECT_EQ(status_of(h.log_dir() / "panic.log").st_uid, kUser.uid);
  EXPECT_EQ(status_of(h.log_dir() / "panic.log").st_mode & 07777, 0600u);
  nothing_of_roots("after root's second run and crash");

  // The user's next run logs, saves, downloads and imports; the user's crash
  // is recorded in the same panic.log.
  auto users = run_as(kUser, {ovtest::ovctl_path(), "batch"}, env,
                      batch + "frontend_log {\"level\":\"info\",\"message\":\"the user's run\"}\n");
  EXPECT_EQ(users.status, 0) << users.out << users.err;
  answers = answers_of(users.out);
  EXPECT_EQ(answers[0], "OK null") << users.err;
  EXPECT_EQ(answers[1].rfind("OK {\"success\":true", 0), 0u) << answers[1] << users.err;
  EXPECT_EQ(answers[2], "OK null") << users.err;
  EXPECT_NE(ovtest::read_file(log).find("the user's run"), std::string::npos) << users.err;
  EXPECT_EQ(ovtest::read_file(project / "libs" / "orvanta-parts.pretty" / "by-user.kicad_mod"),
            "(footprint \"by-user\")\n");
  EXPECT_EQ(ovtest::read_file(data_dir / "lib-a.sqlite3"), ovtest::read_file(library));
  (void)run_as(kUser, {ovtest::log_probe_path(), "fatal"}, env);
  EXPECT_EQ(records_in(ovtest::read_file(h.log_dir() / "panic.log")), 2);
  nothing_of_roots("after the user's run");
}

// A download whose temporary name is the user's own link to a file not made
// yet in the user's own folder: root's run makes that file the user's, and
// the download goes through as it did before links were judged.
TEST(RootInAUsersHome, ADownloadThroughTheUsersOwnLinkToANewFileMakesTheUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root among another user's files";
  ovtest::TempDir served;
  ovtest::PartsApi api{served / "api"};
  const fs::path library = served / "api" / "lib-a.sqlite3";
  ovtest::make_library(library, {.parts = 50, .seed = 1});
  api.set_metadata({{"databases", json::array({ovtest::index_entry("lib-a", library)})}});
  UsersHome h;
  make_folder_of(h.sb.data_dir(), kUser);
  make_folder_of(h.sb.home() / "downloads", kUser);
  const fs::path link = h.sb.data_dir() / "lib-a.tmp", file = h.sb.home() / "downloads" / "lib-a";
  fs::create_symlink(file, link);
  give(link, kUser, 0);
  Env env = h.env();
  env["OV_API_BASE"] = api.base();

  auto res = run_as(std::nullopt, {ovtest::ovctl_path(), "call", "download_library", R"({"key":"lib-a"})"}, env);
  EXPECT_EQ(res.out, "null\n") << res.err;
  EXPECT_TRUE(ovtest::read_file(h.sb.data_dir() / "lib-a.sqlite3") == ovtest::read_file(library));
  const struct stat st = status_of(file);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, kUser.uid);
  EXPECT_EQ(st.st_gid, kUser.gid);
  EXPECT_EQ(not_the_users(h.sb.home()), std::vector<std::string>{});
}

// A log that an earlier run as root left in the user's log folder, which the
// user may not write (or not even read): the user's run moves it aside, as an
// ended run's log, and writes a log of its own.
TEST(RootInAUsersHome, ALogThatRootLeftIsMovedAsideByTheUsersRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a file of root's";
  for (unsigned mode : {0644u, 0600u}) {
    SCOPED_TRACE(mode);
    UsersHome h;
    make_folder_of(h.log_dir(), kUser);
    const fs::path log = h.log_dir() / "orvanta-parts.log";
    ovtest::write_file(log, "root's run\n");
    ASSERT_EQ(::chmod(log.c_str(), mode), 0);
    ASSERT_EQ(ovtest::run_process({"touch", "-d", "2024-03-05 06:07:08 UTC", log.string()}).status, 0);
    const struct stat roots = status_of(log);

    auto res = run_as(kUser, {ovtest::ovctl_path(), "call", "frontend_log",
                              R"({"level":"info","message":"the user's run"})"},
                      h.env());
    EXPECT_EQ(res.out, "null\n") << res.err;
    EXPECT_EQ(res.err.find("failed to open log file"), std::string::npos) << res.err;
    const struct stat now = status_of(log);
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(now.st_uid, kUser.uid);
    EXPECT_NE(ovtest::read_file(log).find("the user's run"), std::string::npos);
    const fs::path moved = h.log_dir() / "orvanta-parts-20240305-060708.log";
    const struct stat aside = status_of(moved);
    EXPECT_EQ(aside.st_ino, roots.st_ino);
    EXPECT_EQ(aside.st_uid, 0u);
    EXPECT_EQ(aside.st_mode & 07777, mode);
    EXPECT_EQ(ovtest::read_file(moved), "root's run\n");
  }
}

// Each name that the app opens in a folder of the user's, planted by the
// user as a link to a file of root's: root's run writes nothing to that file
// and shows nothing of it; the user's own link to the user's own file is
// still followed (the last row).
TEST(PlantedLinks, NoWriteOrReadOfRootsLeadsThroughAUsersLinkToAFileOfRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root among another user's files";
  ovtest::TempDir served;
  ovtest::PartsApi api{served / "api"};
  const fs::path library = served / "api" / "lib-a.sqlite3";
  ovtest::make_library(library, {.parts = 50, .seed = 1});
  api.set_metadata({{"databases", json::array({ovtest::index_entry("lib-a", library)})}});

  struct World {
    UsersHome h;
    fs::path link, target;
    Env env;
    ovtest::ProcResult res;
    fs::path data() const { return h.sb.data_dir(); }
    fs::path logs() const { return h.log_dir(); }
    fs::path secret() const { return h.sb.root() / "secret"; }
  };
  struct Row {
    const char* what;
    std::function<fs::path(const World&)> link;  // the user's link
    std::string target;                          // under the test folder
    Owner target_owner;
    unsigned target_mode;
    std::string content;
    std::function<void(World&)> act;
    std::function<void(const World&)> check;
    bool followed = false;  // the user's own link to the user's own file
  };
  const std::string secret = "root's own bytes\n";
  const std::string secret_config = R"({"installed_libraries":["root-secret"]})";
  auto ovctl = [](World& w, const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{ovtest::ovctl_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    w.res = run_as(std::nullopt, argv, w.env, input);
  };
  auto bundle = [](const World& w) {
    auto text = json::parse(w.res.out, nullptr, false);
    return text.is_string() ? text.get<std::string>() : std::string();
  };
  // Root's run logs while the user holds a shared lock on root's file, as a
  // running writer of the log would.
  auto log_act = [&](const Env& extra) {
    return [&ovctl, extra](World& w) {
      for (const auto& [k, v] : extra) w.env[k] = v;
      ovtest::LineProcess holder({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "flock", "-s",
                                  w.target.string(), "sh", "-c", "while read l; do echo \"$l\"; done"},
                                 {}, w.h.sb.root() / "holder.err");
      ASSERT_EQ(holder.ask("held"), "held");
      ovctl(w, {"call", "frontend_log", R"({"level":"info","message":"root's run"})"});
      EXPECT_EQ(holder.finish(), 0);
    };
  };
  // A regular log of the user's with root's line, and the link moved aside
  // as it was.
  auto log_check = [](const World& w) {
    EXPECT_EQ(w.res.out, "null\n") << w.res.err;
    const struct stat log = status_of(w.link);
    EXPECT_TRUE(S_ISREG(log.st_mode));
    EXPECT_EQ(log.st_uid, kUser.uid);
    EXPECT_NE(ovtest::read_file(w.link).find("root's run"), std::string::npos);
    int links = 0;
    for (const auto& e : fs::directory_iterator(w.logs())) {
      if (!fs::is_symlink(e.symlink_status())) continue;
      ++links;
      EXPECT_EQ(e.path().filename().string().rfind("orvanta-parts-", 0), 0u) << e.path();
      EXPECT_EQ(link_text(e.path()), w.target);
    }
    EXPECT_EQ(links, 1);
  };
  const Row rows[] = {
      {"config.json to root's private file: the defaults are read, the save is refused",
       [](const World& w) { return w.data() / "config.json"; }, "secret/config.json", kRoot, 0600, secret_config,
       [&](World& w) { ovctl(w, {"batch"}, "get_app_config {}\nadd_recent_project {\"dir\":\"/p\"}\n"); },
       [](const World& w) {
         auto a = answers_of(w.res.out);
         EXPECT_EQ(a[0].find("root-secret"), std::string::npos) << a[0];
         EXPECT_EQ(a[0].rfind("OK {\"kicad_path\":null,\"kicad_version\":null,\"installed_libraries\":[]", 0), 0u)
             << a[0];
         EXPECT_EQ(a[1], "ERR " + (w.data() / "config.json").string() + kPlanted);
         EXPECT_EQ(link_text(w.link), w.target);
       }},
      {"orvanta-parts.log to root's file that the user holds a shared lock on: moved aside as the link",
       [](const World& w) { return w.logs() / "orvanta-parts.log"; }, "shared/log", kRoot, 0644, secret,
       log_act(Env{}), log_check},
      {"the same, where the file system moves a log by link and unlink",
       [](const World& w) { return w.logs() / "orvanta-parts.log"; }, "shared/log", kRoot, 0644, secret,
       log_act(Env{{"OV_TEST_LOG_LINK_ROTATION", "1"}}), log_check},
      {"a rotated log's name to root's private file: the bundle leaves it out and says so",
       [](const World& w) { return w.logs() / "orvanta-parts-20990101-000000.log"; }, "secret/old.log", kRoot, 0600,
       secret, [&](World& w) { ovctl(w, {"call", "get_debug_bundle", "{}"}); },
       [&](const World& w) {
         EXPECT_NE(bundle(w).find("\n=== log tail (previous session) ===\nleft out: " + w.link.string() + kPlanted +
                                  "\n"),
                   std::string::npos)
             << bundle(w);
         EXPECT_TRUE(fs::is_symlink(w.link));
       }},
      {"panic.log to root's private file over the trimming size: not trimmed, left out of the bundle",
       [](const World& w) { return w.logs() / "panic.log"; }, "secret/panic.log", kRoot, 0600,
       secret + std::string(300000, 'x'), [&](World& w) { ovctl(w, {"call", "get_debug_bundle", "{}"}); },
       [&](const World& w) {
         EXPECT_NE(bundle(w).find("\n=== panic.log (recent) ===\nleft out: " + w.link.string() + kPlanted + "\n"),
                   std::string::npos)
             << bundle(w);
         EXPECT_EQ(bundle(w).find("xxxx"), std::string::npos);
       }},
      {"a download's temporary file to root's private file: the download is refused",
       [](const World& w) { return w.data() / "lib-a.tmp"; }, "secret/lib", kRoot, 0600, secret,
       [&](World& w) {
         w.env["OV_API_BASE"] = api.base();
         ovctl(w, {"call", "download_library", R"({"key":"lib-a"})"});
       },
       [](const World& w) {
         EXPECT_EQ(w.res.out, "ERR: " + w.link.string() + kPlanted + "\n") << w.res.err;
         EXPECT_FALSE(fs::exists(fs::symlink_status(w.data() / "lib-a.sqlite3")));
         EXPECT_EQ(link_text(w.link), w.target);
       }},
      {"an installed library to root's library: not opened",
       [](const World& w) { return w.data() / "lib-r.sqlite3"; }, "secret/lib-r.sqlite3", kRoot, 0600, "",
       [&](World& w) {
         ovtest::write_file(w.data() / "config.json", R"({"installed_libraries":["lib-r"]})");
         give(w.data() / "config.json", kUser, 0644);
         ovctl(w, {"call", "search_parts", R"({"query":"R"})"});
       },
       [](const World& w) {
         EXPECT_EQ(w.res.out, "[]\n") << w.res.err;
         EXPECT_NE(w.res.err.find("failed to open installed library"), std::string::npos) << w.res.err;
         EXPECT_NE(w.res.err.find(w.link.string() + kPlanted), std::string::npos) << w.res.err;
       }},
      {"config.json as the user's own link to the user's own file: read and saved through",
       [](const World& w) { return w.data() / "config.json"; }, "home/dotfiles/config.json", kUser, 0600,
       secret_config,
       [&](World& w) { ovctl(w, {"batch"}, "get_app_config {}\nadd_recent_project {\"dir\":\"/p\"}\n"); },
       [](const World& w) {
         auto a = answers_of(w.res.out);
         EXPECT_NE(a[0].find("\"installed_libraries\":[\"root-secret\"]"), std::string::npos) << a[0];
         EXPECT_EQ(a[1], "OK null") << w.res.err;
         EXPECT_EQ(link_text(w.link), w.target);
         const struct stat st = status_of(w.target);
         EXPECT_EQ(st.st_uid, kUser.uid);
         EXPECT_EQ(st.st_mode & 07777, 0600u);
         EXPECT_NE(ovtest::read_file(w.target).find("\"/p\""), std::string::npos);
       },
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    World w;
    make_folder_of(w.data(), kUser);
    make_folder_of(w.logs(), kUser);
    make_folder_of(w.h.sb.home() / "dotfiles", kUser);
    make_folder_of(w.secret(), kRoot, 0700);
    make_folder_of(w.h.sb.root() / "shared", kRoot, 0755);
    w.target = w.h.sb.root() / r.target;
    if (r.content.empty()) ovtest::make_library(w.target, {.parts = 50, .seed = 2});
    else ovtest::write_file(w.target, r.content);
    give(w.target, r.target_owner, r.target_mode);
    w.link = r.link(w);
    fs::create_symlink(w.target, w.link);
    give(w.link, kUser, 0);
    w.env = w.h.env();
    const struct stat before = status_of(w.target);
    const std::string bytes = ovtest::read_file(w.target);
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(w.target.parent_path())) beside.insert(e.path().filename().string());

    r.act(w);
    r.check(w);
    if (!r.followed) {
      const struct stat after = status_of(w.target);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(ovtest::read_file(w.target), bytes);
      EXPECT_EQ(w.res.out.find("root's own bytes"), std::string::npos) << w.res.out;
      EXPECT_EQ(w.res.out.find("root-secret"), std::string::npos) << w.res.out;
      std::set<std::string> now;
      for (const auto& e : fs::directory_iterator(w.target.parent_path())) now.insert(e.path().filename().string());
      EXPECT_EQ(now, beside);  // no journal, temporary or other file beside it
    }
    for (const auto& e : fs::directory_iterator(w.data()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// A folder on the way to the data or log folder (the data folder itself, the
// log folder, the folder that holds both) as the user's link to a folder of
// root's: root's run writes nothing there, not even what it tidies at start
// (stale temporary files, old logs, the legacy log name, a big panic.log),
// and shows nothing of it; the save and the download say which link they did
// not follow, the run goes on without a log file and says why once, and a
// crash is recorded in the temporary folder instead. The user's own links
// to the user's own folders are followed as before (the last row).
TEST(PlantedLinks, AFolderLinkOnTheWayLeadsNoneOfRootsWritesIntoRootsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root among another user's files";
  ovtest::TempDir served;
  ovtest::PartsApi api{served / "api"};
  const fs::path library = served / "api" / "lib-a.sqlite3";
  ovtest::make_library(library, {.parts = 50, .seed = 1});
  api.set_metadata({{"databases", json::array({ovtest::index_entry("lib-a", library)})}});
  const std::string secret_config = R"({"installed_libraries":["root-secret"]})";

  struct Row {
    const char* what;
    std::string link;    // below the test's folder: the user's link
    std::string target;  // below the test's folder
    bool data_refused;   // the data folder is reached through the link
    bool logs_refused;   // the log folder is
  } rows[] = {
      {"the data folder", "data/orvanta-parts", "secret/orvanta-parts", true, false},
      {"the log folder", "data/com.orvanta.parts/logs", "secret/com.orvanta.parts/logs", false, true},
      {"the folder that holds both", "data", "secret", true, true},
      {"the folder that holds both, to an empty folder of root's", "data", "secret/empty", true, true},
      {"the user's own links to the user's own folders", "", "", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    UsersHome h;
    const fs::path top = h.sb.root(), secret = top / "secret";
    // Root's folder, as a data folder and a log folder left by root's own runs.
    make_folder_of(secret / "empty", kRoot, 0700);
    make_folder_of(secret / "orvanta-parts", kRoot, 0700);
    make_folder_of(secret / "com.orvanta.parts" / "logs", kRoot, 0700);
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    const fs::path root_data = secret / "orvanta-parts", root_logs = secret / "com.orvanta.parts" / "logs";
    ovtest::write_file(root_data / "config.json", secret_config);
    ovtest::write_file(root_data / ".config.json.tmp-1-1", "{}");
    ovtest::write_file(root_data / "lib-x.tmp", std::string("SQLite format 3\0", 16));
    ovtest::write_file(root_logs / "orvanta-parts.log", "root's own bytes\n");
    ASSERT_EQ(ovtest::run_process({"touch", "-d", "2024-03-05 06:07:08 UTC", (root_logs / "orvanta-parts.log").string()})
                  .status,
              0);
    for (int d = 1; d <= 6; ++d)
      ovtest::write_file(root_logs / ("orvanta-parts-2024010" + std::to_string(d) + "-000000.log"), "root's own bytes\n");
    ovtest::write_file(root_logs / "panic.log", "root's own bytes\n" + std::string(300000, 'x'));
    ovtest::write_file(root_logs / "Orvanta Parts.log", "root's own bytes\n");
    for (const auto& e : fs::recursive_directory_iterator(secret))
      if (!e.is_directory()) {
        ASSERT_EQ(::chmod(e.path().c_str(), 0600), 0);
      }
    const auto secret_before = snapshot(secret);

    // The user's folders, and the user's link in place of one of them.
    if (r.link.empty()) {
      make_folder_of(top / "home" / "dots" / "data", kUser);
      make_folder_of(top / "home" / "dots" / "logs", kUser);
      make_folder_of(top / "data" / "com.orvanta.parts", kUser);
      fs::create_symlink("../home/dots/data", top / "data" / "orvanta-parts");
      fs::create_symlink(top / "home" / "dots" / "logs", top / "data" / "com.orvanta.parts" / "logs");
      give(top / "data" / "orvanta-parts", kUser, 0);
      give(top / "data" / "com.orvanta.parts" / "logs", kUser, 0);
    } else {
      if (r.link != "data") {
        make_folder_of(top / "data" / "com.orvanta.parts", kUser);
        if (!r.logs_refused) make_folder_of(top / "data" / "com.orvanta.parts" / "logs", kUser);
      } else {
        fs::remove(top / "data");
      }
      fs::create_symlink(top / r.target, top / r.link);
      give(top / r.link, kUser, 0);
    }
    const fs::path tmp = top / "tmp";
    fs::create_directories(tmp);
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
    Env env = h.env();
    env["OV_API_BASE"] = api.base();
    env["TMPDIR"] = tmp.string();

    auto run = run_as(std::nullopt, {ovtest::ovctl_path(), "batch"}, env,
                      "get_app_config {}\nadd_recent_project {\"dir\":\"/p\"}\ndownload_library {\"key\":\"lib-a\"}\n"
                      "get_debug_bundle {}\n");
    EXPECT_EQ(run.status, r.data_refused ? 1 : 0) << run.out << run.err;  // 1: a command failed
    auto crash = run_as(std::nullopt, {ovtest::log_probe_path(), "fatal"}, env);
    auto a = answers_of(run.out);
    const std::string planted = (top / r.link).string() + kPlanted;

    EXPECT_EQ(snapshot(secret), secret_before);
    EXPECT_EQ(run.out.find("root's own bytes"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("root-secret"), std::string::npos) << run.out;
    EXPECT_EQ(a[0].rfind("OK {\"kicad_path\":null,\"kicad_version\":null,\"installed_libraries\":[]", 0), 0u) << a[0];
    if (r.data_refused) {
      EXPECT_EQ(a[1], "ERR " + planted) << run.err;
      EXPECT_EQ(a[2], "ERR " + planted) << run.err;
    } else {
      EXPECT_EQ(a[1], "OK null") << run.err;
      EXPECT_EQ(a[2].rfind("OK ", 0), 0u) << a[2] << run.err;
    }
    json bundle = json::parse(a[3].substr(a[3].find(' ') + 1), nullptr, false);
    ASSERT_TRUE(bundle.is_string()) << a[3];
    const std::string text = bundle.get<std::string>();
    if (r.logs_refused) {
      // No log file this run, said once on the console; the crash recorded
      // where it is before any log folder is known.
      EXPECT_EQ(count_of(run.err, "cannot use the log directory"), 1u) << run.err;
      EXPECT_NE(run.err.find(planted), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("failed to open log file"), std::string::npos) << run.err;
      EXPECT_NE(text.find("=== log tail (current session) ===\nleft out: " + planted + "\n"), std::string::npos)
          << text;
      EXPECT_EQ(records_in(ovtest::read_file(tmp / "panic.log")), 1) << crash.err;
    } else {
      const fs::path logs = r.link.empty() ? top / "home" / "dots" / "logs" : top / "data" / "com.orvanta.parts" / "logs";
      EXPECT_NE(ovtest::read_file(logs / "orvanta-parts.log").find("orvanta-parts started"), std::string::npos);
      EXPECT_EQ(records_in(ovtest::read_file(logs / "panic.log")), 1) << crash.err;
      EXPECT_FALSE(fs::exists(tmp / "panic.log"));
    }
    if (r.link.empty()) {
      const fs::path saved = top / "home" / "dots" / "data" / "config.json";
      EXPECT_NE(ovtest::read_file(saved).find("\"/p\""), std::string::npos);
      EXPECT_TRUE(ovtest::read_file(top / "home" / "dots" / "data" / "lib-a.sqlite3") == ovtest::read_file(library));
      EXPECT_EQ(link_text(top / "data" / "orvanta-parts"), "../home/dots/data");
    }
    for (const fs::path& mine : {h.sb.home(), top / "data"}) {
      if (!fs::is_symlink(mine)) {
        EXPECT_EQ(not_the_users(mine), std::vector<std::string>{});
      }
    }
  }
}

// A link of root's leads an ordinary user's writes and reads wherever the
// user's own would go: an administrator's link to the user's own file or
// folder is followed (run as the user).
TEST(PlantedLinks, ALinkOfRootsToTheUsersOwnFileIsFollowedForTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links of root's";
  struct Row {
    const char* what;
    std::string link;    // below the test's folder: root's link
    std::string target;  // below the test's folder: the user's own
    fs::path config;     // below the test's folder: the file the save writes
    fs::path logs;       // below the test's folder: where the log is
  } rows[] = {
      {"config.json", "data/orvanta-parts/config.json", "home/dotfiles/config.json", "home/dotfiles/config.json",
       "data/com.orvanta.parts/logs"},
      {"the data folder", "data/orvanta-parts", "home/parts", "home/parts/config.json", "data/com.orvanta.parts/logs"},
      {"the log folder", "data/com.orvanta.parts/logs", "home/logs", "data/orvanta-parts/config.json", "home/logs"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    UsersHome h;
    const fs::path top = h.sb.root();
    make_folder_of(top / "data" / "com.orvanta.parts", kUser);
    make_folder_of(top / "home" / "dotfiles", kUser);
    make_folder_of(top / "home" / "parts", kUser);
    make_folder_of(top / "home" / "logs", kUser);
    if (r.link != "data/orvanta-parts") make_folder_of(top / "data" / "orvanta-parts", kUser);
    if (r.link != "data/com.orvanta.parts/logs") make_folder_of(top / "data" / "com.orvanta.parts" / "logs", kUser);
    ovtest::write_file(top / r.config, R"({"installed_libraries":["mine"]})");
    give(top / r.config, kUser, 0600);
    fs::create_symlink(top / r.target, top / r.link);  // root's

    auto res = run_as(kUser, {ovtest::ovctl_path(), "batch"}, h.env(),
                      "get_app_config {}\nadd_recent_project {\"dir\":\"/p\"}\n");
    auto a = answers_of(res.out);
    EXPECT_NE(a[0].find("\"installed_libraries\":[\"mine\"]"), std::string::npos) << a[0] << res.err;
    EXPECT_EQ(a[1], "OK null") << res.err;
    EXPECT_NE(ovtest::read_file(top / r.config).find("\"/p\""), std::string::npos);
    const struct stat st = status_of(top / r.config);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kUser.uid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(link_text(top / r.link), top / r.target);
    EXPECT_NE(ovtest::read_file(top / r.logs / "orvanta-parts.log").find("orvanta-parts started"), std::string::npos)
        << res.err;
    EXPECT_EQ(res.err.find("a link of another user's"), std::string::npos) << res.err;
  }
}

}  // namespace owner_root_run_test
