// The derivative routines of the four profile codes against central finite
// differences of Scale x the kernel's profile, through the program's own
// set-up (positions, structure factors, Lorentz and P.O. factors recomputed
// for every changed parameter), and their edge cases.
//
// Fixture: a triclinic phase of two atoms with three reflections, the
// shape terms m1, m2 and the asymmetry non-zero, two P.O. planes ((0 0 1)
// with G 0.8 and (1 1 0) with G 1.2, fractions 0.7 and 0.3).  The windows
// hold the whole pattern, so no point enters or leaves a window between
// the two sides of a difference.  A column agrees when it is within 1 % of
// its largest absolute value at every point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "profile/profile_functions.h"
#include "rietveld/cell_derivatives.h"
#include "rietveld/phase_derivatives.h"
#include "rietveld/phase_setup.h"
#include "rietveld/preferred_orientation.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "rietveld/structure_factors.h"
#include "rietveld/tests/pattern_phase.h"
#include "rietveld/work_arrays.h"
#include "store/cell_blocks.h"

namespace pulx {
namespace {

constexpr double kDegPerRad = 180.0 / std::numbers::pi;

struct CodeCase {
  int code;
  double m0, m1, m2, W, V, U, A;
};
const CodeCase kCases[] = {
    {1, 1.5, 5.0, 100.0, 0.012, -0.004, 0.03, 0.08},
    {2, 0.0, 0.0, 0.0, 0.012, -0.004, 0.03, 0.004},
    {3, 0.0, 0.0, 0.0, 0.05, 0.06, 0.0, 0.004},
    {4, 0.35, 0.4, 0.6, 0.012, -0.004, 0.03, 0.004},
};

void clear_derivative_tables() {
  RietWork& w = rietwork;
  for (ModuleTable<float>* t : {&w.gr_dcell, &w.gr_dpo1, &w.gr_dpo2, &w.gr_dprof})
    std::fill(t->data(), t->data() + t->size(), 0.0f);
  for (auto& t : w.gr_patom) std::fill(t.data(), t.data() + t.size(), 0.0f);
}

class Derivatives : public ::testing::Test {
 protected:
  // The phase of the case, its P.O. planes in use when `planes`, the
  // kernel run and the derivative tables cleared.
  void set_up(const CodeCase& c, bool planes, int neutron = 0) {
    std::string error;
    ASSERT_TRUE(rtest::set_up_crystal("p 1", {5.1, 6.3, 7.2, 82.0, 95.0, 101.0}, {{"pb", 1}, {"o", 1}}, neutron, error))
        << error;
    rietpar.crystal_system = 1;
    const auto pos = rtest::positions_of(hkl_);
    rtest::make_pattern_phase(hkl_, atoms_, rtest::grid_around(pos, 1.5, 0.01), c.code, 400.0);
    rietprof.profile(kM0, 1) = static_cast<float>(c.m0);
    rietprof.profile(kM1, 1) = static_cast<float>(c.m1);
    rietprof.profile(kM2, 1) = static_cast<float>(c.m2);
    rietprof.profile(kWidthW, 1) = static_cast<float>(c.W);
    rietprof.profile(kWidthV, 1) = static_cast<float>(c.V);
    rietprof.profile(kWidthU, 1) = static_cast<float>(c.U);
    rietprof.profile(kAsym, 1) = static_cast<float>(c.A);
    rietprof.profile(kScale, 1) = 0.37f;
    if (planes) {
      rietprof.n_po_planes(1) = 2;
      const int hkl[2][3] = {{0, 0, 1}, {1, 1, 0}};
      for (int q = 1; q <= 2; ++q)
        for (int k = 1; k <= 3; ++k) rietprof.po_hkl(k, 1, q) = hkl[q - 1][k - 1];
      rietprof.po_g1(1, 1) = 0.8f;
      rietprof.po_g1(2, 1) = 1.2f;
      rietprof.po_g2(1, 1) = 0.7f;
      rietprof.po_g2(2, 1) = 0.3f;
      rietprof.po_g2(3, 1) = 0.0f;
      preferred_orientation_factors(1);
    }
    rietphase.category(kCatAtoms, 1) = 1;
    structure_factor_derivatives(1, 2);
    phase_profile_kernel(1);
    clear_derivative_tables();
  }

  void TearDown() override {
    reset_rietveld_work();
    reset_rietveld_services();
  }

