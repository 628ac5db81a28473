// What an import does to the symbol library and the footprint library in the
// output directory: new, appended, replaced, refused, and Windows line ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../src/lib/model_limit.hpp"

#include "import.hpp"
#include "support.hpp"

using namespace ovimport_test;
using ovimport::Failure;
using ovimport::Options;
using ovimport::run_import;

namespace {

class ImportMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project() / "libs");
    write_file(project() / "p.kicad_pro", "{}\n");
  }
  fs::path project() const { return tmp_.path() / "proj"; }
  fs::path out() const { return project() / "libs"; }
  fs::path lib_file() const { return out() / "orvanta-parts.kicad_sym"; }
  fs::path fp_file(const std::string& name) const { return out() / "orvanta-parts.pretty" / (name + ".kicad_mod"); }

  Options options(const std::string& symbol_text, const std::string& name, const std::string& fp = "FP1") {
    write_file(tmp_.path() / "in" / "symbol.kicad_sym", symbol_text);
    write_file(tmp_.path() / "in" / "footprint.kicad_mod", footprint("doc-name"));
    Options o;
    o.symbol_file = (tmp_.path() / "in" / "symbol.kicad_sym").string();
    o.symbol_name = name;
    o.footprint_file = (tmp_.path() / "in" / "footprint.kicad_mod").string();
    o.footprint_name = fp;
    o.output_dir = out().string();
    o.lib_name = "orvanta-parts";
    o.scope = "project";
    o.project_dir = project().string();
    return o;
  }

  TempDir tmp_;
};

struct MergeCase {
  const char* name;
  std::optional<std::string> before;  // the library in the output directory
  std::string input;                  // the symbol file given to the tool
  std::string symbol_name;
  std::string after;  // the library afterwards, byte for byte
  bool replaced_warning;
};

