// The part detail record: its strict reader and its writer.
#include <gtest/gtest.h>

#include <string>

#include "state/part_detail.hpp"
#include "lib/json.hpp"

namespace {

using ov::json;

// Feeds JSON texts to ov::read_part_detail and checks either that the read fails or what the
// resulting record holds. Accepted records go through ov::part_detail_to_json, so reader and
// writer are pinned together: one table compares the written text byte for byte, a second test
// checks a full record and reads its own output back, and a third checks how deep a text may nest.
// The tests build their own inputs and share only this constant, the text written for a record in
// which nothing was set.
const char* kEmptyWritten =
    R"({"price":[],"attributes":{},"symbol_ndjson":null,"footprint_ovfp":null,"model_title":null,)"
    R"("model_transform":null,"designator":null,"has_model":false,"detail_url":null,"offers":[]})";

// Each row is read on its own. A body that is accepted must give exactly the text in its row,
// which also pins defaults, key order and number format: the tier [-5,2] comes out as
// {"qty":-5,"price":2.0}, with the integral price written as a decimal. To cover a new rule, add a
// row; the loop needs no change.
TEST(PartDetailReader, AcceptsAndRefusesAsATable) {
  struct Row {
    const char* name;
    const char* body;
    const char* written;  // nullptr: the read fails
  } rows[] = {
      {"empty object", "{}", kEmptyWritten},
      {"empty array", "[]", kEmptyWritten},
      {"white space around the document", " \n{}\t\r\n", kEmptyWritten},
      {"a short array is padded",
       R"([[[10,0.5]],{"a":"1"},"S"])",
       R"({"price":[{"qty":10,"price":0.5}],"attributes":{"a":"1"},"symbol_ndjson":"S",)"
       R"("footprint_ovfp":null,"model_title":null,"model_transform":null,"designator":null,"has_model":false,)"
       R"("detail_url":null,"offers":[]})"},
      {"a long array fails", R"([[],{},null,null,null,null,null,false,null,[],1])", nullptr},
      {"an array whose only element is a string fails", R"(["x"])", nullptr},
      {"extra keys are dropped, keys come out in field order",
       R"({"offers":[{"pn":"P","source":"mouser","extra":1}],"zzz":{"deep":[1,2]},"has_model":true,)"
       R"("designator":"U","detail_url":"/p/1"})",
       R"({"price":[],"attributes":{},"symbol_ndjson":null,"footprint_ovfp":null,"model_title":null,)"
       R"("model_transform":null,"designator":"U","has_model":true,"detail_url":"/p/1",)"
       R"("offers":[{"source":"mouser","pn":"P","url":null}]})"},
      {"a tier without a price reads 0", R"({"price":[{"qty":1,"price":0.25},{"qty":100}]})",
       R"({"price":[{"qty":1,"price":0.25},{"qty":100,"price":0.0}],"attributes":{},"symbol_ndjson":null,)"
       R"("footprint_ovfp":null,"model_title":null,"model_transform":null,"designator":null,"has_model":false,)"
       R"("detail_url":null,"offers":[]})"},
      {"a negative quantity and an integral price", R"({"price":[[-5,2]]})",
       R"({"price":[{"qty":-5,"price":2.0}],"attributes":{},"symbol_ndjson":null,)"
       R"("footprint_ovfp":null,"model_title":null,"model_transform":null,"designator":null,"has_model":false,)"
       R"("detail_url":null,"offers":[]})"},
      {"an attribute name given twice keeps the later value", R"({"attributes":{"a":"1","a":"2"}})",
       R"({"price":[],"attributes":{"a":"2"},"symbol_ndjson":null,"footprint_ovfp":null,"model_title":null,)"
       R"("model_transform":null,"designator":null,"has_model":false,"detail_url":null,"offers":[]})"},
      {"an unknown key given twice is still skipped", R"({"x":1,"x":2})", kEmptyWritten},
      {"null texts read as absent", R"({"symbol_ndjson":null,"detail_url":null})", kEmptyWritten},
      {"10.0 as quantity fails", R"({"price":[{"qty":10.0,"price":1}]})", nullptr},
      {"1e3 as quantity fails", R"({"price":[[1e3,1]]})", nullptr},
      {"a quantity beyond 64 bits fails", R"({"price":[[9223372036854775808,1]]})", nullptr},
      {"a quantity as text fails", R"({"price":[["10",1]]})", nullptr},
      {"a price as text fails", R"({"price":[[10,"1"]]})", nullptr},
      {"null has_model fails", R"({"has_model":null})", nullptr},
      {"null price fails", R"({"price":null})", nullptr},
      {"null attributes fails", R"({"attributes":null})", nullptr},
      {"null offers fails", R"({"offers":null})", nullptr},
      {"a null tier fails", R"({"price":[null]})", nullptr},
      {"a null offer fails", R"({"offers":[null]})", nullptr},
      {"an offer without pn is fine, a null pn is not", R"({"offers":[{"source":"mouser","pn":null}]})", nullptr},
      {"an attribute value that is a number fails", R"({"attributes":{"a":1}})", nullptr},
      {"an attribute given twice fails when its earlier value is a number", R"({"attributes":{"a":1,"a":"2"}})",
       nullptr},
      {"... or null", R"({"attributes":{"a":null,"b":"x","a":"2"}})", nullptr},
      {"... or an object", R"({"attributes":{"a":{},"a":"2","a":"3"}})", nullptr},
      {"... or a list, also among three", R"({"attributes":{"a":"1","a":[],"a":"3"}})", nullptr},
      {"attributes as an array fail", R"({"attributes":[["a","1"]]})", nullptr},
      {"a duplicate key fails", R"({"price":[],"price":[]})", nullptr},
      {"a duplicate key in a tier fails", R"({"price":[{"qty":1,"qty":2}]})", nullptr},
      {"a duplicate key in an offer fails", R"({"offers":[{"pn":"a","pn":"b"}]})", nullptr},
      {"trailing text fails", R"({} x)", nullptr},
      {"a second document fails", R"({}{})", nullptr},
      {"a byte-order mark fails", "\xEF\xBB\xBF{}", nullptr},
      {"the empty body fails", "", nullptr},
      {"null fails", "null", nullptr},
      {"a string fails", R"("x")", nullptr},
      {"invalid UTF-8 fails", "{\"designator\":\"\xC3\"}", nullptr},
  };
  for (const auto& r : rows) {
    // All rows fail at the same few lines, so the row name in the trace is what tells them apart.
    SCOPED_TRACE(r.name);
    auto got = ov::read_part_detail(r.body);
    if (!r.written) {
      // The message is only evaluated when the expectation fails, that is when a record was read
      // after all, so value() is not called on a failed read.
      EXPECT_FALSE(got.ok()) << ov::part_detail_to_json(got.value()).dump();
      continue;
    }
    // A failed ASSERT leaves the whole test, so value() below is only reached with a record; the
    // rows after the failing one are then not run.
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(ov::part_detail_to_json(got.value()).dump(), r.written);
  }
}

TEST(PartDetailReader, ReadsEveryFieldAndWritesItBack) {
  // Tiers and offers are given once as an object and once as an array, whose elements are taken by
  // position: [1000, 0.0051] is quantity, then price. The second offer stops after pn, so its url
  // stays absent.
  const char* body = R"({
    "price": [{"qty": 1, "price": 0.0123}, [1000, 0.0051]],
    "attributes": {"Resistance": "10kΩ", "Tolerance": "±1%"},
    "symbol_ndjson": "{\"type\":\"pin\"}\n",
    "footprint_ovfp": "{}",
    "model_title": "R_0603_1608Metric",
    "model_transform": "0,0,0",
    "designator": "R",
    "has_model": true,
    "detail_url": "https://example.com/p/2040",
    "offers": [{"source": "mouser", "pn": "595-X", "url": "/p/595-X"}, ["digikey", "X-ND"]]
  })";
  auto got = ov::read_part_detail(body);
  ASSERT_TRUE(got.ok()) << got.error();
  const auto& d = got.value();
  // Must stop the test on a mismatch, because price[1] is indexed next.
  ASSERT_EQ(d.price.size(), 2u);
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
  // further macro arguments.
  EXPECT_EQ(d.price[1], (ov::PriceTier{1000, 0.0051}));
  EXPECT_EQ(d.attributes.at("Resistance"), "10kΩ");
  EXPECT_EQ(d.offers[1], (ov::PartOffer{"digikey", "X-ND", std::nullopt}));
  json w = ov::part_detail_to_json(d);
  std::vector<std::string> keys;
  // Collects the keys in iteration order. The expected order is not alphabetical, so a json type
  // that sorts its keys would fail the comparison below.
  for (auto it = w.begin(); it != w.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"price", "attributes", "symbol_ndjson", "footprint_ovfp", "model_title",
                                            "model_transform", "designator", "has_model", "detail_url", "offers"}));
  // Both input forms are written as objects, and the absent url of the second offer becomes an
  // explicit null.
  EXPECT_EQ(w["price"].dump(), R"([{"qty":1,"price":0.0123},{"qty":1000,"price":0.0051}])");
  EXPECT_EQ(w["offers"].dump(),
            R"([{"source":"mouser","pn":"595-X","url":"/p/595-X"},{"source":"digikey","pn":"X-ND","url":null}])");
  EXPECT_EQ(w["attributes"].size(), 2u);
  // The symbol is carried as plain text: its inner quotes and its final newline survive, and it is
  // not parsed as JSON.
  EXPECT_EQ(w["symbol_ndjson"], "{\"type\":\"pin\"}\n");
  // What is written reads back as the same record.
  auto again = ov::read_part_detail(w.dump());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), d);
}