  // Central difference of fourth order of Scale x profile for a parameter,
  // `after` run after every change (the tables the parameter moves).  The
  // positions come from single-precision cells, so the steps stay well
  // above their rounding, and the fourth order keeps the steps' own error
  // small next to a narrow peak.
  std::vector<double> difference(float& param, double h, const std::function<void()>& after) {
    const float keep = param;
    std::vector<double> y[4];
    double at[4];
    const double offsets[4] = {-2.0, -1.0, 1.0, 2.0};
    for (int k = 0; k < 4; ++k) {
      param = static_cast<float>(keep + offsets[k] * h);
      at[k] = param;
      after();
      y[k] = rtest::scaled_profile();
    }
    param = keep;
    after();
    rtest::scaled_profile();
    const double step = (at[2] - at[1]) / 2.0;
    std::vector<double> d(y[0].size());
    for (std::size_t j = 0; j < d.size(); ++j) d[j] = (y[0][j] - 8.0 * y[1][j] + 8.0 * y[2][j] - y[3][j]) / (12.0 * step);
    return d;
  }

  // The largest difference over the column's largest absolute value.
  static double disagreement(const std::vector<double>& fd, const std::function<double(int)>& column) {
    double worst = 0.0, largest = 0.0;
    for (std::size_t j = 0; j < fd.size(); ++j) {
      worst = std::max(worst, std::fabs(column(static_cast<int>(j) + 1) - fd[j]));
      largest = std::max(largest, std::fabs(fd[j]));
    }
    return largest > 0.0 ? worst / largest : 1.0;
  }

  // Snapshot of one derivative column (a copy: the differences rerun the kernel only).
  static std::function<double(int)> copy_of(const std::function<double(int)>& col) {
    std::vector<double> v(static_cast<std::size_t>(rietphase.npts) + 1);
    for (int j = 1; j <= rietphase.npts; ++j) v[static_cast<std::size_t>(j)] = col(j);
    return [v](int j) { return v[static_cast<std::size_t>(j)]; };
  }

  void expect_agrees(const std::string& what, float& param, double h, const std::function<void()>& after,
                     const std::function<double(int)>& column, double scale = 1.0) {
    const auto analytic = copy_of(column);
    auto fd = difference(param, h, after);
    for (double& v : fd) v *= scale;
    const double d = disagreement(fd, analytic);
    EXPECT_LT(d, 0.01) << what;
    worst_ = std::max(worst_, d);
  }

