/*
 * Runs blocking HTTP requests through libcurl, either streaming the answer to callbacks or
 * collecting it in memory. stream_get hands over the head once and then the body piece by piece,
 * and get builds on it to fill a size-limited string. send has its own curl handle, because it
 * adds headers and other methods and drops bodies outside 2xx. An HTTP error status is still an
 * answer, so callers must look at the status; error texts are for transfers that broke, and differ
 * by whether a status had arrived.
 */
#include "download/http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace ov::http {
namespace {

// These bound a stall, not the whole transfer: by default a request is given up when it stays
// below 1024 bytes a second for 60 seconds, while a long download above that rate runs on.
constexpr long kConnectTimeoutSecs = 30;
constexpr long kLowSpeedBytes = 1024;
constexpr long kDefaultStallSecs = 60;

// Called before each handle is created; call_once makes threads that start together wait until the
// one initialisation is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by the curl callbacks of one stream_get call. The pointers are borrowed from that
// call, which outlives the transfer.
struct Transfer {
  const HeadFn* on_head = nullptr;
  const ChunkFn* on_chunk = nullptr;
  CURL* curl = nullptr;
  bool head_done = false;
  bool stopped = false;
  bool location = false;  // the header block being read names a Location

  bool deliver_head() {
    // Set before the callback runs, so that the head is delivered at most once, even if it is
    // refused.
    head_done = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl gives -1 for an unknown length. That becomes 0, so the callback cannot tell an unknown
    // length from an empty body.
    if (*on_head && !(*on_head)(status, length > 0 ? static_cast<std::uint64_t>(length) : 0)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// Only text is folded to lower case, so prefix must already be in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Each header line of each response. The head is delivered at the blank line
// that ends the final response's header block, before any of its body has
// been waited for. Interim answers (1xx) and redirects that are followed (3xx
// with a Location) have blocks of their own and are passed over.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->head_done) return len;  // trailers of a chunked body
  std::string_view line(data, len);
  // A new status line begins a new block, so a Location seen in an earlier redirect must not count
  // for this one.
  if (starts_with_nocase(line, "http/")) t->location = false;
  else if (starts_with_nocase(line, "location:")) t->location = true;
  if (line != "\r\n" && line != "\n") return len;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // A 302 with a Location is passed over here, while a 304 without one is final and goes on to
  // deliver_head.
  if (status < 200 || (status / 100 == 3 && t->location)) return len;
  // Returning a count other than len tells curl to abort the transfer; this is how a refused head
  // stops it before the body.
  return t->deliver_head() ? len : 0;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // The head comes before the first chunk even if on_header has not delivered it.
  if (!t->head_done && !t->deliver_head()) return 0;
  // For an empty piece 0 equals the length, so this is no abort, and on_chunk never gets an empty
  // chunk.
  if (len == 0) return 0;
  if (*t->on_chunk && !(*t->on_chunk)(data, len)) {
    t->stopped = true;
    return 0;
  }
  return len;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

// An empty variable counts as unset. Trailing slashes go because callers add their own:
// download_url_permitted compares with the base plus "/", and a doubled slash would not match.
std::string api_base_url() {
  std::string base;
  if (const char* env = std::getenv("OV_API_BASE"); env && *env) base = env;
  else base = OV_API_BASE_DEFAULT;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The whole value must be a positive decimal number: "90" gives 90, while "90s", "0" and "-5" give
// the default of 60.
long stall_seconds() {
  if (const char* env = std::getenv("OV_HTTP_STALL_SECS"); env && *env) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (*end == '\0' && v > 0) return v;
  }
  return kDefaultStallSecs;
}

// The callbacks run on the calling thread, inside curl_easy_perform. The result is one of three:
// ok, stopped by a callback (with no error text), or failed with an error text. A 404 read to its
// end is ok.
Outcome stream_get(const std::string& url, const HeadFn& on_head, const ChunkFn& on_chunk) {
  global_init();
  Outcome out;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    out.error = "error sending request for url (" + url + "): could not create an HTTP client";
    return out;
  }
  Transfer t;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals, which would affect the whole process when several threads make
  // requests.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // The scheme limit is set for redirects as well, so an answer cannot send the transfer on to a
  // local file or another protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_seconds());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is no response head

  CURLcode rc = curl_easy_perform(c);
  // Stays 0 when no response arrived, which also decides the wording of the error below.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  // A head without any body chunk (an empty body, or a body that never came).
  if (!t.head_done && out.status != 0) t.deliver_head();
  // Checked before rc, because curl reports a callback's abort as a write error. A head refused
  // just above also ends here, although rc may be CURLE_OK.
  if (t.stopped) {
    out.stopped = true;
    return out;
  }
  if (rc == CURLE_OK) {
    out.ok = true;
    return out;
  }
  // curl does not fill the buffer for every failure; the general text for the code stands in then.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  // A refused connection leaves status 0 and names the URL; a connection lost after a 200 is
  // reported as a body error.
  if (out.status == 0) {
    out.error = "error sending request for url (" + url + "): " + detail;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    out.error = "error decoding response body: " + detail;
  } else {
    out.error = "error decoding response body";
  }
  return out;
}

// Gives string literals, so the result needs no freeing and stays valid.
const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// Pads the code to three digits: 404 gives "404 Not Found", and 0 gives "000 <unknown status
// code>".
std::string status_text(long status) {
  char code[8];
  std::snprintf(code, sizeof code, "%03ld", status);
  return std::string(code) + " " + reason_phrase(status);
}

// Gives the answer whatever its status, with a body of at most max_body bytes; a longer one gives
// the too_large text. on_head is told the status even when the stated length is then refused.
Result<Response> get(const std::string& url, const std::function<void(long status)>& on_head, std::size_t max_body,
                     const std::string& too_large) {
  Response r;
  bool over = false;
  HeadFn head = [&](long status, std::uint64_t stated) {
    r.status = status;
    if (on_head) on_head(status);
    // An unknown length arrives as 0 and passes, so the chunks are counted as well.
    over = stated > max_body;
    return !over;
  };
  ChunkFn chunk = [&](const char* data, std::size_t n) {
    // The body never exceeds max_body, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a chunk of 3 is over and one of 2 still fits.
    over = n > max_body - r.body.size();
    if (!over) r.body.append(data, n);
    return !over;
  };
  Outcome out = stream_get(url, head, chunk);
  // Comes before the check of ok, since a stop by these callbacks leaves ok false without an error
  // text.
  if (over) return Error{too_large};
  if (!out.ok) return Error{out.error};
  return r;
}

}  // namespace ov::http

namespace ov::http {

// A status outside 2xx is returned as a Response with an empty body, not as an Error.
Result<Response> send(const Request& request) {
  global_init();
  const std::string& url = request.url;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error{"error sending request for url (" + url + "): could not create an HTTP client"};
  struct Sink {
    CURL* curl = nullptr;
    std::string body;
    std::size_t max = 0;
    bool too_long = false;
    bool skipped = false;  // a body of a status outside 2xx, not read
  } sink;
  sink.curl = curl.get();
  sink.max = request.max_body;
  // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
  // needs.
  auto write = +[](char* data, size_t size, size_t n, void* user) -> size_t {
    auto* s = static_cast<Sink*>(user);
    size_t len = size * n;
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      s->skipped = true;
      // Ends the transfer with a write error from curl; skipped lets the code after the transfer
      // take it as an answer all the same.
      return 0;
    }
    if (s->body.size() + len > s->max) {
      s->too_long = true;
      return 0;
    }
    s->body.append(data, len);
    return len;
  };
  std::vector<std::string> lines = request.headers;
  // An empty "Content-Type:" line keeps curl from announcing a form body for the empty POST.
  if (request.method == "POST") lines.push_back("Content-Type:");
  curl_slist* headers = nullptr;
  for (const auto& h : lines) {
    // On failure the append gives null and leaves the old list as it was, so headers must keep its
    // value until the result is checked, or the list could not be freed.
    curl_slist* next = curl_slist_append(headers, h.c_str());
    if (!next) {
      curl_slist_free_all(headers);
      return Error{"error sending request for url (" + url + "): out of memory"};
    }
    headers = next;
  }
  // curl keeps only a pointer to the list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed like the parts API's; curl sends the caller's
  // authorization header to the first host only.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_seconds());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Without a body set here, curl would take the POST data from its read callback, by default
    // standard input.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  } else if (request.method != "GET") {
    // Changes only the method word; curl otherwise handles the request as a GET.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(c);
  Response r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  // A skipped body is accepted although rc holds an error; the status tells the caller what
  // happened.
  if (rc == CURLE_OK || sink.skipped) {
    r.body = std::move(sink.body);
    return r;
  }
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (r.status == 0) return Error{"error sending request for url (" + url + "): " + detail};
  // Told apart by its flag, because rc shows only a write error when the sink refuses data.
  if (sink.too_long) return Error{"error decoding response body: longer than " + std::to_string(request.max_body) +
                                  " bytes"};
  if (rc == CURLE_OPERATION_TIMEDOUT) return Error{"error decoding response body: " + detail};
  return Error{"error decoding response body"};
}

}  // namespace ov::http
