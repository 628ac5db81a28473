/*
 * Imports one KiCad symbol, its footprint and an optional 3D model into a library folder, and
 * enters that library in KiCad's symbol and footprint library tables. The command line becomes
 * Options, and run_import drives the rest. It locks the output folder, reads all input, lets
 * merge_symbol, place_footprint and merge_lib_table work out the new texts in memory, checks them,
 * and only then writes. Those functions parse a text, collect Edits as byte ranges of it and
 * splice them in, so whatever is not edited keeps its exact bytes. Problems that end the import
 * are thrown as Failure; the others become warnings in the Report, which report_json turns into
 * text.
 */
#include "import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "../src/lib/model_limit.hpp"
#include "fsio.hpp"
#include "kicad_check.hpp"
#include "sexpr.hpp"

namespace fs = std::filesystem;

namespace ovimport {

namespace {

// The code point of the C1 control character (U+0080 to U+009F) that starts
// at text[i], or -1.
int c1_control_at(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size() || static_cast<unsigned char>(text[i]) != 0xC2) return -1;
  const auto next = static_cast<unsigned char>(text[i + 1]);
  return next >= 0x80 && next <= 0x9F ? next : -1;
}

}  // namespace

// Bytes from 0x80 up that are not part of a C1 control are copied as they are, so names in other
// scripts stay readable. The result is for messages only: sexpr::quote makes the strings that go
// into KiCad files.
std::string show(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    auto u = static_cast<unsigned char>(c);
    if (const int cp = c1_control_at(text, i); cp >= 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
      // The character took two bytes; without this step its second byte would be copied raw behind
      // the escape.
      ++i;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The remaining ASCII controls and DEL have no short form: the byte 0x1B comes out as
        // \x1b.
        if (u < 0x20 || u == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(u));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Turns each "Imported" into "imported", so the capitalised word is nowhere in the result. The
// length stays the same, and searching on from at + 1 passes the place just changed.
std::string printable_reason(std::string reason) {
  for (std::size_t at = reason.find("Imported"); at != std::string::npos; at = reason.find("Imported", at + 1)) {
    reason[at] = 'i';
  }
  return reason;
}

namespace {

using sexpr::Document;
using sexpr::Kind;
using sexpr::npos;

// ---- command line -----------------------------------------------------------

Failure usage(const std::string& reason) { return Failure(reason, 2); }

// Throws a usage Failure for the first rule the name breaks. `is_file_name` is set for names that
// become a file or folder name (footprint and library); a symbol name is only a string inside the
// library, so it may hold "/".
void check_name(std::string_view what, const std::string& name, bool is_file_name) {
  if (name.empty()) throw usage("the " + std::string(what) + " is empty");
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(u));
      throw usage("the " + std::string(what) + " " + show(name) + " contains a control character (byte " + buf + ")");
    }
  }
  // C1 controls span two bytes, so the loop over single bytes above cannot see them; this one goes
  // by position.
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (const int cp = c1_control_at(name, i); cp >= 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
      throw usage("the " + std::string(what) + " " + show(name) + " contains a control character (" + buf + ")");
    }
  }
  if (name.find(':') != std::string::npos) {
    throw usage("the " + std::string(what) + " " + show(name) +
                " contains \":\", which KiCad reserves to separate a library from a name");
  }
  if (is_file_name) {
    if (name.find('/') != std::string::npos) {
      throw usage("the " + std::string(what) + " " + show(name) + " contains \"/\"");
    }
    if (name == "." || name == "..") throw usage("the " + std::string(what) + " must not be " + show(name));
  }
}

// For directories, where ":" and "/" are ordinary. The output directory's text can end up in the
// uri of a table or of a model, inside a quoted string.
void check_path_text(std::string_view what, const std::string& path) {
  if (path.empty()) throw usage("the " + std::string(what) + " is empty");
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      throw usage("the " + std::string(what) + " " + show(path) + " contains a control character");
    }
  }
}

// ---- text edits ---------------------------------------------------------------

struct Edit {
  // The half-open byte range [begin, end) of the source gives way to `text`. Equal ends make it an
  // insertion, an empty `text` a removal.
  std::size_t begin;
  std::size_t end;
  std::string text;
};

std::string apply_edits(std::string_view src, std::vector<Edit> edits) {
  // An insertion must go before a removal that starts at the same byte, hence the second key. On
  // "abcdef", removing [1,3) and inserting "X" at 1 gives "aXdef": the insertion leaves pos at 1,
  // then the removal moves it to 3. place_footprint relies on this when a model follows the last
  // child it keeps.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
  std::string out;
  out.reserve(src.size());
  std::size_t pos = 0;
  for (const Edit& e : edits) {
    out.append(src.substr(pos, e.begin - pos));
    out += e.text;
    pos = e.end;
  }
  // The rest after the last edit; with no edits at all this is the whole source.
  out.append(src.substr(pos));
  return out;
}

