// The tool's command line: values taken verbatim, names with control
// characters and unknown options refused, and how a failure is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import.hpp"
#include "support.hpp"

using namespace ovimport_test;
using ovimport::Failure;
using ovimport::parse_options;

namespace {

using Args = std::vector<std::string>;

// A complete project-scope command line that parse_options() accepts as it stands, so a test can
// change one thing and know that the change caused the result. It leaves out --model-file and
// --kicad-config-dir, which with() therefore appends. --from-files stands alone while the other
// options are followed by a value; with() and without() both count on that.
Args project_args() {
  return {"--from-files",
          "--symbol-file",
          "/in/s.kicad_sym",
          "--symbol-name",
          "R1",
          "--footprint-file",
          "/in/f.kicad_mod",
          "--footprint-name",
          "FP",
          "--output-dir",
          "/p/libs",
          "--lib-name",
          "orvanta-parts",
          "--scope",
          "project",
          "--project-dir",
          "/p"};
}

// The arguments with the value of `option` replaced (or the pair appended).
Args with(Args args, const std::string& option, const std::string& value) {
  // Steps over option-value pairs, so a value that looks like an option is not taken for one.
  for (std::size_t i = 0; i + 1 < args.size(); i += args[i] == "--from-files" ? 1 : 2) {
    // Compares at option positions. Once --symbol-name has the value "--footprint-name", the step
    // of 2 jumps over that value, and a later call for --footprint-name changes the real pair
    // behind it.
    if (args[i] == option) {
      args[i + 1] = value;
      return args;
    }
  }
  // Reached when no option equals the name, which is also how the rows for "--force" and
  // "--scope=global" get their unknown option: as a last pair behind otherwise valid arguments.
  args.push_back(option);
  args.push_back(value);
  return args;
}

// Drops the first argument equal to `option` together with its value; a list without it comes back
// unchanged. Unlike with(), it looks at values too, so use it on lists where no value is spelled
// like the option. Except for --from-files, the option must have its value behind it, because two
// elements are erased.
Args without(Args args, const std::string& option) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == option) {
      args.erase(args.begin() + static_cast<long>(i),
                 args.begin() + static_cast<long>(i) + (option == "--from-files" ? 1 : 2));
      break;
    }
  }
  return args;
}

TEST(ImportOptions, ValuesAreTakenVerbatim) {
  auto o = parse_options(project_args());
  EXPECT_EQ(o.symbol_file, "/in/s.kicad_sym");
  EXPECT_EQ(o.symbol_name, "R1");
  // An option that was not given leaves its optional empty, which is distinct from an option given
  // with an empty value.
  EXPECT_FALSE(o.model_file.has_value());
  EXPECT_EQ(o.project_dir, "/p");
  EXPECT_FALSE(o.kicad_config_dir.has_value());

  // A value that looks like an option is still the value.
  o = parse_options(with(with(with(project_args(), "--symbol-name", "--footprint-name"), "--footprint-name", "-x"),
                         "--model-file", "--scope"));
  EXPECT_EQ(o.symbol_name, "--footprint-name");
  EXPECT_EQ(o.footprint_name, "-x");
  EXPECT_EQ(o.model_file, "--scope");
  // The model's value "--scope" is the last argument here. Were it read as an option, the scope
  // would be taken as given twice or without a value instead of staying "project".
  EXPECT_EQ(o.scope, "project");
  // Blanks, non-ASCII letters and quotes are kept as they are.
  o = parse_options(with(with(project_args(), "--symbol-name", " Ω \"q\" "), "--output-dir", "/a b/-c"));
  EXPECT_EQ(o.symbol_name, " Ω \"q\" ");
  EXPECT_EQ(o.output_dir, "/a b/-c");

  // Turns the project command line into a global one: the project directory goes, the scope's
  // value is replaced in place, and the configuration directory is appended with a value that
  // starts with a dash.
  Args global = without(project_args(), "--project-dir");
  global = with(with(global, "--scope", "global"), "--kicad-config-dir", "-cfg");
  o = parse_options(global);
  EXPECT_EQ(o.kicad_config_dir, "-cfg");
}

