// "config.json": the strict reader, the migration of the retired library key,
// the writer's exact bytes, the three configuration commands and their
// behaviour when the write fails or the process is killed mid-write.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "state/config.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;
namespace fs = std::filesystem;

// Many tests compare the answer of get_app_config with this text byte for byte, so the order of
// the eleven keys and the absence of spaces matter as much as the values. The two auto_update
// flags start false, the three import flags true. A new configuration key has to be added here at
// the place where the program prints it, or nearly every test below fails.
const char* const kDefault =
    R"({"kicad_path":null,"kicad_version":null,"installed_libraries":[],"recent_projects":[],)"
    R"("auto_update_app":false,"auto_update_db":false,"library_versions":{},"installed_db":{},)"
    R"("import_link_mouser":true,"import_link_digikey":true,"import_field_lcsc":true})";

// The default answer with some keys replaced (order kept).
std::string expect(const std::string& changes_json) {
  // Values are replaced whole, not merged: a row that expects an entry in "installed_db" has to
  // spell out all four of its fields, nulls included. A misspelled key in changes_json would be
  // added as a twelfth one and the comparison would fail.
  json d = json::parse(kDefault);
  json changes = json::parse(changes_json);
  for (auto it = changes.begin(); it != changes.end(); ++it) d[it.key()] = it.value();
  return d.dump(-1, ' ', false);
}

// ovctl call with the log filter off, so standard output is the answer alone.
ovtest::ProcResult quiet_call(const ovtest::Sandbox& sb, const std::string& name, const std::string& args) {
  return sb.call(name, args, {{"OV_LOG", "off"}});
}

std::string get_config(const ovtest::Sandbox& sb) {
  // The status must be 0 even when the file is unusable: a bad configuration shows in the answer
  // as the defaults, not as a failed call. The check does not stop the caller, which goes on to
  // compare the text.
  auto r = quiet_call(sb, "get_app_config", "{}");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Cuts the last byte, the newline that ends the answer, so that the result can be compared with
  // kDefault and expect() directly.
  return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
}

// One file and the answer that a fresh start gives for it.
struct ReadCase {
  const char* name;
  // A std::string and not a char pointer, because one row holds a NUL byte in the middle. That row
  // gives its length by hand: 29 bytes of record, the NUL and the two bytes of "{}" make 32. A
  // wrong count would cut the row short or read past the literal.
  std::string content;  // "<missing>", "<directory>" or the file's bytes
  std::string expected;
};

