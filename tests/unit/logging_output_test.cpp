// Log events on standard output and in the log file: the OV_LOG filter, colour
// and NO_COLOR, the text layout with spans, escaping of control characters,
// redaction of credentials and the forwarding of GLib's messages.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "lib/json.hpp"
#include "logging/detail.hpp"
#include "support/harness.hpp"
#include "support/log_probe.hpp"

namespace {

using ov::logging::Level;
namespace fs = std::filesystem;

bool has_line(const std::string& out, const std::string& pattern) {
  return std::regex_search(out, std::regex(pattern, std::regex::multiline));
}

// One frontend_log event per level, in one process, with the given OV_LOG.
std::string frontend_events(const ovtest::Sandbox& sb, std::optional<std::string> ov_log) {
  auto r = sb.batch(
      "frontend_log {\"level\":\"debug\",\"message\":\"page-debug\"}\n"
      "frontend_log {\"level\":\"info\",\"message\":\"page-info\"}\n"
      "frontend_log {\"level\":\"warn\",\"message\":\"page-warn\"}\n"
      "frontend_log {\"level\":\"error\",\"message\":\"page-error\"}\n",
      {{"OV_LOG", ov_log}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return r.err;  // ovctl's log output
}

TEST(LoggingFilter, OvLogCases) {
  struct Row {
    std::optional<std::string> ov_log;
    bool banner, info, warn, error;
  } rows[] = {
      {std::nullopt, true, true, true, true},                    // default: info
      {"warn", false, false, true, true},                        // a level alone
      {"WARN", false, false, true, true},                        // level names ignore case
      {"frontend=error,orvanta_parts_lib=info", true, false, false, true},
      {"warn,frontend=bogus", true, true, true, true},           // one bad piece: default
      {"frontend=warn,x=y=z", true, true, true, true},
      {"frontend=debug,,orvanta_parts_lib=error", false, true, true, true},  // empty piece skipped
      {",frontend=warn,", false, false, true, true},             // leading/trailing empty pieces
      {"", false, false, false, true},                           // no directives: errors only
      {" info", true, true, true, true},                         // not a directive: default
      {"off", false, false, false, false},
      {"frontend", false, true, true, true},                     // a target alone: everything
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("OV_LOG=" + r.ov_log.value_or("<unset>"));
    ovtest::Sandbox sb;
    std::string out = frontend_events(sb, r.ov_log);
    EXPECT_EQ(out.find("orvanta-parts started") != std::string::npos, r.banner) << out;
    EXPECT_EQ(out.find("page-info") != std::string::npos, r.info) << out;
    EXPECT_EQ(out.find("page-warn") != std::string::npos, r.warn) << out;
    EXPECT_EQ(out.find("page-error") != std::string::npos, r.error) << out;
    // Any level word but "warn" and "error" is logged at info.
    EXPECT_EQ(out.find(" INFO frontend: page-debug") != std::string::npos, r.info) << out;
  }
}

TEST(LoggingFilter, MostSpecificTargetWins) {
  auto f = ov::logging::detail::parse_filter("info,orvanta_parts_lib=warn,orvanta_parts_lib::db=debug");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->enabled(Level::Debug, "orvanta_parts_lib::db"));
  EXPECT_FALSE(f->enabled(Level::Info, "orvanta_parts_lib::state"));
  EXPECT_TRUE(f->enabled(Level::Warn, "orvanta_parts_lib"));
  EXPECT_TRUE(f->enabled(Level::Info, "frontend"));
  EXPECT_FALSE(f->enabled(Level::Debug, "frontend"));
  auto d = ov::logging::detail::default_filter();
  EXPECT_TRUE(d.enabled(Level::Info, "orvanta_parts_lib"));
  EXPECT_FALSE(d.enabled(Level::Info, "gtk::Gtk"));
  EXPECT_TRUE(d.enabled(Level::Warn, "webkit::WebKit"));
  for (const char* bad : {"info=", "=info", "a b=info", "lib=verbose", "lib=info=warn", "[span]=info"})
    EXPECT_FALSE(ov::logging::detail::parse_filter(bad)) << bad;
}

TEST(LoggingOutput, ColourUnlessNoColorAndNeverInTheFile) {
  struct Row {
    std::optional<std::string> no_color;
    bool colour;
  } rows[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"no", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE("NO_COLOR=" + r.no_color.value_or("<unset>"));
    ovtest::Sandbox sb;
    auto res = sb.call("frontend_log", R"({"level":"warn","message":"tint \u001b[31mred\u001b[0m end"})",
                       {{"NO_COLOR", r.no_color}});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err.find('\x1b') != std::string::npos, r.colour) << res.err;
    // The page's own escape is written as text, never as the byte.
    EXPECT_NE(res.err.find("tint \\x1b[31mred\\x1b[0m end"), std::string::npos) << res.err;
    std::string file = ovtest::read_file(ovtest::sandbox_log_dir(sb) / "orvanta-parts.log");
    EXPECT_NE(file.find("tint \\x1b[31mred\\x1b[0m end"), std::string::npos) << file;
    EXPECT_EQ(file.find('\x1b'), std::string::npos) << file;
  }
}

TEST(LoggingOutput, LineLayoutInTheLogFile) {
  ovtest::Sandbox sb;
  ovtest::write_file(sb.data_dir() / "config.json", R"({"installed_libraries":["gone","two"]})");
  auto r = sb.call("frontend_log", R"({"level":"error","message":"two\nlines\tand a tab\u0007"})");
  std::string file = ovtest::read_file(ovtest::sandbox_log_dir(sb) / "orvanta-parts.log");
  const std::string ts = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
  // Logged before the setup step: on the console (ovctl's standard error) at once, in the file
  // once it is attached, before the banner and with its own time stamp.
  const std::string missing = "^" + ts + "  WARN orvanta_parts_lib::state: installed library file missing library=gone path=" +
                              (sb.data_dir() / "gone.sqlite3").string() + "$";
  EXPECT_TRUE(has_line(r.err, missing)) << r.err;
  EXPECT_TRUE(has_line(file, missing)) << file;
  EXPECT_LT(file.find("installed library file missing"), file.find("orvanta-parts started")) << file;
  EXPECT_TRUE(has_line(file, "^" + ts + "  INFO orvanta_parts_lib: orvanta-parts started version=0\\.3\\.0 os=linux "
                                        "arch=x86_64 libraries=gone, two log_dir=" +
                                 ovtest::sandbox_log_dir(sb).string() + "$"))
      << file;
  // Line feeds and tabs stay, other control characters are escaped; one
  // event, whose further lines are indented.
  EXPECT_TRUE(has_line(file, "^" + ts + " ERROR frontend: two\n  lines\tand a tab\\\\x07$")) << file;
  // The console carries the same text.
  EXPECT_NE(r.err.find("ERROR frontend: two\n  lines\tand a tab\\x07\n"), std::string::npos) << r.err;
}

// A page message that holds a line feed and then something that reads like
// an event of another module: in the log file, on the console and in the
// debug bundle, every line that starts with a time stamp is a real event.
TEST(LoggingOutput, APageMessageCannotForgeALogLine) {
  const std::string forged = "2026-01-01T00:00:00.000000Z ERROR orvanta_parts_lib::state: FORGED entry";
  struct Row {
    const char* name;
    std::string message;
  } rows[] = {
      {"one line feed", "real\n" + forged},
      {"an empty line before it", "real\n\n" + forged},
      {"a carriage return and a line feed", "real\r\n" + forged},
      {"a line feed at the start", "\n" + forged},
      {"at the end of a long text", std::string(5000, 'x') + "\n" + forged + "\n"},
  };
  const std::regex event("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z +[A-Z]+ [^ ]+");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ovtest::Sandbox sb;
    auto res = sb.batch("frontend_log " + ov::json{{"level", "info"}, {"message", r.message}}.dump() +
                        "\nget_debug_bundle {}\n");
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    auto at = res.out.find("#1 OK ");
    ASSERT_NE(at, std::string::npos) << res.out;
    std::string bundle = ov::json::parse(res.out.substr(at + 6, res.out.find('\n', at) - at - 6)).get<std::string>();
    std::string file = ovtest::read_file(ovtest::sandbox_log_dir(sb) / "orvanta-parts.log");
    for (const std::string* text : {&file, &res.err, &bundle}) {
      EXPECT_NE(text->find("FORGED entry"), std::string::npos) << *text;  // the message is all there
      std::istringstream lines(*text);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.starts_with("2026-01-01T00:00:00")) << line;
        if (line.find("FORGED") != std::string::npos) {
          EXPECT_FALSE(std::regex_search(line, event)) << line;
        }
      }
    }
  }
}

