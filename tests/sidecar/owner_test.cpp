// An import takes no file from its owner: run as root it keeps each replaced
// file of the project (library, footprint, model, both tables) its owner's,
// with its group and mode; run as an ordinary user it replaces root's files in
// the user's own project, and stops before it writes anything when one of the
// files is another user's in another user's folders, also when that is one of
// the tables, which are written last.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support.hpp"
#include "support/owners.hpp"

using namespace ovimport_test;

namespace import_owner_test {

using namespace ovtest::owners;

// Writes the files an import takes into `in` (the symbol "C", the footprint
// "FP1" and, `with_model`, a STEP model) and answers the tool's arguments
// that import them into the libraries "libs/orvanta-parts" of `project`.
std::vector<std::string> import_into(const fs::path& in, const fs::path& project, bool with_model) {
  write_file(in / "s.kicad_sym", library({symbol("C")}));
  write_file(in / "f.kicad_mod", footprint("FP1"));
  std::vector<std::string> args = {"--from-files",   "--symbol-file",    (in / "s.kicad_sym").string(),
                                   "--symbol-name",  "C",                "--footprint-file",
                                   (in / "f.kicad_mod").string(),        "--footprint-name", "FP1"};
  if (with_model) {
    write_file(in / "m.step", "ISO-10303-21;\nnew\nEND-ISO-10303-21;\n");
    args.insert(args.end(), {"--model-file", (in / "m.step").string()});
  }
  args.insert(args.end(), {"--output-dir", (project / "libs").string(), "--lib-name", "orvanta-parts", "--scope",
                           "project", "--project-dir", project.string()});
  return args;
}

// No temporary file of the import is left anywhere in the project.
void expect_no_temporary_files(const fs::path& project) {
  for (const auto& e : fs::recursive_directory_iterator(project))
    EXPECT_EQ(e.path().filename().string().find(".orvanta-tmp-"), std::string::npos) << e.path();
}

TEST(ImportOwner, ReplacedFilesKeepTheirOwnerOrTheImportIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  const std::string mine_sym =
      "(sym_lib_table\n  (version 7)\n  (lib (name \"mine\")(type \"KiCad\")(uri \"/m.kicad_sym\")"
      "(options \"\")(descr \"\"))\n)\n";
  const std::string mine_fp =
      "(fp_lib_table\n  (version 7)\n  (lib (name \"mine\")(type \"KiCad\")(uri \"/m.pretty\")"
      "(options \"\")(descr \"\"))\n)\n";
  // The project's files before the import, in the order the import writes them.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"libs/orvanta-parts.3dshapes/FP1.step", "ISO-10303-21;\nold\nEND-ISO-10303-21;\n"},
      {"libs/orvanta-parts.pretty/FP1.kicad_mod", footprint("FP1")},
      {"libs/orvanta-parts.kicad_sym", library({symbol("BASE")})},
      {"sym-lib-table", mine_sym},
      {"fp-lib-table", mine_fp},
  };
  const std::vector<std::string> folders = {"", "libs", "libs/orvanta-parts.pretty", "libs/orvanta-parts.3dshapes"};
  struct Row {
    const char* what;
    std::optional<Owner> run_as;  // nullopt: root
    Owner folders;                // of the project and its library folders
    unsigned folder_mode;
    Owner files;
    std::vector<unsigned> modes;  // of the files, in the order above
    int exit_code;
    std::string error;  // "<first>" stands for the first file's path
    Owner owner_after;
    std::vector<unsigned> modes_after;
    // The project folder and both tables, when they are someone else's than
    // the library folders and files: kept as they are.
    std::optional<Owner> tables = std::nullopt;
    std::size_t named = 0;  // the file that "<first>" stands for
  } rows[] = {
      {"root imports into another user's project", std::nullopt, kOther, 0755, kOther,
       {0600, 0640, 0644, 0664, 02660}, 0, "", kOther, {0600, 0640, 0644, 0664, 0660}},
      {"a user imports into the user's own project over files root left", kUser, kUser, 0755, kRoot,
       {0644, 0644, 0644, 0664, 0644}, 0, "", kUser, {0644, 0644, 0644, 0664, 0644}},
      {"a user imports into another user's group-writable project", kUser, kShared, 0775, kShared,
       {0664, 0664, 0664, 0664, 0664}, 1, "\"<first>\" belongs to another user; not replaced\n", kShared,
       {0664, 0664, 0664, 0664, 0664}},
      {"a user imports into the user's own libraries of another user's group-writable project", kUser, kUser, 0755,
       kUser, {0664, 0664, 0664, 0664, 0664}, 1, "\"<first>\" belongs to another user; not replaced\n", kUser,
       {0664, 0664, 0664, 0664, 0664}, kShared, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const fs::path project = tmp.path() / "proj";
    const std::vector<std::string> args = import_into(tmp.path() / "in", project, true);
    for (const auto& [name, text] : files) write_file(project / name, text);
    for (const std::string& f : folders) {
      const fs::path p = f.empty() ? project : project / f;
      const Owner o = f.empty() && r.tables ? *r.tables : r.folders;
      ASSERT_EQ(::chown(p.c_str(), o.uid, o.gid), 0) << p;
      ASSERT_EQ(::chmod(p.c_str(), f.empty() && r.tables ? 0775 : r.folder_mode), 0) << p;
    }
    auto owner_of = [&](std::size_t i, const Owner& all) { return i >= 3 && r.tables ? *r.tables : all; };
    std::vector<ino_t> inodes;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path p = project / files[i].first;
      ASSERT_EQ(::chown(p.c_str(), owner_of(i, r.files).uid, owner_of(i, r.files).gid), 0) << p;
      ASSERT_EQ(::chmod(p.c_str(), r.modes[i]), 0) << p;
      struct stat st{};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      inodes.push_back(st.st_ino);
    }

    const ToolRun run = r.run_as ? run_tool_as(r.run_as->uid, r.run_as->gid, args) : run_tool(args);
    EXPECT_EQ(run.exit_code, r.exit_code) << run.err;
    std::string error = r.error;
    if (auto at = error.find("<first>"); at != std::string::npos)
      error.replace(at, 7, (project / files[r.named].first).string());
    EXPECT_EQ(run.err, error);

    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].first);
      const fs::path p = project / files[i].first;
      struct stat st{};
      ASSERT_EQ(::lstat(p.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, owner_of(i, r.owner_after).uid);
      EXPECT_EQ(st.st_gid, owner_of(i, r.owner_after).gid);
      EXPECT_EQ(st.st_mode & 07777, r.modes_after[i]);
      if (r.exit_code == 0) {
        EXPECT_NE(read_file(p), files[i].second) << "not replaced";
      } else {
        EXPECT_EQ(read_file(p), files[i].second);
        EXPECT_EQ(st.st_ino, inodes[i]);
      }
    }
    if (r.exit_code == 0) {
      EXPECT_NE(read_file(project / "libs/orvanta-parts.kicad_sym").find("(symbol \"BASE\""), std::string::npos);
      EXPECT_NE(read_file(project / "sym-lib-table").find("(name \"orvanta-parts\")"), std::string::npos);
    }
    expect_no_temporary_files(project);
  }
}


