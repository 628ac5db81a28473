// Part data from the local parts API: the distributor path segment, statuses,
// the STEP model's gzip body and its limits, and the two part commands with
// the detail cache.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "download/partdata.hpp"
#include "lib/json.hpp"
#include "support/parts_api.hpp"

namespace {

using ov::json;
using ovtest::base64;
using ovtest::gzip;
using ovtest::LocalApp;
using ovtest::PartsApi;

// Answers are compared with this as dumped text, so key order and the choice between null, [] and
// {} all count. The tests below expect it both for a 404 and for a body of "{}", so missing keys
// come back with these defaults.
const std::string kEmptyDetail =
    R"({"price":[],"attributes":{},"symbol_ndjson":null,"footprint_ovfp":null,"model_title":null,)"
    R"("model_transform":null,"designator":null,"has_model":false,"detail_url":null,"offers":[]})";

// Encoding works on bytes, not characters: the two UTF-8 bytes C2 B5 become %C2%B5, with
// upper-case hex digits. The percent sign is escaped too, so "50%" gives "50%25" and input that
// already looks encoded is encoded again.
TEST(PathSegment, EncodesExactlyTheSegmentSet) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"511-ABC/DEF", "511-ABC%2FDEF"},
      {"A B#1", "A%20B%231"},
      {"\xC2\xB5", "%C2%B5"},
      {"50%", "50%25"},
      {"a\\b", "a%5Cb"},
      {"q?\"<>`{}", "q%3F%22%3C%3E%60%7B%7D"},
      {std::string("\x00\x1F\x7F", 3), "%00%1F%7F"},
      {"AZaz09-._~!$&'()*+,;=:@[]^|", "AZaz09-._~!$&'()*+,;=:@[]^|"},  // these stay as they are
      {".", "."},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(ov::encode_path_segment(r.in), r.out) << r.in;

  // The url column holds either the built URL or the error text. The encoder leaves "." alone, but
  // as a whole path segment "." and ".." vanish when the URL is built, leaving just the trailing
  // slash, while "..." is an ordinary segment. A base such as "mailto:parts" parses but has no
  // path to extend.
  struct UrlRow {
    std::string base, pn, url;
  } urls[] = {
      {"https://api.example", "511-ABC/DEF", "https://api.example/mouser/detail/511-ABC%2FDEF"},
      {"https://api.example", ".", "https://api.example/mouser/detail/"},
      {"https://api.example", "..", "https://api.example/mouser/detail/"},
      {"https://api.example", "...", "https://api.example/mouser/detail/..."},
      {"mailto:parts", "X", "invalid base url"},
      {"api.example", "X", "relative URL without a base"},
  };
  for (const auto& u : urls) {
    auto got = ov::distributor_url(u.base, "/mouser/detail/", u.pn);
    EXPECT_EQ(got ? got.value() : got.error(), u.url) << u.base << " " << u.pn;
  }
}

