/*
 * Builds a made-up electronic parts library as one SQLite file, drawing its content from a single
 * seeded generator, so one build repeats the same rows for the same options. A fixed model of part
 * kinds gives packages, parameters, prices and weights; generate() turns it into sampling tables
 * once, then draws part after part and writes the part row, its parameter rows and its full-text
 * row under one number. The order of the draws belongs to the result: adding or moving one changes
 * what is drawn after it. A Layout decides which columns and tables exist, and the SQL text and
 * the bound columns must both follow it. The work goes to a temporary file that takes the
 * requested name at the end.
 */
#include "gencatalog.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string_view>

namespace ovgen {
namespace {

// ---- deterministic randomness (xoshiro256**, seeded by splitmix64) -------

class Rng {
 public:
  // Each state word takes one splitmix64 step, so nearby seeds still give unrelated states. The
  // generator must not start with four zero words; the mixing maps different inputs to different
  // outputs, so at most one of the four words can be zero, even for seed 0.
  explicit Rng(std::uint64_t seed) {
    for (auto& w : s_) {
      seed += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = z ^ (z >> 31);
    }
  }
  // One xoshiro256** step. The result and t are both taken from s_[1] before it changes, and each
  // of the following lines uses words the earlier ones have already updated, so their order cannot
  // be altered without producing another sequence.
  std::uint64_t next() {
    // k must lie between 1 and 63, because a shift by 64 bits is undefined. The calls here use 7
    // and 45.
    auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
  // runs from 0 up to but not including 1, so chance(0) is never true and chance(1) always is.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Gives 0 to n - 1. For n = 0 it returns 0 without taking a draw, so the sequence does not
  // advance.
  std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
  bool chance(double p) { return uniform() < p; }
  // The vector must not be empty: below(0) answers 0, and element 0 would then be read.
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
  // Spreads values evenly over orders of magnitude, so small ones are as common as large ones.
  // Between 1 and 2e6 a draw of 0.5 gives about 1414, the square root of 2e6, not one million.
  // Both bounds must be above zero for the logarithm.
  double log_uniform(double lo, double hi) { return std::exp(std::log(lo) + uniform() * (std::log(hi) - std::log(lo))); }

 private:
  std::uint64_t s_[4];
};

// Sampling by weight over a fixed table.
class Weighted {
 public:
  // An object made this way has no table and must be replaced before sample() is called, which
  // reads the last sum.
  Weighted() = default;
  // Stores running sums, so the weights need not add up to 1 or 100: {60, 30, 6, 4} becomes {60,
  // 90, 96, 100}.
  explicit Weighted(const std::vector<double>& w) {
    double sum = 0;
    for (double x : w) cdf_.push_back(sum += x);
  }
  // Finds the first running sum above u. With {60, 90, 96, 100} a draw of 0.75 gives u = 75 and
  // index 1. upper_bound puts u = 60 into the second entry and never lands on an entry of weight
  // zero. As uniform() stays below 1, u stays below the last sum and the index is valid.
  size_t sample(Rng& r) const {
    double u = r.uniform() * cdf_.back();
    return static_cast<size_t>(std::upper_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

// ---- value formatting -----------------------------------------------------

std::string trim_number(double v, int digits = 3) {
  char buf[64];
  // The count is of significant digits, and trailing zeros are dropped: 0.0625 stays "0.0625" with
  // three. A number too large for the count turns to exponent form, 1000 with three digits gives
  // "1e+03", so larger values are scaled down before they come here.
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// Engineering form with an SI prefix: 10000 "Ω" -> "10kΩ", 1e-7 "F" -> "100nF".
std::string si(double v, const std::string& unit) {
  // The scales must stay in falling order, since the first one that fits is taken.
  static const struct {
    double scale;
    const char* prefix;
  } prefixes[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}, {1, ""}, {1e-3, "m"}, {1e-6, "u"}, {1e-9, "n"}, {1e-12, "p"}};
  // Zero would fit none of the scales and come out with the pico prefix.
  if (v == 0) return "0" + unit;
  for (auto& p : prefixes) {
    // The small allowance lifts values just under a step to the next prefix: 999999 becomes "1M",
    // where dividing by 1000 would round to "1e+03k".
    if (std::fabs(v) >= p.scale * 0.9999) return trim_number(v / p.scale) + p.prefix + unit;
  }
  // Values under one pico keep that prefix and become fractions: 5e-13 gives "0.5p".
  return trim_number(v / 1e-12) + "p" + unit;
}

// Lists the standard values of a series from lo to hi, both included, in rising order. per_decade
// must be 6, 12 or 24: it picks the table and also bounds the index into it. 24 per decade from 1
// to 10e6 gives 7 x 24 values plus the closing 10e6, 169 in all.
std::vector<double> e_series(int per_decade, double lo, double hi) {
  static const double e6[] = {1.0, 1.5, 2.2, 3.3, 4.7, 6.8};
  static const double e12[] = {1.0, 1.2, 1.5, 1.8, 2.2, 2.7, 3.3, 3.9, 4.7, 5.6, 6.8, 8.2};
  static const double e24[] = {1.0, 1.1, 1.2, 1.3, 1.5, 1.6, 1.8, 2.0, 2.2, 2.4, 2.7, 3.0,
                               3.3, 3.6, 3.9, 4.3, 4.7, 5.1, 5.6, 6.2, 6.8, 7.5, 8.2, 9.1};
  const double* base = per_decade == 6 ? e6 : per_decade == 12 ? e12 : e24;
  std::vector<double> out;
  // Starts below the smallest capacitance in the model and runs on to the decade of hi itself,
  // because hi may be the first value of a decade, as 10e6 is.
  for (double decade = 1e-15; decade < hi * 10; decade *= 10) {
    for (int i = 0; i < per_decade; ++i) {
      // Repeated multiplication by ten leaves small errors in decade. Going through twelve
      // significant digits of text removes them, so the stored number is the double nearest to the
      // written value.
      double v = std::stod(trim_number(base[i] * decade, 12));
      // Both bounds are widened by one part in ten thousand, so that rounding cannot drop a value
      // equal to lo or hi. The gap to the next value of a series is far wider than that.
      if (v >= lo * 0.9999 && v <= hi * 1.0001) out.push_back(v);
    }
  }
  return out;
}

// ---- the catalog model ------------------------------------------------------

enum class Kind { Numeric, Enum, Range };

// One value a parameter can take. A numeric value has num, min and max all equal, a range has only
// min and max, and an enumerated one has only its text. Absent numbers are written as NULL.
struct SpecValue {
  std::string text;
  std::optional<double> num, min, max;
};

// One parameter of a kind of part. Weights, when given, must have one entry for each value in the
// same order, because the sampled index is used directly on values.
struct SpecDef {
  std::string key;
  Kind kind;
  std::string unit;  // "" for none
  std::vector<SpecValue> values;
  std::vector<double> weights;  // empty: uniform
};

// A package of a kind, its weight counted against the other packages of the same kind. Zero joints
// means that the number depends on the part and is worked out when the part is drawn.
struct PackageDef {
  std::string name;
  int joints;
  double weight;
};

// One kind of part. Its position in the model plus one is its category id. The first parameter
// matters most: its text opens the description and goes into the part number, and its number can
// supply the joint count. Prices are drawn between price_lo and price_hi on a logarithmic scale,
// so price_lo must be above zero.
struct Subcategory {
  std::string category, subcategory;
  double weight;
  std::string noun;  // the words every description of the kind carries
  std::vector<PackageDef> packages;
  std::vector<SpecDef> specs;  // the first four always, the others now and then
  double price_lo, price_hi;
  std::string mpn_code;  // the kind's letters in a part number
};

// The text is rounded to three digits while the numbers stay exact: 32768 Hz reads "32.8kHz" but
// is stored as 32768. shown_unit changes the text alone, so a lifetime stored in "h" can read
// "2khrs".
SpecDef numeric(std::string key, std::string unit, const std::vector<double>& vals, std::string shown_unit = "") {
  SpecDef d{std::move(key), Kind::Numeric, unit, {}, {}};
  // unit was copied into d above, not moved, because su may still refer to it here.
  const std::string& su = shown_unit.empty() ? unit : shown_unit;
  for (double v : vals) d.values.push_back({si(v, su), v, v, v});
  return d;
}

// These values have no numbers, even when the text looks like one, as "4" does in a number of
// resistors. They can be matched by text only.
SpecDef enumerated(std::string key, std::vector<std::string> vals, std::vector<double> weights = {}) {
  SpecDef d{std::move(key), Kind::Enum, "", {}, std::move(weights)};
  for (auto& v : vals) d.values.push_back({v, std::nullopt, std::nullopt, std::nullopt});
  return d;
}

// Builds text such as "-55℃~+155℃" or "1.8V~3.6V": the plus sign is added only to an upper bound
// in ℃ that is above zero. Each pair is given low end first, since the two become min and max as
// they stand. num stays empty because a range has no single value.
SpecDef range(std::string key, std::string unit, const std::vector<std::pair<double, double>>& vals,
              const char* sep = "~") {
  SpecDef d{std::move(key), Kind::Range, unit, {}, {}};
  for (auto [lo, hi] : vals) {
    std::string text = trim_number(lo, 4) + unit + sep + (hi > 0 && unit == "℃" ? "+" : "") + trim_number(hi, 4) + unit;
    d.values.push_back({text, std::nullopt, lo, hi});
  }
  return d;
}

std::vector<double> list(std::initializer_list<double> v) { return v; }

// The order of the entries fixes the category ids and also which kind a given draw selects, so
// inserting or moving one changes the whole catalog for a seed. Within an entry the order of
// parameters counts too: the first four go to every part of the kind, later ones to about half.
std::vector<Subcategory> build_model() {
  const auto temp_ranges = std::vector<std::pair<double, double>>{{-55, 155}, {-55, 125}, {-40, 85}, {-40, 125}, {-25, 85}};
  const auto supply_ranges = std::vector<std::pair<double, double>>{{1.8, 3.6}, {2.0, 5.5}, {2.7, 5.5}, {3.0, 36}, {4.5, 18}, {1.65, 5.5}};
  // Shared by the chip resistors, ceramic capacitors and SMD inductors. These weights add up to
  // 100, so 0603 is drawn for 35 parts in 100 of such a kind.
  std::vector<PackageDef> chip = {{"0201", 2, 2}, {"0402", 2, 25}, {"0603", 2, 35}, {"0805", 2, 20}, {"1206", 2, 12}, {"1210", 2, 3}, {"2512", 2, 3}};
  std::vector<Subcategory> m;

  // The weights of the kinds are relative and add up to 122.3, so the 22 here makes about 18 parts
  // in 100 chip resistors.
  m.push_back({"Resistors", "Chip Resistor - Surface Mount", 22, "Thick Film Resistor", chip,
               {numeric("Resistance", "Ω", e_series(24, 1, 10e6)),
                enumerated("Tolerance", {"±1%", "±5%", "±0.5%", "±0.1%"}, {60, 30, 6, 4}),
                numeric("Power(Watts)", "W", list({0.05, 0.0625, 0.1, 0.125, 0.25, 0.5, 1})),
                enumerated("Temperature Coefficient", {"±100ppm/℃", "±200ppm/℃", "±50ppm/℃", "±25ppm/℃"}),
                range("Operating Temperature Range", "℃", temp_ranges),
                enumerated("Type", {"Thick Film Resistors", "Thin Film Resistors", "Metal Film"})},
               0.0005, 0.02, "R"});
  m.push_back({"Resistors", "Through Hole Resistors", 2, "Metal Film Resistor",
               {{"Axial-0.25W", 2, 5}, {"Axial-0.5W", 2, 2}, {"Axial-1W", 2, 1}},
               {numeric("Resistance", "Ω", e_series(24, 1, 10e6)), enumerated("Tolerance", {"±1%", "±5%"}),
                numeric("Power(Watts)", "W", list({0.25, 0.5, 1, 2})), range("Operating Temperature Range", "℃", temp_ranges),
                enumerated("Type", {"Metal Film Resistors", "Carbon Film Resistors"})},
               0.003, 0.05, "MF"});
  m.push_back({"Resistors", "Resistor Networks & Arrays", 1.5, "Resistor Network",
               {{"0603x4", 8, 5}, {"0402x4", 8, 3}, {"SIP-9", 9, 1}},
               {numeric("Resistance", "Ω", e_series(12, 10, 1e6)), enumerated("Number of Resistors", {"4", "8"}),
                enumerated("Tolerance", {"±1%", "±5%"}), enumerated("Circuit", {"Isolated", "Bussed"})},
               0.003, 0.06, "RN"});
  m.push_back({"Resistors", "Current Sense Resistors / Shunt Resistors", 1.5, "Current Sense Resistor",
               {{"0805", 2, 3}, {"1206", 2, 4}, {"2512", 2, 5}, {"2010", 2, 2}},
               {numeric("Resistance", "Ω", list({0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.22, 0.5})),
                enumerated("Tolerance", {"±1%", "±0.5%", "±5%"}), numeric("Power(Watts)", "W", list({0.25, 0.5, 1, 2, 3})),
                enumerated("Temperature Coefficient", {"±50ppm/℃", "±75ppm/℃", "±100ppm/℃"}),
                range("Operating Temperature Range", "℃", temp_ranges)},
               0.01, 0.3, "CS"});

  m.push_back({"Capacitors", "Multilayer Ceramic Capacitors MLCC - SMD/SMT", 20, "Multilayer Ceramic Capacitor", chip,
               {numeric("Capacitance", "F", e_series(12, 1e-12, 100e-6)),
                numeric("Voltage Rating", "V", list({6.3, 10, 16, 25, 35, 50, 100, 250})),
                enumerated("Tolerance", {"±10%", "±20%", "±5%", "±1%", "±0.25pF"}, {45, 20, 15, 10, 10}),
                enumerated("Temperature Coefficient", {"X7R", "X5R", "C0G", "NP0", "Y5V", "X6S"}, {35, 30, 15, 10, 5, 5}),
                range("Operating Temperature Range", "℃", temp_ranges)},
               0.0008, 0.08, "CC"});
  m.push_back({"Capacitors", "Aluminum Electrolytic Capacitors - SMD", 3, "Aluminum Electrolytic Capacitor",
               {{"SMD,D6.3xL5.4mm", 2, 4}, {"SMD,D8xL10.5mm", 2, 3}, {"SMD,D5xL5.4mm", 2, 3}, {"SMD,D10xL10.5mm", 2, 2}},
               {numeric("Capacitance", "F", e_series(6, 1e-6, 2200e-6)), numeric("Voltage Rating", "V", list({6.3, 10, 16, 25, 35, 50, 63})),
                enumerated("Tolerance", {"±20%", "±10%"}), numeric("Ripple Current", "A", list({0.05, 0.1, 0.2, 0.35, 0.5, 0.8})),
                numeric("Lifetime @ Temp.", "h", list({1000, 2000, 5000, 10000}), "hrs"),
                range("Operating Temperature Range", "℃", temp_ranges)},
               0.01, 0.4, "EA"});
  m.push_back({"Capacitors", "Tantalum Capacitors", 2, "Tantalum Capacitor",
               {{"CASE-A-3216", 2, 4}, {"CASE-B-3528", 2, 4}, {"CASE-C-6032", 2, 2}, {"CASE-D-7343", 2, 1}},
               {numeric("Capacitance", "F", e_series(6, 1e-6, 470e-6)), numeric("Voltage Rating", "V", list({4, 6.3, 10, 16, 25, 35})),
                enumerated("Tolerance", {"±10%", "±20%"}), numeric("Equivalent Series Resistance(ESR)", "Ω", list({0.1, 0.5, 1, 2, 4, 6})),
                range("Operating Temperature Range", "℃", temp_ranges)},
               0.03, 1.2, "TA"});
  m.push_back({"Capacitors", "Film Capacitors", 1.5, "Film Capacitor",
               {{"Plugin,P=5mm", 2, 3}, {"Plugin,P=10mm", 2, 2}, {"Plugin,P=15mm", 2, 1}},
               {numeric("Capacitance", "F", e_series(6, 1e-9, 10e-6)), numeric("Voltage Rating", "V", list({63, 100, 250, 275, 400, 630})),
                enumerated("Tolerance", {"±5%", "±10%", "±20%"}), enumerated("Dielectric", {"Polyester", "Polypropylene (PP)", "Metallized Polypropylene"})},
               0.02, 0.8, "FC"});

  m.push_back({"Inductors, Coils, Chokes", "Power Inductors", 4, "Power Inductor",
               {{"SMD,4x4mm", 2, 4}, {"SMD,5x5mm", 2, 3}, {"SMD,3x3mm", 2, 3}, {"CD54", 2, 2}, {"SMD,10x10mm", 2, 1}},
               {numeric("Inductance", "H", e_series(6, 1e-6, 1e-3)), numeric("Rated Current", "A", list({0.3, 0.5, 0.8, 1, 1.5, 2, 3, 4.5, 6, 10})),
                numeric("DC Resistance (DCR)", "Ω", list({0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1})), enumerated("Tolerance", {"±20%", "±30%", "±10%"}),
                numeric("Saturation Current (Isat)", "A", list({0.5, 1, 2, 3, 5, 8, 12}))},
               0.02, 0.6, "PI"});
  // The impedance holds for a stated frequency, so it is an enumerated text with two figures in it
  // and has no number of its own. This kind has just four parameters, so each of its parts states
  // them all.
  m.push_back({"Inductors, Coils, Chokes", "Ferrite Beads", 3, "Ferrite Bead", {{"0402", 2, 3}, {"0603", 2, 4}, {"0805", 2, 3}, {"1206", 2, 1}},
               {enumerated("Impedance @ Frequency", {"120Ω@100MHz", "220Ω@100MHz", "600Ω@100MHz", "1kΩ@100MHz", "30Ω@100MHz", "2.2kΩ@100MHz"}),
                numeric("Current Rating", "A", list({0.2, 0.3, 0.5, 1, 2, 3, 4, 6})),
                numeric("DC Resistance", "Ω", list({0.01, 0.03, 0.05, 0.15, 0.3, 0.6})), enumerated("Number of Lines", {"1"})},
               0.002, 0.05, "FB"});
  m.push_back({"Inductors, Coils, Chokes", "Inductors (SMD)", 2, "SMD Inductor", chip,
               {numeric("Inductance", "H", e_series(12, 1e-9, 100e-6)), numeric("Current Rating", "A", list({0.1, 0.2, 0.3, 0.5, 0.8, 1.2})),
                enumerated("Tolerance", {"±5%", "±10%", "±2%", "±0.3nH"}), numeric("Q @ Freq", "", list({8, 10, 15, 20, 30}))},
               0.005, 0.1, "LQ"});

  std::vector<PackageDef> diode_pk = {{"SOD-123", 2, 5}, {"SOD-323", 2, 4}, {"SMA(DO-214AC)", 2, 4}, {"SMB(DO-214AA)", 2, 2}, {"SOD-123FL", 2, 3}, {"SOT-23", 3, 3}, {"DO-41", 2, 1}};
  m.push_back({"Diodes", "Schottky Diodes", 4, "Schottky Diode", diode_pk,
               {numeric("Voltage - DC Reverse(Vr)", "V", list({20, 30, 40, 60, 100, 150, 200})),
                numeric("Current - Rectified", "A", list({0.2, 0.5, 1, 2, 3, 5, 10})),
                numeric("Voltage - Forward(Vf@If)", "V", list({0.3, 0.38, 0.45, 0.55, 0.7, 0.85})),
                numeric("Reverse Leakage Current", "A", list({1e-6, 5e-6, 1e-5, 1e-4, 5e-4})), enumerated("Diode Configuration", {"Independent", "Dual Common Cathode", "Series Connection"})},
               0.01, 0.2, "SS"});
  m.push_back({"Diodes", "Switching Diodes", 2, "Switching Diode", diode_pk,
               {numeric("Voltage - DC Reverse(Vr)", "V", list({75, 80, 100, 200})), numeric("Current - Rectified", "A", list({0.15, 0.2, 0.25, 0.3})),
                numeric("Reverse Recovery Time (trr)", "s", list({4e-9, 6e-9, 50e-9})), enumerated("Diode Configuration", {"Independent", "Series Connection", "Dual Common Anode"})},
               0.005, 0.05, "SW"});
  m.push_back({"Diodes", "Zener Diodes", 3, "Zener Diode", diode_pk,
               {numeric("Zener Voltage(Nom)", "V", e_series(24, 2.4, 47)), numeric("Power Dissipation", "W", list({0.2, 0.3, 0.5, 1, 1.5})),
                enumerated("Tolerance", {"±5%", "±2%", "±1%"}), numeric("Reverse Leakage Current", "A", list({1e-7, 1e-6, 5e-6})) },
               0.005, 0.06, "ZD"});
  m.push_back({"Circuit Protection", "TVS Diodes", 3, "TVS Diode", diode_pk,
               {numeric("Reverse Stand-Off Voltage (Vrwm)", "V", list({3.3, 5, 6, 12, 15, 24, 33, 36, 48})),
                numeric("Breakdown Voltage", "V", list({4, 6.4, 6.7, 13.3, 16.7, 26.7, 36.7, 40, 53.3})),
                numeric("Peak Pulse Power", "W", list({200, 300, 400, 600, 1500})), enumerated("Polarity", {"Unidirectional", "Bidirectional"})},
               0.01, 0.3, "TV"});
  m.push_back({"Circuit Protection", "Resettable Fuses", 1.5, "PTC Resettable Fuse", {{"0805", 2, 2}, {"1206", 2, 4}, {"1812", 2, 3}, {"Plugin", 2, 1}},
               {numeric("Hold Current", "A", list({0.05, 0.1, 0.2, 0.5, 0.75, 1.1, 1.5, 2, 3})), numeric("Trip Current", "A", list({0.15, 0.3, 0.5, 1, 1.5, 2.2, 3, 4, 5})),
                numeric("Voltage - Max", "V", list({6, 8, 16, 30, 60})), numeric("Resistance", "Ω", list({0.05, 0.1, 0.25, 0.5, 1.2}))},
               0.01, 0.2, "PF"});

  std::vector<PackageDef> sot = {{"SOT-23", 3, 8}, {"SOT-23-3L", 3, 2}, {"SOT-323", 3, 2}, {"SOT-523", 3, 1}, {"TO-92", 3, 1}, {"SOT-89", 3, 1}};
  m.push_back({"Transistors", "MOSFETs", 5, "MOSFET",
               {{"SOT-23", 3, 7}, {"SOP-8", 8, 4}, {"TO-252-2(DPAK)", 3, 3}, {"DFN-8(3x3)", 8, 3}, {"TO-220", 3, 1}, {"SOT-23-6", 6, 1}},
               {enumerated("Type", {"N-Channel", "P-Channel", "N+P Channel"}, {60, 35, 5}), numeric("Drain Source Voltage (Vdss)", "V", list({20, 30, 40, 60, 100, 150, 200, 650})),
                numeric("Continuous Drain Current (Id)", "A", list({0.2, 0.5, 2, 4, 6, 10, 20, 40, 80})),
                numeric("RDS(on)", "Ω", list({0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.5, 2})), numeric("Gate Threshold Voltage (Vgs(th))", "V", list({0.7, 1, 1.5, 2, 2.5, 3})),
                numeric("Power Dissipation (Pd)", "W", list({0.35, 1, 2, 25, 50}))},
               0.02, 1.5, "MS"});
  m.push_back({"Transistors", "Bipolar Transistors - BJT", 3, "Bipolar Transistor", sot,
               {enumerated("Transistor Type", {"NPN", "PNP"}), numeric("Collector-Emitter Breakdown Voltage (Vceo)", "V", list({30, 40, 45, 50, 65, 80, 160})),
                numeric("Collector Current (Ic)", "A", list({0.1, 0.2, 0.5, 0.8, 1, 1.5, 3})), numeric("DC Current Gain (hFE@Ic,Vce)", "", list({100, 120, 200, 300, 420})),
                numeric("Power Dissipation (Pd)", "W", list({0.2, 0.225, 0.3, 0.5, 1}))},
               0.005, 0.08, "BT"});

  m.push_back({"Optoelectronics", "LED Indication - Discrete", 4, "LED", {{"0402", 2, 2}, {"0603", 2, 5}, {"0805", 2, 3}, {"1206", 2, 1}, {"LED-5mm", 2, 1}, {"PLCC-4", 4, 1}},
               {enumerated("Emitting Color", {"Red", "Green", "Blue", "White", "Yellow", "Orange", "RGB"}, {20, 18, 15, 20, 12, 8, 7}),
                numeric("Forward Voltage (Vf)", "V", list({1.8, 2.0, 2.2, 2.8, 3.0, 3.2})), numeric("Forward Current", "A", list({0.005, 0.01, 0.02, 0.03})),
                numeric("Luminous Intensity", "cd", list({0.01, 0.05, 0.1, 0.2, 0.4, 1})), numeric("Dominant Wavelength", "m", list({470e-9, 525e-9, 570e-9, 590e-9, 625e-9}))},
               0.005, 0.1, "LE"});

  std::vector<PackageDef> ic = {{"SOIC-8", 8, 6}, {"SOT-23-5", 5, 5}, {"MSOP-8", 8, 2}, {"TSSOP-14", 14, 2}, {"QFN-16(3x3)", 16, 2}, {"DFN-8(2x2)", 8, 2}, {"SOT-23-6", 6, 2}};
  m.push_back({"Power Management ICs", "Linear Voltage Regulators (LDO)", 3.5, "Linear Voltage Regulator LDO",
               {{"SOT-23-5", 5, 6}, {"SOT-23", 3, 3}, {"SOT-89", 3, 3}, {"SOT-223", 4, 3}, {"DFN-6(2x2)", 6, 2}, {"TO-252-2(DPAK)", 3, 1}},
               {numeric("Output Voltage", "V", list({1.2, 1.5, 1.8, 2.5, 2.8, 3.0, 3.3, 5.0})), numeric("Output Current", "A", list({0.15, 0.2, 0.3, 0.5, 0.6, 1, 1.5, 3})),
                numeric("Dropout Voltage", "V", list({0.08, 0.1, 0.2, 0.3, 0.5, 1.1})), range("Input Voltage", "V", supply_ranges),
                enumerated("Output Type", {"Fixed", "Adjustable"}, {80, 20}), numeric("Quiescent Current", "A", list({1e-6, 5e-6, 50e-6, 5e-3}))},
               0.03, 0.8, "LD"});
  m.push_back({"Power Management ICs", "DC-DC Converters", 3, "DC-DC Converter", ic,
               {enumerated("Topology", {"Step-down type", "Step-up type", "Buck-Boost type", "Inverting"}, {60, 25, 10, 5}),
                numeric("Output Current", "A", list({0.5, 1, 2, 3, 5, 8})), range("Input Voltage", "V", supply_ranges),
                numeric("Switching Frequency", "Hz", list({500e3, 1e6, 1.2e6, 1.5e6, 2.2e6, 3e6})), enumerated("Synchronous Rectifier", {"Yes", "No"})},
               0.1, 2.5, "DC"});
  m.push_back({"Embedded Processors & Controllers", "Microcontrollers (MCU/MPU/SOC)", 3, "Microcontroller",
               {{"LQFP-48(7x7)", 48, 5}, {"LQFP-64(10x10)", 64, 3}, {"QFN-32(5x5)", 32, 4}, {"TSSOP-20", 20, 3}, {"SOP-8", 8, 2}, {"LQFP-100(14x14)", 100, 2}, {"QFN-48(7x7)", 48, 2}},
               {enumerated("CPU Core", {"ARM Cortex-M0+", "ARM Cortex-M3", "ARM Cortex-M4", "ARM Cortex-M7", "RISC-V", "8051", "AVR"}, {20, 25, 20, 5, 15, 10, 5}),
                numeric("Program Storage Size", "B", list({8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576})),
                numeric("CPU Maximum Speed", "Hz", list({16e6, 24e6, 48e6, 72e6, 100e6, 168e6, 240e6, 480e6})),
                range("Operating Voltage Range", "V", supply_ranges), numeric("RAM Size", "B", list({2048, 8192, 20480, 65536, 131072, 524288})),
                numeric("Number of I/Os", "", list({6, 16, 26, 37, 51, 82}))},
               0.2, 12, "MC"});
  m.push_back({"Amplifiers/Comparators", "Operational Amplifier", 2.5, "Operational Amplifier", ic,
               {enumerated("Number of Channels", {"1", "2", "4"}, {35, 45, 20}), numeric("Gain Bandwidth Product (GBP)", "Hz", list({100e3, 1e6, 3e6, 10e6, 50e6, 200e6})),
                numeric("Slew Rate (SR)", "V/us", list({0.1, 0.5, 1, 3, 10, 50})), range("Operating Voltage Range", "V", supply_ranges),
                numeric("Input Offset Voltage (Vos)", "V", list({10e-6, 100e-6, 1e-3, 3e-3, 5e-3})), enumerated("Rail-to-Rail", {"Input/Output", "Output", "-"})},
               0.03, 2, "OP"});
  m.push_back({"Interface ICs", "USB Converters / Transceivers", 1.5, "USB Interface IC", {{"SOP-16", 16, 3}, {"QFN-24(4x4)", 24, 3}, {"SSOP-20", 20, 2}, {"ESSOP-10", 10, 2}},
               {enumerated("Protocol", {"USB to UART", "USB 2.0 Hub", "USB PD", "USB to I2C/SPI"}), numeric("Data Rate", "bps", list({3e6, 12e6, 480e6})),
                range("Operating Voltage Range", "V", supply_ranges), enumerated("Number of Channels", {"1", "2", "4"})},
               0.2, 3, "UB"});
  m.push_back({"Interface ICs", "RS-485/RS-422 / CAN Transceivers", 1.5, "Transceiver IC", {{"SOIC-8", 8, 6}, {"MSOP-8", 8, 1}, {"DFN-8(3x3)", 8, 2}},
               {enumerated("Protocol", {"RS485", "RS422", "CAN", "CAN FD"}), numeric("Data Rate", "bps", list({250e3, 500e3, 1e6, 5e6, 10e6, 20e6})),
                range("Operating Voltage Range", "V", supply_ranges), enumerated("Duplex", {"Half", "Full"})},
               0.1, 1.5, "TR"});
  m.push_back({"Memory", "EEPROM / FLASH", 2, "Memory IC", {{"SOIC-8", 8, 6}, {"TSSOP-8", 8, 2}, {"WSON-8(6x5)", 8, 2}, {"USON-8(2x3)", 8, 1}},
               {numeric("Memory Size", "bit", list({2048, 16384, 262144, 1048576, 8388608, 16777216, 134217728})), enumerated("Interface", {"I2C", "SPI", "QSPI", "Microwire"}, {40, 45, 10, 5}),
                numeric("Clock Frequency (fc)", "Hz", list({400e3, 1e6, 20e6, 50e6, 104e6, 133e6})), range("Operating Voltage Range", "V", supply_ranges),
                enumerated("Memory Type", {"EEPROM", "NOR FLASH", "NAND FLASH", "FRAM"})},
               0.05, 2, "ME"});
  m.push_back({"Logic ICs", "Gates / Buffers / Inverters", 2.5, "Logic IC", {{"SOT-23-5", 5, 4}, {"SOIC-14", 14, 3}, {"TSSOP-14", 14, 3}, {"SC-70-5", 5, 2}},
               {enumerated("Logic Type", {"Buffer", "Inverter", "AND Gate", "NAND Gate", "OR Gate", "XOR Gate", "Schmitt Trigger"}),
                enumerated("Number of Circuits", {"1", "2", "4", "6"}), range("Operating Voltage Range", "V", supply_ranges),
                numeric("Propagation Delay (tpd)", "s", list({3e-9, 5e-9, 10e-9, 20e-9}))},
               0.02, 0.4, "LG"});
  m.push_back({"Sensors", "Temperature Sensors", 1, "Temperature Sensor", {{"SOT-23", 3, 3}, {"DFN-6(2x2)", 6, 3}, {"SOIC-8", 8, 2}, {"TO-92", 3, 1}},
               {enumerated("Output Type", {"I2C", "SPI", "Analog", "1-Wire"}), numeric("Accuracy", "℃", list({0.1, 0.25, 0.5, 1, 2})),
                range("Temperature Range", "℃", temp_ranges), range("Operating Voltage Range", "V", supply_ranges)},
               0.1, 3, "TS"});

  // Zero joints here lets the part's own pin count decide. In the pin headers below, the number of
  // pins comes first for that reason: a 40-pin header gets 40 joints. A package called "-" is
  // stored in its column but left out of the description.
  std::vector<PackageDef> conn = {{"Plugin,P=2.54mm", 0, 6}, {"SMD,P=1.27mm", 0, 2}, {"SMD,P=0.5mm", 0, 2}, {"Plugin,P=2mm", 0, 2}, {"-", 0, 1}, {"SMD", 0, 1}};
  m.push_back({"Connectors", "Pin Headers", 5, "Pin Header", conn,
               {numeric("Number of Pins", "", list({2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 40})), numeric("Pitch", "m", list({1.27e-3, 2e-3, 2.54e-3})),
                enumerated("Number of Rows", {"1", "2"}), enumerated("Mounting Type", {"Through Hole", "Surface Mount"}),
                numeric("Current Rating (Max)", "A", list({1, 2, 3}))},
               0.01, 0.5, "PH"});
  // The first parameter is a text without a number, so the joints of these parts are drawn at
  // random instead of following the number of pins.
  m.push_back({"Connectors", "USB Connectors", 2, "USB Connector", {{"SMD", 0, 4}, {"Plugin", 0, 2}, {"-", 0, 1}},
               {enumerated("Connector Type", {"USB Type-C", "Micro-USB", "USB-A", "Mini-USB"}, {50, 25, 15, 10}), numeric("Number of Pins", "", list({5, 6, 16, 24})),
                enumerated("Gender", {"Receptacle", "Plug"}), enumerated("Mounting Type", {"Surface Mount", "Through Hole", "Hybrid"})},
               0.03, 0.8, "UC"});
  m.push_back({"Connectors", "FFC, FPC (Flat Flexible) Connector Assemblies", 2, "FPC Connector", {{"SMD,P=0.5mm", 0, 4}, {"SMD,P=1mm", 0, 2}, {"", 0, 0.3}},
               {numeric("Number of Pins", "", list({4, 6, 8, 10, 12, 20, 24, 30, 40, 50})), numeric("Pitch", "m", list({0.3e-3, 0.5e-3, 1e-3})),
                enumerated("Contact Position", {"Top", "Bottom", "Dual"}), enumerated("Locking Feature", {"Flip Lock", "Slide Lock", "-"})},
               0.02, 0.4, "FP"});
  m.push_back({"Crystals, Oscillators, Resonators", "Crystals", 2, "Crystal", {{"SMD3225-4P", 4, 5}, {"SMD2520-4P", 4, 3}, {"HC-49US", 2, 2}, {"SMD2012-2P", 2, 2}},
               {numeric("Frequency", "Hz", list({32768, 8e6, 12e6, 16e6, 20e6, 24e6, 25e6, 26e6, 40e6, 48e6})), numeric("Load Capacitance", "F", list({6e-12, 9e-12, 12.5e-12, 18e-12, 20e-12})),
                enumerated("Frequency Stability", {"±10ppm", "±20ppm", "±30ppm", "±50ppm"}), range("Operating Temperature Range", "℃", temp_ranges)},
               0.03, 0.5, "XT"});
  m.push_back({"Switches", "Tactile Switches", 2, "Tactile Switch", {{"SMD,6x6mm", 4, 3}, {"Plugin,6x6mm", 4, 3}, {"SMD,3x4mm", 4, 2}, {"SMD,5.1x5.1mm", 4, 1}},
               {numeric("Operating Force", "gf", list({100, 160, 180, 250, 260})), numeric("Height", "m", list({2.5e-3, 4.3e-3, 5e-3, 7e-3, 9.5e-3})),
                numeric("Contact Rating", "A", list({0.02, 0.05})), enumerated("Actuator Style", {"Round", "Square", "Flat"})},
               0.005, 0.1, "TK"});
  m.push_back({"Relays", "Signal Relays", 0.8, "Signal Relay", {{"SMD", 8, 2}, {"DIP-8", 8, 3}, {"Plugin", 5, 2}},
               {numeric("Coil Voltage", "V", list({3, 5, 12, 24})), enumerated("Contact Form", {"1 Form A", "1 Form C", "2 Form C"}),
                numeric("Contact Current Rating", "A", list({1, 2, 5, 10})), numeric("Coil Resistance", "Ω", list({45, 125, 178, 720}))},
               0.3, 2, "RL"});
  return m;
}

// ---- manufacturers -------------------------------------------------------------

std::vector<std::string> manufacturer_names(Rng& rng, size_t n) {
  // The lists combine to 32 x 16 x 12 names with 7 different regions, 43008 in all. n must not
  // exceed that, or the loop below would never end; generate() asks for 3000 at most.
  static const std::vector<std::string> a = {"Kest", "Nor", "Alda", "Brix", "Cal", "Dura", "Ela", "Fen", "Gal", "Hol", "Ivo", "Jun",
                                             "Kor", "Lum", "Mar", "Nex", "Orv", "Pra", "Qui", "Ros", "Sel", "Tor", "Ulm", "Ves",
                                             "Wen", "Xan", "Yor", "Zel", "Amb", "Bel", "Cor", "Del"};
  static const std::vector<std::string> b = {"rel", "vik", "ton", "ex", "ion", "ora", "tek", "ar", "is", "on", "tra", "va", "mir", "dyn", "lux", "cor"};
  static const std::vector<std::string> c = {"Electronics", "Semiconductor", "Microelectronics", "Passive Components", "Technology",
                                             "Components", "Micro", "Devices", "Connectivity", "Power", "Electric", "Circuits"};
  // The repeated empty entries are weights: three of nine leave the region out, so about a third
  // of the names have none.
  static const std::vector<std::string> region = {"", "", "", "Shenzhen ", "Jiangsu ", "Taiwan ", "Guangdong ", "Nordic ", "Pacific "};
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < n) {
    std::string name = rng.pick(region) + rng.pick(a) + rng.pick(b) + " " + rng.pick(c);
    // A repeated name is dropped and drawn again, which uses up more draws. The list keeps the
    // order of drawing, not the sorted order of the set, and that order gives the maker ids.
    if (seen.insert(name).second) out.push_back(name);
  }
  return out;
}

// Letters a maker puts before its part numbers.
std::string maker_prefix(const std::string& name, size_t index) {
  // Takes the first two capitals of the name and adds a letter from the index, so "Shenzhen
  // Kestrel Power" at index 27 gives "SKB". The names built above hold at least two capitals,
  // which makes the prefix three letters long. Makers can share a prefix.
  std::string p;
  for (char ch : name)
    if (ch >= 'A' && ch <= 'Z' && p.size() < 2) p += ch;
  p += static_cast<char>('A' + index % 26);
  return p;
}

// ---- writing ----------------------------------------------------------------------

struct Db {
  // Owns the connection. Code that closes it early must set db to null, or the destructor would
  // close it a second time.
  sqlite3* db = nullptr;
  std::string error;
  ~Db() {
    // generate() can close the connection while prepared statements still exist. close_v2 allows
    // this: the connection is released when the last statement is finalized.
    if (db) sqlite3_close_v2(db);
  }
  // sql may hold several statements; the first that fails ends the run and leaves its message in
  // error. The quoted SQL is cut to 200 characters because the schema and index texts are long.
  bool exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      error = std::string(msg ? msg : "sqlite error") + " in: " + sql.substr(0, 200);
      sqlite3_free(msg);
      return false;
    }
    return true;
  }
};

// A prepared statement used again for row after row. Column numbers start at 1. Bound values
// survive run(), so a column not bound again keeps the value of the row before. An object must not
// be copied, as both copies would finalize the same statement.
class Stmt {
 public:
  // If the SQL does not compile, s_ stays null and ok() is false. This happens, for instance, when
  // the statement names a column that the chosen layout leaves out.
  Stmt(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  bool ok() const { return s_ != nullptr; }
  Stmt& i(int col, std::int64_t v) { return sqlite3_bind_int64(s_, col, v), *this; }
  // A missing value becomes NULL, which keeps a part without a price apart from one that costs 0.
  Stmt& d(int col, std::optional<double> v) {
    if (v) sqlite3_bind_double(s_, col, *v);
    else sqlite3_bind_null(s_, col);
    return *this;
  }
  Stmt& t(int col, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries, such as the
    // result of std::to_string, that are gone by the time run() is called.
    return sqlite3_bind_text(s_, col, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT), *this;
  }
  Stmt& null(int col) { return sqlite3_bind_null(s_, col), *this; }
  // The statement is reset straight after the step, success or not, so that the next row can be
  // bound. The statements here return no rows, so SQLITE_DONE is the one good outcome.
  bool run() {
    int rc = sqlite3_step(s_);
    sqlite3_reset(s_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// What the written library contains. The defaults are the full layout; each variant changes a few
// fields. Without a version the meta table has no schema_version row.
struct Layout {
  bool source = true, ranges = true, meta = true, facets = true, wal = true;
  std::optional<std::string> version = std::string("0003");
};

// Gives no value for an unknown name. The names tested here and the list in variants() must be
// kept in step.
std::optional<Layout> layout_of(const Options& o) {
  Layout l;
  // No variant named: the defaults stand.
  if (o.variant.empty()) {
  } else if (o.variant == "legacy-no-source") {
    l.source = false;
    l.version.reset();
  } else if (o.variant == "no-ranges") {
    l.ranges = false;
    l.version.reset();
  } else if (o.variant == "no-meta") {
    l.meta = false;
    l.version.reset();
  } else if (o.variant == "no-facets") {
    l.facets = false;
  } else if (o.variant == "schema-0004") {
    l.version = "0004";
  } else if (o.variant == "rollback-journal") {
    l.wal = false;
  } else {
    return std::nullopt;
  }
  // An explicit version wins over the one the variant chose, and an explicit empty one removes the
  // row. Where the variant has no meta table, the version has no effect.
  if (o.schema_version) l.version = o.schema_version->empty() ? std::nullopt : o.schema_version;
  return l;
}

// Package "0603", first value "10kΩ", serial 27, prefix "SKA", kind "R" and suffix "T" give
// "SKAR0603-10K027T" in the first form. Each call takes two draws, one for the form and one for
// the suffix, whatever the form. Part numbers are not guaranteed to be unique.
std::string mpn_for(Rng& rng, const Subcategory& sc, const std::string& prefix, const std::string& pkg,
                    const std::vector<const SpecValue*>& vals, std::int64_t serial) {
  // A part number reads like a maker's: its letters, the kind, a size code,
  // a value code and a suffix, e.g. "KNA0603FR-0710KL".
  std::string size;
  // Keeps the first four digits in the package name, wherever they stand: "SOT-23" gives "23" and
  // "LQFP-48(7x7)" gives "4877".
  for (char ch : pkg)
    if (ch >= '0' && ch <= '9' && size.size() < 4) size += ch;
  std::string value;
  // Only ASCII letters, digits and the point pass, so the bytes of signs such as "Ω" and "±" drop
  // out. The point becomes R, as is usual in such codes: "4.7kΩ" gives "4R7K".
  for (char ch : vals.empty() ? std::string() : vals[0]->text) {
    if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '.')
      value += ch == '.' ? 'R' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  // Long words are cut: "N-Channel" becomes "NCHANNEL" and then "NCHANN".
  if (value.size() > 6) value.resize(6);
  static const std::vector<std::string> suffix = {"T", "TR", "-7", "LT1G", "E3", "-13-F", "KL", "T5E", "NL", ""};
  char serial_code[16];
  std::snprintf(serial_code, sizeof serial_code, "%03llu", static_cast<unsigned long long>(serial % 1000));
  switch (rng.below(3)) {
    case 0: return prefix + sc.mpn_code + size + "-" + value + serial_code + rng.pick(suffix);
    case 1: return prefix + size + sc.mpn_code + value + "-" + serial_code + rng.pick(suffix);
    default: return prefix + sc.mpn_code + value + serial_code + size + rng.pick(suffix);
  }
}

// The kinds of part whose symbol and footprint the local parts API serves
// (the kinds its samples draw, _CAD_KINDS in tools/parts-api/partdata.py):
// package, subcategory and the values each parameter may have, where ""
// stands for a part that does not state the parameter. Only parts of these
// kinds are marked as having CAD data, so that every part the list marks
// "CAD" can be previewed and imported.
struct CadKind {
  // Both names are compared whole with those in build_model(), so renaming a package or
  // subcategory there means renaming it here too.
  std::string package, subcategory;
  std::vector<std::pair<std::string, std::set<std::string>>> params;
};

// vals and val_spec run side by side: val_spec[k] is the position in sc.specs of the parameter
// that vals[k] belongs to. A memory in SOIC-8 with I2C passes if its memory type is EEPROM or was
// left out, as that parameter is the fifth and so optional, but not if it says "NOR FLASH".
bool has_cad_sample(const Subcategory& sc, const PackageDef& pkg, const std::vector<const SpecValue*>& vals,
                    const std::vector<size_t>& val_spec) {
  static const std::vector<CadKind> kinds = {
      {"SOT-23", "Bipolar Transistors - BJT", {{"Transistor Type", {"NPN", "PNP"}}}},
      {"SOIC-8", "EEPROM / FLASH", {{"Interface", {"I2C"}}, {"Memory Type", {"EEPROM", ""}}}},
  };
  // A parameter that was not drawn for the part yields an empty text, which then has to be among
  // the accepted values like any other.
  auto stated = [&](const std::string& key) {
    for (size_t k = 0; k < vals.size(); ++k)
      if (sc.specs[val_spec[k]].key == key) return vals[k]->text;
    return std::string();
  };
  return std::any_of(kinds.begin(), kinds.end(), [&](const CadKind& kind) {
    return kind.package == pkg.name && kind.subcategory == sc.subcategory &&
           std::all_of(kind.params.begin(), kind.params.end(),
                       [&](const auto& param) { return param.second.count(stated(param.first)) > 0; });
  });
}

}  // namespace

// The names that Options::variant may hold besides the empty one, which stands for the default
// layout.
const std::vector<std::string>& variants() {
  static const std::vector<std::string> v = {"legacy-no-source", "no-ranges", "no-meta", "no-facets", "schema-0004",
                                             "rollback-journal"};
  return v;
}

// Returns no value on success and an error text otherwise. Options are checked before a file is
// touched. Zero parts is allowed and gives a library with its categories and 40 makers but no
// parts.
std::optional<std::string> generate(const Options& o) {
  auto layout = layout_of(o);
  if (!layout) return "unknown variant: " + o.variant;
  if (o.out.empty()) return std::string("no output file given");
  if (o.parts < 0) return std::string("the number of parts cannot be negative");
  const auto start = std::chrono::steady_clock::now();
  auto progress = [&](const char* what) {
    if (o.quiet) return;
    auto s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "ovgen: %6.1fs %s\n", s, what);
  };

  // The temporary file lies beside the target, so the final rename stays within one directory.
  // What an interrupted run left there is deleted first, since CREATE TABLE would fail on tables
  // that already exist.
  const std::string tmp = o.out + ".tmp";
  for (const char* ext : {"", "-journal", "-wal", "-shm"}) ::unlink((tmp + ext).c_str());

  // If opening fails, w still closes whatever handle SQLite handed out, after the message has been
  // copied from it.
  Db w;
  if (sqlite3_open_v2(tmp.c_str(), &w.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return std::string("cannot create ") + tmp + ": " + sqlite3_errmsg(w.db);
  // The error comes in as its own string because callers pass text that belongs to the connection,
  // and that text is gone once the connection is closed. Setting db to null keeps the destructor
  // from closing it again.
  auto fail = [&](std::string err) -> std::optional<std::string> {
    sqlite3_close_v2(w.db);
    w.db = nullptr;
    for (const char* ext : {"", "-journal", "-wal", "-shm"}) ::unlink((tmp + ext).c_str());
    return err;
  };
  // With no journal and no syncing a failed run cannot be rolled back; that costs nothing here
  // because fail() deletes the whole file. A negative cache size counts KiB, so this is 256 MiB.
  if (!w.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; PRAGMA temp_store=MEMORY;"))
    return fail(w.error);

  // The inserts into part_specs and facet_catalog name no columns, so the column order written
  // here must match the order in which those rows are bound.
  std::string schema;
  if (layout->meta) schema += "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);";
  schema +=
      "CREATE TABLE categories (id INTEGER PRIMARY KEY, category TEXT, subcategory TEXT);"
      "CREATE TABLE manufacturers (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE parts (lcsc INTEGER PRIMARY KEY, category_id INTEGER, manufacturer_id INTEGER, mfr TEXT,"
      " package TEXT, joints INTEGER, description TEXT, datasheet TEXT, stock INTEGER, unit_price REAL,"
      " basic INTEGER, preferred INTEGER, has_cad INTEGER, has_model INTEGER";
  schema += layout->source ? ", source TEXT, source_pn TEXT);" : ");";
  schema += layout->ranges
                ? "CREATE TABLE part_specs (lcsc INTEGER, key TEXT, value_text TEXT, value_num REAL, value_min REAL, value_max REAL);"
                : "CREATE TABLE part_specs (lcsc INTEGER, key TEXT, value_text TEXT, value_num REAL);";
  // The prefix indexes keep short prefix terms ("10k*", "SO*") from walking
  // every term of the index.
  schema += "CREATE VIRTUAL TABLE parts_fts USING fts5(lcsc, mfr, manufacturer, description, package, prefix='2 3');";
  if (layout->facets)
    schema += "CREATE TABLE facet_catalog (category_id INTEGER, key TEXT, kind TEXT, unit TEXT, part_count INTEGER);";
  // One transaction holds all rows and indexes until the COMMIT near the end, which spares the
  // cost of a transaction for each row.
  if (!w.exec(schema) || !w.exec("BEGIN")) return fail(w.error);

  if (layout->meta) {
    Stmt meta(w.db, "INSERT INTO meta(key, value) VALUES (?, ?)");
    if (layout->version && !meta.t(1, "schema_version").t(2, *layout->version).run()) return fail(sqlite3_errmsg(w.db));
    meta.t(1, "generator").t(2, "ovgen seed " + std::to_string(o.seed)).run();
    meta.t(1, "parts_total").t(2, std::to_string(o.parts)).run();
  }

  // The draws start here, in a fixed order: maker names, the order of makers in each kind, the
  // capacitance habit, then the parts.
  Rng rng(o.seed);
  const auto model = build_model();
  std::vector<double> sub_weights;
  for (const auto& s : model) sub_weights.push_back(s.weight);
  Weighted pick_sub(sub_weights);
  {
    // The id is the position in the model plus one. The parts and the facet rows calculate the
    // same number instead of looking it up.
    Stmt cat(w.db, "INSERT INTO categories(id, category, subcategory) VALUES (?, ?, ?)");
    for (size_t i = 0; i < model.size(); ++i)
      if (!cat.i(1, static_cast<std::int64_t>(i + 1)).t(2, model[i].category).t(3, model[i].subcategory).run())
        return fail(sqlite3_errmsg(w.db));
  }

  // Makers: a long tail whose size grows with the catalog; each kind of part
  // has its own order of makers, drawn Zipf-like, so a few makers dominate.
  const size_t maker_count = static_cast<size_t>(std::clamp<std::int64_t>(o.parts / 300, 40, 3000));
  // One maker for each 300 parts, within limits: up to 12000 parts there are 40, for 300000 parts
  // 1000, and from 900000 parts on 3000.
  const auto makers = manufacturer_names(rng, maker_count);
  {
    Stmt man(w.db, "INSERT INTO manufacturers(id, name) VALUES (?, ?)");
    for (size_t i = 0; i < makers.size(); ++i)
      if (!man.i(1, static_cast<std::int64_t>(i + 1)).t(2, makers[i]).run()) return fail(sqlite3_errmsg(w.db));
  }
  std::vector<double> zipf;
  // The second rank weighs about 0.47 of the first and the third about 0.30. The ranks are shared
  // by the kinds; maker_order below says which maker holds a rank in a given kind.
  for (size_t i = 0; i < makers.size(); ++i) zipf.push_back(1.0 / std::pow(static_cast<double>(i + 1), 1.1));
  Weighted pick_rank(zipf);
  std::vector<std::vector<size_t>> maker_order(model.size());
  for (auto& order : maker_order) {
    order.resize(makers.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A Fisher-Yates shuffle: the last open place is swapped with any place up to and including
    // itself. It uses Rng because std::shuffle may draw differently from one standard library to
    // another.
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
  }
  // Some makers write capacitance in microfarads ("0.1uF") rather than "100nF".
  std::vector<bool> writes_uf(makers.size());
  // Decided once for each maker, so that a maker writes its capacitances the same way throughout.
  for (size_t i = 0; i < makers.size(); ++i) writes_uf[i] = rng.chance(0.3);

  // Sampling tables made once, before the parts. pick_pkg[s] belongs to model[s], and
  // pick_val[s][k] to its parameter k, so they must be filled in the model's order.
  std::vector<Weighted> pick_pkg;
  std::vector<std::vector<Weighted>> pick_val(model.size());
  for (size_t s = 0; s < model.size(); ++s) {
    std::vector<double> pw;
    for (const auto& p : model[s].packages) pw.push_back(p.weight);
    pick_pkg.emplace_back(pw);
    for (const auto& sd : model[s].specs) {
      std::vector<double> vw = sd.weights;
      if (vw.empty()) {
        // Values nearer the middle of a list are the common ones.
        for (size_t k = 0; k < sd.values.size(); ++k) {
          // x runs from just above -0.5 to just below 0.5. Three values get weights of about 0.46,
          // 1.05 and 0.46; in a long list the ends weigh about 0.19 against 1.05 in the middle.
          double x = (static_cast<double>(k) + 0.5) / static_cast<double>(sd.values.size()) - 0.5;
          vw.push_back(std::exp(-8 * x * x) + 0.05);
        }
      }
      pick_val[s].emplace_back(vw);
    }
  }

  std::string part_sql =
      "INSERT INTO parts(lcsc, category_id, manufacturer_id, mfr, package, joints, description, datasheet, stock, "
      "unit_price, basic, preferred, has_cad, has_model";
  // Columns 15 and 16 exist only with the source fields, so the loop below binds them under the
  // same condition.
  part_sql += layout->source ? ", source, source_pn) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                             : ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  Stmt part(w.db, part_sql);
  Stmt spec(w.db, layout->ranges ? "INSERT INTO part_specs VALUES (?,?,?,?,?,?)" : "INSERT INTO part_specs VALUES (?,?,?,?)");
  // The rowid is the part's number, so a full-text match leads directly to the row in parts.
  Stmt fts(w.db, "INSERT INTO parts_fts(rowid, lcsc, mfr, manufacturer, description, package) VALUES (?,?,?,?,?,?)");
  if (!part.ok() || !spec.ok() || !fts.ok()) return fail(sqlite3_errmsg(w.db));

  // facet catalog counts: (subcategory index, spec index) -> parts
  std::vector<std::vector<std::int64_t>> facet_counts(model.size());
  for (size_t s = 0; s < model.size(); ++s) facet_counts[s].assign(model[s].specs.size(), 0);

  // Each part adds 1 to 9 to this number, so the first lies between 1001 and 1009. The numbers
  // only rise: none repeats as a primary key, and rows are added at the end of the table.
  std::int64_t lcsc = 1000;
  // The pointers refer into model, which does not change and outlives the loop. chosen and
  // chosen_idx always grow together, giving a value and the position of its parameter.
  std::vector<const SpecValue*> chosen;
  std::vector<size_t> chosen_idx;
  for (std::int64_t n = 0; n < o.parts; ++n) {
    lcsc += 1 + static_cast<std::int64_t>(rng.below(9));
    size_t s = pick_sub.sample(rng);
    const Subcategory& sc = model[s];
    // The draw gives a rank, and the kind's own order turns it into a maker, so the leading maker
    // differs between kinds.
    size_t maker = maker_order[s][pick_rank.sample(rng)];
    const PackageDef& pkg = sc.packages[pick_pkg[s].sample(rng)];

    chosen.clear();
    chosen_idx.clear();
    for (size_t k = 0; k < sc.specs.size(); ++k) {
      // The first four parameters take no draw for their presence. Each later one is kept half of
      // the time.
      if (k >= 4 && !rng.chance(0.5)) continue;
      if (chosen.size() >= 6) break;
      chosen.push_back(&sc.specs[k].values[pick_val[s][k].sample(rng)]);
      chosen_idx.push_back(k);
    }

    // Description: the leading values, the kind of part, the package.
    std::string desc;
    for (size_t k = 0; k < chosen.size() && k < 3; ++k) {
      std::string text = chosen[k]->text;
      // Applies from 1 nF to just under 1 uF: 1e-7 F becomes "0.1uF". From 1 uF up the text says
      // uF already, and below 1 nF it stays in pF. Only the description changes; the parameter row
      // keeps "100nF", so the two can differ for one part.
      if (sc.specs[chosen_idx[k]].unit == "F" && writes_uf[maker] && chosen[k]->num && *chosen[k]->num < 1e-6 &&
          *chosen[k]->num >= 1e-9)
        text = trim_number(*chosen[k]->num * 1e6) + "uF";
      desc += text + " ";
    }
    desc += sc.noun;
    if (!pkg.name.empty() && pkg.name != "-") desc += " " + pkg.name;

    std::string mpn = mpn_for(rng, sc, maker_prefix(makers[maker], maker), pkg.name, chosen, n);
    // Half of the parts have no stock. The others get at least 1 and less than two million, most
    // of the range being spread by order of magnitude.
    std::int64_t stock = rng.chance(0.5) ? 0 : static_cast<std::int64_t>(rng.log_uniform(1, 2e6));
    std::optional<double> price;
    // About 3 parts in 100 have no price and store NULL. Others are rounded to five decimals; the
    // lowest price in the model, 0.0005, is far enough above that step never to become 0.
    if (!rng.chance(0.03)) price = std::round(rng.log_uniform(sc.price_lo, sc.price_hi) * 1e5) / 1e5;
    int joints = pkg.joints;
    // With no joints from the package, the first parameter's number is used if it has one. Failing
    // that, the next line draws 2 to 31, so no part is stored with zero.
    if (joints == 0 && !chosen.empty() && chosen[0]->num) joints = static_cast<int>(*chosen[0]->num);
    if (joints == 0) joints = 2 + static_cast<int>(rng.below(30));
    bool basic = rng.chance(0.04);
    // Drawn only for parts that are not basic, so a part is never both.
    bool preferred = !basic && rng.chance(0.03);
    std::string datasheet = rng.chance(0.05) ? "" : "https://datasheets.orvanta.example/" + std::to_string(lcsc) + ".pdf";

    part.i(1, lcsc).i(2, static_cast<std::int64_t>(s + 1)).i(3, static_cast<std::int64_t>(maker + 1)).t(4, mpn).t(5, pkg.name);
    part.i(6, joints).t(7, desc).t(8, datasheet).i(9, stock).d(10, price).i(11, basic).i(12, preferred);
    // Four in five parts of a kind with CAD data have it. The draw is made for
    // every part, so that the rest of the catalog does not depend on which
    // kinds have CAD data.
    const bool cad_drawn = rng.chance(0.8);
    const bool has_model = rng.chance(0.55);
    part.i(13, cad_drawn && has_cad_sample(sc, pkg, chosen, chosen_idx)).i(14, has_model);
    // This draw is made only when the source columns exist, so from the second part on the
    // legacy-no-source catalog holds other parts than the default one for the same seed.
    if (layout->source) {
      if (rng.chance(0.03)) part.t(15, "digikey").t(16, mpn + "-ND");
      else part.t(15, "jlc").t(16, "C" + std::to_string(lcsc));
    }
    if (!part.run()) return fail(sqlite3_errmsg(w.db));

    for (size_t k = 0; k < chosen.size(); ++k) {
      const SpecDef& sd = sc.specs[chosen_idx[k]];
      const SpecValue& v = *chosen[k];
      spec.i(1, lcsc).t(2, sd.key).t(3, v.text).d(4, v.num);
      if (layout->ranges) spec.d(5, v.min).d(6, v.max);
      if (!spec.run()) return fail(sqlite3_errmsg(w.db));
      // A parameter is chosen at most once for a part, so this counts parts, not just rows.
      ++facet_counts[s][chosen_idx[k]];
    }
    // The number goes in twice: as the rowid for joining, and as text so that a search can find
    // it.
    fts.i(1, lcsc).t(2, std::to_string(lcsc)).t(3, mpn).t(4, makers[maker]).t(5, desc).t(6, pkg.name);
    if (!fts.run()) return fail(sqlite3_errmsg(w.db));
    if (!o.quiet && n > 0 && n % 200000 == 0) progress((std::to_string(n) + " parts").c_str());
  }
  progress("rows written");

  if (layout->facets) {
    Stmt fc(w.db, "INSERT INTO facet_catalog VALUES (?,?,?,?,?)");
    for (size_t s = 0; s < model.size(); ++s) {
      for (size_t k = 0; k < model[s].specs.size(); ++k) {
        // A parameter that no part states gets no row, so a small catalog lists fewer facets than
        // the model has.
        if (!facet_counts[s][k]) continue;
        const SpecDef& sd = model[s].specs[k];
        // Ranges are recorded as "numeric" too, like single numbers; only enumerated parameters
        // differ.
        fc.i(1, static_cast<std::int64_t>(s + 1)).t(2, sd.key).t(3, sd.kind == Kind::Enum ? "enum" : "numeric");
        // A parameter without a unit stores NULL, not an empty text.
        if (sd.unit.empty()) fc.null(4);
        else fc.t(4, sd.unit);
        if (!fc.i(5, facet_counts[s][k]).run()) return fail(sqlite3_errmsg(w.db));
      }
    }
  }

  // The parameter lookup every filter makes; the library cannot be read
  // at speed without it.
  std::string indexes = "CREATE INDEX idx_part_specs_lcsc_key ON part_specs(lcsc, key, value_text);";
  // A bare library keeps just the index above and also skips ANALYZE further down.
  if (!o.bare) {
    indexes +=
        "CREATE INDEX idx_part_specs_key_value ON part_specs(key, value_text, lcsc);"
        "CREATE INDEX idx_parts_stock ON parts(stock, category_id, manufacturer_id, package, mfr, description);"
        "CREATE INDEX idx_parts_category ON parts(category_id, stock, manufacturer_id, package);"
        "CREATE INDEX idx_parts_manufacturer ON parts(manufacturer_id, stock, category_id, package);"
        "CREATE INDEX idx_parts_package ON parts(package, stock, category_id, manufacturer_id);"
        // The value facets and the lists with a search text look parts up by
        // number row after row only to read stock and the join keys: this
        // index answers those lookups from a much smaller tree than the table.
        "CREATE INDEX idx_parts_lcsc_cover ON parts(lcsc, stock, category_id, manufacturer_id, package);"
        "CREATE INDEX idx_categories_names ON categories(category, subcategory);"
        "CREATE INDEX idx_manufacturers_name ON manufacturers(name);";
    if (layout->facets) indexes += "CREATE INDEX idx_facet_catalog_category ON facet_catalog(category_id, key);";
  }
  // The indexes come after the rows, so each is built in one pass instead of being updated at
  // every insert.
  if (!w.exec(indexes)) return fail(w.error);
  progress("indexes built");
  // Merges the pieces that the inserts left in the full-text index into one, so a search has a
  // single structure to read.
  if (!w.exec("INSERT INTO parts_fts(parts_fts) VALUES('optimize');")) return fail(w.error);
  progress("full-text index merged");
  if (!w.exec("COMMIT")) return fail(w.error);
  // Has to follow the index step, because it gathers statistics about those indexes for the query
  // planner.
  if (!o.bare && !w.exec("ANALYZE;")) return fail(w.error);
  // The journal mode can be changed to or from WAL only outside a transaction, hence after COMMIT.
  // WAL is recorded in the file itself and applies to whoever opens it later.
  if (!w.exec(layout->wal ? "PRAGMA journal_mode=WAL;" : "PRAGMA journal_mode=DELETE;")) return fail(w.error);
  progress("statistics written");
  if (sqlite3_close_v2(w.db) != SQLITE_OK) return fail("cannot close the library");
  w.db = nullptr;

  // A journal left by an earlier file of the same name must never be
  // replayed into this one.
  for (const char* ext : {"-journal", "-wal", "-shm"}) ::unlink((o.out + ext).c_str());
  std::error_code ec;
  // The rename replaces an older library of that name in one step. The form with an error code
  // does not throw, so a failure is returned as text like the others.
  std::filesystem::rename(tmp, o.out, ec);
  if (ec) {
    ::unlink(tmp.c_str());
    return "cannot move the library into place: " + ec.message();
  }
  progress("done");
  return std::nullopt;
}

}  // namespace ovgen
