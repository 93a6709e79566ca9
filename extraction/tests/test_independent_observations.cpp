#include "extraction/independent_observations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "extraction/tests/linked_pattern.h"

namespace pulx::testing {
namespace {

class IndependentObservations : public LinkedPatternTest {
 protected:
  // Runs the count with the extracted intensities in the F column, as the
  // end of the stage leaves them; returns the listing.
  std::string count() {
    for (int r = 1; r <= reflcnt.nref; ++r) xdata.r(r, 3) = xrefl.rv(r, kRflIntensity);
    count_independent_observations();
    return listed();
  }
  static float f(int r) { return indepobs.fraction[static_cast<std::size_t>(r)]; }
};

TEST_F(IndependentObservations, IsolatedOverlappingAndIdenticalReflections) {
  make_pattern(18.0f, 0.01f, 1601, 10.0f);
  // FWHM 0.1, half width C4 = 0.6 degrees: 19.5 alone (its window does not
  // reach that of 21.0); 21.0 and 21.05 half a FWHM apart with equal areas,
  // each keeping the points on its side of the middle, the share
  // Phi(0.025 / sigma) = 0.72 of its area; 25.0 with no intensity, alone.
  set_reflections({{1, 0, 0, 19.5f, 0.1f, 50}, {0, 1, 0, 21.0f, 0.1f, 1000}, {0, 0, 1, 21.05f, 0.1f, 1000},
                   {1, 1, 0, 25.0f, 0.1f, 0, 4, 2.0f}},
                  6.0f, false);
  const std::string out = count();
  EXPECT_EQ(indepobs.neighbours[1], 1);
  EXPECT_FLOAT_EQ(f(1), 1.0f);  // whatever its intensity
  EXPECT_EQ(indepobs.neighbours[2], 2);
  EXPECT_NEAR(f(2), 0.72f, 0.02f);
  EXPECT_NEAR(f(3), 0.72f, 0.02f);
  EXPECT_FLOAT_EQ(f(4), 1.0f);
  EXPECT_NEAR(indepobs.total, 3.44, 0.04);
  // The columns: I/m and I/(m Lp).
  EXPECT_FLOAT_EQ(xrefl.rv(2, kRflIntensity), 1000.0f);
  EXPECT_FLOAT_EQ(xrefl.rv(4, kRflWork), 0.0f);
  // The box, with N rounded and the percentage of the unrounded N.
  EXPECT_NE(out.find("                  Independent observations calculation routine\n"), std::string::npos);
  EXPECT_NE(out.find("                  Number of independent observations =       3\n"), std::string::npos) << out;
  const std::string percent = ff::f(100.0 * indepobs.total / 4.0, 7, 2);
  EXPECT_NE(out.find("                  Independent reflections percentage = " + percent + "%\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("                " + std::string(48, '*')), std::string::npos);
}

// Identical windows and contributions: a later reflection takes a point at
// equal contributions, an earlier one needs a larger one.
TEST_F(IndependentObservations, TiesGoToTheLaterReflection) {
  make_pattern(18.0f, 0.01f, 601, 10.0f);
  set_reflections({{1, 0, 0, 20.0f, 0.1f, 700}, {0, 1, 0, 20.0f, 0.1f, 700}}, 6.0f, false);
  count();
  EXPECT_FLOAT_EQ(f(1), 0.0f);
  EXPECT_FLOAT_EQ(f(2), 1.0f);
}

// Zero intensity: among zero-intensity neighbours it counts fully, next to
// a reflection with profile area it counts nothing.
TEST_F(IndependentObservations, ReflectionsWithoutArea) {
  make_pattern(18.0f, 0.01f, 601, 10.0f);
  set_reflections({{1, 0, 0, 20.0f, 0.1f, 0}, {0, 1, 0, 20.1f, 0.1f, 0}}, 6.0f, false);
  count();
  EXPECT_FLOAT_EQ(f(1), 1.0f);
  EXPECT_FLOAT_EQ(f(2), 1.0f);
  xrefl.r(2, kRflIntensity) = 500.0f;
  count();
  EXPECT_FLOAT_EQ(f(1), 0.0f);
  EXPECT_GT(f(2), 0.9f);
}

// A window longer than a thousand points (half width 2 degrees at a step of
// 0.001) is measured whole.
TEST_F(IndependentObservations, WindowsLongerThanAThousandPoints) {
  make_pattern(15.0f, 0.001f, 12001, 10.0f);
  set_reflections({{1, 0, 0, 17.5f, 0.5f, 1000}, {0, 1, 0, 22.0f, 0.5f, 1000}, {0, 0, 1, 22.25f, 0.5f, 1000}}, 6.0f,
                  false);
  count();
  EXPECT_GT(indepobs.last[1] - indepobs.first[1] + 1, 4000);
  EXPECT_FLOAT_EQ(f(1), 1.0f);
  EXPECT_NEAR(f(2), 0.72f, 0.02f);  // half a FWHM apart, as above
  EXPECT_NEAR(f(3), 0.72f, 0.02f);
}

// A reflection whose window would begin inside the first step of the
// pattern is measured from the first point instead of being left out.
TEST_F(IndependentObservations, WindowAtTheStartOfThePattern) {
  make_pattern(18.0f, 0.02f, 301, 10.0f);
  // C4 = 0.6: low = 18.61 - 0.6 = 18.01, inside the first step.
  set_reflections({{1, 0, 0, 18.61f, 0.1f, 400}, {0, 1, 0, 18.65f, 0.1f, 400}}, 6.0f, false);
  count();
  EXPECT_EQ(indepobs.first[1], 1);
  EXPECT_NEAR(f(1), f(2), 0.02f);
  EXPECT_GT(f(1), 0.6f);
}

// With pseudo-translational or probabilistic prior information nothing is
// listed; the fractions are computed all the same.
TEST_F(IndependentObservations, PriorInformationIsNotListed) {
  make_pattern(18.0f, 0.01f, 601, 10.0f);
  set_reflections({{1, 0, 0, 20.0f, 0.1f, 700}}, 6.0f, false);
  extrstate.prior_pass = 2;
  EXPECT_EQ(count(), "");
  EXPECT_FLOAT_EQ(f(1), 1.0f);
}

}  // namespace
}  // namespace pulx::testing