// Both limits are inclusive: an input of exactly packed.size() bytes and an output of exactly
// step.size() bytes pass, and lowering either limit by one fails. Exceeding the input limit gives
// the same "output too large" text as exceeding the output limit.
TEST(StepGzip, DecodesOneMemberWithinTheLimits) {
  std::string step = "ISO-10303-21;\nHEADER;\n" + std::string(5000, 'x') + "\nEND-ISO-10303-21;\n";
  std::string packed = gzip(step);
  // Two neighbouring bytes in the middle are altered, well past the gzip header, so the header
  // check still passes and the damage is found later.
  std::string corrupt = packed;
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  // The error field has three meanings: nullptr expects success, a text expects exactly that
  // message, and "" expects a failure with some non-empty message, since where the decoder notices
  // the damage decides the wording.
  struct Row {
    const char* name;
    std::string in;
    size_t max_in, max_out;
    const char* error;  // nullptr: decodes to step
  } rows[] = {
      {"valid", packed, 1 << 20, 1 << 20, nullptr},
      {"exactly at the output limit", packed, packed.size(), step.size(), nullptr},
      {"plain text", step, 1 << 20, 1 << 20, "incorrect header check"},
      {"corrupt", corrupt, 1 << 20, 1 << 20, ""},
      {"truncated", packed.substr(0, packed.size() / 2), 1 << 20, 1 << 20, "unexpected end of file"},
      {"empty", "", 1 << 20, 1 << 20, "unexpected end of file"},
      {"too large decompressed", packed, 1 << 20, step.size() - 1, "output too large"},
      {"too large compressed", packed, packed.size() - 1, 1 << 20, "output too large"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = ov::gunzip_member(r.in, r.max_in, r.max_out);
    if (!r.error) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), step);
      continue;
    }
    ASSERT_FALSE(got.ok());
    if (*r.error) EXPECT_EQ(got.error(), r.error);
    else EXPECT_FALSE(got.error().empty());
  }
  // The limits are pinned here in bytes (64 MiB, 512 MiB and 16 MiB), so changing one of the
  // constants also means changing this test.
  EXPECT_EQ(ov::kMaxStepCompressed, 64u * 1024 * 1024);
  EXPECT_EQ(ov::kMaxStepDecompressed, 512u * 1024 * 1024);
  EXPECT_EQ(ov::kMaxDetailBody, 16u * 1024 * 1024);
}

// A local API serving a small generated library, and an app pointed at it.
struct Served {
  // Members are built in the order declared and destroyed in reverse, so dir must stay above api:
  // api's path is derived from it, and the directory object outlives the API.
  ovtest::TempDir dir;
  PartsApi api{dir / "api"};
  // The catalog is written in the constructor body, which runs after api has been constructed.
  Served() { ovtest::make_library(dir / "api" / "ov-catalog.sqlite3", {200, 1, ""}); }
  // Whole log entries are compared, so "GET /detail/7" does not count "GET /detail/77". The cast
  // lets the result be compared with unsigned literals such as 1u.
  size_t count(const std::string& request) const {
    auto r = api.requests();
    return static_cast<size_t>(std::count(r.begin(), r.end(), request));
  }
};

