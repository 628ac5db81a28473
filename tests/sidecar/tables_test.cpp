// How an import registers the library in KiCad's library tables, for a project
// and for the global configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "import.hpp"
#include "support.hpp"

using namespace ovimport_test;
using ovimport::Environment;
using ovimport::Failure;
using ovimport::Options;
using ovimport::run_import;

namespace {

// The import's report must carry this text word for word: the tests compare it for equality with
// restart_hint after a project import that changed at least one table.
const std::string kProjectHint =
    "KiCad must reload the project's library tables: close and reopen the project to use orvanta-parts";
const std::string kGlobalHint = "KiCad must reload its global library tables: restart KiCad to use orvanta-parts";

// Builds the exact row the import is expected to write for its own library, so a change in field
// order, quoting or description text fails the comparisons below. Only the uri differs between the
// symbol and the footprint table.
std::string entry(const std::string& uri) {
  return "(lib (name \"orvanta-parts\")(type \"KiCad\")(uri \"" + uri +
         "\")(options \"\")(descr \"Orvanta Parts library\"))";
}

// Each test runs on a fresh instance, so it gets its own scratch tree with a project, a KiCad
// configuration directory and a template directory, and what one test leaves behind cannot reach
// another.
class ImportTables : public ::testing::Test {
 protected:
  // The template directory starts out empty, so a missing global table has nothing to be seeded
  // from until a test writes templates. global_out() is not created here: a global import has to
  // make that directory itself.
  void SetUp() override {
    write_file(tmp_.path() / "in" / "symbol.kicad_sym", library({symbol("C")}));
    write_file(tmp_.path() / "in" / "footprint.kicad_mod", footprint("FP1"));
    fs::create_directories(project() / "libs");
    fs::create_directories(config());
    fs::create_directories(templates());
  }
  fs::path project() const { return tmp_.path() / "proj"; }
  fs::path config() const { return tmp_.path() / "home" / ".config" / "kicad" / "9.0"; }
  fs::path global_out() const { return tmp_.path() / "home" / "Documents" / "KiCad" / "9.0" / "orvanta-parts"; }
  fs::path templates() const { return tmp_.path() / "template"; }

  // Holds what both scopes share. The result is incomplete on purpose: output_dir, scope and the
  // project or configuration directory come from project_options() or global_options().
  Options base() const {
    Options o;
    o.symbol_file = (tmp_.path() / "in" / "symbol.kicad_sym").string();
    o.symbol_name = "C";
    o.footprint_file = (tmp_.path() / "in" / "footprint.kicad_mod").string();
    o.footprint_name = "FP1";
    o.lib_name = "orvanta-parts";
    return o;
  }
  Options project_options() const {
    Options o = base();
    o.output_dir = (project() / "libs").string();
    o.scope = "project";
    o.project_dir = project().string();
    return o;
  }
  Options global_options() const {
    Options o = base();
    o.output_dir = global_out().string();
    o.scope = "global";
    o.kicad_config_dir = config().string();
    return o;
  }
  // Hands the import the scratch template directory, so that a test decides which templates exist
  // by writing or removing files there.
  Environment env() const { return Environment{templates()}; }

