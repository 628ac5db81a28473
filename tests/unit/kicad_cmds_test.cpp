// The KiCad commands through the dispatcher: detection against scratch home
// trees, and the project listing and validation of a directory.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
namespace fs = std::filesystem;

// Restores HOME when a test is done with it.
class HomeGuard {
 public:
  HomeGuard() {
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  ~HomeGuard() {
    if (saved_) setenv("HOME", saved_->c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

json answer_of(ov::Core& core, const std::string& name, const json& args) {
  auto a = ovtest::call(core, name, args);
  EXPECT_TRUE(a.ok) << name << ": " << a.error;
  return a.value;
}

std::vector<std::string> sorted(json list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

// The home directory when HOME is empty or unset: the password database's.
fs::path password_home() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? fs::path(pw->pw_dir) : fs::path();
}

TEST(DetectKicad, AnswersTheGreatestVersionDirectoryOfTheHomeTree) {
  HomeGuard guard;
  enum class Home { kTree, kEmpty, kUnset };
  struct Row {
    const char* name;
    std::vector<std::string> dirs, files, links;
    std::optional<std::string> expected;  // nullopt: the answer is null
    bool no_config_dir = false;
    // Equal numbers: the one of these that the directory lists first wins.
    std::vector<std::string> first_listed{};
    // kEmpty, kUnset: the tree is the current directory, not the home, and
    // the answer is that of the password database's home.
    Home home = Home::kTree;
  } rows[] = {
      {"numeric order", {"7.0", "9.0", "10.0"}, {}, {}, "10.0"},
      {"three versions", {"7.0", "8.0", "9.0"}, {}, {}, "9.0"},
      {"numeric, not text, order", {"9.0", "10.0"}, {}, {}, "10.0"},
      {"9.10 reads as 9.1", {"9.9", "9.10"}, {}, {}, "9.9"},
      {"9.0 and 9.00 both count 9", {"9.0", "9.00"}, {}, {}, "", false, {"9.0", "9.00"}},
      {"equal numbers below a greater one", {"9.0", "9.00", "10.0"}, {}, {}, "10.0"},
      {"a version that does not read as a number counts as 0", {"9.0.1", "7.0"}, {}, {}, "7.0"},
      {"so 8.0 beats 9.0.1", {"9.0.1", "8.0"}, {}, {}, "8.0"},
      {"8.0-old counts as 0 too", {"8.0-old", "0.1"}, {}, {}, "0.1"},
      {"alone it is still chosen", {"9.0.1", "abc", "template"}, {}, {}, "9.0.1"},
      {"no candidate at all", {"abc", "colors", "9", ".9"}, {"kicad_common.json"}, {}, std::nullopt},
      {"a file or a link named like a version is no candidate", {"7.0"}, {"10.0"}, {"9.0"}, "7.0"},
      {"only a file and a link", {}, {"9.0"}, {"10.0"}, std::nullopt},
      {"no ~/.config/kicad", {}, {}, {}, std::nullopt, true},
      {"HOME empty", {"5.0"}, {}, {}, std::nullopt, false, {}, Home::kEmpty},
      {"HOME unset", {"5.0"}, {}, {}, std::nullopt, false, {}, Home::kUnset},
  };
  auto core = ovtest::core_with({});
  // What the password database's home holds, whatever that is on this machine.
  setenv("HOME", password_home().c_str(), 1);
  const json password_answer = answer_of(*core, "detect_kicad", json::object());
  const fs::path cwd = fs::current_path();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ovtest::TempDir home;
    auto kicad = home / ".config/kicad";
    if (!r.no_config_dir) fs::create_directories(kicad);
    for (const auto& d : r.dirs) fs::create_directories(kicad / d);
    for (const auto& f : r.files) ovtest::write_file(kicad / f, "{}");
    fs::create_directories(home / "real-dir");
    for (const auto& l : r.links) fs::create_directory_symlink(home / "real-dir", kicad / l);
    if (r.home != Home::kTree) {
      ASSERT_NE(password_home(), home.path());
      fs::current_path(home.path());  // a home read as "" would find this tree
      if (r.home == Home::kEmpty) setenv("HOME", "", 1);
      else unsetenv("HOME");
      json got = answer_of(*core, "detect_kicad", json::object());
      fs::current_path(cwd);
      EXPECT_EQ(got, password_answer);
      continue;
    }
    setenv("HOME", home.path().c_str(), 1);
    json got = answer_of(*core, "detect_kicad", json::object());
    if (!r.expected) {
      EXPECT_TRUE(got.is_null()) << got.dump();
      continue;
    }
    std::string version = *r.expected;
    if (!r.first_listed.empty()) {
      for (const auto& e : fs::directory_iterator(kicad)) {
        auto name = e.path().filename().string();
        if (std::find(r.first_listed.begin(), r.first_listed.end(), name) != r.first_listed.end()) {
          version = name;
          break;
        }
      }
    }
    // Keys in this order; lib_dir is formed whether or not it exists.
    EXPECT_EQ(got.dump(), json({{"path", "/usr/bin/kicad"},
                                {"version", version},
                                {"config_dir", (kicad / version).string()},
                                {"lib_dir", (home / ("Documents/KiCad/" + version)).string()}})
                              .dump());
  }
}

// The record's paths must be text: a home whose path is not UTF-8 fails the
// answer, while a version name is text already (its bad bytes replaced).
TEST(DetectKicad, HomePathThatIsNotUtf8FailsTheAnswer) {
  HomeGuard guard;
  auto core = ovtest::core_with({});
  ovtest::TempDir root;
  auto bad_home = root / "h\xFFme";
  fs::create_directories(bad_home / ".config/kicad/9.0");
  setenv("HOME", bad_home.c_str(), 1);
  auto a = ovtest::call(*core, "detect_kicad", json::object());
  EXPECT_FALSE(a.ok) << a.value.dump();
  EXPECT_EQ(a.error, "path contains invalid UTF-8 characters");

  auto good_home = root / "home";
  fs::create_directories(good_home / ".config/kicad/9.\xFF");
  setenv("HOME", good_home.c_str(), 1);
  json got = answer_of(*core, "detect_kicad", json::object());
  EXPECT_EQ(got["version"], "9.\xEF\xBF\xBD");
  EXPECT_EQ(got["config_dir"], (good_home / ".config/kicad/9.\xEF\xBF\xBD").string());
}

TEST(KicadProjects, ListingAndValidationOfADirectory) {
  ovtest::TempDir root;
  auto core = ovtest::core_with({});
  struct Row {
    const char* name;
    std::vector<std::string> files;  // created empty inside the directory
    std::vector<std::string> dirs;   // created as directories inside it
    std::vector<std::string> listed;
    json validation;  // project_name checked only when exactly one project file is listed
  } rows[] = {
      {"board with a schematic", {"board.kicad_pro", "board.kicad_sch"}, {}, {"board.kicad_pro"},
       {{"valid", true}, {"project_name", "board"}, {"has_sym_table", false}, {"has_fp_table", false}}},
      {"extension is case-sensitive", {"Board.KICAD_PRO", "board.kicad_pro.bak"}, {}, {},
       {{"valid", false}, {"project_name", nullptr}, {"has_sym_table", false}, {"has_fp_table", false}}},
      {"a name that is only an extension has none", {".kicad_pro"}, {}, {},
       {{"valid", false}, {"project_name", nullptr}, {"has_sym_table", false}, {"has_fp_table", false}}},
      {"tables without a project", {"sym-lib-table"}, {"fp-lib-table"}, {},
       {{"valid", false}, {"project_name", nullptr}, {"has_sym_table", true}, {"has_fp_table", true}}},
      {"the last extension counts", {"my.board.kicad_pro", "fp-lib-table"}, {}, {"my.board.kicad_pro"},
       {{"valid", true}, {"project_name", "my.board"}, {"has_sym_table", false}, {"has_fp_table", true}}},
      {"a directory so named is listed too", {}, {"odd.kicad_pro"}, {"odd.kicad_pro"},
       {{"valid", true}, {"project_name", "odd"}, {"has_sym_table", false}, {"has_fp_table", false}}},
      {"empty directory", {}, {}, {},
       {{"valid", false}, {"project_name", nullptr}, {"has_sym_table", false}, {"has_fp_table", false}}},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto dir = root / ("case" + std::to_string(n++));
    fs::create_directories(dir);
    for (const auto& f : r.files) ovtest::write_file(dir / f, "");
    for (const auto& d : r.dirs) fs::create_directories(dir / d);
    std::vector<std::string> expected;
    for (const auto& l : r.listed) expected.push_back((dir / l).string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted(answer_of(*core, "list_kicad_projects", {{"dir", dir.string()}})), expected);
    // A trailing slash still gives one separator.
    EXPECT_EQ(sorted(answer_of(*core, "list_kicad_projects", {{"dir", dir.string() + "/"}})), expected);
    EXPECT_EQ(answer_of(*core, "validate_kicad_project", {{"dir", dir.string()}}).dump(), r.validation.dump());
  }

  // Two project files: the name is that of the one listed first.
  auto two = root / "two";
  fs::create_directories(two);
  ovtest::write_file(two / "a.kicad_pro", "");
  ovtest::write_file(two / "b.kicad_pro", "");
  json listed = answer_of(*core, "list_kicad_projects", {{"dir", two.string()}});
  ASSERT_EQ(listed.size(), 2u);
  std::string first = fs::path(listed[0].get<std::string>()).stem().string();
  EXPECT_EQ(answer_of(*core, "validate_kicad_project", {{"dir", two.string()}})["project_name"], first);

  // A file, a missing path and a link to a directory.
  ovtest::write_file(root / "plain.kicad_pro", "");
  fs::create_directory_symlink(root / "case0", root / "link");
  json none = {{"valid", false}, {"project_name", nullptr}, {"has_sym_table", false}, {"has_fp_table", false}};
  for (auto p : {root / "plain.kicad_pro", root / "missing"}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(answer_of(*core, "list_kicad_projects", {{"dir", p.string()}}), json::array());
    EXPECT_EQ(answer_of(*core, "validate_kicad_project", {{"dir", p.string()}}).dump(), none.dump());
  }
  EXPECT_EQ(answer_of(*core, "list_kicad_projects", {{"dir", (root / "link").string()}}),
            json::array({(root / "link" / "board.kicad_pro").string()}));
  EXPECT_EQ(answer_of(*core, "validate_kicad_project", {{"dir", (root / "link").string()}})["project_name"],
            "board");

  // "dir" is required and must be a text.
  auto bad = ovtest::call(*core, "validate_kicad_project", {{"dir", 5}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("invalid args `dir` for command `validate_kicad_project`"), std::string::npos);
}

// KiCad 9's own command-line tool opens a project that validate_kicad_project
// accepts: the schematic exports, and a text variable defined only in the
// project file is resolved, so the project file itself was read.
TEST(KicadProjects, AcceptedProjectOpensInKicadCli) {
  if (::access("/usr/bin/kicad-cli", X_OK) != 0) GTEST_SKIP() << "kicad-cli is not installed";
  ovtest::TempDir root;
  auto dir = root / "proj";
  fs::create_directories(dir);
  ovtest::write_file(dir / "board.kicad_pro",
                     "{\n  \"meta\": {\"filename\": \"board.kicad_pro\", \"version\": 1},\n"
                     "  \"text_variables\": {\"BOARD_TITLE\": \"Ovproj\"}\n}\n");
  ovtest::write_file(dir / "board.kicad_sch",
                     "(kicad_sch\n  (version 20250114)\n  (generator \"eeschema\")\n  (generator_version \"9.0\")\n"
                     "  (uuid \"0b7f6a5e-4a43-4c3b-9a55-7d1d2b6f7e10\")\n  (paper \"A4\")\n"
                     "  (title_block (title \"${BOARD_TITLE}\"))\n  (lib_symbols)\n"
                     "  (sheet_instances (path \"/\" (page \"1\")))\n)\n");
  auto core = ovtest::core_with({});
  json v = answer_of(*core, "validate_kicad_project", {{"dir", dir.string()}});
  ASSERT_EQ(v["valid"], true);
  ASSERT_EQ(v["project_name"], "board");

  // Its settings in a home of its own, and its instance file (it chmods the
  // folder of it) in a temporary folder of its own.
  fs::create_directories(root / "home/tmp");
  auto net = root / "board.net";
  auto res = ovtest::run_process(
      {"/usr/bin/kicad-cli", "sch", "export", "netlist", "-o", net.string(), (dir / "board.kicad_sch").string()},
      {{"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", (root / "home/.config").string()},
       {"XDG_CACHE_HOME", (root / "home/.cache").string()}, {"XDG_DATA_HOME", (root / "home/.local/share").string()},
       {"TMPDIR", (root / "home/tmp").string()}, {"KICAD_CONFIG_HOME", std::nullopt}},
      "", 60);
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_NE(ovtest::read_file(net).find("(title \"Ovproj\")"), std::string::npos) << ovtest::read_file(net);
}

}  // namespace
