// Reflections that coincide by the lattice symmetry of the cell's metric,
// and the zero-and-cell block solved over the changes that keep them
// together.
#include "extraction/metric_overlaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/tests/pattern_fixture.h"
#include "profile/profile_derivatives.h"

namespace pulx::testing {
namespace {

class MetricOverlaps : public ::testing::Test {
 protected:
  void SetUp() override { reset_extraction_blocks(); }
  void TearDown() override { reset_extraction_blocks(); }

  // A P 1 list on the given cell, 2-theta from its metric.
  void cell_and_reflections(double a, double b, double c, double al, double be, double ga,
                            const std::vector<Hkl>& list) {
    pat.set_cell(a, b, c, al, be, ga, 1);
    pat.set_reflections(list);
    for (int r = 1; r <= pat.nref; ++r) {
      const double h = list[r - 1].h, k = list[r - 1].k, l = list[r - 1].l;
      const float* m = pat.metric;
      const double q = h * h * m[0] + k * k * m[1] + l * l * m[2] + h * k * m[3] + h * l * m[4] + k * l * m[5];
      pat.refl_tth[r - 1] = static_cast<float>(2.0 * std::asin(1.5406 * std::sqrt(q)) * 180.0 / M_PI);
      pat.lp[r - 1] = 1.0f;
    }
  }
  std::vector<std::vector<int>> groups() { return exact_overlap_groups(1, pat.nref); }

