#pragma once
// The pieces of the "import_part" command that stand on their own: the check
// of a symbol or footprint name, the part number of the 3D model, and the
// message made of the import tool's report.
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

}  // namespace ov
