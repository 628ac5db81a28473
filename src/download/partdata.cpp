/*
 * Fetches a part's detail or STEP model and ends in a value, nothing for a 404, or an error that
 * has been logged. The detail fetches differ only in URL and FetchKind and share detail_at;
 * fetch_step unpacks gzip instead. Both paths read through get_body, which enforces the size bound
 * while the body arrives. Each public fetch opens its log span first, so that the request and its
 * events fall within the span's lifetime.
 */
#include "download/partdata.hpp"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "download/http.hpp"
#include "download/index.hpp"
#include "lib/utf8.hpp"
#include "logging/log.hpp"

namespace ov {
namespace {

using logging::Level;

// "/" is in the set so that a part number cannot split into two segments, and "%" so that a
// literal "%2F" is sent as "%252F" and decodes to the same text.
bool in_segment_set(unsigned char c) {
  if (c <= 0x1F || c >= 0x7F) return true;  // C0 controls, DEL and every byte of a non-ASCII character
  switch (c) {
    case ' ': case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}':
    case '/': case '%': case '\\':
      return true;
    default:
      return false;
  }
}

// Matches lower-case text only, so the scheme must go through lower first.
bool is_special_scheme(const std::string& s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::string lower(std::string s) {
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// What one fetch is: its span and event names and the start of its texts.
struct FetchKind {
  const char* span;      // fetch_detail, ...
  const char* endpoint;  // "/detail", ... (the "fetched" event's field)
  const char* failed;    // "detail fetch failed"
};

constexpr FetchKind kDetail{"fetch_detail", "/detail", "detail fetch failed"};
constexpr FetchKind kMouser{"fetch_mouser_detail", "/mouser/detail", "mouser detail fetch failed"};
constexpr FetchKind kDigikey{"fetch_digikey_detail", "/digikey/detail", "digikey detail fetch failed"};
constexpr FetchKind kStep{"fetch_step", "/step", "step fetch failed"};

const std::string kStepFailed = "failed to decompress STEP: ";

// A body of a 2xx answer, or nothing for 404, or the error text. over_limit
// is the text for a body longer than max_body.
Result<std::optional<std::string>> get_body(const FetchKind& kind, const std::string& url, std::size_t max_body,
                                            const std::string& over_limit) {
  auto start = std::chrono::steady_clock::now();
  long status = 0;
  bool too_large = false;
  std::string body;
  // Both callbacks write to the locals above by reference, so they must not outlive this call. The
  // elapsed time ends at the response head and leaves out the body.
  http::HeadFn head = [&](long s, std::uint64_t stated) {
    status = s;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    logging::debug(logging::kDownload, "fetched",
                   {{"endpoint", kind.endpoint},
                    {"status", static_cast<std::uint16_t>(s)},
                    {"elapsed_ms", static_cast<std::uint64_t>(ms.count() < 0 ? 0 : ms.count())}});
    if (s < 200 || s > 299) return false;  // the body of any other answer is not read
    // A response without a stated length gives 0 and passes here, so the chunk callback has to
    // check the bound as well.
    if (stated > max_body) {
      too_large = true;
      return false;
    }
    return true;
  };
  http::ChunkFn chunk = [&](const char* data, std::size_t n) {
    // Tested before appending, so body never grows past max_body; a body of exactly that length is
    // accepted.
    if (body.size() + n > max_body) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  };
  http::Outcome out = http::stream_get(url, head, chunk);
  // The order of these tests matters. A callback that stops the transfer leaves out.ok false
  // without an error text, so the status and too_large must be looked at before out.ok. A status
  // of 0 means that no head arrived, and falls through to out.error.
  if (status == 404) return std::optional<std::string>();
  if (status != 0 && (status < 200 || status > 299))
    return Error{std::string(kind.failed) + ": HTTP " + http::status_text(status)};
  if (too_large) return Error{over_limit};
  if (!out.ok) return Error{out.error};
  return std::optional<std::string>(std::move(body));
}

template <class T>
Result<std::optional<T>> failed(const std::string& text) {
  logging::error(logging::kDownload, "fetch failed", {{"error", text}});
  return Error{text};
}

// Takes the URL as a Result so that a base refused by distributor_url is logged and returned like
// a failed request, without sending one.
Result<std::optional<PartDetail>> detail_at(const FetchKind& kind, const Result<std::string>& url) {
  if (!url) return failed<PartDetail>(url.error());
  auto body = get_body(kind, url.value(), kMaxDetailBody,
                       std::string(kind.failed) + ": response body larger than 16 MiB");
  if (!body) return failed<PartDetail>(body.error());
  if (!body.value()) return std::optional<PartDetail>();
  // One reader for every detail path; its own reason is not passed on.
  auto detail = read_part_detail(*body.value());
  if (!detail) return failed<PartDetail>(kDecodeError);
  return std::optional<PartDetail>(detail.take());
}

}  // namespace

std::string StepModel::text() const { return lossy_utf8(bytes); }

// Works byte by byte: "a/b c" becomes "a%2Fb%20c", and the two UTF-8 bytes of "é" become "%C3%A9".
std::string encode_path_segment(std::string_view segment) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    // Where char is signed, a non-ASCII byte would be negative and index kHex out of range.
    auto c = static_cast<unsigned char>(ch);
    if (in_segment_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

Result<std::string> distributor_url(const std::string& base, std::string_view path, const std::string& pn) {
  // An absolute URL starts with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  auto colon = base.find(':');
  // colon > 0 ensures that base[0] belongs to the scheme; the loop then checks the rest from index
  // 1.
  bool scheme_ok = colon != std::string::npos && colon > 0 &&
                   ((base[0] >= 'a' && base[0] <= 'z') || (base[0] >= 'A' && base[0] <= 'Z'));
  for (std::size_t i = 1; scheme_ok && i < colon; ++i) {
    char c = base[i];
    scheme_ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                c == '-' || c == '.';
  }
  // Returning here keeps colon a valid position for the code below. If it is the last character,
  // as in "x:", the compare sees an empty text and the base is refused.
  if (!scheme_ok) return Error{"relative URL without a base"};
  // A URL of a special scheme always has a path; any other needs one that
  // starts with "/" (an opaque one such as mailto:x has none to append to).
  if (!is_special_scheme(lower(base.substr(0, colon))) && base.compare(colon + 1, 1, "/") != 0)
    return Error{"invalid base url"};
  std::string url = base + std::string(path);
  // Encoding leaves dots alone, so ".." would otherwise reach URL normalization and remove the
  // segment before it.
  if (pn == "." || pn == "..") return url;  // a dot segment adds nothing
  return url + encode_path_segment(pn);
}

Result<std::string> gunzip_member(std::string_view in, std::size_t max_in, std::size_t max_out) {
  if (in.size() > max_in) return Error{"output too large"};
  // The zeroed allocator fields make zlib use its default ones.
  z_stream zs{};
  // Adding 16 accepts the gzip format only. Once this succeeds, each way out must call inflateEnd.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error{"cannot start the gzip decoder"};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // The cast keeps the size only if max_in fits in uInt, as 64 MiB does.
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  constexpr std::size_t kStep = 256 * 1024;
  int rc = Z_OK;
  while (true) {
    std::size_t have = out.size();
    // Each round adds room for kStep bytes and then trims what inflate left unused. next_out is
    // set again each time because resize may move the buffer.
    out.resize(have + kStep);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    zs.avail_out = static_cast<uInt>(kStep);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(have + (kStep - zs.avail_out));
    // Checked in every round, the last included, so a small input that expands enormously is
    // stopped at most kStep bytes past max_out.
    if (out.size() > max_out) {
      inflateEnd(&zs);
      return Error{"output too large"};
    }
    // Bytes after the first member are ignored.
    if (rc == Z_STREAM_END) break;
    // The input ran out before the end marker, as it does at once for empty input. A full output
    // buffer is no such sign, since inflate may hold more output, so the loop goes on.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) {
      inflateEnd(&zs);
      return Error{"unexpected end of file"};
    }
    if (rc != Z_OK) {
      std::string why = zs.msg ? zs.msg : "corrupt deflate stream";
      inflateEnd(&zs);
      return Error{why};
    }
  }
  inflateEnd(&zs);
  return out;
}

// Must equal kStepFailed plus the "output too large" of gunzip_member, so that both bounds give
// the same text.
const char* const kStepTooLarge = "failed to decompress STEP: output too large";

Result<std::optional<PartDetail>> fetch_detail(std::int64_t lcsc) {
  logging::Span span(Level::Info, logging::kDownload, kDetail.span, {{"lcsc", lcsc}});
  return detail_at(kDetail, http::api_base_url() + "/detail/" + std::to_string(lcsc));
}

Result<std::optional<PartDetail>> fetch_mouser_detail(const std::string& pn) {
  logging::Span span(Level::Info, logging::kDownload, kMouser.span, {{"pn", pn}});
  return detail_at(kMouser, distributor_url(http::api_base_url(), "/mouser/detail/", pn));
}

Result<std::optional<PartDetail>> fetch_digikey_detail(const std::string& pn) {
  logging::Span span(Level::Info, logging::kDownload, kDigikey.span, {{"pn", pn}});
  return detail_at(kDigikey, distributor_url(http::api_base_url(), "/digikey/detail/", pn));
}

Result<std::optional<StepModel>> fetch_step(std::int64_t lcsc) {
  logging::Span span(Level::Info, logging::kDownload, kStep.span, {{"lcsc", lcsc}});
  std::string url = http::api_base_url() + "/step/" + std::to_string(lcsc);
  auto body = get_body(kStep, url, kMaxStepCompressed, kStepTooLarge);
  if (!body) return failed<StepModel>(body.error());
  if (!body.value()) return std::optional<StepModel>();
  std::size_t max_model = kMaxStepDecompressed;
#ifdef OV_TEST_BUILD
  // Lets the tests try a model over the bound without making one of 512 MiB.
  if (const char* v = std::getenv("OV_TEST_MAX_MODEL_BYTES"); v && *v) max_model = std::strtoull(v, nullptr, 10);
#endif
  auto bytes = gunzip_member(*body.value(), kMaxStepCompressed, max_model);
  if (!bytes) return failed<StepModel>(kStepFailed + bytes.error());
  return std::optional<StepModel>(StepModel{bytes.take()});
}

}  // namespace ov