// Nesting is bounded like the other answers of the parts API: deep enough for
// anything a detail holds under a key it does not know, and a clear error
// beyond, never a crash (the sanitizer build runs this too).
TEST(PartDetailReader, DeepNestingIsRefusedWithAClearError) {
  // Gives n arrays inside each other, the innermost empty: arrays(3) is [[[]]].
  auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"d\":";
  // The innermost value is null, so the 100,000 closing braces match the 100,000 opened objects
  // and the text is well formed; only its depth is unusual.
  objects += "null" + std::string(100000, '}');
  struct Row {
    const char* name;
    // A std::string, unlike in the table above, because these bodies are put together at run time.
    std::string body;
    bool ok;
  } rows[] = {
      {"an unknown key at the limit", "{\"x\":" + arrays(511) + ",\"designator\":\"U\"}", true},
      {"an unknown key one past the limit", "{\"x\":" + arrays(512) + "}", false},
      {"a record as an array one past the limit", "[" + arrays(511) + "]", false},
      {"100,000 arrays under an unknown key", "{\"x\":" + arrays(100000) + "}", false},
      {"100,000 objects under an unknown key", "{\"x\":" + objects + "}", false},
      {"100,000 open arrays", std::string(100000, '['), false},
      {"100,000 attribute objects", "{\"attributes\":" + objects + "}", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = ov::read_part_detail(r.body);
    EXPECT_EQ(got.ok(), r.ok) << (got.ok() ? "read" : got.error());
    // After a mismatch the result holds the opposite of what the row expects, so neither value()
    // nor error() may be asked for below.
    if (got.ok() != r.ok) continue;
    if (r.ok) {
      // The designator stands behind the deep value, so this shows that reading went on correctly
      // after the unknown key was skipped.
      EXPECT_EQ(got.value().designator, "U");
    } else {
      EXPECT_FALSE(got.error().empty());
    }
  }
  // The rows only ask for some error text; the exact wording is pinned for this one body.
  EXPECT_EQ(ov::read_part_detail("{\"x\":" + arrays(100000) + "}").error(), "part detail nested too deeply");
}

}  // namespace