  TempDir tmp_;
};

TEST_F(ImportTables, ProjectTables) {
  // Mixes quoted and bare values and uneven spacing, because the import has to keep foreign text
  // as it is and not write the table out anew. The last entry is indented by four spaces, which
  // the new row is expected to copy.
  const std::string other_sym =
      "(sym_lib_table\n  (version 7)\n  (lib (name \"mine\")(type \"KiCad\")(uri \"${KIPRJMOD}/mine.kicad_sym\")"
      "(options \"\")(descr \"\"))\n    (lib (name x)  (type KiCad) (uri /odd/spacing.kicad_sym))\n)\n";
  // Indented with a tab and without a line end after the last parenthesis; both have to survive
  // the import.
  const std::string other_fp = "(fp_lib_table\n\t(lib (name \"mine\")(type \"KiCad\")(uri \"/m.pretty\"))\n)";
  const std::string taken =
      "(sym_lib_table\n  (version 7)\n  (lib (name \"orvanta-parts\")(type \"KiCad\")"
      "(uri \"/elsewhere/orvanta-parts.kicad_sym\")(options \"\")(descr \"\"))\n)\n";
  // PROJECT is replaced by the scratch project's path when the case runs. The entry is written
  // without quotes, as an absolute path and with a trailing slash, yet it has to count as the same
  // place as fp_uri.
  const std::string ours_absolute =
      "(fp_lib_table (lib (name orvanta-parts) (type KiCad) (uri PROJECT/libs/orvanta-parts.pretty/)))";
  const std::string sym_uri = "${KIPRJMOD}/libs/orvanta-parts.kicad_sym";
  const std::string fp_uri = "${KIPRJMOD}/libs/orvanta-parts.pretty";
  // Every line ends in CR LF, so the inserted row must be expected with CR LF as well.
  const std::string crlf = "(sym_lib_table\r\n  (version 7)\r\n  (lib (name \"a\")(uri \"/a\"))\r\n)\r\n";

  struct Case {
    const char* name;
    // No value means that the table file does not exist before the import, which is different from
    // an empty file.
    std::optional<std::string> sym_before, fp_before;
    std::string sym_after, fp_after;
    // No value means that the report must not ask for a reload, as neither table changed.
    std::optional<std::string> hint;
    std::vector<std::string> warnings;
  };
  // The expected texts are cut from the inputs: other_sym ends in "\n)\n", so dropping 3
  // characters leaves everything up to its last entry, while other_fp ends in "\n)" and loses 2.
  // The new row then follows with the last entry's indentation, and the closing part is put back.
  // In the case of the taken nickname the footprint table is still written, which is why a reload
  // hint is expected beside the warning.
  const Case cases[] = {
      {"new tables",
       std::nullopt,
       std::nullopt,
       "(sym_lib_table\n  (version 7)\n  " + entry(sym_uri) + "\n)\n",
       "(fp_lib_table\n  (version 7)\n  " + entry(fp_uri) + "\n)\n",
       kProjectHint,
       {}},
      {"other entries kept byte for byte",
       other_sym,
       other_fp,
       other_sym.substr(0, other_sym.size() - 3) + "\n    " + entry(sym_uri) + "\n)\n",
       other_fp.substr(0, other_fp.size() - 2) + "\n\t" + entry(fp_uri) + "\n)",
       kProjectHint,
       {}},
      {"same nickname at another place is left alone with a warning",
       taken,
       std::nullopt,
       taken,
       "(fp_lib_table\n  (version 7)\n  " + entry(fp_uri) + "\n)\n",
       kProjectHint,
       {"The project's sym-lib-table already has a library \"orvanta-parts\" at "
        "\"/elsewhere/orvanta-parts.kicad_sym\"; it was left unchanged, so KiCad keeps using that location"}},
      {"already registered: nothing to reload",
       "(sym_lib_table (lib (name \"orvanta-parts\")(uri \"" + sym_uri + "\")))",
       ours_absolute,
       "(sym_lib_table (lib (name \"orvanta-parts\")(uri \"" + sym_uri + "\")))",
       ours_absolute,
       std::nullopt,
       {}},
      {"Windows line ends",
       crlf,
       std::nullopt,
       "(sym_lib_table\r\n  (version 7)\r\n  (lib (name \"a\")(uri \"/a\"))\r\n  " + entry(sym_uri) + "\r\n)\r\n",
       "(fp_lib_table\n  (version 7)\n  " + entry(fp_uri) + "\n)\n",
       kProjectHint,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one project directory, so tables and libraries of the case before must go
    // first; otherwise a "new tables" case would find the library registered already.
    fs::remove(project() / "sym-lib-table");
    fs::remove(project() / "fp-lib-table");
    fs::remove_all(project() / "libs");
    // Puts the real project path in place of each PROJECT (7 characters), since the scratch
    // directory's name is known only at run time. Inputs and expectations both pass through it,
    // and texts without the word come back unchanged.
    auto fix = [&](std::string s) {
      for (auto at = s.find("PROJECT"); at != std::string::npos; at = s.find("PROJECT")) {
        s.replace(at, 7, project().string());
      }
      return s;
    };
    if (c.sym_before) write_file(project() / "sym-lib-table", fix(*c.sym_before));
    if (c.fp_before) write_file(project() / "fp-lib-table", fix(*c.fp_before));
    auto report = run_import(project_options(), env());
    EXPECT_EQ(read_file(project() / "sym-lib-table"), fix(c.sym_after));
    EXPECT_EQ(read_file(project() / "fp-lib-table"), fix(c.fp_after));
    EXPECT_EQ(report.restart_hint, c.hint);
    EXPECT_EQ(report.warnings, c.warnings);
  }
}

// The footprint table and the library files are checked too: one unreadable table has to stop the
// whole import, not just the registration in that table.
TEST_F(ImportTables, UnreadableTableStopsTheImportBeforeAnythingIsWritten) {
  // The outer list and the lib entry are both left open, so the text ends before the table does.
  const std::string broken = "(sym_lib_table\n  (lib (name \"a\")(uri \"/a\")\n";
  write_file(project() / "sym-lib-table", broken);
  // Caught by hand instead of with EXPECT_THROW because the message is checked as well: it has to
  // name the table's full path and say that it was left unchanged. ADD_FAILURE reports an import
  // that did not throw.
  try {
    run_import(project_options(), env());
    ADD_FAILURE() << "import went through";
  } catch (const Failure& f) {
    const std::string why = f.what();
    EXPECT_NE(why.find("cannot read the library table \"" + (project() / "sym-lib-table").string() + "\""),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("left unchanged"), std::string::npos) << why;
  }
  EXPECT_EQ(read_file(project() / "sym-lib-table"), broken);
  EXPECT_FALSE(fs::exists(project() / "fp-lib-table"));
  EXPECT_FALSE(fs::exists(project() / "libs" / "orvanta-parts.kicad_sym"));
}

// The steps build on each other: each one starts from the tables and the library that the steps
// before left in the configuration, so their order matters.
TEST_F(ImportTables, GlobalTables) {
  const std::string sym_template =
      "(sym_lib_table\n  (lib (name \"4xxx\")(type \"KiCad\")(uri \"${KICAD9_SYMBOL_DIR}/4xxx.kicad_sym\")"
      "(options \"\")(descr \"4xxx series symbols\"))\n)\n";
  const std::string fp_template =
      "(fp_lib_table\n  (lib (name Audio_Module)(type KiCad)(uri ${KICAD9_FOOTPRINT_DIR}/Audio_Module.pretty)"
      "(options \"\")(descr \"Audio Module footprints\"))\n)\n";
  // The global rows hold absolute paths with symbolic links resolved. The weak form is needed
  // because the output directory does not exist yet: it resolves the part that exists and only
  // normalizes the rest.
  const std::string sym_uri = fs::weakly_canonical(global_out() / "orvanta-parts.kicad_sym").string();
  const std::string fp_uri = fs::weakly_canonical(global_out() / "orvanta-parts.pretty").string();

  // Missing tables are seeded from KiCad's templates, so the stock libraries stay.
  write_file(templates() / "sym-lib-table", sym_template);
  write_file(templates() / "fp-lib-table", fp_template);
  auto report = run_import(global_options(), env());
  EXPECT_EQ(read_file(config() / "sym-lib-table"),
            sym_template.substr(0, sym_template.size() - 3) + "\n  " + entry(sym_uri) + "\n)\n");
  EXPECT_EQ(read_file(config() / "fp-lib-table"),
            fp_template.substr(0, fp_template.size() - 3) + "\n  " + entry(fp_uri) + "\n)\n");
  EXPECT_EQ(report.restart_hint, kGlobalHint);
  EXPECT_TRUE(fs::exists(global_out() / "orvanta-parts.kicad_sym"));

  // An existing table is the one that is extended; the template is not read again.
  const std::string own = "(sym_lib_table\n  (version 7)\n  (lib (name \"own\")(type \"KiCad\")(uri \"/own\"))\n)\n";
  // Only the symbol table is replaced; the footprint table still holds the row from the first
  // import. One changed table is enough for the reload hint.
  write_file(config() / "sym-lib-table", own);
  report = run_import(global_options(), env());
  EXPECT_EQ(read_file(config() / "sym-lib-table"), own.substr(0, own.size() - 3) + "\n  " + entry(sym_uri) + "\n)\n");
  EXPECT_EQ(report.restart_hint, kGlobalHint);

  // Registered already: nothing changes and KiCad need not reload.
  const std::string sym_now = read_file(config() / "sym-lib-table");
  report = run_import(global_options(), env());
  EXPECT_EQ(read_file(config() / "sym-lib-table"), sym_now);
  EXPECT_EQ(report.restart_hint, std::nullopt);

  // Without templates a missing table starts empty.
  fs::remove_all(templates());
  fs::remove(config() / "sym-lib-table");
  fs::remove(config() / "fp-lib-table");
  run_import(global_options(), env());
  EXPECT_EQ(read_file(config() / "sym-lib-table"), "(sym_lib_table\n  (version 7)\n  " + entry(sym_uri) + "\n)\n");

  // A template KiCad cannot read stops the import rather than drop the stock libraries.
  write_file(templates() / "fp-lib-table", "(fp_lib_table (lib");
  // The symbol table keeps its row from the step before, so the missing footprint table with its
  // cut-off template is the reason for the failure. No file may appear in its place.
  fs::remove(config() / "fp-lib-table");
  EXPECT_THROW(run_import(global_options(), env()), Failure);
  EXPECT_FALSE(fs::exists(config() / "fp-lib-table"));
}

TEST_F(ImportTables, InGlobalScopeAValueKiCadCannotLoadWritesNothing) {
  // KiCad's templates are there: a refused import must not seed the global
  // tables from them either, nor touch a global library that holds a part.
  write_file(templates() / "sym-lib-table", "(sym_lib_table\n)\n");
  write_file(templates() / "fp-lib-table", "(fp_lib_table\n)\n");
  // Makes a library whose symbol C has a single pin at the given angle. The tests use "45", which
  // is refused, and "90", which is accepted; nothing else differs between the two.
  const auto pin = [](const std::string& angle) {
    return library({symbol("C", "(symbol \"C_1_1\" (pin unspecified line (at 0 0 " + angle +
                                    ") (length 2.54) (name \"A\") (number \"1\")))")});
  };
  // Takes a snapshot of the path and content of each regular file in the configuration and the
  // global library, so that added, removed and altered files all show up in one comparison.
  const auto files = [&] {
    std::vector<std::pair<std::string, std::string>> all;
    for (const fs::path& dir : {config(), global_out()}) {
      // Before the first successful import the output directory is missing, and iterating over a
      // missing directory would throw.
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) all.emplace_back(e.path().string(), read_file(e.path()));
      }
    }
    // Directory iteration has no fixed order, so two snapshots of the same files could differ
    // without the sort.
    std::sort(all.begin(), all.end());
    return all;
  };
  // Leaves the 45 degree symbol as the input file, so a caller that wants a successful import
  // afterwards has to write a good one first.
  const auto refused = [&] {
    write_file(tmp_.path() / "in" / "symbol.kicad_sym", pin("45"));
    const auto before = files();
    try {
      run_import(global_options(), env());
      ADD_FAILURE() << "import went through";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find("points at 45 degrees"), std::string::npos) << f.what();
      EXPECT_NE(std::string(f.what()).find("nothing was imported"), std::string::npos) << f.what();
    }
    EXPECT_EQ(files(), before);
  };
  {
    SCOPED_TRACE("first import");
    refused();
    EXPECT_FALSE(fs::exists(config() / "sym-lib-table"));
    EXPECT_FALSE(fs::exists(config() / "fp-lib-table"));
  }
  // The same symbol at 90 degrees goes in, so the second refusal meets a library that already
  // holds a part named C.
  write_file(tmp_.path() / "in" / "symbol.kicad_sym", pin("90"));
  run_import(global_options(), env());
  {
    SCOPED_TRACE("into a library that holds the part");
    refused();
    // The stored pin still has its old angle, so the refused symbol did not replace the part of
    // the same name.
    EXPECT_NE(read_file(global_out() / "orvanta-parts.kicad_sym").find("(at 0 0 90)"), std::string::npos);
  }
}

TEST_F(ImportTables, MissingConfigurationOrProjectDirectoryIsRefused) {
  Options g = global_options();
  // The output directory lies inside the missing one, so creating it with its parents would also
  // bring the missing directory into being. The checks at the end make sure that this does not
  // happen.
  g.kicad_config_dir = (tmp_.path() / "nowhere").string();
  g.output_dir = (tmp_.path() / "nowhere" / "out").string();
  try {
    run_import(g, env());
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("the KiCad configuration directory"), std::string::npos) << f.what();
  }
  Options p = project_options();
  p.project_dir = (tmp_.path() / "gone").string();
  p.output_dir = (tmp_.path() / "gone" / "libs").string();
  try {
    run_import(p, env());
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("the project directory"), std::string::npos) << f.what();
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "nowhere"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "gone"));
}

}  // namespace
