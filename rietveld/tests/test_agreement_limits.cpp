// The agreement indices against the textbook formulas evaluated by numpy on
// a Poisson draw of the independent PbSO4 pattern
// (tools/oracles/rietveld_profile_oracle.py), and the limit checks of the
// profile and atom parameters with the start of a Le Bail fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "rietveld/agreement_indices.h"
#include "rietveld/limit_checks.h"
#include "rietveld/phase_setup.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "rietveld/tests/pattern_phase.h"
#include "rietveld/work_arrays.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

// The listing on a scratch file, read back.
class WithListing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = rtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    io::close_unit(kListingUnit);
    ASSERT_EQ(io::open_unit(kListingUnit, dir_ + "/listing.out", io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    reset_rietveld_work();
    reset_rietveld_services();
    fs::remove_all(dir_);
  }
  std::vector<std::string> listing() {
    io::flush_unit(kListingUnit);
    std::ifstream in(dir_ + "/listing.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  int count(const std::string& part) {
    int n = 0;
    for (const auto& l : listing()) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  std::string dir_;
};

using Agreement = WithListing;

struct OraclePattern {
  std::vector<std::array<double, 4>> rows;  // Yc, B, Yobs, w
  std::vector<double> indices;              // P, Rp, Rwp, Rexp, GoF, Rp', Rwp', Rexp', GoF'
};

OraclePattern read_oracle() {
  OraclePattern o;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/rietveld/tests/data/pbso4_profile_oracle.txt");
  std::string line, word;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    if (!(s >> word)) continue;
    if (word == "points") {
      int n = 0;
      s >> n;
      for (int j = 0; j < n && std::getline(in, line); ++j) {
        std::istringstream v(line);
        double t;
        std::array<double, 4> r{};
        v >> t >> r[0] >> r[1] >> r[2] >> r[3];
        o.rows.push_back(r);
      }
    } else if (word == "indices") {
      for (double x; s >> x;) o.indices.push_back(x);
    }
  }
  return o;
}

// Two phases, phase 2 inactive (its profile must not count); phase 1's
// Scale x profile is the oracle's calculated pattern.
void load_pattern(const OraclePattern& o) {
  reset_rietveld_work();
  reset_rietveld_blocks();
  rietphase.npts = static_cast<int>(o.rows.size());
  rietphase.n_phases = 2;
  alloc_riet_conteggi(1);
  rietprof.profile(kScale, 1) = 2.0f;
  rietprof.profile(kScale, 2) = 1.0f;
  rietagree.phase_active(1) = 1;
  rietagree.phase_active(2) = 0;
  for (int j = 1; j <= rietphase.npts; ++j) {
    const auto& r = o.rows[static_cast<std::size_t>(j - 1)];
    rietwork.riet_phase_profile(j, 1) = static_cast<float>(r[0] / 2.0);
    rietwork.riet_phase_profile(j, 2) = 1.0e6f;
    rc_bkg(j) = static_cast<float>(r[1]);
    rc_obs(j) = static_cast<float>(r[2]);
    rc_weight(j) = static_cast<float>(r[3]);
  }
}

TEST_F(Agreement, AgainstNumpysFormulas) {
  const OraclePattern o = read_oracle();
  ASSERT_EQ(o.rows.size(), 4401u);
  ASSERT_EQ(o.indices.size(), 9u);
  int zero_weight = 0;
  for (const auto& r : o.rows) zero_weight += r[3] == 0.0 ? 1 : 0;
  ASSERT_GT(zero_weight, 100);
  load_pattern(o);
  compute_agreement_indices(static_cast<int>(o.indices[0]));
  const RietAgree& a = rietagree;
  const float mine[8] = {a.Rp, a.Rwp, a.Rexp, a.GoF, a.Rp_bs, a.Rwp_bs, a.Rexp_bs, a.GoF_bs};
  const char* names[8] = {"Rp", "Rwp", "Rexp", "GoF", "Rp'", "Rwp'", "Rexp'", "GoF'"};
  for (int k = 0; k < 8; ++k) {
    const double want = o.indices[static_cast<std::size_t>(k + 1)];
    EXPECT_NEAR(mine[k], want, 1e-5 * want) << names[k];
  }
  EXPECT_FLOAT_EQ(a.chi2, static_cast<float>(a.S4));
  EXPECT_FLOAT_EQ(rc_calc(100), static_cast<float>(o.rows[99][0]));
  std::printf("[ figures  ] oracle pattern: Rp %.4f Rwp %.4f Rexp %.4f GoF %.4f (numpy %.4f %.4f %.4f %.4f)\n", a.Rp,
              a.Rwp, a.Rexp, a.GoF, o.indices[1], o.indices[2], o.indices[3], o.indices[4]);

  // Counts at a point of zero weight move Rp, not Rwp.
  int j0 = 1;
  while (rc_weight(j0) != 0.0f) ++j0;
  const float rwp = a.Rwp, rp = a.Rp;
  rc_obs(j0) += 500.0f;
  compute_agreement_indices(12);
  EXPECT_EQ(a.Rwp, rwp);
  EXPECT_NE(a.Rp, rp);
  // No background: the subtracted forms are the conventional ones.
  for (int j = 1; j <= rietphase.npts; ++j) rc_bkg(j) = 0.0f;
  compute_agreement_indices(12);
  EXPECT_EQ(a.Rp_bs, a.Rp);
  EXPECT_EQ(a.Rwp_bs, a.Rwp);
  EXPECT_EQ(a.Rexp_bs, a.Rexp);
  EXPECT_EQ(a.GoF_bs, a.GoF);
  EXPECT_EQ(count("is set to 0"), 0);
  // As many refined parameters as points: Rexp and GoF 0, and a line.
  compute_agreement_indices(rietphase.npts);
  EXPECT_EQ(a.Rexp, 0.0f);
  EXPECT_EQ(a.GoF, 0.0f);
  EXPECT_EQ(a.GoF_bs, 0.0f);
  EXPECT_EQ(count("Rexp, Rexp', GoF and GoF' are set to 0: the pattern has   4401 points for 4401 refined parameters"),
            1);
  // No counts at all: every index 0, each with its line, nothing that is not a number.
  for (int j = 1; j <= rietphase.npts; ++j) rc_obs(j) = rc_weight(j) = 0.0f;
  rietagree.phase_active(1) = 0;
  compute_agreement_indices(0);
  for (float v : {a.Rp, a.Rwp, a.Rexp, a.GoF, a.Rp_bs, a.Rwp_bs, a.Rexp_bs, a.GoF_bs}) EXPECT_EQ(v, 0.0f);
  EXPECT_GE(count("is set to 0"), 6);
}

class Limits : public WithListing {
 protected:
  void phase(int code, const std::vector<std::array<int, 3>>& hkl) {
    std::string error;
    ASSERT_TRUE(rtest::set_up_crystal("p 1", {5.0, 6.0, 7.0, 90.0, 90.0, 90.0}, {{"pb", 3}}, 0, error)) << error;
    rtest::make_pattern_phase(hkl, {{"pb", 0.1, 0.2, 0.3, 1.0, 1.0}, {"pb", 0.1, 0.2, 0.3, 1.0, 1.0},
                                    {"pb", 0.1, 0.2, 0.3, 1.0, 1.0}},
                              rtest::grid_around(rtest::positions_of(hkl), 1.0, 0.01), code, 5.0);
    rietphase.fwhm_low(1) = 0.0001f;
    rietphase.fwhm_high(1) = 5.0f;
  }
  static void words(float m0, float m1, float m2, float W, float V, float U, float A) {
    const float v[7] = {m0, m1, m2, W, V, U, A};
    for (int w = 1; w <= 7; ++w) rietprof.profile(w, 1) = v[w - 1];
  }
};

// The starting FWHM: 5.0 and 0.0001 pass, beyond either the phase starts
// from W = 0.01, V = U = asym = 0 with one "UVW INIZIALI" line.
TEST_F(Limits, StartingFwhm) {
  struct Case {
    int code;
    float W, V;
    bool passes;
  };
  const float low = 0.0001f;
  for (const Case& c : {Case{1, 25.0f, 0.0f, true}, Case{1, low * low, 0.0f, true}, Case{2, 25.01f, 0.0f, false},
                        Case{4, 0.5f * low * low, 0.0f, false}, Case{3, 0.0f, 0.0f, false}, Case{3, 0.0f, 0.5f, true},
                        Case{3, 0.0f, 6.0f, false}}) {
    phase(c.code, {{1, 0, 0}, {1, 1, 0}, {0, 0, 2}});
    words(1.5f, 0, 0, c.W, c.V, 0.0f, 0.3f);
    const int lines = count("UVW INIZIALI");
    check_starting_fwhm(1);
    EXPECT_EQ(count("UVW INIZIALI") - lines, c.passes ? 0 : 1) << c.code << " " << c.W << " " << c.V;
    if (c.passes) {
      EXPECT_EQ(rietprof.profile(kWidthW, 1), c.W);
      EXPECT_EQ(rietprof.profile(kAsym, 1), 0.3f);
    } else {
      EXPECT_EQ(rietprof.profile(kWidthW, 1), 0.01f);
      EXPECT_EQ(rietprof.profile(kWidthV, 1), 0.0f);
      EXPECT_EQ(rietprof.profile(kWidthU, 1), 0.0f);
      EXPECT_EQ(rietprof.profile(kAsym, 1), 0.0f);
    }
  }
}

// The starting shape, in degrees of 2-theta as the kernel evaluates it.
TEST_F(Limits, StartingShape) {
  struct Case {
    int code;
    float m0, m1, m2;
    const char* line;  // nullptr: passes
    float m0_after;
  };
  for (const Case& c : {Case{1, 20.0f, 0, 0, "BETA INIZIALI", 0.95f}, Case{1, 19.99f, 0, 0, nullptr, 19.99f},
                        Case{1, 0.9f, 0, 0, "BETA INIZIALI", 0.95f}, Case{1, 1.5f, 0.0f, 2.5f, nullptr, 1.5f},
                        Case{4, 0.0f, 0, 0, nullptr, 0.0f}, Case{4, 1.0f, 0, 0, nullptr, 1.0f},
                        Case{4, 1.01f, 0, 0, "ETA INIZIALI", 1.0f}, Case{4, -0.01f, 0, 0, "ETA INIZIALI", 0.0f},
                        Case{2, 40.0f, 0, 0, nullptr, 40.0f}, Case{3, -5.0f, 0, 0, nullptr, -5.0f}}) {
    phase(c.code, {{1, 0, 0}, {1, 1, 0}, {0, 0, 2}});
    phrefl(1, 2, 1) = 20.0f;  // the first reflection at 20 degrees
    words(c.m0, c.m1, c.m2, 0.01f, 0, 0, 0);
    const int before = c.line ? count(c.line) : 0;
    check_starting_shape(1);
    EXPECT_EQ(rietprof.profile(kM0, 1), c.m0_after) << c.code << " " << c.m0;
    if (c.line) {
      EXPECT_EQ(count(c.line) - before, 1) << c.code << " " << c.m0;
      EXPECT_EQ(rietprof.profile(kM1, 1), 0.0f);
      EXPECT_EQ(rietprof.profile(kM2, 1), 0.0f);
    } else {
      EXPECT_EQ(rietprof.profile(kM2, 1), c.m2);
    }
  }
}

// The anisotropic FWHM: F2 of exactly 1e-5 fails; every failing
// reflection is listed, the message goes into the message area, the 18
// terms go back to their old values and lose their flags.
TEST_F(Limits, AnisotropicFwhm) {
  phase(1, {{1, 0, 0}, {1, 1, 0}, {0, 0, 2}});
  auto fill = [](float w) {
    for (int k = kAnisoW; k < kAnisoW + 18; ++k) {
      parval(profile_slot(k), 1) = 0.0f;
      parold(profile_slot(k), 1) = 0.001f * static_cast<float>(k);
      rietref.flag(profile_slot(k), 1) = 1;
    }
    parval(profile_slot(kWidthW), 1) = w;
    parval(profile_slot(kWidthV), 1) = parval(profile_slot(kWidthU), 1) = 0.0f;
  };
  fill(1.0e-5f);
  check_aniso_fwhm(1);
  EXPECT_EQ(count("UVWanis"), 3);
  EXPECT_EQ(msgarea.msg_text.rfind("FWHM Anis. for phase #   1 Refl. #     3 2-th :", 0), 0u) << msgarea.msg_text;
  EXPECT_NE(msgarea.msg_text.find("is getting out of allowed values. Param.blocked."), std::string::npos);
  for (int k = kAnisoW; k < kAnisoW + 18; ++k) {
    EXPECT_EQ(parval(profile_slot(k), 1), 0.001f * static_cast<float>(k)) << k;
    EXPECT_EQ(rietref.flag(profile_slot(k), 1), 0) << k;
  }
  fill(1.1e-5f);
  check_aniso_fwhm(1);
  EXPECT_EQ(count("UVWanis"), 3);
  EXPECT_EQ(rietref.flag(profile_slot(kAnisoW), 1), 1);
  // The cubic equalities on the terms before the check: t2 = t3 = t1, t5 = t6 = t4.
  rietpar.crystal_system = 6;
  for (int k = 0; k < 6; ++k) parval(profile_slot(kAnisoV + k), 1) = static_cast<float>(k + 1);
  check_aniso_fwhm(1);
  const float want[6] = {1, 1, 1, 4, 4, 4};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(parval(profile_slot(kAnisoV + k), 1), want[k]) << k;
  rietpar.crystal_system = 4;
  for (int k = 0; k < 6; ++k) parval(profile_slot(kAnisoU + k), 1) = static_cast<float>(k + 1);
  apply_aniso_equalities(1, kAnisoW, kAnisoU + 5);
  const float tetragonal[6] = {1, 1, 3, 4, 6, 6};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(parval(profile_slot(kAnisoU + k), 1), tetragonal[k]) << k;
}

// The anisotropic shape: Pearson VII only; several failing reflections
// give one box.
TEST_F(Limits, AnisotropicShape) {
  for (int code : {1, 2, 3, 4}) {
    phase(code, {{1, 0, 0}, {1, 1, 0}, {0, 0, 2}});
    for (int k = kAnisoM0; k < kAnisoM0 + 18; ++k) {
      parval(profile_slot(k), 1) = 0.0f;
      parold(profile_slot(k), 1) = 0.5f;
      rietref.flag(profile_slot(k), 1) = 1;
    }
    parval(profile_slot(kM0), 1) = 25.0f;
    const int lines = count("BETAnis"), boxes = count("BETA Anis. for phase #");
    check_aniso_shape(1);
    if (code == 1) {
      EXPECT_EQ(count("BETAnis") - lines, 3);
      EXPECT_EQ(count("BETA Anis. for phase #") - boxes, 1);
      EXPECT_EQ(count("Warning"), 1);
      EXPECT_EQ(parval(profile_slot(kAnisoM0), 1), 0.5f);
      EXPECT_EQ(rietref.flag(profile_slot(kAnisoM2 + 5), 1), 0);
    } else {
      EXPECT_EQ(count("BETAnis"), lines) << code;
      EXPECT_EQ(parval(profile_slot(kAnisoM0), 1), 0.0f) << code;
      EXPECT_EQ(rietref.flag(profile_slot(kAnisoM0), 1), 1) << code;
    }
  }
}

TEST_F(Limits, DisplacementsAndSharedSites) {
  phase(1, {{1, 0, 0}});
  // B within (-30, 30].
  const float b[3] = {30.0f, -30.0f, 30.5f};
  for (int a = 1; a <= 3; ++a) {
    parval(atom_slot(a, kAtomB), 1) = b[a - 1];
    parold(atom_slot(a, kAtomB), 1) = 1.5f;
  }
  limit_displacement(1);
  EXPECT_EQ(parval(atom_slot(1, kAtomB), 1), 30.0f);
  EXPECT_EQ(parval(atom_slot(2, kAtomB), 1), 1.5f);
  EXPECT_EQ(parval(atom_slot(3, kAtomB), 1), 1.5f);
  // Atoms 1 and 2 on one site: the occupancy sum is kept, the partner's
  // e.s.d. 0, its refined position and B follow atom 1.
  rietsites.count(1, 1) = 2;
  rietsites.count(2, 1) = 0;
  rietsites.count(3, 1) = 1;
  for (int a = 1; a <= 3; ++a)
    for (int q = kAtomX; q <= kAtomOcc; ++q) paresd(atom_slot(a, q), 1) = 0.01f;
  parold(atom_slot(1, kAtomOcc), 1) = 0.6f;
  parold(atom_slot(2, kAtomOcc), 1) = 0.4f;
  parval(atom_slot(1, kAtomOcc), 1) = 0.75f;
  parval(atom_slot(1, kAtomX), 1) = 0.123f;
  parval(atom_slot(1, kAtomB), 1) = 2.5f;
  rietref.flag(atom_slot(1, kAtomOcc), 1) = 1;
  rietref.flag(atom_slot(1, kAtomX), 1) = 1;
  rietref.flag(atom_slot(1, kAtomB), 1) = 1;
  constrain_shared_sites(1);
  EXPECT_FLOAT_EQ(parval(atom_slot(1, kAtomOcc), 1) + parval(atom_slot(2, kAtomOcc), 1), 1.0f);
  EXPECT_EQ(paresd(atom_slot(2, kAtomOcc), 1), 0.0f);
  EXPECT_EQ(parval(atom_slot(2, kAtomX), 1), 0.123f);
  EXPECT_EQ(paresd(atom_slot(2, kAtomX), 1), 0.0f);
  EXPECT_EQ(parval(atom_slot(2, kAtomB), 1), 2.5f);
  EXPECT_NE(parval(atom_slot(3, kAtomX), 1), 0.123f);
  // An occupancy beyond 1 goes back to its old value.
  parval(atom_slot(1, kAtomOcc), 1) = 1.2f;
  constrain_shared_sites(1);
  EXPECT_EQ(parval(atom_slot(1, kAtomOcc), 1), 0.6f);
  EXPECT_FLOAT_EQ(parval(atom_slot(2, kAtomOcc), 1), 0.4f);
  // Three atoms on one site: the line, and no coupling.
  rietsites.count(1, 1) = 3;
  rietsites.count(3, 1) = 0;
  parval(atom_slot(1, kAtomOcc), 1) = 0.5f;
  parval(atom_slot(2, kAtomOcc), 1) = 0.33f;
  constrain_shared_sites(1);
  EXPECT_EQ(count(" Occupancy of more than two atoms in the same site is not managed by the program"), 1);
  EXPECT_EQ(parval(atom_slot(2, kAtomOcc), 1), 0.33f);
  EXPECT_EQ(parval(atom_slot(3, kAtomX), 1), 0.123f);
}

// The start of a Le Bail fit: the line, phase 1 in Le Bail mode, the
// observed |F| (at least 0.01) as the phase's |F|, and the pattern and
// relative intensities computed from them.
TEST_F(Limits, StartOfALeBailFit) {
  phase(2, {{1, 0, 0}, {1, 1, 0}, {0, 0, 2}, {1, 1, 1}});
  words(0, 0, 0, 0.01f, 0, 0, 0);
  phase_profile_kernel(1);
  compute_agreement_indices(0);
  for (int j = 1; j <= rietphase.npts; ++j) rc_obs(j) = rc_obs_copy(j) = rc_calc(j) + 20.0f;
  for (int j = 1; j <= rietphase.npts; ++j) rc_bkg(j) = 20.0f;
  rietglob.background_type = 1;
  rietglob.n_background_coeff = 1;
  rietglob.background_coeff(1) = 20.0f;
  rietopts.background_origin = 30.0f;
  start_le_bail();
  const auto lines = listing();
  const auto at = std::find(lines.begin(), lines.end(), std::string(19, ' ') + "Le Bail algorithm has been required");
  ASSERT_NE(at, lines.end());
  EXPECT_TRUE(at != lines.begin() && (at - 1)->empty());
  EXPECT_TRUE((at + 1) != lines.end() && (at + 1)->empty());
  EXPECT_EQ(rietprof.le_bail(1), 1);
  for (int i = 1; i <= rietphase.nrefl(1); ++i) {
    EXPECT_GE(phfobs(i, 1, 1), 0.01f);
    EXPECT_EQ(phrefl(i, 1, 1), phfobs(i, 1, 1));
    EXPECT_GE(phrefl(i, 8, 1), 1.0f);
  }
  EXPECT_EQ(rietservices.missing_calls, 0);
  EXPECT_LT(rietagree.R_Bragg(1), 1.0f);
}

}  // namespace
}  // namespace pulx
