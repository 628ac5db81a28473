// The loopback side of the browser sign-in: what each kind of connection
// does to the wait for the callback, and what the browser is answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/signin.hpp"

namespace {

using namespace std::chrono_literals;
using ov::auth::Callback;
using ov::auth::CallbackWait;
using ov::auth::LoopbackListener;

int connect_to(unsigned port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};  // a read that would hang fails the test instead
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// The ASSERT leaves only this helper, so the calling test goes on after a failed send.
// MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a SIGPIPE that
// would end the whole test process.
void send_text(int fd, const std::string& s) {
  ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// Everything the listener writes until it closes the connection.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A close by the listener, a reset and the receive timeout all end the loop, and whatever
    // arrived before is returned.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Without a line break find gives npos and the whole answer comes back, so an empty answer yields
// an empty line.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

const std::string kSignedIn = "Signed in to Orvanta Parts";
const std::string kBadToken =
    "the sign-in callback's token is not usable: it holds control characters, spaces or non-ASCII characters";

// One connection of a case. "{S}" in a piece stands for the right state.
struct Conn {
  std::vector<std::string> pieces;  // written one after another, a short pause between
  bool hold = false;                // left open, unread, until the wait has ended (a preconnect)
  // Looked at only for a connection that sends something and is not held.
  std::string answer = "";          // expected status line read right away; "-" ends with nothing
};

struct Case {
  const char* name;
  std::vector<Conn> before;   // handled before the last connection
  std::string last;           // the last request, sent in one piece; "" for none
  std::chrono::milliseconds total;
  bool ok;
  std::string want;  // the token, or the error text
  bool end_unterminated = false;  // the last request has no line feed; the client then ends its side
};

// Starts again from the front after each replacement, which ends because the hex state never
// contains the mark itself. "{SU}" passes through untouched, since its third character is not the
// closing brace.
std::string fill(std::string s, const std::string& state) {
  for (auto at = s.find("{S}"); at != std::string::npos; at = s.find("{S}")) s.replace(at, 3, state);
  return s;
}

TEST(LoopbackCallback, Cases) {
  // 9020 bytes with no line feed, so the 414 has to come from the length alone and not from a
  // finished line.
  const std::string long_line = "GET /callback?token=" + std::string(9000, 'x');
  // The short rows show how a wait without a usable callback ends: a wrong state does not stop it,
  // but is remembered and reported as a mismatch when the time is up, while other refused requests
  // leave a plain timeout.
  const Case cases[] = {
      {"right state", {}, "GET /callback?token=abc&state={S} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 20s, true, "abc"},
      {"method and protocol words are not examined", {}, "FOO /callback?state={S}&token=t1 BAR/9\r\n", 20s, true,
       "t1"},
      {"wrong state, then the right state on a second connection",
       {{{"GET /callback?token=evil&state=0123 HTTP/1.1\r\n\r\n"}, false, "HTTP/1.1 200 OK"}},
       "GET /callback?token=good&state={S} HTTP/1.1\r\n\r\n", 20s, true, "good"},
      {"upper-case state",
       {{{"GET /callback?token=abc&state={SU} HTTP/1.1\r\n\r\n"}, false, "HTTP/1.1 200 OK"}}, "", 1500ms,
       false, "sign-in state mismatch — please retry"},
      {"two states, the last one wrong",
       {{{"GET /callback?token=abc&state={S}&state=x HTTP/1.1\r\n\r\n"}, false, "HTTP/1.1 200 OK"}}, "",
       1500ms, false, "sign-in state mismatch — please retry"},
      {"no token", {}, "GET /callback?state={S} HTTP/1.1\r\n\r\n", 20s, false, "no token in callback"},
      {"empty token", {}, "GET /callback?token=&state={S} HTTP/1.1\r\n\r\n", 20s, true, ""},
      {"%2B and a lone percent sign in the token", {}, "GET /callback?token=a%2Bc%2x&state={S} HTTP/1.1\r\n\r\n",
       20s, true, "a+c%2x"},
      {"connect and close, then the callback", {{{}, false, "-"}},
       "GET /callback?token=abc&state={S} HTTP/1.1\r\n\r\n", 20s, true, "abc"},
      {"request split across two writes", {}, "", 20s, true, "split"},  // sent below
      {"request line longer than the bound, then the callback",
       {{{long_line}, false, "HTTP/1.1 414 URI Too Long"}}, "GET /callback?token=abc&state={S} HTTP/1.1\r\n\r\n", 20s,
       true, "abc"},
      {"preconnect and favicon, then the callback",
       {{{}, true, ""}, {{"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"}, false, "HTTP/1.1 404 Not Found"}},
       "GET /callback?token=abc&state={S} HTTP/1.1\r\n\r\n", 20s, true, "abc"},
      {"malformed request line (answered with nothing), then the callback", {{{"GET\r\n"}, false, "-"}},
       "GET /callback?token=abc&state={S} HTTP/1.1\r\n\r\n", 20s, true, "abc"},
      {"a target that is not a path",
       {{{"GET http://evil/callback?token=a&state={S} HTTP/1.1\r\n"}, false, "HTTP/1.1 400 Bad Request"}}, "",
       1500ms, false, "sign-in timed out"},
      {"nothing arrives", {}, "", 1500ms, false, "sign-in timed out"},
      {"any Unicode white space separates the words", {},
       "GET\xC2\xA0/callback?state={S}&token=a\xE2\x80\x83" "b HTTP/1.1\r\n", 20s, true, "a"},
      {"a request ended without a line feed", {}, "GET /callback?token=eof&state={S}", 20s, true, "eof", true},
  };
  // The site may call back on any path: the state alone tells the callback.
  const char* const paths[] = {"/", "/auth/done", "/callback/extra", "//evil/callback", "/Callback", "/%63allback"};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const char* path : paths)
    all.push_back({path, {}, std::string("GET ") + path + "?token=p1&state={S} HTTP/1.1\r\n\r\n", 3s, true, "p1"});
  // A token that could add to or cut the request header it goes into, or the
  // keychain's copy: refused, whatever the path, and the browser is told.
  const char* const bad_tokens[] = {"st_a%0D%0AX-Injected:%201", "st_a%0Ab", "st_a%0Db", "st_a%00b", "st_a%20b",
                                    "st_a+b",  "st_a%09b", "st_a%7Fb", "st_%C3%A9", "st_%FF", "st_a%E2%80%A8b"};
  // The check has to act on the decoded token: "st_a+b" holds only harmless characters as sent,
  // but becomes "st_a b", and "%FF" decodes to a replacement character outside ASCII.
  for (const char* token : bad_tokens)
    all.push_back({token, {}, std::string("GET /callback?token=") + token + "&state={S} HTTP/1.1\r\n\r\n", 20s,
                   false, kBadToken});
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    // A new listener and state for each row, so a connection left over from one row cannot reach
    // the next.
    auto listener = LoopbackListener::open();
    ASSERT_TRUE(listener) << listener.error();
    unsigned port = listener.value().port();
    ASSERT_NE(port, 0u);
    std::string state = ov::auth::new_state_nonce();
    std::string upper = state;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A state made of digits alone would equal its upper-case form, and the upper-case row would
    // then send the right state.
    ASSERT_NE(upper, state);
    CallbackWait wait;
    wait.total = c.total;
    // The wait needs a thread of its own because the client side below blocks on its answers. It
    // borrows listener, state and wait by reference; the future is declared after them, so on an
    // early return its destructor joins the thread before they go.
    auto waiting = std::async(std::launch::async, [&] {
      return ov::auth::await_loopback_callback(listener.value(), state, wait);
    });

    std::vector<int> held;
    for (const auto& conn : c.before) {
      int fd = connect_to(port);
      ASSERT_GE(fd, 0);
      for (const auto& piece : conn.pieces) {
        std::string text = fill(piece, state);
        for (auto at = text.find("{SU}"); at != std::string::npos; at = text.find("{SU}")) text.replace(at, 4, upper);
        send_text(fd, text);
      }
      if (conn.hold) {
        held.push_back(fd);
        continue;
      }
      if (conn.pieces.empty()) {
        ::close(fd);
        continue;
      }
      // Returns once the listener has closed this connection, so it is dealt with before the next
      // one opens.
      std::string answer = read_all(fd);
      ::close(fd);
      if (conn.answer == "-") {
        EXPECT_EQ(answer, "");
      } else {
        EXPECT_EQ(status_line(answer), conn.answer);
        EXPECT_EQ(answer.find(kSignedIn), std::string::npos);
      }
    }
    int last = -1;
    // Picked by name, so renaming the row must change this string too. The cut falls inside the
    // word "token", and the pause lets the first part arrive on its own.
    if (std::string(c.name) == "request split across two writes") {
      last = connect_to(port);
      send_text(last, "GET /callback?tok");
      std::this_thread::sleep_for(100ms);
      send_text(last, fill("en=split&state={S} HTTP/1.1\r\n\r\n", state));
    } else if (!c.last.empty()) {
      last = connect_to(port);
      send_text(last, fill(c.last, state));
      // Ends only the sending direction, so the answer can still be read from the same socket.
      if (c.end_unterminated) ::shutdown(last, SHUT_WR);
    }
    auto result = waiting.get();
    ASSERT_EQ(result.ok(), c.ok) << (result ? result.value().token : result.error());
    if (c.ok) {
      EXPECT_EQ(result.value().token, c.want);
      // On success the browser is still waiting for its page, so this must come before the read
      // below. On failure the wait has already answered by itself.
      result.value().browser.answer(true);
    } else {
      EXPECT_EQ(result.error(), c.want);
    }
    if (last >= 0) {
      std::string answer = read_all(last);
      ::close(last);
      EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");  // the page, not the status, tells the outcome
      EXPECT_EQ(answer.find("Connection: close\r\n\r\n<!doctype html>") != std::string::npos, true) << answer;
      EXPECT_EQ(answer.find(kSignedIn) != std::string::npos, c.ok) << answer;
    }
    // Closed only now, so that the wait had to cope with silent connections and not with ended
    // ones.
    for (int fd : held) ::close(fd);
  }
}

TEST(LoopbackCallback, ConnectionThatStallsIsDroppedAndTheCallbackStillCounts) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener);
  std::string state = ov::auth::new_state_nonce();
  CallbackWait wait;
  wait.per_connection = 300ms;
  wait.max_open = 2;
  auto waiting = std::async(std::launch::async, [&] {
    return ov::auth::await_loopback_callback(listener.value(), state, wait);
  });
  int slow = connect_to(listener.value().port());
  send_text(slow, "GET /callback?token=");
  EXPECT_EQ(read_all(slow), "");  // closed at its own limit, unanswered
  ::close(slow);
  // More idle connections than may be open at once: the oldest go.
  std::vector<int> idle;
  // With the callback this makes five connections against a limit of two. The callback is the
  // newest, so dropping the oldest first spares it.
  for (int i = 0; i < 4; ++i) idle.push_back(connect_to(listener.value().port()));
  int cb = connect_to(listener.value().port());
  send_text(cb, "GET /callback?token=t&state=" + state + " HTTP/1.1\r\n\r\n");
  auto result = waiting.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value().token, "t");
  for (int fd : idle) ::close(fd);
  ::close(cb);
}

TEST(LoopbackCallback, StateValuesAreFreshLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string s = ov::auth::new_state_nonce();
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
    // The set keeps equal values once, so a final size of 100 proves that none repeated.
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(LoopbackCallback, QueryDecoding) {
  // Empty pairs are skipped and the last of a repeated name wins: "c+d" replaces "a%20b", and the
  // bare "state" replaces "s1" with an empty value.
  auto q = ov::auth::read_callback_query("&&token=a%20b&state=s1&token=c+d&x=1&state");
  EXPECT_EQ(q.token, "c d");
  EXPECT_EQ(q.state, "");
  // The byte FF is not valid UTF-8 and becomes U+FFFD, while "%zz" is no hex escape and stays as
  // written. The missing state is unset, which differs from the empty one above.
  q = ov::auth::read_callback_query("token=%FF%zz");
  EXPECT_EQ(q.token, "\xEF\xBF\xBD%zz");
  EXPECT_FALSE(q.state);
}

}  // namespace