// The first line break decides for the whole text. A text without one counts as LF.
bool uses_crlf(std::string_view text) {
  std::size_t i = text.find('\n');
  return i != std::string_view::npos && i > 0 && text[i - 1] == '\r';
}

// The text with its line ends made those of the file it goes into. Line
// breaks only ever stand between tokens: the reader refuses them in strings.
std::string with_line_ends(std::string_view text, bool crlf) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Drops the CR of each CRLF, so both kinds of line end arrive at the next line as a bare LF.
    // "a\r\nb" then becomes "a\nb", or "a\r\nb" again when `crlf` is set, never "\r\r\n".
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' && crlf) out += '\r';
    out += c;
  }
  return out;
}

// What goes before a new item placed after `after`, so that it sits on a line
// of its own with the same indentation, or on the same line when `after` does
// not start a line of its own.
struct Placement {
  // When false, the callers put one space before the new item and `indent` stays empty.
  bool own_line = false;
  std::string indent;
};

// `after` is the item the new one follows. `after_is_head` says that the list holds nothing beyond
// its keyword (for a footprint, its name), so there is no sibling whose indentation could be
// copied.
Placement placement_of(std::string_view src, const sexpr::Item& after, std::string_view fallback_indent,
                       bool after_is_head) {
  if (after_is_head) return {true, std::string(fallback_indent)};
  // Steps back over the blanks before the item. In "\n\t\t(pad 1)" it stops behind the line break
  // and the indent is two tabs; in "(a) (b)" it stops at the closing bracket of "(a)", so the new
  // item stays on that line.
  std::size_t k = after.begin;
  while (k > 0 && (src[k - 1] == ' ' || src[k - 1] == '\t')) --k;
  if (k > 0 && src[k - 1] == '\n') return {true, std::string(src.substr(k, after.begin - k))};
  return {false, {}};
}

// The span that removes a child together with the white space before it.
Edit removal_of(const Document& doc, std::uint32_t list, std::uint32_t child) {
  // Starts right behind the opening bracket, then moves to the end of each sibling before `child`.
  // Removing "(b)" from "(x (a) (b) (c))" takes " (b)" and leaves "(x (a) (c))". Two neighbours
  // removed together touch but do not overlap, as apply_edits needs.
  std::size_t from = doc.at(list).begin + 1;
  for (std::uint32_t c = doc.at(list).first_child; c != npos && c != child; c = doc.at(c).next_sibling) {
    from = doc.at(c).end;
  }
  return {from, doc.at(child).end, {}};
}

// Turns the reader's error into a Failure for the user: what could not be read, then the reader's
// reason in brackets. `suffix` lets callers add that an existing file was left unchanged.
Document parse_or_fail(std::string_view text, const std::string& prefix, const std::string& suffix = {}) {
  try {
    return sexpr::parse(text);
  } catch (const sexpr::Error& e) {
    throw Failure(prefix + " (" + e.what() + ")" + suffix);
  }
}

// The root list must begin with one of `heads`. A text can parse well and still be another kind of
// file, and the edits below rely on the layout of the right one.
void expect_head(const Document& doc, std::initializer_list<std::string_view> heads, std::string_view label,
                 std::string_view what) {
  std::string_view head = doc.head(0);
  for (std::string_view h : heads) {
    if (head == h) return;
  }
  throw Failure(show(label) + " is not " + std::string(what) + ": it begins with " +
                (head.empty() ? std::string("no keyword") : "(" + std::string(head)));
}

// The item number of the first symbol of that name, or npos; should a name occur twice, the later
// ones are not seen.
std::uint32_t find_symbol(const Document& doc, std::string_view name) {
  for (std::uint32_t s : doc.lists_named(0, "symbol")) {
    const std::string* n = doc.value(s, 1);
    if (n != nullptr && *n == name) return s;
  }
  return npos;
}

// The name a derived symbol gives in its (extends ...), or nullopt for a symbol that stands alone.
// Whether that parent exists is for the caller to find out.
std::optional<std::string> parent_of(const Document& doc, std::uint32_t symbol) {
  for (std::uint32_t e : doc.lists_named(symbol, "extends")) {
    if (const std::string* p = doc.value(e, 1)) return *p;
  }
  return std::nullopt;
}

// The number, and the item that holds it so that merge_symbol can overwrite just that item. Only
// the first version list counts.
std::optional<std::pair<long long, std::uint32_t>> version_of(const Document& doc) {
  for (std::uint32_t v : doc.lists_named(0, "version")) {
    std::uint32_t atom = doc.at(v).first_child == npos ? npos : doc.at(doc.at(v).first_child).next_sibling;
    if (atom == npos || doc.at(atom).kind != Kind::Atom) return std::nullopt;
    const std::string& t = doc.at(atom).text;
    long long n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole text must be a number: "7" is one, "7x" is not. With nullopt merge_symbol leaves
    // the library's version alone.
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return std::make_pair(n, atom);
  }
  return std::nullopt;
}

