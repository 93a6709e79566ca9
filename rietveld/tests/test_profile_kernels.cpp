// The profile kernels of the four codes: areas against scipy's integrals,
// the shapes against profile/'s reflection_profile, the Pearson VII
// constants against scipy.special, the edge cases of the kernels, and the
// calculated PbSO4 pattern against an independent numpy model
// (tools/oracles/rietveld_kernel_oracles.py, rietveld_profile_oracle.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/pattern_blocks.h"
#include "profile/profile_functions.h"
#include "rietveld/background_curve.h"
#include "rietveld/phase_setup.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "rietveld/tests/pattern_phase.h"
#include "rietveld/work_arrays.h"
#include "store/cell_blocks.h"

namespace pulx {
namespace {

std::string data_file(const char* name) { return std::string(PULX_SOURCE_DIR) + "/rietveld/tests/data/" + name; }

// The rows of section `name` ("name count" then count rows) of a file.
std::vector<std::vector<double>> section(const std::string& file, const std::string& name) {
  std::ifstream in(data_file(file.c_str()));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string word;
    int count = 0;
    if (!(s >> word) || word != name || !(s >> count)) continue;
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < count && std::getline(in, line); ++r) {
      std::istringstream v(line);
      std::vector<double> row;
      for (double x; v >> x;) row.push_back(x);
      rows.push_back(row);
    }
    return rows;
  }
  return {};
}

// The words after a keyword of the oracle's head.
std::vector<double> head(const std::string& file, const std::string& name) {
  std::ifstream in(data_file(file.c_str()));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string word;
    if (!(s >> word) || word != name) continue;
    std::vector<double> v;
    for (double x; s >> x;) v.push_back(x);
    return v;
  }
  return {};
}

class Kernels : public ::testing::Test {
 protected:
  void crystal() {
    std::string error;
    ASSERT_TRUE(rtest::set_up_crystal("p 1", {5.0, 6.0, 7.0, 90.0, 90.0, 90.0}, {{"pb", 1}, {"o", 1}}, 0, error)) << error;
  }
  void TearDown() override {
    reset_rietveld_work();
    reset_rietveld_services();
  }
  const std::vector<rtest::PhaseAtom> atoms_{{"pb", 0.1, 0.2, 0.3, 1.0, 1.0}, {"o", 0.4, 0.7, 0.9, 1.5, 1.0}};
};

void set_words(double m0, double m1, double m2, double W, double V, double U, double A) {
  rietprof.profile(kM0, 1) = static_cast<float>(m0);
  rietprof.profile(kM1, 1) = static_cast<float>(m1);
  rietprof.profile(kM2, 1) = static_cast<float>(m2);
  rietprof.profile(kWidthW, 1) = static_cast<float>(W);
  rietprof.profile(kWidthV, 1) = static_cast<float>(V);
  rietprof.profile(kWidthU, 1) = static_cast<float>(U);
  rietprof.profile(kAsym, 1) = static_cast<float>(A);
}

// A lone reflection without asymmetry on a grid of H/20: the profile's sum
// times the step is I times the share of the unit-area shape within the
// window (range factor 10), as scipy integrates it.
TEST_F(Kernels, ALoneReflectionCarriesItsIntensityTimesTheShareInItsWindow) {
  const auto rows = section("kernel_oracles.txt", "fraction");
  ASSERT_EQ(rows.size(), 9u);
  double worst = 0.0;
  for (const auto& row : rows) {
    const int code = static_cast<int>(row[0]);
    const double shape = row[1], range = row[2], fraction = row[3];
    crystal();
    const std::vector<std::array<int, 3>> hkl{{1, 1, 1}};
    const double H = 0.1;
    const auto pos = rtest::positions_of(hkl);
    rtest::make_pattern_phase(hkl, atoms_, rtest::grid_around(pos, 1.5 * range * H, H / 20.0), code, range);
    if (code == kRietLorentzian) {
      const double th = 0.5 * pos[0] * std::numbers::pi / 180.0;
      set_words(0, 0, 0, 0.0, H * std::cos(th), 0.0, 0.0);
    } else {
      set_words(shape, 0, 0, H * H, 0.0, 0.0, 0.0);
    }
    phase_profile_kernel(1);
    ASSERT_NEAR(rietwork.rn_fwhm(1, 1, 1), H, 1e-6);
    double sum = 0.0;
    for (int j = 1; j <= rietphase.npts; ++j) sum += rietwork.riet_phase_profile(j, 1);
    const double I = rietwork.rn_inten(1, 1, 1);
    ASSERT_GT(I, 0.0);
    EXPECT_NEAR(sum * rietphase.step / I, fraction, 5e-3 * fraction) << "code " << code << " shape " << shape;
    worst = std::max(worst, std::fabs(sum * rietphase.step / I - fraction) / fraction);
  }
  std::printf("[ figures  ] lone reflections: sum x step / I within %.1e of the integrated share\n", worst);
}

