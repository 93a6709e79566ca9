/*
 * Checks generate_pattern_reflections against a reference table read from a fixture file and
 * against a count worked out here by direct summation over the indices. The generator takes
 * nothing but a status, so cell, symmetry, wavelength and two-theta range have to be set in the
 * global blocks before each call. It answers through the rows of xrefl, the count in reflcnt.nref
 * and the largest indices in jobopts. The last test covers the helpers that pack indices, sort and
 * turn rho into two-theta.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "core/run_blocks.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_generation.h"
#include "pattern/tests/pattern_test_support.h"

namespace pulx {
namespace {

using testing_support::fixture_path;
using testing_support::use_cell_and_group;

struct RefRow {
  int h, k, l, mult, eps, phase;
  double tth;
};
// count is the expected length of the whole list and is checked apart from rows, so rows may hold
// just a part of it.
struct RefCase {
  std::string symbol;
  float cell[6];
  float wavelength, first, last;
  int count;
  std::vector<RefRow> rows;
};

std::vector<RefCase> read_cases() {
  std::ifstream in(fixture_path("reflections_gemmi.txt"));
  std::vector<RefCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A case line has five parts divided by "|": symbol, six cell values, wavelength, first and
    // last two-theta, and count. The divider lets the symbol contain blanks. The lines after it
    // belong to that case, so a row must never come before the first case line.
    if (line.rfind("case ", 0) == 0) {
      RefCase c;
      std::stringstream ss(line.substr(5));
      std::string part;
      std::getline(ss, c.symbol, '|');
      std::getline(ss, part, '|');
      std::stringstream cs(part);
      for (float& v : c.cell) cs >> v;
      std::getline(ss, part, '|');
      c.wavelength = std::stof(part);
      std::getline(ss, part, '|');
      std::stringstream rs(part);
      rs >> c.first >> c.last;
      std::getline(ss, part, '|');
      c.count = std::stoi(part);
      cases.push_back(c);
      continue;
    }
    RefRow r;
    std::stringstream rs(line);
    rs >> r.h >> r.k >> r.l >> r.mult >> r.eps >> r.phase >> r.tth;
    cases.back().rows.push_back(r);
  }
  return cases;
}

// Returns void because ASSERT_TRUE leaves the function without a value; the result comes back in
// status.
void generate(const RefCase& c, int& status) {
  ASSERT_TRUE(use_cell_and_group(c.cell, c.symbol)) << c.symbol;
  datasets.wavelength = c.wavelength;
  patrange.first_tth() = c.first;
  patrange.last_tth() = c.last;
  jobopts.reference_switch = 0;
  generate_pattern_reflections(status);
}

// Phase restriction of a code: -1 free, else the phase modulo 180.
int restricted_phase(int code) {
  if (code == 1) return -1;
  if (code == 13) return 0;
  // Codes go in steps of 15 degrees: 7 gives 15 x 6 = 90, and 19 gives 270, which is reduced to 90
  // because phases 180 apart belong to the same restriction.
  return (15 * (code - 1)) % 180;
}

TEST(ReflectionGeneration, AgreesWithGemmiForEveryCrystalSystem) {
  std::vector<RefCase> cases = read_cases();
  ASSERT_GE(cases.size(), 10u);
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.symbol);
    int status = 0;
    generate(c, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(reflcnt.nref, c.count);
    // Rows are found by their indices and not by position, as reflections of equal two-theta may
    // come in another order. The fixture has to name the same representative of a set of
    // equivalents as the generator.
    std::map<std::tuple<int, int, int>, int> row_of;
    for (int r = 1; r <= reflcnt.nref; ++r) {
      row_of[{xrefl.i(r, 1), xrefl.i(r, 2), xrefl.i(r, 3)}] = r;
      if (r > 1) EXPECT_LE(xrefl.rv(r - 1, 12), xrefl.rv(r, 12));
    }
    for (const RefRow& g : c.rows) {
      auto it = row_of.find({g.h, g.k, g.l});
      ASSERT_NE(it, row_of.end()) << g.h << " " << g.k << " " << g.l;
      const int r = it->second;
      EXPECT_EQ(xrefl.i(r, 6), g.mult) << g.h << g.k << g.l;
      const int hkl[3] = {g.h, g.k, g.l};
      float eps = 0;
      int mult = 0;
      reflection_multiplicity(hkl, eps, mult);
      EXPECT_EQ(static_cast<int>(eps), g.eps) << g.h << g.k << g.l;
      const int code = xrefl.i(r, 5) % 32;
      // In a centric group the phase is 0 or 180, which is code 13; the phase in the fixture is
      // not compared there.
      if (symblock.centric == 1) {
        EXPECT_EQ(code, 13);
      } else {
        EXPECT_EQ(restricted_phase(code), g.phase) << g.h << " " << g.k << " " << g.l << " code " << code;
      }
      EXPECT_NEAR(xrefl.rv(r, 12), g.tth, 2e-3);
      // A generated row starts as a group of one, with a small intensity that is not zero and no
      // width yet.
      EXPECT_EQ(xrefl.i(r, 4), 1);
      EXPECT_FLOAT_EQ(xrefl.rv(r, 10), 0.0001f);
      EXPECT_EQ(xrefl.rv(r, 13), 0.0f);
    }
  }
}

TEST(ReflectionGeneration, SiliconListsTwelveReflectionsWithTheirLargestIndices) {
  for (const RefCase& c : read_cases()) {
    if (c.symbol != "f d 3 m") continue;
    int status = 0;
    generate(c, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(reflcnt.nref, 12);
    // 222 and 442: allowed by the space group though Si gives them nothing.
    bool r222 = false, r442 = false;
    for (int r = 1; r <= reflcnt.nref; ++r) {
      if (xrefl.i(r, 1) == 2 && xrefl.i(r, 2) == 2 && xrefl.i(r, 3) == 2) r222 = true;
      if (xrefl.i(r, 1) == 4 && xrefl.i(r, 2) == 4 && xrefl.i(r, 3) == 2) r442 = true;
    }
    EXPECT_TRUE(r222);
    EXPECT_TRUE(r442);
    EXPECT_EQ(jobopts.hmax, 5);
    EXPECT_EQ(jobopts.kmax, 5);
    EXPECT_EQ(jobopts.lmax, 5);
    // Leaving after the matching case means that the FAIL below is reached when the fixture lacks
    // it, so the test cannot pass without checking anything.
    return;
  }
  FAIL() << "no f d 3 m case in the fixture";
}

TEST(ReflectionGeneration, MoreThan3000ReflectionsIsRefused) {
  // At 60 degrees d is 1.54, so the sphere holds about 4.19 x 17550 / 1.54^3 = 20000 lattice
  // points, or some 10000 Friedel pairs, far above 3000.
  const float cell[6] = {25.0f, 26.0f, 27.0f, 90.0f, 90.0f, 90.0f};
  ASSERT_TRUE(use_cell_and_group(cell, "p 1"));
  datasets.wavelength = 1.5406f;
  patrange.first_tth() = 5.0f;
  patrange.last_tth() = 60.0f;
  // An arbitrary mark: finding it again after the call shows that a refused run leaves the count
  // alone.
  reflcnt.nref = 17;
  int status = 0;
  generate_pattern_reflections(status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(reflcnt.nref, 17);  // not set
}

TEST(ReflectionGeneration, ReflectionsBeyondTheIndexLimitAreCountedInTheListing) {
  // A needle cell: along a the range reaches h = 2 sin(40 deg) / 1.5406 x
  // 150 = 125, beyond the limit of 100.  In P m m m the unique reflections
  // are those with h, k, l >= 0; the ones with h > 100 are left out.
  testing_support::TempDir dir;
  testing_support::ListingCapture listing(dir);
  const float cell[6] = {150.0f, 3.0f, 3.0f, 90.0f, 90.0f, 90.0f};
  ASSERT_TRUE(use_cell_and_group(cell, "p m m m"));
  datasets.wavelength = 1.5406f;
  patrange.first_tth() = 5.0f;
  patrange.last_tth() = 80.0f;
  jobopts.reference_switch = 0;
  int status = 0;
  generate_pattern_reflections(status);
  ASSERT_EQ(status, 0);
  const double s1 = std::sin(2.5 * M_PI / 180.0) / 1.5406, s2 = std::sin(40.0 * M_PI / 180.0) / 1.5406;
  int inside = 0, beyond = 0;
  // The loops reach past the range on each axis: h needs 125, while k and l need 3 x 0.83 = 2.5.
  for (int h = 0; h <= 200; ++h)
    for (int k = 0; k <= 10; ++k)
      for (int l = 0; l <= 10; ++l) {
        const double rho = (h * h / 22500.0 + k * k / 9.0 + l * l / 9.0) / 4.0;
        // Skips 0 0 0, and widens both limits by one part in ten thousand so that rounding does
        // not drop a reflection on the edge.
        if ((h | k | l) == 0 || rho < s1 * s1 * 0.9999 || rho > s2 * s2 * 1.0001) continue;
        (h > 100 ? beyond : inside)++;
      }
  ASSERT_GT(beyond, 0);
  EXPECT_EQ(reflcnt.nref, inside);
  const std::string text = listing.text();
  EXPECT_NE(text.find(std::to_string(beyond) + " reflections of the two-theta range are left out"), std::string::npos)
      << text;
  EXPECT_NE(text.find("generation limit of 100"), std::string::npos) << text;
  EXPECT_NE(text.find("the range reaches |h| 125,"), std::string::npos) << text;
}

TEST(ReflectionGeneration, UtilitiesRoundTrip) {
  int h = 0, k = 0, l = 0;
  // Here k and l are stored with 256 added, which keeps them positive in their nine bits, while h
  // is stored as it is.
  unpack_hkl_9bit(262144 * 3 + 512 * (-2 + 256) + (5 + 256), h, k, l);
  EXPECT_EQ(std::make_tuple(h, k, l), std::make_tuple(3, -2, 5));
  std::int32_t word = pack_hkl_7bit(-64, 63, 0) + 2097152;
  int hkl[3];
  unpack_hkl_7bit(word, hkl);
  EXPECT_EQ(std::make_tuple(hkl[0], hkl[1], hkl[2]), std::make_tuple(-64, 63, 0));
  // Each index gets 64 added and seven bits: 0 x 16384 + 127 x 128 + 64 = 16320.
  EXPECT_EQ(word, 16320);

  float values[] = {3.0f, 1.0f, 2.0f, 1.0f};
  int comp[] = {10, 11, 12, 13};
  sort_ascending(values, comp, 4);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[3], 3.0f);
  // The companions move with their values. Those of the two equal values, 11 and 13, are not
  // checked, so their order is left open.
  EXPECT_EQ(comp[3], 10);
  EXPECT_EQ(comp[2], 12);

  datasets.wavelength = 1.5406f;
  EXPECT_NEAR(two_theta_from_rho(0.25f / (3.1355f * 3.1355f)), 28.44f, 0.01f);
  // Here sin(theta) would be 1.5406 x sqrt(10) = 4.87, which no angle has, and the result is held
  // at 180.
  EXPECT_FLOAT_EQ(two_theta_from_rho(10.0f), 180.0f);
}

}  // namespace
}  // namespace pulx