// ---- locations ----------------------------------------------------------------

fs::path normal(const fs::path& p) {
  // Gives one spelling per place, so that paths can be compared: links resolved as far as the path
  // exists, "." and ".." removed. A path that cannot be resolved is only made absolute.
  std::error_code ec;
  fs::path q = fs::weakly_canonical(p, ec);
  if (ec) q = fs::absolute(p, ec);
  q = q.lexically_normal();
  // Drops a trailing slash, since "/a/b/" and "/a/b" are different paths to std::filesystem. The
  // root itself stays.
  if (!q.has_filename() && q.has_parent_path() && q != q.root_path()) q = q.parent_path();
  return q;
}

// KiCad's own variable for the project directory. location writes it and location_path expands it,
// so both must use the same text.
constexpr std::string_view kProjectVar = "${KIPRJMOD}";

// The location as KiCad should find it: below the project directory relative
// to ${KIPRJMOD}, anywhere else as an absolute path.
std::string location(const fs::path& target, const std::optional<fs::path>& project_dir) {
  fs::path t = normal(target);
  if (project_dir) {
    fs::path base = normal(*project_dir);
    fs::path rel = t.lexically_relative(base);
    // With the project at /p, /p/lib/a.pretty becomes ${KIPRJMOD}/lib/a.pretty. For /q/a.pretty
    // the relative path begins with "..", so the absolute one is used. Whole path elements are
    // compared: a folder inside the project named "..x" still counts as inside.
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") {
      return std::string(kProjectVar) + "/" + rel.generic_string();
    }
  }
  return t.string();
}

// The path a location of the forms the tool writes names, its links not
// followed: ${KIPRJMOD}/... below the project directory, or an absolute
// path. nullopt for any other form.
std::optional<fs::path> location_path(std::string_view uri, const std::optional<fs::path>& project_dir) {
  std::string s(uri);
  // Only the variable at the very start is replaced; any other variable stays as text, which
  // leaves the path not absolute and gives nullopt below.
  if (project_dir && s.rfind(kProjectVar, 0) == 0) s = project_dir->string() + s.substr(kProjectVar.size());
  fs::path p(s);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Where such a location leads.
std::optional<fs::path> expanded_location(std::string_view uri, const std::optional<fs::path>& project_dir) {
  auto p = location_path(uri, project_dir);
  if (p) p = normal(*p);
  return p;
}

// Equal texts match even in a form that cannot be expanded. Otherwise both must lead to the same
// place: with the project at /p, "${KIPRJMOD}/a.pretty" and "/p/a.pretty" match. Two different
// texts of which one cannot be expanded do not.
bool same_location(std::string_view ours, std::string_view theirs, const std::optional<fs::path>& project_dir) {
  if (ours == theirs) return true;
  auto a = expanded_location(ours, project_dir);
  auto b = expanded_location(theirs, project_dir);
  return a && b && *a == *b;
}

bool has_model_element(const Document& fp) {
  for (std::uint32_t c : fp.children(0)) {
    if (fp.at(c).kind == Kind::List && fp.head(c) == "model") return true;
  }
  return false;
}

}  // namespace