// The import goes by the file it takes the place of: a table that its user
// replaces while the import runs keeps that user's owner, group and mode, or
// the import is refused for it and the table stays theirs.
TEST(ImportOwner, AFileReplacedWhileTheImportRunsIsTheOneJudged) {
#ifndef OV_TEST_BUILD
  GTEST_SKIP() << "needs a test build (-DOV_TEST_BUILD=ON): only there does the tool run a command right before "
                  "its last look at a file it replaces (OV_TEST_BEFORE_REPLACE)";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  const std::string table = "(sym_lib_table\n  (version 7)\n)\n";
  const std::string theirs =
      "(sym_lib_table\n  (version 7)\n  (lib (name \"theirs\")(type \"KiCad\")(uri \"/t.kicad_sym\")"
      "(options \"\")(descr \"\"))\n)\n";
  struct Row {
    const char* what;
    std::optional<Owner> run_as;  // nullopt: root
    Owner project;                // of the project folder (mode 0775)
    Owner table;                  // of the table there before the import (mode 0644)
    Owner their;                  // of the table put in its place meanwhile (mode 0640)
    int exit_code;
    std::string error;  // "<table>" stands for the table's path
  } rows[] = {
      {"root imports while the project's user puts a table of theirs in the place of one root left", std::nullopt,
       kOther, kRoot, kOther, 0, ""},
      {"a user imports while another user puts a table of theirs in the place of the user's own", kUser, kShared,
       kUser, kShared, 1, "\"<table>\" belongs to another user; not replaced\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const fs::path project = tmp.path() / "proj";
    const std::vector<std::string> args = import_into(tmp.path() / "in", project, false);
    const fs::path sym_table = project / "sym-lib-table";
    const fs::path their = project / "their-sym-lib-table";
    write_file(sym_table, table);
    write_file(their, theirs);
    ASSERT_EQ(::chown(project.c_str(), r.project.uid, r.project.gid), 0);
    ASSERT_EQ(::chmod(project.c_str(), 0775), 0);
    ASSERT_EQ(::chown(sym_table.c_str(), r.table.uid, r.table.gid), 0);
    ASSERT_EQ(::chmod(sym_table.c_str(), 0644), 0);
    ASSERT_EQ(::chown(their.c_str(), r.their.uid, r.their.gid), 0);
    ASSERT_EQ(::chmod(their.c_str(), 0640), 0);
    struct stat their_st{};
    ASSERT_EQ(::stat(their.c_str(), &their_st), 0);

    // Run before each file's last look: it moves their table in once the
    // import is writing its own.
    const std::string meanwhile = "set -- '" + project.string() + "'/.sym-lib-table.orvanta-tmp-*; " +
                                  "test ! -e \"$1\" || test ! -e '" + their.string() + "' || mv '" +
                                  their.string() + "' '" + sym_table.string() + "'";
    ASSERT_EQ(::setenv("OV_TEST_BEFORE_REPLACE", meanwhile.c_str(), 1), 0);
    const ToolRun run = r.run_as ? run_tool_as(r.run_as->uid, r.run_as->gid, args) : run_tool(args);
    ::unsetenv("OV_TEST_BEFORE_REPLACE");
    EXPECT_EQ(run.exit_code, r.exit_code) << run.err;
    std::string error = r.error;
    if (auto at = error.find("<table>"); at != std::string::npos) error.replace(at, 7, sym_table.string());
    EXPECT_EQ(run.err, error);

    struct stat st{};
    ASSERT_EQ(::lstat(sym_table.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, r.their.uid);
    EXPECT_EQ(st.st_gid, r.their.gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (r.exit_code == 0) {
      EXPECT_NE(read_file(sym_table).find("(name \"orvanta-parts\")"), std::string::npos);
    } else {
      EXPECT_EQ(read_file(sym_table), theirs);
      EXPECT_EQ(st.st_ino, their_st.st_ino);
    }
    EXPECT_FALSE(fs::exists(their));
    expect_no_temporary_files(project);
  }
}

}  // namespace import_owner_test
