// An import takes no file from its owner: run as root it keeps each replaced
// file of the project (library, footprint, model, both tables) its owner's,
// with its group and mode; run as an ordinary user it replaces root's files in
// the user's own project, and stops before it writes anything when one of the
// files is another user's in another user's folders, also when that is one of
// the tables, which are written last. What root makes in another user's folder
// is that user's, and a link another user planted there leads nowhere.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "support/owners.hpp"

using namespace ovimport_test;

namespace import_owner_test {

using namespace ovtest::owners;

// Where an import goes: the output directory and the scope's arguments.
struct Target {
  fs::path out;
  std::vector<std::string> scope;
};

Target project_libs(const fs::path& project) {
  return {project / "libs", {"--scope", "project", "--project-dir", project.string()}};
}

// Writes the files an import takes into `in` (the symbol `symbol_name`, the
// footprint `footprint_name` and, `with_model`, a STEP model) and answers the
// tool's arguments that import them into the library "orvanta-parts" of
// `target`.
std::vector<std::string> import_args(const fs::path& in, const Target& target, bool with_model,
                                     const std::string& symbol_name = "C", const std::string& footprint_name = "FP1") {
  write_file(in / "s.kicad_sym", library({symbol(symbol_name)}));
  write_file(in / "f.kicad_mod", footprint(footprint_name));
  std::vector<std::string> args = {"--from-files",  "--symbol-file",    (in / "s.kicad_sym").string(),
                                   "--symbol-name", symbol_name,        "--footprint-file",
                                   (in / "f.kicad_mod").string(),       "--footprint-name", footprint_name};
  if (with_model) {
    write_file(in / "m.step", "ISO-10303-21;\nnew\nEND-ISO-10303-21;\n");
    args.insert(args.end(), {"--model-file", (in / "m.step").string()});
  }
  args.insert(args.end(), {"--output-dir", target.out.string(), "--lib-name", "orvanta-parts"});
  args.insert(args.end(), target.scope.begin(), target.scope.end());
  return args;
}

// The arguments that import the symbol "C" and the footprint "FP1" into the
// libraries "libs/orvanta-parts" of `project`.
std::vector<std::string> import_into(const fs::path& in, const fs::path& project, bool with_model) {
  return import_args(in, project_libs(project), with_model);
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

// Every entry under `root` (itself included, links not followed), by its
// path: kind, inode, mode, owner, group, and its bytes or where it leads.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  auto take = [&](const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
      out[p.string()] = "gone";
      return;
    }
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                       std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (S_ISREG(st.st_mode)) what += " " + read_file(p);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(p).string();
    out[p.string()] = what;
  };
  take(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) take(e.path());
  return out;
}