// Each row checks the answer and also that its path was requested exactly once. The ids differ
// between rows of the same command, so no detail row can be answered from the cache entry of an
// earlier one.
TEST(PartData, RequestPathsAndStatuses) {
  Served s;
  // Rules are keyed by the path as it is sent, with its percent escapes. The id -5 has no rule,
  // yet its rows expect an empty detail and a null model. "/digikey/detail/" is what remains of
  // the part number "..".
  s.api.set_rules({{"/detail/500", {{"status", 500}}},
                   {"/detail/503", {{"status", 503}}},
                   {"/detail/599", {{"status", 599}}},
                   {"/detail/404", {{"status", 404}, {"body", "{}"}}},
                   {"/detail/1", {{"body", ""}}},
                   {"/detail/2", {{"body", "null"}}},
                   {"/detail/3", {{"body", "{}"}, {"nest_depth", 100000}}},
                   {"/step/500", {{"status", 500}}},
                   {"/step/1", {{"body", "ISO-10303-21;\nplain\n"}}},
                   {"/mouser/detail/511-ABC%2FDEF", {{"body", "{}"}}},
                   {"/mouser/detail/A%20B%231", {{"body", "{}"}}},
                   {"/mouser/detail/%C2%B5F", {{"body", "{}"}}},
                   {"/digikey/detail/", {{"body", "{}"}}}});
  LocalApp app(s.api.base());
  struct Row {
    const char* command;
    json args;
    const char* request;  // expected at the request log
    std::string answer;   // the JSON answer, or the error text
    bool ok;
  } rows[] = {
      {"get_part_detail", {{"lcsc", 500}}, "GET /detail/500",
       "detail fetch failed: HTTP 500 Internal Server Error", false},
      {"get_part_detail", {{"lcsc", 503}}, "GET /detail/503",
       "detail fetch failed: HTTP 503 Service Unavailable", false},
      {"get_part_detail", {{"lcsc", 599}}, "GET /detail/599",
       "detail fetch failed: HTTP 599 <unknown status code>", false},
      {"get_part_detail", {{"lcsc", 404}}, "GET /detail/404", kEmptyDetail, true},
      {"get_part_detail", {{"lcsc", -5}}, "GET /detail/-5", kEmptyDetail, true},
      {"get_part_detail", {{"lcsc", 1}}, "GET /detail/1", "error decoding response body", false},
      {"get_part_detail", {{"lcsc", 2}}, "GET /detail/2", "error decoding response body", false},
      {"get_part_detail", {{"lcsc", 3}}, "GET /detail/3", "error decoding response body", false},  // 100,000 deep
      {"get_part_step", {{"lcsc", -5}}, "GET /step/-5", "null", true},
      {"get_part_step", {{"lcsc", 500}}, "GET /step/500", "step fetch failed: HTTP 500 Internal Server Error", false},
      {"get_part_detail", {{"lcsc", 7}, {"source", "mouser"}, {"sourcePn", "511-ABC/DEF"}},
       "GET /mouser/detail/511-ABC%2FDEF", kEmptyDetail, true},
      {"get_part_detail", {{"lcsc", 8}, {"source", "mouser"}, {"sourcePn", "A B#1"}},
       "GET /mouser/detail/A%20B%231", kEmptyDetail, true},
      {"get_part_detail", {{"lcsc", 9}, {"source", "mouser"}, {"sourcePn", "\xC2\xB5" "F"}},
       "GET /mouser/detail/%C2%B5F", kEmptyDetail, true},
      {"get_part_detail", {{"lcsc", 10}, {"source", "digikey"}, {"sourcePn", ".."}}, "GET /digikey/detail/",
       kEmptyDetail, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args.dump());
    auto a = app.call(r.command, r.args);
    // This assertion has to come first, because it decides whether the next line reads the answer
    // or the error text.
    ASSERT_EQ(a.ok, r.ok) << a.value.dump();
    EXPECT_EQ(r.ok ? a.value.dump() : a.error(), r.answer);
    EXPECT_EQ(s.count(r.request), 1u);
  }
  // The rule for /step/1 serves plain text instead of gzip. Only the start of the message is
  // compared; rfind with position 0 returns 0 exactly when the text begins with that prefix.
  auto plain = app.call("get_part_step", {{"lcsc", 1}});
  ASSERT_FALSE(plain.ok);
  EXPECT_EQ(plain.error().rfind("failed to decompress STEP: ", 0), 0u) << plain.error();
}

TEST(PartData, StepModelKeepsItsBytesAndAnswersText) {
  Served s;
  // The lone byte E9 is not valid UTF-8. The model's bytes must keep it, while text() replaces it
  // with U+FFFD, the bytes EF BF BD.
  std::string step = "ISO-10303-21;\n/* caf\xE9 */\nEND-ISO-10303-21;\n";
  std::string packed = gzip(step);
  std::string big(4096, 'x');
  // Cutting 9 bytes removes the 8-byte gzip trailer and one byte of compressed data before it.
  // Model 7 has extra bytes after its gzip member, which must be ignored rather than reported.
  s.api.set_rules({{"/step/5", {{"body_base64", base64(packed)}}},
                   {"/step/6", {{"body_base64", base64(packed.substr(0, packed.size() - 9))}}},
                   {"/step/7", {{"body_base64", base64(gzip(big) + "trailing bytes")}}}});
  // fetch_step is given only an id here, so the server address reaches it through the environment.
  // It is cleared again before the app below is created, which receives the address directly.
  setenv("OV_API_BASE", s.api.base().c_str(), 1);
  auto model = ov::fetch_step(5);
  ASSERT_TRUE(model.ok()) << model.error();
  // A fetch can succeed and still hold no model, so this is checked separately before the value is
  // dereferenced.
  ASSERT_TRUE(model.value());
  EXPECT_EQ(model.value()->bytes, step);  // the raw bytes, for a model file
  EXPECT_EQ(model.value()->text(), "ISO-10303-21;\n/* caf\xEF\xBF\xBD */\nEND-ISO-10303-21;\n");
  auto cut = ov::fetch_step(6);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "failed to decompress STEP: unexpected end of file");
  auto one_member = ov::fetch_step(7);
  ASSERT_TRUE(one_member.ok()) << one_member.error();
  EXPECT_EQ(one_member.value()->bytes, big);
  unsetenv("OV_API_BASE");

  LocalApp app(s.api.base());
  auto a = app.call("get_part_step", {{"lcsc", 5}, {"source", "jlc"}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value.get<std::string>(), model.value()->text());
  // Distributor parts have no model here: null without a request.
  for (const char* source : {"mouser", "digikey"}) {
    auto d = app.call("get_part_step", {{"lcsc", 5}, {"source", source}});
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.value.is_null());
  }
  // One request came from the direct fetch_step call and one from the app; the two distributor
  // calls added none.
  EXPECT_EQ(s.count("GET /step/5"), 2u);  // no cache for models
}