TEST(LoggingOutput, SpansAndRedaction) {
  ovtest::Sandbox sb;
  auto env = sb.env();
  auto r = ovtest::run_process({ovtest::log_probe_path(), "span"}, env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" INFO search_parts{query=r 10k limit=50}:library: orvanta_parts_lib::db: inside both rows=3\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" INFO search_parts{query=r 10k limit=50}: orvanta_parts_lib::commands: inside outer\n"),
            std::string::npos)
      << r.out;
  // A span that the filter rejects is not shown.
  EXPECT_NE(r.out.find(" WARN search_parts{query=r 10k limit=50}: orvanta_parts_lib::commands: debug span not shown\n"),
            std::string::npos)
      << r.out;
  for (const char* secret : {"abc123", "xyz", "sekrit", "tok42"}) EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("session_token=<redacted> authorization=<redacted>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/callback?token=<redacted>&state=s1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sent Authorization: Bearer <redacted> and the bearer of news"), std::string::npos) << r.out;
}

// One event as the log file writes it, from the target on.
std::string logged(std::string_view message, const std::vector<ov::logging::Field>& fields = {}) {
  std::string line = ov::logging::detail::format_event(Level::Info, "t", "", message, fields, false, 0, 0);
  const std::string head = "1970-01-01T00:00:00.000000Z  INFO t: ";
  EXPECT_EQ(line.substr(0, head.size()), head);
  return line.substr(head.size(), line.size() - head.size() - 1);
}

