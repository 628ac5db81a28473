// What an import does to the symbol library and the footprint library in the
// output directory: new, appended, replaced, refused, and Windows line ends.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../src/lib/model_limit.hpp"
#include "../support/address_space.hpp"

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

  // Without a model file a new footprint has no model element.
  write_file(tmp_.path() / "in" / "footprint.kicad_mod", footprint("doc-name"));
  o.model_file.reset();
  o.footprint_name = "SOT-23-NEW";
  run_import(o);
  EXPECT_EQ(read_file(fp_file("SOT-23-NEW")).find("(model"), std::string::npos);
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

// Footprints are named after the package: a second part of the same package
// without a model (or whose model was left out) replaces the footprint, and
// the earlier part, whose symbol names that footprint, must keep its 3D
// model. The replacing footprint keeps the model element of the replaced one
// when the file it points at is there; no model file is ever removed.
TEST_F(ImportMerge, ReplacedFootprintsModelIsKeptWhenTheNewOneHasNone) {
  const fs::path step = tmp_.path() / "in" / "model.step";
  const fs::path shapes = out() / "orvanta-parts.3dshapes";
  const fs::path copy = shapes / "SOT-23.step";
  const fs::path elsewhere = tmp_.path() / "models" / "mine.step";
  const std::string first_model = "ISO-10303-21;\nfirst part\nEND-ISO-10303-21;\n";
  const std::string replaced = "Footprint \"SOT-23\" was already in orvanta-parts.pretty and has been replaced";
  const std::string kept = "The 3D model \"SOT-23.step\" of the replaced footprint was kept: the new footprint has none";
  TempDir config;
  enum class After { FirstFootprint, NoModel, NewModel, Elsewhere };
  struct Row {
    const char* name;
    bool global;
    std::function<void()> before_second;      // between the two imports
    std::optional<std::string> second_model;  // the second import's model file's bytes; a folder when "<dir>"
    After footprint;                          // what the footprint is afterwards
    std::vector<std::string> warnings;        // of the second import
  } rows[] = {
      {"project: the second part has no model", false, [] {}, std::nullopt, After::FirstFootprint, {replaced, kept}},
      {"global: the element with its absolute path",
       true,
       [] {},
       std::nullopt,
       After::FirstFootprint,
       {replaced, kept}},
      {"the second part's model was left out",
       false,
       [] {},
       "<dir>",
       After::FirstFootprint,
       {replaced, kept,
        "The 3D model was left out (cannot read the 3D model file \"" + step.string() +
            "\": Is a directory); the symbol and the footprint were imported"}},
      {"the second part brings a model: it replaces the first",
       false,
       [] {},
       "ISO-10303-21;\nsecond\n",
       After::NewModel,
       {replaced}},
      {"the replaced footprint's model file is gone: nothing kept",
       false,
       [&] { fs::remove(copy); },
       std::nullopt,
       After::NoModel,
       {replaced}},
      {"the replaced footprint's model is a folder: nothing kept",
       false,
       [&] {
         fs::remove(copy);
         fs::create_directories(copy);
       },
       std::nullopt,
       After::NoModel,
       {replaced}},
      // A footprint edited to use a model of the user's own, and one whose
      // model is not there: only the one whose file is there is kept.
      {"project: an absolute path kept, a missing model left",
       false,
       [&] {
         write_file(elsewhere, "mine");
         write_file(fp_file("SOT-23"), "(footprint \"SOT-23\" (layer \"F.Cu\")\n\t(model \"" + elsewhere.string() +
                                           "\")\n\t(model \"${KIPRJMOD}/libs/orvanta-parts.3dshapes/gone.step\")\n)\n");
       },
       std::nullopt,
       After::Elsewhere,
       {replaced, "The 3D model \"mine.step\" of the replaced footprint was kept: the new footprint has none"}},
      // Without a project there is nothing a ${KIPRJMOD} location can lead to.
      {"global: a project-relative location is not kept",
       true,
       [&] {
         write_file(fp_file("SOT-23"),
                    "(footprint \"SOT-23\" (model \"${KIPRJMOD}/libs/orvanta-parts.3dshapes/SOT-23.step\"))\n");
       },
       std::nullopt,
       After::NoModel,
       {replaced}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(out());
    fs::remove_all(step);
    write_file(step, first_model);
    Options first = options(library({symbol("NPN")}), "NPN", "SOT-23");
    if (r.global) {
      first.scope = "global";
      first.project_dir.reset();
      first.kicad_config_dir = config.path().string();
    }
    first.model_file = step.string();
    run_import(first);
    ASSERT_EQ(read_file(copy), first_model);
    const std::string first_footprint = read_file(fp_file("SOT-23"));
    write_file(shapes / "OTHER.step", "another part's model");
    r.before_second();
    std::map<fs::path, std::string> models_before;
    for (const auto& e : fs::recursive_directory_iterator(shapes)) {
      if (e.is_regular_file()) models_before[e.path()] = read_file(e.path());
    }

    Options second = options(library({symbol("PNP")}), "PNP", "SOT-23");
    second.scope = first.scope;
    second.project_dir = first.project_dir;
    second.kicad_config_dir = first.kicad_config_dir;
    fs::remove_all(step);
    if (r.second_model == "<dir>") {
      fs::create_directories(step);
      second.model_file = step.string();
    } else if (r.second_model) {
      write_file(step, *r.second_model);
      second.model_file = step.string();
    }
    auto report = run_import(second);
    EXPECT_EQ(report.warnings, r.warnings);
    const std::string written = read_file(fp_file("SOT-23"));
    switch (r.footprint) {
      case After::FirstFootprint:
        // The same footprint text: the element sits where the first import put it.
        EXPECT_EQ(written, first_footprint);
        EXPECT_NE(written.find(r.global ? "(model \"" + fs::canonical(copy).string() + "\""
                                        : "(model \"${KIPRJMOD}/libs/orvanta-parts.3dshapes/SOT-23.step\""),
                  std::string::npos)
            << written;
        break;
      case After::NoModel: EXPECT_EQ(written.find("(model"), std::string::npos) << written; break;
      case After::NewModel:
        EXPECT_EQ(written, first_footprint);
        EXPECT_EQ(read_file(copy), *r.second_model);
        break;
      case After::Elsewhere:
        EXPECT_NE(written.find("\t(embedded_fonts no)\n\t(model \"" + elsewhere.string() + "\")\n)"), std::string::npos)
            << written;
        EXPECT_EQ(written.find("gone.step"), std::string::npos) << written;
        break;
    }
    // No model file is removed, and none but the one replaced by a new model changes.
    for (const auto& [path, bytes] : models_before) {
      ASSERT_TRUE(fs::exists(path)) << path;
      if (r.footprint != After::NewModel || path != copy) {
        EXPECT_EQ(read_file(path), bytes) << path;
      }
    }
    if (r.footprint == After::Elsewhere) {
      EXPECT_EQ(read_file(elsewhere), "mine");
    }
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
    // The footprint an earlier import wrote keeps its model element.
    EXPECT_EQ(read_file(fp_file("SOT-23")).find("(model") != std::string::npos, r.first_with_model);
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
  const int status = ovtest::status_within_address_space(kModel + kModel / 2, [&] {
    run_import(o);
    return 0;
  });
  EXPECT_EQ(status, 0) << "2: out of memory; 1: the import failed";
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
