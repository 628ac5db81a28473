#pragma once
// A part's full record from the parts API (beyond its catalog row), its strict
// reader and its writer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace ov {

struct PriceTier {
  std::int64_t qty = 0;  // the order quantity from which the price applies
  double price = 0;      // unit price at that quantity
  bool operator==(const PriceTier&) const = default;
};

struct PartOffer {
  std::string source;  // "mouser", "digikey"
  std::string pn;      // the distributor's part number
  std::optional<std::string> url;
  bool operator==(const PartOffer&) const = default;
};

// Fields in the order of the record's array form and of its written form.
struct PartDetail {
  std::vector<PriceTier> price;
  std::unordered_map<std::string, std::string> attributes;
  std::optional<std::string> symbol_ndjson;
  std::optional<std::string> footprint_ovfp;
  std::optional<std::string> model_title;
  std::optional<std::string> model_transform;
  std::optional<std::string> designator;
  bool has_model = false;
  std::optional<std::string> detail_url;
  std::vector<PartOffer> offers;
  bool operator==(const PartDetail&) const = default;
};

// Reads one JSON document as a PartDetail. Each record may be an object (keys
// matched exactly; unknown keys skipped; a known key given twice fails; absent
// keys take their defaults) or an array of its values in field order (missing
// trailing values default; extra values fail). Kinds are strict: an integer
// quantity has no fraction or exponent, null only where a text may be absent.
// The error text says why, for tests and debugging; callers answer their own.
Result<PartDetail> read_part_detail(std::string_view body);

// All ten keys in field order; absent texts as null. The attributes follow
// the map's own order.
json part_detail_to_json(const PartDetail& d);

}  // namespace ov