// ---- command line ---------------------------------------------------------------

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  // Optional, so that an option not given can be told from one given an empty value; the two get
  // different messages.
  std::optional<std::string> symbol_file, symbol_name, footprint_file, footprint_name, output_dir, lib_name, scope;
  struct Slot {
    std::string_view name;
    std::optional<std::string>* value;
  };
  // Options that take a value; a new one needs a row here. The rows for the model, project and
  // configuration directories point straight into `o`, where they stay optional.
  const Slot slots[] = {
      {"--symbol-file", &symbol_file},
      {"--symbol-name", &symbol_name},
      {"--footprint-file", &footprint_file},
      {"--footprint-name", &footprint_name},
      {"--model-file", &o.model_file},
      {"--output-dir", &output_dir},
      {"--lib-name", &lib_name},
      {"--scope", &scope},
      {"--project-dir", &o.project_dir},
      {"--kicad-config-dir", &o.kicad_config_dir},
  };
  bool from_files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--from-files") {
      if (from_files) throw usage("the option --from-files is given twice");
      from_files = true;
      continue;
    }
    const Slot* slot = nullptr;
    for (const Slot& s : slots) {
      if (a == s.name) slot = &s;
    }
    if (slot == nullptr) {
      if (!a.empty() && a[0] == '-') throw usage("unknown option " + show(a));
      throw usage("unexpected argument " + show(a) + ": every value follows its option");
    }
    // The next argument is the value whatever it looks like: "--lib-name --scope" names the
    // library "--scope".
    if (i + 1 >= args.size()) throw usage("the option " + std::string(slot->name) + " needs a value");
    // A second value is refused rather than silently winning over the first.
    if (slot->value->has_value()) throw usage("the option " + std::string(slot->name) + " is given twice");
    *slot->value = args[++i];
  }
  if (!from_files) throw usage("the option --from-files is missing (the tool reads its input from files only)");
  // Moves the value out, so each of the locals is good for one call only.
  auto need = [](std::optional<std::string>& v, std::string_view name) {
    if (!v) throw usage("the option " + std::string(name) + " is missing");
    return std::move(*v);
  };
  o.symbol_file = need(symbol_file, "--symbol-file");
  o.symbol_name = need(symbol_name, "--symbol-name");
  o.footprint_file = need(footprint_file, "--footprint-file");
  o.footprint_name = need(footprint_name, "--footprint-name");
  o.output_dir = need(output_dir, "--output-dir");
  o.lib_name = need(lib_name, "--lib-name");
  o.scope = need(scope, "--scope");

  if (o.scope != "project" && o.scope != "global") {
    throw usage("the scope must be \"project\" or \"global\", not " + show(o.scope));
  }
  // Each scope needs its own directory and refuses the other's. run_import dereferences the one
  // its scope calls for without asking again.
  if (o.scope == "project") {
    if (!o.project_dir) throw usage("the option --project-dir is missing (project scope needs it)");
    if (o.kicad_config_dir) throw usage("the option --kicad-config-dir belongs to global scope, not project scope");
    check_path_text("project directory", *o.project_dir);
  } else {
    if (!o.kicad_config_dir) throw usage("the option --kicad-config-dir is missing (global scope needs it)");
    if (o.project_dir) throw usage("the option --project-dir belongs to project scope, not global scope");
    check_path_text("KiCad configuration directory", *o.kicad_config_dir);
  }
  // The footprint and library names become file names in run_import, the symbol name does not;
  // that is what the last argument says.
  check_name("symbol name", o.symbol_name, false);
  check_name("footprint name", o.footprint_name, true);
  check_name("library name", o.lib_name, true);
  check_path_text("output directory", o.output_dir);
  if (o.symbol_file.empty()) throw usage("the symbol file path is empty");
  if (o.footprint_file.empty()) throw usage("the footprint file path is empty");
  if (o.model_file && o.model_file->empty()) throw usage("the model file path is empty");
  return o;
}

// ---- symbol library ---------------------------------------------------------------

SymbolMerge merge_symbol(const std::optional<std::string>& library, std::string_view library_label,
                         std::string_view input, std::string_view input_label, std::string_view name) {
  // The input is judged before the library, so a wrong input file is reported whether or not there
  // is a library yet.
  Document in = parse_or_fail(input, "cannot read the symbol file " + show(input_label));
  expect_head(in, {"kicad_symbol_lib"}, input_label, "a KiCad symbol library");
  const std::uint32_t sym = find_symbol(in, name);
  if (sym == npos) throw Failure("the symbol file " + show(input_label) + " holds no symbol " + show(name));
  // The symbol's exact bytes, nested lists and layout included; an existing library gets this text
  // with only its line ends adapted.
  const std::string_view sym_text = input.substr(in.at(sym).begin, in.at(sym).end - in.at(sym).begin);
  const std::optional<std::string> parent = parent_of(in, sym);

  // No library yet: the parent must come from the input. With a library, further down, the parent
  // must be there already, because only the one symbol is added.
  if (!library) {
    // A new library: the input itself, without its other symbols (the parent
    // a derived symbol extends stays).
    if (parent && find_symbol(in, *parent) == npos) {
      throw Failure("the symbol " + show(name) + " extends " + show(*parent) + ", which " + show(input_label) +
                    " does not hold");
    }
    std::vector<Edit> edits;
    for (std::uint32_t s : in.lists_named(0, "symbol")) {
      const std::string* n = in.value(s, 1);
      // Compared by item, not by name, so a second symbol of the same name in the input goes too.
      if (s == sym || (parent && n != nullptr && *n == *parent)) continue;
      edits.push_back(removal_of(in, 0, s));
    }
    return {apply_edits(input, std::move(edits)), false};
  }

  const std::string suffix = "; it was left unchanged";
  Document lib = parse_or_fail(*library, "cannot read the symbol library " + show(library_label), suffix);
  // expect_head takes no suffix, so its Failure is caught and thrown again with the library's note
  // added.
  try {
    expect_head(lib, {"kicad_symbol_lib"}, library_label, "a KiCad symbol library");
  } catch (const Failure& f) {
    throw Failure(f.what() + suffix);
  }
  if (parent && find_symbol(lib, *parent) == npos) {
    throw Failure("the symbol " + show(name) + " extends " + show(*parent) + ", which the library " +
                  show(library_label) + " does not hold; the library was left unchanged");
  }
  const bool crlf = uses_crlf(*library);
  std::vector<Edit> edits;
  auto in_version = version_of(in);
  auto lib_version = version_of(lib);
  // The version only ever rises: a library at 7 that takes a symbol from a file at 8 becomes 8,
  // while the reverse leaves it at 8. If either number cannot be read, nothing changes.
  if (in_version && lib_version && in_version->first > lib_version->first) {
    const sexpr::Item& v = lib.at(lib_version->second);
    edits.push_back({v.begin, v.end, std::to_string(in_version->first)});
  }
  SymbolMerge result;
  const std::uint32_t old = find_symbol(lib, name);
  if (old != npos) {
    // Replaced where it stands, so the order of the symbols and the white space around it stay.
    edits.push_back({lib.at(old).begin, lib.at(old).end, with_line_ends(sym_text, crlf)});
    result.replaced = true;
  } else {
    const std::uint32_t last = lib.last_child(0);
    // A new symbol goes right behind the last child, ahead of the white space before the closing
    // bracket, which keeps its own line.
    const std::size_t at = last == npos ? lib.root().begin + 1 : lib.at(last).end;
    Placement p = placement_of(*library, lib.at(last == npos ? 0 : last), "\t", last == lib.root().first_child);
    std::string piece = with_line_ends(sym_text, crlf);
    edits.push_back({at, at, p.own_line ? (crlf ? "\r\n" : "\n") + p.indent + piece : " " + piece});
  }
  result.text = apply_edits(*library, std::move(edits));
  return result;
}

