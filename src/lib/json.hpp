#pragma once
// One JSON type for the whole native side: keys keep the order in which they
// are written, so records reach the page with their fields in declared order.
//
// Also the one strict reader of JSON from outside (files, index bodies) and
// the table-driven reading of records from a value, whether it was read from
// a text here or parsed elsewhere (command arguments).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov {
using json = nlohmann::ordered_json;

// Serialises a value for the page or a file. Invalid UTF-8 never throws here:
// anything that reaches this point has been validated where it was read, and a
// stray byte is replaced rather than losing the whole answer.
inline std::string dump_json(const json& v, int indent = -1) {
  return v.dump(indent, ' ', false, json::error_handler_t::replace);
}

// The value, or null for none: how every record writes an absent field.
template <class T>
json json_or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// ---- reading --------------------------------------------------------------

// Why a text or a value was refused. The reasons read like
// "invalid type: string \"x\", expected a boolean", "missing field `key`",
// "duplicate field `key`" or "invalid length 2, expected ...".
class JsonError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The reader's description of a value: `string "1"`, "integer `5`",
// "floating point `2.0`", "boolean `true`", "null", "sequence", "map". While
// a JsonContentHidden lives on the thread, only the kind: "string",
// "integer", "floating point", "boolean".
std::string describe_json_value(const json& v);

// While one lives on this thread, JsonError reasons name where a text went
// wrong and what kind of value was found, never the text's own bytes (a
// string, a number, a key of its own). For bodies from outside (the web
// site, the parts API, the update endpoint): their errors reach answers and
// the log, and a body cut short can hold a credential.
class JsonContentHidden {
 public:
  JsonContentHidden();
  ~JsonContentHidden();
  JsonContentHidden(const JsonContentHidden&) = delete;
  JsonContentHidden& operator=(const JsonContentHidden&) = delete;
  // Whether one lives on this thread.
  static bool active();
};

// The one wording of a value of the wrong kind:
// "invalid type: {description of v}, expected {expected}".
std::string json_invalid_type(const json& v, std::string_view expected);

// A text refused for its size or its nesting, as opposed to its content.
class JsonLimitError : public JsonError {
 public:
  using JsonError::JsonError;
};

struct JsonReadRules {
  // Most arrays and objects nested in one another; more is refused with
  // too_deep (a JsonLimitError). No limit when unset.
  std::optional<std::size_t> max_depth{};
  // Whether an object may give a key more than once. When not, the first
  // repetition refuses the text; when it may, the value keeps the last one
  // and the earlier ones are kept aside, so that a record can still refuse
  // its own fields given twice and a map can still check every entry.
  bool repeated_keys = false;
  // With repeated_keys: whether the repeats inside a value that a later value
  // of the same key replaced are kept. Kept, they let a map check its earlier
  // entries, but they stand under the same pointers as the later value's own;
  // dropped, the repeats describe only the value as read (the last of each).
  bool keep_replaced_repeats = true;
  // When set, an array or object nested deeper than max_depth is not refused
  // here: it is kept as a discarded value (v.is_discarded()), so a reader can
  // skip it under a key it does not know, and check_json_depth refuses it.
  bool cut_too_deep = false;
  // Longest text in bytes; longer is refused with too_large (a JsonLimitError).
  std::optional<std::size_t> max_bytes{};
  const char* too_deep = "recursion limit exceeded";
  const char* too_large = "text too large";
  // Whether a byte-order mark may stand before the value (it is skipped).
  bool byte_order_mark = false;
};

// For each key that an object gave more than once, keyed by the object's
// JSON pointer and the key: the values given before the last one.
using JsonRepeats = std::map<std::pair<std::string, std::string>, std::vector<json>>;

// A value read from a text, with the keys that its objects repeated.
struct JsonDocument {
  json value;
  JsonRepeats repeats;
};

// Reads exactly one JSON value: white space (space, tab, line feed, carriage
// return) may stand around it, anything else after it is refused, and so are
// an empty text, a byte-order mark and invalid UTF-8. Throws JsonError; a
// syntax error names its line and column and the kind of fault ("parse error
// at line 1, column 9: syntax error while parsing value - invalid string:
// missing closing quote"), never the text it read there.
JsonDocument read_json_document(std::string_view text, const JsonReadRules& rules = {});

// For a value parsed elsewhere (which can no longer hold a repeated key):
// refuses any value more than max_depth levels below the root (the root is at
// level 0), and any discarded value, with JsonError "recursion limit exceeded".
// Walks the value without recursion, so any depth is safe.
void check_json_depth(const json& v, std::size_t max_depth);

