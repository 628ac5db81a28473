#pragma once
// The browser sign-in's loopback side: the state value, the listener on
// 127.0.0.1, and the wait for the browser's callback.
//
// The site sends the browser to http://127.0.0.1:PORT/callback?token=T&state=S
// (the path is the site's choice and is not looked at). Browsers also open
// connections of their own (preconnects, a favicon request), and any local
// program can connect, so the wait serves every connection that arrives, each
// on its own: only a request whose query carries the right state ends it. Each request is read only up to the end
// of its first line, at most 8 KiB and for a limited time per connection.
// Nothing of a request (its line, its query, its token) is ever logged.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace ov::auth {

// The answer to a callback with the right state whose token could not go
// into a request header or the keychain as it is.
inline constexpr std::string_view kBadCallbackToken =
    "the sign-in callback's token is not usable: it holds control characters, spaces or non-ASCII characters";
// Longest request line read from a loopback connection, line feed included.
inline constexpr std::size_t kMaxRequestLine = 8192;

// 32 lower-case hexadecimal characters from 16 bytes of the system's random
// source (getrandom). Throws CommandError when the source fails.
std::string new_state_nonce();

// The sign-in's time limit: 300 s. Test builds accept OV_SIGNIN_TIMEOUT_SECS
// (a positive whole number) instead; other builds ignore it.
std::chrono::seconds sign_in_limit();

// A TCP listener on 127.0.0.1 with a port the system picks; closed when the
// object goes.
class LoopbackListener {
 public:
  // The system's error text when the socket cannot be made, bound or listened on.
  static Result<LoopbackListener> open();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  ~LoopbackListener();
  unsigned port() const { return port_; }
  int fd() const { return fd_; }

 private:
  LoopbackListener(int fd, unsigned port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  unsigned port_ = 0;
};

// The browser's connection that carried the callback, kept open until the
// sign-in knows its outcome, so that the page it gets tells the truth.
class BrowserReply {
 public:
  BrowserReply() = default;
  explicit BrowserReply(int fd) : fd_(fd) {}
  BrowserReply(BrowserReply&& other) noexcept;
  BrowserReply& operator=(BrowserReply&& other) noexcept;
  ~BrowserReply();  // answers "failed" when nothing was answered yet
  // Writes the result page (a failure to write is ignored) and closes.
  void answer(bool signed_in);

 private:
  int fd_ = -1;
};

struct CallbackWait {
  std::chrono::milliseconds total{std::chrono::seconds(300)};
  // How long one connection may take to deliver its request line.
  std::chrono::milliseconds per_connection{std::chrono::seconds(10)};
  // Connections served at once; a new one beyond this closes the oldest.
  std::size_t max_open = 16;
};

struct Callback {
  std::string token;
  BrowserReply browser;
};

// Waits for the callback. Answers its token (possibly empty) and the open
// connection, or: "no token in callback" (right state, no token pair; the
// browser got the failure page); kBadCallbackToken (right state, a token that
// usable_session_token refuses; the failure page too); at the end of the time, "sign-in state
// mismatch — please retry" when a callback came with a missing or wrong
// state, else "sign-in timed out"; or the system's error text when the
// listener fails.
Result<Callback> await_loopback_callback(LoopbackListener& listener, const std::string& state,
                                         const CallbackWait& wait);

// The HTTP answer written to the browser: status line, headers, the one-line page.
std::string result_page_response(bool signed_in);

// The query of a request target read as application/x-www-form-urlencoded:
// the last "token" and "state" values ("+" a blank, percent escapes decoded,
// invalid UTF-8 replaced).
struct CallbackQuery {
  std::optional<std::string> token;
  std::optional<std::string> state;
};
CallbackQuery read_callback_query(std::string_view query);

}  // namespace ov::auth
