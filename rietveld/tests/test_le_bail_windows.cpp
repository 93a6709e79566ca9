// The Le Bail partition and the R values, the adaptation of the profile
// windows, the reflection curves of the pattern window and the
// convergence test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/view_blocks.h"
#include "core/run_blocks.h"
#include "rietveld/agreement_indices.h"
#include "rietveld/convergence.h"
#include "rietveld/le_bail.h"
#include "rietveld/phase_setup.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/profile_windows.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "rietveld/tests/pattern_phase.h"
#include "rietveld/work_arrays.h"

namespace pulx {
namespace {

class LeBail : public ::testing::Test {
 protected:
  // A phase of eight reflections, two of them overlapping, on a pattern
  // wider than their windows; profile code `code`, windows adapted.
  void set_up(int code, double range = 5.0) {
    std::string error;
    ASSERT_TRUE(rtest::set_up_crystal("p 1", {5.1, 6.3, 7.2, 82.0, 95.0, 101.0}, {{"pb", 1}, {"o", 1}}, 0, error))
        << error;
    const auto pos = rtest::positions_of(hkl_);
    rtest::make_pattern_phase(hkl_, atoms_, rtest::grid_around(pos, 2.0, 0.01), code, range);
    phrefl(2, 2, 1) = phrefl(1, 2, 1) + 0.06f;  // an overlap
    rietprof.profile(kM0, 1) = code == kRietPearson7 ? 1.8f : 0.4f;
    if (code == kRietLorentzian) {
      rietprof.profile(kWidthW, 1) = 0.05f;
      rietprof.profile(kWidthV, 1) = 0.06f;
    } else {
      rietprof.profile(kWidthW, 1) = 0.01f;
      rietprof.profile(kWidthU, 1) = 0.02f;
    }
    rietprof.profile(kAsym, 1) = code == kRietPearson7 ? 0.05f : 0.002f;
    rietprof.profile(kScale, 1) = 0.8f;
    for (int i = 1; i <= rietphase.nrefl(1); ++i) phrefl(i, 1, 1) = static_cast<float>(10.0 + 7.0 * i);
    phase_profile_kernel(1);
    adapt_profile_windows(1, 3);
    zero_deriv_setup();
    phase_profile_kernel(1);
    compute_agreement_indices(0);
  }
  void TearDown() override {
    reset_rietveld_work();
    reset_rietveld_services();
    reset_curvedraw();
  }
  // The observed counts: the calculated pattern (no background, no noise).
  static void observed_is_calculated() {
    for (int j = 1; j <= rietphase.npts; ++j) {
      rc_obs(j) = rc_calc(j);
      rc_bkg(j) = 0.0f;
    }
  }
  const std::vector<std::array<int, 3>> hkl_{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                             {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {1, -1, 1}};
  const std::vector<rtest::PhaseAtom> atoms_{{"pb", 0.12, 0.23, 0.31, 1.2, 1.0}, {"o", 0.37, 0.61, 0.82, 1.8, 1.0}};
};

// A pattern made by the kernel from known intensities: the partition gives
// them back up to one factor (Scale x window share / step), overlap
// included; R-Bragg below 0.1 %.
TEST_F(LeBail, ThePartitionGivesBackTheIntensities) {
  for (int code = 1; code <= 4; ++code) {
    set_up(code);
    observed_is_calculated();
    le_bail_intensities(1);
    double lo = 1e300, hi = 0.0;
    for (int i = 1; i <= rietphase.nrefl(1); ++i) {
      const double ratio = le_bail_fobs(i, 3, 1) / rietwork.rn_inten(i, 1, 1);
      lo = std::min(lo, ratio);
      hi = std::max(hi, ratio);
      // |F| observed from the observed intensity.
      const double F = phrefl(i, 1, 1);
      EXPECT_NEAR(le_bail_fobs(i, 1, 1), std::sqrt(le_bail_fobs(i, 3, 1) / (rietwork.rn_inten(i, 1, 1) / (F * F))),
                  1e-5 * le_bail_fobs(i, 1, 1));
    }
    const double factor = rietprof.profile(kScale, 1) / rietphase.step;
    EXPECT_LT(hi / lo - 1.0, 0.005) << code;
    EXPECT_GT(lo / factor, 0.98) << code;  // a Lorentzian window of 20 H holds 98.4 %
    EXPECT_LE(hi / factor, 1.001) << code;
    EXPECT_LT(rietagree.R_Bragg(1), 0.1f) << code;
    std::printf("[ figures  ] code %d: Io / I between %.6f and %.6f of Scale / step; R-Bragg %.4f %%\n", code,
                lo / factor, hi / factor, rietagree.R_Bragg(1));
  }
}

TEST_F(LeBail, EdgeCases) {
  set_up(kRietGaussian);
  observed_is_calculated();
  // A reflection without intensity keeps zeros; counts where nothing is
  // calculated add nothing.
  phrefl(5, 1, 1) = 0.0f;
  zero_deriv_setup();
  phase_profile_kernel(1);
  compute_agreement_indices(0);
  observed_is_calculated();
  le_bail_intensities(1);
  std::vector<float> io;
  for (int i = 1; i <= rietphase.nrefl(1); ++i) io.push_back(le_bail_fobs(i, 3, 1));
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(le_bail_fobs(5, c, 1), 0.0f);
  int outside = 0;
  for (int j = 1; j <= rietphase.npts; ++j)
    if (rc_calc(j) == 0.0f) {
      rc_obs(j) = 1.0e6f;
      ++outside;
    }
  ASSERT_GT(outside, 10);
  for (int c = 1; c <= 4; ++c) le_bail_fobs(5, c, 1) = 9.0f;
  le_bail_intensities(1);
  for (int i = 1; i <= rietphase.nrefl(1); ++i) EXPECT_EQ(le_bail_fobs(i, 3, 1), io[static_cast<std::size_t>(i - 1)]);
  // One line: R-Bragg written, R(F) alpha2 not; a doublet writes both, its
  // R-Bragg on the two lines of each reflection added.
  rietagree.R_F_2(1) = rietagree.R_Bragg(1) = -3.0f;
  le_bail_intensities(1);
  EXPECT_EQ(rietagree.R_F_2(1), -3.0f);
  EXPECT_NE(rietagree.R_Bragg(1), -3.0f);
  rietagree.R_F_2(1) = rietagree.R_Bragg(1) = -3.0f;
  rietphase.lambda2 = 1.5444f;
  rietphase.alpha2_ratio = 0.5f;
  alpha2_switch() = 2.0f;
  set_phase_cell(1);
  lorentz_factors(1);
  zero_deriv_setup();
  phase_profile_kernel(1);
  compute_agreement_indices(0);
  le_bail_intensities(1);
  EXPECT_NE(rietagree.R_F_2(1), -3.0f);
  EXPECT_GT(le_bail_fobs(1, 2, 1), 0.0f);
  EXPECT_GT(le_bail_fobs(1, 4, 1), 0.0f);
  double sum_o = 0, sum_c = 0;
  for (int k = 1; k <= rietphase.nrefl(1); ++k) {
    sum_o += double(le_bail_fobs(k, 3, 1)) + le_bail_fobs(k, 4, 1);
    sum_c += double(rietwork.rn_inten(k, 1, 1)) + rietwork.rn_inten(k, 2, 1);
  }
  ASSERT_GT(sum_o, 0.0);
  double rb = 0;
  for (int k = 1; k <= rietphase.nrefl(1); ++k)
    rb += std::fabs(double(le_bail_fobs(k, 3, 1)) + le_bail_fobs(k, 4, 1) -
                    sum_o / sum_c * (double(rietwork.rn_inten(k, 1, 1)) + rietwork.rn_inten(k, 2, 1)));
  EXPECT_NEAR(rietagree.R_Bragg(1), 100.0 * rb / sum_o, 1e-4 * (1.0 + 100.0 * rb / sum_o));
}

// R(F), R(F) of alpha2 and R-Bragg from the same arrays by their formulas.
TEST_F(LeBail, RValuesByTheirFormulas) {
  set_up(kRietPearson7);
  // Counts that are not the calculated pattern: a ramp of extra counts.
  for (int j = 1; j <= rietphase.npts; ++j) rc_obs(j) = rc_calc(j) * (1.0f + 0.3f * static_cast<float>(j) / rietphase.npts);
  le_bail_intensities(1);
  const int n = rietphase.nrefl(1);
  double fo = 0, fc = 0, io = 0, ic = 0;
  for (int k = 1; k <= n; ++k) {
    fo += le_bail_fobs(k, 1, 1);
    fc += phrefl(k, 1, 1);
    io += le_bail_fobs(k, 3, 1);
    ic += rietwork.rn_inten(k, 1, 1);
  }
  double rf = 0, rb = 0, rf2 = 0;
  for (int k = 1; k <= n; ++k) {
    rf += std::fabs(le_bail_fobs(k, 1, 1) - fo / fc * phrefl(k, 1, 1));
    rb += std::fabs(le_bail_fobs(k, 3, 1) - io / ic * rietwork.rn_inten(k, 1, 1));
    rf2 += std::fabs(le_bail_fobs(k, 2, 1) - fo / fc * phrefl(k, 1, 1));
  }
  EXPECT_NEAR(rietagree.R_F(1), 100.0 * rf / fo, 1e-5 * rietagree.R_F(1));
  EXPECT_NEAR(rietagree.R_Bragg(1), 100.0 * rb / io, 1e-5 * rietagree.R_Bragg(1));
  EXPECT_GT(rietagree.R_F(1), 0.5f);
  alpha2_switch() = 2.0f;
  phase_r_values(1, 1, n);
  EXPECT_NEAR(rietagree.R_F_2(1), 100.0 * rf2 / fo, 1e-5 * rietagree.R_F_2(1));
  alpha2_switch() = 0.0f;
  // Nothing observed: R values 0, never a number that is not one.
  for (int k = 1; k <= n; ++k)
    for (int c = 1; c <= 4; ++c) le_bail_fobs(k, c, 1) = 0.0f;
  phase_r_values(1, 1, n);
  EXPECT_EQ(rietagree.R_F(1), 0.0f);
  EXPECT_EQ(rietagree.R_Bragg(1), 0.0f);
}

// Phases up to the first inactive one: with phase 2 inactive, phase 3's R
// values and windows are not computed.
TEST_F(LeBail, StopsAtTheFirstInactivePhase) {
  set_up(kRietLorentzian, 3.0);
  observed_is_calculated();
  rtest::replicate_phase(3);
  for (int i = 1; i <= rietphase.nrefl(1); ++i)
    for (int p = 1; p <= 3; ++p) rietwork.rn_refl5(i, 5, p) = 3.0f;
  rietagree.phase_active(2) = 0;
  for (int p = 1; p <= 3; ++p) rietagree.R_F(p) = -1.0f;
  structure_r_values();
  adapt_profile_windows(1, 1);
  EXPECT_NE(rietagree.R_F(1), -1.0f);
  EXPECT_EQ(rietagree.R_F(2), -1.0f);
  EXPECT_EQ(rietagree.R_F(3), -1.0f);
  EXPECT_GT(rietwork.rn_refl5(1, 5, 1), 3.0f);
  EXPECT_EQ(rietwork.rn_refl5(1, 5, 2), 3.0f);
  EXPECT_EQ(rietwork.rn_refl5(1, 5, 3), 3.0f);
  rietagree.phase_active(2) = 1;
  structure_r_values();
  adapt_profile_windows(1, 1);
  EXPECT_NE(rietagree.R_F(3), -1.0f);
  EXPECT_GT(rietwork.rn_refl5(1, 5, 3), 3.0f);
}

// The window check: its area is the trapezoid of the samples; the factor
// grows by 100 - area up to 20, shrinks by 1 down to 3, and stays put
// from pass 5 on.
TEST_F(LeBail, ProfileWindows) {
  set_up(kRietLorentzian, 3.0);
  // The area: the trapezoid of the window's samples, in per cent.
  for (int i = 1; i <= rietphase.nrefl(1); ++i) rietwork.rn_refl5(i, 5, 1) = 3.0f;
  const StoredProfile sp = stored_profile(4, 1, 1);
  double sum = 0.0, ends = 0.0;
  for (int j = sp.j1; j <= sp.j2; ++j) {
    const double v = stored_profile_value(sp, rc_tth_corr(j) - sp.tth);
    sum += v;
    if (j == sp.j1 || j == sp.j2) ends += v;
  }
  const double trapezoid = (sum - 0.5 * ends) * rietphase.step * 100.0;
  EXPECT_NEAR(profile_window_area(4, 1), trapezoid, 1e-9 * trapezoid);
  EXPECT_LT(trapezoid, 99.5);
  // Pass 5 measures only.
  check_profile_window(1, 5);
  EXPECT_EQ(rietwork.rn_refl5(4, 5, 1), 3.0f);
  // Passes 1 to 3 adapt three times: as three single passes, not fewer.
  std::vector<float> once, thrice;
  check_profile_window(1, 1);
  for (int i = 1; i <= rietphase.nrefl(1); ++i) once.push_back(rietwork.rn_refl5(i, 5, 1));
  check_profile_window(1, 2);
  check_profile_window(1, 3);
  for (int i = 1; i <= rietphase.nrefl(1); ++i) thrice.push_back(rietwork.rn_refl5(i, 5, 1));
  for (int i = 1; i <= rietphase.nrefl(1); ++i) rietwork.rn_refl5(i, 5, 1) = 3.0f;
  adapt_profile_windows(1, 3);
  for (int i = 1; i <= rietphase.nrefl(1); ++i) {
    EXPECT_EQ(rietwork.rn_refl5(i, 5, 1), thrice[static_cast<std::size_t>(i - 1)]);
    EXPECT_GT(thrice[static_cast<std::size_t>(i - 1)], once[static_cast<std::size_t>(i - 1)]);
  }
  // A factor at 20 stays while the area is below 99.5 % (a Lorentzian's
  // +-20 H holds 98.4 %).
  for (int i = 1; i <= rietphase.nrefl(1); ++i) rietwork.rn_refl5(i, 5, 1) = 20.0f;
  ASSERT_LT(profile_window_area(4, 1), 99.5);
  check_profile_window(1, 1);
  EXPECT_EQ(rietwork.rn_refl5(4, 5, 1), 20.0f);
  // A factor at 3 stays while the area is above 99.99 % (a Gaussian's +-3 H).
  set_up(kRietGaussian);
  for (int i = 1; i <= rietphase.nrefl(1); ++i) rietwork.rn_refl5(i, 5, 1) = 3.0f;
  ASSERT_GT(profile_window_area(4, 1), 99.99);
  check_profile_window(1, 1);
  EXPECT_EQ(rietwork.rn_refl5(4, 5, 1), 3.0f);
  // Above 99.99 % a wider factor shrinks by 1.
  rietwork.rn_refl5(4, 5, 1) = 6.0f;
  check_profile_window(1, 1);
  EXPECT_EQ(rietwork.rn_refl5(4, 5, 1), 5.0f);
}

// The curves of phase 1's reflections in [low, high): one polyline per
// reflection over its window, on the background, through plot_to_pixels,
// in colour entry (k mod 10) + 1.
TEST_F(LeBail, ReflectionCurves) {
  set_up(kRietPearson7);
  for (int j = 1; j <= rietphase.npts; ++j) rc_bkg(j) = 50.0f;
  struct Curve {
    int j1, j2, colour;
    std::vector<int> columns, rows;
  };
  std::vector<Curve> drawn;
  curvedraw.polyline = [&](int j1, int j2, int colour, const std::vector<int>& c, const std::vector<int>& r) {
    drawn.push_back({j1, j2, colour, c, r});
  };
  plotwin.scale_x = 40.0f;
  plotwin.shift_x = -10.0f;
  plotwin.scale_y = 0.02f;
  plotwin.shift_y = 5.0f;
  runstate.winheight = 628;
  // A range holding reflection 3 alone.
  const float low = phrefl(3, 2, 1), high = phrefl(3, 2, 1) + 0.001f;
  plot_reflection_profiles(low, high);
  ASSERT_EQ(drawn.size(), 1u);
  const int colours[10] = {254, 250, 251, 252, 253, 253, 255, 254, 250, 250};
  EXPECT_EQ(drawn[0].colour, colours[3 % 10]);
  const StoredProfile sp = stored_profile(3, 1, 1);
  EXPECT_EQ(drawn[0].j1, sp.j1);
  EXPECT_EQ(drawn[0].j2, sp.j2);
  for (int j : {sp.j1, (sp.j1 + sp.j2) / 2, sp.j2}) {
    const double y =
        50.0 + rietprof.profile(kScale, 1) * sp.intensity * stored_profile_value(sp, rc_tth_corr(j) - sp.tth);
    EXPECT_EQ(drawn[0].columns[static_cast<std::size_t>(j)], static_cast<int>(std::lround((rc_tth_corr(j) - 10.0) * 40.0)));
    EXPECT_NEAR(drawn[0].rows[static_cast<std::size_t>(j)], 628 - std::lround((y + 5.0) * 0.02), 1);
  }
  // No reflection in the range: no curve; the whole pattern: one per reflection.
  drawn.clear();
  plot_reflection_profiles(0.0f, 1.0f);
  EXPECT_TRUE(drawn.empty());
  plot_reflection_profiles(0.0f, 180.0f);
  EXPECT_EQ(static_cast<int>(drawn.size()), rietphase.nrefl(1));
}

// Every shift within eps x its e.s.d.: every flag cleared; one beyond: kept.
TEST(Convergence, ClearsTheFlagsOnlyWhenEveryShiftIsSmall) {
  reset_rietveld_work();
  reset_rietveld_blocks();
  rietphase.n_phases = 2;
  rietphase.npts = 1;
  alloc_rietnew(1);
  rietpar.conv_eps = 0.1f;
  rietglob.refine_background = 1;
  rietglob.n_background_coeff = 2;
  rietglob.refine_zero = 1;
  // Two background coefficients, the zero, phase 1's a and phase 2's x of atom 3.
  const int ids[5] = {1, 2, 37, cell_slot(1), kPhaseSlots + atom_slot(3, kAtomX)};
  rietphase.global_esd(1) = 2.0f;
  rietphase.global_esd(2) = 0.5f;
  rietphase.global_esd(37) = 0.01f;
  paresd(cell_slot(1), 1) = 0.003f;
  paresd(atom_slot(3, kAtomX), 2) = 0.0004f;
  alloc_refmatrix(5, 1);
  const double small[5] = {0.198, -0.0495, 0.00099, -0.000297, 0.0000396};
  auto flags_set = [] {
    rietref.flag(cell_slot(1), 1) = 1;
    rietref.flag(atom_slot(3, kAtomX), 2) = 1;
  };
  for (int j = 1; j <= 5; ++j) {
    rietwork.rm_slot(j) = ids[j - 1];
    rietwork.rm_shift(j) = small[j - 1];
  }
  flags_set();
  for (int big = 0; big <= 5; ++big) {
    rietglob.refine_background = 1;
    rietglob.refine_zero = 1;
    flags_set();
    for (int j = 1; j <= 5; ++j) rietwork.rm_shift(j) = small[j - 1] * (j == big ? 1.5 : 1.0);
    convergence_test(5);
    const bool cleared = rietref.flag(cell_slot(1), 1) == 0 && rietref.flag(atom_slot(3, kAtomX), 2) == 0 &&
                         rietglob.refine_background == 0 && rietglob.refine_zero == 0;
    EXPECT_EQ(cleared, big == 0) << "larger shift of parameter " << big;
  }
  reset_rietveld_work();
}

}  // namespace
}  // namespace pulx
