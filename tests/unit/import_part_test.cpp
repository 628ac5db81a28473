// The "import_part" command and the import tool runner, with stand-in tools
// (small shell scripts) placed where the locator looks: test builds take
// OV_TEST_EXE_DIR as the program's directory; one test runs ovctl itself
// from a scratch directory (a hard link) to find the tool beside it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/import_cmd.hpp"
#include "commands/import_tool.hpp"
#include "lib/json.hpp"
#include "state/busy.hpp"
#include "support/harness.hpp"
#include "support/parts_api.hpp"

// The tool locator's directory and the time limit can be changed only in a
// test build: elsewhere these tests cannot place their stand-in tools.
#ifdef OV_TEST_BUILD
#define NEEDS_TEST_BUILD() (void)0
#else
#define NEEDS_TEST_BUILD()                                                                     \
  GTEST_SKIP() << "needs a test build (-DOV_TEST_BUILD=ON): only there does the app take the " \
                  "import tool from OV_TEST_EXE_DIR, where the test puts its stand-in"
#endif

namespace {

using ov::json;
using ovtest::base64;
using ovtest::gzip;
using ovtest::LocalApp;
using ovtest::read_file;
using ovtest::write_file;
namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::chrono_literals;

const std::string kDash = "\xE2\x80\x94";

void write_script(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The arguments a recording stand-in was started with.
std::vector<std::string> read_argv(const fs::path& file) {
  std::vector<std::string> out;
  std::string all = read_file(file), item;
  for (char ch : all) {
    if (ch == '\0') out.push_back(std::exchange(item, {}));
    else item += ch;
  }
  return out;
}

// The value after an option, or nullopt when the option is not there.
std::optional<std::string> option(const std::vector<std::string>& argv, const std::string& name) {
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return std::nullopt;
}

// A scratch user with a KiCad 9.0 configuration directory, an empty bin
// directory that the locator takes as the program's, its own TMPDIR and a
// project directory; and a recording stand-in tool that answers what the
// test puts into its answer files.
struct ImportWorld {
  ovtest::TempDir root;
  fs::path bin = root / "bin";
  fs::path tmp = root / "tmp";
  fs::path got = root / "got";
  fs::path project = root / "project";
  std::unique_ptr<LocalApp> app;

  explicit ImportWorld(const std::string& api_base = "http://127.0.0.1:9",
                       std::map<std::string, std::string> env = {}) {
    for (const auto& d : {bin, tmp, got, project}) fs::create_directories(d);
    env["OV_TEST_EXE_DIR"] = bin.string();
    env["TMPDIR"] = tmp.string();
    app = std::make_unique<LocalApp>(api_base, env);
    fs::create_directories(home() / ".config/kicad/9.0");
  }
  fs::path home() const { return std::getenv("HOME"); }

  // The stand-in: records its argv (NUL-separated), copies the files it is
  // given, then prints answer/out and answer/err and exits with answer/code.
  void recording_tool(const std::string& out = "{}", const std::string& err = "", int code = 0,
                      const std::string& extra = "") {
    write_file(got / "answer.out", out);
    write_file(got / "answer.err", err);
    std::string g = got.string();
    write_script(bin / "orvanta-import",
                 "g='" + g + "'\n"
                 ": > \"$g/argv\"\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$g/argv\"; done\n"
                 "prev=\n"
                 "for a in \"$@\"; do\n"
                 "  case \"$prev\" in\n"
                 "    --symbol-file) cp \"$a\" \"$g/symbol\";;\n"
                 "    --footprint-file) cp \"$a\" \"$g/footprint\";;\n"
                 "    --model-file) cp \"$a\" \"$g/model\";;\n"
                 "  esac\n"
                 "  prev=$a\n"
                 "done\n" +
                     extra +
                     "cat \"$g/answer.out\"\n"
                     "cat \"$g/answer.err\" >&2\n"
                     "exit " +
                     std::to_string(code) + "\n");
  }

  json args(const std::string& scope = "project") const {
    return {{"lcscId", "C1"},
            {"scope", scope},
            {"projectDir", scope == "project" ? json(project.string()) : json(nullptr)},
            {"symbolText", "(kicad_symbol_lib)\n"},
            {"symbolName", "R_0603"},
            {"footprintText", "(footprint \"R_0603_1608Metric\")\n"},
            {"footprintName", "R_0603_1608Metric"},
            {"hasModel", false}};
  }
  LocalApp::Answer call(const json& a) { return app->call("import_part", a); }
  // What is left in TMPDIR: nothing once an import has ended.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp)) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST(ImportName, RefusesPathsOptionsControlsAndDeviceNames) {
  struct Row {
    std::string name;
    std::optional<std::string> error;  // nullopt: accepted
  } rows[] = {
      {"", R"(Invalid symbol name: "")"},
      {"a/b", R"(Invalid symbol name: "a/b")"},
      {"a\\b", R"(Invalid symbol name: "a\\b")"},
      {"a..b", R"(Invalid symbol name: "a..b")"},
      {"..", R"(Invalid symbol name: "..")"},
      {"-x", R"(Invalid symbol name: "-x")"},
      {"-\"q\"", R"(Invalid symbol name: "-\"q\"")"},
      {"a\tb", R"(Invalid symbol name: "a\tb")"},
      {"a\nb\r", R"(Invalid symbol name: "a\nb\r")"},
      {std::string("a\0b", 3), R"(Invalid symbol name: "a\0b")"},
      {"a\x01" "b", R"(Invalid symbol name: "a\u{1}b")"},
      {"a\x7f", R"(Invalid symbol name: "a\u{7f}")"},
      {"a\xC2\x85", R"(Invalid symbol name: "a\u{85}")"},
      {"con", R"(Invalid symbol name: "con")"},
      {"CON.lib", R"(Invalid symbol name: "CON.lib")"},
      {"Aux", R"(Invalid symbol name: "Aux")"},
      {"PRN", R"(Invalid symbol name: "PRN")"},
      {"nul.txt", R"(Invalid symbol name: "nul.txt")"},
      {"COM1", R"(Invalid symbol name: "COM1")"},
      {"com9.kicad_sym", R"(Invalid symbol name: "com9.kicad_sym")"},
      {"lpt9.x", R"(Invalid symbol name: "lpt9.x")"},
      {"COM0", std::nullopt},
      {"COM10", std::nullopt},
      {"LPT", std::nullopt},
      {"CONSOLE", std::nullopt},
      {"x.y.z", std::nullopt},
      {"   ", std::nullopt},
      {"R_0603 (10k)", std::nullopt},
      {"na\xC3\xAFve-\xCE\xA9", std::nullopt},
      {"a-b.c", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ov::check_import_name("symbol", r.name), r.error);
  }
  EXPECT_EQ(ov::check_import_name("footprint", "a/b"), R"(Invalid footprint name: "a/b")");
  // Characters that do not print are written as code points; the others stay.
  EXPECT_EQ(ov::quote_import_name("x\xC2\xA0y\xE2\x80\x8Bz\xC3\xA9"), R"("x\u{a0}y\u{200b}z)" "\xC3\xA9\"");
}

// Every invisible format character, noncharacter and code point of an unassigned
// plane is written as its code point; letters of the planes around them stay.
TEST(ImportName, QuotesInvisibleAndUnassignedCharactersAsCodePoints) {
  struct Row {
    std::string name, quoted;
  } rows[] = {
      {"\xE0\xA2\x90", R"("\u{890}")"},         {"\xE0\xA3\xA2", R"("\u{8e2}")"},
      {"\xF0\x91\x82\xBD", R"("\u{110bd}")"},   {"\xF0\x91\x83\x8D", R"("\u{110cd}")"},
      {"\xF0\x93\x90\xB0", R"("\u{13430}")"},   {"\xF0\x93\x90\xBF", R"("\u{1343f}")"},
      {"\xF0\x9B\xB2\xA0", R"("\u{1bca0}")"},   {"\xF0\x9D\x85\xB3", R"("\u{1d173}")"},
      {"\xF0\x9D\x85\xBA", R"("\u{1d17a}")"},   {"\xEF\xB7\x90", R"("\u{fdd0}")"},
      {"\xEF\xB7\xAF", R"("\u{fdef}")"},        {"\xEF\xBF\xBE", R"("\u{fffe}")"},
      {"\xEF\xBF\xBF", R"("\u{ffff}")"},        {"\xF0\x9F\xBF\xBF", R"("\u{1ffff}")"},
      {"\xF1\x80\x80\x80", R"("\u{40000}")"},   {"\xF3\x9F\xBF\xBF", R"("\u{dffff}")"},
      {"\xF3\xA0\x82\x80", R"("\u{e0080}")"},   {"\xF3\xA0\x87\xB0", R"("\u{e01f0}")"},
      // Printable neighbours: a CJK ideograph, an Egyptian hieroglyph, a musical symbol.
      {"\xF0\xA0\x80\x80", "\"\xF0\xA0\x80\x80\""}, {"\xF0\x93\x80\x80", "\"\xF0\x93\x80\x80\""},
      {"\xF0\x9D\x85\xA0", "\"\xF0\x9D\x85\xA0\""}, {"\xEF\xB7\xB0", "\"\xEF\xB7\xB0\""},
  };
  for (const auto& r : rows) EXPECT_EQ(ov::quote_import_name(r.name), r.quoted) << r.quoted;
}

TEST(ImportLcscNumber, StripsBlanksAndLeadingCs) {
  struct Row {
    std::string id;
    std::optional<std::int64_t> number;
  } rows[] = {
      {"C2040", 2040},  {"c2040", 2040},   {"CC2040", 2040}, {" C2040 ", 2040}, {"2040", 2040},
      {"\tC7\n", 7},    {"C+5", 5},        {"C-5", -5},      {"cC0", 0},
      {"C9223372036854775807", 9223372036854775807LL},       {"-9223372036854775808", INT64_MIN},
      {"C9223372036854775808", std::nullopt},                {"LCSC2040", std::nullopt},
      {"C", std::nullopt}, {"", std::nullopt},              {"C20 40", std::nullopt},
      {"C2040x", std::nullopt}, {"C+", std::nullopt},        {"C 2040", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(ov::import_lcsc_number(r.id), r.number) << "[" << r.id << "]";
}

TEST(ImportPart, RefusesBadArgumentsInOrderAndLeavesNothing) {
  ImportWorld w;
  w.recording_tool();
  fs::path a_file = w.root / "a-file";
  write_file(a_file, "x");
  struct Row {
    const char* name;
    json changes;
    std::string error;
    bool no_kicad = false;
  } rows[] = {
      {"scope in capitals", {{"scope", "Project"}}, "Invalid scope: Project"},
      {"empty scope", {{"scope", ""}}, "Invalid scope: "},
      {"empty symbol name", {{"symbolName", ""}}, R"(Invalid symbol name: "")"},
      {"slash", {{"symbolName", "a/b"}}, R"(Invalid symbol name: "a/b")"},
      {"backslash", {{"footprintName", "a\\b"}}, R"(Invalid footprint name: "a\\b")"},
      {"dot dot", {{"footprintName", "a..b"}}, R"(Invalid footprint name: "a..b")"},
      {"leading dash", {{"symbolName", "-x"}}, R"(Invalid symbol name: "-x")"},
      {"line feed", {{"symbolName", "R\n1"}}, R"(Invalid symbol name: "R\n1")"},
      {"escape character", {{"footprintName", "F\x1b[2J"}}, R"(Invalid footprint name: "F\u{1b}[2J")"},
      {"device name", {{"footprintName", "Aux"}}, R"(Invalid footprint name: "Aux")"},
      {"symbol name before footprint name", {{"symbolName", "con"}, {"footprintName", "a/b"}},
       R"(Invalid symbol name: "con")"},
      {"names before texts", {{"symbolName", "a/b"}, {"symbolText", " \n "}}, R"(Invalid symbol name: "a/b")"},
      {"blank symbol text", {{"symbolText", " \n\t\r\n"}, {"footprintText", ""}}, "No symbol content to import"},
      {"blank footprint text", {{"footprintText", "\n \xE2\x80\x83"}}, "No footprint content to import"},
      {"no KiCad, project scope", {{"projectDir", nullptr}}, "KiCad installation not found", true},
      {"no KiCad, global scope", {{"scope", "global"}}, "KiCad installation not found", true},
      {"no project directory", {{"projectDir", nullptr}}, "Project directory required"},
      {"project directory is a file", {{"projectDir", a_file.string()}}, "Project directory does not exist"},
      {"project directory missing", {{"projectDir", (w.root / "nowhere").string()}},
       "Project directory does not exist"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.no_kicad) fs::rename(w.home() / ".config/kicad/9.0", w.home() / ".config/kicad/colors");
    json a = w.args();
    for (const auto& [k, v] : r.changes.items()) a[k] = v;
    auto answer = w.call(a);
    if (r.no_kicad) fs::rename(w.home() / ".config/kicad/colors", w.home() / ".config/kicad/9.0");
    ASSERT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.error(), r.error);
    EXPECT_FALSE(fs::exists(w.got / "argv"));  // the tool never ran
    EXPECT_FALSE(fs::exists(w.project / "libs"));
    EXPECT_TRUE(w.leftovers().empty());
  }
}

TEST(ImportPart, CommandLineAndFilesHandedToTheTool) {
  NEEDS_TEST_BUILD();
  ImportWorld w;
  w.recording_tool(R"({"symbol":"R_0603","footprint":"R_0603_1608Metric"})");
  // Project scope: "libs" and its footprint directory are made inside the project.
  json a = w.args("project");
  a["symbolText"] = "  (kicad_symbol_lib (symbol \"R_0603\"))\n\n";
  auto answer = w.call(a);
  ASSERT_TRUE(answer.ok) << answer.error();
  const std::string message = "Imported C1 " + kDash + " symbol: R_0603, footprint: R_0603_1608Metric";
  EXPECT_EQ(answer.value.dump(), json({{"success", true}, {"message", message}}).dump());
  auto argv = read_argv(w.got / "argv");
  ASSERT_EQ(argv.size(), 17u);
  EXPECT_EQ(argv[0], "--from-files");
  std::vector<std::string> options;
  for (size_t i = 1; i < argv.size(); i += 2) options.push_back(argv[i]);
  EXPECT_EQ(options, (std::vector<std::string>{"--symbol-file", "--symbol-name", "--footprint-file", "--footprint-name",
                                               "--output-dir", "--lib-name", "--scope", "--project-dir"}));
  EXPECT_EQ(option(argv, "--symbol-name"), "R_0603");
  EXPECT_EQ(option(argv, "--footprint-name"), "R_0603_1608Metric");
  EXPECT_EQ(option(argv, "--output-dir"), (w.project / "libs").string());
  EXPECT_EQ(option(argv, "--lib-name"), "orvanta-parts");
  EXPECT_EQ(option(argv, "--scope"), "project");
  EXPECT_EQ(option(argv, "--project-dir"), w.project.string());
  EXPECT_EQ(fs::path(*option(argv, "--symbol-file")).filename(), "symbol.kicad_sym");
  EXPECT_EQ(fs::path(*option(argv, "--footprint-file")).filename(), "footprint.kicad_mod");
  EXPECT_EQ(fs::path(*option(argv, "--symbol-file")).parent_path().parent_path(), w.tmp);
  EXPECT_EQ(read_file(w.got / "symbol"), a["symbolText"].get<std::string>());  // not trimmed
  EXPECT_EQ(read_file(w.got / "footprint"), a["footprintText"].get<std::string>());
  EXPECT_TRUE(fs::is_directory(w.project / "libs/orvanta-parts.pretty"));
  EXPECT_TRUE(w.leftovers().empty());

  // Global scope: the whole library path below the home directory is made, and
  // the tool gets the KiCad configuration directory instead of the project.
  auto global = w.call(w.args("global"));
  ASSERT_TRUE(global.ok) << global.error();
  argv = read_argv(w.got / "argv");
  ASSERT_EQ(argv.size(), 17u);
  fs::path lib = w.home() / "Documents/KiCad/9.0/orvanta-parts";
  EXPECT_EQ(option(argv, "--output-dir"), lib.string());
  EXPECT_EQ(option(argv, "--scope"), "global");
  EXPECT_EQ(argv[argv.size() - 2], "--kicad-config-dir");
  EXPECT_EQ(argv.back(), (w.home() / ".config/kicad/9.0").string());
  EXPECT_FALSE(option(argv, "--project-dir"));
  EXPECT_TRUE(fs::is_directory(lib / "orvanta-parts.pretty"));
  EXPECT_TRUE(w.leftovers().empty());

  // A home path that is not UTF-8: the library goes under the real directory,
  // and only the texts handed to the tool carry U+FFFD.
  fs::path odd_home = w.root / "h\xFF";
  fs::create_directories(odd_home / ".config/kicad/9.0");
  std::string saved_home = w.home().string();
  setenv("HOME", odd_home.c_str(), 1);
  auto odd = w.call(w.args("global"));
  setenv("HOME", saved_home.c_str(), 1);
  ASSERT_TRUE(odd.ok) << odd.error();
  EXPECT_TRUE(fs::is_directory(odd_home / "Documents/KiCad/9.0/orvanta-parts/orvanta-parts.pretty"));
  EXPECT_FALSE(fs::exists(w.root / "h\xEF\xBF\xBD"));
  argv = read_argv(w.got / "argv");
  EXPECT_EQ(option(argv, "--output-dir"), (w.root / "h\xEF\xBF\xBD/Documents/KiCad/9.0/orvanta-parts").string());
  EXPECT_EQ(argv.back(), (w.root / "h\xEF\xBF\xBD/.config/kicad/9.0").string());
}

TEST(ImportTool, RunPassesEveryValueVerbatimWithNoShell) {
  ovtest::TempDir d;
  fs::path tool = d / "tool";
  write_script(tool, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
  ov::ImportToolRequest req{"-symbol file", "--output-dir", "--scope", "-", "$(touch " + (d / "pwned").string() + ")",
                            "-o", "orvanta-parts", "project", "-p", std::nullopt};
  struct Row {
    const char* name;
    bool model, global;
    size_t items;
  } rows[] = {{"project with model", true, false, 19}, {"project", false, false, 17}, {"global", false, true, 17}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ov::ImportToolRequest q = req;
    if (!r.model) q.model_file.reset();
    if (r.global) {
      q.project_dir.reset();
      q.kicad_config_dir = "--kicad-config-dir";
    }
    auto outcome = ov::run_import_tool({tool.string(), {"--first arg"}}, q);
    ASSERT_EQ(outcome.kind, ov::ImportToolOutcome::Kind::Finished) << outcome.error;
    ASSERT_TRUE(outcome.success());
    std::vector<std::string> argv;
    std::string item;
    for (char ch : outcome.out) {
      if (ch == '\0') argv.push_back(std::exchange(item, {}));
      else item += ch;
    }
    std::vector<std::string> expected = ov::import_command_line({tool.string(), {"--first arg"}}, q);
    expected.erase(expected.begin());  // $0
    EXPECT_EQ(argv, expected);
    ASSERT_EQ(argv.size(), r.items + 1);
    EXPECT_EQ(argv[0], "--first arg");
    EXPECT_EQ(argv[1], "--from-files");
    EXPECT_EQ(argv[r.items - 1], r.global ? "--kicad-config-dir" : "--project-dir");
    EXPECT_EQ(argv[r.items], r.global ? "--kicad-config-dir" : "-p");
    EXPECT_EQ(option(argv, "--symbol-file"), "-symbol file");
    EXPECT_EQ(option(argv, "--model-file"), r.model ? req.model_file : std::nullopt);
  }
  EXPECT_FALSE(fs::exists(d / "pwned"));
}

TEST(ImportPart, ToolReportBecomesTheMessage) {
  NEEDS_TEST_BUILD();
  ImportWorld w;
  const std::string imported = "Imported C1 " + kDash + " symbol: ";
  struct Row {
    const char* name;
    std::string out, err;
    int code;
    bool success;
    std::string message;
  } rows[] = {
      {"report with hint and warnings",
       R"( {"symbol":"R_0603","footprint":"R_0603_1608Metric","restart_hint":"Restart KiCad",)"
       R"("warnings":["w1",7,"w2"],"extra":1} )" "\n",
       "", 0, true,
       imported + "R_0603, footprint: R_0603_1608Metric\nRestart KiCad\nWarning: w1\nWarning: w2"},
      {"nothing printed", "", "", 0, true, imported + ", footprint: "},
      {"not JSON", "Imported everything!", "", 0, true, imported + ", footprint: "},
      {"an array", R"([{"symbol":"S"}])", "", 0, true, imported + ", footprint: "},
      {"two values", R"({"symbol":"S"} {"symbol":"T"})", "", 0, true, imported + ", footprint: "},
      {"values of other types", R"({"symbol":5,"footprint":null,"restart_hint":true,"warnings":"w"})", "", 0, true,
       imported + ", footprint: "},
      {"stderr on success is only logged", R"({"symbol":"S","footprint":"F"})", "note\n", 0, true,
       imported + "S, footprint: F"},
      {"reason on stderr", "partial\n", "cannot parse orvanta-parts.kicad_sym\n", 1, false,
       "Import failed: cannot parse orvanta-parts.kicad_sym\n"},
      {"reason on stdout only", "bad input", "", 2, false, "Import failed: bad input"},
      {"both outputs empty", "", "", 2, false, "Import failed: "},
      {"exit 0 is the only success", R"({"symbol":"S"})", "", 255, false, R"(Import failed: {"symbol":"S"})"},
      {"invalid UTF-8 replaced", "", "bad \xFF byte", 3, false, "Import failed: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    w.recording_tool(r.out, r.err, r.code);
    auto answer = w.call(w.args());
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value.dump(), json({{"success", r.success}, {"message", r.message}}).dump());
    EXPECT_TRUE(w.leftovers().empty());
  }
  // A tool ended by a signal failed too.
  w.recording_tool("", "", 0, "kill -9 $$\n");
  auto killed = w.call(w.args());
  ASSERT_TRUE(killed.ok) << killed.error();
  EXPECT_EQ(killed.value.dump(), json({{"success", false}, {"message", "Import failed: "}}).dump());
}

TEST(ImportPart, ToolMissingOrNotRunnable) {
  NEEDS_TEST_BUILD();
  ImportWorld w;
  // The development layout's script beside a build three levels down is never
  // run by a build without OV_DEV_IMPORT_SCRIPT.
  fs::path nested = w.root / "checkout/build/a/b";
  fs::create_directories(nested);
  write_script(w.root / "checkout/sidecar/orvanta_import.py",
               "import json\nprint(json.dumps({'symbol': 'from-script', 'footprint': 'F'}))\n");
  setenv("OV_TEST_EXE_DIR", nested.c_str(), 1);
  auto missing = w.call(w.args());
#ifdef OV_DEV_IMPORT_SCRIPT
  ASSERT_TRUE(missing.ok) << missing.error();
  EXPECT_EQ(missing.value["message"], "Imported C1 " + kDash + " symbol: from-script, footprint: F");
#else
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(), "Import tool not found (orvanta_import.py missing)");
#endif
  EXPECT_TRUE(w.leftovers().empty());
  EXPECT_TRUE(fs::is_directory(w.project / "libs/orvanta-parts.pretty"));  // made before the tool was looked for

  // Beside the executable, an installed tool wins; it may be a symbolic link.
  setenv("OV_TEST_EXE_DIR", w.bin.c_str(), 1);
  w.recording_tool(R"({"symbol":"linked"})");
  fs::rename(w.bin / "orvanta-import", w.root / "real-tool");
  fs::create_symlink(w.root / "real-tool", w.bin / "orvanta-import");
  auto tool = ov::locate_import_tool();
  ASSERT_TRUE(tool.ok()) << tool.error();
  EXPECT_EQ(tool.value().program, (w.bin / "orvanta-import").string());
  EXPECT_TRUE(tool.value().args.empty());
  auto linked = w.call(w.args());
  ASSERT_TRUE(linked.ok) << linked.error();
  EXPECT_EQ(linked.value["message"], "Imported C1 " + kDash + " symbol: linked, footprint: ");

  // A tool that is there but cannot be started: the system's text.
  fs::remove(w.bin / "orvanta-import");
  write_file(w.bin / "orvanta-import", "#!/bin/sh\necho '{}'\n");
  fs::permissions(w.bin / "orvanta-import", fs::perms::owner_read | fs::perms::owner_write);
  auto not_executable = w.call(w.args());
  ASSERT_FALSE(not_executable.ok);
  EXPECT_EQ(not_executable.error(), "Permission denied (os error 13)");
  EXPECT_TRUE(w.leftovers().empty());
}

// The tool's standard input is /dev/null, never ours: a tool that reads its
// input to the end must not wait on whatever the program was started with.
TEST(ImportPart, ToolReadsNothingFromOurStandardInput) {
  NEEDS_TEST_BUILD();
  ImportWorld w("http://127.0.0.1:9", {{"OV_IMPORT_TIMEOUT_SECS", "5"}});
  w.recording_tool("{}", "", 0, "wc -c > \"$g/stdin-bytes\"\n");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "typed", 5), 5);  // and the writer stays open
  int saved = ::dup(0);
  ::dup2(pipe_fds[0], 0);
  auto answer = w.call(w.args());
  ::dup2(saved, 0);
  ::close(saved);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["success"], true);
  EXPECT_EQ(std::stoi(read_file(w.got / "stdin-bytes")), 0);
}