TEST(LoggingRedaction, CredentialsInTextFieldsAndAddresses) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJlLXBhcnQ";
  struct Row {
    std::string field;  // empty: the text is the message
    ov::json value;
    std::string expected;
  } rows[] = {
      // Authorization headers, any case, any of the usual schemes: the scheme stays.
      {"", "sent Authorization: Bearer tok42 and the bearer of news",
       "sent Authorization: Bearer <redacted> and the bearer of news"},
      {"", "authorization: bearer abc.def", "authorization: bearer <redacted>"},
      {"", "AUTHORIZATION: BASIC dXNlcjpwdw== sent", "AUTHORIZATION: BASIC <redacted> sent"},
      {"", "Authorization: Token 0123abcd", "Authorization: Token <redacted>"},
      {"", "Proxy-Authorization: Basic Zm9vOmJhcg==", "Proxy-Authorization: Basic <redacted>"},
      {"", "header authorization=Bearer%20xyz; next", "header authorization=<redacted>; next"},
      {"", "Authorization: s3cr3t-value", "Authorization: <redacted>"},
      // The scheme words alone: the header's spelling always, other spellings before a credential.
      {"", "Bearer xyz", "Bearer <redacted>"},
      {"", "retry with bearer 8f2a9c1d77e4 now", "retry with bearer <redacted> now"},
      {"", "sent basic YWxhZGRpbjpvcGVuc2VzYW1l", "sent basic <redacted>"},
      {"", "TOKEN gh_0123456789", "TOKEN <redacted>"},
      {"", "the bearer of news, a basic idea: the token expired, Token Exchange",
       "the bearer of news, a basic idea: the token expired, Token Exchange"},
      // key=value and key: value.
      {"", "callback GET /callback?token=sekrit&state=s1", "callback GET /callback?token=<redacted>&state=s1"},
      {"", "access_token=a1&refresh_token=r2&token_type=bearer&expires_in=3600",
       "access_token=<redacted>&refresh_token=<redacted>&token_type=bearer&expires_in=3600"},
      {"", "api_key=k1 password=hunter2 secret=s3 x.session_token=q", "api_key=<redacted> password=<redacted> "
                                                                      "secret=<redacted> x.session_token=<redacted>"},
      {"", "client_secret: abc123, then", "client_secret: <redacted>, then"},
      {"", "X-Api-Key: k-123\nPassword = 'hunter 2' apikey=z", "X-Api-Key: <redacted>\n  Password = '<redacted>' "
                                                                "apikey=<redacted>"},
      {"", "token=&next=1 token=", "token=&next=1 token="},
      // "=" percent-encoded, as a query written into a path has it.
      {"", "GET /x?token%3DSECRET", "GET /x?token%3D<redacted>"},
      {"", "GET /x?access_token%3dabc&n=1 password%3D'p w' api_key %3D k2",
       "GET /x?access_token%3d<redacted>&n=1 password%3D'<redacted>' api_key %3D <redacted>"},
      {"", "token%3D%26next=1 token%3", "token%3D<redacted> token%3"},
      // ... and encoded once more, as an address inside a query parameter has it.
      {"", "GET /cb?next=%2Fx%3Ftoken%253DSECRET&n=1 Password%253d2", "GET /cb?next=%2Fx%3Ftoken%253D<redacted>&n=1 "
                                                                     "Password%253d<redacted>"},
      // ... and every other spelling that undoing percent-encoding, once or
      // more often, makes a credential of: the separator, the blanks, the
      // name, quotes or the scheme word encoded. The text stays as written
      // but for what is hidden.
      {"", "GET /x?token%3ASECRET", "GET /x?token%3A<redacted>"},
      {"", "token%20%3D%20SECRET next", "token%20%3D%20<redacted> next"},
      {"", "token%25253DSECRET&n=1", "token%25253D<redacted>&n=1"},
      {"", "token%252525252525252525253Dsekrit", "token%252525252525252525253D<redacted>"},
      {"", "a=1&password%3a%20hunter2 b", "a=1&password%3a%20<redacted> b"},
      {"", "%74oken=abc %54OKEN%3Dxyz", "%74oken=<redacted> %54OKEN%3D<redacted>"},
      {"", "%7B%22access_token%22%3A%22a1%22%7D", "%7B%22access_token%22%3A%22<redacted>%22%7D"},
      {"", "GET /cb?next=%2Fx%3Fa%3D1%26token%253Asek&n=2", "GET /cb?next=%2Fx%3Fa%3D1%26token%253A<redacted>&n=2"},
      {"", "Authorization%3A%20Bearer%20abc123 sent", "Authorization%3A%20Bearer%20<redacted> sent"},
      {"", "sent Bearer%20xyz123", "sent Bearer%20<redacted>"},
      {"error", "GET /p token%3A%20abc failed", "error=GET /p token%3A%20<redacted> failed"},
      // Other text with "%" is written as it is.
      {"", "50% of 100%25 done, %zz %3 %%41 0x%02x, the token%20expired, api%5Fkey",
       "50% of 100%25 done, %zz %3 %%41 0x%02x, the token%20expired, api%5Fkey"},
      {"", "token%25%253Dx (a \"%\" before \"=\")", "token%25%253Dx (a \"%\" before \"=\")"},
      {"", "run --password=hunter2 -" + jwt, "run --password=<redacted> -<redacted>"},
      // JSON, also JSON inside a JSON string; other keys and nested objects as written.
      {"", R"({"token": "t1", "access_token":"a\"b", "user":"ann", "api_key" : "k2", "Password":"p"})",
       R"({"token": "<redacted>", "access_token":"<redacted>", "user":"ann", "api_key" : "<redacted>", )"
       R"("Password":"<redacted>"})"},
      {"", R"(body {\"refresh_token\":\"r9\",\"n\":1})", R"(body {\"refresh_token\":\"<redacted>\",\"n\":1})"},
      {"", R"({"secret": {"id_token": "x"}, "n": 2})", R"({"secret": {"id_token": "<redacted>"}, "n": 2})"},
      // Cookies: the whole header line.
      {"", "Cookie: sid=abc; theme=dark", "Cookie: <redacted>"},
      {"", "set-cookie: sid=abc; Path=/; HttpOnly\nnext line", "set-cookie: <redacted>\n  next line"},
      {"", R"({"cookie": "sid=abc"} cookie=sid)", R"({"cookie": "<redacted>"} cookie=<redacted>)"},
      // JWTs wherever they stand; a word that only starts like one stays.
      {"", "id " + jwt + " done", "id <redacted> done"},
      {"", "unsigned eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0. end", "unsigned <redacted> end"},
      {"", "eyJust one.word.here", "eyJust one.word.here"},
      // Addresses: scheme, host and path only.
      {"", "error sending request for url (http://alice:pw1@127.0.0.1:1/metadata.json): refused",
       "error sending request for url (http://127.0.0.1:1/metadata.json): refused"},
      {"", "GET https://cdn.example/files/x.sqlite3?X-Amz-Signature=abc&Expires=1#frag done",
       "GET https://cdn.example/files/x.sqlite3 done"},
      {"", "Download URL is not permitted: https://u:p@evil.example/x?sig=1.",
       "Download URL is not permitted: https://evil.example/x."},
      {"", "at https://user@host.example and ov://localhost/index.html?x=1",
       "at https://host.example and ov://localhost/index.html"},
      {"", "file:///tmp/x?y and http://[::1]:8080/p?q=2", "file:///tmp/x and http://[::1]:8080/p"},
      {"", "http://h.example/" + jwt, "http://h.example/<redacted>"},
      // Fields: credential names hide the whole value; address fields lose
      // their query even when relative; every other value gets the text rules.
      {"session_token", "abc123", "session_token=<redacted>"},
      {"authorization", "Bearer xyz", "authorization=<redacted>"},
      {"Set-Cookie", "sid=1", "Set-Cookie=<redacted>"},
      {"X-API-Key", "k", "X-API-Key=<redacted>"},
      {"db_password", 1234, "db_password=<redacted>"},
      {"url", "/files/x.sqlite3?sig=abc#f", "url=/files/x.sqlite3"},
      {"download_url", "https://u:p@h.example/f?sig=1", "download_url=https://h.example/f"},
      {"error", "connect to http://u:p@h:1/x?a=b failed", "error=connect to http://h:1/x failed"},
      {"key", "ov-catalog", "key=ov-catalog"},
      {"token_count", 3, "token_count=3"},
      {"body", {{"token", "t"}, {"n", 1}}, R"(body={"token":"<redacted>","n":1})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.field + " " + r.value.dump());
    if (r.field.empty()) EXPECT_EQ(logged(r.value.get<std::string>()), r.expected);
    else EXPECT_EQ(logged("m", {{r.field, r.value}}), "m " + r.expected);
  }
}

