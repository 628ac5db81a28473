#include "db/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "db/accel.hpp"
#include "lib/utf8.hpp"

namespace ov::catalog {

// ---- text helpers -------------------------------------------------------

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Decodes the code point at s[i]; a byte that starts no well-formed character
// is taken alone, as U+FFFD (never white space, so it stays part of a word).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  char32_t cp = 0;
  size_t bad = 0;
  len = decode_utf8(s, i, cp, bad);
  if (len != 0) return cp;
  len = 1;
  return 0xFFFD;
}

}  // namespace

std::string trim(std::string_view s) {
  size_t begin = 0, end = s.size();
  // Leading space.
  while (begin < end) {
    size_t len;
    char32_t c = decode_at(s, begin, len);
    if (!is_unicode_space(c)) break;
    begin += len;
  }
  // Trailing space: walk forward remembering where the last non-space ended.
  size_t last_end = begin;
  for (size_t i = begin; i < end;) {
    size_t len;
    char32_t c = decode_at(s, i, len);
    i += len;
    if (!is_unicode_space(c)) last_end = i;
  }
  return std::string(s.substr(begin, last_end - begin));
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = decode_at(s, i, len);
    if (is_unicode_space(c)) {
      if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
    } else {
      cur.append(s.substr(i, len));
    }
    i += len;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

std::string fts_term(const std::string& word) {
  if (word.find_first_of("\"*:") != std::string::npos) return word;
  bool digits_after_c = word.size() >= 2 && (word[0] == 'C' || word[0] == 'c');
  for (size_t i = 1; digits_after_c && i < word.size(); ++i)
    if (word[i] < '0' || word[i] > '9') digits_after_c = false;
  if (digits_after_c) return word.substr(1) + "*";
  return word + "*";
}

std::string build_fts_match(std::string_view text) {
  std::string out;
  for (const auto& w : split_words(text)) {
    if (!out.empty()) out += ' ';
    out += fts_term(w);
  }
  return out;
}

std::optional<std::int64_t> parse_part_number(std::string_view q) {
  if (!q.empty() && (q[0] == 'C' || q[0] == 'c')) q.remove_prefix(1);
  if (q.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char ch : q) {
    if (ch < '0' || ch > '9') return std::nullopt;
    int d = ch - '0';
    if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// ---- bounds of the search text and the filters ----------------------------

namespace {

// More than limit characters? Decodes at most limit + 1 of them, so a huge
// text costs no more than a short one.
bool longer_than(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    if (count == limit) return true;
    std::size_t len;
    decode_at(s, i, len);
    i += len;
  }
  return false;
}

// The tokens of SQLite's full-text query syntax.
enum class FtsToken { Phrase, Keyword, Minus, Open, Close, OpenSet, CloseSet, Colon, Comma, Plus, Star, Caret };

bool is_fts_bare(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == 0x1A;
}

struct FtsLexeme {
  FtsToken kind;
  std::string_view text;
};

// The expression as the full-text parser reads it, up to its end or a NUL
// byte (where SQLite stops reading); nullopt at a character it refuses.
std::optional<std::vector<FtsLexeme>> fts_lexemes(std::string_view e) {
  e = e.substr(0, e.find('\0'));
  std::vector<FtsLexeme> out;
  for (std::size_t i = 0; i < e.size();) {
    const char c = e[i];
    FtsToken kind;
    switch (c) {
      case ' ': case '\t': case '\n': case '\r': ++i; continue;
      case '-': kind = FtsToken::Minus; break;
      case '(': kind = FtsToken::Open; break;
      case ')': kind = FtsToken::Close; break;
      case '{': kind = FtsToken::OpenSet; break;
      case '}': kind = FtsToken::CloseSet; break;
      case ':': kind = FtsToken::Colon; break;
      case ',': kind = FtsToken::Comma; break;
      case '+': kind = FtsToken::Plus; break;
      case '*': kind = FtsToken::Star; break;
      case '^': kind = FtsToken::Caret; break;
      case '"': {
        // A string ends at a quote that is not doubled.
        std::size_t j = i + 1;
        while (true) {
          j = e.find('"', j);
          if (j == std::string_view::npos) return std::nullopt;
          if (j + 1 < e.size() && e[j + 1] == '"') {
            j += 2;
            continue;
          }
          break;
        }
        out.push_back({FtsToken::Phrase, e.substr(i, j + 1 - i)});
        i = j + 1;
        continue;
      }
      default: {
        if (!is_fts_bare(static_cast<unsigned char>(c))) return std::nullopt;
        std::size_t j = i;
        while (j < e.size() && is_fts_bare(static_cast<unsigned char>(e[j]))) ++j;
        std::string_view word = e.substr(i, j - i);
        bool keyword = word == "AND" || word == "OR" || word == "NOT";
        out.push_back({keyword ? FtsToken::Keyword : FtsToken::Phrase, word});
        i = j;
        continue;
      }
    }
    out.push_back({kind, e.substr(i, 1)});
    ++i;
  }
  return out;
}

}  // namespace

std::optional<std::size_t> count_fts_terms(std::string_view expression) {
  auto lexemes = fts_lexemes(expression);
  if (!lexemes) return std::nullopt;
  const auto& t = *lexemes;
  auto kind_at = [&](std::size_t i) { return i < t.size() ? std::optional<FtsToken>(t[i].kind) : std::nullopt; };
  std::size_t terms = 0;
  bool in_set = false, in_near = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    switch (t[i].kind) {
      case FtsToken::Phrase:
        if (in_set || kind_at(i + 1) == FtsToken::Colon) break;  // a column name
        if (t[i].text == "NEAR" && kind_at(i + 1) == FtsToken::Open) {
          in_near = true;
          ++i;
          break;
        }
        if (in_near && i > 0 && t[i - 1].kind == FtsToken::Comma) break;  // the NEAR distance
        ++terms;
        break;
      case FtsToken::OpenSet: in_set = true; break;
      case FtsToken::CloseSet: in_set = false; break;
      case FtsToken::Close: in_near = false; break;
      // A "-" only negates a column filter; a "," only sets the NEAR distance.
      case FtsToken::Minus:
        if (kind_at(i + 1) != FtsToken::OpenSet &&
            !(kind_at(i + 1) == FtsToken::Phrase && kind_at(i + 2) == FtsToken::Colon))
          return std::nullopt;
        break;
      case FtsToken::Comma:
        if (!in_near) return std::nullopt;
        break;
      default: break;
    }
  }
  return terms;
}

std::optional<std::string> check_search_bounds(std::string_view query, const std::vector<SpecFilter>& filters) {
  if (longer_than(query, kMaxQueryChars))
    return fmt::format("The search text is too long: at most {} characters are allowed.", kMaxQueryChars);
  if (split_words(query).size() > kMaxQueryWords)
    return fmt::format("The search text has too many words: at most {} are allowed.", kMaxQueryWords);
  if (auto terms = count_fts_terms(build_fts_match(query)); terms && *terms > kMaxQueryTerms)
    return fmt::format(
        "The search text has too many search terms: at most {} are allowed (each word and each quoted phrase counts "
        "as one).",
        kMaxQueryTerms);
  if (filters.size() > kMaxSpecFilters)
    return fmt::format("There are too many parameter filters: at most {} are allowed.", kMaxSpecFilters);
  std::size_t values = 0;
  for (const auto& f : filters) {
    if (longer_than(f.key, kMaxSpecTextChars))
      return fmt::format("A parameter name in the filters is too long: at most {} characters are allowed.",
                         kMaxSpecTextChars);
    values += f.values.size();
    if (values > kMaxSpecValues)
      return fmt::format("The parameter filters have too many values: at most {} are allowed in all filters together.",
                         kMaxSpecValues);
    for (const auto& v : f.values)
      if (longer_than(v, kMaxSpecTextChars))
        return fmt::format("A parameter value in the filters is too long: at most {} characters are allowed.",
                           kMaxSpecTextChars);
  }
  return std::nullopt;
}

// ---- clause builders ----------------------------------------------------

void push_filter_clauses(std::string& sql, sql::Values& binds, const std::optional<std::string>& manufacturer,
                         const std::optional<std::string>& category, const std::optional<std::string>& subcategory,
                         const std::optional<std::string>& package) {
  auto push = [&](const std::optional<std::string>& v, const char* clause) {
    if (!v || v->empty()) return;
    sql += clause;
    binds.emplace_back(*v);
  };
  push(manufacturer, " AND m.name = ?");
  push(category, " AND c.category = ?");
  push(subcategory, " AND c.subcategory = ?");
  push(package, " AND p.package = ?");
}

namespace {

// How a parameter filter is written. Exists: today's correlated sub-select per
// candidate. Member: a membership test in the sub-select's rows, computed once;
// the "+" keeps it from driving the loops, so the plan's loops stay today's.
// Driven: the same test, free to drive the loops (the caller then fixes the
// order of ties itself).
enum class SpecForm { Exists, Member, Driven };

// The condition on part_specs alone of one filter ("ps.key = ? AND ..."), with
// its bind values; false when the filter adds no clause.
bool spec_condition(const SpecFilter& f, bool has_value_min, std::string& cond, sql::Values& binds) {
  std::string key = trim(f.key);
  if (key.empty()) return false;
  std::vector<const std::string*> values;
  for (const auto& v : f.values)
    if (!v.empty()) values.push_back(&v);
  if (!values.empty()) {
    cond += "ps.key = ? AND ps.value_text IN (";
    binds.emplace_back(key);
    for (size_t i = 0; i < values.size(); ++i) {
      cond += i ? ",?" : "?";
      binds.emplace_back(*values[i]);
    }
    cond += ")";
    return true;
  }
  if (!f.min && !f.max) return false;
  cond += fmt::format("ps.key = ? AND ps.{} IS NOT NULL", has_value_min ? "value_min" : "value_num");
  binds.emplace_back(key);
  if (f.min) {
    cond += has_value_min ? " AND ps.value_max >= ?" : " AND ps.value_num >= ?";
    binds.emplace_back(*f.min);
  }
  if (f.max) {
    cond += has_value_min ? " AND ps.value_min <= ?" : " AND ps.value_num <= ?";
    binds.emplace_back(*f.max);
  }
  return true;
}

// The filter lists values (else it is a bounds filter or adds nothing).
bool by_value(const SpecFilter& f) {
  for (const auto& v : f.values)
    if (!v.empty()) return true;
  return false;
}

void push_spec_clauses(std::string& sql, sql::Values& binds, const std::vector<SpecFilter>& filters,
                       bool has_value_min, SpecForm form) {
  const char* exists_head = " AND EXISTS (SELECT 1 FROM part_specs ps WHERE ps.lcsc = p.lcsc AND ";
  const char* head = form == SpecForm::Exists   ? exists_head
                     : form == SpecForm::Member ? " AND +p.lcsc IN (SELECT ps.lcsc FROM part_specs ps WHERE "
                                                : " AND p.lcsc IN (SELECT ps.lcsc FROM part_specs ps WHERE ";
  for (const auto& f : filters) {
    std::string cond;
    if (!spec_condition(f, has_value_min, cond, binds)) continue;
    // A bounds filter reads every row of its key: it keeps the per-candidate form.
    sql += form != SpecForm::Exists && !by_value(f) ? exists_head : head;
    sql += cond;
    sql += ")";
  }
}

}  // namespace

void push_spec_filter_clauses(std::string& sql, sql::Values& binds, const std::vector<SpecFilter>& filters,
                              bool has_value_min) {
  push_spec_clauses(sql, binds, filters, has_value_min, SpecForm::Exists);
}

// ---- parts --------------------------------------------------------------

PartRow part_from_row(sqlite3_stmt* st) {
  PartRow r;
  r.lcsc = sql::int_or(st, 0);
  r.category = sql::text_or(st, 1);
  r.subcategory = sql::text_or(st, 2);
  r.mfr = sql::text_or(st, 3);
  r.package = sql::text_or(st, 4);
  r.joints = sql::int_or(st, 5);
  r.manufacturer = sql::text_or(st, 6);
  r.description = sql::text_or(st, 7);
  r.datasheet = sql::text_or(st, 8);
  r.stock = sql::int_or(st, 9);
  r.unit_price = sql::real_or(st, 10);
  r.basic = sql::int_or(st, 11) != 0;
  r.preferred = sql::int_or(st, 12) != 0;
  r.has_cad = sql::int_or(st, 13) != 0;
  r.has_model = sql::int_or(st, 14) != 0;
  r.source = sql::text_or(st, 15, "jlc");
  r.source_pn = sql::text_or(st, 16);
  return r;
}

void to_json(json& j, const PartRow& r) {
  j = {{"lcsc", r.lcsc},
       {"category", r.category},
       {"subcategory", r.subcategory},
       {"mfr", r.mfr},
       {"package", r.package},
       {"joints", r.joints},
       {"manufacturer", r.manufacturer},
       {"description", r.description},
       {"datasheet", r.datasheet},
       {"stock", r.stock},
       {"unit_price", std::isfinite(r.unit_price) ? json(r.unit_price) : json(nullptr)},
       {"basic", r.basic},
       {"preferred", r.preferred},
       {"has_cad", r.has_cad},
       {"has_model", r.has_model},
       {"source", r.source},
       {"source_pn", r.source_pn}};
}

std::optional<SortKey> parse_sort_key(std::string_view t) {
  if (t == "stock_desc") return SortKey::StockDesc;
  if (t == "stock_asc") return SortKey::StockAsc;
  if (t == "price_asc") return SortKey::PriceAsc;
  if (t == "price_desc") return SortKey::PriceDesc;
  if (t == "lcsc_asc") return SortKey::LcscAsc;
  if (t == "mpn_asc") return SortKey::MpnAsc;
  return std::nullopt;
}

const char* order_by(SortKey key) {
  switch (key) {
    case SortKey::StockDesc: return "p.stock DESC";
    case SortKey::StockAsc: return "p.stock ASC";
    case SortKey::PriceAsc: return "p.unit_price IS NULL, p.unit_price ASC";
    case SortKey::PriceDesc: return "p.unit_price DESC";
    case SortKey::LcscAsc: return "p.lcsc ASC";
    case SortKey::MpnAsc: return "p.mfr ASC";
  }
  return "p.stock DESC";
}

std::int64_t clamp_limit(std::optional<std::int64_t> limit) {
  if (!limit) return 50;
  return std::clamp<std::int64_t>(*limit, 1, 500);
}

std::int64_t clamp_offset(std::optional<std::int64_t> offset) {
  return offset ? std::max<std::int64_t>(*offset, 0) : 0;
}

namespace {
constexpr const char* kPlainHead =
    "FROM parts p JOIN categories c ON p.category_id = c.id LEFT JOIN manufacturers m ON p.manufacturer_id = m.id";
constexpr const char* kFtsHead =
    "FROM parts_fts fts JOIN parts p ON p.lcsc = CAST(fts.lcsc AS INTEGER) JOIN categories c ON p.category_id = c.id "
    "LEFT JOIN manufacturers m ON p.manufacturer_id = m.id";
// The same join, on the rowid: only where every full-text rowid equals the
// number its lcsc column names (checked per library, see accel::LibraryAccel).
constexpr const char* kFtsRowidHead =
    "FROM parts_fts fts JOIN parts p ON p.lcsc = fts.rowid JOIN categories c ON p.category_id = c.id "
    "LEFT JOIN manufacturers m ON p.manufacturer_id = m.id";

// The LIKE pattern of one word: the word between two "%". A "%" or "_"
// within the word is LIKE's wildcard ("RC0603%10K"); the "%" signs that
// begin or end it are the percent sign itself ("1%", "±5%"), as the user
// typed it: a wildcard there would add nothing to the pattern's own "%".
// Those are written escaped, and with them any backslash, the escape
// character, so that it still stands for itself; `escaped` tells whether
// the pattern needs its ESCAPE clause. An "_" at the edge stays a wildcard
// (one character before or after the rest of the word), as it always was.
std::string like_pattern(std::string_view word, bool& escaped) {
  const std::size_t first = word.find_first_not_of('%');
  const std::size_t end = first == std::string_view::npos ? 0 : word.find_last_not_of('%') + 1;
  escaped = first != 0 || end != word.size();
  std::string pattern = "%";
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char ch = word[i];
    if (escaped && (ch == '\\' || (ch == '%' && (i < first || i >= end)))) pattern += '\\';
    pattern += ch;
  }
  pattern += '%';
  return pattern;
}

// The LIKE condition of a search text: each of its words, split as the
// full-text expression splits them, in the part number or the description,
// matched as like_pattern writes it. A word given more than once is one
// condition, also in ASCII letters of another case, which LIKE does not tell
// apart ("SOT-23 sot-23"); a text of one word gives one condition.
void push_like_words(std::string& sql, sql::Values& binds, std::string_view text) {
  std::set<std::string> seen;
  for (auto& word : split_words(text)) {
    std::string folded = word;
    for (char& ch : folded)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (!seen.insert(std::move(folded)).second) continue;
    bool escaped = false;
    std::string pattern = like_pattern(word, escaped);
    sql += escaped ? " AND (p.mfr LIKE ? ESCAPE '\\' OR p.description LIKE ? ESCAPE '\\')"
                   : " AND (p.mfr LIKE ? OR p.description LIKE ?)";
    binds.emplace_back(pattern);
    binds.emplace_back(std::move(pattern));
  }
}

// The written form of a statement: today's, or one of the faster forms.
struct Forms {
  bool rowid_join = false;
  SpecForm spec = SpecForm::Exists;
  bool own_rank = false;  // rank by ov_bm25(), bm25() with the token counts loaded
  // The lists' head without the join of the manufacturers: only for a list
  // that reads no manufacturer column, of a library whose manufacturers.id is
  // the table's INTEGER PRIMARY KEY (the left join then gives each part
  // exactly one row, so no count changes) and whose groups compare byte by
  // byte (a group's text then does not depend on the order rows are read in).
  bool without_makers = false;
};

struct Built {
  std::string sql;  // up to the ORDER BY
  sql::Values binds;
  std::string order;  // the ORDER BY expression
};

Built build_search(const PartsDb& db, const SearchMode& mode, const SearchOptions& o, const Forms& forms) {
  Built b;
  std::string& sql = b.sql;
  sql::Values& binds = b.binds;
  sql = fmt::format("SELECT {}{} ", kPartSelectList, db.source_columns());
  const char* default_order = "p.stock DESC";
  switch (mode.kind) {
    case SearchMode::FiltersOnly:
      sql += kPlainHead;
      sql += " WHERE p.stock >= ?";
      binds.emplace_back(o.min_stock);
      break;
    case SearchMode::FullText:
      sql += forms.rowid_join ? kFtsRowidHead : kFtsHead;
      sql += " WHERE parts_fts MATCH ? AND p.stock >= ?";
      if (forms.own_rank) sql += " AND fts.rank MATCH 'ov_bm25()'";
      binds.emplace_back(mode.text);
      binds.emplace_back(o.min_stock);
      default_order = "fts.rank";
      break;
    case SearchMode::Like:
      sql += kPlainHead;
      sql += " WHERE p.stock >= ?";
      binds.emplace_back(o.min_stock);
      push_like_words(sql, binds, mode.text);
      break;
    case SearchMode::Exact:
      sql += kPlainHead;
      sql += " WHERE p.lcsc = ? AND p.stock >= ?";
      binds.emplace_back(mode.number);
      binds.emplace_back(o.min_stock);
      break;
  }
  push_filter_clauses(sql, binds, o.manufacturer, o.category, o.subcategory, o.package);
  push_spec_clauses(sql, binds, o.spec_filters, db.has_value_min(), forms.spec);
  std::optional<SortKey> sort = o.sort ? parse_sort_key(*o.sort) : std::nullopt;
  b.order = sort ? order_by(*sort) : default_order;
  return b;
}

Result<std::vector<PartRow>> run_rows(const PartsDb& db, const Built& b, const std::string& order,
                                      const SearchOptions& o) {
  std::string sql = b.sql + fmt::format(" ORDER BY {} LIMIT ? OFFSET ?", order);
  sql::Values binds = b.binds;
  binds.emplace_back(o.limit);
  binds.emplace_back(o.offset);
  std::vector<PartRow> rows;
  if (auto err =
          sql::for_each_row(db.connection(), sql, binds, [&](sqlite3_stmt* st) { rows.push_back(part_from_row(st)); }))
    return Error{*err};
  return rows;
}

// ---- the faster forms of the search -----------------------------------------

// The top-level steps of a statement's plan, outer loop first, without its
// sub-selects; nullopt when the plan cannot be read.
std::optional<std::vector<std::string>> plan_steps(sqlite3* conn, const std::string& sql, const sql::Values& binds) {
  std::vector<std::string> steps;
  std::map<int, int> depth;
  auto err = sql::for_each_row(conn, "EXPLAIN QUERY PLAN " + sql, binds, [&](sqlite3_stmt* st) {
    int id = static_cast<int>(sqlite3_column_int64(st, 0)), parent = static_cast<int>(sqlite3_column_int64(st, 1));
    int d = parent == 0 ? 0 : depth[parent] + 1;
    depth[id] = d;
    std::string detail = sql::text_or(st, 3);
    if (d == 0 && detail.find("SUBQUERY") == std::string::npos) steps.push_back(std::move(detail));
  });
  if (err) return std::nullopt;
  return steps;
}

std::string with_page(const Built& b, const SearchOptions& o, sql::Values& binds) {
  binds = b.binds;
  binds.emplace_back(o.limit);
  binds.emplace_back(o.offset);
  return b.sql + fmt::format(" ORDER BY {} LIMIT ? OFFSET ?", b.order);
}

bool compare_loops(const PartsDb& db, const std::string& ts, const sql::Values& tb, const std::string& fs,
                   const sql::Values& fb, bool own_rank);

// Today's and the faster statement loop the same way over the same tables
// (the faster one's own rank shows as an "r" in the full-text scan's index).
bool same_loops(const PartsDb& db, const Built& today, const Built& fast, const SearchOptions& o,
                bool own_rank = false) {
  sql::Values tb, fb;
  std::string ts = with_page(today, o, tb), fs = with_page(fast, o, fb);
  const bool memo = sqlite3_compileoption_used("ENABLE_STAT4") == 0;
  const std::string key = ts + '\x1f' + fs;
  if (memo)
    if (auto known = db.accel()->same_plan(key)) return *known;
  bool same = compare_loops(db, ts, tb, fs, fb, own_rank);
  if (memo) db.accel()->keep_plan(key, same);
  return same;
}

bool compare_loops(const PartsDb& db, const std::string& ts, const sql::Values& tb, const std::string& fs,
                   const sql::Values& fb, bool own_rank) {
  auto t = plan_steps(db.connection(), ts, tb);
  auto f = plan_steps(db.connection(), fs, fb);
  if (!t || !f || t->empty() || f->size() != t->size()) return false;
  if (own_rank) {
    auto& first = f->front();
    auto at = first.find(':');
    if (first.rfind("SCAN fts VIRTUAL TABLE INDEX ", 0) != 0 || at == std::string::npos || at + 1 >= first.size() ||
        first[at + 1] != 'r')
      return false;
    first.erase(at + 1, 1);
  }
  return *t == *f;
}

void count_forms(const Forms& forms) {
  if (forms.own_rank) accel::count_taken(accel::Form::OwnRank);
  if (forms.rowid_join) accel::count_taken(accel::Form::RowidJoin);
  if (forms.spec == SpecForm::Member) accel::count_taken(accel::Form::SpecMember);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The order in which today's plan meets the rows it then sorts: each loop's
// index columns and rowid, outer loop first. With a sorter that keeps ties in
// the order they came, appending this to the ORDER BY gives today's order of
// ties under any plan. nullopt for a plan this does not read.
std::optional<std::string> arrival_order(sqlite3* conn, const std::vector<std::string>& steps) {
  std::string key;
  bool sorted = false;
  auto add = [&](const std::string& term) { key += ", " + term; };
  auto quoted = [](const std::string& name) {
    std::string q = "\"";
    for (char ch : name) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
  };
  for (const auto& step : steps) {
    std::string_view s = step;
    if (s == "USE TEMP B-TREE FOR ORDER BY") {
      sorted = true;
      continue;
    }
    if (starts_with(s, "BLOOM FILTER ON ")) continue;
    if (s.size() > 10 && s.substr(s.size() - 10) == " LEFT-JOIN") s.remove_suffix(10);
    const bool scan = starts_with(s, "SCAN ");
    if (!scan && !starts_with(s, "SEARCH ")) return std::nullopt;
    s.remove_prefix(scan ? 5 : 7);
    std::string alias(s.substr(0, s.find(' ')));
    std::string_view rest = s.size() > alias.size() ? s.substr(alias.size() + 1) : std::string_view();
    const char* rowid = alias == "p" ? "p.lcsc" : alias == "c" ? "c.id" : alias == "m" ? "m.id" : nullptr;
    if (!rowid) return std::nullopt;
    if (rest.empty()) {
      if (!scan) return std::nullopt;
      add(rowid);
      continue;
    }
    if (starts_with(rest, "USING INTEGER PRIMARY KEY ")) {
      if (rest != "USING INTEGER PRIMARY KEY (rowid=?)") add(rowid);
      continue;
    }
    if (starts_with(rest, "USING COVERING INDEX ")) rest.remove_prefix(21);
    else if (starts_with(rest, "USING INDEX ")) rest.remove_prefix(12);
    else return std::nullopt;
    std::string index(rest.substr(0, rest.find(' ')));
    bool ok = true, any = false;
    auto err = sql::for_each_row(
        conn, "SELECT name, \"desc\", coll FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno", {index},
        [&](sqlite3_stmt* st) {
          any = true;
          auto name = sql::opt_text(st, 0), coll = sql::opt_text(st, 2);
          if (!name || !coll) {
            ok = false;
            return;
          }
          add(alias + "." + quoted(*name) + " COLLATE " + quoted(*coll) + (sqlite3_column_int64(st, 1) ? " DESC" : ""));
        });
    if (err || !ok || !any) return std::nullopt;
    add(rowid);
  }
  if (!sorted) return std::nullopt;
  return key;
}

// count(*) of a statement, stopping at cap + 1 rows.
std::optional<std::int64_t> capped_count(sqlite3* conn, const std::string& inner, sql::Values binds, std::int64_t cap) {
  std::optional<std::int64_t> n;
  binds.emplace_back(cap < std::numeric_limits<std::int64_t>::max() ? cap + 1 : cap);
  auto err = sql::for_each_row(conn, "SELECT count(*) FROM (" + inner + " LIMIT ?)", binds,
                               [&](sqlite3_stmt* st) { n = sqlite3_column_int64(st, 0); });
  if (err) return std::nullopt;
  return n;
}

// A value filter that adds a clause (the ones the faster forms rewrite).
bool has_spec_clause(const std::vector<SpecFilter>& filters, bool has_value_min) {
  std::string cond;
  sql::Values binds;
  for (const auto& f : filters)
    if (by_value(f) && spec_condition(f, has_value_min, cond, binds)) return true;
  return false;
}

bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

constexpr std::int64_t kFew = 20000;

// The rows a value filter's sub-select reads, counted up to cap + 1 (0 for the
// other filters, which keep their form); nullopt when the library cannot
// count them by an index or the count fails.
std::optional<std::int64_t> spec_reads(const PartsDb& db, const SpecFilter& f, std::int64_t cap) {
  if (!db.accel() || !db.accel()->layout().specs_by_key) return std::nullopt;
  std::string cond;
  sql::Values binds;
  if (!by_value(f) || !spec_condition(f, db.has_value_min(), cond, binds)) return 0;
  return capped_count(db.connection(), "SELECT 1 FROM part_specs ps WHERE " + cond, binds, cap);
}

// Every filter's sub-select reads few rows: a membership set of each is cheap.
bool specs_few(const PartsDb& db, const std::vector<SpecFilter>& filters) {
  for (const auto& f : filters) {
    auto n = spec_reads(db, f, kFew);
    if (!n || *n > kFew) return false;
  }
  return true;
}

// Parameter filters without a search text: when one filter's parts are few
// against the parts the other filters leave, the filter drives the loops and
// the ORDER BY is completed with today's arrival order.
std::optional<Result<std::vector<PartRow>>> driven_by_specs(const PartsDb& db, const SearchOptions& o,
                                                            const Built& today) {
  sqlite3* conn = db.connection();
  std::optional<std::int64_t> fewest;
  for (const auto& f : o.spec_filters) {
    std::string cond;
    sql::Values binds;
    if (!by_value(f) || !spec_condition(f, db.has_value_min(), cond, binds)) continue;
    auto n = spec_reads(db, f, kFew);
    if (!n) return std::nullopt;
    if (!fewest || *n < *fewest) fewest = n;
  }
  if (!fewest || *fewest > kFew) return std::nullopt;
  std::string plain = std::string("SELECT 1 ") + kPlainHead + " WHERE p.stock >= ?";
  sql::Values plain_binds{o.min_stock};
  push_filter_clauses(plain, plain_binds, o.manufacturer, o.category, o.subcategory, o.package);
  auto others = capped_count(conn, plain, plain_binds, 4 * *fewest);
  if (!others || *fewest * 4 >= *others) return std::nullopt;

  sql::Values tb;
  auto steps = plan_steps(conn, with_page(today, o, tb), tb);
  if (!steps) return std::nullopt;
  auto arrival = arrival_order(conn, *steps);
  if (!arrival) return std::nullopt;
  Built fast = build_search(db, {SearchMode::FiltersOnly, {}, 0}, o, {false, SpecForm::Driven});
  auto rows = run_rows(db, fast, fast.order + *arrival, o);
  if (!rows) return std::nullopt;
  accel::count_taken(accel::Form::SpecDriven);
  return rows;
}

// "resistor" by price or by stock: the matches as a bitmap, then the
// library's price or stock order walked until the page is full. Today's plan
// reads the matches in rowid order and sorts them keeping ties in that order;
// the orders break their ties by lcsc, which is that rowid.
std::optional<Result<std::vector<PartRow>>> order_walk(const PartsDb& db, const SearchMode& mode,
                                                       const SearchOptions& o, SortKey sort, const Built& today) {
  // The walk knows the search text and the minimum stock only: a parameter
  // filter of any kind (values or bounds) leaves it to the statements.
  for (const auto& f : o.spec_filters) {
    std::string cond;
    sql::Values binds;
    if (spec_condition(f, db.has_value_min(), cond, binds)) return std::nullopt;
  }
  auto order = db.accel()->price();
  if (!order) return std::nullopt;
  sqlite3* conn = db.connection();
  sql::Values tb;
  auto steps = plan_steps(conn, with_page(today, o, tb), tb);
  if (!steps || steps->size() < 2 || !starts_with(steps->front(), "SCAN fts VIRTUAL TABLE INDEX 0:") ||
      steps->back() != "USE TEMP B-TREE FOR ORDER BY")
    return std::nullopt;
  // Each match meets at most one row of each table, so the sorter gets the
  // matches in the scan's order: the part by its key, or by an index of
  // parts whose first column is lcsc, which is that key ("(lcsc=? AND
  // stock>?)" where the stock is in the index), its category and maker by
  // theirs.
  auto one_part = [](std::string_view s) {
    for (std::string_view by : {"SEARCH p USING INDEX ", "SEARCH p USING COVERING INDEX "})
      if (starts_with(s, by)) {
        s.remove_prefix(by.size());
        const auto at = s.find(" (lcsc=?");
        if (at == std::string_view::npos || s.substr(0, at).find(' ') != std::string_view::npos) return false;
        s.remove_prefix(at + 8);
        return s == ")" || starts_with(s, " AND ");
      }
    return false;
  };
  for (size_t i = 1; i + 1 < steps->size(); ++i) {
    const auto& s = (*steps)[i];
    if (!starts_with(s, "SEARCH p USING INTEGER PRIMARY KEY (rowid=?)") && !one_part(s) &&
        !starts_with(s, "SEARCH c USING INTEGER PRIMARY KEY (rowid=?)") &&
        !starts_with(s, "SEARCH m USING INTEGER PRIMARY KEY (rowid=?)"))
      return std::nullopt;
  }

  std::vector<std::uint64_t> bits((order->max_lcsc >> 6) + 1, 0);
  const std::int64_t max = order->max_lcsc;
  if (sql::for_each_row(conn, "SELECT rowid FROM parts_fts WHERE parts_fts MATCH ?", {mode.text},
                        [&](sqlite3_stmt* st) {
                          std::int64_t r = sqlite3_column_int64(st, 0);
                          if (r >= 0 && r <= max) bits[static_cast<std::size_t>(r >> 6)] |= 1ull << (r & 63);
                        }))
    return std::nullopt;

  std::vector<std::int64_t> page;
  std::int64_t skip = o.offset;
  // An entry of at least the minimum stock, in its turn in the order: false
  // once the page is full.
  auto take = [&](const accel::PriceEntry& e) {
    if (!(bits[e.lcsc >> 6] >> (e.lcsc & 63) & 1)) return true;
    if (skip > 0) {
      --skip;
      return true;
    }
    page.push_back(e.lcsc);
    return static_cast<std::int64_t>(page.size()) < o.limit;
  };
  const auto& by_stock = order->stock;
  // The entries of at least the minimum stock lead the stock order.
  const auto stocked_end = std::partition_point(by_stock.begin(), by_stock.end(),
                                                [&](const accel::PriceEntry& e) { return e.stock >= o.min_stock; });
  switch (sort) {
    case SortKey::PriceAsc:
    case SortKey::PriceDesc:
      for (const auto& e : sort == SortKey::PriceAsc ? order->asc : order->desc)
        if (e.stock >= o.min_stock && !take(e)) break;
      break;
    case SortKey::StockDesc:
      for (auto it = by_stock.begin(); it != stocked_end && take(*it); ++it) {
      }
      break;
    case SortKey::StockAsc: {
      // The runs of equal stock from the last, each in its own (lcsc) order.
      bool more = true;
      for (auto end = stocked_end; more && end != by_stock.begin();) {
        const std::int32_t stock = std::prev(end)->stock;
        const auto begin = std::partition_point(by_stock.begin(), end,
                                                [stock](const accel::PriceEntry& e) { return e.stock > stock; });
        for (auto it = begin; more && it != end; ++it) more = take(*it);
        end = begin;
      }
      break;
    }
    default: return std::nullopt;
  }

  std::string sql = fmt::format("SELECT {}{} {} WHERE p.lcsc = ?", kPartSelectList, db.source_columns(), kPlainHead);
  auto st = sql::Statement::prepare(conn, sql);
  if (!st) return std::nullopt;
  auto s = st.take();
  std::vector<PartRow> rows;
  for (auto lcsc : page) {
    sqlite3_reset(s.get());
    sqlite3_bind_int64(s.get(), 1, lcsc);
    if (s.step() != SQLITE_ROW) return std::nullopt;
    rows.push_back(part_from_row(s.get()));
    if (s.step() != SQLITE_DONE) return std::nullopt;
  }
  accel::count_taken(sort == SortKey::PriceAsc || sort == SortKey::PriceDesc ? accel::Form::PriceWalk
                                                                              : accel::Form::StockWalk);
  return rows;
}

// The expression matches more than one part in fifty: counted without rank,
// up to that bound, once per expression and library. Fewer matches are
// answered faster by one statement than by partitions.
bool many_matches(const PartsDb& db, const std::string& expression) {
  const std::string key = "matches\x1f" + expression;
  if (auto known = db.accel()->same_plan(key)) return *known;
  const std::int64_t bound = db.accel()->part_count() / 50;
  auto n = capped_count(db.connection(), "SELECT 1 FROM parts_fts WHERE parts_fts MATCH ?", {expression}, bound);
  if (!n) return false;
  db.accel()->keep_plan(key, *n > bound);
  return *n > bound;
}

// The first rows of the rank order, searched on every partition at once:
// each partition answers the first offset + limit rows of its own rowid
// range in rank order, and the merge takes the page from all of them by
// (rank, rowid), the order in which the full-text index hands out its
// matches. Taken only where today's plan is the full-text scan in rank order
// with no sorter of its own, and the partition's plan the same scan limited
// to the range.
std::optional<Result<std::vector<PartRow>>> ranked_partitions(const PartsDb& db, const SearchMode& mode,
                                                              const SearchOptions& o, const Built& today,
                                                              const Forms& forms) {
  const auto* a = db.accel();
  // The limit is at most 500: compared this way offset + limit cannot overflow.
  if (a->partitions() == 0 || o.offset > 1000 - o.limit) return std::nullopt;
  const std::int64_t want = o.offset + o.limit;
  // Each partition computes the terms' statistics again, and starts threads
  // and statements of its own: that pays for one term with many matches and
  // no filter only (a filter makes each partition walk its matches until a
  // page has passed it).
  if (count_fts_terms(mode.text) != std::optional<std::size_t>(1) || !many_matches(db, mode.text)) return std::nullopt;
  if (!o.spec_filters.empty() || given(o.manufacturer) || given(o.category) || given(o.subcategory) ||
      given(o.package))
    return std::nullopt;
  Built fast = build_search(db, mode, o, forms);
  if (!same_loops(db, today, fast, o, true)) return std::nullopt;
  sql::Values tb;
  const std::string today_sql = with_page(today, o, tb);
  const std::string select_end = std::string(" ") + kFtsRowidHead;
  const auto from = fast.sql.find(select_end);
  if (from == std::string::npos) return std::nullopt;
  const std::string sql = fast.sql.substr(0, from) + ", fts.rank" + fast.sql.substr(from) +
                          " AND fts.rowid BETWEEN ? AND ? ORDER BY fts.rank LIMIT ?";
  auto binds_for = [&](const accel::LibraryAccel::Range& r) {
    sql::Values v = fast.binds;
    v.emplace_back(r.lo);
    v.emplace_back(r.hi);
    v.emplace_back(want);
    return v;
  };
  const std::string key = "ranked\x1f" + today_sql + '\x1f' + sql;
  auto known = db.accel()->same_plan(key);
  if (!known) {
    auto t = plan_steps(db.connection(), today_sql, tb);
    auto f = plan_steps(db.connection(), sql, binds_for({0, 0}));
    auto unsorted = [](const std::vector<std::string>& steps) {
      return std::none_of(steps.begin(), steps.end(),
                          [](const std::string& s) { return starts_with(s, "USE TEMP B-TREE"); });
    };
    bool ok = t && f && !f->empty() && unsorted(*t) && unsorted(*f);
    if (ok) {
      const std::string& first = f->front();
      auto at = first.find(':');
      ok = starts_with(first, "SCAN fts VIRTUAL TABLE INDEX ") && at != std::string::npos &&
           first.find('r', at) != std::string::npos && first.find('>', at) != std::string::npos &&
           first.find('<', at) != std::string::npos;
    }
    db.accel()->keep_plan(key, ok);
    known = ok;
  }
  if (!*known) return std::nullopt;

  struct Ranked {
    double rank;
    std::int64_t rowid;
    PartRow row;
  };
  std::vector<std::optional<std::vector<Ranked>>> parts(a->partitions());
  a->each_partition([&](std::size_t i, sqlite3* conn, accel::LibraryAccel::Range r) {
    std::vector<Ranked> rows;
    bool ok = true;
    auto err = sql::for_each_row(conn, sql, binds_for(r), [&](sqlite3_stmt* st) {
      if (sqlite3_column_type(st, 17) != SQLITE_FLOAT || sqlite3_column_type(st, 0) != SQLITE_INTEGER) ok = false;
      rows.push_back({sqlite3_column_double(st, 17), sqlite3_column_int64(st, 0), part_from_row(st)});
    });
    if (!err && ok) parts[i] = std::move(rows);
  });
  std::vector<Ranked> all;
  for (auto& part : parts) {
    if (!part) return std::nullopt;
    std::move(part->begin(), part->end(), std::back_inserter(all));
  }
  std::sort(all.begin(), all.end(), [](const Ranked& x, const Ranked& y) {
    return x.rank != y.rank ? x.rank < y.rank : x.rowid < y.rowid;
  });
  std::vector<PartRow> rows;
  for (std::size_t i = static_cast<std::size_t>(o.offset); i < all.size() && i < static_cast<std::size_t>(want); ++i)
    rows.push_back(std::move(all[i].row));
  count_forms(forms);
  accel::count_taken(accel::Form::PartitionedRank);
  return rows;
}

// The rank order walked: every match of the expression scored by the own
// bm25 (the statistics worked out once per expression and library) on all
// partitions at once, without the full-text index's sorter, then taken in
// (rank, rowid) order, the order in which that sorter hands them out, each
// checked against today's joins and conditions by its part number until the
// page is full. Taken only where today's plan is the full-text scan in rank
// order with no sorter of its own. A walk that checks many matches without
// filling the page (a selective filter) gives way to today's statement.
constexpr std::int64_t kWalkPage = 1000;

std::optional<Result<std::vector<PartRow>>> rank_walk(const PartsDb& db, const SearchMode& mode,
                                                      const SearchOptions& o, const Built& today) {
  const auto* a = db.accel();
  // The limit is at most 500: compared this way offset + limit cannot overflow.
  if (o.offset > kWalkPage - o.limit || !many_matches(db, mode.text)) return std::nullopt;
  const std::int64_t want = o.offset + o.limit;
  sqlite3* conn = db.connection();
  sql::Values tb;
  const std::string today_sql = with_page(today, o, tb);
  const std::string key = "rank walk\x1f" + today_sql;
  auto known = a->same_plan(key);
  if (!known) {
    auto t = plan_steps(conn, today_sql, tb);
    bool ok = t && !t->empty() && starts_with(t->front(), "SCAN fts VIRTUAL TABLE INDEX ") &&
              std::none_of(t->begin(), t->end(),
                           [](const std::string& s) { return starts_with(s, "USE TEMP B-TREE"); });
    db.accel()->keep_plan(key, ok);
    known = ok;
  }
  if (!*known) return std::nullopt;
  // Statistics not kept yet are worked out by each partition as it starts,
  // and one partition's are kept.
  auto stats = a->kept_stats(mode.text);

  using accel::Scored;
  const bool split = a->partitions() > 0;
  const std::string sql = std::string("SELECT count(ov_keep(rowid, rank)) FROM parts_fts WHERE parts_fts MATCH ? AND "
                                      "rank MATCH 'ov_bm25()'") +
                          (split ? " AND rowid BETWEEN ? AND ?" : "");
  std::vector<accel::RankStats> captured(std::max<std::size_t>(a->partitions(), 1));
  for (auto& c : captured) c.phrases = -1;
  auto score = [&](sqlite3* c, const accel::LibraryAccel::Range* r,
                   std::size_t i) -> std::optional<std::vector<Scored>> {
    std::optional<accel::UseRankStats> use;
    std::optional<accel::CaptureRankStats> capture;
    if (stats) use.emplace(stats.get());
    else capture.emplace(&captured[i]);
    sql::Values v{mode.text};
    if (r) {
      v.emplace_back(r->lo);
      v.emplace_back(r->hi);
    }
    std::vector<Scored> out;
    accel::KeepScores keep(&out);
    auto err = sql::for_each_row(c, sql, v, [](sqlite3_stmt*) {});
    if (err || !keep.ok()) return std::nullopt;
    return out;
  };
  std::vector<Scored> all;
  if (split) {
    std::vector<std::optional<std::vector<Scored>>> parts(a->partitions());
    a->each_partition(
        [&](std::size_t i, sqlite3* c, accel::LibraryAccel::Range r) { parts[i] = score(c, &r, i); });
    std::size_t n = 0;
    for (const auto& part : parts) {
      if (!part) return std::nullopt;
      n += part->size();
    }
    all.reserve(n);
    for (auto& part : parts) all.insert(all.end(), part->begin(), part->end());
  } else {
    auto one = score(conn, nullptr, 0);
    if (!one) return std::nullopt;
    all = std::move(*one);
  }
  if (!stats)
    for (auto& c : captured)
      if (c.phrases >= 0) {
        a->keep_stats(mode.text, std::make_shared<const accel::RankStats>(std::move(c)));
        break;
      }
  auto later = [](const Scored& x, const Scored& y) { return x.rank != y.rank ? x.rank > y.rank : x.rowid > y.rowid; };
  std::make_heap(all.begin(), all.end(), later);

  // Today's joins and conditions for one part number.
  std::string check = fmt::format("SELECT {}{} {} WHERE p.lcsc = ? AND p.stock >= ?", kPartSelectList,
                                  db.source_columns(), kPlainHead);
  sql::Values binds{std::int64_t{0}, o.min_stock};
  push_filter_clauses(check, binds, o.manufacturer, o.category, o.subcategory, o.package);
  push_spec_filter_clauses(check, binds, o.spec_filters, db.has_value_min());
  auto prepared = sql::Statement::prepare(conn, check, binds);
  if (!prepared) return std::nullopt;
  auto st = prepared.take();
  const std::int64_t budget = std::max<std::int64_t>(2000, 8 * want);
  std::vector<PartRow> rows;
  std::int64_t skip = o.offset, checked = 0;
  auto end = all.end();
  while (end != all.begin() && static_cast<std::int64_t>(rows.size()) < o.limit) {
    if (++checked > budget) return std::nullopt;
    std::pop_heap(all.begin(), end, later);
    --end;
    sqlite3_reset(st.get());
    sqlite3_bind_int64(st.get(), 1, end->rowid);
    int rc = st.step();
    if (rc == SQLITE_DONE) continue;
    if (rc != SQLITE_ROW) return std::nullopt;
    if (skip > 0) --skip;
    else rows.push_back(part_from_row(st.get()));
    if (st.step() != SQLITE_DONE) return std::nullopt;
  }
  accel::count_taken(accel::Form::RankWalk);
  accel::count_taken(accel::Form::OwnRank);
  return rows;
}

// A faster statement answering the same rows as today's, or nullopt when none
// applies (today's statement is then run). Any failure of a faster form also
// gives nullopt, so errors are always today's.
std::optional<Result<std::vector<PartRow>>> search_fast(const PartsDb& db, const SearchMode& mode,
                                                        const SearchOptions& o) {
  const auto* a = db.accel();
  if (!accel::enabled() || !a || !a->layout().keys) return std::nullopt;
  const bool specs = has_spec_clause(o.spec_filters, db.has_value_min());
  const bool plain = given(o.manufacturer) || given(o.category) || given(o.subcategory) || given(o.package);
  const std::optional<SortKey> sort = o.sort ? parse_sort_key(*o.sort) : std::nullopt;
  const bool sorted = sort.has_value();
  const SortKey key = sort.value_or(SortKey::StockDesc);
  Built today = build_search(db, mode, o, {});
  if (mode.kind == SearchMode::FullText) {
    const bool own_rank = !sorted && a->has_rank() && a->docsizes_loaded();
    if (!a->rowid_is_lcsc() && !specs && !own_rank) return std::nullopt;
    const bool walked = key == SortKey::PriceAsc || key == SortKey::PriceDesc || key == SortKey::StockDesc ||
                        key == SortKey::StockAsc;
    if (sorted && walked && !plain && !specs && a->rowid_is_lcsc())
      if (auto r = order_walk(db, mode, o, key, today)) return r;
    // In the rank order today's statement stops once a page has passed the
    // filters: a membership set pays only when every match is visited anyway.
    const bool member = specs && sorted && specs_few(db, o.spec_filters);
    if (!a->rowid_is_lcsc() && !member && !own_rank) return std::nullopt;
    Forms forms{a->rowid_is_lcsc(), member ? SpecForm::Member : SpecForm::Exists, own_rank};
    if (own_rank && a->rowid_is_lcsc()) {
      if (auto r = rank_walk(db, mode, o, today)) return r;
      if (auto r = ranked_partitions(db, mode, o, today, forms)) return r;
    }
    Built fast = build_search(db, mode, o, forms);
    if (!same_loops(db, today, fast, o, own_rank)) return std::nullopt;
    auto rows = run_rows(db, fast, fast.order, o);
    if (!rows) return std::nullopt;
    count_forms(forms);
    return rows;
  }
  if (!specs) return std::nullopt;
  if (mode.kind == SearchMode::FiltersOnly) return driven_by_specs(db, o, today);
  // The LIKE query visits every part; the exact lookup one.
  if (mode.kind != SearchMode::Like || !specs_few(db, o.spec_filters)) return std::nullopt;
  Built fast = build_search(db, mode, o, {false, SpecForm::Member});
  if (!same_loops(db, today, fast, o)) return std::nullopt;
  auto rows = run_rows(db, fast, fast.order, o);
  if (!rows) return std::nullopt;
  count_forms({false, SpecForm::Member});
  return rows;
}

}  // namespace

Result<std::vector<PartRow>> run_search_query(const PartsDb& db, const SearchMode& mode, const SearchOptions& o) {
  if (auto fast = search_fast(db, mode, o)) return std::move(*fast);
  return run_plain_search_query(db, mode, o);
}

Result<std::vector<PartRow>> run_plain_search_query(const PartsDb& db, const SearchMode& mode,
                                                    const SearchOptions& o) {
  Built b = build_search(db, mode, o, {});
  return run_rows(db, b, b.order, o);
}

namespace {

// The search's match choice for a text under filters, and what `run`
// answers for the match chosen. No text: the parts the filters pass
// (FiltersOnly). A part number that the exact lookup finds with the filters
// and the minimum stock of `o`, from the first row on: the part itself
// (Exact). Else the full-text expression (FullText), or, when `run` fails on
// it, the LIKE words of the text (Like). The choice does not depend on the
// page asked for: every page of a search is cut from the same match. The
// search, its joined pages, the lists and the value facets all choose here,
// so that a list counts what the search shows.
template <class Run>
auto as_searched(const PartsDb& db, std::string_view query, const SearchOptions& o, const Run& run)
    -> decltype(run(SearchMode{})) {
  const std::string q = trim(query);
  if (q.empty()) return run(SearchMode{SearchMode::FiltersOnly, {}, 0});
  if (auto n = parse_part_number(q)) {
    SearchOptions first = o;
    first.limit = 1;
    first.offset = 0;
    auto exact = run_search_query(db, {SearchMode::Exact, {}, *n}, first);
    if (exact.ok() && !exact.value().empty()) return run(SearchMode{SearchMode::Exact, {}, *n});
  }
  auto full = run(SearchMode{SearchMode::FullText, build_fts_match(q), 0});
  if (full) return full;
  return run(SearchMode{SearchMode::Like, q, 0});
}

// A search without text lists parts only under a filter.
bool filtered(const SearchOptions& o) {
  return o.manufacturer || o.category || o.subcategory || o.package || !o.spec_filters.empty();
}

}  // namespace

Result<std::vector<PartRow>> search_library(const PartsDb& db, std::string_view query, const SearchOptions& o) {
  if (trim(query).empty() && !filtered(o)) return std::vector<PartRow>{};
  return as_searched(db, query, o, [&](const SearchMode& mode) { return run_search_query(db, mode, o); });
}

namespace {

// The key under which a library keeps a number of rows of a statement: the
// text and every bind value, each with its length, so no two differ in one.
std::string count_key(const std::string& sql, const sql::Values& binds) {
  std::string key = "rows\x1f" + sql;
  for (const auto& v : binds) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) key += fmt::format("\x1fi{}", *i);
    else if (const auto* d = std::get_if<double>(&v)) key += fmt::format("\x1f" "d{}", *d);
    else {
      const auto& t = std::get<std::string>(v);
      key += fmt::format("\x1ft{}:", t.size());
      key += t;
    }
  }
  return key;
}