TEST_F(ImportMerge, SymbolLibraryTable) {
  // Symbol A is written in a style of its own: its bytes must survive as they are.
  const std::string a = "(symbol \"A\"   (property \"Reference\" \"R\")   (pin_names (offset 0)))";
  const std::string b = symbol("B");
  const std::string c_new = symbol("C", "(property \"Reference\" \"NEW\")");
  const std::string c_old = symbol("C", "(property \"Reference\" \"OLD\")");
  const std::string crlf_before =
      "(kicad_symbol_lib\r\n\t(version 20241209)\r\n\t(generator \"x\")\r\n\t" + a + "\r\n)\r\n";
  const MergeCase cases[] = {
      {"new library is the input", std::nullopt, library({c_new}), "C", library({c_new}), false},
      {"new library keeps only the named symbol", std::nullopt, library({b, c_new}), "C", library({c_new}), false},
      {"second symbol appended after the last", library({a, b}), library({c_new}), "C", library({a, b, c_new}), false},
      {"same name replaced in place", library({a, c_old, b}), library({c_new}), "C", library({a, c_new, b}), true},
      {"Windows line ends kept", crlf_before, library({c_new}), "C",
       "(kicad_symbol_lib\r\n\t(version 20241209)\r\n\t(generator \"x\")\r\n\t" + a + "\r\n\t" +
           "(symbol \"C\"\r\n\t\t(property \"Reference\" \"NEW\")\r\n\t)" + "\r\n)\r\n",
       false},
      {"newer input version carried over", library({a}, "20211123"), library({c_new}, "20241209"), "C",
       library({a, c_new}, "20241209"), false},
      {"older input version leaves the library's", library({a}, "20241209"), library({c_new}, "20211123"), "C",
       library({a, c_new}, "20241209"), false},
      {"empty library list gets the symbol", std::string("(kicad_symbol_lib)"), library({c_new}), "C",
       "(kicad_symbol_lib\n\t" + c_new + ")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out());
    fs::create_directories(out());
    if (c.before) write_file(lib_file(), *c.before);
    auto report = run_import(options(c.input, c.symbol_name));
    EXPECT_EQ(read_file(lib_file()), c.after);
    EXPECT_EQ(report.symbol, "orvanta-parts:" + c.symbol_name);
    const std::string warning = "Symbol \"C\" was already in orvanta-parts.kicad_sym and has been replaced";
    const bool warned = !report.warnings.empty() && report.warnings[0] == warning;
    EXPECT_EQ(warned, c.replaced_warning);
    EXPECT_TRUE(fs::exists(fp_file("FP1")));
  }
}

struct RefusedCase {
  const char* name;
  std::string before;
  std::string reason_part;
};

TEST_F(ImportMerge, UnreadableLibraryIsLeftByteIdenticalAndNothingIsWritten) {
  const RefusedCase cases[] = {
      {"not closed", library({symbol("A")}).substr(0, library({symbol("A")}).size() - 2),
       "1 list is not closed at the end of the text"},
      {"trailing garbage", library({symbol("A")}) + "junk\n", "unexpected text after the end"},
      {"raw line feed in a string", "(kicad_symbol_lib\n\t(symbol \"A\n\"))\n", "line break inside a string"},
      {"another kind of file", "(fp_lib_table\n  (version 7)\n)\n",
       "is not a KiCad symbol library: it begins with (fp_lib_table"},
      {"empty file", "", "no expression"},
      {"too deep", std::string(5000, '(') + std::string(5000, ')'), "nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project());
    fs::create_directories(out());
    write_file(lib_file(), c.before);
    try {
      run_import(options(library({symbol("C")}), "C"));
      ADD_FAILURE() << "import went through";
    } catch (const Failure& f) {
      const std::string why = f.what();
      EXPECT_NE(why.find(lib_file().string()), std::string::npos) << why;
      EXPECT_NE(why.find(c.reason_part), std::string::npos) << why;
      EXPECT_NE(why.find("left unchanged"), std::string::npos) << why;
    }
    EXPECT_EQ(read_file(lib_file()), c.before);
    // Nothing else happened either: no footprint, no tables, no stray file.
    EXPECT_FALSE(fs::exists(project() / "sym-lib-table"));
    EXPECT_FALSE(fs::exists(project() / "fp-lib-table"));
    EXPECT_FALSE(fs::exists(fp_file("FP1")));
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 1);
  }
}

TEST_F(ImportMerge, ASymbolOrFootprintKiCadCannotLoadChangesNothing) {
  // A project that holds a good symbol and footprint already: the same names
  // come again with a value KiCad refuses (a pin at 45 degrees) or never
  // finishes loading (a pad turned by 1e20 degrees).
  const auto pin = [](const std::string& angle) {
    return symbol("S", "(symbol \"S_1_1\" (pin unspecified line (at 0 0 " + angle +
                           ") (length 2.54) (name \"A\") (number \"1\")))");
  };
  run_import(options(library({pin("90")}), "S"));
  const auto files = [&] {
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& e : fs::recursive_directory_iterator(project())) {
      if (e.is_regular_file()) all.emplace_back(e.path().string(), read_file(e.path()));
    }
    std::sort(all.begin(), all.end());
    return all;
  };
  const auto before = files();
  ASSERT_EQ(before.size(), 5u);  // the project file, library, footprint, two tables
  const struct {
    const char* name;
    std::string symbol;
    std::string pad_at;
    std::string reason;
  } cases[] = {
      {"pin at 45", library({pin("45")}), "(at 0 0)", "pin \"1\" of symbol \"S_1_1\" at line 5 points at 45 degrees"},
      {"pad turned by 1e20", library({pin("0")}), "(at 0 0 1e20)", "(at …) of pad \"1\" at line 5 turns by 1e20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = options(c.symbol, "S");
    std::string fp = footprint("doc-name");
    write_file(o.footprint_file, fp.replace(fp.find("(at 0 0)"), 8, c.pad_at));
    try {
      run_import(o);
      ADD_FAILURE() << "import went through";
    } catch (const Failure& f) {
      const std::string why = f.what();
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      EXPECT_NE(why.find(out().string()), std::string::npos) << why;
      EXPECT_NE(why.find("nothing was imported"), std::string::npos) << why;
    }
    EXPECT_EQ(files(), before);
  }
}

TEST_F(ImportMerge, ASymbolOfTheUserThatKiCadLoadsDoesNotStopTheImport) {
  // KiCad reads a pin at 90.5 degrees as 90 and pulls a corner at 30,000 mm
  // in: the library loads, and what is added to it is judged on its own.
  const std::string theirs = symbol("THEIRS",
                                    "(symbol \"THEIRS_1_1\" (pin unspecified line (at 0 0 90.5) (length 2.54) "
                                    "(name \"A\") (number \"1\")) (rectangle (start -30000 0) (end 0 1)))");
  write_file(lib_file(), library({theirs}));
  const std::string ours = symbol("C", "(symbol \"C_1_1\" (pin unspecified line (at 0 0 270) (length 2.54)))");
  run_import(options(library({ours}), "C"));
  EXPECT_EQ(read_file(lib_file()), library({theirs, ours}));
  EXPECT_TRUE(fs::exists(fp_file("FP1")));
}

TEST_F(ImportMerge, InputWithoutTheNamedSymbolOrNotALibraryIsRefused) {
  const struct {
    const char* name;
    std::string input;
    std::string reason_part;
  } cases[] = {
      {"symbol missing", library({symbol("A")}), "holds no symbol \"C\""},
      {"unit symbol is not a library symbol", library({symbol("C_X", "(symbol \"C\")")}), "holds no symbol \"C\""},
      {"footprint given as symbol", footprint("C"), "is not a KiCad symbol library: it begins with (footprint"},
      {"unreadable", "(kicad_symbol_lib (symbol \"C\"", "cannot read the symbol file"},
      {"parent missing", library({symbol("C", "(extends \"P\")")}), "extends \"P\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = library({symbol("A")});
    write_file(lib_file(), before);
    try {
      run_import(options(c.input, "C"));
      ADD_FAILURE() << "import went through";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.reason_part), std::string::npos) << f.what();
    }
    EXPECT_EQ(read_file(lib_file()), before);
  }
}

