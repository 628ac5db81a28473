// The import tool's s-expression reader: what it accepts, what it refuses and
// where it says the fault is.
#include "sexpr.hpp"

#include <gtest/gtest.h>

#include <string>

using ovimport::sexpr::Document;
using ovimport::sexpr::Error;
using ovimport::sexpr::Kind;
using ovimport::sexpr::parse;

namespace {

// Each text must parse to a root list, item 0, whose child at index 1 holds the decoded value. The
// leading word `a` only fills index 0.
struct Accepted {
  const char* name;
  std::string text;
  std::string second_value;  // decoded text of the root's second child
};

TEST(ImportSexpr, AcceptsStringsAndAtoms) {
  // Expected values are compared after decoding: in the hex and octal case \x41 gives A, \102 is
  // 64 + 2 = 66, which is B, and \0 gives a zero byte. That value is built with an explicit length
  // of 3, because construction from the bare literal would stop at the zero byte.
  const Accepted cases[] = {
      {"plain string", "(a \"x y\")", "x y"},
      {"escaped quote and backslash", R"((a "say \"hi\" \\ there"))", "say \"hi\" \\ there"},
      {"line feed, tab, return", R"((a "1\n2\t3\r"))", "1\n2\t3\r"},
      {"hex and octal", R"((a "\x41\102\0"))", std::string("AB\0", 3)},
      {"empty string", "(a \"\")", ""},
      {"utf-8 kept as bytes", "(a \"\xce\xa9 ohm\")", "\xce\xa9 ohm"},
      {"bare word with symbols", "(a ${KICAD9_FOOTPRINT_DIR}/Audio.pretty)", "${KICAD9_FOOTPRINT_DIR}/Audio.pretty"},
      {"crlf and surrounding space", "\r\n  (a\r\n\tb)\r\n\r\n", "b"},
      {"strings touching parentheses", "(a \"q\"(b))", "q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = parse(c.text);
    // The assertion guards the dereference below; a null here leaves the whole test, so later
    // cases do not run.
    ASSERT_NE(d.value(0, 1), nullptr);
    EXPECT_EQ(*d.value(0, 1), c.second_value);
  }
}

TEST(ImportSexpr, KeepsTheByteSpanOfEveryItem) {
  const std::string text = "(lib\n\t(symbol \"A\" (x 1))\n\t(symbol \"B\")\n)";
  Document d = parse(text);
  auto syms = d.lists_named(0, "symbol");
  ASSERT_EQ(syms.size(), 2u);
  // Spans are half-open byte offsets into the input, so end - begin is the length and both
  // parentheses are included.
  EXPECT_EQ(text.substr(d.at(syms[0]).begin, d.at(syms[0]).end - d.at(syms[0]).begin), "(symbol \"A\" (x 1))");
  EXPECT_EQ(text.substr(d.at(syms[1]).begin, d.at(syms[1]).end - d.at(syms[1]).begin), "(symbol \"B\")");
  // Children form a chain of item indices: the first child is the word `symbol`, its next sibling
  // the name.
  const auto& name = d.at(d.at(d.at(syms[0]).first_child).next_sibling);
  EXPECT_EQ(name.kind, Kind::String);
  // A string's span keeps the quotes from the source, unlike the decoded text that value() gives.
  EXPECT_EQ(text.substr(name.begin, name.end - name.begin), "\"A\"");
  // The text has nothing after the last parenthesis, so the root's end equals its size.
  EXPECT_EQ(d.at(0).end, text.size());
}

// `message_part` needs to occur only somewhere in the error text, so a case can pin the position
// or leave it out.
struct Refused {
  const char* name;
  std::string text;
  std::string message_part;
};

TEST(ImportSexpr, RefusesWhatIsNotOneWellFormedList) {
  // Lines and columns count from 1: in "(a))" the extra parenthesis is the fourth character, hence
  // column 4.
  const Refused cases[] = {
      {"empty", "", "empty"},
      {"only blanks", " \n\t ", "empty"},
      {"not closed", "(a (b c)\n",
       "1 list is not closed at the end of the text; the innermost one opens at line 1, column 1"},
      {"two not closed", "(a\n (b", "2 lists are not closed"},
      {"extra close", "(a))", "unexpected \")\" with no list open at line 1, column 4"},
      {"trailing garbage", "(a b)\nxyz", "unexpected text after the end of the outermost list at line 2, column 1"},
      {"second list", "(a) (b)", "unexpected text after the end of the outermost list"},
      {"atom outside", "abc (a)", "expected \"(\""},
      {"open string", "(a \"abc)", "the string is not closed; it opens at line 1, column 4"},
      {"raw line feed in string", "(a \"x\ny\")", "line break inside a string"},
      {"unknown escape", R"((a "\q"))", "unknown escape \\q at line 1, column 5"},
      {"octal too big", R"((a "\777"))", "octal escape above"},
      {"bare hex escape", R"((a "\xzz"))", "escape \\x without hexadecimal digits"},
      {"quote in bare word", "(a b\"c\")", "a double quote inside a bare word"},
      {"string glued to a word", "(a \"b\"c)", "unexpected character right after a string"},
      {"control byte", std::string("(a b\x01)"), "control character 0x01"},
      {"nul in string", std::string("(a \"b\0\")", 7), "control character 0x00 inside a string"},
      {"byte-order mark", "\xef\xbb\xbf(a)", "expected \"(\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // The full message is printed on a mismatch, since the search result alone would not show
      // what was reported.
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(ImportSexpr, DeepNestingFailsWithAReasonInsteadOfOverflowingTheStack) {
  const std::string open_only(100000, '(');
  try {
    parse(open_only);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    // The first 1000 parentheses are within the limit, so the one at column 1001 is reported.
    EXPECT_STREQ(e.what(), "lists nested deeper than 1000 levels at line 1, column 1001");
  }
  // Balanced and just as deep: the same refusal, not a crash.
  const std::string balanced = std::string(100000, '(') + std::string(100000, ')');
  EXPECT_THROW(parse(balanced), Error);
  // At the limit it reads.
  const std::string at_limit = std::string(1000, '(') + "x" + std::string(1000, ')');
  Document d = parse(at_limit);
  // 1000 nested lists plus the single word make 1001 items.
  EXPECT_EQ(d.items.size(), 1001u);
}

TEST(ImportSexpr, QuoteRoundTrips) {
  const std::string values[] = {"", "plain", "a \"b\" \\c", "line\nfeed\ttab\rret", "${KIPRJMOD}/libs/x.pretty"};
  for (const auto& v : values) {
    // quote() has to supply the surrounding quotes itself, as none are added here; without them
    // the empty value would leave no second child.
    Document d = parse("(a " + ovimport::sexpr::quote(v) + ")");
    ASSERT_NE(d.value(0, 1), nullptr);
    EXPECT_EQ(*d.value(0, 1), v);
  }
}

}  // namespace