// A value under reading, and where it stands in its document: a record asks
// it whether one of its fields was given twice.
class JsonIn {
 public:
  // A value parsed elsewhere: no key of it counts as repeated.
  JsonIn(const json& v) : value_(v) {}  // NOLINT(google-explicit-constructor)
  explicit JsonIn(const JsonDocument& doc) : value_(doc.value), repeats_(&doc.repeats) {}

  const json& value() const { return value_; }
  // The member value with the given key, or the element at index, of this value.
  JsonIn member(const std::string& key, const json& v) const;
  JsonIn element(std::size_t index, const json& v) const;
  // Whether this object gave the key more than once in its text, and the
  // values it gave before the last one (which value() holds).
  bool repeats(const std::string& key) const { return earlier(key) != nullptr; }
  const std::vector<json>* earlier(const std::string& key) const;

 private:
  JsonIn(const json& v, const JsonRepeats* repeats, std::string pointer)
      : value_(v), repeats_(repeats), pointer_(std::move(pointer)) {}
  const json& value_;
  const JsonRepeats* repeats_ = nullptr;
  std::string pointer_;  // kept only while the document has repeated keys
};

// Readers of single values; each throws JsonError with json_invalid_type.
std::string read_json_string(const json& v);                     // "a string"
std::optional<std::string> read_json_opt_string(const json& v);  // a string or null
bool read_json_bool(const json& v);                              // "a boolean"
std::uint64_t read_json_u64(const json& v);                      // an integer without sign, fraction or exponent
double read_json_f64(const json& v);                             // any number; an integer is taken as a real
std::vector<std::string> read_json_strings(const json& v);       // an array of strings

// Null for none, else what read makes of the value.
template <class Read>
auto read_json_opt(const json& v, Read read) -> std::optional<decltype(read(v))> {
  if (v.is_null()) return std::nullopt;
  return read(v);
}

// An object read as a map. Every entry must read; when a key is given twice,
// the later entry wins.
template <class T, class Read>
std::map<std::string, T> read_json_map(const JsonIn& in, Read read) {
  const json& v = in.value();
  if (!v.is_object()) throw JsonError(json_invalid_type(v, "a map"));
  std::map<std::string, T> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (const auto* earlier = in.earlier(it.key()))
      for (const json& e : *earlier) read(in.member(it.key(), e));
    out[it.key()] = read(in.member(it.key(), it.value()));
  }
  return out;
}

// One field of a record: its key, whether the object form must give it, and
// how its value is read into the record.
template <class T>
struct JsonField {
  const char* name;
  bool required;
  void (*set)(T& record, const JsonIn& value);
};

// A record read from a JSON object (keys matched exactly and in any order,
// unknown keys skipped with their value, a field given twice refused, a
// missing required field refused) or from a JSON array of its values in field
// order (at least array_min of them, at most one per field). Both forms go
// through the same rows, so they cannot disagree on a field.
template <class T>
struct JsonRecord {
  const char* name;  // in the reasons: "expected struct AppConfig"
  std::span<const JsonField<T>> fields;
  std::size_t array_min;
};

namespace json_detail {
[[noreturn]] void missing_field(const char* name);
[[noreturn]] void duplicate_field(const std::string& name);
[[noreturn]] void not_a_record(const json& v, const char* record);
void check_array_length(std::size_t length, const char* record, std::size_t array_min, std::size_t fields);
}  // namespace json_detail

template <class T>
T read_json_record(const JsonIn& in, const JsonRecord<T>& record) {
  T out{};
  const json& v = in.value();
  if (v.is_object()) {
    std::vector<bool> seen(record.fields.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (it.key() != record.fields[i].name) continue;
        if (in.repeats(it.key())) json_detail::duplicate_field(it.key());
        record.fields[i].set(out, in.member(it.key(), it.value()));
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < record.fields.size(); ++i)
      if (record.fields[i].required && !seen[i]) json_detail::missing_field(record.fields[i].name);
    return out;
  }
  if (v.is_array()) {
    json_detail::check_array_length(v.size(), record.name, record.array_min, record.fields.size());
    for (std::size_t i = 0; i < v.size(); ++i) record.fields[i].set(out, in.element(i, v[i]));
    return out;
  }
  json_detail::not_a_record(v, record.name);
}

}  // namespace ov
