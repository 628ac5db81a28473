#pragma once
// The check of a library text before it replaces a file of the library: read
// with the tool's own reader, and every number KiCad 9 would refuse, hang on
// or not hold refused with the reason. KiCad refuses or hangs on a whole
// library file for one such value, and every part in it is lost to the user,
// so nothing of an import is written when its merged text fails the check.
#include <optional>
#include <string_view>

namespace ovimport::check {

// A board or footprint keeps coordinates and sizes as 32-bit nanometres (at
// most 2147.483647 mm): the bound leaves 147 mm of room.
inline constexpr double kFootprintLimitMm = 2000;
// A symbol keeps them in 1/10000 mm, 32-bit, and KiCad 9 pulls a value
// beyond about 151,850 mm back to that while it reads; a symbol 180,000 mm
// across has no size it can compute. Within this bound a symbol spans at
// most 100,000 mm.
inline constexpr double kSymbolLimitMm = 25000;
// KiCad brings an angle within one turn a turn at a time (1e12 degrees takes
// seconds, 1e20 never ends); a thousand turns are quick. Stock libraries
// hold angles such as -90 and, for symbol texts in tenths of a degree, 2700.
inline constexpr double kAngleLimitDegrees = 360000;

// Throws Failure naming the library file `label`, the item, its line and
// the value when the text of a symbol library cannot be read or holds a pin
// that does not point at 0, 90, 180 or 270 degrees, an angle that is not
// finite or beyond kAngleLimitDegrees, or a coordinate or size beyond
// kSymbolLimitMm. With `added`, only the (first) symbol of that name is held
// to all of this: the others were in the library before, and KiCad loads them
// as long as their numbers are finite and their pins read as 0, 90, 180 or
// 270 by their whole-number part, as KiCad reads them (90.5 is 90 there).
void symbol_library(std::string_view text, std::string_view label, std::optional<std::string_view> added = {});

// The same for a footprint text, with kFootprintLimitMm. The 3D model
// element is not looked at: its offset, scale and rotation are KiCad's to
// hold as they are.
void footprint(std::string_view text, std::string_view label);

}  // namespace ovimport::check