TEST(ImportOptions, RefusalsSayWhy) {
  // ASCII control characters are reported by byte, the C1 ones by code point: the bytes c2 85 are
  // UTF-8 for U+0085. The literal "F\xc2\x9b" "2J" is split because a hex escape takes in all hex
  // digits that follow, so an unsplit \x9b2 would be read as one escape.
  const struct {
    const char* name;
    Args args;
    std::string reason;
  } cases[] = {
      {"unknown option", with(project_args(), "--force", "1"), "unknown option \"--force\""},
      {"option with equals sign", with(project_args(), "--scope=global", "x"), "unknown option \"--scope=global\""},
      {"stray argument",
       [] {
         // Built by hand because with() adds pairs, and this row needs a single argument where an
         // option is expected.
         auto a = project_args();
         a.push_back("extra");
         return a;
       }(),
       "unexpected argument \"extra\": every value follows its option"},
      {"value missing at the end",
       [] {
         auto a = project_args();
         a.push_back("--model-file");
         return a;
       }(),
       "the option --model-file needs a value"},
      {"option given twice",
       [] {
         // with() would replace the value of the --lib-name already there, so the second pair is
         // pushed directly.
         auto a = project_args();
         a.push_back("--lib-name");
         a.push_back("x");
         return a;
       }(),
       "the option --lib-name is given twice"},
      {"no --from-files", without(project_args(), "--from-files"), "the option --from-files is missing"},
      {"no symbol file", without(project_args(), "--symbol-file"), "the option --symbol-file is missing"},
      {"bad scope", with(project_args(), "--scope", "Project"),
       "the scope must be \"project\" or \"global\", not \"Project\""},
      {"project scope without project dir", without(project_args(), "--project-dir"),
       "the option --project-dir is missing (project scope needs it)"},
      {"global scope without config dir", with(without(project_args(), "--project-dir"), "--scope", "global"),
       "the option --kicad-config-dir is missing (global scope needs it)"},
      {"config dir in project scope", with(project_args(), "--kicad-config-dir", "/c"),
       "the option --kicad-config-dir belongs to global scope"},
      {"line feed in symbol name", with(project_args(), "--symbol-name", "R\n1"),
       "the symbol name \"R\\n1\" contains a control character (byte 0x0a)"},
      {"tab in footprint name", with(project_args(), "--footprint-name", "F\tP"),
       "the footprint name \"F\\tP\" contains a control character (byte 0x09)"},
      {"escape in library name", with(project_args(), "--lib-name", "lib\x1b[0m"),
       "the library name \"lib\\x1b[0m\" contains a control character (byte 0x1b)"},
      {"delete byte", with(project_args(), "--symbol-name", "R\x7f"), "contains a control character (byte 0x7f)"},
      {"next-line control in symbol name", with(project_args(), "--symbol-name", "R\xc2\x85x"),
       "the symbol name \"R\\u0085x\" contains a control character (U+0085)"},
      {"C1 control in footprint name", with(project_args(), "--footprint-name", "F\xc2\x9b" "2J"),
       "the footprint name \"F\\u009b2J\" contains a control character (U+009B)"},
      {"empty symbol name", with(project_args(), "--symbol-name", ""), "the symbol name is empty"},
      {"slash in footprint name", with(project_args(), "--footprint-name", "../x"),
       "the footprint name \"../x\" contains \"/\""},
      {"dot-dot footprint name", with(project_args(), "--footprint-name", ".."),
       "the footprint name must not be \"..\""},
      {"colon in symbol name", with(project_args(), "--symbol-name", "LIB:R"), "contains \":\""},
      {"control character in output dir", with(project_args(), "--output-dir", "/p/\nlibs"),
       "the output directory \"/p/\\nlibs\" contains a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The returned options are of no interest: getting past this call means that the refusal did
      // not happen. An exception of another type than Failure is not caught here and fails the
      // test.
      parse_options(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      // Looks for the reason as a part of the message, since some rows, such as the delete byte
      // and the colon, give just a piece of it.
      EXPECT_NE(std::string(f.what()).find(c.reason), std::string::npos) << f.what();
      // Refused arguments give exit code 2; the tests below expect 1 when the arguments are fine
      // but the import fails.
      EXPECT_EQ(f.exit_code(), 2);
    }
  }
}

TEST(ImportOptions, TheToolPrintsTheReasonOnStandardErrorAndNothingOnStandardOutput) {
  const struct {
    const char* name;
    Args args;
    int code;
    // The whole text expected on standard error, with its line feed. Empty marks the row whose
    // arguments are completed in the loop and whose message is compared there.
    std::string reason;
  } cases[] = {
      {"unknown option", {"--from-files", "--frobnicate"}, 2, "unknown option \"--frobnicate\"\n"},
      {"no arguments", {}, 2, "the option --from-files is missing (the tool reads its input from files only)\n"},
      {"control character", with(project_args(), "--symbol-name", "a\rb"), 2,
       "the symbol name \"a\\rb\" contains a control character (byte 0x0d)\n"},
      {"missing input file", with(project_args(), "--output-dir", fs::temp_directory_path().string()), 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Args args = c.args;
    // This row gets past the option checks, so its output and project directories are moved into
    // the temporary folder. The symbol file stays /in/s.kicad_sym, which must not exist on the
    // machine running the test.
    if (c.reason.empty())
      args = with(with(args, "--output-dir", (tmp.path() / "o").string()), "--project-dir", tmp.path().string());
    ToolRun r = run_tool(args);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, "");
    if (!c.reason.empty()) {
      EXPECT_EQ(r.err, c.reason);
    } else {
      EXPECT_EQ(r.err, "cannot read the symbol file \"/in/s.kicad_sym\": No such file or directory\n");
    }
  }
}

// Puts the word "Imported" into both things the message quotes, the input folder and the symbol
// name. The library holds just the symbol "A", so the lookup fails and the message has to name
// both.
TEST(ImportOptions, AFailureReasonNeverSaysImported) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "Imported parts";
  write_file(dir / "symbol.kicad_sym", library({symbol("A")}));
  write_file(dir / "footprint.kicad_mod", footprint("F"));
  Args args = with(with(with(with(with(project_args(), "--symbol-file", (dir / "symbol.kicad_sym").string()),
                                  "--footprint-file", (dir / "footprint.kicad_mod").string()),
                             "--symbol-name", "Imported"),
                        "--output-dir", (tmp.path() / "libs").string()),
                   "--project-dir", tmp.path().string());
  ToolRun r = run_tool(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("Imported"), std::string::npos) << r.err;
  // The word is not dropped but written in lower case, so the quoted name and path differ in case
  // from the real ones.
  EXPECT_NE(r.err.find("holds no symbol \"imported\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("imported parts/symbol.kicad_sym"), std::string::npos) << r.err;
}

TEST(ImportOptions, SuccessPrintsTheReportAsOneJsonObject) {
  TempDir tmp;
  write_file(tmp.path() / "s.kicad_sym", library({symbol("R \"1\"")}));
  write_file(tmp.path() / "f.kicad_mod", footprint("F"));
  Args args = with(with(with(with(with(project_args(), "--symbol-file", (tmp.path() / "s.kicad_sym").string()),
                                  "--footprint-file", (tmp.path() / "f.kicad_mod").string()),
                             "--symbol-name", "R \"1\""),
                        "--output-dir", (tmp.path() / "libs").string()),
                   "--project-dir", tmp.path().string());
  // The symbol file writes the quote escaped; the name on the command line is the plain text.
  write_file(tmp.path() / "s.kicad_sym", library({"(symbol \"R \\\"1\\\"\"\n\t)"}));
  ToolRun r = run_tool(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compares the complete output, so key order and the final line feed count. The quotes in the
  // symbol name come out escaped for JSON, and the footprint is reported as "FP", the name from
  // --footprint-name, although the file calls it "F".
  EXPECT_EQ(r.out,
            "{\"symbol\":\"orvanta-parts:R \\\"1\\\"\",\"footprint\":\"orvanta-parts:FP\",\"restart_hint\":"
            "\"KiCad must reload the project's library tables: close and reopen the project to use orvanta-parts\","
            "\"warnings\":[]}\n");
}

}  // namespace
