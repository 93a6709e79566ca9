// The index enumerators and base-line patterns of the trial engine.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "indexing/index_enumerators.h"

namespace pulx {
namespace {

using Triple = std::tuple<int, int, int>;

// next_hkl_bounded works as a resumable loop: the caller keeps more, h, k and l between calls,
// starts them at zero and takes a triple after each call that leaves more set. Here h runs
// fastest, then k, then l, each up to 2, and a triple whose sum exceeds 3 is passed over, so
// (1,2,0) is followed by (0,0,1) and (2,2,0) does not appear.
TEST(IndexEnumerators, BoundedGivesTheTriplesInItsOrderThenStops) {
  const std::vector<Triple> expect{{1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {0, 2, 0},
                                   {1, 2, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 1, 1}, {1, 1, 1},
                                   {0, 2, 1}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
  int more = 0, h = 0, k = 0, l = 0;
  std::vector<Triple> got;
  // The bound turns an enumerator that does not finish into a failed comparison instead of an
  // endless test.
  for (int guard = 0; guard < 100; ++guard) {
    next_hkl_bounded(2, 2, 2, 3, 1, more, h, k, l);
    if (!more) break;
    got.emplace_back(h, k, l);
  }
  EXPECT_EQ(got, expect);
  // The call that clears more also puts the indices back to zero.
  EXPECT_EQ(Triple(h, k, l), Triple(0, 0, 0));
}

// Mode 2 gives the 16 triples of mode 1 and puts (-h, k, l) straight after those with both h and l
// above zero, which makes 16 + 4 = 20.
TEST(IndexEnumerators, BoundedModeTwoFollowsEachTripleWithItsNegativePartner) {
  int more = 0, h = 0, k = 0, l = 0;
  std::vector<Triple> got;
  for (int guard = 0; guard < 100; ++guard) {
    next_hkl_bounded(2, 2, 2, 3, 2, more, h, k, l);
    if (!more) break;
    got.emplace_back(h, k, l);
  }
  int partners = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    auto [a, b, c] = got[i];
    // A partner has a negative product here, so it is not itself expected to have a follower.
    if (a * c > 0) {
      ASSERT_LT(i + 1, got.size());
      EXPECT_EQ(got[i + 1], Triple(-a, b, c));
      ++partners;
    }
  }
  EXPECT_EQ(partners, 4);  // (1,0,1), (2,0,1), (1,1,1), (1,0,2)
  const auto it = std::find(got.begin(), got.end(), Triple(1, 0, 1));
  ASSERT_NE(it, got.end());
  EXPECT_EQ(*(it + 1), Triple(-1, 0, 1));
  EXPECT_EQ(got.size(), 20u);
}

TEST(IndexEnumerators, OrderedCoversEachAllowedTripleOnce) {
  for (int free_l : {0, 1}) {
    const int hmax = 4, kmax = 3, lmax = 3, smax = 6;
    std::set<Triple> expect;
    for (int h = 0; h <= hmax; ++h)
      for (int k = 0; k <= std::min(h, kmax); ++k)
        for (int l = 0; l <= lmax; ++l) {
          if (h + k + l == 0) continue;
          // With free_l 0 the indices must satisfy h >= k >= l, so (1,0,1) is left out; with
          // free_l 1 it is allowed. (4,3,0) has the sum 7 and is left out in both passes.
          if (!free_l && l > k) continue;
          if (h + k + l > smax && !(free_l && h == 0 && k == 0)) continue;
          expect.insert({h, k, l});
        }
    std::set<Triple> got;
    int more = 0, h = 0, k = 0, l = 0, n = 0;
    for (int guard = 0; guard < 1000; ++guard) {
      next_hkl_ordered(hmax, kmax, lmax, smax, free_l, more, h, k, l);
      if (!more) break;
      ++n;
      got.insert({h, k, l});
    }
    // The set swallows repeats, so the calls are counted separately to show them.
    EXPECT_EQ(n, static_cast<int>(got.size())) << "no triple twice, free_l " << free_l;
    EXPECT_EQ(got, expect) << "free_l " << free_l;
  }
}

// The box holds 7 * 5 * 5 = 175 triples; without the origin 174 remain, which form 87 pairs. The
// enumerator may give either member of a pair, so both sides are compared by their canonical
// member.
TEST(IndexEnumerators, TriclinicGivesOneTriplePerFriedelPairWithItsValue) {
  const int hmax = 3, kmax = 2, lmax = 2;
  const std::array<float, 6> coef{0.011f, 0.023f, 0.017f, 0.003f, -0.002f, 0.004f};
  std::set<Triple> pairs;  // canonical member of each pair
  auto canonical = [](int h, int k, int l) {
    const Triple a{h, k, l}, b{-h, -k, -l};
    // Tuples compare from h onwards, so (-1,2,0) and (1,-2,0) both become (1,-2,0).
    return std::max(a, b);
  };
  for (int h = -hmax; h <= hmax; ++h)
    for (int k = -kmax; k <= kmax; ++k)
      for (int l = -lmax; l <= lmax; ++l)
        if (h || k || l) pairs.insert(canonical(h, k, l));
  std::set<Triple> got;
  int more = 0, n = 0;
  float q = 0.0f;
  TriclinicIndexState s;
  std::vector<Triple> first;
  for (int guard = 0; guard < 10000; ++guard) {
    next_hkl_triclinic(hmax, kmax, lmax, coef, q, more, s);
    if (!more) break;
    ++n;
    if (first.size() < 3) first.emplace_back(s.h, s.k, s.l);
    got.insert(canonical(s.h, s.k, s.l));
    // The coefficients stand in the order h*h, k*k, l*l, h*k, h*l, k*l, and the cross terms are
    // not doubled.
    const float expect = coef[0] * s.h * s.h + coef[1] * s.k * s.k + coef[2] * s.l * s.l + coef[3] * s.h * s.k +
                         coef[4] * s.h * s.l + coef[5] * s.k * s.l;
    EXPECT_NEAR(q, expect, 1e-6) << s.h << " " << s.k << " " << s.l;
    if (s.l == 0) EXPECT_GE(s.k, 0);
  }
  EXPECT_EQ(n, static_cast<int>(pairs.size()));
  EXPECT_EQ(got, pairs);
  EXPECT_EQ(first[0], Triple(1, 0, 0));
}

TEST(IndexEnumerators, TriclinicPatternsRunLikeAnOdometerOverDistinctPatterns) {
  // The table's coefficients are those of its indices.
  for (int p = 1; p <= 12; ++p) {
    const auto& t = kTriclinicPatterns[static_cast<std::size_t>(p)];
    EXPECT_EQ(t.h2, t.h * t.h);
    const std::array<int, 5> c{t.k * t.k, t.l * t.l, t.h * t.k, t.h * t.l, t.k * t.l};
    EXPECT_EQ(t.c, c) << p;
  }
  TriclinicMatrix m{};
  std::array<float, 6> reduced{}, value{0.0f, 0.05f, 0.07f, 0.09f, 0.11f, 0.13f};
  std::array<int, 6> pattern{};
  const float s = 0.02f;
  int more = 0;
  long choices = 0;
  std::set<std::array<int, 6>> seen;
  // The arguments carry the odometer's position from one call to the next, so the loop must not
  // change them.
  for (;;) {
    next_triclinic_patterns(m, reduced, value, more, s, pattern);
    if (!more) break;
    ++choices;
    EXPECT_TRUE(pattern[1] == 1 || pattern[1] == 3 || pattern[1] == 5 || pattern[1] == 7) << pattern[1];
    std::set<int> distinct(pattern.begin() + 1, pattern.end());
    // Two lines with the same pattern would give the matrix two equal rows, and the system could
    // not be solved.
    ASSERT_EQ(distinct.size(), 5u);
    seen.insert(pattern);
    if (choices % 997 == 1) {
      for (int pos = 1; pos <= 5; ++pos) {
        const auto& t = kTriclinicPatterns[static_cast<std::size_t>(pattern[static_cast<std::size_t>(pos)])];
        // The h*h term is taken as known with coefficient s and moved to the line's side: a
        // pattern with h2 = 1 at position 1 leaves 0.05 - 0.02 = 0.03. The matrix row then holds
        // the factors of the other five coefficients.
        EXPECT_FLOAT_EQ(reduced[static_cast<std::size_t>(pos)], value[static_cast<std::size_t>(pos)] - t.h2 * s);
        for (int r = 1; r <= 5; ++r)
          EXPECT_EQ(m[static_cast<std::size_t>(pos)][static_cast<std::size_t>(r)], t.c[static_cast<std::size_t>(r - 1)]);
      }
    }
  }
  // Four patterns are open to position 1, and each later position takes one of those still unused
  // among the twelve: 4 * 7920 = 31680.
  EXPECT_EQ(choices, 4L * 11 * 10 * 9 * 8);
  EXPECT_EQ(static_cast<long>(seen.size()), choices) << "no choice twice";
}

TEST(IndexEnumerators, TriclinicBaseSetsComeInTheirNineSteps) {
  // The values differ from each other, so a set shows which positions of L it took: 18 is L[8].
  const std::array<int, 9> L{10, 11, 12, 13, 14, 15, 16, 17, 18};
  int first = 0, step = 0;
  std::array<int, 5> current{}, set{};
  EXPECT_FALSE(next_triclinic_base_set(L, first, current, step, set));
  EXPECT_EQ(first, 10);
  const std::vector<std::array<int, 5>> expect{
      {11, 12, 13, 14, 15}, {11, 12, 13, 14, 16}, {11, 12, 13, 14, 17}, {11, 12, 13, 15, 16}, {11, 12, 13, 15, 17},
      {11, 12, 14, 15, 17}, {11, 12, 14, 15, 16}, {11, 12, 13, 14, 18}, {11, 12, 14, 16, 17}};
  std::vector<std::array<int, 5>> got;
  // The opening call with step 0 gives no set but leaves step non-zero; step is back at 0 once the
  // ninth set has been delivered, and that call still returns true.
  while (step != 0 && got.size() < 20) {
    ASSERT_TRUE(next_triclinic_base_set(L, first, current, step, set));
    got.push_back(set);
  }
  EXPECT_EQ(got, expect);
}

}  // namespace
}  // namespace pulx
