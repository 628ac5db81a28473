// The bounds of the search text and the parameter filters. Every catalog
// command that takes them answers an input beyond a bound at once with that
// bound's error text, before any statement runs, and answers an input at the
// bound as it always did. Without the bounds the long cases below keep the
// database thread busy for minutes.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gencatalog.hpp"
#include "support/catalog_fixture.hpp"
#include "support/harness.hpp"

namespace {

using ov::json;

const std::string kTooLong = "The search text is too long: at most 512 characters are allowed.";
const std::string kTooManyWords = "The search text has too many words: at most 32 are allowed.";
const std::string kTooManyTerms =
    "The search text has too many search terms: at most 32 are allowed (each word and each quoted phrase counts "
    "as one).";
const std::string kTooManyFilters = "There are too many parameter filters: at most 32 are allowed.";
const std::string kTooManyValues =
    "The parameter filters have too many values: at most 100 are allowed in all filters together.";
const std::string kNameTooLong = "A parameter name in the filters is too long: at most 512 characters are allowed.";
const std::string kValueTooLong = "A parameter value in the filters is too long: at most 512 characters are allowed.";

// n copies of piece, joined by sep.
std::string repeat(const std::string& piece, size_t n, const std::string& sep = "") {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? sep : "") + piece;
  return out;
}

// n copies of "Ω": n characters, 2n bytes.
std::string omegas(size_t n) { return repeat("\u03a9", n); }

json value_filter(const std::string& key, size_t values, const std::string& value = "") {
  json v = json::array();
  for (size_t i = 0; i < values; ++i) v.push_back(value.empty() ? "x" + std::to_string(i) : value);
  return {{"key", key}, {"values", v}};
}

json bounds_filters(size_t n) {
  json a = json::array();
  for (size_t i = 0; i < n; ++i) a.push_back({{"key", "Resistance"}, {"min", 0}, {"max", nullptr}});
  return a;
}

// About 50 MB of ordinary words.
std::string huge_text() {
  std::string s = "resistor 0603 ";
  while (s.size() < (50u << 20)) s += s;
  s.resize(50u << 20);
  return s;
}

// The catalog commands that take a search text or parameter filters.
const char* const kCommands[] = {"search_parts", "get_categories", "get_manufacturers", "get_packages",
                                 "get_spec_value_facets"};

class CatalogBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    auto path = dir_ / "k.sqlite3";
    ASSERT_FALSE(ovgen::generate({.out = path.string(), .parts = 2000, .seed = 11}));
    core_ = ovtest::core_with({{"k", path}});
  }
  ovtest::CmdAnswer send(const char* command, const std::optional<std::string>& query, const json& filters) {
    json args = json::object();
    if (query) args["query"] = *query;
    else if (std::string(command) == "search_parts") args["query"] = "";
    if (!filters.is_null()) args["specFilters"] = filters;
    if (std::string(command) == "get_spec_value_facets") args["key"] = "Tolerance";
    return ovtest::call(*core_, command, args);
  }
  ovtest::TempDir dir_;
  std::unique_ptr<ov::Core> core_;
};