TEST(LoggingRedaction, LongTextsOfNearMissesEndAtOnce) {
  // A logged text can be megabytes (a search query): each rule looks at a
  // character a bounded number of times, so this ends at once.
  std::string text, expected;
  for (int i = 0; i < 20000; ++i) {
    text += "eyJa.eyJb token=\"x\" a://b?c ";
    expected += "eyJa.eyJb token=\"<redacted>\" a://b ";
  }
  EXPECT_TRUE(ov::logging::detail::sanitize(text) == expected);
  // Percent-encoding nested to any depth is undone in one pass.
  const std::string deep = "token%" + [] {
    std::string twos;
    for (int i = 0; i < 200000; ++i) twos += "25";
    return twos;
  }();
  EXPECT_TRUE(ov::logging::detail::sanitize(deep + "3Dsekrit done") == deep + "3D<redacted> done");
  // An open quote hides everything after it.
  EXPECT_EQ(ov::logging::detail::sanitize("token=\"" + std::string(1 << 20, 'x')), "token=\"<redacted>");
}

TEST(LoggingOutput, GlibMessagesPassTheSameFilter) {
  struct Row {
    std::optional<std::string> ov_log;
    std::vector<std::string> present, absent;
  } rows[] = {
      {std::nullopt,
       {" WARN gtk::Gtk: gtk warning", "ERROR webkit::WebKit: webkit critical"},
       {"gtk message", "webkit info", "other message", "other debug"}},
      {"debug",
       {" INFO gtk::Gtk: gtk message", " INFO webkit::WebKit: webkit info", " INFO gtk::Other: other message",
        "DEBUG gtk::Other: other debug"},
       {}},
      {"warn,webkit=info", {" INFO webkit::WebKit: webkit info", " WARN gtk::Gtk: gtk warning"},
       {"gtk message", "other message", "other debug"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("OV_LOG=" + r.ov_log.value_or("<unset>"));
    ovtest::Sandbox sb;
    auto env = sb.env();
    env["OV_LOG"] = r.ov_log;
    auto res = ovtest::run_process({ovtest::log_probe_path(), "glib"}, env);
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    for (const auto& p : r.present) EXPECT_NE(res.out.find(p), std::string::npos) << p << "\n" << res.out;
    for (const auto& a : r.absent) EXPECT_EQ(res.out.find(a), std::string::npos) << a << "\n" << res.out;
    // GLib's own writer printed nothing.
    EXPECT_EQ(res.err, "");
  }
}

TEST(LoggingOutput, EscapesEveryControlButLineFeedAndTab) {
  using ov::logging::detail::escape_controls;
  EXPECT_EQ(escape_controls("a\x1b[2Jb"), "a\\x1b[2Jb");
  EXPECT_EQ(escape_controls(std::string("n\0l", 3)), "n\\x00l");
  EXPECT_EQ(escape_controls("cr\rdel\x7f"), "cr\\x0ddel\\x7f");
  EXPECT_EQ(escape_controls("c1 \xc2\x9b" "31m"), "c1 \\u{9b}31m");
  // NEL, and the line and paragraph separators that some viewers break lines at.
  EXPECT_EQ(escape_controls("a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d"), "a\\u{85}b\\u{2028}c\\u{2029}d");
  EXPECT_EQ(escape_controls("keep\n\tÄ😀"), "keep\n\tÄ😀");
  EXPECT_EQ(escape_controls("bad \xff\xfe end"), "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

}  // namespace
