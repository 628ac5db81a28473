#pragma once
// The data of one part from the parts API: its detail (by LCSC number, or by
// a Mouser or Digi-Key part number) and its STEP model. Each fetch is one GET
// through the parts API client (so the connect timeout and the stall limit of
// the library download apply) and ends in a value, nothing (the API answered
// 404) or an error text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/part_detail.hpp"
#include "lib/model_limit.hpp"
#include "lib/result.hpp"

namespace ov {

// Bodies are held whole in memory; these bound them.
inline constexpr std::size_t kMaxDetailBody = 16u << 20;       // 16 MiB of JSON
inline constexpr std::size_t kMaxStepCompressed = 64u << 20;   // 64 MiB of gzip
inline constexpr std::size_t kMaxStepDecompressed = kMaxModelBytes;  // the import tool's bound too

// The error text of fetch_step for a model over either bound.
extern const char* const kStepTooLarge;

// A part's 3D model as the API sent it, decompressed. The bytes go unchanged
// into a model file; text() is the form the page is answered with.
struct StepModel {
  std::string bytes;
  std::string text() const;  // UTF-8, each invalid sequence replaced by U+FFFD
};

// One percent-encoded path segment: C0 controls, DEL, space, " # < > ? ` { }
// / % \ and every non-ASCII byte become %XX (upper-case hex); all else stays.
std::string encode_path_segment(std::string_view segment);

// base + path (which ends in "/") + the encoded part number as one segment;
// "." and ".." add no segment. Fails with the URL parser's text for a base
// that is no absolute URL, and with "invalid base url" for one that cannot
// take path segments.
Result<std::string> distributor_url(const std::string& base, std::string_view path, const std::string& pn);

// Decompresses one gzip member. Fails with the decoder's description, or with
// "output too large" when the input exceeds max_in or the output max_out.
Result<std::string> gunzip_member(std::string_view in, std::size_t max_in, std::size_t max_out);

Result<std::optional<PartDetail>> fetch_detail(std::int64_t lcsc);
Result<std::optional<PartDetail>> fetch_mouser_detail(const std::string& pn);
Result<std::optional<PartDetail>> fetch_digikey_detail(const std::string& pn);
Result<std::optional<StepModel>> fetch_step(std::int64_t lcsc);

}  // namespace ov