TEST_F(CatalogBounds, EveryCatalogCommandAnswersEachBoundAtOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> query;
    json filters;
    std::optional<std::string> error;  // none: answered with a list, as before
    std::vector<const char*> commands = {};  // none: every command of kCommands
  };
  const std::vector<Case> cases = {
      {"10,000 one-letter words", repeat("a", 10000, " "), nullptr, kTooLong},
      // Copying 50 MB through the dispatcher takes a while: two commands show it,
      // one with a required and one with an optional search text.
      {"a 50 MB text", huge_text(), nullptr, kTooLong, {"search_parts", "get_spec_value_facets"}},
      {"an OR chain of 10,000 phrases as one word", repeat("\"a\"", 10000, "OR"), nullptr, kTooLong},
      // Characters are code points: 512 of them take 1,024 bytes.
      {"512 characters", omegas(512), nullptr, std::nullopt},
      {"513 characters", omegas(513), nullptr, kTooLong},
      {"32 one-letter words", repeat("1", 32, " "), nullptr, std::nullopt},
      {"33 one-letter words", repeat("1", 33, " "), nullptr, kTooManyWords},
      // The user's own full-text syntax passes through unchanged: one word
      // may hold many terms, and each counts.
      {"an OR chain of 32 phrases as one word", repeat("\"a\"", 32, "OR"), nullptr, std::nullopt},
      {"an OR chain of 33 phrases as one word", repeat("\"a\"", 33, "OR"), nullptr, kTooManyTerms},
      {"32 prefixes as one word", repeat("1*", 32), nullptr, std::nullopt},
      {"33 prefixes as one word", repeat("1*", 33), nullptr, kTooManyTerms},
      {"16 words of two prefixes each", repeat("a*b*", 16, " "), nullptr, std::nullopt},
      {"a NEAR group of 32 prefixes", "NEAR(" + repeat("1*", 32) + ",5)", nullptr, std::nullopt},
      {"a NEAR group of 33 prefixes", "NEAR(" + repeat("1*", 33) + ",5)", nullptr, kTooManyTerms},
      {"32 phrases joined with +", repeat("1*", 32, "+"), nullptr, std::nullopt},
      {"33 phrases joined with +", repeat("1*", 33, "+"), nullptr, kTooManyTerms},
      // SQLite reads the expression up to a NUL character.
      {"33 prefixes before a NUL", repeat("1*", 33) + std::string(1, '\0'), nullptr, kTooManyTerms},
      {"32 prefixes before a NUL, more after it", repeat("1*", 32) + std::string(1, '\0') + repeat("1*", 100),
       nullptr, std::nullopt},
      // Column names are not terms.
      {"32 words with a column", repeat("description:1*", 32, " "), nullptr, std::nullopt},
      {"10,000 values in one filter", std::nullopt, json::array({value_filter("Tolerance", 10000)}), kTooManyValues},
      {"100 values in one filter", std::nullopt, json::array({value_filter("Tolerance", 100)}), std::nullopt},
      {"101 values in one filter", std::nullopt, json::array({value_filter("Tolerance", 101)}), kTooManyValues},
      {"101 values in two filters", std::nullopt,
       json::array({value_filter("Tolerance", 50), value_filter("Resistance", 51)}), kTooManyValues},
      {"32 filters", std::nullopt, bounds_filters(32), std::nullopt},
      {"33 filters", std::nullopt, bounds_filters(33), kTooManyFilters},
      {"10,000 filters", std::nullopt, bounds_filters(10000), kTooManyFilters},
      {"a name of 512 characters", std::nullopt, json::array({value_filter(omegas(512), 1)}), std::nullopt},
      {"a name of 513 characters", std::nullopt, json::array({value_filter(omegas(513), 1)}), kNameTooLong},
      {"a value of 512 characters", std::nullopt, json::array({value_filter("Tolerance", 1, omegas(512))}),
       std::nullopt},
      {"a value of 513 characters", std::nullopt, json::array({value_filter("Tolerance", 1, omegas(513))}),
       kValueTooLong},
      // Both at their bounds together.
      {"32 words with 32 filters of 100 values", repeat("1", 32, " "),
       [] {
         json a = bounds_filters(31);
         a.push_back(value_filter("Tolerance", 100, "\u00b11%"));
         return a;
       }(),
       std::nullopt},
      // Words the full-text syntax refuses: two LIKE patterns each beside
      // every filter's values in one statement.
      {"32 refused words with 32 filters of 100 values", repeat("SOT-23 1%", 16, " "),
       [] {
         json a = bounds_filters(31);
         a.push_back(value_filter("Tolerance", 100, "\u00b11%"));
         return a;
       }(),
       std::nullopt},
      // The text is checked before the filters.
      {"a long text and too many filters", omegas(513), bounds_filters(33), kTooLong},
  };
  for (const auto& c : cases) {
    for (const char* command : c.commands.empty() ? std::vector<const char*>(std::begin(kCommands), std::end(kCommands))
                                                  : c.commands) {
      SCOPED_TRACE(std::string(c.name) + " / " + command);
      auto a = send(command, c.query, c.filters);
      if (c.error) {
        EXPECT_FALSE(a.ok) << a.raw.substr(0, 200);
        EXPECT_EQ(a.error, *c.error);
      } else {
        EXPECT_TRUE(a.ok) << a.error.substr(0, 300);
        EXPECT_TRUE(a.value.is_array());
      }
    }
  }
}

// Words the full-text syntax rejects make the statement fail as soon as
// SQLite reads the expression, so they are no reason to refuse the text: the
// search and the lists answer from its LIKE words. Counted as terms, these 32
// words would be 64.
TEST_F(CatalogBounds, TextsTheFullTextSyntaxRejectsAreNotCountedAsTerms) {
  const std::string query = repeat("SOT-23 0.1uF", 16, " ");
  auto search = send("search_parts", query, nullptr);
  ASSERT_TRUE(search.ok) << search.error;
  EXPECT_TRUE(search.value.is_array());
  for (const char* command : {"get_categories", "get_manufacturers", "get_packages", "get_spec_value_facets"}) {
    SCOPED_TRACE(command);
    auto a = send(command, query, nullptr);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_array());
  }
}

}  // namespace