// ---- footprint ------------------------------------------------------------------------

std::string place_footprint(std::string_view input, std::string_view input_label, std::string_view name,
                            const std::optional<std::string>& model_uri) {
  Document fp = parse_or_fail(input, "cannot read the footprint file " + show(input_label));
  expect_head(fp, {"footprint", "module"}, input_label, "a KiCad footprint");
  const std::uint32_t head = fp.root().first_child;
  const std::uint32_t name_item = fp.at(head).next_sibling;
  // The name is the item right after the keyword. A list in that place means there is none, and
  // rewriting it would destroy a part of the footprint.
  if (name_item == npos || fp.at(name_item).kind == Kind::List) {
    throw Failure(show(input_label) + " is a footprint without a name");
  }
  std::vector<Edit> edits;
  // A right name without quotes is rewritten as a quoted string as well. A name that is already
  // right gives no edit.
  if (fp.at(name_item).text != name || fp.at(name_item).kind != Kind::String) {
    edits.push_back({fp.at(name_item).begin, fp.at(name_item).end, sexpr::quote(name)});
  }
  // Without a new model the input's own model elements stay as they are; with one, all of them go
  // and a single new element takes their place.
  if (model_uri) {
    // The last child that stays is the anchor for the new model. A removed one cannot be, since
    // its bytes are gone from the result.
    std::uint32_t kept_last = name_item;
    for (std::uint32_t c : fp.children(0)) {
      if (fp.at(c).kind == Kind::List && fp.head(c) == "model") {
        edits.push_back(removal_of(fp, 0, c));
      } else {
        kept_last = c;
      }
    }
    const bool crlf = uses_crlf(input);
    Placement p = placement_of(input, fp.at(kept_last), "\t", kept_last == name_item);
    const std::string q = sexpr::quote(*model_uri);
    std::string model;
    if (p.own_line) {
      // Each line of the element begins with this; deeper levels add one or two tabs to the
      // anchor's indentation.
      const std::string nl = (crlf ? "\r\n" : "\n") + p.indent;
      model = nl + "(model " + q;
      // No shift, natural size and no turn: the model is shown just as its file has it.
      const std::pair<const char*, const char*> parts[] = {
          {"offset", "0 0 0"}, {"scale", "1 1 1"}, {"rotate", "0 0 0"}};
      for (const auto& [key, xyz] : parts) {
        model += nl + "\t(" + key + nl + "\t\t(xyz " + xyz + ")" + nl + "\t)";
      }
      model += nl + ")";
    } else {
      model = " (model " + q + " (offset (xyz 0 0 0)) (scale (xyz 1 1 1)) (rotate (xyz 0 0 0)))";
    }
    const std::size_t at = fp.at(kept_last).end;
    edits.push_back({at, at, model});
  }
  return apply_edits(input, std::move(edits));
}

