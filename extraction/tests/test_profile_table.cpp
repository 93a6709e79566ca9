// The profile table that the profile calculation, the joint background and
// the derivatives of one cycle share: whatever changed since it was built,
// what it hands out is what a direct evaluation of the profile gives, and
// the derivative array summed from its kernels is the sum of the point
// derivatives evaluated directly.
#include "extraction/profile_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/profile_derivatives.h"
#include "extraction/profile_functions.h"
#include "extraction/tests/pattern_fixture.h"

using namespace pulx;
using pulx::testing::PatternFixture;

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// Five cubic reflections on 2001 points from 20 to 80 degrees; the interval
// entry 2 holds them all, its own points a part of its widened range.
class ProfileTableTest : public ::testing::TestWithParam<int> {
 protected:
  ProfileTableTest() : pat(20.0f, 0.03f, 2001) {}

  void SetUp() override {
    reset_extraction_blocks();
    release_profile_table();
    pat.bind();
    pat.set_reflections({{1, 1, 1}, {2, 0, 0}, {2, 2, 0}, {3, 1, 1}, {2, 2, 2}});
    pat.set_cell(5.43, 5.43, 5.43, 90, 90, 90, 6);
    extrlink.wavelength = 1.5406f;
    extrset.profile_range = 8.0f;
    intervals.count = 3;
    intervals.wide_first_point[2] = 1;
    intervals.wide_last_point[2] = pat.n;
    intervals.first_point[2] = 301;
    intervals.last_point[2] = 1700;
    intervals.first_refl[2] = intervals.wide_first_refl[2] = 1;
    intervals.last_refl[2] = intervals.wide_last_refl[2] = 5;
    extrbgpoly.ncoef[2] = 1;
    const float intensity[5] = {400, 300, 900, 500, 200};
    for (int r = 0; r < 5; ++r) pat.intensity[r] = intensity[r];
    profile(GetParam(), -0.05f, 0.0f);
  }
  void TearDown() override { release_profile_table(); }

  // The profile of `code` (a width that grows with angle, a shape that
  // changes with it) with asymmetry s and zero shift z, its constants
  // taken as a cycle takes them.
  void profile(int code, float s, float z) {
    profcode.code = code;
    const float shape = code == kPearsonVII ? 1.6f : 0.4f;
    if (code == kLorentzian)
      profpar.p = {0, 0.05f, 0.08f, 0.0f, 0.0f, 0.0f, 0.0f};
    else
      profpar.p = {0, 0.01f, 0.004f, 0.002f, shape, code == kPearsonVII ? 2.0f : 0.1f, 0.0f};
    extrset.asymmetry = s;
    extrset.zero = z;
    int state = 3;  // keeps the intensities
    prepare_interval_profiles(2, 2, state);
  }

  PatternFixture pat;
};

// Every window and value of the table against the profile evaluated
// directly, bit for bit.
void expect_direct(const ProfileTable& t, int r1, int r2, int p1, int p2, const std::string& what) {
  const ExtrLink& L = extrlink;
  const int code = profcode.code;
  const double s = extrset.asymmetry;
  int values = 0;
  for (int r = r1; r <= r2; ++r) {
    const ProfileRow& row = profile_constants.c[static_cast<std::size_t>(r)];
    const double tth = L.refl_tth(r);
    const double tan_theta = std::tan(0.5 * tth * kRad);
    const double eta = code == kPseudoVoigt ? shape_value(code, profpar.p.data(), tth) : 0.0;
    int q1 = 0, q2 = 0;
    profile_window(tth, row[4], p1, p2, q1, q2);
    ASSERT_EQ(t.of(r).q1, q1) << what << ", reflection " << r;
    ASSERT_EQ(t.of(r).q2, q2) << what << ", reflection " << r;
    for (int pt = q1; pt <= q2; ++pt, ++values) {
      const double delta = L.tth_corr(pt) - tth;
      ASSERT_EQ(t.at(r, pt), static_cast<float>(reflection_profile(code, row, delta, s, tan_theta, eta)))
          << what << ", reflection " << r << ", point " << pt;
      const std::size_t i = t.of(r).offset + static_cast<std::size_t>(pt - q1);
      if (code != kLorentzian) ASSERT_EQ(t.kernel[i], shape_kernel(code, row, delta)) << what;
      if (code == kPearsonVII) ASSERT_EQ(t.asym_kernel[i], asymmetry_kernel(code, row, delta)) << what;
    }
  }
  EXPECT_GT(values, 100) << what;
}

}  // namespace

