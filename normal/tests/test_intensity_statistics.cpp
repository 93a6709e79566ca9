/*
 * Checks the statistics that EStatistics gathers through add(): the n(z) table, the moments, the
 * counts above limits and the resolution shells, together with their theory columns and listing.
 * sample() draws ideal centric or acentric E values from a fixed seed for the comparisons with
 * theory, while the edge tests add a few values by hand. Each EStatistics gets its s2max before
 * the first add().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "listing_capture.h"
#include "normal/intensity_statistics.h"

namespace pulx {
namespace {

EStatistics sample(bool centric, int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  EStatistics st;
  st.s2max = 0.25;
  for (int i = 0; i < n; ++i) {
    double e;
    if (centric) {
      e = std::fabs(g(gen));
    } else {
      double a = g(gen), b = g(gen);
      // Halving the sum of two unit variances gives a mean E^2 of 1, the same as the single normal
      // value of the centric case.
      e = std::sqrt((a * a + b * b) / 2.0);
    }
    // s2 climbs evenly to s2max at the last value and the multiplicity cycles through 1, 2, 3,
    // both independent of E.
    st.add(e, 0.25 * (i + 1) / n, 1 + i % 3);
  }
  return st;
}

TEST(IntensityStatistics, CentricApproximationFollowsErf) {
  for (int i = 1; i <= kNzRows; ++i) {
    double z = nz_row_z(i);
    EXPECT_NEAR(centric_nz(z), std::erf(std::sqrt(z / 2.0)), 1e-4) << z;
  }
  // Rows step by 0.1 up to z = 1 at row 10 and by 0.2 after it, so row 25 is 1 + 15 x 0.2 = 4.
  EXPECT_DOUBLE_EQ(nz_row_z(10), 1.0);
  EXPECT_DOUBLE_EQ(nz_row_z(11), 1.2);
  EXPECT_DOUBLE_EQ(nz_row_z(25), 4.0);
}

TEST(IntensityStatistics, MomentsOfSimulatedDistributionsMatchTheirColumn) {
  struct Case {
    bool centric;
    int column;
  } cases[] = {{false, 0}, {true, 1}};
  for (const Case& c : cases) {
    EStatistics st = sample(c.centric, 200000, c.centric ? 3 : 5);
    const auto& col = c.column;
    for (int r : {0, 1, 2, 3, 6}) {
      double theory = kTheoreticalMoments[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)];
      EXPECT_NEAR(st.moment(r), theory, 0.03 * theory) << "row " << r << " centric " << c.centric;
      // Mean E^2 is 1 in both distributions, so that row cannot tell the columns apart.
      if (r != 1) {
        EXPECT_EQ(nearest_theory_column(st.moment(r), kTheoreticalMoments[static_cast<std::size_t>(r)]), col)
            << "row " << r;
      }
    }
    for (int i = 1; i <= kNzRows; ++i) {
      double z = nz_row_z(i);
      double theory = c.centric ? std::erf(std::sqrt(z / 2.0)) : 1.0 - std::exp(-z);
      // With 200000 weighted values the standard error is at most about 0.0012, so 0.005 leaves
      // some four of them.
      EXPECT_NEAR(st.nz(i), theory, 0.005) << "z " << z << " centric " << c.centric;
    }
  }
}

TEST(IntensityStatistics, BinsAtTheirEdges) {
  EStatistics st;
  st.s2max = 1.0;
  st.add(2.0, 0.5, 1);           // z = 4.0: in no bin of the n(z) table
  st.add(1.0, 0.5, 1);           // z = 1.0: first bin above 1.0 (row 11, up to 1.2)
  st.add(std::sqrt(0.35), 0.5, 1);  // z = 0.35 lands in row 4 (0.3 .. 0.4)
  // The table is cumulative: z = 0.35 counts from row 4 on, z = 1.0 from row 11. The value at 4.0
  // is still in the total of 3, which holds the last row at 2/3.
  EXPECT_NEAR(st.nz(3), 0.0, 1e-12);
  EXPECT_NEAR(st.nz(4), 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(st.nz(10), 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(st.nz(11), 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(st.nz(25), 2.0 / 3.0, 1e-12);  // N(4.0) stays below 1
}

TEST(IntensityStatistics, CountsAboveTheELimits) {
  EStatistics st;
  st.s2max = 1.0;
  for (double e : {0.69, 0.7, 1.05, 2.5, 3.7}) st.add(e, 0.5, 2);
  // Each value counts once in spite of its multiplicity of 2, and one equal to the limit is
  // included: 0.7 counts, 0.69 does not.
  EXPECT_EQ(st.count_above(0.7), 4);
  EXPECT_EQ(st.count_above(1.0), 3);
  EXPECT_EQ(st.count_above(1.1), 2);
  EXPECT_EQ(st.count_above(2.5), 2);  // 2.5 and above count in every row
}

TEST(IntensityStatistics, ShellsOfResolution) {
  EStatistics st;
  st.s2max = 1.0;
  st.add(1.0, 0.0, 2);   // first shell
  st.add(2.0, 1.0, 1);   // s = smax falls into shell 10
  st.add(0.0, 0.01, 1);  // s = 0.1 is the start of shell 2
  // Shells are equal steps in s, not s2, and their mean is of E^2, so E = 2 gives 4.
  EXPECT_DOUBLE_EQ(st.shell_mean(1), 1.0);
  EXPECT_DOUBLE_EQ(st.shell_mean(10), 4.0);
  EXPECT_DOUBLE_EQ(st.shell_m[2], 1.0);
}

TEST(IntensityStatistics, NearestColumnPrefersTheFirstOnTies) {
  std::array<double, 3> th = {1.0, 2.0, 3.0};
  EXPECT_EQ(nearest_theory_column(1.5, th), 0);
  EXPECT_EQ(nearest_theory_column(2.6, th), 2);
  EXPECT_EQ(nearest_theory_column(-5.0, th), 0);
}

TEST(IntensityStatistics, ListingMarksTheCentricColumn) {
  testing::ListingCapture cap;
  EStatistics st = sample(true, 20000, 9);
  list_intensity_statistics(st);
  std::string text = cap.text();
  auto row = [&](const std::string& name) {
    std::size_t p = text.find(name);
    EXPECT_NE(p, std::string::npos) << name;
    return p == std::string::npos ? std::string() : text.substr(p, text.find('\n', p) - p);
  };
  // The last nine characters hold the marks at offsets 0, 3 and 6; a star at 3 marks the second
  // column, the centric one.
  std::string mod = row("      mod(E)");
  // Marks: three one-character fields each followed by two blanks.
  EXPECT_EQ(mod.substr(mod.size() - 9), "   *     ") << mod;
  // This row stays without a mark, since its theory value does not separate the distributions.
  std::string e2 = row("      E**2 ");
  EXPECT_EQ(e2.substr(e2.size() - 9), std::string(9, ' '));
  EXPECT_NE(text.find("n(z) cumulative probability distribution"), std::string::npos);
  EXPECT_NE(text.find("distribution of E - number of E's .gt. limit"), std::string::npos);
}

}  // namespace
}  // namespace pulx
