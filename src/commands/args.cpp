/*
 * Reads command arguments from JSON and hands them out as checked C++ values. read_args_text and
 * read_call_text parse the text and can also collect repeated keys, the kind of record
 * Args::filters consults to refuse duplicates. The typed getters of Args look a key up with find
 * and report a missing or ill-typed one through fail, which throws ArgError naming the key and the
 * command. In the optional getters a missing key and null both mean no value.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

#include <limits>

namespace ov {

namespace {
JsonReadRules args_rules(std::size_t max_depth) {
  return {.max_depth = max_depth,
          .repeated_keys = true,
          // An argument given twice keeps its last value, whole.
          .keep_replaced_repeats = false,
          .max_bytes = kMaxArgsBytes,
          .too_deep = kArgsTooDeep,
          .too_large = kArgsTooLarge,
          .byte_order_mark = true};
}
}  // namespace

namespace {
// The repeats of the objects under `prefix` (a JSON pointer), with their
// pointers taken relative to it.
ArgsRepeats repeats_below(JsonRepeats&& all, std::string_view prefix) {
  // No repeats is a null result, which lets Args::filters skip its test altogether.
  if (all.empty()) return nullptr;
  auto out = std::make_shared<JsonRepeats>();
  for (auto& [where, values] : all) {
    const std::string& pointer = where.first;
    // The prefix must end at a whole pointer step: for "/args", the pointers "/args" and
    // "/args/filters/0" pass and become "" and "/filters/0", while "/argsx" is left out. The empty
    // prefix keeps everything unchanged.
    if (!pointer.starts_with(prefix) || (pointer.size() > prefix.size() && pointer[prefix.size()] != '/')) continue;
    out->emplace(std::make_pair(pointer.substr(prefix.size()), where.second), std::move(values));
  }
  if (out->empty()) return nullptr;
  return out;
}
}  // namespace

json read_args_text(std::string_view text, ArgsRepeats* repeats) {
  JsonDocument doc = read_json_document(text, args_rules(kMaxArgsDepth));
  if (repeats) *repeats = repeats_below(std::move(doc.repeats), "");
  return std::move(doc.value);
}

json read_call_text(std::string_view text, ArgsRepeats* repeats) {
  // The arguments sit one level inside the call object, so one level more gives them the same
  // depth as in read_args_text.
  JsonDocument doc = read_json_document(text, args_rules(kMaxArgsDepth + 1));
  if (repeats) *repeats = repeats_below(std::move(doc.repeats), "/args");
  return std::move(doc.value);
}

// Null also when the arguments are not an object, so then each key counts as missing. The pointer
// leads into args_ and is not a copy.
const json* Args::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

// Has to throw: the getters go on to use the value right after calling fail or missing, without a
// return of their own.
void Args::fail(const char* key, const std::string& reason) const {
  throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

void Args::missing(const char* key) const {
  fail(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string Args::text(const char* key) const {
  const json* v = find(key);
  if (!v) missing(key);
  if (!v->is_string()) fail(key, json_invalid_type(*v, "a string"));
  return v->get<std::string>();
}

std::optional<std::string> Args::opt_text(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) fail(key, json_invalid_type(*v, "a string"));
  return v->get<std::string>();
}

std::int64_t Args::integer(const char* key) const {
  const json* v = find(key);
  if (!v) missing(key);
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // A non-negative number is held as unsigned, so 9223372036854775808 (2^63) gets here and would
    // turn negative in the cast; 9223372036854775807 still passes.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      fail(key, fmt::format("invalid value: integer `{}`, expected i64", u));
    return static_cast<std::int64_t>(u);
  }
  // A real such as 5.0 is refused as well, even though its value is whole.
  if (!v->is_number_integer()) fail(key, json_invalid_type(*v, "i64"));
  return v->get<std::int64_t>();
}

std::optional<std::int64_t> Args::opt_integer(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return integer(key);
}

bool Args::flag(const char* key) const {
  const json* v = find(key);
  if (!v) missing(key);
  if (!v->is_boolean()) fail(key, json_invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

AppConfig Args::config(const char* key) const {
  const json* v = find(key);
  if (!v) missing(key);
  // A standard exception from the configuration reader leaves here as an ArgError that names the
  // key.
  try {
    return config_from_json(*v);
  } catch (const std::exception& e) {
    fail(key, e.what());
  }
}

std::optional<ConfigFields> Args::config_fields(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  try {
    return config_fields_from_json(*v);
  } catch (const std::exception& e) {
    fail(key, e.what());
  }
}

namespace {

// One bound of a filter: a number (an integer is taken as a real) or null.
std::optional<double> filter_bound(const Args& a, const char* key, const json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) a.fail(key, json_invalid_type(v, "f64"));
  return v.get<double>();
}

// One element that is not a string refuses the whole argument, and null is no substitute for the
// list, unlike for a bound. An empty array is accepted.
std::vector<std::string> filter_values(const Args& a, const char* key, const json& v) {
  if (!v.is_array()) a.fail(key, json_invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& s : v) {
    if (!s.is_string()) a.fail(key, json_invalid_type(s, "a string"));
    out.push_back(s.get<std::string>());
  }
  return out;
}

}  // namespace

// A filter is an object {"key", "values"?, "min"?, "max"?} (other keys are
// ignored; one of these four given twice is refused) or an array [key,
// values?, min?, max?]. Values and bounds may be left out; "min" and "max" may
// be null.
std::vector<SpecFilter> Args::filters(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) fail(key, json_invalid_type(*v, "a sequence"));
  std::vector<SpecFilter> out;
  for (std::size_t i = 0; i < v->size(); ++i) {
    const json& item = (*v)[i];
    SpecFilter f;
    if (item.is_object()) {
      if (repeats_) {
        // The argument's own key holds no "~" or "/" to escape in a pointer.
        std::string at = std::string("/") + key + "/" + std::to_string(i);
        // Entries are found by the object's pointer and the field name: a "min" given twice in the
        // first filter of the argument "filters" is looked up under "/filters/0" and "min".
        for (const char* field : {"key", "values", "min", "max"})
          if (repeats_->count({at, field})) fail(key, fmt::format("duplicate field `{}`", field));
      }
      auto k = item.find("key");
      if (k == item.end()) fail(key, "missing field `key`");
      if (!k->is_string()) fail(key, json_invalid_type(*k, "a string"));
      f.key = k->get<std::string>();
      if (auto vals = item.find("values"); vals != item.end()) f.values = filter_values(*this, key, *vals);
      if (auto b = item.find("min"); b != item.end()) f.min = filter_bound(*this, key, *b);
      if (auto b = item.find("max"); b != item.end()) f.max = filter_bound(*this, key, *b);
    } else if (item.is_array()) {
      if (item.empty()) fail(key, "invalid length 0, expected struct SpecFilter with 4 elements");
      if (item.size() > 4)
        fail(key, fmt::format("invalid length {}, expected fewer elements in array", item.size()));
      if (!item[0].is_string()) fail(key, json_invalid_type(item[0], "a string"));
      f.key = item[0].get<std::string>();
      // Places count from the left, so a filter with only an upper bound must fill the ones before
      // it: ["width", [], null, 5] has max 5 and no min.
      if (item.size() > 1) f.values = filter_values(*this, key, item[1]);
      if (item.size() > 2) f.min = filter_bound(*this, key, item[2]);
      if (item.size() > 3) f.max = filter_bound(*this, key, item[3]);
    } else {
      fail(key, json_invalid_type(item, "struct SpecFilter"));
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace ov