TEST_F(ImportMerge, FootprintGetsItsNameAndAModelElementPointingAtTheCopiedStep) {
  const std::string step = "ISO-10303-21;\nEND-ISO-10303-21;\n";
  write_file(tmp_.path() / "in" / "model.step", step);
  Options o = options(library({symbol("C")}), "C", "SOT-23");
  o.model_file = (tmp_.path() / "in" / "model.step").string();
  auto report = run_import(o);
  EXPECT_EQ(report.footprint, "orvanta-parts:SOT-23");
  const fs::path copied = out() / "orvanta-parts.3dshapes" / "SOT-23.step";
  EXPECT_EQ(read_file(copied), step);
  const std::string expected =
      "(footprint \"SOT-23\"\n\t(version 20241229)\n\t(layer \"F.Cu\")\n\t(pad \"1\" smd rect\n\t\t(at 0 0)\n"
      "\t\t(size 1 1)\n\t\t(layers \"F.Cu\")\n\t)\n\t(embedded_fonts no)\n"
      "\t(model \"${KIPRJMOD}/libs/orvanta-parts.3dshapes/SOT-23.step\"\n"
      "\t\t(offset\n\t\t\t(xyz 0 0 0)\n\t\t)\n\t\t(scale\n\t\t\t(xyz 1 1 1)\n\t\t)\n\t\t(rotate\n\t\t\t(xyz 0 0 "
      "0)\n\t\t)\n"
      "\t)\n)\n";
  EXPECT_EQ(read_file(fp_file("SOT-23")), expected);

  // Global scope points at the copy by its absolute path.
  TempDir config;
  o.scope = "global";
  o.project_dir.reset();
  o.kicad_config_dir = config.path().string();
  run_import(o);
  const std::string text = read_file(fp_file("SOT-23"));
  EXPECT_NE(text.find("(model \"" + fs::canonical(copied).string() + "\""), std::string::npos) << text;
  EXPECT_EQ(text.find("(model", text.find("(model") + 1), std::string::npos) << "one model element only";

  // A model element the footprint text brings is replaced by the one for the copy.
  std::string with_model = footprint("doc-name");
  with_model.insert(with_model.rfind(')'), "\t(model \"/somewhere/else.wrl\")\n");
  write_file(tmp_.path() / "in" / "footprint.kicad_mod", with_model);
  o.footprint_file = (tmp_.path() / "in" / "footprint.kicad_mod").string();
  o.model_file = (tmp_.path() / "in" / "model.step").string();
  run_import(o);
  const std::string replaced = read_file(fp_file("SOT-23"));
  EXPECT_EQ(replaced.find("else.wrl"), std::string::npos) << replaced;
  EXPECT_NE(replaced.find("\t(embedded_fonts no)\n\t(model \"" + fs::canonical(copied).string() + "\"\n"),
            std::string::npos)
      << replaced;

  // Without a model file the footprint has no model element.
  write_file(tmp_.path() / "in" / "footprint.kicad_mod", footprint("doc-name"));
  o.model_file.reset();
  run_import(o);
  EXPECT_EQ(read_file(fp_file("SOT-23")).find("(model"), std::string::npos);
}