// The LIKE query's head for counting: the same rows, with parts as the outer
// loop. Each part is then tested by its index over stock, which holds the
// columns the words are matched in, and its category looked up by its key.
// Left to choose, SQLite reads the parts category by category, each from the
// table: many times slower for a text that matches little.
constexpr const char* kLikeCountHead =
    "FROM parts p CROSS JOIN categories c ON p.category_id = c.id LEFT JOIN manufacturers m ON p.manufacturer_id = "
    "m.id";

// The rows a mode's statement answers without its page, counted up to
// cap + 1: the exact number when it is at most cap, else a number greater
// than cap. What a count finds is kept with the library (which never
// changes while it is open): the number, or that there are more than cap
// rows, so that a later page at an offset up to cap counts nothing.
Result<std::int64_t> count_rows_upto(const PartsDb& db, const SearchMode& mode, const SearchOptions& o,
                                     std::int64_t cap) {
  auto* a = db.accel();
  Forms forms;
  // Counts do not depend on the order: the rowid join counts the same rows.
  if (accel::enabled() && a && a->layout().keys && mode.kind == SearchMode::FullText)
    forms.rowid_join = a->rowid_is_lcsc();
  Built b = build_search(db, mode, o, forms);
  const std::string select = fmt::format("SELECT {}{} ", kPartSelectList, db.source_columns());
  std::string from = b.sql.substr(select.size());
  // A category filter is best read from the categories: there SQLite's own
  // order is kept.
  if (mode.kind == SearchMode::Like && !given(o.category) && !given(o.subcategory) && starts_with(from, kPlainHead))
    from = kLikeCountHead + from.substr(std::string_view(kPlainHead).size());
  const std::string inner = "SELECT 1 " + from;
  const std::string key = count_key(inner, b.binds);
  if (a)
    if (auto kept = a->kept_count(key)) {
      if (!kept->more) return kept->n;
      if (kept->n >= cap) return kept->n + 1;
    }
  std::optional<std::int64_t> n;
  sql::Values binds = b.binds;
  binds.emplace_back(cap < std::numeric_limits<std::int64_t>::max() ? cap + 1 : cap);
  if (auto err = sql::for_each_row(db.connection(), "SELECT count(*) FROM (" + inner + " LIMIT ?)", binds,
                                   [&](sqlite3_stmt* st) { n = sqlite3_column_int64(st, 0); }))
    return Error{*err};
  if (!n) return std::int64_t{0};
  if (a) a->keep_count(key, *n <= cap ? accel::LibraryAccel::RowCount{*n} : accel::LibraryAccel::RowCount{cap, true});
  return *n;
}

}  // namespace

