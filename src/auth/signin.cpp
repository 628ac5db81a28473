/*
 * Receives the browser's sign-in callback on a loopback TCP port. The caller opens a
 * LoopbackListener and passes it with the expected state to await_loopback_callback, a
 * single-threaded poll loop over the listener and its open connections. The first request line of
 * a connection goes through judge, whose verdict either drops that connection or ends the wait. A
 * usable callback comes back as the token plus a BrowserReply owning the connection, so the page
 * can wait for the sign-in's outcome. A descriptor has one owner at a time, and -1 marks one
 * handed on or closed.
 */
#include "auth/signin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

#include "auth/site.hpp"
#include "lib/hex.hpp"
#include "lib/utf8.hpp"
#include "logging/log.hpp"

namespace ov::auth {
namespace {

using Clock = std::chrono::steady_clock;

// Time for one whole answer, not for each send. The wait loop serves no other connection while it
// writes one.
constexpr std::chrono::milliseconds kWriteLimit{2000};

const char kSignedInPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Orvanta Parts</title></head>"
    "<body style=\"font-family:system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0\">"
    "<div style=\"text-align:center\"><h1 style=\"font-size:18px\">Signed in to Orvanta Parts</h1>"
    "<p style=\"color:#555\">You can close this window and return to the app.</p></div></body></html>";

const char kFailedPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Orvanta Parts</title></head>"
    "<body style=\"font-family:system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0\">"
    "<div style=\"text-align:center\"><h1 style=\"font-size:18px\">Sign-in to Orvanta Parts failed</h1>"
    "<p style=\"color:#555\">Return to the app and try again.</p></div></body></html>";

// Writes all of text within kWriteLimit; gives up quietly otherwise.
void write_all(int fd, std::string_view text) {
  auto deadline = Clock::now() + kWriteLimit;
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return;
  }
}

// Leaves -1 behind, so a second close of the same variable does nothing and cannot hit a
// descriptor number the system has meanwhile given out again.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A short answer to a request that is not the callback, then the connection ends.
void answer_stray(int fd, const char* status) {
  std::string text = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  write_all(fd, text);
  ::shutdown(fd, SHUT_WR);
}

// Decodes one name or value: "a+b%21" gives "a b!", while an incomplete or non-hex escape such as
// "%4" or "%zz" stays as it is. The bytes are repaired as UTF-8 only at the end, because a
// character may span several escapes, as in "%C3%A9".
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return lossy_utf8(out);
}

// Unicode white space (the White_Space property).
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The words of a line (valid UTF-8) between runs of white space.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  // The first byte of the word being read, or npos between words: for "GET  /cb" with two blanks,
  // the first word ends at 3, the second blank adds nothing, and the next word starts at 5.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < line.size();) {
    char32_t cp = 0;
    size_t bad = 0;
    size_t len = decode_utf8(line, i, cp, bad);
    if (len == 0) {  // not reached for lossy text; such bytes belong to a word
      len = bad;
      cp = 0xFFFD;
    }
    if (is_space(cp)) {
      if (start != std::string_view::npos) words.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

struct Connection {
  int fd = -1;
  std::string data;
  // Fixed when the connection is accepted; bytes that trickle in do not extend it.
  Clock::time_point deadline;
};

// What one complete request line asked for.
// Malformed: fewer than two words, answered with nothing; BadTarget: a target
// that is not of the form "/path?query", answered 400; Stray: a query with
// neither a state nor a token (a favicon, a probe), answered 404.
enum class Verdict { Stray, Malformed, BadTarget, WrongState, NoToken, BadToken, Callback };

// Sorts one request line; token is written only for Callback. The state is checked before the
// token, so a request with a wrong state is WrongState even when its token is unusable too. The
// method and the HTTP version are not looked at.
Verdict judge(std::string_view line, const std::string& state, std::string& token) {
  std::vector<std::string_view> words = split_words(line);
  if (words.size() < 2) return Verdict::Malformed;
  std::string_view target = words[1];
  // Origin form only: "/path?query". The path itself is not looked at: the
  // site may call back on any path, and the state is what proves the call.
  if (target.empty() || target[0] != '/') return Verdict::BadTarget;
  // The fragment goes first, so a "?" behind a "#" does not start a query.
  if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  auto q = target.find('?');
  CallbackQuery query = read_callback_query(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
  if (!query.state && !query.token) return Verdict::Stray;
  if (!query.state || *query.state != state) return Verdict::WrongState;
  if (!query.token) return Verdict::NoToken;
  // An empty token passes this test, so "token=" with the right state is a Callback with an empty
  // token, whereas no token pair at all is NoToken.
  if (!usable_session_token(*query.token)) return Verdict::BadToken;
  token = std::move(*query.token);
  return Verdict::Callback;
}

}  // namespace

std::string new_state_nonce() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop goes on
  // behind the bytes already there until all 16 are filled.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CommandError(os_error_text(errno));
    }
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::chrono::seconds sign_in_limit() {
#ifdef OV_TEST_BUILD
  if (const char* env = std::getenv("OV_SIGNIN_TIMEOUT_SECS"); env && *env) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (*end == '\0' && v > 0) return std::chrono::seconds(v);
  }
