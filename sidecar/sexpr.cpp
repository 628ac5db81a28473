/*
 * Turns s-expression text into a flat array of items linked by index, and writes strings back as
 * quoted tokens. One left-to-right pass tracks the lists still open on a stack; each token is
 * appended to the array and linked to its parent and previous sibling as it is met, so the array
 * is in source order. The first fault throws an Error with its position, so a caller gets either a
 * whole tree or none. The Document lookups then walk the child and sibling links, which end at
 * npos.
 */
#include "sexpr.hpp"

#include <cstdio>

#include "../src/lib/hex.hpp"

namespace ovimport::sexpr {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The unsigned cast matters: where char is signed, bytes from 0x80 up would be negative, compare
// below 0x20, and make UTF-8 text count as control characters.
bool is_control(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

std::string where(std::string_view text, std::size_t pos) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(pos - line_start + 1);
}

// Going through unsigned char stops sign extension: byte 0xe9 prints as 0xe9, not 0xffffffe9.
std::string byte_hex(char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return buf;
}

// Good for one run, which moves the finished document out.
class Reader {
 public:
  Reader(std::string_view text, const Limits& limits) : text_(text), limits_(limits) {}

  Document run() {
    const std::size_t n = text_.size();
    std::size_t i = 0;
    bool closed_root = false;
    while (i < n) {
      const char c = text_[i];
      if (is_space(c)) {
        ++i;
        continue;
      }
      // Tested before closed_root, so "(a))" is reported as a stray parenthesis and not as text
      // after the end.
      if (c == ')' && open_.empty()) fail(i, "unexpected \")\" with no list open");
      if (closed_root) fail(i, "unexpected text after the end of the outermost list");
      if (c == '(') {
        // With a limit of 1000, the 1000th nested list still opens and the next is refused.
        if (open_.size() >= limits_.max_depth) {
          fail(i, "lists nested deeper than " + std::to_string(limits_.max_depth) + " levels");
        }
        // The item must be added before its index is pushed, or the list would become its own
        // parent. Its end is provisional until the closing parenthesis sets it.
        std::uint32_t idx = add(Kind::List, i, i + 1, {});
        open_.push_back(idx);
        last_.push_back(npos);
        ++i;
      } else if (c == ')') {
        doc_.items[open_.back()].end = i + 1;
        open_.pop_back();
        last_.pop_back();
        ++i;
        if (open_.empty()) closed_root = true;
      } else if (open_.empty()) {
        fail(i, "expected \"(\": the text must be one parenthesised list");
      } else if (c == '"') {
        i = read_string(i);
      } else {
        i = read_atom(i);
      }
    }
    if (!open_.empty()) {
      const std::size_t count = open_.size();
      fail_at(doc_.items[open_.back()].begin, std::to_string(count) + (count == 1 ? " list is" : " lists are") +
                                                  " not closed at the end of the text; the innermost one opens");
    }
    if (doc_.items.empty()) throw Error("no expression: the text is empty or only white space");
    return std::move(doc_);
  }

 private:
  [[noreturn]] void fail(std::size_t pos, const std::string& what) { throw Error(what + " at " + where(text_, pos)); }
  [[noreturn]] void fail_at(std::size_t pos, const std::string& what) { fail(pos, what); }

  // Links the new item under the innermost open list, then appends it. Links are indices, not
  // pointers, because the vector may move its items as it grows.
  std::uint32_t add(Kind kind, std::size_t begin, std::size_t end, std::string text) {
    const auto idx = static_cast<std::uint32_t>(doc_.items.size());
    Item item;
    item.kind = kind;
    item.begin = begin;
    item.end = end;
    item.text = std::move(text);
    if (!open_.empty()) {
      item.parent = open_.back();
      if (last_.back() == npos) {
        doc_.items[open_.back()].first_child = idx;
      } else {
        doc_.items[last_.back()].next_sibling = idx;
      }
      last_.back() = idx;
    }
    doc_.items.push_back(std::move(item));
    return idx;
  }

  // A token must end at white space, a parenthesis or the end of the text.
  void check_boundary(std::size_t pos, const char* what) {
    if (pos < text_.size() && !is_space(text_[pos]) && text_[pos] != '(' && text_[pos] != ')') {
      fail(pos, std::string("unexpected character right after ") + what);
    }
  }