Result<std::vector<PartRow>> search_library_from(const PartsDb& db, std::string_view query, const SearchOptions& o,
                                                 std::int64_t& skip, bool last) {
  const bool probe = o.limit <= 0;
  // The library the page begins in answers its page from its first row on;
  // the last library from where the page begins within its rows: after it
  // nothing is passed over, so its own OFFSET skips the rows before the
  // page, which need not be counted. Either is its page as it answers when
  // named.
  if (!probe && (skip <= 0 || last)) {
    SearchOptions at = o;
    at.offset = std::max<std::int64_t>(skip, 0);
    skip = 0;
    return search_library(db, query, at);
  }
  SearchOptions page = o;
  page.offset = 0;
  if (trim(query).empty() && !filtered(o)) return std::vector<PartRow>{};
  // A library after a full page gives no rows, but its statement still runs
  // (up to its first row), so that its failure is the search's as before.
  const std::int64_t cap = probe ? 0 : skip;
  // The mode the library answers in, as search_library chooses it.
  SearchMode mode;
  auto rows = as_searched(db, query, page, [&](const SearchMode& m) {
    mode = m;
    return count_rows_upto(db, m, page, cap);
  });
  // The error answered is the search statement's own (its text names the
  // statement), as when the library is asked alone.
  if (!rows) {
    auto own = run_plain_search_query(db, mode, page);
    return Error{own ? rows.error() : own.error()};
  }
  if (probe) return std::vector<PartRow>{};
  if (rows.value() <= skip) {
    skip -= rows.value();
    return std::vector<PartRow>{};
  }
  page.offset = skip;
  skip = 0;
  return run_search_query(db, mode, page);
}

