// The direct-space search's profile chi against numpy on the simulated
// P 21/c pattern of tools/oracles/profile_chi_fixture.py ("mchi" lines),
// with the program's own profile tables, and its value 1.0 when nothing is
// calculated.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "dspace/tests/profile_chi_oracle.h"
#include "extraction/extraction_blocks.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

class ModelChi : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_module_arrays();
    reset_profile_tables();
    reset_pattern_blocks();
    reset_extraction_blocks();
    reset_atom_model();
    reset_species();
    ensure_sine_table();
  }
  void TearDown() override { reset_module_arrays(); }
};

TEST_F(ModelChi, AgreesWithNumpyAndRisesWhenAnAtomMoves) {
  const test::Oracle o = test::read_oracle();
  ASSERT_EQ(o.model_chi.count("all"), 1u);
  ASSERT_EQ(o.model_chi.count("moved"), 1u);
  test::load_profile_chi_oracle(o);
  ASSERT_EQ(prepare_profile_tables(1), 0);
  float chi = -1.0f;
  ASSERT_EQ(model_chi(chi), 0);
  const double want = o.model_chi.at("all");
  EXPECT_NEAR(chi, want, 1e-5 * want);
  // A and B are left per reflection: B is 0 in a centric group, A not.
  EXPECT_NE(reflprof.a[1], 0.0f);
  EXPECT_EQ(reflprof.b[1], 0.0f);
  // The first atom 0.5 A along a.
  atomlist.coord[1][0] += 0.5f / 7.1f;
  float moved = -1.0f;
  ASSERT_EQ(model_chi(moved), 0);
  const double want_moved = o.model_chi.at("moved");
  EXPECT_NEAR(moved, want_moved, 1e-5 * want_moved);
  EXPECT_GT(moved, chi);
  std::cout << "model_chi: " << chi << " against numpy " << want << " (relative " << std::fabs(chi - want) / want
            << "), moved atom " << moved << " against " << want_moved << " (relative "
            << std::fabs(moved - want_moved) / want_moved << ")\n";
}

TEST_F(ModelChi, NothingCalculatedGivesOne) {
  const test::Oracle o = test::read_oracle();
  {
    SCOPED_TRACE("every code 0");
    test::load_profile_chi_oracle(o);
    ASSERT_EQ(prepare_profile_tables(1), 0);
    for (int j = 1; j <= natom(); ++j) atomlist.code[static_cast<std::size_t>(j)] = 0;
    float chi = 0.0f;
    ASSERT_EQ(model_chi(chi), 0);
    EXPECT_EQ(chi, 1.0f);
  }
  TearDown();
  SetUp();
  {
    SCOPED_TRACE("every reflection at or below 10 degrees");
    test::load_profile_chi_oracle(o);
    for (int i = 1; i <= reflcnt.nref; ++i) xrefl.r(i, 12) = 10.0f - 0.001f * static_cast<float>(i);
    ASSERT_EQ(prepare_profile_tables(1), 0);
    float chi = 0.0f;
    ASSERT_EQ(model_chi(chi), 0);
    EXPECT_EQ(chi, 1.0f);
    for (int p = 1; p <= npoints; ++p) ASSERT_EQ(calc(p), 0.0f) << p;
  }
}

TEST_F(ModelChi, RefusedWithoutTables) {
  float chi = 0.0f;
  EXPECT_EQ(model_chi(chi), -1);
  EXPECT_EQ(chi, 1.0f);
}

}  // namespace
}  // namespace pulx