mode_t process_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Runs kicad-cli with `args` as `who`, with a home and a temporary folder of
// its own in `home`; its exit code (-1: not started). Its output goes to `log`.
int kicad_cli_as(const Owner& who, const fs::path& home, const std::string& args, const fs::path& log) {
  const std::string h = "'" + home.string();
  const std::string cmd = "env -i HOME=" + h + "' TMPDIR=" + h + "' XDG_CONFIG_HOME=" + h + "/.config' XDG_CACHE_HOME=" +
                          h + "/.cache' XDG_DATA_HOME=" + h + "/.local/share' PATH=/usr/bin:/bin setpriv --reuid=" +
                          std::to_string(who.uid) + " --regid=" + std::to_string(who.gid) +
                          " --clear-groups kicad-cli " + args + " </dev/null >'" + log.string() + "' 2>&1";
  const int status = std::system(cmd.c_str());
  return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

// Root imports into a project, and into a global library, of another user's:
// every folder and file it makes there is that user's with the modes the
// umask gives, so the user's own next import goes through and the user's
// KiCad saves the footprint library.
TEST(ImportOwner, WhatRootMakesInAnotherUsersFolderIsTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  const mode_t mask = process_umask();
  const bool have_kicad = std::system("command -v kicad-cli >/dev/null 2>&1") == 0;
  struct Row {
    const char* what;
    bool global;
    std::vector<std::string> made;  // below the user's folder (the project or the home)
  } rows[] = {
      {"a project of the user's",
       false,
       {"libs", "libs/orvanta-parts.pretty", "libs/orvanta-parts.3dshapes", "libs/orvanta-parts.pretty/FP1.kicad_mod",
        "libs/orvanta-parts.3dshapes/FP1.step", "libs/orvanta-parts.kicad_sym", "sym-lib-table", "fp-lib-table"}},
      {"the user's global library, with the folders above it",
       true,
       {"Documents", "Documents/KiCad", "Documents/KiCad/9.0", "Documents/KiCad/9.0/orvanta-parts",
        "Documents/KiCad/9.0/orvanta-parts/orvanta-parts.pretty",
        "Documents/KiCad/9.0/orvanta-parts/orvanta-parts.3dshapes",
        "Documents/KiCad/9.0/orvanta-parts/orvanta-parts.pretty/FP1.kicad_mod",
        "Documents/KiCad/9.0/orvanta-parts/orvanta-parts.3dshapes/FP1.step",
        "Documents/KiCad/9.0/orvanta-parts/orvanta-parts.kicad_sym", ".config/kicad/9.0/sym-lib-table",
        ".config/kicad/9.0/fp-lib-table"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const fs::path theirs = tmp.path() / (r.global ? "home" : "proj");
    Target target = project_libs(theirs);
    fs::create_directories(theirs);
    if (r.global) {
      const fs::path config = theirs / ".config/kicad/9.0";
      fs::create_directories(config);
      for (const fs::path& p : {theirs / ".config", theirs / ".config/kicad", config})
        ASSERT_EQ(::chown(p.c_str(), kUser.uid, kUser.gid), 0) << p;
      target = {theirs / "Documents/KiCad/9.0/orvanta-parts", {"--scope", "global", "--kicad-config-dir", config.string()}};
    }
    ASSERT_EQ(::chown(theirs.c_str(), kUser.uid, kUser.gid), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);

    ToolRun run = run_tool(import_args(tmp.path() / "in", target, true));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const std::string& name : r.made) {
      SCOPED_TRACE(name);
      struct stat st{};
      ASSERT_EQ(::lstat((theirs / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kUser.uid);
      EXPECT_EQ(st.st_gid, kUser.gid);
      EXPECT_EQ(st.st_mode & 07777, (S_ISDIR(st.st_mode) ? 0777u : 0666u) & ~mask);
    }
    // Nothing of root's anywhere in the user's folder.
    for (const auto& e : fs::recursive_directory_iterator(theirs)) {
      struct stat st{};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kUser.uid) << e.path();
    }

    // The user's own next import adds another part to every file root made.
    run = run_tool_as(kUser.uid, kUser.gid, import_args(tmp.path() / "in2", target, true, "D", "FP2"));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const fs::path pretty = target.out / "orvanta-parts.pretty";
    EXPECT_TRUE(fs::exists(pretty / "FP2.kicad_mod"));
    EXPECT_TRUE(fs::exists(target.out / "orvanta-parts.3dshapes/FP2.step"));
    EXPECT_NE(read_file(target.out / "orvanta-parts.kicad_sym").find("(symbol \"D\""), std::string::npos);

    // KiCad run by the user saves the footprint library root wrote.
    if (!have_kicad) continue;
    const fs::path kicad_home = tmp.path() / "kicad-home";
    fs::create_directories(kicad_home);
    ASSERT_EQ(::chown(kicad_home.c_str(), kUser.uid, kUser.gid), 0);
    const fs::path log = tmp.path() / "kicad.log";
    EXPECT_EQ(kicad_cli_as(kUser, kicad_home, "fp upgrade --force '" + pretty.string() + "'", log), 0)
        << read_file(log);
    EXPECT_NE(read_file(pretty / "FP1.kicad_mod").find("(generator \"pcbnew\")"), std::string::npos)
        << "not saved by KiCad";
  }
  if (!have_kicad) GTEST_SKIP() << "kicad-cli (KiCad 9) is not installed: the save by the user's KiCad was not tried";
}

// A link that another user planted where the import reads or writes (a file
// or a folder) and that leads to a file or folder not theirs is followed
// neither for reading nor for writing: the import stops with the link's path
// before it writes anything, and neither the project nor the files the link
// leads to change; so too for a user's import led by another user's link to
// the user's own file. A link of the user's own to the user's own table is
// still written through, and stays a link.
TEST(ImportOwner, ALinkOfAnotherUsersToAFileNotTheirsIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  const std::string sym_table =
      "(sym_lib_table\n  (version 7)\n  (lib (name \"mine\")(type \"KiCad\")(uri \"/m.kicad_sym\")"
      "(options \"\")(descr \"\"))\n)\n";
  const std::string fp_table =
      "(fp_lib_table\n  (version 7)\n  (lib (name \"mine\")(type \"KiCad\")(uri \"/m.pretty\")"
      "(options \"\")(descr \"\"))\n)\n";
  const std::string model = "ISO-10303-21;\nold\nEND-ISO-10303-21;\n";
  // The project's files before the import, all the user's.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"libs/orvanta-parts.3dshapes/SOT-23.step", model},
      {"libs/orvanta-parts.pretty/SOT-23.kicad_mod", footprint("SOT-23")},
      {"libs/orvanta-parts.kicad_sym", library({symbol("BASE")})},
      {"sym-lib-table", sym_table},
      {"fp-lib-table", fp_table},
  };
  struct Row {
    const char* what;
    std::string link;    // below the project: the file or folder that is a link
    bool folder;         // it leads to a folder (holding a file "kept") rather than a file
    std::string bytes;   // of the file it leads to: what the import could read and replace
    Owner target = kRoot;  // of the file or folder it leads to (0600 or 0700) and of the folder holding it (0700)
    Owner link_owner = kUser;
    std::optional<Owner> run_as = std::nullopt;  // nullopt: root
    bool followed = false;
  } rows[] = {
      {"the model", "libs/orvanta-parts.3dshapes/SOT-23.step", false, model},
      {"the footprint", "libs/orvanta-parts.pretty/SOT-23.kicad_mod", false, footprint("SOT-23")},
      {"the symbol library", "libs/orvanta-parts.kicad_sym", false, library({symbol("BASE")})},
      {"the project's sym-lib-table", "sym-lib-table", false, sym_table},
      {"the project's fp-lib-table", "fp-lib-table", false, fp_table},
      {"the footprint library folder", "libs/orvanta-parts.pretty", true, footprint("SOT-23")},
      {"the models' folder", "libs/orvanta-parts.3dshapes", true, model},
      {"the libraries' folder", "libs", true, library({symbol("BASE")})},
      {"a user's import led by a link of another user's to the user's own file", "sym-lib-table", false, sym_table,
       kUser, kShared, kUser},
      {"the user's own link to the user's own sym-lib-table", "sym-lib-table", false, sym_table, kUser, kUser,
       std::nullopt, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const fs::path project = tmp.path() / "proj";
    const std::vector<std::string> args =
        import_args(tmp.path() / "in", project_libs(project), true, "C", "SOT-23");
    for (const auto& [name, text] : files) write_file(project / name, text);
    const fs::path away = tmp.path() / "away";
    const fs::path target = away / (r.folder ? "folder" : "file");
    write_file(r.folder ? target / "kept" : target, r.bytes);
    for (const fs::path& p : {away, target}) {
      ASSERT_EQ(::chown(p.c_str(), r.target.uid, r.target.gid), 0);
      ASSERT_EQ(::chmod(p.c_str(), r.folder || p == away ? 0700 : 0600), 0);
    }
    const fs::path link = project / r.link;
    fs::remove_all(link);
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    // Every file and folder of the project is the user's; the project is
    // open to the user's group.
    for (const auto& e : fs::recursive_directory_iterator(project))
      ASSERT_EQ(::lchown(e.path().c_str(), kUser.uid, kUser.gid), 0) << e.path();
    ASSERT_EQ(::chown(project.c_str(), kUser.uid, kUser.gid), 0);
    ASSERT_EQ(::chmod(project.c_str(), 0775), 0);
    ASSERT_EQ(::lchown(link.c_str(), r.link_owner.uid, r.link_owner.gid), 0);
    const auto project_before = snapshot(project);
    const auto away_before = snapshot(away);

    const ToolRun run = r.run_as ? run_tool_as(r.run_as->uid, r.run_as->gid, args) : run_tool(args);
    if (r.followed) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(fs::read_symlink(link), target);
      EXPECT_NE(read_file(target).find("(name \"orvanta-parts\")"), std::string::npos);
      EXPECT_NE(read_file(target).find("(name \"mine\")"), std::string::npos);
      struct stat st{};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, r.target.uid);
      EXPECT_EQ(st.st_gid, r.target.gid);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err, "\"" + link.string() + "\": a link of another user's to a file not theirs; not followed\n");
      EXPECT_EQ(snapshot(project), project_before);
      EXPECT_EQ(snapshot(away), away_before);
    }
    expect_no_temporary_files(project);
  }
}