Result<std::optional<PartRow>> query_part(const PartsDb& db, std::int64_t lcsc) {
  std::string sql = fmt::format("SELECT {}{} {} WHERE p.lcsc = ?1", kPartSelectList, db.source_columns(), kPlainHead);
  auto st = sql::Statement::prepare(db.connection(), sql, {lcsc});
  if (!st) return Error{st.error()};
  auto s = st.take();
  int rc = s.step();
  if (rc == SQLITE_ROW) return std::optional<PartRow>(part_from_row(s.get()));
  if (rc == SQLITE_DONE) return std::optional<PartRow>();
  return Error{sql::error_text(db.connection())};
}

// ---- lists ---------------------------------------------------------------

namespace {

constexpr std::string_view kMakerJoin = " LEFT JOIN manufacturers m ON p.manufacturer_id = m.id";

// The conditions of a list's match and of stock of at least 1, from the
// first one on.
void push_match_in_stock(std::string& sql, sql::Values& binds, const SearchMode& match) {
  if (match.kind == SearchMode::FullText) {
    sql += "parts_fts MATCH ? AND ";
    binds.emplace_back(match.text);
  } else if (match.kind == SearchMode::Exact) {
    sql += "p.lcsc = ? AND ";
    binds.emplace_back(match.number);
  }
  sql += "p.stock >= 1";
  if (match.kind == SearchMode::Like) push_like_words(sql, binds, match.text);
}

void facet_head(std::string& sql, sql::Values& binds, const SearchMode& match, const ListFilters& f,
                bool has_value_min, const Forms& forms) {
  const bool fts = match.kind == SearchMode::FullText;
  std::string head = fts ? (forms.rowid_join ? kFtsRowidHead : kFtsHead) : kPlainHead;
  if (forms.without_makers) head.erase(head.rfind(kMakerJoin), kMakerJoin.size());
  sql += head;
  sql += " WHERE ";
  push_match_in_stock(sql, binds, match);
  push_filter_clauses(sql, binds, f.manufacturer, f.category, f.subcategory, f.package);
  push_spec_clauses(sql, binds, f.spec_filters, has_value_min, forms.spec);
}

// What `of` counts over the parts that the search answers for the text and
// the whole filters of `searched`, as the page's search asks (minimum stock
// 0, from the first row): the match is chosen with every filter the search
// has, the list's own included, and counted as `of` counts it (a list
// without its own dimension's filter).
template <class Of>
auto as_searched(const PartsDb& db, const ListFilters& searched, const Of& of) {
  SearchOptions o;
  o.manufacturer = searched.manufacturer;
  o.category = searched.category;
  o.subcategory = searched.subcategory;
  o.package = searched.package;
  o.spec_filters = searched.spec_filters;
  o.spec_filters.insert(o.spec_filters.end(), searched.own_spec_filters.begin(), searched.own_spec_filters.end());
  return as_searched(db, searched.query ? std::string_view(*searched.query) : std::string_view(), o, of);
}

// The lists count groups and sort them by fixed keys (ties by the group key),
// so their answer does not depend on the plan: the faster forms apply to any
// list of a library whose layout they fit.
Forms list_forms(const PartsDb& db) {
  const auto* a = db.accel();
  if (!accel::enabled() || !a || !a->layout().keys) return {};
  Forms forms{a->rowid_is_lcsc(), SpecForm::Member};
  // Where the list allows it (see list), and only where its groups are told
  // apart by their bytes: under another collation a group of several texts
  // answers the one its plan meets first, and the statement without the join
  // may read the parts in another order than today's.
  forms.without_makers = a->layout().binary_groups;
  return forms;
}

template <class Row, class Read>
Result<std::vector<Row>> run_list(const PartsDb& db, const std::string& sql, const sql::Values& binds, Read read) {
  std::vector<Row> rows;
  if (auto err = sql::for_each_row(db.connection(), sql, binds, [&](sqlite3_stmt* st) { rows.push_back(read(st)); }))
    return Error{*err};
  return rows;
}

// ---- counts over the partitions ----------------------------------------------

// A text column's stored bytes, UTF-8 or not (groups are told apart, and
// ordered, by these); nullopt for another storage class.
std::optional<std::string> stored_text(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  if (!t) return std::nullopt;
  return std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

// The group key of a grouped count: each column's stored text, none for NULL.
using GroupKey = std::vector<std::optional<std::string>>;
using GroupCounts = std::vector<std::pair<GroupKey, std::int64_t>>;

// Whether the outer loop of a statement's plan reads only the rows of its
// partition: the full-text scan or the parts table limited by the range.
// With `key_scan`, also a scan of one parameter's rows by an index that
// starts with the key, which reads each row's part number beside it: each
// partition then reads every row of the parameter but joins only its own.
bool range_drives(const PartsDb& db, const std::string& sql, const sql::Values& binds, bool key_scan = false) {
  const std::string key = std::string(key_scan ? "key range\x1f" : "range\x1f") + sql;
  if (auto known = db.accel()->same_plan(key)) return *known;
  auto steps = plan_steps(db.connection(), sql, binds);
  bool drives = false;
  if (steps && !steps->empty()) {
    const std::string& first = steps->front();
    auto at = first.find(':');
    if (starts_with(first, "SCAN fts VIRTUAL TABLE INDEX ") && at != std::string::npos)
      drives = first.find('>', at) != std::string::npos && first.find('<', at) != std::string::npos;
    else if (starts_with(first, "SEARCH p USING "))
      drives = first.find("(rowid>? AND rowid<?)") != std::string::npos ||
               first.find("(lcsc>? AND lcsc<?)") != std::string::npos;
    else if (key_scan && starts_with(first, "SEARCH ps USING COVERING INDEX "))
      drives = first.size() > 10 && first.substr(first.size() - 10) == " (key=?)";
  }
  db.accel()->keep_plan(key, drives);
  return drives;
}

// A grouped count run on every partition at once and merged: the statement
// is `head` (up to its last WHERE condition), `range` (conditions with one
// pair of "?" per lcsc range bound) and `group` (from the GROUP BY on, without
// ORDER BY and LIMIT). Each partition counts the parts of its own lcsc range,
// so the sums are the counts of the whole library (distinct parts included).
// The merged groups come in the group key's order, or by descending count
// with ties in ascending or descending key order, or by descending count
// alone (Untied: where the plan decides the order of equal counts, an
// answer with two equal counts within it or across its cut is left to the
// statement, nullopt), cut at `limit`. nullopt also when the library has no
// partitions, its groups do not compare byte by byte, a key is not text, or
// a statement fails: today's statement then answers, errors included.
enum class GroupOrder { Key, CountThenKey, CountThenKeyDesc, Untied };

std::optional<GroupCounts> partitioned_counts(const PartsDb& db, const std::string& head, const sql::Values& binds,
                                              const std::string& range, int range_pairs, const std::string& group,
                                              std::size_t keys, GroupOrder order, std::size_t limit,
                                              bool key_scan = false) {
  const auto* a = db.accel();
  if (!accel::enabled() || !a || !a->layout().keys || !a->layout().binary_groups || a->partitions() == 0)
    return std::nullopt;
  const std::string sql = head + range + group;
  auto with_range = [&](const accel::LibraryAccel::Range& r) {
    sql::Values v = binds;
    for (int i = 0; i < range_pairs; ++i) {
      v.emplace_back(r.lo);
      v.emplace_back(r.hi);
    }
    return v;
  };
  if (!range_drives(db, sql, with_range({0, 0}), key_scan)) return std::nullopt;
  std::vector<std::optional<GroupCounts>> parts(a->partitions());
  a->each_partition([&](std::size_t i, sqlite3* conn, accel::LibraryAccel::Range r) {
    GroupCounts rows;
    bool ok = true;
    auto err = sql::for_each_row(conn, sql, with_range(r), [&](sqlite3_stmt* st) {
      GroupKey key;
      for (std::size_t c = 0; c < keys; ++c) {
        const int col = static_cast<int>(c);
        const int type = sqlite3_column_type(st, col);
        if (type == SQLITE_NULL) {
          key.emplace_back();
          continue;
        }
        auto text = stored_text(st, col);
        if (type != SQLITE_TEXT || !text) ok = false;
        key.push_back(std::move(text));
      }
      if (sqlite3_column_type(st, static_cast<int>(keys)) != SQLITE_INTEGER) ok = false;
      rows.emplace_back(std::move(key), sqlite3_column_int64(st, static_cast<int>(keys)));
    });
    if (!err && ok) parts[i] = std::move(rows);
  });
  std::map<GroupKey, std::int64_t> sums;
  for (auto& part : parts) {
    if (!part) return std::nullopt;
    for (auto& [key, n] : *part) sums[std::move(key)] += n;
  }
  GroupCounts out;
  if (order == GroupOrder::CountThenKeyDesc)
    out.assign(std::make_move_iterator(sums.rbegin()), std::make_move_iterator(sums.rend()));
  else
    out.assign(std::make_move_iterator(sums.begin()), std::make_move_iterator(sums.end()));
  if (order != GroupOrder::Key)
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  if (order == GroupOrder::Untied)
    for (std::size_t i = 1; i < out.size() && i <= limit; ++i)
      if (out[i].second == out[i - 1].second) return std::nullopt;
  if (out.size() > limit) out.resize(limit);
  accel::count_taken(accel::Form::Partitioned);
  return out;
}

std::size_t text_bytes(const std::string& s) { return sizeof(std::string) + (s.size() > 15 ? s.size() : 0); }

// The values of a parameter split at bounds that leave about as many of its
// rows on each side, once per key and library; empty when the key has rows
// without a value (or too few to split), and nullopt when they cannot be read.
std::optional<std::vector<std::string>> value_bounds(const PartsDb& db, const std::string& key) {
  auto* a = db.accel();
  const std::string kept = "value bounds\x1f" + key;
  if (auto known = a->cached<std::string>(kept)) return known;
  sqlite3* conn = db.connection();
  std::optional<std::int64_t> rows, nulls;
  if (sql::for_each_row(conn, "SELECT count(*) FROM part_specs WHERE key = ?", {key},
                        [&](sqlite3_stmt* st) { rows = sqlite3_column_int64(st, 0); }) ||
      sql::for_each_row(conn, "SELECT EXISTS (SELECT 1 FROM part_specs WHERE key = ? AND value_text IS NULL)", {key},
                        [&](sqlite3_stmt* st) { nulls = sqlite3_column_int64(st, 0); }) ||
      !rows || !nulls)
    return std::nullopt;
  std::vector<std::string> bounds;
  const auto k = static_cast<std::int64_t>(a->partitions());
  for (std::int64_t i = 1; *nulls == 0 && *rows >= 2 * k && i < k; ++i) {
    std::optional<std::string> bound;
    bool text = true;
    if (sql::for_each_row(conn,
                          "SELECT value_text FROM part_specs WHERE key = ? ORDER BY value_text LIMIT 1 OFFSET ?",
                          {key, *rows * i / k}, [&](sqlite3_stmt* st) {
                            text = sqlite3_column_type(st, 0) == SQLITE_TEXT;
                            bound = sql::opt_text(st, 0);
                          }))
      return std::nullopt;
    if (!text || !bound) {
      bounds.clear();
      break;
    }
    if (bounds.empty() || bounds.back() < *bound) bounds.push_back(std::move(*bound));
  }
  std::size_t bytes = kept.size();
  for (const auto& b : bounds) bytes += text_bytes(b);
  a->keep(kept, bounds, bytes);
  return bounds;
}

// The parameter's most common value holds more than a partition's share of
// its rows: split by value, one partition would count most of them alone.
bool few_values(const PartsDb& db, const std::string& key) {
  auto* a = db.accel();
  const std::string kept = "few values\x1f" + key;
  if (auto known = a->cached<bool>(kept)) return !known->empty() && known->front();
  std::optional<std::int64_t> rows, most;
  if (sql::for_each_row(db.connection(),
                        "SELECT sum(n), max(n) FROM (SELECT count(*) AS n FROM part_specs WHERE key = ? "
                        "GROUP BY value_text)",
                        {key},
                        [&](sqlite3_stmt* st) {
                          if (sqlite3_column_type(st, 0) != SQLITE_INTEGER) return;
                          rows = sqlite3_column_int64(st, 0);
                          most = sqlite3_column_int64(st, 1);
                        }) ||
      !rows || !most)
    return false;
  const bool few = *most * static_cast<std::int64_t>(a->partitions()) > *rows;
  a->keep(kept, std::vector<bool>{few}, kept.size() + 8);
  return few;
}

// The value facets of a key without a search text: SQLite reads the key's rows
// from an index in value order, so the partitions split the values, each
// counting its own values' groups whole; the groups are then ordered as
// today's statement orders them. nullopt where the plan is another.
std::optional<GroupCounts> value_partitioned_counts(const PartsDb& db, const std::string& head,
                                                    const sql::Values& binds, const std::string& key) {
  const auto* a = db.accel();
  if (!accel::enabled() || !a || !a->layout().keys || !a->layout().binary_groups || a->partitions() == 0 ||
      !a->layout().specs_by_key)
    return std::nullopt;
  auto bounds = value_bounds(db, key);
  if (!bounds || bounds->empty()) return std::nullopt;
  struct Part {
    std::string sql;
    sql::Values binds;
  };
  std::vector<Part> parts;
  for (std::size_t i = 0; i <= bounds->size(); ++i) {
    Part p{head, binds};
    if (i > 0) {
      p.sql += " AND ps.value_text >= ?";
      p.binds.emplace_back((*bounds)[i - 1]);
    }
    if (i < bounds->size()) {
      p.sql += " AND ps.value_text < ?";
      p.binds.emplace_back((*bounds)[i]);
    }
    p.sql += " GROUP BY ps.value_text";
    const std::string plan_key = "value range\x1f" + p.sql;
    auto known = db.accel()->same_plan(plan_key);
    if (!known) {
      auto steps = plan_steps(db.connection(), p.sql, p.binds);
      known = steps && !steps->empty() && starts_with(steps->front(), "SEARCH ps USING ") &&
              steps->front().find("value_text") != std::string::npos;
      db.accel()->keep_plan(plan_key, *known);
    }
    if (!*known) return std::nullopt;
    parts.push_back(std::move(p));
  }
  std::vector<std::optional<GroupCounts>> counted(parts.size());
  a->each_partition([&](std::size_t i, sqlite3* conn, accel::LibraryAccel::Range) {
    if (i >= parts.size()) return;
    GroupCounts rows;
    bool ok = true;
    auto err = sql::for_each_row(conn, parts[i].sql, parts[i].binds, [&](sqlite3_stmt* st) {
      auto text = stored_text(st, 0);
      if (!text || sqlite3_column_type(st, 1) != SQLITE_INTEGER) ok = false;
      rows.push_back({GroupKey{std::move(text)}, sqlite3_column_int64(st, 1)});
    });
    if (!err && ok) counted[i] = std::move(rows);
  });
  GroupCounts out;
  for (auto& c : counted) {
    if (!c) return std::nullopt;
    std::move(c->begin(), c->end(), std::back_inserter(out));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& x, const auto& y) { return x.second != y.second ? x.second > y.second : x.first < y.first; });
  if (out.size() > 300) out.resize(300);
  accel::count_taken(accel::Form::PartitionedValues);
  return out;
}

std::size_t row_bytes(const CategoryCount& r) { return text_bytes(r.category) + text_bytes(r.subcategory) + 8; }
std::size_t row_bytes(const NameCount& r) { return text_bytes(r.name) + 8; }

// The text of a group key column as the row readers read it: NULL and text
// that is not UTF-8 are the empty text.
std::string key_text(const std::optional<std::string>& t) {
  return t && valid_utf8(*t) ? *t : std::string();
}

// How a list is grouped and ordered: `group` from the GROUP BY on, `order`
// the ORDER BY and LIMIT after it; the group has `keys` columns, and the
// list is ordered by them, or by descending count alone, cut at `limit` rows.
struct Grouping {
  std::string group, order;
  std::size_t keys = 1;
  bool by_count = false;
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  // The list reads no manufacturer column and is ordered by its whole group
  // key, so that no plan can order it otherwise: without a manufacturer
  // filter it needs no join of the manufacturers.
  bool maker_free = false;
};

// With one GROUP BY term and one ORDER BY term SQLite sorts the groups in the
// ORDER BY's direction: by "cnt DESC" the groups reach the (stable) final
// sort in descending key order, so ties come out that way. That holds where
// the plan sorts the groups itself; an index that hands out the groups may
// do so in either direction, and such a list is counted in partitions only
// where no two of the counts it orders are equal.
bool groups_sorted(const PartsDb& db, const std::string& sql, const sql::Values& binds) {
  const std::string key = "grouped\x1f" + sql;
  if (auto known = db.accel()->same_plan(key)) return *known;
  auto steps = plan_steps(db.connection(), sql, binds);
  bool sorted = steps && std::find(steps->begin(), steps->end(), "USE TEMP B-TREE FOR GROUP BY") != steps->end();
  db.accel()->keep_plan(key, sorted);
  return sorted;
}

// A list of one match: with no bind value (no search text, no filter) its
// rows are kept with the library after the first run. A faster form that
// fails gives way to today's statement, whose answer (or error) is then the
// answer.
template <class Row, class Read, class FromGroup>
Result<std::vector<Row>> list_of(const PartsDb& db, const SearchMode& match, const ListFilters& f, const Read& read,
                                 const FromGroup& from_group, const std::string& select, const Grouping& g) {
  std::string head;
  sql::Values binds;
  facet_head(head, binds, match, f, db.has_value_min(), {});
  const std::string today = select + head + g.group + g.order;
  auto* a = db.accel();
  const bool keep = accel::enabled() && a && binds.empty();
  if (keep)
    if (auto rows = a->cached<Row>(today)) {
      accel::count_taken(accel::Form::KeptList);
      return std::move(*rows);
    }
  auto kept = [&](Result<std::vector<Row>> rows) {
    if (keep && rows) {
      std::size_t bytes = today.size();
      for (const auto& r : rows.value()) bytes += row_bytes(r);
      a->keep(today, rows.value(), bytes);
    }
    return rows;
  };
  Forms forms = list_forms(db);
  forms.without_makers = forms.without_makers && g.maker_free && !given(f.manufacturer);
  auto count_used = [](const Forms& used) {
    count_forms(used);
    if (used.without_makers) accel::count_taken(accel::Form::WithoutMakers);
  };
  const bool specs = has_spec_clause(f.spec_filters, db.has_value_min()) && specs_few(db, f.spec_filters);
  const bool fts = match.kind == SearchMode::FullText;
  // A part number's list counts one part: split into ranges it gains nothing.
  if (match.kind != SearchMode::Exact && (!fts || forms.rowid_join) && accel::enabled() && a && a->partitions() &&
      (!fts || many_matches(db, match.text))) {
    std::string fast_head;
    sql::Values fast_binds;
    Forms used{forms.rowid_join && fts, specs ? forms.spec : SpecForm::Exists};
    used.without_makers = forms.without_makers;
    facet_head(fast_head, fast_binds, match, f, db.has_value_min(), used);
    const char* range = fts ? " AND fts.rowid BETWEEN ? AND ?" : " AND p.lcsc BETWEEN ? AND ?";
    // Where today's plan sorts the groups, equal counts come in descending
    // key order; where an index hands them out, the plan decides.
    const GroupOrder order = !g.by_count                        ? GroupOrder::Key
                             : groups_sorted(db, today, binds) ? GroupOrder::CountThenKeyDesc
                                                               : GroupOrder::Untied;
    if (auto groups =
            partitioned_counts(db, select + fast_head, fast_binds, range, 1, g.group, g.keys, order, g.limit)) {
      std::vector<Row> rows;
      rows.reserve(groups->size());
      for (const auto& [key, n] : *groups) rows.push_back(from_group(key, n));
      count_used(used);
      return kept(std::move(rows));
    }
  }
  const bool faster_joins = (forms.rowid_join && fts) || (forms.spec != SpecForm::Exists && specs);
  if (faster_joins || forms.without_makers) {
    std::string fast_head;
    sql::Values fast_binds;
    Forms written = forms;
    if (!faster_joins) written.spec = SpecForm::Exists;  // only the join of the manufacturers goes
    facet_head(fast_head, fast_binds, match, f, db.has_value_min(), written);
    auto rows = run_list<Row>(db, select + fast_head + g.group + g.order, fast_binds, read);
    if (rows) {
      Forms used{forms.rowid_join && fts, specs ? forms.spec : SpecForm::Exists};
      used.without_makers = forms.without_makers;
      count_used(used);
      return kept(std::move(rows));
    }
  }
  return kept(run_list<Row>(db, today, binds, read));
}

// A list counted with the filters `counted` over the parts that the search
// answers for the text and the filters of `searched` (as_searched).
template <class Row, class Read, class FromGroup>
Result<std::vector<Row>> list(const PartsDb& db, const ListFilters& searched, const ListFilters& counted,
                              const Read& read, const FromGroup& from_group, const std::string& select,
                              const Grouping& g) {
  return as_searched(db, searched, [&](const SearchMode& match) {
    return list_of<Row>(db, match, counted, read, from_group, select, g);
  });
}

NameCount name_from_group(const GroupKey& key, std::int64_t n) { return {key_text(key[0]), n}; }

NameCount read_name_count(sqlite3_stmt* st) { return {sql::text_or(st, 0), sql::int_or(st, 1)}; }

}  // namespace

