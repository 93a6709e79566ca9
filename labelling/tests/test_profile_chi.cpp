// The profile chi value against numpy (tools/oracles/profile_chi_fixture.py):
// a short simulated P 21/c pattern with Poisson counts made from a structure
// the model is not, the program's own profile tables built from the
// pattern, and the chi value of the whole model, of a listed subset and
// with a peak of negative height; and the scale's lower bound.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "labelling/cluster_blocks.h"
#include "labelling/profile_chi.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "profile/profile_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/symblock.h"
#include "dspace/tests/profile_chi_oracle.h"

namespace pulx {
namespace {

// The code under test works on process-wide blocks, so each test starts from cleared ones and
// loads its own data. A test that forgot to load would then see an empty model, not the one before
// it.
class ProfileChi : public ::testing::Test {
 protected:
  // fragunit is a plain global with no reset call here, so it is put back by hand; a value left
  // over would change how structure factors are formed, as the opposite-peaks test shows.
  void SetUp() override {
    reset_module_arrays();
    reset_profile_tables();
    reset_pattern_blocks();
    reset_extraction_blocks();
    reset_atom_model();
    reset_species();
    fragunit = 0;
    ensure_sine_table();
  }
  void TearDown() override { reset_module_arrays(); }

  void load(const test::Oracle& o) { test::load_profile_chi_oracle(o); }
  void put_atoms(const std::vector<std::vector<double>>& atoms) { test::put_oracle_atoms(atoms); }
};

// The tables are compared before any chi, so a failure there points at the profile and not at the
// model. Window limits must match exactly, because a shift by one point would move every value
// compared after them.
TEST_F(ProfileChi, TablesAndChiAgreeWithNumpyOnASimulatedPattern) {
  const test::Oracle o = test::read_oracle();
  ASSERT_EQ(o.refl.size(), 34u);
  load(o);
  ASSERT_EQ(prepare_profile_tables(0), 0);
  double worst_profile = 0.0;
  for (int i = 1; i <= reflcnt.nref; ++i) {
    const test::OracleRefl& r = o.refl[static_cast<std::size_t>(i - 1)];
    EXPECT_NEAR(xrefl.rv(i, kRflLp), r.lp, 1e-6 * r.lp) << "reflection " << i;
    ASSERT_EQ(reflprof.first[static_cast<std::size_t>(i)], r.q1) << "reflection " << i;
    ASSERT_EQ(reflprof.last[static_cast<std::size_t>(i)], r.q2) << "reflection " << i;
    // k counts pattern points, while the two profiles count from the window start: k = q1 reads
    // refl_profile(i, 1) and prof[0].
    for (int k = r.q1; k <= r.q2; ++k) {
      const double want = r.prof[static_cast<std::size_t>(k - r.q1)];
      // The error is taken relative to the value at the middle of the window, not to the point
      // itself, so that the tiny tails do not decide the result. A window from 10 to 20 divides by
      // prof[5].
      worst_profile = std::max(worst_profile, std::fabs(refl_profile(i, k - r.q1 + 1) - want) / r.prof[(r.q2 - r.q1) / 2]);
    }
  }
  EXPECT_LT(worst_profile, 1e-6);

  for (const test::OracleChi& c : o.chi) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> atoms = o.atoms;
    // The sign is changed in this pass's own copy, so the other cases still see the oracle's atoms
    // unchanged.
    if (c.name == "negative") atoms[1][4] = -atoms[1][4];
    put_atoms(atoms);
    // The start value cannot pass for a result, so a call that returned 0 without writing chi
    // would fail below.
    float chi = -1.0f;
    if (c.name == "list") {
      // The list is 1-based with element 0 unused: atoms 2 and 5 give {0, 2, 5, 0, ...}.
      std::vector<int> list(static_cast<std::size_t>(natom()) + 1, 0);
      for (std::size_t k = 0; k < c.list.size(); ++k) list[k + 1] = c.list[k];
      ASSERT_EQ(listed_atoms_chi(1, list.data(), chi), 0);
    } else {
      ASSERT_EQ(model_structure_factors(1, chi), 0);
    }
    EXPECT_NEAR(chi, c.chi, 1e-5 * c.chi);
    EXPECT_NEAR(extrset.scale, c.k, 1e-5 * c.k);
    std::cout << "chi " << c.name << ": " << chi << " against numpy " << c.chi << ", relative "
              << std::fabs(chi - c.chi) / c.chi << "; scale relative " << std::fabs(extrset.scale - c.k) / c.k << "\n";
    EXPECT_NEAR(reflprof.observed_sum, c.sy, 1e-6 * c.sy);
    // The divisor is every point: the covered ones alone would give more.
    EXPECT_GT(reflprof.observed_sum, 0.0f);
  }
}

// One atom at the origin of P 1 with a flat factor and no thermal damping makes the intensity f *
// f, so the calculated pattern is a single number that the test can set through the profile value.
TEST_F(ProfileChi, ScaleIsZeroUpToOneNanoAndTakenAboveIt) {
  const test::Oracle o = test::read_oracle();
  ASSERT_EQ(o.tiny.size(), 3u);
  ASSERT_EQ(set_space_group("p 1"), 0);
  species.n_species = 1;
  species.radiation_mode = 1;
  species.scat_length[0] = 1e-4f;  // a flat scattering factor
  npoints = 5;
  nprof = 1;
  reflcnt.nref = 1;
  alloc_conteggi(1);
  alloc_calcprofile(1);
  const float ty[5] = {12, 15, 18, 11, 9};
  for (int k = 1; k <= 5; ++k) {
    obs(k) = ty[k - 1];
    bkg(k) = 10.0f;
  }
  xrefl.i(1, 1) = 1;
  xrefl.r(1, 16) = 1.0f;
  xrefl.r(1, kRflS2) = 0.1f;
  reflprof.mult[1] = 1;
  // The window is one point wide, so refl_profile(1, 1) is the whole profile and point 3 the only
  // one with a calculated value.
  reflprof.first[1] = reflprof.last[1] = 3;
  symmetry_phase_terms();
  scattering_factor_table();
  natom() = 1;
  // Species 1, serial 1: the code is species * 100 + serial.
  atomlist.code[1] = 101;
  atomlist.coord[1] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  set_biso(1, 0.0f);
  const float f = 1e-4f;
  const float intensity = f * f;
  for (const test::Tiny& t : o.tiny) {
    if (t.sc < 0.0f) continue;  // a negative sum needs a negative profile: the bound is checked below
    SCOPED_TRACE(t.sc);
    // The rounded quotient times the intensity can miss t.sc by a last place, which near the bound
    // could fall on its other side. The loop moves v one float at a time, up when the product is
    // too small and down otherwise, until the product is exact; the assertion catches the case
    // where eight steps are not enough.
    float v = t.sc / intensity;
    for (int guard = 0; guard < 8 && intensity * v != t.sc; ++guard)
      v = std::nextafter(v, intensity * v < t.sc ? 1e30f : 0.0f);
    ASSERT_EQ(intensity * v, t.sc);
    refl_profile(1, 1) = v;
    float chi = 0.0f;
    ASSERT_EQ(model_structure_factors(1, chi), 0);
    EXPECT_FLOAT_EQ(calc(3), t.sc);
    EXPECT_NEAR(extrset.scale, t.k, 1e-5 * t.k);
    EXPECT_NEAR(chi, t.chi, 1e-5 * t.chi);
  }
  // The zero range is not symmetric: 1e-9 is its edge above, but below zero -1e-8 still gives 0
  // while -2e-8 gives a scale.
  EXPECT_EQ(profile_scale(-1e-8, 5.0), 0.0);
  EXPECT_EQ(profile_scale(1e-9, 5.0), 0.0);
  EXPECT_NE(profile_scale(-2e-8, 5.0), 0.0);
}

TEST_F(ProfileChi, NoSpeciesCodeGivesTheMisfitOfTheCountsAboveBackground) {
  const test::Oracle o = test::read_oracle();
  load(o);
  ASSERT_EQ(prepare_profile_tables(0), 0);
  // With code 0 no atom has a species, so nothing is calculated and the scale is 0. Chi then
  // depends on the pattern alone and can be summed here independently.
  for (int j = 1; j <= natom(); ++j) atomlist.code[static_cast<std::size_t>(j)] = 0;
  float chi = 0.0f;
  ASSERT_EQ(model_structure_factors(1, chi), 0);
  double q = 0.0;
  // Points that fail the test add nothing to the sum but still count in the divisor npoints. A
  // point with 18 counts over a background of 10 adds 64 / 18 = 3.56.
  for (int p = 1; p <= npoints; ++p)
    if (counts(p, 5) >= 1.0f && obs(p) > 0.0f) q += std::pow(obs(p) - bkg(p), 2) / obs(p);
  EXPECT_EQ(extrset.scale, 0.0f);
  EXPECT_NEAR(chi, std::sqrt(q / npoints), 1e-5 * chi);
}

// The same atom is entered twice with opposite heights. Both terms have the same size, so the sums
// must be exactly 0 and no tolerance is needed.
TEST_F(ProfileChi, OppositePeaksCancelUnlessKnownAtomsKeepTheirSigns) {
  const test::Oracle o = test::read_oracle();
  load(o);
  ASSERT_EQ(prepare_profile_tables(0), 0);
  std::vector<std::vector<double>> atoms = {o.atoms[0], o.atoms[0]};
  atoms[1][4] = -atoms[1][4];
  put_atoms(atoms);
  float chi = 0.0f;
  ASSERT_EQ(model_structure_factors(1, chi), 0);
  EXPECT_EQ(extrset.scale, 0.0f);
  for (int i = 1; i <= reflcnt.nref; ++i) EXPECT_EQ(reflprof.a[static_cast<std::size_t>(i)], 0.0f);
  // With a fragment file the stored factor is taken as it is: no cancelling.
  fragunit = -41;
  ASSERT_EQ(model_structure_factors(1, chi), 0);
  EXPECT_GT(extrset.scale, 0.0f);
  fragunit = 0;
}

// SetUp has cleared the tables and nothing rebuilds them. Chi starts at 1 to show that the refusal
// also sets it to 0.
TEST_F(ProfileChi, RefusedWithoutTables) {
  float chi = 1.0f;
  EXPECT_EQ(model_structure_factors(1, chi), -1);
  EXPECT_EQ(chi, 0.0f);
}

}  // namespace
}  // namespace pulx
