/*
 * Checks form factors, the tabulated scattering power and its interpolation against closed values
 * and the direct sum. Species with their counts go into a ScatteringPower, build_scattering_power
 * fills its tables, and the lookups then read them, so counts must be final before the build. The
 * functions take s squared, while the table nodes are spaced evenly in s, 0.01 apart.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "normal/scattering_power.h"

namespace pulx {
namespace {

// Carbon and oxygen with the usual four-Gaussian coefficients.
PowerSpecies carbon(double n) {
  PowerSpecies c;
  c.a = {2.31, 1.02, 1.5886, 0.865};
  c.b = {20.8439, 10.2075, 0.5687, 51.6512};
  c.c = 0.2156;
  c.atomic_number = 6;
  c.length = 6.646;
  c.count = n;
  c.free_count = n;
  return c;
}
PowerSpecies oxygen(double n) {
  PowerSpecies o;
  o.a = {3.0485, 2.2868, 1.5463, 0.867};
  o.b = {13.2771, 5.7011, 0.3239, 32.9089};
  o.c = 0.2508;
  o.atomic_number = 8;
  o.length = 5.803;
  o.count = n;
  o.free_count = n;
  return o;
}

ScatteringPower content() {
  ScatteringPower p;
  p.species = {carbon(40), oxygen(8)};
  build_scattering_power(p);
  return p;
}

// At s = 0 each exponential is 1, so the factor is the sum of the a values and c: 5.9992 for
// carbon and 7.9994 for oxygen.
TEST(ScatteringPower, FormFactorAtZeroIsTheElectronCount) {
  EXPECT_NEAR(species_form_factor(carbon(1), 0.0, false), 6.0, 0.01);
  EXPECT_NEAR(species_form_factor(oxygen(1), 0.0, false), 8.0, 0.01);
  // Neutrons: the scattering length at every s.
  EXPECT_DOUBLE_EQ(species_form_factor(carbon(1), 0.7, true), 6.646);
}

TEST(ScatteringPower, TermsWithLargeExponentAreLeftOut) {
  PowerSpecies sp;
  sp.a = {1.0, 0.0, 0.0, 0.0};
  sp.b = {100.0, 0.0, 0.0, 0.0};
  // The argument is s squared, so the exponent is 100 * 0.5 = 50 and the term stays. The tolerance
  // is far below exp(-50), about 2e-22, so a dropped term would show.
  EXPECT_NEAR(species_form_factor(sp, 0.5, false), std::exp(-50.0), 1e-30);
  EXPECT_EQ(species_form_factor(sp, 0.7, false), 0.0);  // b s^2 = 70 > 60
}

TEST(ScatteringPower, InterpolationIsExactAtNodesAndAtTheOrigin) {
  ScatteringPower p = content();
  for (int j : {0, 1, 17, 99, 139, 140}) {
    double s = j / 100.0;
    double v = 0.0;
    ASSERT_TRUE(interpolate_power_table(p.norm, s * s, v)) << j;
    EXPECT_NEAR(v, p.norm[static_cast<std::size_t>(j)], 1e-9 * p.norm[0]) << "node " << j;
  }
  // 40 * 36 + 8 * 64 = 1952; the fitted coefficients give about 1951.5, hence the tolerance of 2.
  EXPECT_NEAR(normalisation_power_at(p, 0.0), 40 * 36.0 + 8 * 64.0, 2.0);
}

TEST(ScatteringPower, InterpolationFollowsTheDirectValue) {
  ScatteringPower p = content();
  // Starts below the first step and moves by 0.0137, so most values fall between nodes.
  for (double s = 0.003; s < 1.40; s += 0.0137) {
    double direct = normalisation_power_direct(p, s * s);
    EXPECT_NEAR(normalisation_power_at(p, s * s), direct, 2e-4 * direct) << "s = " << s;
  }
}

TEST(ScatteringPower, ReflectionsBeyondTheLastNodeGetTheDirectValue) {
  ScatteringPower p = content();
  double v = 0.0;
  for (double s : {1.405, 1.41, 1.414, 1.5, 2.0, 3.0}) {
    // The table is refused from s = 1.405 on, half a step past node 140, and the caller falls back
    // to the direct sum.
    EXPECT_FALSE(interpolate_power_table(p.norm, s * s, v)) << s;
    EXPECT_DOUBLE_EQ(normalisation_power_at(p, s * s), normalisation_power_direct(p, s * s)) << s;
    EXPECT_GT(normalisation_power_at(p, s * s), 0.0) << s;
  }
  // The hand-over point is continuous to the accuracy of the table.
  double below = normalisation_power_at(p, 1.4049 * 1.4049);
  double above = normalisation_power_at(p, 1.4051 * 1.4051);
  EXPECT_NEAR(below, above, 1e-3 * below);
}

TEST(ScatteringPower, FreeCountsMakeTheNormalisationTable) {
  ScatteringPower p;
  p.species = {carbon(40), oxygen(8)};
  p.species[0].free_count = 30;  // ten carbons in a known fragment
  build_scattering_power(p);
  EXPECT_GT(p.cell[50], p.norm[50]);
  // Node 50 is s = 0.5, so s squared is 0.25. `cell` counts all 40 carbons and `norm` only the 30
  // free ones, which leaves 10 * f * f.
  double f = species_form_factor(p.species[0], 0.25, false);
  EXPECT_NEAR(p.cell[50] - p.norm[50], 10 * f * f, 1e-9);
}

TEST(ScatteringPower, NeutronTablesAreFlat) {
  ScatteringPower p;
  p.species = {carbon(4)};
  p.neutron = true;
  build_scattering_power(p);
  EXPECT_DOUBLE_EQ(p.norm[0], 4 * 6.646 * 6.646);
  EXPECT_DOUBLE_EQ(p.norm[141], p.norm[0]);
  // s = 2 lies beyond the table, so this goes through the direct sum as well.
  EXPECT_DOUBLE_EQ(normalisation_power_at(p, 4.0), p.norm[0]);
}

// For 40 equal atoms the ratio is 1 / sqrt(40), about 0.158. It comes from the counts alone: no
// table is built, and the changed free count acts at once.
TEST(ScatteringPower, RatioOfEqualAtomsIsOneOverRootN) {
  ScatteringPower p;
  p.species = {carbon(40)};
  double r = 0.0;
  ASSERT_TRUE(non_localized_ratio(p, r));
  EXPECT_NEAR(r, 1.0 / std::sqrt(40.0), 1e-12);
  p.species[0].free_count = 0.0;  // everything in a fragment
  EXPECT_FALSE(non_localized_ratio(p, r));
}

}  // namespace
}  // namespace pulx
