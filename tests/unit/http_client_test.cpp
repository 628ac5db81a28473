// The parts API client against the local stand-in: the response head is
// delivered when it arrives, before any of the body (so the "fetched" event's
// elapsed_ms measures the wait for the answer, not for its body).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "download/http.hpp"
#include "lib/json.hpp"
#include "support/harness.hpp"
#include "support/parts_api.hpp"

namespace {

using ov::json;
namespace fs = std::filesystem;

// The stand-in sends each head, then holds the body back until the head
// callback releases it; a head seen only with the body would never release it
// and the body would not come.
TEST(HttpClient, DeliversTheHeadBeforeTheBody) {
  ovtest::TempDir t;
  ovtest::PartsApi api(t / "api");
  const std::string body = R"({"designator":"R"})";
  struct Row {
    const char* what;
    const char* path;  // requested
    json rule;         // for /held
    std::uint64_t stated;
  } rows[] = {
      {"length stated", "/held", {{"transfer", "sized"}}, body.size()},
      {"chunked", "/held", {{"transfer", "chunked"}}, 0},
      {"ended by closing", "/held", {{"transfer", "close"}}, 0},
      {"after a redirect, the answer's head", "/moved", {{"transfer", "sized"}}, body.size()},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string release = "release-" + std::to_string(n++);
    json rule = r.rule;
    rule["body"] = body;
    rule["hold_body"] = release;
    rule["hold_secs"] = 5;
    api.set_rules({{"/held", rule}, {"/moved", {{"redirect", "/held"}}}});
    int heads = 0;
    long status = 0;
    std::uint64_t stated = 1;
    std::string got;
    ov::http::Outcome out = ov::http::stream_get(
        api.base() + r.path,
        [&](long s, std::uint64_t length) {
          ++heads;
          status = s;
          stated = length;
          EXPECT_TRUE(got.empty());
          ovtest::write_file(api.root() / release, "");
          return true;
        },
        [&](const char* data, std::size_t size) {
          got.append(data, size);
          return true;
        });
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(stated, r.stated);
    EXPECT_EQ(got, body);
  }

  // A head callback that stops ends the transfer at the head: the held body
  // is never waited for.
  api.set_rules({{"/held", {{"status", 500}, {"body", body}, {"hold_body", "never"}, {"hold_secs", 10}}}});
  std::string got;
  ov::http::Outcome out = ov::http::stream_get(
      api.base() + "/held", [](long s, std::uint64_t) { return s == 200; },
      [&](const char* data, std::size_t size) {
        got.append(data, size);
        return true;
      });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(out.status, 500);
  EXPECT_EQ(got, "");
}

}  // namespace
