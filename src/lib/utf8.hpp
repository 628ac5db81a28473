#pragma once
// UTF-8: the one decoder of the native side, and the lossy forms of bytes and
// paths that are shown or written as text.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ov {

// Decodes one code point at s[i]. Returns its length, or 0 with `bad` set to
// the length of the maximal invalid subpart (at least 1). Overlongs,
// surrogates and values above U+10FFFF are invalid.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad);

// True when all of s is well-formed UTF-8.
bool valid_utf8(std::string_view s);

// U+FFFD, what an invalid sequence becomes in the lossy forms.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Bytes decoded as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path in display form (lossy UTF-8 of its bytes).
inline std::string display_path(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace ov