// The table is taken once, one of its inputs changes, and it is asked for
// again: what it gives is the profile of the changed inputs.
TEST_P(ProfileTableTest, FollowsEveryChangeOfItsInputs) {
  const int p1 = 1, p2 = pat.n;
  struct Change {
    std::string what;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"nothing", [] {}},
      {"the widths (a cycle's step)", [&] {
         profpar.p[1] *= 1.1f;
         int state = 3;
         prepare_interval_profiles(2, 2, state);
       }},
      {"one constant of one row", [] { profile_constants.c[3][1] *= 1.0001f; }},
      {"one reflection's 2-theta", [] { extrlink.refl_tth(4) += 0.003f; }},
      {"one point's corrected 2-theta", [&] { pat.tth_corr[1000] += 0.001f; }},
      {"the zero shift", [&] { profile(GetParam(), -0.05f, 0.004f); }},
      {"the asymmetry", [] { extrset.asymmetry = 0.02f; }},
      {"no asymmetry", [] { extrset.asymmetry = 0.0f; }},
      {"the shape law", [] { profpar.p[5] += 0.05f; }},
      {"the last 2-theta of the pattern", [&] { pat.patrange[1] -= 5.0f; }},
      {"the range of reflections", [] {}},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    profile_table(1, 5, p1, p2);
    c.apply();
    const int r2 = c.what == "the range of reflections" ? 3 : 5;
    expect_direct(profile_table(1, r2, p1, p2), 1, r2, p1, p2, c.what);
    // Narrower points.
    expect_direct(profile_table(1, r2, 400, 1500), 1, r2, 400, 1500, c.what + ", narrower points");
    profile(GetParam(), -0.05f, 0.0f);
  }
}

// The derivative array summed from the table's kernels is, bit for bit,
// the sum in reflection order of the point derivatives evaluated directly,
// at the interval's own points; the rest of the widened range is clear.
// The profile calculation's table is built before the derivatives, as in
// a cycle, and once the zero shift changed in between.
TEST_P(ProfileTableTest, DerivativeColumnsAreTheSumsOfThePointDerivatives) {
  for (const bool changed_between : {false, true}) {
    SCOPED_TRACE(changed_between ? "zero shift changed after the table" : "the cycle's table");
    profile(GetParam(), -0.05f, 0.002f);
    profile_table(1, 5, 1, pat.n);
    if (changed_between) profile(GetParam(), -0.05f, 0.006f);
    std::fill(pat.deriv.begin(), pat.deriv.end(), 7.0f);
    accumulate_profile_derivatives(2);

    const ExtrLink& L = extrlink;
    const int code = profcode.code;
    const float* p = profpar.p.data();
    std::vector<std::array<float, 15>> expected(static_cast<std::size_t>(pat.n) + 1);
    for (auto& e : expected) e.fill(0.0f);
    for (int r = 1; r <= 5; ++r) {
      const ProfileRow& row = profile_constants.c[static_cast<std::size_t>(r)];
      ReflectionTerms rt;
      rt.code = code;
      rt.tth = L.refl_tth(r);
      rt.theta = 0.5 * rt.tth * kRad;
      rt.t = std::tan(rt.theta);
      rt.c = std::cos(rt.theta);
      rt.H = row[5];
      rt.C0 = row[0];
      rt.C1 = row[1];
      rt.C2 = row[2];
      rt.C3 = row[3];
      rt.shape = code == kPearsonVII ? row[2] : shape_value(code, p, rt.tth);
      rt.intensity = L.intensity(r);
      // The cell columns are left out of the comparison (their rates are
      // shared within groups of coinciding reflections): no rates here.
      const std::array<double, 6> rate{};
      int q1 = 0, q2 = 0;
      profile_window(rt.tth, row[4], 1, pat.n, q1, q2);
      for (int pt = std::max(q1, 301); pt <= std::min(q2, 1700); ++pt) {
        std::array<double, 15> col{};
        profile_point_derivatives(rt, L.tth_corr(pt) - rt.tth, extrset.asymmetry, p, rate, col);
        for (int j = 1; j <= 14; ++j) expected[static_cast<std::size_t>(pt)][static_cast<std::size_t>(j)] +=
            static_cast<float>(col[static_cast<std::size_t>(j)]);
      }
    }
    int nonzero = 0;
    for (int pt = 1; pt <= pat.n; ++pt)
      for (int j = 1; j <= 8; ++j) {  // the profile, zero and asymmetry columns (the cell's come from the metric)
        const float want = expected[static_cast<std::size_t>(pt)][static_cast<std::size_t>(j)];
        ASSERT_EQ(L.d(pt, j), want) << "point " << pt << ", column " << j;
        if (want != 0.0f) ++nonzero;
      }
    EXPECT_GT(nonzero, 500);
    for (int pt : {1, 300, 1701, pat.n})
      for (int j = 1; j <= 14; ++j) EXPECT_EQ(L.d(pt, j), 0.0f) << "point " << pt << " outside the interval";
  }
}

namespace {
std::string code_name(const ::testing::TestParamInfo<int>& i) {
  static const std::array<std::string, 5> names = {"", "PearsonVII", "Gaussian", "Lorentzian", "PseudoVoigt"};
  return names[static_cast<std::size_t>(i.param)];
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Codes, ProfileTableTest, ::testing::Values(kPearsonVII, kGaussian, kLorentzian, kPseudoVoigt),
                         code_name);