// The reader takes a file whole or not at all. One bad value anywhere gives the full defaults, so
// a number for "auto_update_app" also loses the library "a" from the same file. Only
// "installed_libraries" is required; other known keys may be absent, and null counts as absent for
// the two kicad texts but is an error for lists, flags and maps.
TEST(ConfigRead, TableOfFiles) {
  // Library "a" is the witness in most rows: the default list is empty, so an answer with "a"
  // proves that the file was accepted and one without it that the file was refused.
  const std::string libs_a = expect(R"({"installed_libraries":["a"]})");
  // A record may also be an array with the values in key order. It needs at least three, because
  // the third is the required library list, and takes at most eleven; the ones left out get their
  // defaults. An "installed_db" entry follows the same idea with four fields, where ["1","2"]
  // fills version and updated_at and five values are refused.
  const std::vector<ReadCase> cases = {
      {"missing file", "<missing>", kDefault},
      {"a directory in its place", "<directory>", kDefault},
      {"empty file", "", kDefault},
      {"empty object lacks installed_libraries", "{}", kDefault},
      {"only installed_libraries", R"({"installed_libraries":["ov-catalog"]})",
       expect(R"({"installed_libraries":["ov-catalog"]})")},
      {"whitespace around the value", " \r\n\t{\"installed_libraries\":[\"a\"]} \n\t\r\n", libs_a},
      {"trailing junk", R"({"installed_libraries":["a"]} x)", kDefault},
      {"a second value", R"({"installed_libraries":["a"]}{})", kDefault},
      {"a NUL byte, then a second value", std::string("{\"installed_libraries\":[\"a\"]}\0{}", 32), kDefault},
      {"byte-order mark", "\xEF\xBB\xBF{\"installed_libraries\":[\"a\"]}", kDefault},
      {"unknown keys with any value", R"({"installed_libraries":["a"],"extra":{"deep":[1,{"x":null}]},"z":"t"})",
       libs_a},
      {"duplicates inside an unknown value are not looked at", R"({"installed_libraries":["a"],"x":{"d":1,"d":2}})",
       libs_a},
      {"key given twice", R"({"installed_libraries":["a"],"kicad_path":"/x","kicad_path":"/y"})", kDefault},
      {"installed_libraries given twice", R"({"installed_libraries":["a"],"installed_libraries":["a"]})", kDefault},
      {"keys are case-sensitive", R"({"Installed_libraries":["a"]})", kDefault},
      {"null list", R"({"installed_libraries":["a"],"recent_projects":null})", kDefault},
      {"null flag", R"({"installed_libraries":["a"],"auto_update_db":null})", kDefault},
      {"null map", R"({"installed_libraries":["a"],"library_versions":null})", kDefault},
      {"null list entry", R"({"installed_libraries":[null]})", kDefault},
      {"null path is absent", R"({"installed_libraries":["a"],"kicad_path":null,"kicad_version":"9.0"})",
       expect(R"({"installed_libraries":["a"],"kicad_version":"9.0"})")},
      {"number for a flag", R"({"installed_libraries":["a"],"auto_update_app":1})", kDefault},
      {"2^63 for a flag", R"({"installed_libraries":["a"],"auto_update_app":9223372036854775808})", kDefault},
      {"overflowing number", R"({"installed_libraries":["a"],"x":1e400})", kDefault},
      {"overflowing negative number", R"({"installed_libraries":["a"],"x":-1e400})", kDefault},
      {"big integer in an unknown value is valid JSON", R"({"installed_libraries":["a"],"x":18446744073709551616})",
       libs_a},
      {"string instead of a record", R"("config")", kDefault},
      {"null instead of a record", "null", kDefault},
      {"array form, three values", R"(["/k","9.0",["a"]])",
       expect(R"({"kicad_path":"/k","kicad_version":"9.0","installed_libraries":["a"]})")},
      {"array form, two values", "[null,null]", kDefault},
      {"array form, all eleven",
       R"([null,null,["a"],["/p"],true,true,{"a":"v"},{"a":["1"]},false,false,false])",
       expect(R"({"installed_libraries":["a"],"recent_projects":["/p"],"auto_update_app":true,"auto_update_db":true,
                  "library_versions":{"a":"v"},
                  "installed_db":{"a":{"version":"1","updated_at":null,"schema_version":null,"min_client_version":null}},
                  "import_link_mouser":false,"import_link_digikey":false,"import_field_lcsc":false})")},
      {"array form, twelve values", R"([null,null,["a"],[],true,true,{},{},false,false,false,false])", kDefault},
      {"map key given twice: the later wins", R"({"installed_libraries":["a"],"library_versions":{"k":"1","k":"2"}})",
       expect(R"({"installed_libraries":["a"],"library_versions":{"k":"2"}})")},
      {"map value not a text", R"({"installed_libraries":["a"],"library_versions":{"k":1}})", kDefault},
      {"installed_db array form", R"({"installed_libraries":["a"],"installed_db":{"k":["1","2"]}})",
       expect(R"({"installed_libraries":["a"],"installed_db":{"k":{"version":"1","updated_at":"2",
                  "schema_version":null,"min_client_version":null}}})")},
      {"installed_db array of five", R"({"installed_libraries":["a"],"installed_db":{"k":["1","2","3","4","5"]}})",
       kDefault},
      {"installed_db key given twice", R"({"installed_libraries":["a"],"installed_db":{"k":{"version":"1","version":"2"}}})",
       kDefault},
      {"installed_db unknown keys skipped, missing ones absent",
       R"({"installed_libraries":["a"],"installed_db":{"k":{"other":5,"schema_version":"0003"}}})",
       expect(R"({"installed_libraries":["a"],"installed_db":{"k":{"version":null,"updated_at":null,
                  "schema_version":"0003","min_client_version":null}}})")},
      {"installed_db value of the wrong kind", R"({"installed_libraries":["a"],"installed_db":{"k":"1"}})", kDefault},
      {"invalid UTF-8 in a text", "{\"installed_libraries\":[\"\xFF\"]}", kDefault},
      {"non-ASCII texts", R"({"installed_libraries":["ä€😀"],"recent_projects":["/Grüße"]})",
       expect(R"({"installed_libraries":["ä€😀"],"recent_projects":["/Grüße"]})")},
      {"12 recent projects are read as they are",
       R"({"installed_libraries":[],"recent_projects":["1","2","3","4","5","6","7","8","9","10","11","12"]})",
       expect(R"({"recent_projects":["1","2","3","4","5","6","7","8","9","10","11","12"]})")},
      {"nesting too deep", "{\"installed_libraries\":[],\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
       kDefault},
  };
  for (const auto& c : cases) {
    // Names the row in each failure message, since the same checks run for the whole table.
    SCOPED_TRACE(c.name);
    // A sandbox for each row, so that no file from an earlier row can be read by a later one.
    ovtest::Sandbox sb;
    // The folder exists in each case, "<missing>" included, so that row tests a missing file and
    // not a missing folder.
    fs::create_directories(sb.data_dir());
    if (c.content == "<directory>") fs::create_directories(sb.data_dir() / "config.json");
    else if (c.content != "<missing>") ovtest::write_file(sb.data_dir() / "config.json", c.content);
    EXPECT_EQ(get_config(sb), c.expected);
    // Reading never writes: a missing file stays missing, a bad one stays as it was.
    if (c.content == "<missing>") {
      EXPECT_FALSE(fs::exists(sb.data_dir() / "config.json"));
    } else if (c.content != "<directory>") {
      EXPECT_EQ(ovtest::read_file(sb.data_dir() / "config.json"), c.content);
    }
  }
}