TEST_F(ImportMerge, SecondImportOfAFootprintReplacesItWithAWarning) {
  run_import(options(library({symbol("C")}), "C", "FP1"));
  auto report = run_import(options(library({symbol("D")}), "D", "FP1"));
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0], "Footprint \"FP1\" was already in orvanta-parts.pretty and has been replaced");
}

// A model over the app's bound is left out with a warning: the symbol and the
// footprint are imported all the same. The file is sparse: nothing is read.
TEST_F(ImportMerge, ModelOverTheBoundIsLeftOutAndTheRestImported) {
  const fs::path big = tmp_.path() / "in" / "model.step";
  fs::create_directories(big.parent_path());
  write_file(big, "");
  fs::resize_file(big, ov::kMaxModelBytes + 1);
  Options o = options(library({symbol("C")}), "C", "SOT-23");
  o.model_file = big.string();
  auto report = run_import(o);
  EXPECT_EQ(report.symbol, "orvanta-parts:C");
  EXPECT_EQ(report.footprint, "orvanta-parts:SOT-23");
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0], "The 3D model was left out (cannot read the 3D model file \"" + big.string() +
                                    "\": it is larger than 512 MiB); the symbol and the footprint were imported");
  EXPECT_NE(read_file(lib_file()).find("(symbol \"C\""), std::string::npos);
  EXPECT_EQ(read_file(fp_file("SOT-23")).find("(model"), std::string::npos);
  EXPECT_FALSE(fs::exists(out() / "orvanta-parts.3dshapes"));
}