namespace {

// The footprint text to write when it has no model element of its own: the
// model elements of the footprint it replaces that point at a model file
// there is are carried over (the earlier part, whose symbol names this
// footprint, keeps its 3D model). Their file names go to `kept`.
std::string with_replaced_models(const std::string& footprint, std::string_view replaced,
                                 const std::optional<fs::path>& project_dir, std::vector<std::string>& kept) {
  // This text comes from place_footprint, which has already parsed the input it was made from, so
  // an error here is not turned into a Failure.
  Document fp = sexpr::parse(footprint);
  if (has_model_element(fp)) return footprint;
  Document old;
  try {
    old = sexpr::parse(replaced);
  } catch (const sexpr::Error&) {
    // A footprint that cannot be read is about to be replaced and has nothing to carry over; it
    // must not stop the import.
    return footprint;
  }
  const bool crlf = uses_crlf(footprint);
  const std::uint32_t name_item = fp.at(fp.root().first_child).next_sibling;
  const std::uint32_t last = fp.last_child(0);
  const Placement p = placement_of(footprint, fp.at(last), "\t", last == name_item);
  std::string models;
  for (std::uint32_t c : old.children(0)) {
    if (old.at(c).kind != Kind::List || old.head(c) != "model") continue;
    const std::string* uri = old.value(c, 1);
    // A model given through any other variable cannot be located here, so it is not carried over.
    const auto file = uri == nullptr ? std::nullopt : location_path(*uri, project_dir);
    if (!file || !fsio::is_regular_file(*file)) continue;
    // The old element is copied whole, so the offset, scale and rotation the user may have set go
    // with it.
    const std::string element = with_line_ends(replaced.substr(old.at(c).begin, old.at(c).end - old.at(c).begin), crlf);
    models += (p.own_line ? (crlf ? "\r\n" : "\n") + p.indent : std::string(" ")) + element;
    kept.push_back(fs::path(*uri).filename().string());
  }
  if (models.empty()) return footprint;
  // All carried models go in as one insertion behind the last child, in the order they had.
  return apply_edits(footprint, {{fp.at(last).end, fp.at(last).end, models}});
}

}  // namespace

// ---- library tables -----------------------------------------------------------------------

TableUpdate merge_lib_table(const std::optional<std::string>& existing, const std::optional<std::string>& seed,
                            std::string_view kind, std::string_view label, std::string_view seed_label,
                            std::string_view nickname, std::string_view uri, std::string_view descr,
                            const std::function<bool(std::string_view theirs)>& is_ours) {
  // The result has three outcomes. `text` is set when the table must be written; `other_uri` is
  // set when the nickname already belongs to another location; with neither, the entry is there
  // and nothing needs doing.
  TableUpdate update;
  std::string base;
  Document doc;
  if (existing) {
    const std::string suffix = "; it was left unchanged";
    doc = parse_or_fail(*existing, "cannot read the library table " + show(label), suffix);
    try {
      expect_head(doc, {kind}, label, "a KiCad library table");
    } catch (const Failure& f) {
      throw Failure(f.what() + suffix);
    }
    base = *existing;
  } else {
    update.created = true;
    // A table made from the seed begins with the libraries listed in KiCad's template, rather than
    // with this one alone.
    if (seed) {
      doc = parse_or_fail(*seed, "cannot read KiCad's template table " + show(seed_label));
      expect_head(doc, {kind}, seed_label, "a KiCad library table");
      base = *seed;
    } else {
      base = "(" + std::string(kind) + "\n  (version 7)\n)\n";
      doc = sexpr::parse(base);
    }
  }
  for (std::uint32_t lib : doc.lists_named(0, "lib")) {
    auto names = doc.lists_named(lib, "name");
    const std::string* n = names.empty() ? nullptr : doc.value(names[0], 1);
    // The first entry with the nickname decides. No second one is added, even where the location
    // differs.
    if (n == nullptr || *n != nickname) continue;
    auto uris = doc.lists_named(lib, "uri");
    const std::string* u = uris.empty() ? nullptr : doc.value(uris[0], 1);
    if (u != nullptr && is_ours(*u)) {
      // A table that does not exist yet must still be written, even if the seed already holds the
      // entry.
      if (update.created) update.text = base;
      return update;
    }
    // An entry without a uri is reported with an empty location, so the warning still appears.
    update.other_uri = u != nullptr ? *u : std::string();
    if (update.created) update.text = base;
    return update;
  }
  const bool crlf = uses_crlf(base);
  // Values from outside go through sexpr::quote, so a quote or backslash in a path cannot break
  // the table.
  const std::string entry = "(lib (name " + sexpr::quote(nickname) + ")(type \"KiCad\")(uri " + sexpr::quote(uri) +
                            ")(options \"\")(descr " + sexpr::quote(descr) + "))";
  const std::uint32_t last = doc.last_child(0);
  Placement p = placement_of(base, doc.at(last), "  ", last == doc.root().first_child);
  const std::size_t at = doc.at(last).end;
  std::vector<Edit> edits;
  edits.push_back({at, at, p.own_line ? (crlf ? "\r\n" : "\n") + p.indent + entry : " " + entry});
  update.text = apply_edits(base, std::move(edits));
  return update;
}

// ---- the run -----------------------------------------------------------------------------------