// A record of exactly `size` bytes that lists library "a" (the rest is an unknown key's text).
std::string padded_record(size_t size) {
  // The size must be at least head and tail together, 36 + 2 = 38 bytes; below that the unsigned
  // subtraction wraps round and the string cannot be built. For 16 MiB the padding is 16777216 -
  // 38 = 16777178 letters.
  std::string head = R"({"installed_libraries":["a"],"pad":")", tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Things in the place of "config.json" that a plain read would block on or read
// for ever, and the size cap: each start reads the defaults at once (a blocked
// read shows as the time limit killing ovctl), and nothing is replaced.
TEST(ConfigRead, NonRegularAndOversizedFilesGiveTheDefaultsAtOnce) {
  const std::string libs_a = expect(R"({"installed_libraries":["a"]})");
  // The cap is inclusive, 16 * 1048576 = 16777216 bytes: the rows below show that a valid record
  // of exactly this size is read and one with a single byte more gives the defaults. The oversized
  // records are valid JSON, so that only their size can be the reason for refusing them.
  const size_t cap = size_t{16} << 20;
  struct Case {
    const char* name;
    // Puts the thing under test at `file`; `outside` is the sandbox root, where the targets of
    // links go. An ASSERT in here leaves only the lambda, not the test, so a failed setup carries
    // on until the later checks notice it.
    std::function<void(const fs::path& file, const fs::path& outside)> make;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, kDefault},
      // A device that reads without end, made in the test's folder (a FIFO without root).
      {"a link to an endless device",
       [](const fs::path& f, const fs::path& o) {
         ovtest::make_endless_node(o / "zero");
         fs::create_symlink(o / "zero", f);
       },
       kDefault},
      {"a link to a FIFO",
       [](const fs::path& f, const fs::path& o) {
         ASSERT_EQ(::mkfifo((o / "fifo").c_str(), 0644), 0);
         fs::create_symlink(o / "fifo", f);
       },
       kDefault},
      {"17 MiB", [](const fs::path& f, const fs::path&) { ovtest::write_file(f, padded_record(17u << 20)); },
       kDefault},
      {"one byte over 16 MiB",
       [&](const fs::path& f, const fs::path&) { ovtest::write_file(f, padded_record(cap + 1)); }, kDefault},
      {"exactly 16 MiB", [&](const fs::path& f, const fs::path&) { ovtest::write_file(f, padded_record(cap)); },
       libs_a},
      // A configuration kept in a dotfiles checkout and linked into place is read.
      {"a link to a regular file",
       [](const fs::path& f, const fs::path& o) {
         ovtest::write_file(o / "dotfiles" / "config.json", R"({"installed_libraries":["a"]})");
         fs::create_symlink(o / "dotfiles" / "config.json", f);
       },
       libs_a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovtest::Sandbox sb;
    fs::create_directories(sb.data_dir());
    fs::path file = sb.data_dir() / "config.json";
    c.make(file, sb.root());
    auto env = sb.env();
    env["OV_LOG"] = "off";
    // Runs ovctl directly to pass a time limit of 20 as the last argument. Without it, a reader
    // that opened the FIFO and waited for a writer would hang the whole test run.
    auto r = ovtest::run_process({ovtest::ovctl_path(), "call", "get_app_config", "{}"}, env, "", 20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected + "\n");
    struct stat st{};
    // lstat looks at the entry itself and does not follow a link, so a link that had been swapped
    // for an empty regular file would be seen. The regular files in this table are not empty and
    // pass the check below.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_size == 0) << "replaced";
  }
}

// The list decides whether anything is migrated. When it names "ov-search", each occurrence is
// removed, "orvanta-search" is appended unless already present, and the old key's entries in both
// maps are dropped. In the first row, search, catalog, search becomes catalog, orvanta-search. The
// last row has the old key only in "library_versions", so it stays as it is.
TEST(ConfigRead, RetiredLibraryKeyIsMigratedInMemoryOnly) {
  struct Row {
    const char* file;
    // Only the keys that differ from the defaults; the loop passes it through expect(). The first
    // row leaves out "installed_db" because its single entry is dropped and the map ends up empty,
    // as in the defaults.
    const char* expected;
  } rows[] = {
      {R"({"installed_libraries":["ov-search","ov-catalog","ov-search"],"library_versions":{"ov-search":"1","ov-catalog":"2"},
           "installed_db":{"ov-search":{"version":"1"}}})",
       R"({"installed_libraries":["ov-catalog","orvanta-search"],"library_versions":{"ov-catalog":"2"}})"},
      {R"({"installed_libraries":["orvanta-search","ov-search"]})", R"({"installed_libraries":["orvanta-search"]})"},
      {R"({"installed_libraries":["ov-catalog"],"library_versions":{"ov-search":"1"}})",
       R"({"installed_libraries":["ov-catalog"],"library_versions":{"ov-search":"1"}})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    ovtest::Sandbox sb;
    ovtest::write_file(sb.data_dir() / "config.json", r.file);
    EXPECT_EQ(get_config(sb), expect(r.expected));
    // The old key must still be in the file, byte for byte: starting the program and asking for
    // the configuration is no reason to save the migrated record.
    EXPECT_EQ(ovtest::read_file(sb.data_dir() / "config.json"), r.file);
  }
}

