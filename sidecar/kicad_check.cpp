#include "kicad_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "sexpr.hpp"

namespace ovimport::check {
namespace {

using sexpr::Document;
using sexpr::Kind;
using sexpr::npos;

// Lists whose numbers are coordinates or sizes in millimetres (in "at" the
// third number is an angle).
constexpr std::string_view kMeasures[] = {"at",     "xy",   "start",     "end",   "mid",    "center", "radius",
                                          "length", "size", "thickness", "width", "offset", "drill"};

bool is_measure(std::string_view head) {
  return std::find(std::begin(kMeasures), std::end(kMeasures), head) != std::end(kMeasures);
}

bool is_group(std::string_view head) {
  return head == "pts" || head == "stroke" || head == "effects" || head == "font";
}

// The atom's value when it is written as a number (strtod's whole text; a
// value too large for a double is infinite), else nullopt.
std::optional<double> number_of(const std::string& atom) {
  if (atom.empty()) return std::nullopt;
  const char c = atom[0];
  if (!(c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9') || c == 'n' || c == 'N' || c == 'i' || c == 'I')) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double v = std::strtod(atom.c_str(), &end);
  if (end != atom.c_str() + atom.size()) return std::nullopt;
  return v;
}

std::size_t line_of(std::string_view text, std::size_t pos) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
}

// A pin's angle as KiCad 9 reads it: the whole number its text begins with.
bool kicad_reads_right_angle(const std::string& atom) {
  const long a = std::strtol(atom.c_str(), nullptr, 10);
  return a == 0 || a == 90 || a == 180 || a == 270;
}

class Checker {
 public:
  Checker(std::string_view text, std::string_view label, double limit, bool symbols,
          std::optional<std::string_view> added = std::nullopt)
      : text_(text), label_(label), limit_(limit), symbols_(symbols), added_(added) {}

  void run(std::string_view what) {
    try {
      doc_ = sexpr::parse(text_);
    } catch (const sexpr::Error& e) {
      throw Failure(show(label_) + " would not read as " + std::string(what) + " (" + e.what() +
                    "); nothing was imported");
    }
    // With a symbol named as the one added, the library's other symbols
    // were there before: they are judged as KiCad reads them, not held to
    // our bounds. The first of that name is the one the merge put in.
    std::uint32_t added = npos;
    if (added_) {
      for (std::uint32_t s : doc_.lists_named(0, "symbol")) {
        const std::string* n = doc_.value(s, 1);
        if (n != nullptr && *n == *added_) {
          added = s;
          break;
        }
      }
    }
    // Depth first over an explicit stack: the reader allows deep nesting.
    std::vector<std::pair<std::uint32_t, bool>> stack{{0, !added_}};
    while (!stack.empty()) {
      const auto [list, ours] = stack.back();
      stack.pop_back();
      const std::string_view head = doc_.head(list);
      if (!symbols_ && head == "model") continue;
      if (is_measure(head)) numbers(list, head, ours);
      for (std::uint32_t c = doc_.at(list).first_child; c != npos; c = doc_.at(c).next_sibling) {
        if (doc_.at(c).kind == Kind::List) stack.emplace_back(c, ours || c == added);
      }
    }
  }

 private:
  // `ours`: the numbers are of what the import adds, held to every bound;
  // else only what KiCad refuses to read is a fault.
  void numbers(std::uint32_t list, std::string_view head, bool ours) {
    // The item the numbers belong to, past the lists that only group them.
    std::uint32_t owner = doc_.at(list).parent;
    while (owner != npos && is_group(doc_.head(owner))) owner = doc_.at(owner).parent;
    const bool pin = symbols_ && head == "at" && owner != npos && doc_.head(owner) == "pin";
    std::size_t k = 0;
    for (std::uint32_t c = doc_.at(list).first_child; c != npos; c = doc_.at(c).next_sibling, ++k) {
      const sexpr::Item& item = doc_.at(c);
      if (k == 0 || item.kind != Kind::Atom) continue;
      const std::optional<double> v = number_of(item.text);
      if (!v) continue;
      // Named only for a fault: the line is counted from the start of the text.
      const auto line = [&] { return " at line " + std::to_string(line_of(text_, item.begin)); };
      const auto where = [&] { return "(" + std::string(head) + " …) of " + describe(owner) + line(); };
      const auto not_right_angle = [&] {
        fault(describe(owner) + line() + " points at " + item.text +
              " degrees, and KiCad takes only 0, 90, 180 or 270");
      };
      if (!std::isfinite(*v)) fault(where() + " holds " + item.text + ", which is not a finite number");
      if (!ours) {
        if (pin && k == 3 && !kicad_reads_right_angle(item.text)) not_right_angle();
        continue;
      }
      if (head == "at" && k == 3) {
        if (pin && *v != 0 && *v != 90 && *v != 180 && *v != 270) not_right_angle();
        if (std::fabs(*v) > kAngleLimitDegrees) {
          fault(where() + " turns by " + item.text + " degrees, beyond ±" + format(kAngleLimitDegrees) +
                " (KiCad would take too long to bring it within one turn)");
        }
      } else if (std::fabs(*v) > limit_) {
        fault(where() + " holds " + item.text + ", beyond ±" + format(limit_) + " mm (what KiCad holds)");
      }
    }
  }

  static std::string format(double v) { return std::to_string(static_cast<long long>(v)); }

  // An item as a message names it: its keyword and its name (a pin by its
  // number), and the symbol it belongs to.
  std::string describe(std::uint32_t list) const {
    if (list == npos) return "the file";
    std::string out(doc_.head(list));
    const std::string* name = nullptr;
    if (out == "pin") {
      for (std::uint32_t n : doc_.lists_named(list, "number")) name = doc_.value(n, 1);
    } else if (doc_.at(list).first_child != npos) {
      const std::uint32_t second = doc_.at(doc_.at(list).first_child).next_sibling;
      if (second != npos && doc_.at(second).kind == Kind::String) name = &doc_.at(second).text;
    }
    if (out.empty()) out = "a list";
    if (name != nullptr) out += " " + show(*name);
    if (out.rfind("symbol", 0) != 0) {
      for (std::uint32_t p = doc_.at(list).parent; p != npos; p = doc_.at(p).parent) {
        if (doc_.head(p) != "symbol") continue;
        if (const std::string* s = doc_.value(p, 1)) out += " of symbol " + show(*s);
        break;
      }
    }
    return out;
  }

  [[noreturn]] void fault(const std::string& what) const {
    throw Failure(show(label_) + " would not load in KiCad: " + what + "; nothing was imported");
  }

  std::string_view text_;
  std::string_view label_;
  double limit_;
  bool symbols_;
  std::optional<std::string_view> added_;
  Document doc_;
};

}  // namespace

void symbol_library(std::string_view text, std::string_view label, std::optional<std::string_view> added) {
  Checker(text, label, kSymbolLimitMm, true, added).run("a KiCad symbol library");
}

void footprint(std::string_view text, std::string_view label) {
  Checker(text, label, kFootprintLimitMm, false).run("a KiCad footprint");
}

}  // namespace ovimport::check
