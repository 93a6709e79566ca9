/*
 * Tests the Wilson fit on synthetic records with a known B and scale, then its error exits, its
 * listing and the cubic used for the drawn curve. fill() writes the records, wilson_plot_fit sorts
 * them into shells and fits a line, and the checks read the resulting WilsonPlot or the captured
 * listing. Records and shells count from 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "listing_capture.h"
#include "normal/wilson_plot.h"

namespace pulx {
namespace {

// Records whose normalised intensity follows exp(-2 B s2) / scale, with s2
// spread evenly over (0, s2max]; `noise` draws each intensity from the
// acentric (exponential) distribution around that mean instead.
int fill(NormRecords& rec, int n, double b, double scale, double s2max, bool noise, unsigned seed = 7) {
  // A fixed seed gives the same intensities on each run.
  std::mt19937 gen(seed);
  std::exponential_distribution<double> expo(1.0);
  for (int i = 1; i <= n; ++i) {
    NormRecord& r = rec[i];
    // The same array is refilled for several cases, so values left from the last one must go.
    r = NormRecord{};
    r.s2 = s2max * i / n;
    r.m = 1 + static_cast<int>(i % 4);
    // Every seventh record gets eps 2, and its expected intensity doubles with it, so the
    // normalised intensity itself stays free of eps.
    r.eps = 1 + (i % 7 == 0);
    r.expected = 100.0 * r.eps;
    r.in = std::exp(-2.0 * b * r.s2) / scale * (noise ? expo(gen) : 1.0);
    r.in_partial = r.in;
    r.f = std::sqrt(r.in * r.expected);
  }
  rec.n = n;
  return n;
}

// ln(in) = -2 * B * s2 - ln(scale), a straight line. B = 3 and scale = 0.5 give slope -6 and
// intercept 0.693. The logarithm of a shell mean is not quite the value at the mean s2, hence the
// tolerance on exact data.
TEST(WilsonPlot, RecoversBAndScaleOfExactIntensities) {
  testing::ListingCapture cap;
  auto rec = std::make_unique<NormRecords>();
  struct Case {
    double b, scale;
  } cases[] = {{3.0, 0.5}, {0.8, 20.0}, {6.0, 1.0}};
  for (const Case& c : cases) {
    int n = fill(*rec, 2000, c.b, c.scale, 0.25, false);
    WilsonPlot plot;
    ASSERT_EQ(wilson_plot_fit(*rec, n, 17, 0.25, 0, 1.0, 0, plot), 0);
    EXPECT_NEAR(plot.b, c.b, 0.01) << c.b;
    EXPECT_NEAR(plot.scale / c.scale, 1.0, 0.01) << c.b;
    EXPECT_DOUBLE_EQ(plot.slope, -2.0 * plot.b);
    // Without a partial structure the two columns are the same.
    for (int k = 1; k <= 17; ++k) EXPECT_DOUBLE_EQ(plot.y[static_cast<std::size_t>(k)], plot.w[static_cast<std::size_t>(k)]);
  }
}

TEST(WilsonPlot, RecoversBFromAcentricIntensities) {
  testing::ListingCapture cap;
  auto rec = std::make_unique<NormRecords>();
  int n = fill(*rec, 3000, 2.5, 1.0, 0.3, true, 11);
  WilsonPlot plot;
  ASSERT_EQ(wilson_plot_fit(*rec, n, 17, 0.3, 0, 1.0, 0, plot), 0);
  // Single intensities scatter as widely as their mean, so B is recovered far less closely than
  // from exact data.
  EXPECT_NEAR(plot.b, 2.5, 0.2);
}

TEST(WilsonPlot, PointsMergeNeighbouringShellsAndTheLastStandsAlone) {
  testing::ListingCapture cap;
  auto rec = std::make_unique<NormRecords>();
  int n = fill(*rec, 100, 2.0, 1.0, 0.25, false);
  WilsonPlot plot;
  ASSERT_EQ(wilson_plot_fit(*rec, n, 5, 0.25, 0, 1.0, 0, plot), 0);
  // Sum of m per shell of the fixture (20 records per shell).
  double shell[6] = {};
  // Sorts the records as the fit does. The one at s2max computes to shell 6 and is put back into
  // shell 5.
  for (int i = 1; i <= n; ++i) shell[std::min(5, static_cast<int>((*rec)[i].s2 * 5 / 0.25 + 1.0))] += (*rec)[i].m;
  EXPECT_EQ(plot.points, 5);
  EXPECT_DOUBLE_EQ(plot.count[5], shell[5]);
  // Each point adds the next shell to its own, so the inner shells count in two points.
  EXPECT_DOUBLE_EQ(plot.count[4], shell[4] + shell[5]);
  EXPECT_DOUBLE_EQ(plot.count[1], shell[1] + shell[2]);
}

TEST(WilsonPlot, BadShellsStopTheFit) {
  struct Case {
    const char* what;
    void (*spoil)(NormRecords&, int);
  } cases[] = {
      {"an empty shell between full ones",
       [](NormRecords& r, int n) {
         // With a width of 0.05 this empties shell 3 (0.10 to 0.15); the records moved to 0.2 land
         // in shell 5.
         for (int i = 1; i <= n; ++i)
           if (r[i].s2 > 0.095 && r[i].s2 < 0.155) r[i].s2 = 0.2;
       }},
      {"a shell with no intensity",
       [](NormRecords& r, int n) {
         // Shell 1 keeps its records but its intensity sum is 0, below the 1e-5 limit.
         for (int i = 1; i <= n; ++i)
           if (r[i].s2 <= 0.05) r[i].in = r[i].in_partial = 0.0;
       }},
  };
  for (const Case& c : cases) {
    testing::ListingCapture cap;
    auto rec = std::make_unique<NormRecords>();
    int n = fill(*rec, 100, 2.0, 1.0, 0.25, false);
    c.spoil(*rec, n);
    WilsonPlot plot;
    EXPECT_EQ(wilson_plot_fit(*rec, n, 5, 0.25, 0, 1.0, 0, plot), -1) << c.what;
    std::string text = cap.text();
    EXPECT_NE(text.find(" ERROR : *** bad shell in Wilson-plot procedure ***"), std::string::npos) << c.what;
    EXPECT_NE(text.find("check your data!"), std::string::npos) << c.what;
  }
}

TEST(WilsonPlot, PartialStructureFitsTheRemainder) {
  testing::ListingCapture cap;
  auto rec = std::make_unique<NormRecords>();
  int n = fill(*rec, 1000, 3.0, 1.0, 0.25, false);
  // A known part carries a quarter of every intensity: the "debye" column
  // is fitted on the remaining three quarters and also shown as "wilson".
  for (int i = 1; i <= n; ++i) (*rec)[i].in_partial = 0.25 * (*rec)[i].in;
  WilsonPlot plot;
  // Partial mode 1 fits in - in_partial, which is 0.75 of each intensity. The slope, and so B, is
  // unchanged; the intercept becomes ln(0.75) and the scale 1 / 0.75 = 1.333.
  ASSERT_EQ(wilson_plot_fit(*rec, n, 13, 0.25, 1, 1.0, 0, plot), 0);
  EXPECT_NEAR(plot.b, 3.0, 0.01);
  EXPECT_NEAR(plot.scale, 1.0 / 0.75, 0.01);
  // In partial mode the fit ends by copying the y column into w.
  EXPECT_DOUBLE_EQ(plot.w[3], plot.y[3]);
}

TEST(WilsonPlot, ListingCarriesTheTableAndTheResult) {
  testing::ListingCapture cap;
  auto rec = std::make_unique<NormRecords>();
  int n = fill(*rec, 500, 3.0, 2.0, 0.25, false);
  WilsonPlot plot;
  ASSERT_EQ(wilson_plot_fit(*rec, n, 8, 0.25, 0, 1.0, 1, plot), 0);
  // A kept B above 1 means none was kept, so the legend shows the fitted value.
  show_wilson_plot(plot, 9999999.0);
  std::string text = cap.text();
  EXPECT_NE(text.find("least squares plot"), std::string::npos);
  // Stops after two decimals, which leaves the last digits of the printed field free to differ.
  EXPECT_NE(text.find("temperature factor (b) =  3.00"), std::string::npos) << text;
  EXPECT_NE(text.find("f(absolute)**2 = scale*f(observed)**2"), std::string::npos);
  EXPECT_NE(text.find("*           b(iso) =     3.00"), std::string::npos) << text;
}

// A kept B of 1 or less takes the place of the fitted 0.001 in the b(iso) line. All lines have the
// width of the star border, 20 + 14.
TEST(WilsonPlot, LegendShowsTheReplacedB) {
  WilsonPlot plot;
  plot.b = 0.001;
  auto legend = wilson_legend(plot, -0.4);
  ASSERT_EQ(legend.size(), 13u);
  EXPECT_EQ(legend[8], "*           b(iso) =    -0.40000 *");
  for (const std::string& l : legend) EXPECT_EQ(l.size(), 34u) << l;
}

TEST(WilsonPlot, CubicThroughFourPoints) {
  // Uneven spacing on purpose: the divided differences must use the real distances. The
  // coefficients come back with the highest power first.
  double x[4] = {0.0, 1.0, 2.0, 4.0};
  double y[4];
  for (int i = 0; i < 4; ++i) y[i] = ((0.5 * x[i] - 2.0) * x[i] + 1.0) * x[i] + 3.0;
  double c[4] = {0, 0, 0, 0};
  cubic_through_four_points(x, y, c);
  EXPECT_NEAR(c[0], 0.5, 1e-12);
  EXPECT_NEAR(c[1], -2.0, 1e-12);
  EXPECT_NEAR(c[2], 1.0, 1e-12);
  EXPECT_NEAR(c[3], 3.0, 1e-12);
}

}  // namespace
}  // namespace pulx
