#include "state/part_detail.hpp"

#include <cstddef>
#include <limits>

namespace ov {
namespace {

// A detail nests three levels deep (record, list, tier); anything deeper is
// under a key the record does not know. The same bound as the index.
constexpr std::size_t kMaxDepth = 512;

// Repeated keys are kept aside rather than refused at once: a record refuses
// its own fields given twice, while unknown keys and attribute names may
// repeat (for an attribute the later value wins).
constexpr JsonReadRules kDetailRules{
    .max_depth = kMaxDepth, .repeated_keys = true, .too_deep = "part detail nested too deeply"};

std::int64_t read_i64(const json& v) {
  // Integers written without fraction or exponent only; the parser keeps
  // non-negative ones unsigned, so the upper bound is checked here.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw JsonError("invalid value: " + describe_json_value(v) + ", expected i64");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  throw JsonError(json_invalid_type(v, "i64"));
}

template <class T>
std::vector<T> read_list(const JsonIn& in, const JsonRecord<T>& record) {
  const json& v = in.value();
  if (!v.is_array()) throw JsonError(json_invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(read_json_record(in.element(i, v[i]), record));
  return out;
}

// Every value a text, also each one that a later value of the same name
// replaces; a name given twice keeps its later value.
std::unordered_map<std::string, std::string> read_attributes(const JsonIn& in) {
  const json& v = in.value();
  if (!v.is_object()) throw JsonError(json_invalid_type(v, "a map"));
  std::unordered_map<std::string, std::string> out;
  out.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (const auto* earlier = in.earlier(it.key()))
      for (const json& e : *earlier) read_json_string(e);
    out[it.key()] = read_json_string(it.value());
  }
  return out;
}

constexpr JsonField<PriceTier> kTierFields[] = {
    {"qty", false, [](PriceTier& t, const JsonIn& v) { t.qty = read_i64(v.value()); }},
    {"price", false, [](PriceTier& t, const JsonIn& v) { t.price = read_json_f64(v.value()); }},
};
constexpr JsonRecord<PriceTier> kTier{"PriceTier", kTierFields, 0};

constexpr JsonField<PartOffer> kOfferFields[] = {
    {"source", false, [](PartOffer& o, const JsonIn& v) { o.source = read_json_string(v.value()); }},
    {"pn", false, [](PartOffer& o, const JsonIn& v) { o.pn = read_json_string(v.value()); }},
    {"url", false, [](PartOffer& o, const JsonIn& v) { o.url = read_json_opt_string(v.value()); }},
};
constexpr JsonRecord<PartOffer> kOffer{"PartOffer", kOfferFields, 0};

using D = PartDetail;
constexpr JsonField<D> kDetailFields[] = {
    {"price", false, [](D& d, const JsonIn& v) { d.price = read_list(v, kTier); }},
    {"attributes", false, [](D& d, const JsonIn& v) { d.attributes = read_attributes(v); }},
    {"symbol_ndjson", false, [](D& d, const JsonIn& v) { d.symbol_ndjson = read_json_opt_string(v.value()); }},
    {"footprint_ovfp", false, [](D& d, const JsonIn& v) { d.footprint_ovfp = read_json_opt_string(v.value()); }},
    {"model_title", false, [](D& d, const JsonIn& v) { d.model_title = read_json_opt_string(v.value()); }},
    {"model_transform", false,
     [](D& d, const JsonIn& v) { d.model_transform = read_json_opt_string(v.value()); }},
    {"designator", false, [](D& d, const JsonIn& v) { d.designator = read_json_opt_string(v.value()); }},
    {"has_model", false, [](D& d, const JsonIn& v) { d.has_model = read_json_bool(v.value()); }},
    {"detail_url", false, [](D& d, const JsonIn& v) { d.detail_url = read_json_opt_string(v.value()); }},
    {"offers", false, [](D& d, const JsonIn& v) { d.offers = read_list(v, kOffer); }},
};
constexpr JsonRecord<D> kDetail{"PartDetail", kDetailFields, 0};

json opt(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

}  // namespace

Result<PartDetail> read_part_detail(std::string_view body) {
  JsonContentHidden hidden;
  try {
    JsonDocument doc = read_json_document(body, kDetailRules);
    return read_json_record(JsonIn(doc), kDetail);
  } catch (const JsonError& e) {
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
