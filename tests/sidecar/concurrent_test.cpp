// Imports started at the same moment into one project all land: every symbol
// in the library, every footprint in its folder, one table entry each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sexpr.hpp"
#include "support.hpp"

using namespace ovimport_test;

namespace {

// Starts six import processes against one project, waits for them all, then reads back what they
// share: the symbol library, the two tables and the footprint and model folders. Each process
// reads from an input folder of its own, so they contend only for the output. Every round uses a
// fresh temporary directory, which gives a lost update several chances to show.
TEST(ImportConcurrency, SimultaneousImportsIntoOneProjectAllLand) {
  constexpr int kImports = 6;
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir tmp;
    const fs::path project = tmp.path() / "proj";
    fs::create_directories(project / "libs");
    // The library already holds a symbol, so every import has something to merge into.
    write_file(project / "libs" / "orvanta-parts.kicad_sym", library({symbol("BASE")}));
    std::vector<int> pids;
    for (int i = 0; i < kImports; ++i) {
      const std::string n = std::to_string(i);
      const fs::path in = tmp.path() / ("in" + n);
      write_file(in / "s.kicad_sym", library({symbol("S" + n)}));
      write_file(in / "f.kicad_mod", footprint("F" + n));
      write_file(in / "m.step", "ISO-10303-21;\nEND-ISO-10303-21;\n");
      pids.push_back(
          start_tool({"--from-files", "--symbol-file", (in / "s.kicad_sym").string(), "--symbol-name", "S" + n,
                      "--footprint-file", (in / "f.kicad_mod").string(), "--footprint-name", "F" + n, "--model-file",
                      (in / "m.step").string(), "--output-dir", (project / "libs").string(), "--lib-name",
                      "orvanta-parts", "--scope", "project", "--project-dir", project.string()}));
    }
    // Waiting begins only after the last process has started; a wait inside the loop above would
    // run the imports one after another.
    for (int pid : pids) EXPECT_EQ(wait_tool(pid), 0);

    const auto lib = ovimport::sexpr::parse(read_file(project / "libs" / "orvanta-parts.kicad_sym"));
    std::vector<std::string> names;
    for (auto s : lib.lists_named(0, "symbol")) names.push_back(*lib.value(s, 1));
    // The imports may land in any order, so the names are sorted first. The expected list is built
    // already sorted, BASE and then S0 to S5; with more than ten imports S10 would sort before S2
    // and that list would need sorting too.
    std::sort(names.begin(), names.end());
    std::vector<std::string> want{"BASE"};
    for (int i = 0; i < kImports; ++i) want.push_back("S" + std::to_string(i));
    EXPECT_EQ(names, want);
    for (int i = 0; i < kImports; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_TRUE(fs::exists(project / "libs" / "orvanta-parts.pretty" / ("F" + n + ".kicad_mod"))) << n;
      // The input was m.step in every folder; the copy takes the footprint's name, which keeps the
      // six models apart.
      EXPECT_TRUE(fs::exists(project / "libs" / "orvanta-parts.3dshapes" / ("F" + n + ".step"))) << n;
    }
    for (const char* table : {"sym-lib-table", "fp-lib-table"}) {
      const auto t = ovimport::sexpr::parse(read_file(project / table));
      EXPECT_EQ(t.lists_named(0, "lib").size(), 1u) << table;
    }
    // No temporary file is left behind.
    for (auto& e : fs::recursive_directory_iterator(project)) {
      EXPECT_EQ(e.path().filename().string().find(".orvanta-tmp-"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
