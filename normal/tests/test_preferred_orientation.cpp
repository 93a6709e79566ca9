// The rules of the preferred-orientation section: angles between planes,
// reduction of plane indices, the fit of G, and the correction with its
// guards.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "listing_capture.h"
#include "normal/preferred_orientation.h"
#include "store/space_group.h"

namespace pulx {
namespace {

TEST(PreferredOrientation, DoubledAcuteAngleBetweenPlanes) {
  const ReciprocalMetric cubic{1, 1, 1, 0, 0, 0};
  // Hexagonal: a* = b*, gamma* = 60 degrees.
  const ReciprocalMetric hex{1, 1, 0.5, 0.5, 0, 0};
  struct Case {
    const ReciprocalMetric* g;
    std::array<int, 3> p, q;
    int angle;
  } cases[] = {
      {&cubic, {1, 0, 0}, {1, 0, 0}, 0},   {&cubic, {1, 0, 0}, {-1, 0, 0}, 0}, {&cubic, {1, 0, 0}, {0, 1, 0}, 180},
      {&cubic, {1, 0, 0}, {1, 1, 0}, 90},  {&cubic, {1, 1, 0}, {1, 0, 0}, 90}, {&cubic, {1, 1, 1}, {1, 0, 0}, 110},
      {&hex, {1, 0, 0}, {0, 1, 0}, 120},   {&hex, {0, 0, 1}, {1, 0, 0}, 180},
  };
  for (const Case& c : cases) EXPECT_EQ(angle_between_planes(*c.g, c.p, c.q), c.angle) << c.p[0] << c.p[1] << c.p[2];
}

TEST(PreferredOrientation, PlaneIndicesAreReducedWithTheirSigns) {
  struct Case {
    std::array<int, 3> in, out;
  } cases[] = {{{2, 0, 0}, {1, 0, 0}},  {{0, 0, 2}, {0, 0, 1}},  {{-2, 0, 0}, {-1, 0, 0}}, {{2, 4, 6}, {1, 2, 3}},
               {{4, 6, 0}, {2, 3, 0}},  {{0, 3, 6}, {0, 1, 2}},  {{1, 2, 3}, {1, 2, 3}},   {{0, 0, 0}, {0, 0, 0}},
               {{6, -9, 12}, {2, -3, 4}}};
  for (const Case& c : cases) EXPECT_EQ(reduce_plane_indices(c.in), c.out);
}

TEST(PreferredOrientation, FitOfGOnModelProfiles) {
  std::array<double, 9> flat;
  flat.fill(1.0);
  EXPECT_DOUBLE_EQ(fit_po_parameter(flat), 0.0);  // the first step is 0
  for (double g : {-0.6, 0.3, 0.8}) {
    std::array<double, 9> y{};
    for (int b = 1; b <= 9; ++b) y[static_cast<std::size_t>(b - 1)] = std::exp(g * std::cos((b - 0.5) * std::numbers::pi / 9));
    EXPECT_NEAR(fit_po_parameter(y), g, 0.01) << g;
  }
  // Empty bins (Y = 0) take part in the fit and pull G down.
  std::array<double, 9> holes = flat;
  holes[0] = holes[1] = 0.0;
  EXPECT_LT(fit_po_parameter(holes), 0.0);
}

TEST(PreferredOrientation, CorrectionDividesByTheMeanFactorAndKeepsMeanE2One) {
  ASSERT_EQ(set_space_group("p 1 2/m 1"), 0);
  const ReciprocalMetric g{1.0 / 64, 1.0 / 225, 1.0 / 81, 0, 0, 0};
  auto rec = std::make_unique<NormRecords>();
  const std::array<std::array<int, 3>, 4> idx{{{0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 3}}};
  for (int i = 1; i <= 4; ++i) {
    NormRecord& r = (*rec)[i];
    r.h = idx[static_cast<std::size_t>(i - 1)][0];
    r.k = idx[static_cast<std::size_t>(i - 1)][1];
    r.l = idx[static_cast<std::size_t>(i - 1)][2];
    r.f = 2.0;
    r.e2 = 1.0;
  }
  std::vector<double> factor;
  apply_po_correction(*rec, 4, g, {0, 1, 0}, 0.7, factor);
  // (0 2 0) lies on the plane: A = 0, factor exp(-0.7); (1 0 0) and (0 0 3)
  // are perpendicular: A = 180, factor exp(+0.7).
  EXPECT_NEAR(factor[1], std::exp(-0.7), 1e-9);
  EXPECT_NEAR(factor[2], std::exp(0.7), 1e-9);
  EXPECT_NEAR(factor[4], std::exp(0.7), 1e-9);
  EXPECT_NEAR((*rec)[1].f, 2.0 * std::exp(-0.35), 1e-9);
  double mean = 0.0;
  for (int i = 1; i <= 4; ++i) mean += (*rec)[i].e2 / 4.0;
  EXPECT_NEAR(mean, 1.0, 1e-12);
  // A factor near zero (G far below 0) leaves the reflection as it is
  // instead of blowing it up.
  testing::ListingCapture cap;
  apply_po_correction(*rec, 4, g, {0, 1, 0}, -40.0, factor);
  EXPECT_DOUBLE_EQ(factor[1], 1.0);
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(std::isfinite((*rec)[i].e2));
  EXPECT_NE(cap.text().find("preferred-orientation factor near zero"), std::string::npos);
}

}  // namespace
}  // namespace pulx
