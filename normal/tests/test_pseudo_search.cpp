// The automatic search for pseudo-translation conditions on constructed
// reflection sets: strong reflections obeying a known condition, weak
// ones everywhere else.
#include <gtest/gtest.h>

#include <functional>

#include "normal/pseudo_search.h"

namespace pulx {
namespace {

// Every reflection of the box |h|, |k|, |l| <= 6 (the origin left out):
// E^2 = 2.5 where `strong` holds, 0.1 elsewhere.
std::vector<SearchReflection> box(const std::function<bool(int, int, int)>& strong) {
  std::vector<SearchReflection> r;
  for (int h = -6; h <= 6; ++h)
    for (int k = -6; k <= 6; ++k)
      for (int l = -6; l <= 6; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        r.push_back({h, k, l, strong(h, k, l) ? 2.5 : 0.1});
      }
  return r;
}

TEST(PseudoSearch, FindsTheConditionTheStrongReflectionsObey) {
  struct Case {
    const char* what;
    int lattice;
    std::function<bool(int, int, int)> strong;
    std::vector<PseudoCondition> want;
  } cases[] = {
      {"no strong reflection", 1, [](int, int, int) { return false; }, {}},
      {"h even only", 1, [](int h, int, int) { return h % 2 == 0; }, {{1, 0, 0, 2}}},
      {"l a multiple of 3", 1, [](int, int, int l) { return l % 3 == 0; }, {{0, 0, 1, 3}}},
      {"h+k even, primitive", 1, [](int h, int k, int) { return (h + k) % 2 == 0; }, {{1, 1, 0, 2}}},
      // The C centring is the lattice itself, not a pseudo-translation.
      {"h+k even, C lattice", 4, [](int h, int k, int) { return (h + k) % 2 == 0; }, {}},
      {"h+k+l even, primitive", 1, [](int h, int k, int l) { return (h + k + l) % 2 == 0; }, {{1, 1, 1, 2}}},
      // The I centring (1, 1, 1) mod 2 is refused on the exact integers; the
      // same class written (1, -1, 1) is tested like any other trial.
      {"h+k+l even, I lattice", 5, [](int h, int k, int l) { return (h + k + l) % 2 == 0; }, {{1, -1, 1, 2}}},
  };
  for (const Case& c : cases) {
    auto got = search_pseudo_conditions(c.lattice, 1.0, box(c.strong), false);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << c.what;
  }
}

TEST(PseudoSearch, AxisPeriodIsDroppedAtThreeTenthsOfTheStrongIntensity) {
  // Bins of axis h: 2 and 3.  Period 2 is violated by the E^2 of bin 3.
  auto period = [](double bin3) {
    AxisHistogram hist{};
    hist[0][2] = 1.0 - bin3;
    hist[0][3] = bin3;
    std::array<int, 3> p{1, 1, 1};
    const int count = axis_periods(hist, p, 0.5, {});
    EXPECT_EQ(count, p[0] > 1 ? 2 : 1);
    return p[0];
  };
  EXPECT_EQ(period(0.29), 2);
  EXPECT_EQ(period(0.30), 1);  // exactly 0.3 of the total drops it
  // The period climbs along populated multiples that are not violated.
  AxisHistogram hist{};
  hist[1][4] = 1.0;
  hist[1][8] = 1.0;
  hist[1][12] = 1.0;
  std::array<int, 3> p{1, 1, 1};
  axis_periods(hist, p, 0.5, {});
  EXPECT_EQ(p[1], 4);  // 2 is not populated; 8 and 12 are violated by 12 and 4, 8
  // A condition already in the table excludes its modulus on its axis.
  AxisHistogram even{};
  even[0][2] = even[0][4] = even[0][6] = 1.0;
  p = {1, 1, 1};
  axis_periods(even, p, 0.5, {{1, 0, 0, 2, 0, 1}});
  EXPECT_EQ(p[0], 1);
}

TEST(PseudoSearch, SmallArithmetic) {
  EXPECT_EQ(lcm_of_three(2, 3, 4), 12);
  EXPECT_EQ(lcm_of_three(4, 6, 8), 24);
  EXPECT_EQ(lcm_of_three(1, 1, 1), 1);
  EXPECT_EQ(lcm_of_three(6, 6, 6), 6);
  struct Case {
    int x, y, z, q;
    bool pass;
  } cases[] = {{1, 0, 2, 1, true}, {2, 0, 4, 1, false}, {2, 0, 4, 3, true}, {3, 6, 9, 3, false}, {3, 6, 9, 2, true}};
  for (const Case& c : cases) EXPECT_EQ(divisor_test(c.x, c.y, c.z, c.q), c.pass) << c.x << c.y << c.z << c.q;
  EXPECT_TRUE(lattice_conditions(1).empty());
  EXPECT_EQ(lattice_conditions(6).size(), 3u);
  EXPECT_EQ(lattice_conditions(7)[0], (PseudoCondition{-1, 1, 1, 3}));
}

TEST(PseudoSearch, RedundantSingleAxisConditionIsDroppedOnce) {
  // Strong: h even and h + 2k = 0 mod 4.  The pair differences give
  // periods on h and k; the two-index condition implies h even, so the
  // single-axis condition goes, and the search never looks at it again.
  auto got = search_pseudo_conditions(
      1, 1.0, box([](int h, int k, int) { return h % 2 == 0 && ((h + 2 * k) % 4 + 4) % 4 == 0; }), false);
  ASSERT_FALSE(got.empty());
  for (const PseudoCondition& c : got) {
    EXPECT_GE(c.m, 2);
    EXPECT_FALSE(c.a == 1 && c.b == 0 && c.c == 0 && c.m == 2) << "h = 2n is implied by the others";
  }
}

}  // namespace
}  // namespace pulx