void facet_from_clause(std::string& sql, sql::Values& binds, const SearchMode& match, const ListFilters& f,
                       bool has_value_min) {
  facet_head(sql, binds, match, f, has_value_min, {});
}

// Every condition of the head binds at least one value, and a search text
// always adds one.
bool counts_every_part(const ListFilters& f) {
  if (!trim(f.query.value_or("")).empty()) return false;
  std::string sql;
  sql::Values binds;
  facet_head(sql, binds, {}, f, false, {});
  return binds.empty();
}

ListFilters counted_by(ListFilters f, ListDimension own) {
  switch (own) {
    case ListDimension::kCategory:
      f.category.reset();
      f.subcategory.reset();
      break;
    case ListDimension::kManufacturer:
      f.manufacturer.reset();
      break;
    case ListDimension::kPackage:
      f.package.reset();
      break;
  }
  return f;
}

Result<std::vector<CategoryCount>> query_categories(const PartsDb& db, const ListFilters& f) {
  return list<CategoryCount>(
      db, f, counted_by(f, ListDimension::kCategory),
      [](sqlite3_stmt* st) { return CategoryCount{sql::text_or(st, 0), sql::text_or(st, 1), sql::int_or(st, 2)}; },
      [](const GroupKey& key, std::int64_t n) { return CategoryCount{key_text(key[0]), key_text(key[1]), n}; },
      "SELECT c.category, c.subcategory, COUNT(*) as cnt ",
      {.group = " GROUP BY c.category, c.subcategory",
       .order = " ORDER BY c.category, c.subcategory",
       .keys = 2,
       .maker_free = true});
}

