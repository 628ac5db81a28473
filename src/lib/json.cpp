#include "lib/json.hpp"

#include <unordered_map>

namespace ov {

namespace {
thread_local int g_content_hidden = 0;
}  // namespace

JsonContentHidden::JsonContentHidden() { ++g_content_hidden; }
JsonContentHidden::~JsonContentHidden() { --g_content_hidden; }
bool JsonContentHidden::active() { return g_content_hidden > 0; }

std::string describe_json_value(const json& v) {
  if (JsonContentHidden::active()) {
    switch (v.type()) {
      case json::value_t::boolean: return "boolean";
      case json::value_t::number_integer:
      case json::value_t::number_unsigned: return "integer";
      case json::value_t::number_float: return "floating point";
      case json::value_t::string: return "string";
      default: break;  // null, sequence, map: no content of their own
    }
  }
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + dump_json(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string json_invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

namespace {

constexpr const char* kTooDeep = "recursion limit exceeded";

// The parser's message without the bytes it quotes. It reads "[json.exception.
// parse_error.101] parse error at line L, column C: syntax error while parsing
// CONTEXT - KIND; last read: 'TOKEN'; expected WHAT": the text up to the token
// and the expectation after it are the parser's own words (its token names),
// the token is the text's.
std::string parse_error_text(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  constexpr std::string_view kLastRead = "; last read: '";
  auto at = what.find(kLastRead);
  if (at == std::string_view::npos) return std::string(what);
  std::string out(what.substr(0, at));
  static constexpr std::string_view kExpected[] = {
      "true literal", "false literal", "null literal", "string literal", "number literal", "'['", "'{'", "']'",
      "'}'", "':'", "','", "<parse error>", "end of input", "'[', '{', or a literal", "unknown token",
      "<uninitialized>"};
  std::string_view rest = what.substr(at + kLastRead.size());
  for (std::string_view name : kExpected) {
    std::string tail = "'; expected " + std::string(name);
    if (rest.ends_with(tail)) {
      out += "; expected ";
      out += name;
      break;
    }
  }
  return out;
}

// One step of a JSON pointer: "~" and "/" escaped as "~0" and "~1".
std::string pointer_step(std::string_view token) {
  std::string out = "/";
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the value from the parser's events, in time linear in the text.
// (nlohmann's own DOM builders are not: with a parser callback every object
// that ends rescans its parent, and ordered_json looks each new key up among
// the keys before it.) Each open object keeps a hash table of its keys, so a
// repeated key is found at once; members are appended in order behind it.
class DomBuilder final : public nlohmann::json_sax<json> {
  // ordered_json's object is a vector of members in order; new members are
  // appended to it directly, behind the hash table that found them new.
  using Members = json::object_t::Container;
  static Members& members(json& v) { return *v.get_ptr<json::object_t*>(); }
  static const Members& members(const json& v) { return *v.get_ptr<const json::object_t*>(); }

 public:
  DomBuilder(const JsonReadRules& rules, JsonDocument& doc) : rules_(rules), doc_(doc) {}

  bool null() override { return place(json(nullptr)); }
  bool boolean(bool v) override { return place(json(v)); }
  bool number_integer(number_integer_t v) override { return place(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return place(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return place(json(v)); }
  bool string(string_t& v) override { return skipped_ || place(json(std::move(v))); }
  bool binary(binary_t&) override { throw JsonError("binary value"); }  // not produced from JSON text
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& key) override {
    if (skipped_) return true;
    Open& o = open_.back();
    Members& m = members(*o.value);
    auto [at, added] = o.index.try_emplace(key, m.size());
    if (added) {
      m.emplace_back(std::move(key), nullptr);
    } else if (!rules_.repeated_keys) {
      if (JsonContentHidden::active()) throw JsonError("an object gives a key twice");
      throw JsonError("duplicate field `" + key + "`");
    } else {
      // The later value takes the member's place; the earlier one is kept aside.
      std::string pointer = innermost_pointer();
      if (!rules_.keep_replaced_repeats) drop_repeats_below(pointer + pointer_step(key));
      doc_.repeats[{std::move(pointer), key}].push_back(std::move(m[at->second].second));
    }
    o.member = at->second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    // A number beyond a double's range: the parser's message quotes it.
    if (e.id == 406) throw JsonError("number overflow at byte " + std::to_string(position));
    throw JsonError(parse_error_text(e.what()));
  }

 private:
  struct Open {
    json* value = nullptr;
    std::size_t member = 0;                                // object: the member being read
    std::unordered_map<std::string, std::size_t> index;  // object: each key's member
  };

  // Where the next value goes: the root, the end of the open array, or the
  // member of the open object whose key came last.
  json* slot() {
    if (open_.empty()) return &doc_.value;
    json& parent = *open_.back().value;
    if (parent.is_array()) return &parent.get_ptr<json::array_t*>()->emplace_back();
    return &members(parent)[open_.back().member].second;
  }

  bool place(json v) {
    if (!skipped_) *slot() = std::move(v);
    return true;
  }

  bool open(json empty) {
    if (skipped_) {
      ++skipped_;
      return true;
    }
    if (rules_.max_depth && open_.size() >= *rules_.max_depth) {
      if (!rules_.cut_too_deep) throw JsonLimitError(rules_.too_deep);
      // Everything up to the matching close is passed over.
      *slot() = json(json::value_t::discarded);
      skipped_ = 1;
      return true;
    }
    json* at = slot();
    *at = std::move(empty);
    open_.emplace_back().value = at;
    return true;
  }

  bool close() {
    if (skipped_)
      --skipped_;
    else
      open_.pop_back();
    return true;
  }

  // Forgets the repeats of the objects at `pointer` and inside it: those
  // whose pointer is `pointer` itself or goes on after it with a "/".
  void drop_repeats_below(const std::string& pointer) {
    JsonRepeats& r = doc_.repeats;
    for (auto it = r.lower_bound({pointer, std::string()}); it != r.end() && it->first.first == pointer;)
      it = r.erase(it);
    // The pointers that go on with "/" sort together, before those with "0".
    auto end = r.lower_bound({pointer + "0", std::string()});
    r.erase(r.lower_bound({pointer + "/", std::string()}), end);
  }

  // The JSON pointer of the innermost open container.
  std::string innermost_pointer() const {
    std::string out;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      const json& v = *open_[i].value;
      if (v.is_array()) out += "/" + std::to_string(v.size() - 1);
      else out += pointer_step(members(v)[open_[i].member].first);
    }
    return out;
  }

  const JsonReadRules& rules_;
  JsonDocument& doc_;
  std::vector<Open> open_;
  std::size_t skipped_ = 0;  // containers open inside one cut for its depth
};

}  // namespace

JsonDocument read_json_document(std::string_view text, const JsonReadRules& rules) {
  if (rules.max_bytes && text.size() > *rules.max_bytes) throw JsonLimitError(rules.too_large);
  // The parser would skip a byte-order mark; a strict reader does not, unless told.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    if (!rules.byte_order_mark) throw JsonError("byte-order mark before the value");
    text.remove_prefix(3);
  }
  // The parser takes a NUL byte for the end of the text and would accept what
  // comes before it; JSON has no place for a raw NUL.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    throw JsonError("NUL byte at offset " + std::to_string(nul));
  JsonDocument doc;
  DomBuilder builder(rules, doc);
  json::sax_parse(text.begin(), text.end(), &builder);
  return doc;
}

void check_json_depth(const json& v, std::size_t max_depth) {
  // Each value with its level, walked with a stack of our own.
  std::vector<std::pair<const json*, std::size_t>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [at, depth] = todo.back();
    todo.pop_back();
    if (depth > max_depth || at->is_discarded()) throw JsonError(kTooDeep);
    if (at->is_structured())
      for (const auto& item : *at) todo.emplace_back(&item, depth + 1);
  }
}

JsonIn JsonIn::member(const std::string& key, const json& v) const {
  if (!repeats_ || repeats_->empty()) return JsonIn(v, repeats_, {});
  return JsonIn(v, repeats_, pointer_ + pointer_step(key));
}

JsonIn JsonIn::element(std::size_t index, const json& v) const {
  if (!repeats_ || repeats_->empty()) return JsonIn(v, repeats_, {});
  return JsonIn(v, repeats_, pointer_ + "/" + std::to_string(index));
}

const std::vector<json>* JsonIn::earlier(const std::string& key) const {
  if (!repeats_ || repeats_->empty()) return nullptr;
  auto it = repeats_->find({pointer_, key});
  return it == repeats_->end() ? nullptr : &it->second;
}

std::string read_json_string(const json& v) {
  if (!v.is_string()) throw JsonError(json_invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::optional<std::string> read_json_opt_string(const json& v) { return read_json_opt(v, read_json_string); }

bool read_json_bool(const json& v) {
  if (!v.is_boolean()) throw JsonError(json_invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::uint64_t read_json_u64(const json& v) {
  if (!v.is_number_unsigned()) throw JsonError(json_invalid_type(v, "u64"));
  return v.get<std::uint64_t>();
}

double read_json_f64(const json& v) {
  if (!v.is_number()) throw JsonError(json_invalid_type(v, "f64"));
  return v.get<double>();
}

std::vector<std::string> read_json_strings(const json& v) {
  if (!v.is_array()) throw JsonError(json_invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(read_json_string(item));
  return out;
}

namespace json_detail {

void missing_field(const char* name) { throw JsonError(std::string("missing field `") + name + "`"); }

void duplicate_field(const std::string& name) { throw JsonError("duplicate field `" + name + "`"); }

void not_a_record(const json& v, const char* record) {
  throw JsonError(json_invalid_type(v, std::string("struct ") + record));
}

void check_array_length(std::size_t length, const char* record, std::size_t array_min, std::size_t fields) {
  if (length < array_min)
    throw JsonError("invalid length " + std::to_string(length) + ", expected struct " + record + " with " +
                    std::to_string(fields) + " elements");
  if (length > fields)
    throw JsonError("invalid length " + std::to_string(length) + ", expected fewer elements in array");
}

}  // namespace json_detail
}  // namespace ov