  PatternFixture pat{10.0f, 0.02f, 10};
};

// A hexagonal cell listed in P 1: (1 0 0), (0 1 0) and (1 -1 0) coincide,
// so do (1 1 0) and (2 -1 0), and (1 0 1) with (0 -1 1) and (1 0 -1)
// (the two-fold axis along c with the inversion); (0 0 1) stands alone.
// An orthorhombic 9 x 10 x 16 A cell relates (1 1 1)
// and (1 -1 1) but not (0 10 0) with (0 0 16): they coincide only because
// b / c is 10 / 16, which the refinement may change.
TEST_F(MetricOverlaps, GroupsFollowTheLatticeSymmetryOfTheMetric) {
  cell_and_reflections(4.913, 4.913, 5.405, 90, 90, 120,
                       {{1, 0, 0}, {0, 1, 0}, {1, -1, 0}, {0, 0, 1}, {1, 1, 0}, {2, -1, 0}, {1, 0, 1}, {0, -1, 1}, {1, 0, -1}});
  auto g = groups();
  std::sort(g.begin(), g.end());
  EXPECT_EQ(g, (std::vector<std::vector<int>>{{1, 2, 3}, {5, 6}, {7, 8, 9}}));

  cell_and_reflections(9.0, 10.0, 16.0, 90, 90, 90, {{1, 1, 1}, {1, -1, 1}, {0, 10, 0}, {0, 0, 16}, {1, 1, -1}});
  g = groups();
  EXPECT_EQ(g, (std::vector<std::vector<int>>{{1, 2, 5}}));
  // A cell a little off the hexagonal metric has no groups.
  cell_and_reflections(4.913, 4.918, 5.405, 90, 90, 120, {{1, 0, 0}, {0, 1, 0}, {1, -1, 0}});
  EXPECT_TRUE(groups().empty());
  // The starting metric, when kept, decides.
  cell_and_reflections(4.913, 4.913, 5.405, 90, 90, 120, {{1, 0, 0}, {0, 1, 0}});
  for (int j = 0; j < 6; ++j) extrctl.start_metric[static_cast<std::size_t>(j)] = pat.metric[j];
  pat.set_cell(4.920, 4.910, 5.405, 90, 90, 120, 1);
  EXPECT_EQ(groups().size(), 1u);
}

// The block of the zero shift and the six triclinic parameters of a
// hexagonal cell: a random normal matrix pushes the cell anywhere; solved
// over the changes that keep the groups, every member of a group moves
// by one angle.  Without groups the solution is the plain one of the
// scaled normal equations (with the 1e-6 ridge of the unit diagonal).
TEST_F(MetricOverlaps, BlockShiftKeepsEveryGroupTogether) {
  cell_and_reflections(4.913, 4.913, 5.405, 90, 90, 120,
                       {{1, 0, 0}, {0, 1, 0}, {1, -1, 0}, {1, 0, 1}, {0, -1, 1}, {1, 0, -1}, {1, 1, 0}, {2, -1, 0}});
  const std::vector<int> columns = {2, 10, 11, 12, 13, 14, 15};
  const int n = 7;
  std::mt19937 gen(17);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> normal(n * n, 0.0), rhs(n);
  for (int row = 0; row < 30; ++row) {
    std::vector<double> j(n);
    for (int i = 0; i < n; ++i) j[i] = g(gen) * std::pow(10.0, i % 3);
    const double r = g(gen);
    for (int i = 0; i < n; ++i) {
      rhs[i] += j[i] * r;
      for (int k = 0; k < n; ++k) normal[i * n + k] += j[i] * j[k];
    }
  }
  std::vector<double> free_shift, kept_shift;
  ASSERT_TRUE(solve_zero_cell_block(columns, normal, rhs, 1, pat.nref, {}, free_shift));
  // The plain solution: (D M D + 1e-6 I) x = D b, shift = D x.
  {
    std::vector<double> d(n), m(n * n), x(n);
    for (int i = 0; i < n; ++i) d[i] = 1.0 / std::sqrt(normal[i * n + i]);
    for (int i = 0; i < n; ++i) {
      x[i] = rhs[i] * d[i];
      for (int k = 0; k < n; ++k) m[i * n + k] = normal[i * n + k] * d[i] * d[k] + (i == k ? 1e-6 : 0.0);
    }
    for (int p = 0; p < n; ++p)  // Gaussian elimination, the matrix is positive definite
      for (int i = p + 1; i < n; ++i) {
        const double f = m[i * n + p] / m[p * n + p];
        for (int k = p; k < n; ++k) m[i * n + k] -= f * m[p * n + k];
        x[i] -= f * x[p];
      }
    for (int i = n - 1; i >= 0; --i) {
      for (int k = i + 1; k < n; ++k) x[i] -= m[i * n + k] * x[k];
      x[i] /= m[i * n + i];
    }
    for (int i = 0; i < n; ++i) EXPECT_NEAR(free_shift[i], x[i] * d[i], 1e-8 * std::fabs(x[i] * d[i]) + 1e-14) << i;
  }
  const auto grouped = groups();
  ASSERT_EQ(grouped.size(), 3u);
  ASSERT_TRUE(solve_zero_cell_block(columns, normal, rhs, 1, pat.nref, grouped, kept_shift));
  const double recip[6] = {pat.recip[0], pat.recip[1], pat.recip[2], pat.recip[3], pat.recip[4], pat.recip[5]};
  auto moved = [&](const std::vector<double>& shift, int r) {
    const auto rate = cell_rates(1, pat.h[r - 1], pat.k[r - 1], pat.l[r - 1], recip, 1.5406,
                                 0.5 * pat.refl_tth[r - 1] * M_PI / 180.0);
    double s = 0.0;
    for (int j = 0; j < 6; ++j) s += rate[j] * shift[1 + j];
    return s;
  };
  double spread_free = 0.0, spread_kept = 0.0, size = 0.0;
  for (const auto& grp : grouped)
    for (int r : grp) {
      spread_free = std::max(spread_free, std::fabs(moved(free_shift, r) - moved(free_shift, grp.front())));
      spread_kept = std::max(spread_kept, std::fabs(moved(kept_shift, r) - moved(kept_shift, grp.front())));
      size = std::max(size, std::fabs(moved(kept_shift, r)));
    }
  EXPECT_GT(spread_free, 1e-3 * std::max(size, 1e-12)) << "the free solution splits the groups";
  EXPECT_LT(spread_kept, 1e-9 * std::max(size, 1e-12)) << "the kept solution moves each group by one angle";
  EXPECT_GT(size, 0.0) << "the groups still move together";
}

TEST_F(MetricOverlaps, BlockThatCannotBeSolved) {
  cell_and_reflections(9.0, 10.0, 16.0, 90, 90, 90, {{1, 0, 0}});
  std::vector<double> shift;
  EXPECT_FALSE(solve_zero_cell_block({2, 10}, {0.0, 0.0, 0.0, 1.0}, {1.0, 1.0}, 1, 1, {}, shift));
  EXPECT_FALSE(solve_zero_cell_block({2, 10}, {1.0, NAN, NAN, 1.0}, {1.0, 1.0}, 1, 1, {}, shift));
  // Two parameters of one effect: the direction that tells them apart is
  // undetermined and gets no shift; their common direction is solved.
  ASSERT_TRUE(solve_zero_cell_block({10, 11}, {4.0, 4.0, 4.0, 4.0}, {2.0, 2.0}, 1, 1, {}, shift));
  EXPECT_NEAR(shift[0], shift[1], 1e-12);
  EXPECT_NEAR(shift[0] + shift[1], 0.5, 1e-5);
}

}  // namespace
}  // namespace pulx::testing