Result<std::vector<NameCount>> query_manufacturers(const PartsDb& db, const ListFilters& f) {
  return list<NameCount>(db, f, counted_by(f, ListDimension::kManufacturer), read_name_count, name_from_group, "SELECT m.name, COUNT(*) as cnt ",
                         {" AND m.name IS NOT NULL GROUP BY m.name", " ORDER BY cnt DESC LIMIT 500", 1, true, 500});
}

Result<std::vector<NameCount>> query_packages(const PartsDb& db, const ListFilters& f) {
  return list<NameCount>(db, f, counted_by(f, ListDimension::kPackage), read_name_count, name_from_group, "SELECT p.package, COUNT(*) as cnt ",
                         {" AND p.package IS NOT NULL AND p.package != '' AND p.package != '-' GROUP BY p.package",
                          " ORDER BY cnt DESC LIMIT 300", 1, true, 300});
}

void to_json(json& j, const CategoryCount& r) {
  j = {{"category", r.category}, {"subcategory", r.subcategory}, {"count", r.count}};
}

void to_json(json& j, const NameCount& r) { j = {{"name", r.name}, {"count", r.count}}; }

// ---- facets --------------------------------------------------------------

Result<bool> has_facet_catalog(const PartsDb& db) {
  std::optional<std::int64_t> count;
  if (auto err = sql::for_each_row(db.connection(),
                                   "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='facet_catalog'",
                                   {}, [&](sqlite3_stmt* st) {
                                     if (!count) count = sql::int_or(st, 0);
                                   }))
    return Error{*err};
  return count.value_or(0) > 0;
}