Report run_import(const Options& o, const Environment& env) {
  const bool project = o.scope == "project";
  std::error_code ec;
  // The directory of the tables first: the output directory usually lies
  // inside it, and creating that must not create a missing project.
  std::optional<fs::path> project_dir;
  fs::path table_dir;
  if (project) {
    table_dir = *o.project_dir;
    project_dir = table_dir;
    if (!fs::is_directory(table_dir, ec)) {
      throw Failure("the project directory " + show(table_dir.string()) + " does not exist");
    }
  } else {
    table_dir = *o.kicad_config_dir;
    if (!fs::is_directory(table_dir, ec)) {
      throw Failure("the KiCad configuration directory " + show(table_dir.string()) + " does not exist");
    }
  }
  // Made absolute against the working directory by text alone, with links kept in it for
  // check_link to judge.
  fs::path out = fs::absolute(o.output_dir, ec).lexically_normal();
  if (ec) throw Failure("cannot resolve the output directory " + show(o.output_dir) + ": " + ec.message());
  // A trailing slash would leave the path without a last name: "/a/b/" becomes "/a/b".
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  const std::string& lib = o.lib_name;
  const fs::path sym_lib = out / (lib + ".kicad_sym");
  const fs::path pretty = out / (lib + ".pretty");
  const fs::path shapes = out / (lib + ".3dshapes");
  // Nothing is made, read or removed through another user's link to a folder
  // not theirs on the way to a folder the import writes into.
  fsio::check_link(table_dir);
  fsio::check_link(out);
  fsio::ensure_directories(out);
  // Held until the function returns, from the first read to the last write, so another import into
  // the same folder cannot change the library in between. The folder must exist before it can be
  // locked, hence the step above.
  fsio::DirLock lock(out);
  fsio::check_link(pretty);
  fsio::check_link(shapes);
  const fs::path fp_file = pretty / (o.footprint_name + ".kicad_mod");
  // Named after the footprint, not after the file the user gave, so importing the footprint again
  // finds its earlier model.
  const fs::path model_file = shapes / (o.footprint_name + ".step");
  const fs::path sym_table = table_dir / "sym-lib-table";
  const fs::path fp_table = table_dir / "fp-lib-table";

  // Every writer into these directories holds the lock we hold: a temporary
  // file found now was left by a run that was killed.
  fsio::remove_stale_temps(out);
  // The folder may not exist yet; remove_stale_temps then just returns.
  fsio::remove_stale_temps(pretty);
  fsio::remove_stale_temps(shapes);
  // This folder also holds files that are not the library's, so only leftovers of the two tables
  // are removed.
  fsio::remove_stale_temps(table_dir, "sym-lib-table");
  fsio::remove_stale_temps(table_dir, "fp-lib-table");

  // Everything is read and worked out first; nothing is written until all of
  // it has succeeded.
  const std::string symbol_in = fsio::read_required(o.symbol_file, "the symbol file");
  const std::string footprint_in = fsio::read_required(o.footprint_file, "the footprint file");
  // A model that cannot be read is left out: the symbol and the footprint
  // are imported all the same.
  std::optional<std::string> model;
  std::optional<std::string> model_left_out;
  if (o.model_file) {
    try {
      model = fsio::read_required(*o.model_file, "the 3D model file", ov::kMaxModelBytes);
    } catch (const Failure& f) {
      model_left_out = f.what();
    }
  }

  // The model already in the library under that name, compared with the new
  // one as it is read (a model may be big: one copy is held, not two). A
  // regular file that cannot be read is written anew; anything else there (a
  // folder, a link to nowhere) is left as it is, and the model out.
  bool model_unchanged = false;
  if (model) {
    // Another user's link there to a file not theirs stops the import: only
    // what cannot be read or written otherwise leaves the model out.
    fsio::check_link(model_file);
    try {
      // A missing file gives nullopt and so counts as changed. After a Failure the flag stays
      // false too, and a regular file is then written anew.
      model_unchanged = fsio::same_content(model_file, *model, "the 3D model", ov::kMaxModelBytes).value_or(false);
    } catch (const Failure& f) {
      struct stat st {};
      if (::lstat(model_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // With the model gone, the footprint gets no uri for it, and the write step skips both the
        // file and its folder.
        model.reset();
        model_left_out = f.what();
      }
    }
  }

  const auto old_library = fsio::read_if_exists(sym_lib, "the symbol library");
  const SymbolMerge merged = merge_symbol(old_library, sym_lib.string(), symbol_in, o.symbol_file, o.symbol_name);

  std::optional<std::string> model_uri;
  // Set only when the model will really be in the library, so the footprint never names a file the
  // import left out.
  if (model) model_uri = location(model_file, project_dir);
  std::string footprint = place_footprint(footprint_in, o.footprint_file, o.footprint_name, model_uri);
  const auto old_footprint = fsio::read_if_exists(fp_file, "the footprint");
  // No model file is ever removed: a footprint of a part without a model
  // (or whose model was left out) keeps the model the one it replaces had.
  std::vector<std::string> kept_models;
  // Needs the result of place_footprint: a new model or one of the input's own is already in it
  // and takes precedence.
  if (old_footprint) footprint = with_replaced_models(footprint, *old_footprint, project_dir, kept_models);
  // KiCad refuses or hangs on a whole file for one value it cannot hold: what
  // would replace a file must read and hold, or nothing is written.
  // Symbols of the library that were there before are judged only on what
  // KiCad refuses: one it loads must not stop every later import.
  check::symbol_library(merged.text, sym_lib.string(),
                        old_library ? std::optional<std::string_view>(o.symbol_name) : std::nullopt);
  check::footprint(footprint, fp_file.string());

  const char* table_owner = project ? "The project's " : "KiCad's global ";
  auto table = [&](const fs::path& path, std::string_view kind, std::string_view file_name, const fs::path& target) {
    auto existing = fsio::read_if_exists(path, "the library table");
    std::optional<std::string> seed;
    const fs::path seed_path = env.template_dir / std::string(file_name);
    // Only a missing global table starts from the template; a project's new table starts empty.
    if (!project && !existing) seed = fsio::read_if_exists(seed_path, "KiCad's template table");
    const std::string uri = location(target, project_dir);
    return merge_lib_table(existing, seed, kind, path.string(), seed_path.string(), lib, uri, "Orvanta Parts library",
                           [&](std::string_view theirs) { return same_location(uri, theirs, project_dir); });
  };
  const TableUpdate sym_update = table(sym_table, "sym_lib_table", "sym-lib-table", sym_lib);
  const TableUpdate fp_update = table(fp_table, "fp_lib_table", "fp-lib-table", pretty);

  // A file of another user that may not be replaced stops the import before
  // anything is written.
  if (model && !model_unchanged) fsio::check_replaceable(model_file);
  // A missing file compares unequal to any text, so it is written. Importing the same part again
  // gives equal texts and leaves the file untouched.
  if (old_footprint != footprint) fsio::check_replaceable(fp_file);
  if (old_library != merged.text) fsio::check_replaceable(sym_lib);
  if (sym_update.text) fsio::check_replaceable(sym_table);
  if (fp_update.text) fsio::check_replaceable(fp_table);

  // The model first and the tables last: no file ever points at one that is
  // not there yet.
  fsio::ensure_directory(pretty);
  if (model) {
    fsio::ensure_directory(shapes);
    // Each write is atomic by itself, but not all of them together: if one fails, those before it
    // stay.
    if (!model_unchanged) fsio::write_atomically(model_file, *model);
  }
  if (old_footprint != footprint) fsio::write_atomically(fp_file, footprint);
  if (old_library != merged.text) fsio::write_atomically(sym_lib, merged.text);
  if (sym_update.text) fsio::write_atomically(sym_table, *sym_update.text);
  if (fp_update.text) fsio::write_atomically(fp_table, *fp_update.text);

  Report r;
  r.symbol = lib + ":" + o.symbol_name;
  r.footprint = lib + ":" + o.footprint_name;
  if (merged.replaced) {
    r.warnings.push_back("Symbol " + show(o.symbol_name) + " was already in " + lib +
                         ".kicad_sym and has been replaced");
  }
  // Given whenever a footprint of that name was there, even if the new text is the same and
  // nothing was written.
  if (old_footprint) {
    r.warnings.push_back("Footprint " + show(o.footprint_name) + " was already in " + lib +
                         ".pretty and has been replaced");
  }
  for (const std::string& name : kept_models) {
    r.warnings.push_back("The 3D model " + show(name) +
                         " of the replaced footprint was kept: the new footprint has none");
  }
  if (model_left_out) {
    r.warnings.push_back("The 3D model was left out (" + *model_left_out + "); the symbol and the footprint " +
                         "were imported");
  }
  for (const auto* u : {&sym_update, &fp_update}) {
    // Set only where the nickname is taken by another location. The files were still written to
    // the output folder, but KiCad looks in the other place, so the user must be told.
    if (!u->other_uri) continue;
    const char* name = u == &sym_update ? "sym-lib-table" : "fp-lib-table";
    r.warnings.push_back(std::string(table_owner) + name + " already has a library " + show(lib) + " at " +
                         show(*u->other_uri) + "; it was left unchanged, so KiCad keeps using that location");
  }
  // Only a changed table needs a reload; an import into a library both tables already list gives
  // no hint.
  if (sym_update.text || fp_update.text) {
    r.restart_hint = project
                         ? "KiCad must reload the project's library tables: close and reopen the project to use " + lib
                         : "KiCad must reload its global library tables: restart KiCad to use " + lib;
  }
  return r;
}

// One line of JSON with its keys in the order set here.
std::string report_json(const Report& report) {
  nlohmann::ordered_json j;
  j["symbol"] = report.symbol;
  j["footprint"] = report.footprint;
  // The key is there in either case: null when nothing has to be reloaded.
  j["restart_hint"] = report.restart_hint ? nlohmann::ordered_json(*report.restart_hint) : nullptr;
  j["warnings"] = report.warnings;
  // Names and paths can hold bytes that are not UTF-8, on which dump would throw by default;
  // `replace` puts U+FFFD in their place, so a finished import still gets its report.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ovimport
