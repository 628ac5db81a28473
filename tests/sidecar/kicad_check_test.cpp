// The check of a merged library text before it replaces a file: what KiCad 9
// refuses, hangs on or cannot hold is refused with the item and its line.
#include "kicad_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "failure.hpp"
#include "support.hpp"

using namespace ovimport_test;
using ovimport::Failure;

namespace {

// Builds small symbol library and footprint texts, runs them through the checks and compares the
// complete failure message, including the line number. The helpers nest: a pin or pad goes into a
// unit or footprint body, and the result is a row's text. Their line breaks therefore decide the
// line numbers the rows expect, and changing one means changing the messages too. One test holds
// every symbol to the strict bounds, one names the added symbol so that the others are judged
// leniently, and one covers footprints.
std::string pin(const std::string& number, const std::string& at) {
  return "(pin unspecified line (at " + at +
         ") (length 2.54)\n\t\t\t(name \"N\" (effects (font (size 1.27 1.27))))\n"
         "\t\t\t(number \"" +
         number + "\" (effects (font (size 1.27 1.27)))))";
}

std::string unit(const std::string& body) {
  return library({symbol("S",
                         "(property \"Reference\" \"U\" (at 0 -2.54 0) (effects (font (size 1.27 1.27))))\n"
                         "\t\t(symbol \"S_1_1\"\n\t\t\t" +
                             body + "\n\t\t)")});
}

std::string fp(const std::string& body) {
  return "(footprint \"F\"\n\t(version 20241229)\n\t(layer \"F.Cu\")\n\t" + body + "\n\t(embedded_fonts no)\n)\n";
}

std::string pad(const std::string& at, const std::string& size = "1 1") {
  return "(pad \"1\" smd rect\n\t\t(at " + at + ")\n\t\t(size " + size + ")\n\t\t(layers \"F.Cu\")\n\t)";
}

// Changes the first match only. If the searched text is absent, find gives npos and replace throws
// std::out_of_range, so a row cannot silently test an unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

struct Case {
  const char* name;
  std::string text;
  std::string reason;  // empty: the text passes
};

// Takes a half-open range, so a caller can leave out trailing rows or pass a single case. Only
// Failure is caught: another exception type fails the test instead of being taken for a refusal.
void expect_cases(const Case* begin, const Case* end, void (*check)(std::string_view, std::string_view)) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    if (c->reason.empty()) {
      EXPECT_NO_THROW(check(c->text, "/lib/x"));
      continue;
    }
    try {
      check(c->text, "/lib/x");
      ADD_FAILURE() << "passed the check";
    } catch (const Failure& f) {
      EXPECT_EQ(f.what(), "\"/lib/x\" would not load in KiCad: " + c->reason + "; nothing was imported");
    }
  }
}

// The whole text as one that is added.
void whole_library(std::string_view text, std::string_view label) { ovimport::check::symbol_library(text, label); }

