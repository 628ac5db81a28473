#pragma once
// The pieces of the "import_part" command that stand on their own: the check
// of a symbol or footprint name, the part number of the 3D model, and the
// message made of the import tool's report.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

// The library every import writes to.
inline constexpr const char* kImportLibName = "orvanta-parts";

// A name written as a quoted string for an error text: in double quotes, with
// backslash and double quote escaped, tab, carriage return, line feed and NUL
// as \t \r \n \0, and other characters that do not print as \u{hex}.
std::string quote_import_name(std::string_view name);

// nullopt when the name may be used as a file name in a KiCad library, else
// "Invalid {kind} name: {quoted name}". Refused: the empty name, "/", "\",
// "..", a leading "-", control characters, and the device names of other
// systems (CON, PRN, AUX, NUL, COM1..9, LPT1..9, any case, before the first ".").
std::optional<std::string> check_import_name(std::string_view kind, std::string_view name);

// The part number of lcscId for the model fetch: white space around it and
// every leading "C" or "c" removed, the rest a signed 64-bit decimal integer.
std::optional<std::int64_t> import_lcsc_number(std::string_view lcsc_id);

// "Imported {lcsc} — symbol: S, footprint: F", then the restart hint and one
// "Warning: " line per text warning, from the tool's standard output (a JSON
// object; anything else gives empty names).
std::string import_success_message(const std::string& lcsc_id, std::string_view tool_stdout);

// The footprint text's file format as KiCad reads it: the highest N of the
// "(version N)" elements of the outermost list (texts in strings and comment
// lines, those that begin with "#", do not count); nullopt when it has none
// or one of them is not a plain whole number.
std::optional<long long> footprint_format_version(std::string_view footprint_text);

// The newest footprint file format that the KiCad of this version directory
// ("9.0", "10.0", ...) reads: 20241229 for 9.x, 20260206 for 10 and newer;
// nullopt for older KiCads, which are given no footprint at all.
std::optional<long long> newest_footprint_format(std::string_view kicad_version);

// nullopt when the footprint text may go to a library of that KiCad, else the
// message that says why not, naming both formats and the KiCad version. A
// version that is not a plain whole number is refused for every KiCad.
std::optional<std::string> footprint_format_refusal(std::string_view footprint_text, std::string_view kicad_version);

// The temporary folders of imports are named "orvanta-import-" and six
// characters, directly in TMPDIR (else /tmp). A running import holds an
// exclusive lock on its folder for as long as it lasts.
inline constexpr const char* kImportTempPrefix = "orvanta-import-";

// Removes the import folders that a program of ours left behind when it ended
// during an import: only directories of that name pattern, owned by this
// user, not locked by the import of any running instance, and unchanged for
// at least `min_age_seconds` (which covers the moment between the making of
// a folder and its lock). Called at start-up; errors are ignored.
// Answers how many folders were removed.
std::size_t clear_stale_import_dirs(long min_age_seconds = 60);

}  // namespace ov