// The server stalls for 30 seconds against a limit of 1. Had the detail arrived in full, 5000
// spaces and "{}" would parse as valid JSON and the call would succeed, so the expected error
// shows that the body was cut short.
TEST(PartData, StalledServerEndsTheFetchAtTheStallLimit) {
  Served s;
  s.api.set_rules({{"/detail/3", {{"body", std::string(5000, ' ') + "{}"}, {"stall_after", 10}, {"stall_secs", 30}}},
                   {"/step/3", {{"body", std::string(5000, 'x')}, {"stall_after", 10}, {"stall_secs", 30}}}});
  LocalApp app(s.api.base(), {{"OV_HTTP_STALL_SECS", "1"}});
  for (const char* command : {"get_part_detail", "get_part_step"}) {
    SCOPED_TRACE(command);
    auto a = app.call(command, {{"lcsc", 3}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error().rfind("error decoding response body", 0), 0u) << a.error();
  }
}

TEST(PartDetailCache, SecondCallIsAnsweredWithoutARequest) {
  Served s;
  s.api.set_rules({{"/detail/77", {{"body", R"({"designator":"R","offers":[["mouser","595-X"]]})"}}},
                   {"/mouser/detail/595-X", {{"body", R"({"designator":"M"})"}}},
                   {"/detail/404", {{"status", 404}}}});
  LocalApp app(s.api.base());
  auto first = app.call("get_part_detail", {{"lcsc", 77}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["designator"], "R");
  // The upstream offer is a [source, part number] pair; the answer turns it into an object and
  // sets url to null, as the pair has none.
  EXPECT_EQ(first.value["offers"].dump(), R"([{"source":"mouser","pn":"595-X","url":null}])");
  // No source and "jlc" share the key jlc:77; "JLC" is another key, fetched by the same path.
  for (json source : {json(nullptr), json("jlc")}) {
    // The differing sourcePn must not matter here: it is neither part of the key nor used for this
    // source.
    auto again = app.call("get_part_detail", {{"lcsc", 77}, {"source", source}, {"sourcePn", "ignored"}});
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.value, first.value);
  }
  EXPECT_EQ(s.count("GET /detail/77"), 1u);
  auto upper = app.call("get_part_detail", {{"lcsc", 77}, {"source", "JLC"}});
  ASSERT_TRUE(upper.ok);
  // An empty source is not the same as a null one: it gets its own key, ":77". With "JLC" that
  // makes two more fetches of the same path, hence 3 below.
  auto empty_source = app.call("get_part_detail", {{"lcsc", 77}, {"source", ""}});
  ASSERT_TRUE(empty_source.ok);
  EXPECT_EQ(s.count("GET /detail/77"), 3u);
  {
    // The block releases the lock before the next app call, which uses the cache itself. The
    // expected keys are in byte order: ':' is 0x3A, 'J' is 0x4A and 'j' is 0x6A.
    std::lock_guard lock(app.core.state.detail_cache.mutex);
    std::vector<std::string> keys;
    for (const auto& [k, v] : app.core.state.detail_cache.value) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{":77", "JLC:77", "jlc:77"}));
  }

  // A distributor source needs its part number unless the key is cached.
  for (json pn : {json(nullptr), json("")}) {
    auto m = app.call("get_part_detail", {{"lcsc", 7}, {"source", "mouser"}, {"sourcePn", pn}});
    EXPECT_EQ(m.error(), "Mouser part detail requires source_pn");
    auto d = app.call("get_part_detail", {{"lcsc", 7}, {"source", "digikey"}, {"sourcePn", pn}});
    EXPECT_EQ(d.error(), "Digi-Key part detail requires source_pn");
  }
  auto no_pn = app.call("get_part_detail", {{"lcsc", 7}, {"source", "mouser"}});
  EXPECT_EQ(no_pn.error(), "Mouser part detail requires source_pn");
  auto mouser = app.call("get_part_detail", {{"lcsc", 7}, {"source", "mouser"}, {"sourcePn", "595-X"}});
  ASSERT_TRUE(mouser.ok) << mouser.error();
  EXPECT_EQ(mouser.value["designator"], "M");
  // The null part number refused above now succeeds, so the cache is consulted before the part
  // number is checked. "other" also gets the entry for 595-X, because the key holds only the
  // source and the id.
  for (json pn : {json(nullptr), json("other")}) {
    auto cached = app.call("get_part_detail", {{"lcsc", 7}, {"source", "mouser"}, {"sourcePn", pn}});
    ASSERT_TRUE(cached.ok) << cached.error();
    EXPECT_EQ(cached.value, mouser.value);
  }
  EXPECT_EQ(s.count("GET /mouser/detail/595-X"), 1u);

  // A missing detail is answered empty and asked for again next time.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(app.call("get_part_detail", {{"lcsc", 404}}).value.dump(), kEmptyDetail);
  EXPECT_EQ(s.count("GET /detail/404"), 2u);
  // An empty answer looks the same whether cached or not, so the map itself is checked for the
  // key.
  std::lock_guard lock(app.core.state.detail_cache.mutex);
  EXPECT_EQ(app.core.state.detail_cache.value.count("jlc:404"), 0u);
}