  const std::vector<std::array<int, 3>> hkl_{{1, 1, 1}, {0, 1, 1}, {1, 1, 0}};
  const std::vector<rtest::PhaseAtom> atoms_{{"pb", 0.12, 0.23, 0.31, 1.2, 1.0}, {"o", 0.37, 0.61, 0.82, 1.8, 1.0}};
  double worst_ = 0.0;
};

const std::function<void()> kNothing = [] {};
void positions_and_factors() {
  set_phase_cell(1);
  phase_structure_factors(1, 0);
  lorentz_factors(1);
}
void structure_factors_again() {
  phase_to_atom_list(1);
  phase_structure_factors(1, 0);
}

// Profile words, P.O. parameters and fractions, atoms and the zero.
TEST_F(Derivatives, ProfilePreferredOrientationAtomsAndZero) {
  for (const CodeCase& c : kCases) {
    set_up(c, true);
    RietWork& w = rietwork;
    rietphase.category(kCatProfile, 1) = 1;
    rietphase.category(kCatG1, 1) = 2;
    rietphase.category(kCatG2, 1) = 1;
    rietref.flag(po_g2_slot(1), 1) = 1;
    rietref.flag(po_g2_slot(2), 1) = 1;
    phase_profile_derivatives(1);
    phase_atom_derivatives(1);
    const std::string code = "code " + std::to_string(c.code) + " ";
    // Profile words: (word, step, column).
    struct Word {
      int word;
      double h;
      int column;
    };
    // Y is linear in the asymmetry and in eta: their steps may be large.
    const bool lorentzian = c.code == kRietLorentzian;
    std::vector<Word> words{{kWidthW, lorentzian ? 1e-3 : 1e-4, 1}, {kWidthV, lorentzian ? 1e-3 : 2e-4, 2}, {kAsym, 0.02, 4}};
    if (!lorentzian) words.push_back({kWidthU, 2e-3, 3});
    if (c.code == kRietPearson7) {
      words.insert(words.end(), {{kM0, 1e-3, 5}, {kM1, 1e-2, 6}, {kM2, 1.0, 7}});
    } else if (c.code == kRietPseudoVoigt) {
      words.insert(words.end(), {{kM0, 0.01, 5}, {kM1, 0.01, 6}, {kM2, 0.01, 7}});
    }
    for (const Word& wd : words)
      expect_agrees(code + "profile word " + std::to_string(wd.word), rietprof.profile(wd.word, 1), wd.h, kNothing,
                    [&, col = wd.column](int j) { return w.gr_dprof(j, col, 1); });
    // P.O. parameter of each plane, and the fractions of planes 2 and 3
    // with plane 1's closing the sum.
    for (int q = 1; q <= 2; ++q)
      expect_agrees(code + "G1 of plane " + std::to_string(q), rietprof.po_g1(q, 1), 1e-4,
                    [] { preferred_orientation_factors(1); }, [&, q](int j) { return w.gr_dpo1(j, q, 1); });
    for (int q = 2; q <= 3; ++q)
      expect_agrees(code + "fraction of plane " + std::to_string(q), rietprof.po_g2(q, 1), 1e-3,
                    [] { rietprof.po_g2(1, 1) = 1.0f - rietprof.po_g2(2, 1) - rietprof.po_g2(3, 1); },
                    [&, q](int j) { return w.gr_dpo2(j, q - 1, 1); });
    // Atoms: x, y, z by whole steps of the sine table, B, occupancy.
    for (int a = 1; a <= 2; ++a) {
      const double steps[6] = {0, 2.0 / 36000.0, 2.0 / 36000.0, 2.0 / 36000.0, 0.02, 0.005};
      for (int q = kAtomX; q <= kAtomOcc; ++q)
        expect_agrees(code + "atom " + std::to_string(a) + " parameter " + std::to_string(q),
                      rietprof.atom_par(q, a, 1), steps[q], structure_factors_again,
                      [&, a, q](int j) { return patom_table(q)(j, a, 1); });
    }
    // The zero shift, from the kernel's own accumulation.
    expect_agrees(code + "zero", rietglob.zero(), 1e-4, [] { zero_deriv_setup(); },
                  [&](int j) { return w.rn_point3(j, 1); });
  }
  std::printf("[ figures  ] profile, P.O., atoms, zero: largest disagreement %.2e of a column's largest value\n", worst_);
}

// The 36 anisotropic coefficients, with the switch on and the flags of the
// six words on; the replaced words' own columns no longer act.
TEST_F(Derivatives, AnisotropicCoefficients) {
  for (const CodeCase& c : kCases) {
    set_up(c, false);
    RietWork& w = rietwork;
    rietctl.aniso_switch(1) = 1;
    for (int k = 1; k <= 3; ++k) rietctl.aniso_width_flag(k, 1) = rietctl.aniso_shape_flag(k, 1) = 1;
    const double base[6] = {c.W, c.V, c.U, c.m0, c.m1, c.m2};
    const double spread[6] = {1.0, 1.15, 0.9, 1.1, 0.95, 1.05};
    const double metric[6] = {1, 1, 1, cellpar.cos_gammastar, cellpar.cos_betastar, cellpar.cos_alphastar};
    for (int g = 0; g < 6; ++g)
      for (int k = 0; k < 6; ++k)
        rietprof.profile(kAnisoW + 6 * g + k, 1) = static_cast<float>(base[g] * metric[k] * spread[k]);
    phase_profile_kernel(1);
    rietphase.category(kCatAnisoWidth, 1) = 1;
    rietphase.category(kCatAnisoShape, 1) = 1;
    phase_profile_derivatives(1);
    const int groups = c.code == kRietLorentzian ? 2 : (c.code == kRietGaussian ? 3 : 6);
    int compared = 0;
    for (int g = 0; g < groups; ++g) {
      for (int k = 0; k < 6; ++k) {
        const int word = kAnisoW + 6 * g + k;
        float& coeff = rietprof.profile(word, 1);
        if (coeff == 0.0f) continue;
        ++compared;
        expect_agrees("code " + std::to_string(c.code) + " coefficient " + std::to_string(word), coeff,
                      1e-2 * std::fabs(base[g]), kNothing, [&, word](int j) { return w.gr_dprof(j, word, 1); });
      }
    }
    EXPECT_GE(compared, 6 * groups - 6);
  }
  std::printf("[ figures  ] anisotropic coefficients: largest disagreement %.2e\n", worst_);
}

// The cell parameters, without P.O. planes and the anisotropic switch
// (the angle rates per radian).  Neutron data: the angle rate of |F|^2 the
// structure factors supply is that of the displacement factor alone, which
// is the whole of it only with scattering lengths.
TEST_F(Derivatives, CellParameters) {
  for (const CodeCase& c : kCases) {
    set_up(c, false, 1);
    RietWork& w = rietwork;
    rietphase.category(kCatCell, 1) = 1;
    phase_profile_derivatives(1);
    for (int k = 1; k <= 6; ++k) {
      const bool angle = k > 3;
      expect_agrees("code " + std::to_string(c.code) + " cell " + std::to_string(k), rietprof.cell(k, 1),
                    angle ? 0.02 : 2e-3, positions_and_factors,
                    [&, k](int j) { return static_cast<double>(rietprof.profile(kScale, 1)) * w.gr_dcell(j, k, 1); },
                    angle ? kDegPerRad : 1.0);
    }
  }
  std::printf("[ figures  ] cell: largest disagreement %.2e\n", worst_);
}

// With the P.O. planes and the anisotropic switch on, the two further
// terms are the Part's formula: (lambda / 2 cos theta) ds_k I0 Phi S
// sum g_q dpo2_q, and Ch an_k with Ch = I d(Phi S)/dH, here by a central
// difference in H of profile/'s shape.
TEST_F(Derivatives, CellTermsOfThePlanesAndTheAnisotropicWidths) {
  for (const CodeCase& c : kCases) {
    set_up(c, true);
    RietWork& w = rietwork;
    rietctl.aniso_switch(1) = 1;
    for (int k = kAnisoW; k < kAnisoW + 18; ++k) rietprof.profile(k, 1) = 0.002f * static_cast<float>(k - 8);
    rietphase.category(kCatCell, 1) = 1;
    set_phase_cell(1);
    phase_profile_derivatives(1);
    std::vector<std::array<double, 6>> full(static_cast<std::size_t>(rietphase.npts) + 1);
    for (int j = 1; j <= rietphase.npts; ++j)
      for (int k = 1; k <= 6; ++k) full[static_cast<std::size_t>(j)][static_cast<std::size_t>(k - 1)] = w.gr_dcell(j, k, 1);
    // The same without the two terms.
    clear_derivative_tables();
    for (int i = 1; i <= rietphase.nrefl(1); ++i)
      for (int q = 1; q <= 3; ++q) w.rn_dpo2(i, q, 1) = 0.0f;
    rietctl.aniso_switch(1) = 0;
    phase_profile_derivatives(1);
    rietctl.aniso_switch(1) = 1;
    preferred_orientation_factors(1);
    // The two terms from their definitions.
    std::vector<std::array<double, 6>> terms(static_cast<std::size_t>(rietphase.npts) + 1);
    for (int i = 1; i <= rietphase.nrefl(1); ++i) {
      const StoredProfile sp = stored_profile(i, 1, 1);
      float ds[6], an[3];
      cell_derivatives(i, ds, 1, static_cast<float>(sp.H), an, static_cast<float>(sp.theta));
      double P = 0.0, angle = 0.0;
      for (int q = 1; q <= 3; ++q) {
        P += rietprof.po_g2(q, 1) * w.rn_pofactor(i, q, 1);
        angle += rietprof.po_g2(q, 1) * w.rn_dpo2(i, q, 1);
      }
      const double I = sp.intensity, I0 = I / P;
      auto shape_at = [&](double H, double d) {
        double cst[5] = {0, 0, 0, 0, 0};
        const double m = sp.shape, u1 = std::pow(2.0, 1.0 / m) - 1.0;
        switch (c.code) {
          case 1: cst[1] = sp.c[1]; cst[3] = 2.0 * std::sqrt(u1 / std::numbers::pi) / H; cst[4] = 4.0 * u1 / (H * H); break;
          default:
            cst[1] = std::sqrt(4.0 * std::numbers::ln2 / std::numbers::pi) / H;
            cst[2] = 4.0 * std::numbers::ln2 / (H * H);
            cst[3] = 2.0 / (std::numbers::pi * H);
            cst[4] = 4.0 / (H * H);
        }
        StoredProfile q = sp;
        for (int k = 1; k <= 4; ++k) q.c[k] = cst[k];
        q.row = row_from_constants(c.code, q.c, sp.shape);
        return stored_profile_value(q, d);
      };
      const double hH = 1e-4 * sp.H;
      for (int j = sp.j1; j <= sp.j2; ++j) {
        const double d = rc_tth_corr(j) - sp.tth;
        const double ch = I * (shape_at(sp.H + hH, d) - shape_at(sp.H - hH, d)) / (2.0 * hH);
        for (int k = 1; k <= 6; ++k) {
          double v = rietphase.lambda1 / (2.0 * sp.cos_theta) * ds[k - 1] * I0 * stored_profile_value(sp, d) * angle;
          if (k <= 3) v += ch * an[k - 1];
          terms[static_cast<std::size_t>(j)][static_cast<std::size_t>(k - 1)] += v;
        }
      }
    }
    for (int k = 1; k <= 6; ++k) {
      double worst = 0.0, largest = 0.0;
      for (int j = 1; j <= rietphase.npts; ++j) {
        const double extra = full[static_cast<std::size_t>(j)][static_cast<std::size_t>(k - 1)] - w.gr_dcell(j, k, 1);
        const double want = terms[static_cast<std::size_t>(j)][static_cast<std::size_t>(k - 1)];
        worst = std::max(worst, std::fabs(extra - want));
        largest = std::max(largest, std::fabs(want));
      }
      ASSERT_GT(largest, 0.0) << c.code << " " << k;
      EXPECT_LT(worst / largest, 1e-3) << "code " << c.code << " cell " << k;
    }
  }
}

// The edge cases of the derivative routines.
TEST_F(Derivatives, EdgeCases) {
  RietWork& w = rietwork;
  auto all_zero = [&] {
    for (ModuleTable<float>* t : {&w.gr_dcell, &w.gr_dpo1, &w.gr_dpo2, &w.gr_dprof})
      for (std::size_t k = 0; k < t->size(); ++k)
        if (t->data()[k] != 0.0f) return false;
    return true;
  };
  for (const CodeCase& c : kCases) {
    set_up(c, true);
    // Every switch off: nothing added.
    phase_profile_derivatives(1);
    EXPECT_TRUE(all_zero()) << c.code;
    // The cell switch off: gr_dcell untouched, whatever else is on.
    for (int j = 1; j <= rietphase.npts; ++j)
      for (int k = 1; k <= 6; ++k) w.gr_dcell(j, k, 1) = 3.0f;
    // Columns a code does not write keep their values.
    for (int j = 1; j <= rietphase.npts; ++j)
      for (int k = 3; k <= 8; ++k) w.gr_dprof(j, k, 1) = 7.0f;
    rietphase.category(kCatProfile, 1) = 1;
    rietphase.category(kCatG2, 1) = 1;  // flags of the fourth and fifth slots 0
    phase_profile_derivatives(1);
    bool dcell_kept = true, po2_kept = true, unwritten_kept = true, written = false;
    for (int j = 1; j <= rietphase.npts; ++j) {
      for (int k = 1; k <= 6; ++k) dcell_kept = dcell_kept && w.gr_dcell(j, k, 1) == 3.0f;
      for (int k = 1; k <= 3; ++k) po2_kept = po2_kept && w.gr_dpo2(j, k, 1) == 0.0f;
      if (c.code == kRietLorentzian) {
        for (int k : {3, 5, 6, 7}) unwritten_kept = unwritten_kept && w.gr_dprof(j, k, 1) == 7.0f;
      } else if (c.code == kRietGaussian) {
        for (int k : {5, 6, 7}) unwritten_kept = unwritten_kept && w.gr_dprof(j, k, 1) == 7.0f;
      }
      unwritten_kept = unwritten_kept && w.gr_dprof(j, 8, 1) == 7.0f;
      written = written || w.gr_dprof(j, 4, 1) != 7.0f;
    }
    EXPECT_TRUE(dcell_kept) << c.code;
    EXPECT_TRUE(po2_kept) << c.code;
    EXPECT_TRUE(unwritten_kept) << c.code;
    EXPECT_TRUE(written) << c.code;
    // An atom member for a phase without atoms adds nothing.
    clear_derivative_tables();
    const int natoms = rietcnt.natoms(1);
    rietcnt.natoms(1) = 0;
    phase_atom_derivatives(1);
    rietcnt.natoms(1) = natoms;
    for (const auto& t : w.gr_patom)
      for (std::size_t k = 0; k < t.size(); ++k) ASSERT_EQ(t.data()[k], 0.0f);
  }
  // One plane with weights 1, 0, 0 and one reflection: gr_dpo1 is the
  // reflection's Y x dpo1 / pofactor.
  set_up(kCases[0], true);
  rietphase.nrefl(1) = 1;
  rietprof.n_po_planes(1) = 1;
  rietprof.po_g2(1, 1) = 1.0f;
  rietprof.po_g2(2, 1) = 0.0f;
  preferred_orientation_factors(1);
  const auto y = rtest::scaled_profile();
  rietphase.category(kCatG1, 1) = 1;
  phase_profile_derivatives(1);
  const double ratio = w.rn_dpo1(1, 1, 1) / w.rn_pofactor(1, 1, 1);
  ASSERT_NE(ratio, 0.0);
  for (int j = 1; j <= rietphase.npts; ++j)
    ASSERT_NEAR(w.gr_dpo1(j, 1, 1), y[static_cast<std::size_t>(j - 1)] * ratio,
                1e-5 * std::fabs(y[static_cast<std::size_t>(j - 1)] * ratio) + 1e-12);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The Lorentz factor's angle rate (rn_refl7 columns 6-7, written with the
// factor) outlives the structure-factor derivatives, which own columns 4-5
// only: the cell derivative's Lorentz term is not lost in a cycle.
TEST_F(Derivatives, TheLorentzRateOutlivesTheStructureFactorDerivatives) {
  set_up(kCases[0], false);
  RietWork& w = rietwork;
  lorentz_factors(1);
  std::vector<float> rate;
  for (int i = 1; i <= rietphase.nrefl(1); ++i) rate.push_back(w.rn_refl7(i, 6, 1));
  structure_factor_derivatives(1, 2);
  for (int i = 1; i <= rietphase.nrefl(1); ++i) {
    EXPECT_NE(rate[static_cast<std::size_t>(i - 1)], 0.0f) << i;
    EXPECT_EQ(w.rn_refl7(i, 6, 1), rate[static_cast<std::size_t>(i - 1)]) << i;
    EXPECT_NE(w.rn_refl7(i, 4, 1), 0.0f) << i;
  }
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// Two lines (copper's alpha1 and alpha2, ratio 0.5): the derivatives of
// the second pass use its own constants and its weight.
TEST_F(Derivatives, TwoLines) {
  for (const CodeCase& c : {kCases[0], kCases[3]}) {
    set_up(c, false, 1);
    RietWork& w = rietwork;
    rietphase.lambda2 = 1.5444f;
    rietphase.alpha2_ratio = 0.5f;
    alpha2_switch() = 2.0f;
    const auto factors = [] {
      positions_and_factors();
      structure_factor_derivatives(1, 2);
    };
    factors();
    rtest::scaled_profile();
    rietphase.category(kCatProfile, 1) = 1;
    rietphase.category(kCatCell, 1) = 1;
    phase_profile_derivatives(1);
    const std::string code = "code " + std::to_string(c.code) + " ";
    for (int word : {kWidthW, kM0, kAsym}) {
      const int col = word == kWidthW ? 1 : (word == kM0 ? 5 : 4);
      expect_agrees(code + "word " + std::to_string(word), rietprof.profile(word, 1), word == kWidthW ? 1e-4 : 0.01,
                    kNothing, [&, col](int j) { return w.gr_dprof(j, col, 1); });
    }
    for (int k : {1, 5})
      expect_agrees(code + "cell " + std::to_string(k), rietprof.cell(k, 1), k > 3 ? 0.02 : 2e-3, factors,
                    [&, k](int j) { return static_cast<double>(rietprof.profile(kScale, 1)) * w.gr_dcell(j, k, 1); },
                    k > 3 ? kDegPerRad : 1.0);
    expect_agrees(code + "zero", rietglob.zero(), 1e-4, [] { zero_deriv_setup(); },
                  [&](int j) { return w.rn_point3(j, 1); });
    alpha2_switch() = 0.0f;
  }
  std::printf("[ figures  ] two lines: largest disagreement %.2e\n", worst_);
}

}  // namespace
}  // namespace pulx