  // Takes the offset of the opening quote and returns the offset just past the closing one. The
  // item's text is the decoded value, while its span covers the raw token with both quotes.
  std::size_t read_string(std::size_t start) {
    const std::size_t n = text_.size();
    std::string value;
    std::size_t j = start + 1;
    for (;;) {
      // Reported at the opening quote, since the end of the text says nothing about which string
      // was left open.
      if (j >= n) fail(start, "the string is not closed; it opens");
      const char ch = text_[j];
      if (ch == '"') break;
      if (ch == '\n' || ch == '\r') fail(j, "line break inside a string (write it as \\n)");
      // A raw tab is accepted as it stands; other control characters have to be written as
      // escapes.
      if (is_control(ch) && ch != '\t') fail(j, "control character " + byte_hex(ch) + " inside a string");
      if (ch != '\\') {
        value += ch;
        ++j;
        continue;
      }
      if (j + 1 >= n) fail(start, "the string is not closed; it opens");
      const char e = text_[j + 1];
      j += 2;
      switch (e) {
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'a': value += '\a'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'v': value += '\v'; break;
        // Takes one or two hex digits and no more: \x41 is 4 * 16 + 1 = 65, "A", and in \x414 the
        // last 4 is an ordinary character.
        case 'x': {
          int v = 0;
          int digits = 0;
          while (digits < 2 && j < n && ov::hex_value(text_[j]) >= 0) {
            v = v * 16 + ov::hex_value(text_[j]);
            ++j;
            ++digits;
          }
          if (digits == 0) fail(j - 2, "escape \\x without hexadecimal digits");
          value += static_cast<char>(v);
          break;
        }
        default:
          // Up to three octal digits, the first already in e: \101 goes 1, 8, 65. Three digits can
          // reach 511, so \400 (256) is refused because it does not fit a byte. Subtracting digits
          // + 1 from j leads back to the backslash.
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            int digits = 1;
            while (digits < 3 && j < n && text_[j] >= '0' && text_[j] <= '7') {
              v = v * 8 + (text_[j] - '0');
              ++j;
              ++digits;
            }
            if (v > 255) fail(j - digits - 1, "octal escape above \\377");
            // A byte of 0x80 or more may be just part of a UTF-8 character, so the message shows
            // it in hex rather than raw.
            value += static_cast<char>(v);
          } else if (is_control(e) || static_cast<unsigned char>(e) >= 0x80) {
            fail(j - 2, "unknown escape: a backslash before byte " + byte_hex(e));
          } else {
            fail(j - 2, std::string("unknown escape \\") + e);
          }
      }
    }
    add(Kind::String, start, j + 1, std::move(value));
    // Refuses "a""b" and "a"b, which would otherwise read as two items with nothing between them.
    // Bare words need no such check, as they run up to a boundary.
    check_boundary(j + 1, "a string");
    return j + 1;
  }

  // Called with start on a character that is no space, parenthesis or quote, so it consumes at
  // least one byte or throws; an atom is never empty and the main loop always advances.
  std::size_t read_atom(std::size_t start) {
    const std::size_t n = text_.size();
    std::size_t j = start;
    while (j < n && !is_space(text_[j]) && text_[j] != '(' && text_[j] != ')') {
      if (text_[j] == '"') fail(j, "a double quote inside a bare word");
      if (is_control(text_[j])) fail(j, "control character " + byte_hex(text_[j]));
      ++j;
    }
    add(Kind::Atom, start, j, std::string(text_.substr(start, j - start)));
    return j;
  }

  std::string_view text_;
  Limits limits_;
  Document doc_;
  std::vector<std::uint32_t> open_;
  // Parallel to open_: the latest child of each open list, npos while it has none. This lets add
  // append a sibling without walking the chain, and both stacks must be pushed and popped
  // together.
  std::vector<std::uint32_t> last_;
};

}  // namespace

std::vector<std::uint32_t> Document::children(std::uint32_t list) const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = items[list].first_child; c != npos; c = items[c].next_sibling) out.push_back(c);
  return out;
}

// The view points into the item's own text, so it must not outlive the document or a change to its
// items. A list that starts with a string or another list gives an empty view.
std::string_view Document::head(std::uint32_t list) const {
  const Item& l = items[list];
  if (l.kind != Kind::List || l.first_child == npos) return {};
  const Item& h = items[l.first_child];
  return h.kind == Kind::Atom ? std::string_view(h.text) : std::string_view();
}

// Looks at direct children only. An empty name would match the lists that have no keyword.
std::vector<std::uint32_t> Document::lists_named(std::uint32_t list, std::string_view name) const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = items[list].first_child; c != npos; c = items[c].next_sibling) {
    if (items[c].kind == Kind::List && head(c) == name) out.push_back(c);
  }
  return out;
}

// For (at 1 2), n = 2 gives "2" and n = 3 runs off the chain to nullptr. The pointer refers into
// items and has the same lifetime limits as the view from head.
const std::string* Document::value(std::uint32_t list, std::size_t n) const {
  std::uint32_t c = items[list].first_child;
  for (std::size_t k = 0; c != npos && k < n; ++k) c = items[c].next_sibling;
  if (c == npos || items[c].kind == Kind::List) return nullptr;
  return &items[c].text;
}

// Walks the whole sibling chain, so the cost grows with the number of children.
std::uint32_t Document::last_child(std::uint32_t list) const {
  std::uint32_t last = npos;
  for (std::uint32_t c = items[list].first_child; c != npos; c = items[c].next_sibling) last = c;
  return last;
}

Document parse(std::string_view text, const Limits& limits) { return Reader(text, limits).run(); }

// Backslash is escaped along with the quote so that parse decodes the result to the same text: a\b
// becomes "a\\b". Bytes outside the five cases, UTF-8 included, are copied unchanged.
std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace ovimport::sexpr
