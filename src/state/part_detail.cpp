#include "state/part_detail.hpp"

#include <cstddef>
#include <limits>
#include <set>
#include <stdexcept>

namespace ov {
namespace {

struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Put into an object in which a key was given twice, with the repeated names.
// The parser refuses invalid UTF-8, so no key of the document can look like it.
const std::string kDuplicateMark = "\xFF";

// The one place that turns the body into a JSON value: exactly one value with
// nothing but white space after it, no byte-order mark, and every object in
// which a key repeats marked (the later value kept), so each record decides
// whether a repeat is an error (its own keys) or not (unknown keys, the
// attribute map).
json parse_document(std::string_view body) {
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") throw Bad("byte-order mark before the value");
  struct Seen {
    std::set<std::string> keys;
    json repeated = json::array();
  };
  std::vector<Seen> stack;
  json::parser_callback_t cb = [&stack](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: stack.emplace_back(); break;
      case json::parse_event_t::key:
        if (!stack.back().keys.insert(parsed.get<std::string>()).second)
          stack.back().repeated.push_back(parsed.get<std::string>());
        break;
      case json::parse_event_t::object_end:
        if (!stack.back().repeated.empty() && parsed.is_object()) parsed[kDuplicateMark] = stack.back().repeated;
        stack.pop_back();
        break;
      default: break;
    }
    return true;
  };
  try {
    return json::parse(body.begin(), body.end(), cb);
  } catch (const json::exception& e) {
    throw Bad(e.what());
  }
}

std::string text(const json& v, const char* name) {
  if (!v.is_string()) throw Bad(std::string(name) + ": expected a text");
  return v.get<std::string>();
}

std::optional<std::string> opt_text(const json& v, const char* name) {
  if (v.is_null()) return std::nullopt;
  return text(v, name);
}

bool flag(const json& v, const char* name) {
  if (!v.is_boolean()) throw Bad(std::string(name) + ": expected true or false");
  return v.get<bool>();
}

std::int64_t integer(const json& v, const char* name) {
  // Integers written without fraction or exponent only; the parser keeps
  // non-negative ones unsigned, so the upper bound is checked here.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Bad(std::string(name) + ": integer out of range");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  throw Bad(std::string(name) + ": expected an integer");
}

double number(const json& v, const char* name) {
  if (!v.is_number()) throw Bad(std::string(name) + ": expected a number");
  return v.get<double>();
}

// A record read field by field: from an object by key, or from an array by
// position. set(index, value) stores one field.
template <std::size_t N, class Set>
void read_record(const json& v, const char* what, const char* const (&names)[N], Set set) {
  if (v.is_array()) {
    if (v.size() > N) throw Bad(std::string(what) + ": too many values");
    for (std::size_t i = 0; i < v.size(); ++i) set(i, v[i]);
    return;
  }
  if (!v.is_object()) throw Bad(std::string(what) + ": expected an object or an array");
  if (auto mark = v.find(kDuplicateMark); mark != v.end()) {
    for (const auto& name : *mark) {  // a repeated key of the record fails; unknown keys may repeat
      for (const char* known : names)
        if (name == known) throw Bad(std::string(what) + ": field " + known + " given twice");
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    auto it = v.find(names[i]);
    if (it != v.end()) set(i, *it);
  }
}

template <class T, class ReadOne>
std::vector<T> list(const json& v, const char* name, ReadOne read_one) {
  if (!v.is_array()) throw Bad(std::string(name) + ": expected a list");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(read_one(item));
  return out;
}

std::unordered_map<std::string, std::string> text_map(const json& v, const char* name) {
  if (!v.is_object()) throw Bad(std::string(name) + ": expected an object");
  std::unordered_map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == kDuplicateMark) continue;  // a repeated name: the later value is already kept
    out[it.key()] = text(it.value(), name);
  }
  return out;
}

constexpr const char* kTierFields[] = {"qty", "price"};
constexpr const char* kOfferFields[] = {"source", "pn", "url"};
constexpr const char* kDetailFields[] = {"price",       "attributes", "symbol_ndjson", "footprint_ovfp",
                                         "model_title", "model_transform", "designator", "has_model",
                                         "detail_url",  "offers"};

PriceTier read_tier(const json& v) {
  PriceTier t;
  read_record(v, "price tier", kTierFields, [&](std::size_t i, const json& f) {
    if (i == 0) t.qty = integer(f, "qty");
    else t.price = number(f, "price");
  });
  return t;
}

PartOffer read_offer(const json& v) {
  PartOffer o;
  read_record(v, "offer", kOfferFields, [&](std::size_t i, const json& f) {
    switch (i) {
      case 0: o.source = text(f, "source"); break;
      case 1: o.pn = text(f, "pn"); break;
      default: o.url = opt_text(f, "url"); break;
    }
  });
  return o;
}

PartDetail read_detail(const json& v) {
  PartDetail d;
  read_record(v, "part detail", kDetailFields, [&](std::size_t i, const json& f) {
    switch (i) {
      case 0: d.price = list<PriceTier>(f, "price", read_tier); break;
      case 1: d.attributes = text_map(f, "attributes"); break;
      case 2: d.symbol_ndjson = opt_text(f, "symbol_ndjson"); break;
      case 3: d.footprint_ovfp = opt_text(f, "footprint_ovfp"); break;
      case 4: d.model_title = opt_text(f, "model_title"); break;
      case 5: d.model_transform = opt_text(f, "model_transform"); break;
      case 6: d.designator = opt_text(f, "designator"); break;
      case 7: d.has_model = flag(f, "has_model"); break;
      case 8: d.detail_url = opt_text(f, "detail_url"); break;
      default: d.offers = list<PartOffer>(f, "offers", read_offer); break;
    }
  });
  return d;
}

json opt(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

}  // namespace

Result<PartDetail> read_part_detail(std::string_view body) {
  try {
    return read_detail(parse_document(body));
  } catch (const Bad& e) {
    return Error{e.what()};
  }
}

json part_detail_to_json(const PartDetail& d) {
  json price = json::array();
  for (const auto& t : d.price) price.push_back(json{{"qty", t.qty}, {"price", t.price}});
  json attributes = json::object();
  for (const auto& [k, v] : d.attributes) attributes[k] = v;
  json offers = json::array();
  for (const auto& o : d.offers) offers.push_back(json{{"source", o.source}, {"pn", o.pn}, {"url", opt(o.url)}});
  json out = json::object();
  out["price"] = std::move(price);
  out["attributes"] = std::move(attributes);
  out["symbol_ndjson"] = opt(d.symbol_ndjson);
  out["footprint_ovfp"] = opt(d.footprint_ovfp);
  out["model_title"] = opt(d.model_title);
  out["model_transform"] = opt(d.model_transform);
  out["designator"] = opt(d.designator);
  out["has_model"] = d.has_model;
  out["detail_url"] = opt(d.detail_url);
  out["offers"] = std::move(offers);
  return out;
}

}  // namespace ov