// A link put in the place of a table while the import writes it is what the
// rename would replace: another user's link to root's file is refused, and
// the link and the file stay as they are.
TEST(ImportOwner, ALinkPutInPlaceWhileTheImportRunsIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const fs::path project = tmp.path() / "proj";
  const std::vector<std::string> args = import_into(tmp.path() / "in", project, false);
  const fs::path table = project / "sym-lib-table";
  write_file(table, "(sym_lib_table\n  (version 7)\n)\n");
  const fs::path away = tmp.path() / "root-only";
  const fs::path file = away / "file";
  write_file(file, "(sym_lib_table\n  (version 7)\n)\n");
  ASSERT_EQ(::chmod(away.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(::chown(project.c_str(), kUser.uid, kUser.gid), 0);
  ASSERT_EQ(::chown(table.c_str(), kUser.uid, kUser.gid), 0);
  const auto away_before = snapshot(away);

  // Run before each file's last look: once the import writes the table, the
  // user's link to root's file takes the table's place.
  const fs::path planted = project / "planted";
  const std::string meanwhile = "set -- '" + project.string() + "'/.sym-lib-table.orvanta-tmp-*; test ! -e \"$1\" || " +
                                "{ test -L '" + table.string() + "' || { ln -s '" + file.string() + "' '" +
                                planted.string() + "' && chown -h " + std::to_string(kUser.uid) + ":" +
                                std::to_string(kUser.gid) + " '" + planted.string() + "' && mv -T '" +
                                planted.string() + "' '" + table.string() + "'; }; }";
  ASSERT_EQ(::setenv("OV_TEST_BEFORE_REPLACE", meanwhile.c_str(), 1), 0);
  const ToolRun run = run_tool(args);
  ::unsetenv("OV_TEST_BEFORE_REPLACE");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "\"" + table.string() + "\": a link of another user's to a file not theirs; not followed\n");
  struct stat st{};
  ASSERT_EQ(::lstat(table.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_EQ(st.st_uid, kUser.uid);
  EXPECT_EQ(snapshot(away), away_before);
  expect_no_temporary_files(project);
}

// One entry of a fixture below a test's folder, made in the order given: a
// folder ('d'), a file ('f', `text` its bytes) or a symbolic link ('l', `text`
// where it leads; "<tmp>" stands for the test's folder), with its owner and
// mode (0: 0755 for a folder, 0644 for a file).
struct Entry {
  std::string path;
  char kind;
  std::string text;
  Owner owner;
  mode_t mode = 0;
};

void make_entries(const fs::path& tmp, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    const fs::path p = tmp / e.path;
    if (e.kind == 'd') {
      ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
    } else if (e.kind == 'f') {
      write_file(p, e.text);
    } else {
      std::string to = e.text;
      if (to.rfind("<tmp>", 0) == 0) to = tmp.string() + to.substr(5);
      fs::create_symlink(to, p);
    }
    ASSERT_EQ(::lchown(p.c_str(), e.owner.uid, e.owner.gid), 0) << p;
    if (e.kind != 'l') {
      ASSERT_EQ(::chmod(p.c_str(), e.mode ? e.mode : e.kind == 'd' ? 0755 : 0644), 0) << p;
    }
  }
}

// Another user's link to a folder not theirs anywhere on the way to what the
// import reads or writes (the folders above the KiCad configuration folder,
// the output folder or the project, or inside where such a link leads) is not
// followed: the import stops with that link's path before it writes, removes
// or makes anything, and neither the user's folder nor the folder the link
// leads to changes. The user's own links to the user's own folders, with
// relative targets and in a chain, are followed as before, as root too.
TEST(ImportOwner, ALinkOfAnotherUsersOnTheWayIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  const std::string table = "(sym_lib_table\n  (version 7)\n)\n";
  const Entry home = {"home", 'd', "", kUser};
  const Entry away = {"away", 'd', "", kRoot, 0700};
  struct Row {
    const char* what;
    std::vector<Entry> entries;
    bool global;
    std::string tables;  // below the test's folder: the configuration folder or the project
    std::string out;     // below the test's folder
    std::string named;   // the link refused, below the test's folder; empty: the import goes through
  } rows[] = {
      {"KiCad's configuration folder of the user's, a link to root's",
       {home,
        {"home/.config", 'd', "", kUser},
        {"home/.config/kicad", 'l', "<tmp>/away", kUser},
        away,
        {"away/9.0", 'd', "", kRoot, 0700},
        {"away/9.0/sym-lib-table", 'f', table, kRoot, 0600},
        {"away/9.0/.sym-lib-table.orvanta-tmp-AbC123", 'f', "not a left-over of ours", kRoot, 0600}},
       true,
       "home/.config/kicad/9.0",
       "home/Documents/KiCad/9.0/orvanta-parts",
       "home/.config/kicad"},
      {"the user's documents folder, a link to root's",
       {home,
        {"home/.config", 'd', "", kUser},
        {"home/.config/kicad", 'd', "", kUser},
        {"home/.config/kicad/9.0", 'd', "", kUser},
        {"home/Documents", 'l', "<tmp>/away", kUser},
        away,
        {"away/KiCad", 'd', "", kRoot, 0700},
        {"away/KiCad/9.0", 'd', "", kRoot, 0700},
        {"away/KiCad/9.0/orvanta-parts", 'd', "", kRoot, 0700},
        {"away/KiCad/9.0/orvanta-parts/orvanta-parts.kicad_sym", 'f', library({symbol("BASE")}), kRoot, 0600}},
       true,
       "home/.config/kicad/9.0",
       "home/Documents/KiCad/9.0/orvanta-parts",
       "home/Documents"},
      {"the project, a link of the user's to root's folder",
       {home,
        {"home/proj", 'l', "<tmp>/away", kUser},
        away,
        {"away/sym-lib-table", 'f', table, kRoot, 0600},
        {"away/libs", 'd', "", kRoot, 0700},
        {"away/libs/orvanta-parts.kicad_sym", 'f', library({symbol("BASE")}), kRoot, 0600}},
       false,
       "home/proj",
       "home/proj/libs",
       "home/proj"},
      {"a link to root's folder inside where the user's own link leads",
       {home,
        {"home/.config", 'l', "dots/config", kUser},
        {"home/dots", 'l', "<tmp>/away", kUser},
        away,
        {"away/config", 'd', "", kRoot, 0700},
        {"away/config/kicad", 'd', "", kRoot, 0700},
        {"away/config/kicad/9.0", 'd', "", kRoot, 0700},
        {"away/config/kicad/9.0/sym-lib-table", 'f', table, kRoot, 0600}},
       true,
       "home/.config/kicad/9.0",
       "home/Documents/KiCad/9.0/orvanta-parts",
       "home/dots"},
      {"the user's own links to the user's own folders, relative and in a chain",
       {home,
        {"home/.config", 'l', "dots/config", kUser},
        {"home/dots", 'l', "real-dots", kUser},
        {"home/real-dots", 'd', "", kUser},
        {"home/real-dots/config", 'd', "", kUser},
        {"home/real-dots/config/kicad", 'd', "", kUser},
        {"home/real-dots/config/kicad/9.0", 'd', "", kUser},
        {"home/real-dots/config/kicad/9.0/sym-lib-table", 'f', table, kUser, 0640},
        {"home/Documents", 'l', "docs", kUser},
        {"home/docs", 'd', "", kUser},
        away},
       true,
       "home/.config/kicad/9.0",
       "home/Documents/KiCad/9.0/orvanta-parts",
       ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    make_entries(tmp.path(), r.entries);
    const fs::path tables = tmp.path() / r.tables;
    const Target target = {tmp.path() / r.out,
                           r.global ? std::vector<std::string>{"--scope", "global", "--kicad-config-dir", tables.string()}
                                    : std::vector<std::string>{"--scope", "project", "--project-dir", tables.string()}};
    const std::vector<std::string> args = import_args(tmp.path() / "in", target, true);
    const auto home_before = snapshot(tmp.path() / "home");
    const auto away_before = snapshot(tmp.path() / "away");

    const ToolRun run = run_tool(args);
    if (!r.named.empty()) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err, "\"" + (tmp.path() / r.named).string() +
                             "\": a link of another user's to a file not theirs; not followed\n");
      EXPECT_EQ(snapshot(tmp.path() / "home"), home_before);
      EXPECT_EQ(snapshot(tmp.path() / "away"), away_before);
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const Entry& e : r.entries) {
      if (e.kind != 'l') continue;
      struct stat st{};
      ASSERT_EQ(::lstat((tmp.path() / e.path).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << e.path;
      EXPECT_EQ(fs::read_symlink(tmp.path() / e.path), e.text);
    }
    const fs::path written = tmp.path() / "home/real-dots/config/kicad/9.0/sym-lib-table";
    EXPECT_NE(read_file(written).find("(name \"orvanta-parts\")"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::lstat(written.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser.uid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "home/docs/KiCad/9.0/orvanta-parts/orvanta-parts.kicad_sym"));
    for (const auto& e : fs::recursive_directory_iterator(tmp.path() / "home")) {
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kUser.uid) << e.path();
    }
    EXPECT_EQ(snapshot(tmp.path() / "away"), away_before);
  }
}

// A footprint replaced by one without a model keeps the model elements whose
// files are there; a file there only through another user's link to a file
// not theirs is not, and is not looked at: the new footprint names no model
// and no warning tells of one kept. Through the user's own link to the user's
// own file it is kept as before.
TEST(ImportOwner, AModelThereOnlyThroughAnotherUsersLinkIsNotKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  const std::string old_footprint =
      "(footprint \"FP1\"\n\t(layer \"F.Cu\")\n\t(model \"${KIPRJMOD}/libs/orvanta-parts.3dshapes/OLD.step\")\n)\n";
  const std::string kept = "The 3D model \"OLD.step\" of the replaced footprint was kept: the new footprint has none";
  struct Row {
    const char* what;
    std::vector<Entry> model;  // OLD.step and where it leads
    bool is_kept;
  } rows[] = {
      {"another user's link to root's file",
       {{"proj/libs/orvanta-parts.3dshapes/OLD.step", 'l', "<tmp>/away/old.step", kUser},
        {"away", 'd', "", kRoot, 0700},
        {"away/old.step", 'f', "ISO-10303-21;\nroot's\nEND-ISO-10303-21;\n", kRoot, 0600}},
       false},
      {"the user's own link to the user's own file",
       {{"proj/libs/orvanta-parts.3dshapes/OLD.step", 'l', "../../models/old.step", kUser},
        {"proj/models", 'd', "", kUser},
        {"proj/models/old.step", 'f', "ISO-10303-21;\nmine\nEND-ISO-10303-21;\n", kUser}},
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    std::vector<Entry> entries = {{"proj", 'd', "", kUser},
                                  {"proj/libs", 'd', "", kUser},
                                  {"proj/libs/orvanta-parts.pretty", 'd', "", kUser},
                                  {"proj/libs/orvanta-parts.pretty/FP1.kicad_mod", 'f', old_footprint, kUser},
                                  {"proj/libs/orvanta-parts.3dshapes", 'd', "", kUser}};
    entries.insert(entries.end(), r.model.begin(), r.model.end());
    make_entries(tmp.path(), entries);
    const auto away_before = fs::exists(tmp.path() / "away") ? snapshot(tmp.path() / "away")
                                                             : std::map<std::string, std::string>{};

    const ToolRun run = run_tool(import_into(tmp.path() / "in", tmp.path() / "proj", false));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string written = read_file(tmp.path() / "proj/libs/orvanta-parts.pretty/FP1.kicad_mod");
    EXPECT_EQ(written.find("OLD.step") != std::string::npos, r.is_kept) << written;
    const auto warnings = nlohmann::json::parse(run.out).at("warnings").get<std::vector<std::string>>();
    EXPECT_EQ(std::find(warnings.begin(), warnings.end(), kept) != warnings.end(), r.is_kept) << run.out;
    if (!away_before.empty()) {
      EXPECT_EQ(snapshot(tmp.path() / "away"), away_before);
    }
  }
}

}  // namespace import_owner_test
