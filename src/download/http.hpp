#pragma once
// The HTTP client of the parts API: one libcurl handle per request, no
// headers of its own, redirects followed, a connect timeout and a low-speed
// limit so a stalled server ends the request with an error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace ov::http {

// The parts API origin without a trailing "/": OV_API_BASE when set and not
// empty, else the origin compiled into the program.
std::string api_base_url();

// Seconds a transfer may stay below 1 KiB/s before it is aborted: 60, or
// OV_HTTP_STALL_SECS (a positive whole number; meant for tests).
long stall_seconds();

// Receive buffer size of a transfer: each body chunk is at most this long.
inline constexpr long kReceiveBuffer = 256 * 1024;

// How a streamed GET ended.
struct Outcome {
  bool ok = false;           // the whole body arrived and no callback stopped it
  bool stopped = false;      // a callback asked to stop
  long status = 0;           // HTTP status of the response; 0 when no head arrived
  std::string error;         // when !ok && !stopped: what failed (see below)
};

// Called once, as soon as the final response's head has arrived (before any
// of its body is waited for): status and the stated body length (0 when the
// response states none). Return false to stop the transfer.
using HeadFn = std::function<bool(long status, std::uint64_t stated_length)>;
// Called for every received chunk; return false to stop the transfer.
using ChunkFn = std::function<bool(const char* data, std::size_t size)>;

// GET url, streaming the body. error is "error sending request for url (URL): ..."
// when no response head arrived, else "error decoding response body" (with
// the reason appended for a stalled transfer).
Outcome stream_get(const std::string& url, const HeadFn& on_head, const ChunkFn& on_chunk);

// The standard reason phrase of a status code ("Service Unavailable"), or
// "<unknown status code>" for a code without a registered one.
const char* reason_phrase(long status);

// "503 Service Unavailable": the code in three digits, a blank, its phrase.
std::string status_text(long status);

struct Response {
  long status = 0;
  std::string body;
};

// GET url and read the whole body. on_head as for stream_get (its answer is
// ignored). A body longer than max_body, whether its stated length says so at
// the head or it grows past it while arriving, stops the transfer and fails
// with too_large.
Result<Response> get(const std::string& url, const std::function<void(long status)>& on_head = {},
                     std::size_t max_body = SIZE_MAX, const std::string& too_large = "response body too large");

// One request with headers of the caller's own (the web site's bearer
// authorization, for example) and a bounded body. Same limits as stream_get:
// the connect timeout and the low-speed limit. Redirects are followed (at most
// 10; the authorization header goes to the first host only).
// The body of a status outside 200 to 299 is not read (the answer's body is
// then empty).
struct Request {
  std::string method = "GET";               // "GET" or "POST" (POST sends an empty body)
  std::string url;
  std::vector<std::string> headers;         // "name: value" lines; never logged
  std::size_t max_body = 1u << 20;          // a longer body fails the request
};

// The status and the whole body, or the error text: "error sending request
// for url (URL): ..." when no response arrived, "error decoding response
// body" (with the reason) when the body broke off, stalled or was too long.
// The text names the URL, never a header.
Result<Response> send(const Request& request);

}  // namespace ov::http