TEST(ImportCheck, SymbolLibraries) {
  // The bounds are inclusive: corners at exactly 25000 pass and -25000.1 is refused. Messages
  // quote a number as the text spells it, so 1e999 appears as written although it overflows a
  // double.
  const Case cases[] = {
      {"pins at right angles, written as integers or not",
       unit(pin("1", "0 0 0") + pin("2", "0 0 90.0") + pin("3", "0 0 180") + pin("4", "0 0 270")), ""},
      // Texts of KiCad's own libraries turn by tenths of a degree, properties may be at -90.
      {"stock angles",
       unit("(text \"T\" (at 1 2 2700) (effects (font (size 1.27 1.27))))\n"
            "(rectangle (start -25000 25000) (end 25000 -25000))"),
       ""},
      {"pin at nan", unit(pin("7", "0 0 nan")),
       "(at …) of pin \"7\" of symbol \"S_1_1\" at line 7 holds nan, which is not a finite number"},
      {"pin far out", unit(pin("7", "1e+10 0 0")),
       "(at …) of pin \"7\" of symbol \"S_1_1\" at line 7 holds 1e+10, beyond ±25000 mm (what KiCad holds)"},
      {"a length too large for a double", unit(replaced(pin("7", "0 0 0"), "(length 2.54)", "(length 1e999)")),
       "(length …) of pin \"7\" of symbol \"S_1_1\" at line 7 holds 1e999, which is not a finite number"},
      {"a property turned by 1e20", replaced(unit(""), "(at 0 -2.54 0)", "(at 0 -2.54 1e+20)"),
       "(at …) of property \"Reference\" of symbol \"S\" at line 5 turns by 1e+20 degrees, beyond ±360000 "
       "(KiCad would take too long to bring it within one turn)"},
      {"a polyline point", unit("(polyline (pts (xy 0 0) (xy 0 -25000.1)))"),
       "(xy …) of polyline of symbol \"S_1_1\" at line 7 holds -25000.1, beyond ±25000 mm (what KiCad holds)"},
      {"unreadable", "(kicad_symbol_lib (symbol \"S\"", ""},
  };
  // The last row is held back: its empty reason would mean that the text passes, while it must be
  // refused with a message of another form, tested below.
  expect_cases(cases, cases + std::size(cases) - 1, whole_library);
  // A pin's angle is not brought within one turn first: -90 and 450 are refused although they
  // point the same way as 270 and 90. For a pin, 1e20 gives this message and not the one about
  // turning too far.
  for (const char* angle : {"45", "-90", "450", "1e20", "90.5"}) {
    const Case refused = {angle, unit(pin("7", std::string("0 0 ") + angle)),
                          "pin \"7\" of symbol \"S_1_1\" at line 7 points at " + std::string(angle) +
                              " degrees, and KiCad takes only 0, 90, 180 or 270"};
    expect_cases(&refused, &refused + 1, whole_library);
  }
  try {
    ovimport::check::symbol_library(cases[std::size(cases) - 1].text, "/lib/x");
    ADD_FAILURE() << "an unreadable text passed";
  } catch (const Failure& f) {
    // Searching backwards from position 0 makes this a test of the prefix alone; the parser's own
    // explanation follows the bracket and is left open.
    EXPECT_EQ(std::string(f.what()).rfind("\"/lib/x\" would not read as a KiCad symbol library (", 0), 0u) << f.what();
  }
}