// Phi x S at every window point is profile/'s reflection_profile with the
// row that profile/ itself fills for the same H, shape and range: one copy
// of the shapes for the extraction and the refinement.
TEST_F(Kernels, ShapesAreTheProfileLibrarys) {
  struct Case {
    int code;
    double m0, m1, m2, A;
  };
  for (const Case& c : {Case{1, 1.3, 4.0, 60.0, -0.06}, Case{2, 0, 0, 0, 0.004}, Case{3, 0, 0, 0, 0.004},
                        Case{4, 0.3, 0.5, 0.4, 0.004}}) {
    crystal();
    const std::vector<std::array<int, 3>> hkl{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
    const auto pos = rtest::positions_of(hkl);
    rtest::make_pattern_phase(hkl, atoms_, rtest::grid_around(pos, 1.0, 0.01), c.code, 8.0);
    if (c.code == kRietLorentzian)
      set_words(0, 0, 0, 0.04, 0.06, 0, c.A);
    else
      set_words(c.m0, c.m1, c.m2, 0.012, -0.004, 0.03, c.A);
    phase_profile_kernel(1);
    std::vector<double> expected(static_cast<std::size_t>(rietphase.npts) + 1, 0.0);
    int compared = 0;
    for (int i = 1; i <= rietphase.nrefl(1); ++i) {
      const double H = rietwork.rn_fwhm(i, 1, 1);
      const double shape = c.code == 1 || c.code == 4 ? rietwork.rn_shape(i, 1, 1) : 0.0;
      ProfileRow row{};
      fill_profile_row(c.code, H, shape, 8.0f, row);
      const double x = phrefl(i, 2, 1);
      const double t = std::tan(0.5 * x * std::numbers::pi / 180.0);
      const StoredProfile sp = stored_profile(i, 1, 1);
      ASSERT_LE(sp.j1, sp.j2);
      for (int j = sp.j1; j <= sp.j2; ++j) {
        expected[static_cast<std::size_t>(j)] +=
            rietwork.rn_inten(i, 1, 1) * reflection_profile(c.code, row, rc_tth_corr(j) - x, c.A, t, shape);
        ++compared;
      }
    }
    ASSERT_GT(compared, 100);
    double worst = 0.0;
    for (int j = 1; j <= rietphase.npts; ++j) {
      // Values below single precision's range (Gaussian tails) are 0 there.
      const double e = expected[static_cast<std::size_t>(j)];
      if (std::fabs(e) < 1e-30) continue;
      worst = std::max(worst, std::fabs(rietwork.riet_phase_profile(j, 1) - e) / std::fabs(e));
    }
    EXPECT_LT(worst, 1e-6) << "code " << c.code;
    std::printf("[ figures  ] code %d: Phi S against reflection_profile within %.1e\n", c.code, worst);
  }
}

// R(m) = Gamma(m) / Gamma(m - 1/2) and dR/dm in rn_refl5 columns 1-2.
TEST_F(Kernels, PearsonConstantsAgainstScipy) {
  const auto rows = section("kernel_oracles.txt", "gamma");
  ASSERT_EQ(rows.size(), 11u);
  crystal();
  const std::vector<std::array<int, 3>> hkl{{1, 1, 0}};
  rtest::make_pattern_phase(hkl, atoms_, rtest::grid_around(rtest::positions_of(hkl), 1.0, 0.02), 1, 5.0);
  for (const auto& row : rows) {
    set_words(row[0], 0, 0, 0.01, 0, 0, 0);
    phase_profile_kernel(1);
    EXPECT_EQ(rietwork.rn_shape(1, 1, 1), static_cast<float>(row[0]));
    EXPECT_NEAR(rietwork.rn_refl5(1, 1, 1), row[1], 1e-5 * row[1]) << "m " << row[0];
    EXPECT_NEAR(rietwork.rn_refl5(1, 2, 1), row[2], 1e-5 * row[2]) << "m " << row[0];
  }
}

TEST_F(Kernels, EdgeCases) {
  crystal();
  const std::vector<std::array<int, 3>> hkl{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  const auto pos = rtest::positions_of(hkl);
  const rtest::Grid grid = rtest::grid_around(pos, 1.0, 0.01);

  // No reflections: the column is cleared and the zero derivative untouched.
  rtest::make_pattern_phase(hkl, atoms_, grid, 1, 5.0);
  set_words(1.5, 0, 0, 0.01, 0, 0, 0);
  for (int j = 1; j <= rietphase.npts; ++j) {
    rietwork.riet_phase_profile(j, 1) = 3.0f;
    rietwork.rn_point3(j, 1) = 5.0f;
  }
  rietphase.nrefl(1) = 0;
  phase_profile_kernel(1);
  for (int j = 1; j <= rietphase.npts; ++j) {
    ASSERT_EQ(rietwork.riet_phase_profile(j, 1), 0.0f);
    ASSERT_EQ(rietwork.rn_point3(j, 1), 5.0f);
  }

  // A peak on a grid point takes S = 1 there (delta = 0, s = +1), for
  // every code with the asymmetry on.
  for (int code = 1; code <= 4; ++code) {
    rtest::make_pattern_phase(hkl, atoms_, grid, code, 5.0);
    const int j0 = 40;
    phrefl(2, 2, 1) = rc_tth_corr(j0);
    set_words(code == 4 ? 0.5 : 1.7, 0, 0, 0.01, 0, 0, code == 1 ? 0.3 : 0.02);
    rietphase.nrefl(1) = 2;
    phrefl(1, 2, 1) = rc_tth_corr(rietphase.npts) + 50.0f;  // far away
    phase_profile_kernel(1);
    const StoredProfile sp = stored_profile(2, 1, 1);
    const double phi0 = stored_profile_value(sp, 0.0);
    double bare = 0.0;
    switch (code) {
      case 1: bare = sp.c[1] * sp.c[3]; break;
      case 2: bare = sp.c[1]; break;
      case 3: bare = sp.c[3]; break;
      default: bare = (1.0 - sp.shape) * sp.c[1] + sp.shape * sp.c[3]; break;
    }
    EXPECT_NEAR(phi0, bare, 1e-6 * bare) << code;
    EXPECT_NEAR(rietwork.riet_phase_profile(j0, 1), sp.intensity * bare, 1e-5 * sp.intensity * bare) << code;
  }

  // U = V = W = 0: H = 0.01 (codes 1, 2, 4) and 0.001 (code 3).
  for (int code = 1; code <= 4; ++code) {
    rtest::make_pattern_phase(hkl, atoms_, grid, code, 5.0);
    set_words(code == 4 ? 0.5 : 1.5, 0, 0, 0, 0, 0, 0);
    phase_profile_kernel(1);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(rietwork.rn_fwhm(i, 1, 1), code == 3 ? 0.001f : 0.01f, 1e-9) << code;
  }

  // m0 = 0.5 with limits 0.95 and 20: profiled and stored at 0.95; eta
  // above 1 lowered to 1.
  rtest::make_pattern_phase(hkl, atoms_, grid, 1, 5.0);
  set_words(0.5, 0, 0, 0.01, 0, 0, 0);
  phase_profile_kernel(1);
  EXPECT_EQ(rietwork.rn_shape(1, 1, 1), 0.95f);
  rtest::make_pattern_phase(hkl, atoms_, grid, 4, 5.0);
  set_words(1.4, 0, 0, 0.01, 0, 0, 0);
  phase_profile_kernel(1);
  EXPECT_EQ(rietwork.rn_shape(1, 1, 1), 1.0f);

  // Windows clipped at the first and last points.
  rtest::make_pattern_phase(hkl, atoms_, grid, 2, 5.0);
  set_words(0, 0, 0, 0.01, 0, 0, 0);
  phrefl(1, 2, 1) = rc_tth_corr(3);
  phrefl(3, 2, 1) = rc_tth_corr(rietphase.npts - 2);
  phase_profile_kernel(1);
  EXPECT_EQ(stored_profile(1, 1, 1).j1, 1);
  EXPECT_EQ(stored_profile(3, 1, 1).j2, rietphase.npts);
  EXPECT_GT(rietwork.riet_phase_profile(1, 1), 0.0f);
  EXPECT_GT(rietwork.riet_phase_profile(rietphase.npts, 1), 0.0f);

  // Codes 2 and 3 store zeros in the constants they do not use; one pass
  // writes only column 1 of the per-pass stores.
  for (int code : {2, 3}) {
    rtest::make_pattern_phase(hkl, atoms_, grid, code, 5.0);
    set_words(0, 0, 0, 0.01, 0.02, 0, 0);
    for (int c = 1; c <= 4; ++c) rietwork.rn_refl5(1, c, 1) = 9.0f;
    rietwork.rn_fwhm(1, 2, 1) = rietwork.rn_inten(1, 2, 1) = 9.0f;
    phase_profile_kernel(1);
    const int z1 = code == 2 ? 3 : 1;
    EXPECT_EQ(rietwork.rn_refl5(1, z1, 1), 0.0f) << code;
    EXPECT_EQ(rietwork.rn_refl5(1, z1 + 1, 1), 0.0f) << code;
    EXPECT_GT(rietwork.rn_refl5(1, code == 2 ? 1 : 3, 1), 0.0f) << code;
    EXPECT_EQ(rietwork.rn_fwhm(1, 2, 1), 9.0f);
    EXPECT_EQ(rietwork.rn_inten(1, 2, 1), 9.0f);
  }
}

// The anisotropic replacement: coefficients proportional to the reciprocal
// metric give the isotropic value; a word whose flag is off keeps the
// record's value; with the switch off nothing anisotropic is looked at.
TEST_F(Kernels, AnisotropicWords) {
  std::string error;
  ASSERT_TRUE(rtest::set_up_crystal("p 1", {5.1, 6.3, 7.2, 82.0, 95.0, 101.0}, {{"pb", 1}, {"o", 1}}, 0, error)) << error;
  const std::vector<std::array<int, 3>> hkl{{1, 0, 0}, {0, 1, 1}, {1, -1, 2}};
  const auto pos = rtest::positions_of(hkl);
  rtest::make_pattern_phase(hkl, atoms_, rtest::grid_around(pos, 1.0, 0.01), 1, 5.0);
  set_words(1.6, 0, 0, 0.012, -0.004, 0.03, 0);
  phase_profile_kernel(1);
  std::vector<float> iso_fwhm, iso_shape;
  for (int i = 1; i <= 3; ++i) {
    iso_fwhm.push_back(rietwork.rn_fwhm(i, 1, 1));
    iso_shape.push_back(rietwork.rn_shape(i, 1, 1));
  }
  // Switch off: the flags and coefficients are ignored, the products untouched.
  for (int k = 1; k <= 6; ++k) rietctl.aniso_hvec(k) = -7.0f;
  for (int k = 1; k <= 3; ++k) rietctl.aniso_width_flag(k, 1) = rietctl.aniso_shape_flag(k, 1) = 1;
  for (int w = kAnisoW; w <= kAnisoM2 + 5; ++w) rietprof.profile(w, 1) = 0.5f;
  phase_profile_kernel(1);
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(rietctl.aniso_hvec(k), -7.0f);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(rietwork.rn_fwhm(i, 1, 1), iso_fwhm[static_cast<std::size_t>(i - 1)]);
  // Switch on, coefficients (v, v, v, v cos gamma*, v cos beta*, v cos alpha*).
  rietctl.aniso_switch(1) = 1;
  auto metric = [&](int first, double v) {
    const double c[6] = {v, v, v, v * cellpar.cos_gammastar, v * cellpar.cos_betastar, v * cellpar.cos_alphastar};
    for (int k = 0; k < 6; ++k) rietprof.profile(first + k, 1) = static_cast<float>(c[k]);
  };
  metric(kAnisoW, 0.012);
  metric(kAnisoV, -0.004);
  metric(kAnisoU, 0.03);
  metric(kAnisoM0, 1.6);
  metric(kAnisoM1, 0.0);
  metric(kAnisoM2, 0.0);
  set_words(9.0, 0, 0, 5.0, 5.0, 5.0, 0);  // replaced: never read
  phase_profile_kernel(1);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(rietwork.rn_fwhm(i, 1, 1), iso_fwhm[static_cast<std::size_t>(i - 1)], 1e-6) << i;
    EXPECT_NEAR(rietwork.rn_shape(i, 1, 1), iso_shape[static_cast<std::size_t>(i - 1)], 1e-5) << i;
  }
  // The flag of m0 off: m0 is the record's 9.0 again.
  rietctl.aniso_shape_flag(1, 1) = 0;
  phase_profile_kernel(1);
  EXPECT_NEAR(rietwork.rn_shape(1, 1, 1), 9.0f, 1e-5);
}

// A doublet: the second pass adds the alpha2 line at its position with the
// ratio as weight, and keeps its constants apart from the first pass's.
TEST_F(Kernels, ADoubletAddsTheSecondLineWithItsOwnConstants) {
  crystal();
  const std::vector<std::array<int, 3>> hkl{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  const auto pos = rtest::positions_of(hkl);
  rtest::make_pattern_phase(hkl, atoms_, rtest::grid_around(pos, 1.5, 0.01), 1, 8.0);
  set_words(1.3, 4.0, 60.0, 0.012, -0.004, 0.03, -0.06);
  phase_profile_kernel(1);
  float single[4][4];
  for (int i = 1; i <= 3; ++i)
    for (int c = 1; c <= 4; ++c) single[i][c - 1] = rietwork.rn_refl5(i, c, 1);
  // The alpha2 line of copper with half the intensity.
  rietphase.lambda2 = 1.5444f;
  rietphase.alpha2_ratio = 0.5f;
  alpha2_switch() = 2.0f;
  set_phase_cell(1);
  lorentz_factors(1);
  phase_profile_kernel(1);
  std::vector<double> expected(static_cast<std::size_t>(rietphase.npts) + 1, 0.0);
  for (int i = 1; i <= 3; ++i) {
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(rietwork.rn_refl5(i, c, 1), single[i][c - 1]) << i << " " << c;
    EXPECT_GT(phrefl(i, 5, 1), phrefl(i, 2, 1));
    const double F = phrefl(i, 1, 1);
    EXPECT_NEAR(rietwork.rn_inten(i, 2, 1), 0.5 * phhkl(i, 4, 1) * F * F * rietwork.rn_lorentz(i, 2, 1),
                1e-5 * rietwork.rn_inten(i, 2, 1));
    for (int pass = 1; pass <= 2; ++pass) {
      const StoredProfile sp = stored_profile(i, pass, 1);
      for (int j = sp.j1; j <= sp.j2; ++j)
        expected[static_cast<std::size_t>(j)] += sp.intensity * stored_profile_value(sp, rc_tth_corr(j) - sp.tth);
    }
  }
  // The second pass's constants are those of a single line at alpha2.
  float second[4][4];
  for (int i = 1; i <= 3; ++i)
    for (int c = 1; c <= 4; ++c) second[i][c - 1] = rietwork.rn_refl5_alpha2(i, c, 1);
  double worst = 0.0;
  for (int j = 1; j <= rietphase.npts; ++j) {
    const double e = expected[static_cast<std::size_t>(j)];
    if (e > 1e-30) worst = std::max(worst, std::fabs(rietwork.riet_phase_profile(j, 1) - e) / e);
  }
  EXPECT_LT(worst, 1e-5);
  alpha2_switch() = 0.0f;
  for (int i = 1; i <= 3; ++i) phrefl(i, 2, 1) = phrefl(i, 5, 1);
  phase_profile_kernel(1);
  for (int i = 1; i <= 3; ++i)
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(rietwork.rn_refl5(i, c, 1), second[i][c - 1]) << i << " " << c;
  // A ratio of 0: the second pass stores its width and adds nothing.
  set_phase_cell(1);
  rietphase.alpha2_ratio = 0.0f;
  alpha2_switch() = 2.0f;
  phase_profile_kernel(1);
  std::vector<float> with_zero(static_cast<std::size_t>(rietphase.npts) + 1);
  for (int j = 1; j <= rietphase.npts; ++j) with_zero[static_cast<std::size_t>(j)] = rietwork.riet_phase_profile(j, 1);
  EXPECT_GT(rietwork.rn_fwhm(2, 2, 1), 0.0f);
  EXPECT_EQ(rietwork.rn_inten(2, 2, 1), 0.0f);
  alpha2_switch() = 0.0f;
  phase_profile_kernel(1);
  for (int j = 1; j <= rietphase.npts; ++j) ASSERT_EQ(rietwork.riet_phase_profile(j, 1), with_zero[static_cast<std::size_t>(j)]);
}

// The callers: all_phase_profiles, calc_phase_profiles (only phases with
// something refined, or all with the zero refined; inactive phases left
// out), refresh_phase_profiles (one common scale), and the window factors.
TEST_F(Kernels, CallersOfTheKernels) {
  crystal();
  const std::vector<std::array<int, 3>> hkl{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  rtest::make_pattern_phase(hkl, atoms_, rtest::grid_around(rtest::positions_of(hkl), 1.0, 0.01), 2, 6.0);
  set_words(0, 0, 0, 0.012, 0, 0, 0);
  rietprof.profile(kScale, 1) = 2.5f;
  rietglob.background_type = 1;
  rietglob.n_background_coeff = 1;
  rietglob.background_coeff(1) = 40.0f;
  rietopts.background_origin = 30.0f;
  const int n = rietphase.npts;
  all_phase_profiles();
  EXPECT_EQ(rietagree.phase_active(1), 1);
  std::vector<float> prof(static_cast<std::size_t>(n) + 1);
  double sum = 0.0;
  for (int j = 1; j <= n; ++j) {
    prof[static_cast<std::size_t>(j)] = rietwork.riet_phase_profile(j, 1);
    sum += prof[static_cast<std::size_t>(j)];
    ASSERT_EQ(rc_bkg(j), 40.0f);
    ASSERT_FLOAT_EQ(rc_calc(j), 2.5f * prof[static_cast<std::size_t>(j)]);
  }
  ASSERT_GT(sum, 0.0);
  // Nothing refined: the profile is kept (a stand-in value shows it).
  for (int j = 1; j <= n; ++j) rietwork.riet_phase_profile(j, 1) = 1.0f;
  calc_phase_profiles(0);
  EXPECT_EQ(rietwork.riet_phase_profile(n / 2, 1), 1.0f);
  EXPECT_EQ(rc_calc(n / 2), 2.5f);
  rietglob.refine_zero = 1;
  calc_phase_profiles(1);
  EXPECT_EQ(rietwork.riet_phase_profile(n / 2, 1), prof[static_cast<std::size_t>(n / 2)]);
  rietglob.refine_zero = 0;
  for (int j = 1; j <= n; ++j) rietwork.riet_phase_profile(j, 1) = 1.0f;
  rietphase.category(kCatProfile, 1) = 1;
  rietagree.phase_active(1) = 0;
  calc_phase_profiles(1);
  EXPECT_EQ(rietwork.riet_phase_profile(n / 2, 1), 1.0f);
  EXPECT_EQ(rc_calc(n / 2), 0.0f);
  rietagree.phase_active(1) = 1;
  calc_phase_profiles(1);
  EXPECT_EQ(rietwork.riet_phase_profile(n / 2, 1), prof[static_cast<std::size_t>(n / 2)]);
  // One common scale: the net counts are 3.5 x the profile.
  for (int j = 1; j <= n; ++j) rc_obs(j) = rc_bkg(j) + 3.5f * prof[static_cast<std::size_t>(j)];
  rietagree.phase_active(1) = 0;
  refresh_phase_profiles();
  EXPECT_NEAR(rietprof.profile(kScale, 1), 3.5f, 1e-5);
  EXPECT_EQ(rietagree.phase_active(1), 1);
  EXPECT_LT(rietagree.Rp, 1e-3f);
  // Window factors: 1 + I / max I; 1 everywhere without intensity.
  reflection_window_factors(1);
  double largest = 0.0;
  for (int i = 1; i <= 3; ++i) largest = std::max<double>(largest, rietwork.rn_inten(i, 1, 1));
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(phrefl(i, 7, 1), 1.0 + rietwork.rn_inten(i, 1, 1) / largest, 1e-5);
  for (int i = 1; i <= 3; ++i) phrefl(i, 1, 1) = 0.0f;
  reflection_window_factors(1);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(phrefl(i, 7, 1), 1.0f);
}

// An exponent the Pearson VII kernel cannot use (m - 1/2 at the pole 0,
// which only shape limits of 0.5 allow; a NaN profile word) never stops
// the program: the kernel returns, the reflection adds nothing, the fault
// is noted for the stage to end in error, and the other reflections are
// computed as before.
TEST_F(Kernels, AnUnusableExponentIsNotedAndTheReflectionLeftOut) {
  crystal();
  const std::vector<std::array<int, 3>> hkl{{1, 1, 0}, {2, 0, 1}};
  const rtest::Grid grid = rtest::grid_around(rtest::positions_of(hkl), 1.0, 0.02);
  struct Case {
    const char* what;
    double m0;
    float low;
    const char* text;
  };
  const Case cases[] = {
      {"m at the pole", 0.5, 0.5f, "the Pearson VII exponent of reflection     1 of phase  1 is "},
      {"m NaN", std::nan(""), 0.95f, "the Pearson VII exponent of reflection     1 of phase  1 is not a number"},
  };
  for (const Case& c : cases) {
    // First a usable exponent: the reflections are drawn, nothing noted.
    clear_kernel_fault();
    rtest::make_pattern_phase(hkl, atoms_, grid, 1, 5.0);
    set_words(2.0, 0, 0, 0.01, 0, 0, 0);
    phase_profile_kernel(1);
    ASSERT_FALSE(kernel_fault_noted()) << kernel_fault_text();
    double drawn = 0.0;
    for (int j = 1; j <= rietphase.npts; ++j) drawn += rietwork.riet_phase_profile(j, 1);
    ASSERT_GT(drawn, 0.0) << c.what;

    set_words(c.m0, 0, 0, 0.01, 0, 0, 0);
    rietphase.shape_low(1) = c.low;
    phase_profile_kernel(1);
    ASSERT_TRUE(kernel_fault_noted()) << c.what;
    EXPECT_EQ(kernel_fault_text().rfind(c.text, 0), 0u) << c.what << ": " << kernel_fault_text();
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(rietwork.rn_inten(i, 1, 1), 0.0f) << c.what << " reflection " << i;
    for (int j = 1; j <= rietphase.npts; ++j) EXPECT_EQ(rietwork.riet_phase_profile(j, 1), 0.0f) << c.what;
    clear_kernel_fault();
    EXPECT_FALSE(kernel_fault_noted());
    EXPECT_EQ(kernel_fault_text(), "");
  }
}

// The calculated PbSO4 pattern (Pearson VII with m1, m2 and A, Lp with the
// polarisation 0.8, zero -0.02, polynomial background, windows of +-20 H)
// against the independent numpy model, the kernel and the background
// curve on the same parameters.
TEST_F(Kernels, PbSO4PatternAgainstAnIndependentModel) {
  const std::string file = "pbso4_profile_oracle.txt";
  const auto range = head(file, "range");
  const auto prof = head(file, "profile");
  const auto back = head(file, "background");
  const auto refl = section(file, "reflections");
  const auto pts = section(file, "points");
  ASSERT_EQ(range.size(), 4u);
  ASSERT_EQ(prof.size(), 9u);
  ASSERT_EQ(refl.size(), 267u);
  const int n = static_cast<int>(range[3]);
  ASSERT_EQ(static_cast<int>(pts.size()), n);
  reset_rietveld_work();
  reset_rietveld_blocks();
  datasets.neutron_data = 0;
  rietphase.n_phases = 1;
  rietphase.npts = n;
  rietphase.first_tth = static_cast<float>(range[0]);
  rietphase.last_tth = static_cast<float>(range[1]);
  rietphase.step = static_cast<float>(range[2]);
  rietphase.lambda1 = static_cast<float>(head(file, "wavelength")[0]);
  rietagree.extr_refl = static_cast<int>(refl.size());
  alloc_rietnew(1);
  alloc_riet_conteggi(1);
  rietphase.nrefl(1) = static_cast<int>(refl.size());
  for (int i = 1; i <= rietphase.nrefl(1); ++i) {
    const auto& r = refl[static_cast<std::size_t>(i - 1)];
    for (int c = 1; c <= 4; ++c) phhkl(i, c, 1) = static_cast<int>(r[static_cast<std::size_t>(c - 1)]);
    phrefl(i, 1, 1) = static_cast<float>(r[5]);
    phrefl(i, 2, 1) = static_cast<float>(r[4]);
    const double s = std::sin(0.5 * r[4] * std::numbers::pi / 180.0) / rietphase.lambda1;
    phrefl(i, 3, 1) = static_cast<float>(s * s);
    phrefl(i, 7, 1) = 1.0f;
    rietwork.rn_refl5(i, 5, 1) = static_cast<float>(prof[7]);
    rietwork.rn_pofactor(i, 1, 1) = 1.0f;
    rietwork.rn_corr(i, 1, 1) = 1.0f;
  }
  lorentz_factors(1);
  for (int j = 1; j <= n; ++j) {
    rc_tth(j) = static_cast<float>(pts[static_cast<std::size_t>(j - 1)][0]);
    rc_weight(j) = 1.0f;
  }
  rietglob.zero() = static_cast<float>(head(file, "zero")[0]);
  rietglob.profile_code(1) = kRietPearson7;
  rietphase.shape_low(1) = 0.95f;
  rietphase.shape_high(1) = 20.0f;
  set_words(prof[3], prof[4], prof[5], prof[2], prof[1], prof[0], prof[6]);
  rietprof.profile(kScale, 1) = static_cast<float>(prof[8]);
  rietprof.po_g2(1, 1) = 1.0f;
  rietglob.background_type = 1;
  rietglob.n_background_coeff = 4;
  rietopts.background_origin = static_cast<float>(back[0]);
  for (int k = 1; k <= 4; ++k) rietglob.background_coeff(k) = static_cast<float>(back[static_cast<std::size_t>(k)]);
  zero_deriv_setup();
  calc_background_curve();
  phase_profile_kernel(1);
  double worst = 0.0, largest = 0.0, worst_b = 0.0;
  for (int j = 1; j <= n; ++j) {
    const auto& p = pts[static_cast<std::size_t>(j - 1)];
    const double y = rietprof.profile(kScale, 1) * static_cast<double>(rietwork.riet_phase_profile(j, 1)) + rc_bkg(j);
    const double ref = p[1] + p[2];
    worst = std::max(worst, std::fabs(y - ref));
    largest = std::max(largest, ref);
    worst_b = std::max(worst_b, std::fabs(rc_bkg(j) - p[2]) / p[2]);
  }
  EXPECT_LT(worst / largest, 1e-4);
  EXPECT_LT(worst_b, 1e-5);
  std::printf("[ figures  ] PbSO4 pattern: max |Y - Y(numpy)| / max Y = %.2e; background %.2e\n", worst / largest,
              worst_b);
}

}  // namespace
}  // namespace pulx
