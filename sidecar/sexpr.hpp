#pragma once
// A small strict reader for KiCad's s-expression files (symbol libraries,
// footprints, library tables).
//
// It reads one parenthesised expression with nothing but white space after
// it, and keeps for every item its byte span in the source, so a caller can
// rewrite one item and copy every other byte as it was. The reader is a loop
// over an explicit stack and the items sit in one flat vector: no recursion,
// however deep the input, and nesting beyond max_depth is refused.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ovimport::sexpr {

enum class Kind : std::uint8_t { List, Atom, String };

inline constexpr std::uint32_t npos = 0xffffffffu;

struct Item {
  Kind kind = Kind::List;
  std::uint32_t parent = npos;
  std::uint32_t first_child = npos;
  std::uint32_t next_sibling = npos;
  std::size_t begin = 0;  // first byte: "(" of a list, the quote of a string
  std::size_t end = 0;    // one past the last byte: after ")" or the closing quote
  std::string text;       // atom as written; string with its escapes decoded; empty for a list
};

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

struct Limits {
  std::size_t max_depth = 1000;
};

class Document {
 public:
  std::vector<Item> items;  // items[0] is the outermost list

  const Item& root() const { return items[0]; }
  const Item& at(std::uint32_t i) const { return items[i]; }
  std::vector<std::uint32_t> children(std::uint32_t list) const;
  // The first child's text when it is an atom (the list's keyword), else "".
  std::string_view head(std::uint32_t list) const;
  // Child lists of `list` whose keyword is `name`, in order.
  std::vector<std::uint32_t> lists_named(std::uint32_t list, std::string_view name) const;
  // The text of the n-th child (0 = the keyword) when it is an atom or a
  // string; nullptr when there is no such child or it is a list.
  const std::string* value(std::uint32_t list, std::size_t n) const;
  // The list's last child, npos for an empty list.
  std::uint32_t last_child(std::uint32_t list) const;
};

// Reads `text`. Throws Error with a message that says what is wrong and where
// ("line L, column C"; columns count bytes from 1).
Document parse(std::string_view text, const Limits& limits = {});

// The text as a KiCad string token: in double quotes, with backslash, double
// quote, line feed, carriage return and tab escaped.
std::string quote(std::string_view text);

}  // namespace ovimport::sexpr