// No rules are set here, so the answers come from the generated library. Ordering by lcsc makes
// the chosen part the same for a given catalog.
TEST(PartData, DemoLibraryPartsHaveDetailsAndModels) {
  Served s;
  LocalApp app(s.api.base());
  // Find a part with a model through the catalog the API serves.
  auto db = ovtest::run_process({"sqlite3", (s.dir / "api" / "ov-catalog.sqlite3").string(),
                                 "SELECT lcsc FROM parts WHERE has_model = 1 ORDER BY lcsc LIMIT 1"});
  if (db.status != 0) GTEST_SKIP() << "no sqlite3 shell: " << db.err;
  // stoll stops at the newline after the number, and throws if the query returned no row.
  long long lcsc = std::stoll(db.out);
  auto detail = app.call("get_part_detail", {{"lcsc", lcsc}});
  ASSERT_TRUE(detail.ok) << detail.error();
  EXPECT_EQ(detail.value["has_model"], true);
  EXPECT_FALSE(detail.value["price"].empty());
  EXPECT_FALSE(detail.value["attributes"].empty());
  auto step = app.call("get_part_step", {{"lcsc", lcsc}});
  ASSERT_TRUE(step.ok) << step.error();
  std::string text = step.value.get<std::string>();
  EXPECT_EQ(text.rfind("ISO-10303-21;", 0), 0u);
  // A solid body entity must be present, so a file with only a header and an end marker would not
  // pass.
  EXPECT_NE(text.find("MANIFOLD_SOLID_BREP"), std::string::npos);
  EXPECT_NE(text.find("END-ISO-10303-21;"), std::string::npos);
}

}  // namespace