// A second import of a footprint without a model replaces one whose model the
// first import copied in: that copy is removed when nothing else names it,
// and otherwise stays, with a word in the report where it is left unused.
TEST_F(ImportMerge, ModelOfAReplacedFootprintIsRemovedWhenNothingElseUsesIt) {
  const fs::path step = tmp_.path() / "in" / "model.step";
  const fs::path copy = out() / "orvanta-parts.3dshapes" / "SOT-23.step";
  const fs::path other_copy = out() / "orvanta-parts.3dshapes" / "OTHER.step";
  const std::string removed = "The 3D model \"SOT-23.step\" of the replaced footprint was removed from "
                              "orvanta-parts.3dshapes: the new footprint has none and nothing else uses it";
  const std::string left_global = "The 3D model \"SOT-23.step\" of the replaced footprint was left in "
                                  "orvanta-parts.3dshapes: the new footprint has none, but boards elsewhere may "
                                  "still use it";
  const std::string replaced = "Footprint \"SOT-23\" was already in orvanta-parts.pretty and has been replaced";
  TempDir config;
  struct Row {
    const char* name;
    bool global;
    std::function<void()> before_second;  // what else is there when the second import runs
    bool second_has_model;
    bool kept;
    std::vector<std::string> warnings;  // of the second import, after the replacement warning
  } rows[] = {
      {"project, nothing else uses it", false, [] {}, false, false, {removed}},
      {"project, the second import brings a model", false, [] {}, true, true, {}},
      {"project, another footprint names it", false,
       [&] {
         write_file(out() / "orvanta-parts.pretty" / "SOT-23-mine.kicad_mod",
                    "(footprint \"SOT-23-mine\" (model \"${KIPRJMOD}/libs/orvanta-parts.3dshapes/SOT-23.step\"))\n");
       },
       false, true, {}},
      {"project, a board of the project names it", false,
       [&] {
         write_file(project() / "p.kicad_pcb",
                    "(kicad_pcb (footprint \"orvanta-parts:SOT-23\" (model "
                    "\"${KIPRJMOD}/libs/orvanta-parts.3dshapes/SOT-23.step\")))\n");
       },
       false, true, {}},
      {"project, a footprint of the user's own library beside it names it", false,
       [&] {
         write_file(out() / "mine.pretty" / "SOT-23-copy.kicad_mod",
                    "(footprint \"SOT-23-copy\" (model \"${KIPRJMOD}/libs/orvanta-parts.3dshapes/SOT-23.step\"))\n");
       },
       false, true, {}},
      {"project, a footprint of a library in the project folder names it", false,
       [&] {
         write_file(project() / "own.pretty" / "SOT-23-copy.kicad_mod",
                    "(footprint \"SOT-23-copy\" (model \"../libs/orvanta-parts.3dshapes/SOT-23.step\"))\n");
       },
       false, true, {}},
      {"global scope: boards anywhere may use it", true, [] {}, false, true, {left_global}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(out());
    fs::remove(project() / "p.kicad_pcb");
    fs::remove_all(project() / "own.pretty");
    write_file(step, "ISO-10303-21;\nEND-ISO-10303-21;\n");
    Options o = options(library({symbol("C")}), "C", "SOT-23");
    if (r.global) {
      o.scope = "global";
      o.project_dir.reset();
      o.kicad_config_dir = config.path().string();
    }
    o.model_file = step.string();
    run_import(o);
    ASSERT_TRUE(fs::exists(copy));
    write_file(other_copy, "another part's model");  // never touched
    r.before_second();
    Options second = options(library({symbol("D")}), "D", "SOT-23");
    second.scope = o.scope;
    second.project_dir = o.project_dir;
    second.kicad_config_dir = o.kicad_config_dir;
    if (r.second_has_model) second.model_file = step.string();
    auto report = run_import(second);
    std::vector<std::string> expected = {replaced};
    expected.insert(expected.end(), r.warnings.begin(), r.warnings.end());
    EXPECT_EQ(report.warnings, expected);
    EXPECT_EQ(fs::exists(copy), r.kept);
    EXPECT_EQ(read_file(other_copy), "another part's model");
    EXPECT_EQ(read_file(fp_file("SOT-23")).find("(model") != std::string::npos, r.second_has_model);
  }
}

// Where the model would go there is something that is no model file (a
// folder, a link to nowhere, a file for the models' folder): the model is left out with a warning saying why,
// that thing is left as it is, and the symbol and the footprint are imported.
// A model that could not be read leaves an earlier import's model alone.
TEST_F(ImportMerge, ModelThatCannotBeWrittenOrReadIsLeftOutAndTheRestImported) {
  const fs::path step = tmp_.path() / "in" / "model.step";
  const fs::path copy = out() / "orvanta-parts.3dshapes" / "SOT-23.step";
  const fs::path nowhere = tmp_.path() / "nowhere" / "SOT-23.step";
  struct Row {
    const char* name;
    std::function<void()> before;
    std::string left_out;  // the reason in the warning
    bool first_with_model = false;
  } rows[] = {
      {"a folder where the model goes", [&] { fs::create_directories(copy / "inside"); },
       "cannot read the 3D model \"" + copy.string() + "\": Is a directory"},
      {"a link to nowhere where the model goes",
       [&] {
         fs::create_directories(copy.parent_path());
         fs::create_symlink(nowhere, copy);
       },
       "cannot read the 3D model \"" + copy.string() + "\": No such file or directory"},
      {"a file where the models' folder goes",
       [&] { write_file(copy.parent_path(), "not a folder"); },
       "cannot read the 3D model \"" + copy.string() + "\": Not a directory"},
      {"a model file that cannot be read, after an import with a model",
       [&] {
         fs::remove(step);
         fs::create_directories(step);
       },
       "cannot read the 3D model file \"" + step.string() + "\": Is a directory", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(out());
    fs::remove_all(step);
    write_file(step, "ISO-10303-21;\nEND-ISO-10303-21;\n");
    if (r.first_with_model) {
      Options first = options(library({symbol("C")}), "C", "SOT-23");
      first.model_file = step.string();
      run_import(first);
      ASSERT_TRUE(fs::exists(copy));
    }
    r.before();
    Options o = options(library({symbol("D")}), "D", "SOT-23");
    o.model_file = step.string();
    ovimport::Report report;
    try {
      report = run_import(o);
    } catch (const Failure& f) {
      ADD_FAILURE() << "the import failed: " << f.what();
      continue;
    }
    EXPECT_EQ(report.symbol, "orvanta-parts:D");
    EXPECT_EQ(report.footprint, "orvanta-parts:SOT-23");
    ASSERT_FALSE(report.warnings.empty());
    EXPECT_EQ(report.warnings.back(),
              "The 3D model was left out (" + r.left_out + "); the symbol and the footprint were imported");
    EXPECT_NE(read_file(lib_file()).find("(symbol \"D\""), std::string::npos);
    EXPECT_EQ(read_file(fp_file("SOT-23")).find("(model"), std::string::npos);
    EXPECT_FALSE(fs::exists(nowhere));
    if (r.first_with_model) EXPECT_EQ(read_file(copy), "ISO-10303-21;\nEND-ISO-10303-21;\n");
  }
}

// The model already in the library is compared with the new one as it is
// read, not held beside it: a second import of a big model needs memory for
// one copy of it. Run in a child whose address space allows one copy and not
// two.
TEST_F(ImportMerge, ReplacingABigModelHoldsOneCopyOfItInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves address space of its own";
#endif
  constexpr std::size_t kModel = std::size_t{48} << 20;
  const fs::path step = tmp_.path() / "in" / "model.step";
  const fs::path copy = out() / "orvanta-parts.3dshapes" / "SOT-23.step";
  for (const fs::path& p : {step, copy}) {
    fs::create_directories(p.parent_path());
    write_file(p, "");
    fs::resize_file(p, kModel);  // sparse: no disk space, the same bytes
  }
  Options o = options(library({symbol("C")}), "C", "SOT-23");
  o.model_file = step.string();
  std::size_t mapped = 0;  // the address space in use now, in bytes
  {
    std::ifstream statm("/proc/self/statm");
    statm >> mapped;
    mapped *= static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = mapped + kModel + kModel / 2;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      run_import(o);
    } catch (const std::bad_alloc&) {
      ::_exit(2);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: out of memory; 1: the import failed";
  EXPECT_EQ(fs::file_size(copy), kModel);
}

// A model file the import did not write, named by the replaced footprint, is
// never removed.
TEST_F(ImportMerge, ModelFileOfTheUsersOwnIsNeverRemoved) {
  const fs::path mine = out() / "orvanta-parts.3dshapes" / "SOT-23.step";
  write_file(mine, "the user's own model");
  write_file(fp_file("SOT-23"), "(footprint \"SOT-23\" (version 20241229) (model \"/elsewhere/SOT-23.step\"))\n");
  auto report = run_import(options(library({symbol("C")}), "C", "SOT-23"));
  EXPECT_EQ(read_file(mine), "the user's own model");
  EXPECT_EQ(report.warnings.size(), 1u);
}

TEST_F(ImportMerge, NoTemporaryFileIsLeftAndAStaleOneIsCleared) {
  fs::create_directories(out() / "orvanta-parts.pretty");
  write_file(out() / ".orvanta-parts.kicad_sym.orvanta-tmp-abc123", "half");
  write_file(out() / "orvanta-parts.pretty" / ".FP1.kicad_mod.orvanta-tmp-zzzzzz", "half");
  write_file(out() / "notes.txt", "the user's own file");
  run_import(options(library({symbol("C")}), "C"));
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(out())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FP1.kicad_mod", "notes.txt", "orvanta-parts.kicad_sym",
                                             "orvanta-parts.pretty"}));
}

}  // namespace