Result<std::vector<CategoryFacet>> query_category_facets(const PartsDb& db, const std::string& category,
                                                         const std::optional<std::string>& subcategory) {
  auto has = has_facet_catalog(db);
  if (!has) return Error{has.error()};
  if (!has.value()) return std::vector<CategoryFacet>{};
  sql::Values binds{category};
  const char* filler = "";
  if (subcategory && !subcategory->empty()) {
    filler = " AND c.subcategory = ?";
    binds.emplace_back(*subcategory);
  }
  std::string sql = fmt::format(
      "SELECT fc.key, CASE WHEN SUM(CASE WHEN fc.kind='numeric' THEN fc.part_count ELSE 0 END) * 1.0 / "
      "SUM(fc.part_count) >= 0.6 THEN 'numeric' ELSE 'enum' END AS kind, MAX(fc.unit) AS unit, SUM(fc.part_count) AS "
      "part_count FROM facet_catalog fc JOIN categories c ON c.id = fc.category_id WHERE c.category = ?{} GROUP BY "
      "fc.key ORDER BY part_count DESC, fc.key LIMIT 30",
      filler);
  return run_list<CategoryFacet>(db, sql, binds, [](sqlite3_stmt* st) {
    return CategoryFacet{sql::text_or(st, 0), sql::text_or(st, 1, "enum"), sql::opt_text(st, 2), sql::int_or(st, 3)};
  });
}