// The writer's bytes are compared with hand-written files by cmp.
void expect_same_bytes(const fs::path& written, const std::string& golden_name) {
  auto golden = ovtest::source_dir() / "tests/fixtures/config" / golden_name;
  // cmp exits with 0 only for identical files and prints where the first difference is, which goes
  // into the failure message. A missing golden file gives a non-zero status as well, so it cannot
  // pass unnoticed.
  auto r = ovtest::run_process({"cmp", written.string(), golden.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err << "\n--- written:\n" << ovtest::read_file(written);
}

// Starts without a configuration file, so the file written is the default record plus one recent
// project. The log is left on here because only the status and the file are checked, not the exact
// output.
TEST(ConfigWrite, AddRecentProjectWritesTheExactFormat) {
  ovtest::Sandbox sb;
  auto r = sb.call("add_recent_project", R"({"dir":"/p"})");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_same_bytes(sb.data_dir() / "config.json", "recent_p.json");
}

TEST(ConfigWrite, FullRecordWithEscapesAndNonAsciiMatchesGolden) {
  ovtest::Sandbox sb;
  // The golden file is both the input and the expected output: its record goes through decoding
  // and writing and has to come out as the same bytes. It must therefore be kept in the writer's
  // own layout, with the keys in the writer's order and its choice of escapes.
  std::string record = ovtest::read_file(ovtest::source_dir() / "tests/fixtures/config/full_record.json");
  auto r = quiet_call(sb, "save_app_config", R"({"config":)" + record + "}");
  ASSERT_EQ(r.out, "null\n") << r.err;
  expect_same_bytes(sb.data_dir() / "config.json", "full_record.json");
  // The next start reads it back; the answer has no layout whitespace.
  EXPECT_EQ(get_config(sb), json::parse(record).dump(-1, ' ', false));
  // A new file is created with 0666 less the umask (022 here).
  struct stat st{};
  // The expected mode is 0666 & ~0022 = 0644. This holds only while the tests run with umask 022,
  // which ovctl inherits.
  ASSERT_EQ(::stat((sb.data_dir() / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~0022u);
}

// The named folder is taken out of the list if present, put in front, and the list is then cut to
// ten. With twelve entries and "12" added, "12" moves to the front, "1" to "9" follow, and "10"
// and "11" fall off. Paths are compared as plain text, so "/a", "/a/" and "/A" are three entries,
// and an empty text is an entry like the others.
TEST(ConfigWrite, RecentProjectsFirstNoDuplicatesAtMostTen) {
  struct Row {
    const char* initial;
    const char* dir;
    const char* expected;
  } rows[] = {
      {R"(["/a","/b"])", "/b", R"(["/b","/a"])"},
      {R"(["1","2","3","4","5","6","7","8","9","10"])", "new", R"(["new","1","2","3","4","5","6","7","8","9"])"},
      {R"(["1","2","3","4","5","6","7","8","9","10","11","12"])", "12", R"(["12","1","2","3","4","5","6","7","8","9"])"},
      {R"(["/a","/a/","/A"])", "/a", R"(["/a","/a/","/A"])"},
      {R"(["/a"])", "", R"(["","/a"])"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.initial) + " + " + r.dir);
    ovtest::Sandbox sb;
    ovtest::write_file(sb.data_dir() / "config.json",
                       std::string(R"({"installed_libraries":[],"recent_projects":)") + r.initial + "}");
    // The argument is built as JSON and dumped, so that a folder name with quotes or backslashes
    // in a new row would still be escaped correctly.
    auto res = quiet_call(sb, "add_recent_project", json{{"dir", r.dir}}.dump());
    ASSERT_EQ(res.out, "null\n") << res.err;
    EXPECT_EQ(json::parse(ovtest::read_file(sb.data_dir() / "config.json"))["recent_projects"], json::parse(r.expected));
  }
}

TEST(ConfigWrite, SaveAdoptsTheWholeRecordOnlyAfterTheWrite) {
  ovtest::Sandbox sb;
  // The old file sets a flag and a recent project that the saved record does not mention. Both
  // must be back at their defaults afterwards, which shows that a save replaces the record and
  // does not merge into it.
  ovtest::write_file(sb.data_dir() / "config.json",
                     R"({"installed_libraries":["a"],"recent_projects":["/old"],"auto_update_app":true})");
  // Batch commands run one after another: save, then read back in the same process.
  auto r = sb.batch(R"(save_app_config {"config":["/k",null,["b"]]})"
                    "\nget_app_config {}\n",
                    {{"OV_LOG", "off"}});
  // A batch prints one line for each command, with its number from 0, then OK or ERR and the
  // answer. Line #1 comes from the same process, so it shows the record held in memory after the
  // save.
  EXPECT_EQ(r.out, "#0 OK null\n#1 OK " + expect(R"({"kicad_path":"/k","installed_libraries":["b"]})") + "\n");
  // A record that does not decode is refused before anything is written.
  std::string before = ovtest::read_file(sb.data_dir() / "config.json");
  // This is a new process with a single call, so the error starts with "ERR: " and has no command
  // number. The file is compared with its bytes from before, since a record refused while decoding
  // must not reach the writer.
  auto bad = quiet_call(sb, "save_app_config", R"({"config":{"installed_libraries":[1]}})");
  EXPECT_EQ(bad.out,
            "ERR: invalid args `config` for command `save_app_config`: invalid type: integer `1`, expected a string\n");
  EXPECT_EQ(ovtest::read_file(sb.data_dir() / "config.json"), before);
}

// "config.json" may be a link into a dotfiles checkout, which the reader
// follows: a save replaces the file the links end at and keeps every link.
TEST(ConfigWrite, SaveThroughALinkKeepsTheLinkAndReplacesItsTarget) {
  struct Row {
    const char* name;
    // Relative names resolve from the folder that holds the link, not from the sandbox root:
    // "../../dotfiles" in data/orvanta-parts leads to dotfiles under the root, and
    // "v2/config.json" in dotfiles/current leads to dotfiles/v2/config.json.
    std::vector<std::pair<std::string, std::string>> links;  // link (under the sandbox root) -> what it names
    std::string target;                                      // the file that gets the record
  } rows[] = {
      {"absolute", {{"data/orvanta-parts/config.json", "<root>/dotfiles/orvanta.json"}}, "dotfiles/orvanta.json"},
      {"relative", {{"data/orvanta-parts/config.json", "../../dotfiles/orvanta.json"}}, "dotfiles/orvanta.json"},
      {"a chain of two",
       {{"data/orvanta-parts/config.json", "../../dotfiles/current"}, {"dotfiles/current", "v2/config.json"}},
       "dotfiles/v2/config.json"},
      {"dangling", {{"data/orvanta-parts/config.json", "../../dotfiles/new.json"}}, "dotfiles/new.json"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ovtest::Sandbox sb;
    fs::create_directories(sb.data_dir());
    fs::create_directories(sb.root() / "dotfiles" / "v2");
    // The row is recognised by its name, so renaming it means changing this line too. It has no
    // target before the save, and the save has to create one where the link points.
    const bool dangling = std::string(r.name) == "dangling";
    if (!dangling) {
      ovtest::write_file(sb.root() / r.target, R"({"installed_libraries":["old"]})");
      // 0600 is chosen to differ from the 0644 that a new file would get under umask 022, so the
      // mode check at the end can tell a kept mode from a fresh one.
      ASSERT_EQ(::chmod((sb.root() / r.target).c_str(), 0600), 0);
    }
    for (const auto& [link, to] : r.links) {
      std::string named = to;
      // The root is known only at run time, so the absolute row carries the six characters
      // "<root>", which are cut off and replaced here.
      if (named.starts_with("<root>")) named = sb.root().string() + named.substr(6);
      fs::create_symlink(named, sb.root() / link);
    }
    // Taken before the save to show that the reader follows the links to the old record; it is
    // compared further down, for the rows that had a target.
    std::string before = get_config(sb);
    auto saved = quiet_call(sb, "save_app_config", R"({"config":{"installed_libraries":["new"]}})");
    EXPECT_EQ(saved.out, "null\n") << saved.err;
    for (const auto& [link, to] : r.links) EXPECT_TRUE(fs::is_symlink(sb.root() / link)) << link;
    EXPECT_EQ(json::parse(ovtest::read_file(sb.root() / r.target))["installed_libraries"], json::array({"new"}));
    EXPECT_EQ(get_config(sb), expect(R"({"installed_libraries":["new"]})"));
    if (!dangling) {
      EXPECT_EQ(before, expect(R"({"installed_libraries":["old"]})"));
    }
    // A private file stays private; a new one gets 0666 less the umask (022 here).
    struct stat st{};
    // lstat, so that the target has to be a regular file itself and not one more link.
    ASSERT_EQ(::lstat((sb.root() / r.target).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, dangling ? 0644u : 0600u);
    // No temporary file was left beside the target.
    for (const auto& e : fs::directory_iterator((sb.root() / r.target).parent_path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// A link that leads nowhere a file can be written: the save answers the
// system's error, the links stay as they were and no temporary file is left.
TEST(ConfigWrite, SaveThroughABrokenLinkFailsAndChangesNothing) {
  struct Row {
    const char* name;
    // These names go into the links exactly as written and are compared with read_symlink
    // afterwards, so a link that was rewritten, even to an equivalent path, is noticed.
    std::vector<std::pair<std::string, std::string>> links;  // link (under the sandbox root) -> what it names
    std::string error;
  } rows[] = {
      {"a loop",
       {{"data/orvanta-parts/config.json", "../../dotfiles/a"}, {"dotfiles/a", "b"}, {"dotfiles/b", "a"}},
       "Too many levels of symbolic links (os error 40)"},
      {"into a missing directory", {{"data/orvanta-parts/config.json", "../../dotfiles/gone/config.json"}},
       "No such file or directory (os error 2)"},
      {"to a directory", {{"data/orvanta-parts/config.json", "../../dotfiles"}}, "Is a directory (os error 21)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ovtest::Sandbox sb;
    fs::create_directories(sb.data_dir());
    fs::create_directories(sb.root() / "dotfiles");
    for (const auto& [link, to] : r.links) fs::create_symlink(to, sb.root() / link);
    // Both commands run in one process: the second answer shows that the refused record was not
    // taken into memory either, because it still gives the defaults.
    auto res = sb.batch(R"(save_app_config {"config":{"installed_libraries":["new"]}})"
                        "\nget_app_config {}\n",
                        {{"OV_LOG", "off"}});
    EXPECT_EQ(res.out, "#0 ERR " + r.error + "\n#1 OK " + std::string(kDefault) + "\n");
    for (const auto& [link, to] : r.links) EXPECT_EQ(fs::read_symlink(sb.root() / link), to) << link;
    // Looks in the folder of "config.json" as well as in the one the links lead to, since a
    // temporary file could have been made in either.
    for (const fs::path dir : {sb.data_dir(), sb.root() / "dotfiles"})
      for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// A FIFO, a device or a socket is nobody's configuration: a save whose chain
// of links ends at one (or that finds one in the place of "config.json") is
// refused with the path in the error, and the node stays the same node.
TEST(ConfigWrite, SaveEndingAtANodeThatIsNoRegularFileIsRefused) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& node)> make;
    // When false, the node is created at the path of "config.json" itself, and the path in the
    // error is then that one.
    bool linked;  // "config.json" is a link to the node (else the node itself)
    std::string error;  // "<node>" stands for the node's path
  } rows[] = {
      {"a link to a character device",
       [](const fs::path& n) { ASSERT_EQ(::mknod(n.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0) << "needs root"; },
       true, "not a regular file: <node>"},
      {"a link to a FIFO", [](const fs::path& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0644), 0); }, true,
       "not a regular file: <node>"},
      {"a link to a socket",
       [](const fs::path& n) {
         // bind() creates the socket's node in the file system, and the node stays after the
         // descriptor is closed. That leaves a socket with nobody listening, which is all this row
         // needs.
         int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // The strict comparison leaves room for the closing NUL, so the strcpy below fits. A
         // sandbox under a very long temporary path would stop here.
         ASSERT_LT(n.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, n.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       },
       true, "not a regular file: <node>"},
      {"a link to a directory", [](const fs::path& n) { fs::create_directory(n); }, true,
       "Is a directory (os error 21)"},
      {"a FIFO in the place of config.json", [](const fs::path& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0644), 0); },
       false, "not a regular file: <node>"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ovtest::Sandbox sb;
    fs::create_directories(sb.data_dir());
    fs::create_directories(sb.root() / "dotfiles");
    fs::path config = sb.data_dir() / "config.json";
    fs::path node = r.linked ? sb.root() / "dotfiles" / "node" : config;
    r.make(node);
    if (r.linked) fs::create_symlink(node, config);
    // Remembers which node this is, to compare after the two saves. The lstat also ends the test
    // if `make` failed to create the node.
    struct stat before{};
    ASSERT_EQ(::lstat(node.c_str(), &before), 0);

    // Both commands that write the file are tried, and both must give the same refusal, so the
    // check cannot sit in just one of them.
    auto res = sb.batch(R"(add_recent_project {"dir":"/p"})"
                        "\n"
                        R"(save_app_config {"config":{"installed_libraries":["new"]}})"
                        "\n",
                        {{"OV_LOG", "off"}});
    std::string error = r.error;
    // The error names the node where the links end, not "config.json", so the expected path is the
    // node's in the linked rows too. The directory row has no "<node>" in its text and is left as
    // it is.
    if (auto at = error.find("<node>"); at != std::string::npos) error.replace(at, 6, node.string());
    EXPECT_EQ(res.out, "#0 ERR " + error + "\n#1 ERR " + error + "\n");

    struct stat after{};
    ASSERT_EQ(::lstat(node.c_str(), &after), 0);
    // A file renamed over the node would have another inode number. The mode covers the type and
    // the permission bits, and st_rdev the device number of the device row.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    if (r.linked) {
      EXPECT_EQ(fs::read_symlink(config), node);
    }
    for (const fs::path& dir : {sb.data_dir(), sb.root() / "dotfiles"})
      for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// The two commands differ when the write fails. save_app_config leaves the record in memory as it
// was, so #1 gives the defaults. add_recent_project fails with the same error, but its entry stays
// in memory for the running process, so #3 lists "/p".
TEST(ConfigWrite, FailedWriteLeavesMemoryAndFileUnchanged) {
  ovtest::Sandbox sb;
  fs::create_directories(sb.data_dir() / "config.json");
  // The file inside makes the directory non-empty, so it cannot simply be removed to make room,
  // and its content shows afterwards that nobody touched it.
  ovtest::write_file(sb.data_dir() / "config.json" / "keep", "x");
  auto r = sb.batch(R"(save_app_config {"config":{"installed_libraries":["new"]}})"
                    "\nget_app_config {}\n"
                    R"(add_recent_project {"dir":"/p"})"
                    "\nget_app_config {}\n",
                    {{"OV_LOG", "off"}});
  EXPECT_EQ(r.out, "#0 ERR Is a directory (os error 21)\n#1 OK " + std::string(kDefault) +
                       "\n#2 ERR Is a directory (os error 21)\n#3 OK " +
                       expect(R"({"recent_projects":["/p"]})") + "\n");
  EXPECT_TRUE(fs::is_directory(sb.data_dir() / "config.json"));
  EXPECT_EQ(ovtest::read_file(sb.data_dir() / "config.json" / "keep"), "x");
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(sb.data_dir()))
    EXPECT_EQ(e.path().filename(), "config.json") << e.path();
}

// ovctl as the ordinary user 65534 with the given umask, in a sandbox that user
// owns: the tests run as root, which would read any file whatever its mode.
ovtest::ProcResult call_as_nobody(const ovtest::Sandbox& sb, const char* umask, const std::string& name,
                                  const std::string& args) {
  auto env = sb.env();
  env["OV_LOG"] = "off";
  // With bash -c the first argument after the script is $0, here the umask, and "$@" is the ovctl
  // command line. The umask is set in the shell because child programs inherit it. --clear-groups
  // drops root's supplementary groups, which could otherwise still grant access, and exec makes
  // ovctl take the shell's place, so status and output are its own.
  const char* script = "umask \"$0\"; exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"";
  return ovtest::run_process({"bash", "-c", script, umask, ovtest::ovctl_path(), "call", name, args}, env, "", 30);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory is listed in no fixed order; sorting lets the result be compared with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

// The new file keeps the old one's permission bits whatever the umask, with
// read and write for the owner added: a private file stays private, and a
// file of mode 000 is replaced by one that the next start can read. A new
// file gets 0666 less the umask; one that the process could not read back is
// refused before it takes the name.
TEST(ConfigWrite, AsAnOrdinaryUserTheWrittenFileReadsBackOrTheWriteFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users with setpriv";
  // A kept mode is the old one with 0600 added: 000 becomes 0600, while 640 under umask 077 stays
  // 0640. The file of mode 000 cannot be read at the start, so the program begins with the
  // defaults and the new file holds only "/p". Without an old file, umask 777 gives 0666 & ~0777 =
  // 0, a file its owner could not read, hence the refusal.
  struct Row {
    const char* what;
    // Mode 0000 is a real value here, so "no old file" needs the optional and cannot be expressed
    // as zero.
    std::optional<unsigned> old_mode;  // nullopt: no old file
    const char* umask;
    std::string answer;
    std::optional<unsigned> mode_after;  // nullopt: no file after
    std::string next_start;              // "get_app_config" of the next start (umask 022)
  } rows[] = {
      {"old file of mode 000", 0000, "022", "null", 0600, expect(R"({"recent_projects":["/p"]})")},
      {"old file of mode 600", 0600, "022", "null", 0600,
       expect(R"({"installed_libraries":["a"],"recent_projects":["/p","/old"]})")},
      {"old file of mode 640, umask 077", 0640, "077", "null", 0640,
       expect(R"({"installed_libraries":["a"],"recent_projects":["/p","/old"]})")},
      {"old file of mode 644, umask 777", 0644, "777", "null", 0644,
       expect(R"({"installed_libraries":["a"],"recent_projects":["/p","/old"]})")},
      {"no old file, umask 777: the new file could not be read", std::nullopt, "777",
       "ERR: Permission denied (os error 13)", std::nullopt, kDefault},
  };
  const std::string old_text = R"({"installed_libraries":["a"],"recent_projects":["/old"]})";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ovtest::Sandbox sb;
    fs::path file = sb.data_dir() / "config.json";
    fs::create_directories(sb.data_dir());
    if (r.old_mode) ovtest::write_file(file, old_text);
    // Lets the other user pass through the sandbox root, which still belongs to the user running
    // the tests.
    ASSERT_EQ(::chmod(sb.root().c_str(), 0755), 0);
    // The folders were made by root. The other user must own the data folder to create a file
    // there and rename it into place.
    for (const fs::path& p : {sb.home(), sb.data_dir().parent_path(), sb.data_dir()})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
    if (r.old_mode) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(file.c_str(), *r.old_mode), 0);
    }

    auto res = call_as_nobody(sb, r.umask, "add_recent_project", R"({"dir":"/p"})");
    EXPECT_EQ(res.out, r.answer + "\n") << res.err;
    if (r.mode_after) {
      struct stat st{};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, *r.mode_after);
      // The file that took the name must belong to the user who ran the command.
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(names_in(sb.data_dir()), std::vector<std::string>{"config.json"});  // no temporary file left
    } else {
      EXPECT_EQ(names_in(sb.data_dir()), std::vector<std::string>{});  // no file, no temporary file
    }
    if (r.answer != "null" && r.old_mode) {
      EXPECT_EQ(ovtest::read_file(file), old_text);
    }

    // The same ordinary user reads the file back, since root would succeed whatever the mode. The
    // umask of 022 belongs to this new start and does not touch the existing file.
    auto next = call_as_nobody(sb, "022", "get_app_config", "{}");
    EXPECT_EQ(next.out, r.next_start + "\n") << next.err;
  }
}

TEST(ConfigWrite, KillDuringRapidSavesNeverLeavesACutFile) {
  // Two large records alternate; whenever the process dies, the file holds
  // one of them whole.
  std::string big_a(20000, 'a'), big_b(30000, 'b');
  ov::AppConfig a, b;
  a.installed_libraries = {"a"};
  a.recent_projects = {"/" + big_a};
  b.installed_libraries = {"b"};
  b.recent_projects = {"/" + big_b};
  // The two complete texts that may be found on disk. They come from the program's own writer
  // function, so this test does not depend on the layout, which the golden files cover.
  std::set<std::string> whole = {ov::config_to_text(a), ov::config_to_text(b)};
  std::string lines;
  // There must be enough saves to outlast the longest delay below. Each command is one line,
  // because dump() without arguments puts no line breaks in its output.
  for (int i = 0; i < 400; ++i) {
    const auto& c = i % 2 ? b : a;
    lines += "save_app_config " + json{{"config", ov::config_to_json(c)}}.dump() + "\n";
  }
  // Kill at several moments after the first save has landed.
  for (int delay_ms : {0, 7, 30, 120, 400}) {
    SCOPED_TRACE(delay_ms);
    ovtest::Sandbox sb;
    ovtest::write_file(sb.root() / "lines", lines);
    auto file = sb.data_dir() / "config.json";
    auto env = sb.env();
    env["OV_LOG"] = "off";
    // The batch runs in the background while the loop looks for the file every 5 ms, up to 2000
    // times, so about 10 seconds at least. SIGKILL cannot be caught, so the program gets no chance
    // to finish or tidy up. `wait` then reports 128 + 9 = 137; another number means that the batch
    // had already ended and the kill tested nothing.
    auto r = ovtest::run_process(
        {"bash", "-c",
         "\"$0\" batch < \"$1\" > /dev/null & pid=$!; "
         "for i in $(seq 2000); do [ -e \"$2\" ] && break; sleep 0.005; done; "
         "sleep \"$3\"; kill -9 $pid; wait $pid; echo $?",
         ovtest::ovctl_path(), (sb.root() / "lines").string(), file.string(), std::to_string(delay_ms / 1000.0)},
        env);
    EXPECT_EQ(r.out, "137\n") << "the batch ended before the kill";
    // Without a file there is nothing to compare, so the test stops here instead of failing in the
    // read.
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(whole.count(ovtest::read_file(file)), 1u);
  }
}

// The table of files can only show that a record was refused, because a start answers a bad file
// with the defaults. This test calls the decoder directly and checks the reason, the text that a
// user of save_app_config sees after "invalid args".
TEST(ConfigDecode, ArgumentReasons) {
  struct Row {
    const char* value;
    const char* reason;
  } rows[] = {
      {"{}", "missing field `installed_libraries`"},
      {"null", "invalid type: null, expected struct AppConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct AppConfig"},
      {"[null,null]", "invalid length 2, expected struct AppConfig with 11 elements"},
      {"[null,null,[],[],false,false,{},{},true,true,true,true]", "invalid length 12, expected fewer elements in array"},
      {R"({"installed_libraries":null})", "invalid type: null, expected a sequence"},
      {R"({"installed_libraries":[],"auto_update_app":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"installed_libraries":[],"library_versions":[]})", "invalid type: sequence, expected a map"},
      {R"({"installed_libraries":[],"installed_db":{"k":true}})", "invalid type: boolean `true`, expected struct InstalledDb"},
      {R"({"installed_libraries":[],"kicad_path":2.5})", "invalid type: floating point `2.5`, expected a string"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    // Each value must be refused with std::invalid_argument. If it is accepted, ADD_FAILURE
    // records that and the loop goes on; an exception of another type is not caught here and fails
    // the test.
    try {
      ov::config_from_json(json::parse(r.value));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), r.reason);
    }
  }
  // The text reader names a key given twice.
  try {
    // This case needs the text reader: once json::parse has built an object, a repeated key is
    // there only once and the decoder cannot see the repetition. The two values differ here, but
    // the table of files shows that equal ones are refused too.
    ov::config_from_text(R"({"installed_libraries":[],"auto_update_db":true,"auto_update_db":false})");
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "duplicate field `auto_update_db`");
  }
}

}  // namespace
