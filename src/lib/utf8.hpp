#pragma once
#include <cstddef>
#include <string_view>

namespace ov {

// Decodes one code point at s[i]. Returns its length, or 0 with `bad` set to
// the length of the maximal invalid subpart (at least 1). Overlongs,
// surrogates and values above U+10FFFF are invalid.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad);

// True when all of s is well-formed UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace ov