namespace {

// The value facets of a parameter with neither search text nor filter: its
// rows read in value order (part numbers ascending within a value) and each
// part counted where the library's price order holds it with stock of at
// least 1 (the parts that pass "p.stock >= 1" and the join on categories),
// so no part is looked up. nullopt where the order is not loaded, the rows
// would be sorted rather than read in order, or a value is not text.
std::optional<std::vector<FacetValue>> stocked_value_counts(const PartsDb& db, const std::string& key) {
  auto* a = db.accel();
  auto order = a->price();
  if (!order) return std::nullopt;
  sqlite3* conn = db.connection();
  const std::string sql = "SELECT value_text, lcsc FROM part_specs ps WHERE ps.key = ? ORDER BY value_text, lcsc";
  const std::string plan_key = "value scan\x1f" + sql;
  auto known = a->same_plan(plan_key);
  if (!known) {
    auto steps = plan_steps(conn, sql, {key});
    known = steps && !steps->empty() &&
            std::none_of(steps->begin(), steps->end(), [](const std::string& s) { return starts_with(s, "USE TEMP"); });
    a->keep_plan(plan_key, *known);
  }
  if (!*known) return std::nullopt;
  struct Group {
    std::optional<std::string> value;
    std::int64_t count = 0;
  };
  std::vector<Group> groups;
  bool ok = true, first = true;
  std::int64_t last = 0;
  auto err = sql::for_each_row(conn, sql, {key}, [&](sqlite3_stmt* st) {
    const int type = sqlite3_column_type(st, 0);
    if (type != SQLITE_NULL && type != SQLITE_TEXT) {
      ok = false;
      return;
    }
    std::optional<std::string> value;
    if (type == SQLITE_TEXT)
      value.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                    static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    if (first || groups.back().value != value) {
      groups.push_back({std::move(value), 0});
      first = false;
      last = 0;
    }
    // A part number that is no integer never joins a part.
    if (sqlite3_column_type(st, 1) != SQLITE_INTEGER) return;
    const std::int64_t lcsc = sqlite3_column_int64(st, 1);
    if (groups.back().count > 0 && lcsc == last) return;
    if (!order->stocked(lcsc)) return;
    ++groups.back().count;
    last = lcsc;
  });
  if (err || !ok) return std::nullopt;
  groups.erase(std::remove_if(groups.begin(), groups.end(), [](const Group& g) { return g.count == 0; }),
               groups.end());
  // "ORDER BY cnt DESC, ps.value_text": NULL first among equal counts.
  std::sort(groups.begin(), groups.end(), [](const Group& x, const Group& y) {
    return x.count != y.count ? x.count > y.count : x.value < y.value;
  });
  if (groups.size() > 300) groups.resize(300);
  std::vector<FacetValue> rows;
  rows.reserve(groups.size());
  // Grouped and ordered by the stored bytes, read as the statement's reader
  // reads them: NULL and text that is not UTF-8 answer the empty text.
  for (auto& g : groups)
    rows.push_back({g.value && valid_utf8(*g.value) ? std::move(*g.value) : std::string(), g.count});
  accel::count_taken(accel::Form::StockedValues);
  return rows;
}

}  // namespace

namespace {

// The value facets of one match (see list_of).
Result<std::vector<FacetValue>> value_facets_of(const PartsDb& db, const std::string& key, const SearchMode& match,
                                                const ListFilters& f) {
  std::string sql =
      "SELECT ps.value_text, COUNT(DISTINCT p.lcsc) as cnt FROM part_specs ps JOIN parts p ON p.lcsc = ps.lcsc JOIN "
      "categories c ON p.category_id = c.id LEFT JOIN manufacturers m ON p.manufacturer_id = m.id ";
  const bool fts = match.kind == SearchMode::FullText;
  auto build = [&](const Forms& forms, sql::Values& binds) {
    std::string out = sql;
    binds = {key};
    if (fts)
      out += forms.rowid_join ? "JOIN parts_fts fts ON p.lcsc = fts.rowid "
                              : "JOIN parts_fts fts ON p.lcsc = CAST(fts.lcsc AS INTEGER) ";
    out += "WHERE ps.key = ? AND ";
    push_match_in_stock(out, binds, match);
    push_filter_clauses(out, binds, f.manufacturer, f.category, f.subcategory, f.package);
    push_spec_clauses(out, binds, f.spec_filters, db.has_value_min(), forms.spec);
    return out;
  };
  const char* tail = " GROUP BY ps.value_text ORDER BY cnt DESC, ps.value_text LIMIT 300";
  auto read = [](sqlite3_stmt* st) { return FacetValue{sql::text_or(st, 0), sql::int_or(st, 1)}; };
  // Counted and sorted by fixed keys: the faster forms give the same rows under any plan.
  Forms forms = list_forms(db);
  const bool specs = has_spec_clause(f.spec_filters, db.has_value_min()) && specs_few(db, f.spec_filters);
  // No full-text index narrows the parts: the parameter's rows lead.
  const bool all_parts = match.kind == SearchMode::FiltersOnly || match.kind == SearchMode::Like;
  const auto* a = db.accel();
  if (match.kind == SearchMode::FiltersOnly && forms.spec != SpecForm::Exists && a->layout().binary_groups &&
      !given(f.manufacturer) && !given(f.category) && !given(f.subcategory) && !given(f.package)) {
    std::string cond;
    sql::Values cond_binds;
    bool clauses = false;
    for (const auto& filter : f.spec_filters)
      clauses = clauses || spec_condition(filter, db.has_value_min(), cond, cond_binds);
    if (!clauses)
      if (auto rows = stocked_value_counts(db, key)) return std::move(*rows);
  }
  // A part number's values are those of one part: split, they gain nothing.
  if (match.kind != SearchMode::Exact && (!fts || forms.rowid_join) && accel::enabled() && a && a->partitions() &&
      (!fts || many_matches(db, match.text))) {
    Forms used{forms.rowid_join && fts, specs ? forms.spec : SpecForm::Exists};
    sql::Values binds;
    std::string head = build(used, binds);
    const char* range = fts ? " AND fts.rowid BETWEEN ? AND ?" : " AND p.lcsc BETWEEN ? AND ?";
    auto groups = partitioned_counts(db, head, binds, range, 1, " GROUP BY ps.value_text", 1,
                                     GroupOrder::CountThenKey, 300);
    if (!groups && all_parts && few_values(db, key))
      groups = partitioned_counts(db, head, binds, " AND ps.lcsc BETWEEN ? AND ?", 1, " GROUP BY ps.value_text", 1,
                                  GroupOrder::CountThenKey, 300, true);
    if (!groups && all_parts) groups = value_partitioned_counts(db, head, binds, key);
    if (groups) {
      std::vector<FacetValue> rows;
      rows.reserve(groups->size());
      for (const auto& [value, n] : *groups) rows.push_back({key_text(value[0]), n});
      count_forms(used);
      return rows;
    }
  }
  if ((forms.rowid_join && fts) || (forms.spec != SpecForm::Exists && specs)) {
    sql::Values binds;
    std::string fast = build(forms, binds) + tail;
    auto rows = run_list<FacetValue>(db, fast, binds, read);
    if (rows) {
      count_forms({forms.rowid_join && fts, specs ? forms.spec : SpecForm::Exists});
      return rows;
    }
  }
  sql::Values binds;
  std::string today = build({}, binds) + tail;
  return run_list<FacetValue>(db, today, binds, read);
}

}  // namespace

Result<std::vector<FacetValue>> query_spec_value_facets(const PartsDb& db, const std::string& key,
                                                        const ListFilters& f) {
  auto has = has_facet_catalog(db);
  if (!has) return Error{has.error()};
  if (!has.value()) return std::vector<FacetValue>{};
  // Counted with the parameter filters alone: the key's own decides the match only.
  return as_searched(db, f, [&](const SearchMode& match) { return value_facets_of(db, key, match, f); });
}

void to_json(json& j, const CategoryFacet& r) {
  j = {{"key", r.key}, {"kind", r.kind}, {"unit", json_or_null(r.unit)}, {"part_count", r.part_count}};
}

void to_json(json& j, const FacetValue& r) { j = {{"value", r.value}, {"count", r.count}}; }

}  // namespace ov::catalog
