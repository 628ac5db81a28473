#pragma once
// The import: symbol merge, footprint placement, library tables, and the run
// that ties them together under the output directory's lock.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"

namespace ovimport {

struct Options {
  std::string symbol_file;
  std::string symbol_name;
  std::string footprint_file;
  std::string footprint_name;
  std::optional<std::string> model_file;
  std::string output_dir;
  std::string lib_name;
  std::string scope;  // "project" or "global"
  std::optional<std::string> project_dir;
  std::optional<std::string> kicad_config_dir;
};

// Reads the command line (without the program name). Every value is taken as
// it stands, also one that begins with "-". Throws Failure (exit code 2).
Options parse_options(const std::vector<std::string>& args);

struct SymbolMerge {
  std::string text;
  bool replaced = false;  // a symbol of the same name was there and was replaced in place
};

// Merges the symbol `name` of the symbol library text `input` into `library`
// (nullopt: no library yet, a new one is made from the input). Only the bytes
// of the replaced symbol, or the place of the appended one, change; a newer
// format version of the input is carried over. Labels name the files in
// messages. Throws Failure when either text cannot be read.
SymbolMerge merge_symbol(const std::optional<std::string>& library, std::string_view library_label,
                         std::string_view input, std::string_view input_label, std::string_view name);

// The footprint text for the library: its name set to `name`, and, when a
// model location is given, its model elements replaced by one that points
// there. Throws Failure when the text is not a footprint.
std::string place_footprint(std::string_view input, std::string_view input_label, std::string_view name,
                            const std::optional<std::string>& model_uri);

struct TableUpdate {
  std::optional<std::string> text;       // the new table text; nullopt: leave the file as it is
  bool created = false;                  // the file did not exist
  std::optional<std::string> other_uri;  // the nickname is taken by this other location
};

// Registers `nickname` at `uri` in a library table (kind "sym_lib_table" or
// "fp_lib_table"). A missing table starts from `seed` (KiCad's template)
// when given, else empty. `is_ours` says whether an entry's location is ours.
TableUpdate merge_lib_table(const std::optional<std::string>& existing, const std::optional<std::string>& seed,
                            std::string_view kind, std::string_view label, std::string_view seed_label,
                            std::string_view nickname, std::string_view uri, std::string_view descr,
                            const std::function<bool(std::string_view theirs)>& is_ours);

struct Report {
  std::string symbol;
  std::string footprint;
  std::optional<std::string> restart_hint;
  std::vector<std::string> warnings;
};

struct Environment {
  // Where KiCad keeps its stock global library tables.
  std::filesystem::path template_dir = "/usr/share/kicad/template";
};

Report run_import(const Options& options, const Environment& env = {});

// The report as one JSON object: symbol, footprint, restart_hint (null when
// KiCad need not reload anything) and warnings.
std::string report_json(const Report& report);

// A failure reason as printed: the word "Imported" (from a quoted name or
// path) is written in lower case, so no failure reads as a success.
std::string printable_reason(std::string reason);

}  // namespace ovimport