#endif
  return std::chrono::seconds(300);
}

Result<LoopbackListener> LoopbackListener::open() {
  // Non-blocking, because the wait loop accepts until the system reports that no connection is
  // waiting; on a blocking socket that last accept4 would hang.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error{os_error_text(errno)};
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    return Error{os_error_text(err)};
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return Error{os_error_text(err)};
  }
  return LoopbackListener(fd, ntohs(addr.sin_port));
}

LoopbackListener::LoopbackListener(LoopbackListener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& o) noexcept {
  if (this != &o) {
    close_fd(fd_);
    fd_ = std::exchange(o.fd_, -1);
    port_ = o.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close_fd(fd_); }

BrowserReply::BrowserReply(BrowserReply&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

BrowserReply& BrowserReply::operator=(BrowserReply&& o) noexcept {
  if (this != &o) {
    // A browser still waiting on the old connection gets the failure page before the new
    // connection is taken over.
    if (fd_ >= 0) answer(false);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

BrowserReply::~BrowserReply() {
  if (fd_ >= 0) answer(false);
}

// Only the first call writes a page; it leaves -1 behind, which turns later calls and the
// destructor into no-ops. It can block for up to kWriteLimit.
void BrowserReply::answer(bool signed_in) {
  if (fd_ < 0) return;
  write_all(fd_, result_page_response(signed_in));
  ::shutdown(fd_, SHUT_WR);
  close_fd(fd_);
}

std::string result_page_response(bool signed_in) {
  std::string_view page = signed_in ? kSignedInPage : kFailedPage;
  std::string out = "HTTP/1.1 200 OK\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(page.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += page;
  return out;
}

// The split at "&" and "=" comes before decoding, so an escaped "%26" stays inside its value.
// "token=a&state=s&token=b" gives token "b" and state "s"; a bare "token" without "=" gives a
// present but empty value, which judge treats differently from an absent one.
CallbackQuery read_callback_query(std::string_view query) {
  CallbackQuery out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string name = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    if (name == "token") out.token = std::move(value);
    else if (name == "state") out.state = std::move(value);
  }
  return out;
}

Result<Callback> await_loopback_callback(LoopbackListener& listener, const std::string& state,
                                         const CallbackWait& wait) {
  const auto end = Clock::now() + wait.total;
  std::deque<Connection> open;
  // Changes only the error text at the end of the time: a wrong state does not end the wait, so
  // the genuine callback can still arrive afterwards.
  bool state_refused = false;
  // Closes what is still open on each way out, an error return or an exception included. Being
  // declared after open, it is destroyed before it, and descriptors handed to a BrowserReply are
  // skipped as -1.
  struct CloseAll {
    std::deque<Connection>& conns;
    ~CloseAll() {
      for (auto& c : conns) close_fd(c.fd);
    }
  } close_all{open};

  for (;;) {
    auto now = Clock::now();
    if (now >= end) {
      logging::debug(logging::kAuth, "sign-in: no callback in time");
      return Error{state_refused ? "sign-in state mismatch — please retry" : "sign-in timed out"};
    }
    // Connections past their own limit end without an answer.
    for (auto it = open.begin(); it != open.end();) {
      if (now >= it->deadline) {
        close_fd(it->fd);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    auto wake = end;
    for (const auto& c : open) wake = std::min(wake, c.deadline);
    std::vector<pollfd> fds;
    fds.push_back({listener.fd(), POLLIN, 0});
    for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
    // The cast cuts off fractions: with 0.4 ms left it would give 0 and poll would spin, so 1 ms
    // is added. The cap of 60000 below keeps the value within int; waking early just starts
    // another round.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(ms, 60000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{os_error_text(errno)};
    }
    if (n == 0) continue;

    // Requests first, then new connections (the indexes follow `open`).
    std::vector<size_t> done;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Connection& c = open[i - 1];
      char buf[4096];
      // Stays above 0, since a connection whose data reaches kMaxRequestLine without a line feed
      // is dropped below. With 0, recv would return 0 and look like the peer's end of input.
      size_t room = kMaxRequestLine - c.data.size();
      ssize_t got = ::recv(c.fd, buf, std::min(room, sizeof buf), 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got < 0 || (got == 0 && c.data.empty())) {  // failed, or closed without data: a probe or a preconnect
        done.push_back(i - 1);
        continue;
      }
      std::string line;
      if (got == 0) {
        // The peer ended its request without a line feed: all it sent is the line.
        line = lossy_utf8(c.data);
      } else {
        c.data.append(buf, static_cast<size_t>(got));
        auto lf = c.data.find('\n');
        if (lf == std::string::npos) {
          if (c.data.size() >= kMaxRequestLine) {
            logging::debug(logging::kAuth, "sign-in: loopback request line too long");
            answer_stray(c.fd, "414 URI Too Long");
            done.push_back(i - 1);
          }
          continue;
        }
        line = lossy_utf8(std::string_view(c.data).substr(0, lf));
        if (!line.empty() && line.back() == '\r') line.pop_back();
      }
      std::string token;
      Verdict verdict = judge(line, state, token);
      switch (verdict) {
        case Verdict::Malformed:
          logging::debug(logging::kAuth, "sign-in: malformed loopback request");
          done.push_back(i - 1);  // closed without an answer
          break;
        case Verdict::BadTarget:
          logging::debug(logging::kAuth, "sign-in: loopback request with an unusable target");
          answer_stray(c.fd, "400 Bad Request");
          done.push_back(i - 1);
          break;
        case Verdict::Stray:
          logging::debug(logging::kAuth, "sign-in: loopback request without a state or a token");
          answer_stray(c.fd, "404 Not Found");
          done.push_back(i - 1);
          break;
        case Verdict::WrongState: {
          logging::warn(logging::kAuth, "sign-in: callback with a wrong or missing state refused");
          state_refused = true;
          // The descriptor moves into the temporary BrowserReply, so the clearing of the done
          // entries below finds -1 and does not close the same number twice.
          BrowserReply(std::exchange(c.fd, -1)).answer(false);
          done.push_back(i - 1);
          break;
        }
        case Verdict::NoToken:
          BrowserReply(std::exchange(c.fd, -1)).answer(false);
          return Error{"no token in callback"};
        case Verdict::BadToken:
          BrowserReply(std::exchange(c.fd, -1)).answer(false);
          return Error{std::string(kBadCallbackToken)};
        case Verdict::Callback:
          // The connection leaves the list unanswered and stays open with the caller; the others
          // are closed by close_all.
          return Callback{std::move(token), BrowserReply(std::exchange(c.fd, -1))};
      }
    }
    // Back to front, so that erasing one entry does not shift the indexes still to come: with 1
    // and 3 in done, 3 goes first and 1 keeps its place.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      close_fd(open[*it].fd);
      open.erase(open.begin() + static_cast<long>(*it));
    }

    if (fds[0].revents & POLLIN) {
      for (;;) {
        int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR) continue;
          if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return Error{os_error_text(errno)};
          break;  // none waiting, or a passing shortage (descriptors, memory): the next round retries
        }
        // New connections go in at the back and erasing keeps the order, so the front is the
        // oldest.
        if (open.size() >= wait.max_open) {
          close_fd(open.front().fd);
          open.pop_front();
        }
        open.push_back({fd, {}, Clock::now() + wait.per_connection});
      }
    }
  }
}

}  // namespace ov::auth