// The symbols a library held before the import are KiCad's to judge: they
// stop the import only for what KiCad itself refuses to read (it takes a pin's
// angle by its whole-number part, and loads values far out by pulling them
// in); the symbol added is held to every bound.
TEST(ImportCheck, SymbolsAlreadyInTheLibraryAreJudgedAsKiCadReadsThem) {
  const auto lib = [](const std::string& theirs, const std::string& ours) {
    return library({symbol("THEIRS", "(symbol \"THEIRS_1_1\"\n\t\t\t" + theirs + "\n\t\t)"),
                    symbol("S", "(symbol \"S_1_1\"\n\t\t\t" + ours + "\n\t\t)")});
  };
  const std::string good = pin("1", "0 0 90");
  const struct {
    const char* name;
    std::string text;
    std::string reason;  // empty: the text passes
  } cases[] = {
      {"pins KiCad reads as right angles",
       lib(pin("1", "0 0 90.5") + pin("2", "0 0 270.7") + pin("3", "0 0 +180"), good), ""},
      {"far out and turned far, as KiCad loads them",
       lib("(rectangle (start -30000 0) (end 1e10 1))\n(text \"T\" (at 0 0 1e7) (effects (font (size 1.27 1.27))))",
           good),
       ""},
      {"a pin KiCad refuses", lib(pin("9", "0 0 45"), good),
       "pin \"9\" of symbol \"THEIRS_1_1\" at line 6 points at 45 degrees, and KiCad takes only 0, 90, 180 or 270"},
      {"a pin at -90, which KiCad refuses", lib(pin("9", "0 0 -90"), good),
       "pin \"9\" of symbol \"THEIRS_1_1\" at line 6 points at -90 degrees, and KiCad takes only 0, 90, 180 or 270"},
      {"a number that is not finite", lib("(rectangle (start nan 0) (end 1 1))", good),
       "(start …) of rectangle of symbol \"THEIRS_1_1\" at line 6 holds nan, which is not a finite number"},
      {"the added symbol at 90.5", lib(good, pin("2", "0 0 90.5")),
       "pin \"2\" of symbol \"S_1_1\" at line 13 points at 90.5 degrees, and KiCad takes only 0, 90, 180 or 270"},
      {"the added symbol far out", lib(good, "(rectangle (start -30000 0) (end 1 1))"),
       "(start …) of rectangle of symbol \"S_1_1\" at line 13 holds -30000, beyond ±25000 mm (what KiCad holds)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The third argument names the added symbol. That is why 90.5 degrees and -30000 pass in
      // THEIRS but are refused in S.
      ovimport::check::symbol_library(c.text, "/lib/x", "S");
      // Reached only when the check returned, so a row that expects a reason fails here. A row
      // that should pass but throws fails in the handler, since the message there is never empty.
      EXPECT_EQ(c.reason, "") << "passed the check";
    } catch (const Failure& f) {
      EXPECT_EQ(f.what(), "\"/lib/x\" would not load in KiCad: " + c.reason + "; nothing was imported");
    }
  }
}

TEST(ImportCheck, Footprints) {
  // Footprints have a tighter bound than symbols: 2000 passes and 2000.5 is refused. Angles may
  // exceed one turn, as 725 does, up to 360000 either way. The numbers inside a model element are
  // held to neither bound, so an offset of 1e9 and a rotation of 1e20 pass.
  const Case cases[] = {
      {"in range, a free property and a stock angle",
       fp(pad("-2000 2000 -90", "2000 0.5") +
          "\n\t(property \"Reference\" \"REF**\" (at 0 0 725 unlocked) (layer \"B.SilkS\") "
          "(effects (font (size 1 1) (thickness 0.15)) (justify mirror)))\n\t(pad \"2\" thru_hole oval (at 0 0) "
          "(size 1 2) (drill oval 0.5 1 (offset 0 0.1)) (layers \"*.Cu\"))"),
       ""},
      {"a model placed anywhere",
       fp("(model \"x.step\" (offset (xyz 0 0 1e9)) (scale (xyz 1 1 1)) (rotate (xyz 0 0 1e20)))"), ""},
      {"a pad turned by 1e+20", fp(pad("0 0 1e+20")),
       "(at …) of pad \"1\" at line 5 turns by 1e+20 degrees, beyond ±360000 (KiCad would take too long to bring it "
       "within one turn)"},
      {"a pad turned by -inf", fp(pad("0 0 -inf")),
       "(at …) of pad \"1\" at line 5 holds -inf, which is not a finite number"},
      {"a line end at 1e10 mm",
       fp("(fp_line (start 0 0) (end 1e+10 0) (stroke (width 0.1) (type solid)) (layer \"F.SilkS\"))"),
       "(end …) of fp_line at line 4 holds 1e+10, beyond ±2000 mm (what KiCad holds)"},
      {"a pad size", fp(pad("0 0", "1 2000.5")),
       "(size …) of pad \"1\" at line 6 holds 2000.5, beyond ±2000 mm (what KiCad holds)"},
      {"a drill", fp("(pad \"1\" thru_hole circle (at 0 0) (size 1 1) (drill 3000) (layers \"*.Cu\"))"),
       "(drill …) of pad \"1\" at line 4 holds 3000, beyond ±2000 mm (what KiCad holds)"},
  };
  expect_cases(cases, cases + std::size(cases), ovimport::check::footprint);
}

}  // namespace