// A restart for an update waits for a running import: the command holds the
// busy guard for as long as its tool runs.
TEST(ImportPart, HoldsTheBusyGuardWhileTheToolRuns) {
  NEEDS_TEST_BUILD();
  ImportWorld w("http://127.0.0.1:9", {{"OV_IMPORT_TIMEOUT_SECS", "20"}});
  fs::path release = w.root / "release";
  w.recording_tool("{}", "", 0,
                   ": > \"$g/running\"\n"
                   "while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\n");
  EXPECT_EQ(ov::busy_count(), 0u);
  auto pending = w.app->start("import_part", w.args());
  for (int i = 0; i < 400 && !fs::exists(w.got / "running"); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(fs::exists(w.got / "running"));
  EXPECT_EQ(ov::busy_count(), 1u);
  write_file(release, "");
  auto answer = LocalApp::wait(pending);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(ov::wait_until_idle(10s));
}

bool process_gone(pid_t pid) {
  // Gone, or a zombie waiting for whoever adopted it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ImportPart, TimeLimitKillsTheWholeProcessGroup) {
  NEEDS_TEST_BUILD();
  ImportWorld w("http://127.0.0.1:9", {{"OV_IMPORT_TIMEOUT_SECS", "2"}});
  // A background process that keeps writing to the tool's outputs.
  const std::string writer = "( while :; do echo tick; echo tock >&2; sleep 0.05; done ) &\n"
                             "echo $! > \"$g/writer.pid\"\n";
  struct Row {
    const char* name;
    std::string tail;
  } rows[] = {
      {"tool exits, its child holds the outputs", writer + "exit 0\n"},
      {"tool hangs", writer + "sleep 600\n"},
      {"tool hangs with its outputs closed", "exec >/dev/null 2>&1\n( sleep 600 ) &\necho $! > \"$g/writer.pid\"\n"
                                             "sleep 600\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(w.got / "writer.pid");
    w.recording_tool("", "", 0, r.tail);
    auto answer = w.call(w.args());
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.error(), "Import timed out after 120s for C1");
    pid_t writer_pid = std::stoi(read_file(w.got / "writer.pid"));
    pid_t writer_group = ::getpgid(writer_pid);
    bool gone = false;
    for (int i = 0; i < 100 && !(gone = process_gone(writer_pid)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the background process " << writer_pid << " still runs";
    if (!gone && writer_group > 0 && writer_group != ::getpgrp()) ::kill(-writer_group, SIGKILL);
    EXPECT_TRUE(w.leftovers().empty());
  }
}

TEST(ImportPart, ModelBytesGoToTheToolUnchanged) {
  NEEDS_TEST_BUILD();
  ovtest::TempDir api_dir;
  ovtest::PartsApi api(api_dir / "api");
  // Not valid UTF-8 and with a NUL: a text form would change these bytes.
  std::string step = "ISO-10303-21;\n/* caf\xE9 "s + '\0' + " \xFF */\r\nEND-ISO-10303-21;\n";
  api.set_rules({{"/step/2040", {{"body_base64", base64(gzip(step))}}},
                 {"/step/404", {{"status", 404}}},
                 {"/step/500", {{"status", 500}}}});
  ImportWorld w(api.base());
  w.recording_tool();
  struct Row {
    std::string lcsc;
    bool has_model;
    std::optional<std::string> request;  // the model fetch, if any
    bool model;                          // a model file reached the tool
  } rows[] = {
      {"C2040", true, "GET /step/2040", true},   {"c2040", true, "GET /step/2040", true},
      {"CC2040", true, "GET /step/2040", true},  {" C2040 ", true, "GET /step/2040", true},
      {"2040", true, "GET /step/2040", true},    {"LCSC2040", true, std::nullopt, false},
      {"C", true, std::nullopt, false},          {"", true, std::nullopt, false},
      {"C2040", false, std::nullopt, false},     {"C404", true, "GET /step/404", false},
      {"C500", true, "GET /step/500", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("[" + r.lcsc + "] hasModel " + std::to_string(r.has_model));
    fs::remove(w.got / "model");
    size_t before = api.requests().size();
    json a = w.args();
    a["lcscId"] = r.lcsc;
    a["hasModel"] = r.has_model;
    auto answer = w.call(a);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["success"], true);
    auto requests = api.requests();
    std::vector<std::string> made(requests.begin() + static_cast<long>(before), requests.end());
    EXPECT_EQ(made, r.request ? std::vector<std::string>{*r.request} : std::vector<std::string>{});
    auto argv = read_argv(w.got / "argv");
    EXPECT_EQ(option(argv, "--model-file").has_value(), r.model);
    EXPECT_EQ(argv.size(), r.model ? 19u : 17u);
    if (r.model) {
      EXPECT_EQ(fs::path(*option(argv, "--model-file")).filename(), "model.step");
      EXPECT_EQ(read_file(w.got / "model"), step);
    }
    EXPECT_TRUE(w.leftovers().empty());
  }
}

// A model over the bound (lowered here so that no 512 MiB model has to be
// made) is left out with a line in the message saying so; the symbol and the
// footprint are imported. A model of exactly the bound goes to the tool.
TEST(ImportPart, ModelOverTheBoundIsLeftOutAndSaidSo) {
  NEEDS_TEST_BUILD();
  ovtest::TempDir api_dir;
  ovtest::PartsApi api(api_dir / "api");
  const std::string at_bound(1000, 'x'), over(1001, 'x');
  api.set_rules({{"/step/1", {{"body_base64", base64(gzip(at_bound))}}},
                 {"/step/2", {{"body_base64", base64(gzip(over))}}}});
  ImportWorld w(api.base(), {{"OV_TEST_MAX_MODEL_BYTES", "1000"}});
  w.recording_tool(R"({"symbol":"orvanta-parts:R_0603","footprint":"orvanta-parts:R_0603_1608Metric"})");
  for (const char* id : {"C1", "C2"}) {
    SCOPED_TRACE(id);
    fs::remove(w.got / "model");
    json a = w.args();
    a["lcscId"] = id;
    a["hasModel"] = true;
    auto answer = w.call(a);
    ASSERT_TRUE(answer.ok) << answer.error();
    std::string message = "Imported " + std::string(id) + " " + kDash +
                          " symbol: orvanta-parts:R_0603, footprint: orvanta-parts:R_0603_1608Metric";
    const bool left_out = std::string(id) == "C2";
    if (left_out) {
      message += "\nWarning: the 3D model was left out: it is larger than 512 MiB, the most an import takes; "
                 "the symbol and the footprint were imported";
    }
    EXPECT_EQ(answer.value.dump(), json({{"success", true}, {"message", message}}).dump());
    auto argv = read_argv(w.got / "argv");
    EXPECT_EQ(option(argv, "--model-file").has_value(), !left_out);
    if (!left_out) EXPECT_EQ(read_file(w.got / "model"), at_bound);
    EXPECT_TRUE(w.leftovers().empty());
  }
}

// Every file and directory below dir, with the files' bytes: a library
// before and after a refused import must be the same, byte for byte.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = e.path().lexically_relative(dir).string();
    out[rel] = e.is_directory() ? "<dir>" : read_file(e.path());
  }
  return out;
}

// A footprint in a newer format than the detected KiCad reads never reaches
// its library: KiCad would refuse the whole footprint library, earlier imports
// included. The tool does not run, no model is fetched, nothing is written.
TEST(ImportPart, FootprintNewerThanTheDetectedKicadReadsIsRefused) {
  NEEDS_TEST_BUILD();
  ovtest::TempDir api_dir;
  ovtest::PartsApi api(api_dir / "api");
  api.set_rules({{"/step/2040", {{"body_base64", base64(gzip("ISO-10303-21;\nEND-ISO-10303-21;\n"))}}}});
  ImportWorld w(api.base());
  // What an earlier import left in the project's library.
  const fs::path libs = w.project / "libs";
  write_file(libs / "orvanta-parts.kicad_sym", "(kicad_symbol_lib (version 20211123) (symbol \"OLD\"))\n");
  write_file(libs / "orvanta-parts.pretty/OLD.kicad_mod", "(footprint \"OLD\" (version 20241229))\n");
  write_file(libs / "orvanta-parts.3dshapes/OLD.step", "ISO-10303-21;\n");
  write_file(w.project / "sym-lib-table", "(sym_lib_table (version 7))\n");
  write_file(w.project / "fp-lib-table", "(fp_lib_table (version 7))\n");
  const auto footprint = [](long long version) {
    return "(footprint \"SOT-23\"\n\t(version " + std::to_string(version) +
           ")\n\t(generator \"orvanta-ipc-wizard\")\n\t(descr \"(version 1)\")\n)\n";
  };
  const std::string k10_in_9 = "Import refused: the footprint is written in KiCad's file format 20260206, but the "
                               "KiCad found, KiCad 9.0, reads footprints up to format 20241229. Nothing was written.";
  const auto too_old = [](long long version) {
    return "Import refused: the footprint is written in KiCad's file format " + std::to_string(version) +
           ", and the KiCad found, KiCad 8.0, is older than KiCad 9.0, the oldest that imports are made for. "
           "Nothing was written; update KiCad to 9.0 or newer.";
  };
  struct Row {
    std::vector<std::string> dirs;  // version directories in ~/.config/kicad
    long long format;
    std::string scope;
    std::optional<std::string> refusal;  // nullopt: the tool runs
    bool no_kicad = false;
  } rows[] = {
      {{"9.0"}, 20260206, "project", k10_in_9},
      {{"9.0"}, 20260206, "global", k10_in_9},
      {{"9.0"}, 20241229, "project", std::nullopt},
      {{"10.0"}, 20260206, "project", std::nullopt},
      {{"10.0"}, 20241229, "project", std::nullopt},
      {{"9.0", "10.0"}, 20260206, "project", std::nullopt},
      {{"8.0"}, 20260206, "project", too_old(20260206)},
      {{"8.0"}, 20241229, "global", too_old(20241229)},
      {{}, 20260206, "project", std::nullopt, true},
  };
  for (const auto& r : rows) {
    std::string dirs;
    for (const auto& d : r.dirs) dirs += d + " ";
    SCOPED_TRACE("[" + dirs + "] " + std::to_string(r.format) + " " + r.scope);
    fs::remove_all(w.home() / ".config/kicad");
    fs::remove_all(w.home() / "Documents");
    fs::create_directories(w.home() / ".config/kicad/colors");
    for (const auto& d : r.dirs) fs::create_directories(w.home() / ".config/kicad" / d);
    fs::remove(w.got / "argv");
    w.recording_tool(R"({"symbol":"orvanta-parts:S","footprint":"orvanta-parts:SOT-23"})");
    const auto project_before = tree(w.project);
    const auto home_before = tree(w.home());
    const size_t requests_before = api.requests().size();
    json a = w.args(r.scope);
    a["lcscId"] = "C2040";
    a["hasModel"] = true;
    a["footprintName"] = "SOT-23";
    a["footprintText"] = footprint(r.format);
    auto answer = w.call(a);
    if (r.no_kicad) {
      ASSERT_FALSE(answer.ok);
      EXPECT_EQ(answer.error(), "KiCad installation not found");
    } else {
      ASSERT_TRUE(answer.ok) << answer.error();
    }
    if (r.refusal) {
      EXPECT_EQ(answer.value.dump(), json({{"success", false}, {"message", *r.refusal}}).dump());
    } else if (!r.no_kicad) {
      EXPECT_EQ(answer.value["success"], true) << answer.value.dump();
    }
    const bool ran = !r.refusal && !r.no_kicad;
    EXPECT_EQ(fs::exists(w.got / "argv"), ran);
    EXPECT_EQ(api.requests().size() - requests_before, ran ? 1u : 0u);  // the model fetch
    if (!ran) {
      EXPECT_EQ(tree(w.project), project_before);
      EXPECT_EQ(tree(w.home()), home_before);
    }
    EXPECT_TRUE(w.leftovers().empty());
  }
  // A request that is wrong in itself is answered as such first.
  fs::create_directories(w.home() / ".config/kicad/9.0");
  json no_dir = w.args();
  no_dir["projectDir"] = nullptr;
  no_dir["footprintText"] = footprint(20260206);
  auto answer = w.call(no_dir);
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Project directory required");
}

TEST(ImportFootprintFormat, ReadsTheVersionOfTheOutermostList) {
  struct Row {
    std::string text;
    std::optional<long long> version;
  } rows[] = {
      {"(footprint \"X\" (version 20260206) (generator \"g\"))", 20260206},
      {"\n\t(footprint \"X\"\r\n\t(version\t20241229 )\n)", 20241229},
      {"(footprint \"a (version 1) \\\" (version 2)\" (version 20221018))", 20221018},
      {"(footprint \"X\" (descr \"d\") (pad \"1\" (version 99)) (version 20241229))", 20241229},
      {"(footprint \"X\" (version 2026x))", std::nullopt},
      {"(footprint \"X\" (version))", std::nullopt},
      {"(footprint \"X\" (version 1 2))", std::nullopt},
      {"(footprint \"X\" (layer \"F.Cu\"))", std::nullopt},
      {"(module X (layer F.Cu))", std::nullopt},
      {"version 20260206", std::nullopt},
      {"", std::nullopt},
      {"(footprint \"X\" (version 20260206", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(ov::footprint_format_version(r.text), r.version) << r.text;
  struct Kicad {
    std::string version;
    std::optional<long long> newest;
  } kicads[] = {{"9.0", 20241229},  {"9.99", 20241229}, {"9.0.1", 20241229}, {"10.0", 20260206},
                {"11.0", 20260206}, {"8.0", std::nullopt}, {"8.99", std::nullopt}, {"0.1", std::nullopt}};
  for (const auto& k : kicads) EXPECT_EQ(ov::newest_footprint_format(k.version), k.newest) << k.version;
  // A footprint that states no version is left to the import tool, except for a KiCad older than 9.
  EXPECT_EQ(ov::footprint_format_refusal("(footprint \"X\")", "9.0"), std::nullopt);
  EXPECT_EQ(ov::footprint_format_refusal("(footprint \"X\")", "8.0"),
            "Import refused: the footprint is written in a KiCad file format without a version number, and the "
            "KiCad found, KiCad 8.0, is older than KiCad 9.0, the oldest that imports are made for. Nothing was "
            "written; update KiCad to 9.0 or newer.");
}

// KiCad reads a footprint's format as the highest of its "(version N)"
// elements, skips a line whose first non-blank character is "#", and fails on a
// version that is not a plain number. A footprint written in KiCad 10's format
// must not pass for KiCad 9 through any of these.
TEST(ImportFootprintFormat, ReadsTheVersionAsKicadDoes) {
  const std::string rest = "\n\t(generator \"g\")\n\t(layer \"F.Cu\")\n)\n";
  struct Row {
    std::string text;
    std::optional<long long> version;  // what footprint_format_version reads
    bool refused_by_9;                 // for KiCad 9.0
  } rows[] = {
      // A line that KiCad skips as a comment.
      {"(footprint \"X\"\n#(version 20241229)\n\t(version 20260206)" + rest, 20260206, true},
      {"(footprint \"X\"\n  \t# (version 20241229)\n\t(version 20260206)" + rest, 20260206, true},
      {"# (footprint \"X\" (version 20241229))\n(footprint \"X\"\n\t(version 20260206)" + rest, 20260206, true},
      {"(footprint \"X\"\r\n# (version 20241229)\r\n\t(version 20260206)" + rest, 20260206, true},
      {"(footprint \"X\"\n#(version 20260206)\n\t(version 20241229)" + rest, 20241229, false},
      // A "#" that does not begin its line is no comment.
      {"(footprint \"X\" (descr \"#\") (version 20241229)" + rest, 20241229, false},
      // More than one version: the highest counts.
      {"(footprint \"X\"\n\t(version 20241229)\n\t(version 20260206)" + rest, 20260206, true},
      {"(footprint \"X\"\n\t(version 20241229)" + rest.substr(0, rest.size() - 2) + "\t(version 20260206)\n)\n",
       20260206, true},
      {"(footprint \"X\"\n\t(version 20241229)\n\t(version 20221018)" + rest, 20241229, false},
      // Versions that are no plain whole number.
      {"(footprint \"X\"\n\t(version +20260206)" + rest, std::nullopt, true},
      {"(footprint \"X\"\n\t(version 20260206.0)" + rest, std::nullopt, true},
      {"(footprint \"X\"\n\t(version 99999999999999999999999)" + rest, std::nullopt, true},
      {"(footprint \"X\"\n\t(version \"20241229\")" + rest, std::nullopt, true},
      {"(footprint \"X\"\n\t(version)" + rest, std::nullopt, true},
      {"(footprint \"X\"\n\t(version 20241229 20260206)" + rest, std::nullopt, true},
      {"(footprint \"X\"\n\t(version 20241229)\n\t(version 2026x)" + rest, std::nullopt, true},
      // KiCad takes a NUL byte for a blank.
      {std::string("(footprint \"X\"\n\t(version\0 20260206)", 35) + rest, 20260206, true},
      // Plain footprints, and one without a version, are left to the tool.
      {"(footprint \"X\"\n\t(version 20241229)" + rest, 20241229, false},
      {"(footprint \"X\"" + rest, std::nullopt, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ov::footprint_format_version(r.text), r.version);
    EXPECT_EQ(ov::footprint_format_refusal(r.text, "9.0").has_value(), r.refused_by_9);
  }
  EXPECT_EQ(ov::footprint_format_refusal("(footprint \"X\" (version +20260206))", "10.0"),
            "Import refused: the footprint states its file format as \"+20260206\", which is no format number, so "
            "it cannot be told whether the KiCad found, KiCad 10.0, reads it. Nothing was written.");
  EXPECT_EQ(ov::footprint_format_refusal("(footprint \"X\" (version 20241229) (version))", "9.0"),
            "Import refused: the footprint states its file format without a number, so it cannot be told whether "
            "the KiCad found, KiCad 9.0, reads it. Nothing was written.");
}

// Sets a file's or directory's modification time `seconds` into the past.
void age(const fs::path& p, int seconds) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// A program ended during an import leaves its temporary folder; the next
// start-up removes it, and only that: folders of our name pattern, owned by
// this user, old, and not locked by a running import (of another instance).
TEST(ImportPart, StartUpClearsStaleImportFoldersOnly) {
  ovtest::Sandbox sb;
  const fs::path tmp = sb.root() / "tmp";
  fs::create_directories(tmp);
  const auto folder = [&](const std::string& name, int age_seconds) {
    fs::create_directories(tmp / name / "sub");
    write_file(tmp / name / "symbol.kicad_sym", "(kicad_symbol_lib)");
    write_file(tmp / name / "sub/model.step", "ISO");
    age(tmp / name, age_seconds);
  };
  folder("orvanta-import-Ab12Cd", 3600);    // left by an ended program: removed
  folder("orvanta-import-Zz9900", 400);     // the same, a little younger: removed
  folder("orvanta-import-Lock01", 3600);    // locked by a running import: kept
  folder("orvanta-import-New001", 5);       // just made, not yet locked: kept
  folder("orvanta-import-Toolong", 3600);   // not our pattern: kept
  folder("orvanta-import-a.b-cd", 3600);    // not our pattern: kept
  folder("other-import-Ab12Cd", 3600);      // not ours: kept
  folder("orvanta-import-Theirs", 3600);    // another user's: kept
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown((tmp / "orvanta-import-Theirs").c_str(), 65534, 65534), 0);
  write_file(tmp / "orvanta-import-File01", "a file, not a folder");
  age(tmp / "orvanta-import-File01", 3600);
  fs::create_directories(sb.root() / "elsewhere");
  write_file(sb.root() / "elsewhere/keep", "x");
  fs::create_directory_symlink(sb.root() / "elsewhere", tmp / "orvanta-import-Link01");
  int lock = ::open((tmp / "orvanta-import-Lock01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  age(tmp / "orvanta-import-Lock01", 3600);

  auto r = sb.call("detect_kicad", "{}", {{"TMPDIR", tmp.string()}});
  ::close(lock);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {"orvanta-import-File01", "orvanta-import-Link01", "orvanta-import-Lock01",
                                       "orvanta-import-New001", "orvanta-import-Theirs", "orvanta-import-Toolong",
                                       "orvanta-import-a.b-cd", "other-import-Ab12Cd"};
  if (!root) expected.erase(std::find(expected.begin(), expected.end(), "orvanta-import-Theirs"));
  if (!root) fs::remove_all(tmp / "orvanta-import-Theirs");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(sb.root() / "elsewhere/keep"));  // a link is never followed
  EXPECT_TRUE(fs::exists(tmp / "orvanta-import-Lock01/sub/model.step"));
}

// Two instances: the start-up of a second one leaves the folder of an import
// that the first one is running alone, however old the folder looks.
TEST(ImportPart, StartUpOfAnotherInstanceLeavesARunningImportAlone) {
  NEEDS_TEST_BUILD();
  ovtest::Sandbox other;  // made first: its own folder goes to the outer TMPDIR
  ImportWorld w("http://127.0.0.1:9", {{"OV_IMPORT_TIMEOUT_SECS", "20"}});
  fs::path release = w.root / "release";
  w.recording_tool("{}", "", 0,
                   ": > \"$g/running\"\n"
                   "while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\n"
                   "prev=\nfor a in \"$@\"; do [ \"$prev\" = --footprint-file ] && cat \"$a\" > \"$g/late\"; "
                   "prev=$a; done\n");
  auto pending = w.app->start("import_part", w.args());
  for (int i = 0; i < 400 && !fs::exists(w.got / "running"); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(fs::exists(w.got / "running"));
  auto running = w.leftovers();
  ASSERT_EQ(running.size(), 1u);
  age(w.tmp / running[0], 3600);
  auto r = other.call("detect_kicad", "{}", {{"TMPDIR", w.tmp.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(w.leftovers(), running);
  write_file(release, "");
  auto answer = LocalApp::wait(pending);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["success"], true);
  EXPECT_EQ(read_file(w.got / "late"), w.args()["footprintText"].get<std::string>());  // still there at the end
  EXPECT_TRUE(w.leftovers().empty());
}

// The real locator through the real start-up: ovctl started from a scratch
// directory (a hard link, so the program's own path is that directory) finds
// the tool beside it; the command's span and events reach the log.
TEST(ImportPart, OvctlFindsTheToolBesideItsExecutable) {
  ovtest::Sandbox sb;
  ovtest::TempDir bin;
  if (::link(ovtest::ovctl_path().c_str(), (bin / "ovctl").c_str()) != 0) {
    GTEST_SKIP() << "cannot hard-link ovctl into a temporary directory";
  }
  fs::create_directories(sb.home() / ".config/kicad/9.0");
  fs::create_directories(sb.root() / "project");
  write_script(bin / "orvanta-import", "echo '{\"symbol\":\"S1\",\"footprint\":\"F1\"}'\n");
  json a = {{"lcscId", "C9"},          {"scope", "project"},          {"projectDir", (sb.root() / "project").string()},
            {"symbolText", "(lib)"},   {"symbolName", "S1"},          {"footprintText", "(footprint)"},
            {"footprintName", "F1"},   {"hasModel", false}};
  auto env = sb.env();
  env["OV_TEST_EXE_DIR"] = std::nullopt;
  env["OV_LOG"] = "debug";
  auto r = ovtest::run_process({(bin / "ovctl").string(), "call", "import_part", a.dump()}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).dump(),
            json({{"success", true}, {"message", "Imported C9 " + kDash + " symbol: S1, footprint: F1"}}).dump());
  EXPECT_NE(r.err.find("import_part{lcsc=C9 scope=project}"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("running import sidecar"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("program=" + (bin / "orvanta-import").string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sidecar finished"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("import succeeded"), std::string::npos) << r.err;

  // A failure is one error event inside the span.
  a["scope"] = "Project";
  auto bad = ovtest::run_process({(bin / "ovctl").string(), "call", "import_part", a.dump()}, env);
  EXPECT_EQ(bad.out, "ERR: Invalid scope: Project\n");
  EXPECT_NE(bad.err.find("import_part{lcsc=C9 scope=Project}: orvanta_parts_lib::commands: import_part failed"),
            std::string::npos)
      << bad.err;
}

#ifdef OV_DEV_IMPORT_SCRIPT
// Development builds: the script of a checkout, run through the first
// interpreter that passes the Python 3 probe.
TEST(ImportToolDev, ScriptAndInterpreterChoice) {
  ovtest::TempDir d;
  fs::path exe_dir = d / "checkout/build/a/b";
  fs::create_directories(exe_dir);
  // Joined to the executable's directory as it stands, not normalised.
  fs::path script = exe_dir / "../../../sidecar/orvanta_import.py";
  write_script(d / "checkout/sidecar/orvanta_import.py", "print('{}')\n");
  fs::path venv_python = script.parent_path() / ".venv/bin/python3";
  fs::path path_dir = d / "path";
  const char* old_path = std::getenv("PATH");
  std::string saved_path = old_path ? old_path : "";
  setenv("OV_TEST_EXE_DIR", exe_dir.c_str(), 1);
  struct Row {
    const char* name;
    std::optional<int> venv_probe;             // the venv interpreter's probe status; nullopt: none
    std::optional<int> python3, python;        // on PATH, with their probe status
    std::string program;                       // "" when none is found
  } rows[] = {
      {"venv preferred", 0, 0, 0, venv_python.string()},
      {"venv failing the probe", 1, 0, 0, "python3"},
      {"no venv", std::nullopt, 0, 0, "python3"},
      {"only python", std::nullopt, std::nullopt, 0, "python"},
      {"python3 is Python 2", std::nullopt, 1, 0, "python"},
      {"no Python 3", 1, 1, 1, ""},
      {"none at all", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(path_dir);
    fs::remove_all(script.parent_path() / ".venv");
    fs::create_directories(path_dir);
    auto fake = [](const fs::path& p, int probe) {
      write_script(p, "[ \"$1\" = -c ] && exit " + std::to_string(probe) + "\nexit 0\n");
    };
    if (r.venv_probe) fake(venv_python, *r.venv_probe);
    if (r.python3) fake(path_dir / "python3", *r.python3);
    if (r.python) fake(path_dir / "python", *r.python);
    setenv("PATH", path_dir.c_str(), 1);
    auto tool = ov::locate_import_tool();
    setenv("PATH", saved_path.c_str(), 1);
    if (r.program.empty()) {
      ASSERT_FALSE(tool.ok());
      EXPECT_EQ(tool.error(), "Python 3 not found " + kDash + " install python3 to enable KiCad import");
      continue;
    }
    ASSERT_TRUE(tool.ok()) << tool.error();
    EXPECT_EQ(tool.value().program, r.program);
    EXPECT_EQ(tool.value().args, std::vector<std::string>{script.string()});
  }
  // An installed tool beside the executable wins over the script.
  write_script(exe_dir / "orvanta-import", "exit 0\n");
  auto installed = ov::locate_import_tool();
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ(installed.value().program, (exe_dir / "orvanta-import").string());
  unsetenv("OV_TEST_EXE_DIR");
}
#endif

}  // namespace
