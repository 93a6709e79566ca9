/*
 * Reads two stored structures, sets up their crystals and compares the computed structure factors
 * and phases with the reference values, reflection by reflection.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "listing_capture.h"
#include "normal/testkit/structure_fixture.h"
#include "store/symblock.h"

namespace pulx {
namespace {

std::string fixture(const char* name) { return std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/" + name; }
std::string xen() { return std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.xen"; }

// The program's own structure factors against gemmi's, for the two
// random structures of the fixtures.
TEST(StructureFixture, StructureFactorsAgreeWithGemmi) {
  for (const char* name : {"random40_p21c.txt", "random40_p212121.txt"}) {
    testing::ListingCapture cap;
    testkit::StructureFixture fx;
    std::string error;
    ASSERT_TRUE(testkit::read_structure_fixture(fixture(name), fx, error)) << error;
    // Must come before the structure factors are computed, and before symblock is read, which
    // holds the symmetry of the current crystal.
    ASSERT_TRUE(testkit::set_up_fixture_crystal(fx, xen(), error)) << error;
    EXPECT_EQ(symblock.centric, fx.centric) << name;
    std::vector<double> f;
    std::vector<int> phase;
    testkit::fixture_structure_factors(fx, f, phase);
    double sum_diff = 0, sum_f = 0, worst = 0;
    int phase_checked = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      const auto& r = fx.reflections[i];
      double diff = std::fabs(f[i] - r.f_reference);
      sum_diff += diff;
      sum_f += r.f_reference;
      worst = std::max(worst, diff);
      // The phase of a very weak reflection swings with tiny differences, so only stronger ones
      // are compared.
      if (r.f_reference > 5.0) {
        // Takes the difference the short way round the circle: 359 against 1 counts as 2 degrees,
        // not 358.
        double dp = std::fabs(std::remainder(phase[i] - r.phase_reference, 360.0));
        EXPECT_LE(dp, 1.0) << name << " " << r.h << " " << r.k << " " << r.l;
        ++phase_checked;
      }
    }
    EXPECT_LT(sum_diff / sum_f, 1e-4) << name;
    EXPECT_LT(worst, 0.02) << name;
    // Without this the phase test could pass by comparing hardly any reflections.
    EXPECT_GT(phase_checked, 500) << name;
  }
}

}  // namespace
}  // namespace pulx
