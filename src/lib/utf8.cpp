/*
 * Decodes and checks UTF-8 one code point at a time. valid_utf8 and lossy_utf8 both step through
 * their input with decode_utf8, advancing by the returned length; on 0 the first gives up and the
 * second skips bad bytes.
 */
#include "lib/utf8.hpp"

namespace ov {

size_t decode_utf8(std::string_view s, size_t i, char32_t& cp, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    // Only the second byte's range narrows: E0 80 would be overlong, ED A0 a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char cc = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) {
      bad = k;
      return 0;
    }
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (cc & 0x3F);
  }
  return need + 1;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t n = decode_utf8(s, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t n = decode_utf8(bytes, i, cp, bad);
    if (n == 0) {
      // E2 82 41 gives one replacement for two bytes, then A.
      out.append(kReplacementCharacter);
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace ov
