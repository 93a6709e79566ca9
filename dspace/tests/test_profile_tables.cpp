// The profile tables' limits and replaced widths, and the model clean-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "dspace/fit_data.h"
#include "dspace/model_cleanup.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "profile/profile_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

class ProfileTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_module_arrays();
    reset_profile_tables();
    reset_pattern_blocks();
    reset_extraction_blocks();
    reset_atom_model();
    reset_species();
    ensure_sine_table();
    ASSERT_EQ(set_space_group("p 1"), 0);
    datasets.wavelength = 1.5406f;
    species.n_species = 1;
    species.radiation_mode = 1;
    species.scat_length[0] = 6.0f;
    patrange.first_tth() = 10.0f;
    patrange.step() = 0.02f;
    npoints = 1001;
    patrange.last_tth() = 10.0f + 0.02f * 1000;
    reflcnt.nref = 3;
    for (int i = 1; i <= 3; ++i) {
      xrefl.i(i, 1) = i;
      xrefl.i(i, 6) = 2;
      xrefl.r(i, 12) = 12.0f + 5.0f * i;
      xrefl.r(i, kRflS2) = 0.01f * i;
    }
    profcode.code = 2;
    profpar.p = {0.0f, 0.01f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    extrset.profile_range = 3.0f;
  }
  void TearDown() override { reset_module_arrays(); }
  void allocate(int profile_points) {
    npoints = 1001;
    reflcnt.nref = 3;
    nprof = profile_points;
    alloc_conteggi(1);
    alloc_calcprofile(1);
    alloc_calcfig(1);
    for (int k = 1; k <= npoints; ++k) {
      tth(k) = tth_corr(k) = 10.0f + 0.02f * (k - 1);
      obs(k) = 100.0f;
      bkg(k) = 90.0f;
    }
  }
};

TEST_F(ProfileTablesTest, WindowLongerThanTheProfileTableIsRefused) {
  // H = 0.1 degree, R = 0.3: windows of 30 or 31 points.
  allocate(31);
  EXPECT_EQ(prepare_profile_tables(0), 0);
  for (int i = 1; i <= 3; ++i) EXPECT_LE(reflprof.last[i] - reflprof.first[i] + 1, 31);
  reset_module_arrays();
  allocate(20);
  EXPECT_EQ(prepare_profile_tables(0), -1);
  EXPECT_NE(msgarea.msg_text.find("more than the"), std::string::npos) << msgarea.msg_text;
}

TEST_F(ProfileTablesTest, MoreAtomsThanTheScatteringTermsHoldAreRefused) {
  allocate(40);
  natom() = 500;
  for (int j = 1; j <= 500; ++j) atomlist.code[static_cast<std::size_t>(j)] = 101;
  EXPECT_EQ(prepare_profile_tables(0), 0);
  EXPECT_FLOAT_EQ(atom_term(1, 500), 6.0f * std::exp(-0.0f * 0.01f));
  natom() = 501;
  EXPECT_EQ(prepare_profile_tables(0), -1);
}

TEST_F(ProfileTablesTest, WidthsOutsideTheirLimitsAreReplacedAndWrittenBack) {
  allocate(250);
  struct Case {
    int code;
    std::array<float, 7> p;
    float want_h;
    std::array<float, 4> want_p;  // p1, p2, p3, p4 afterwards
  } cases[] = {
      {2, {0, 1e-7f, 0, 0, 0, 0, 0}, 0.04f, {0.0016f, 0, 0, 0}},   // below twice the step
      {2, {0, 9.0f, 0, 0, 0, 0, 0}, 2.0f, {4.0f, 0, 0, 0}},        // above 2 degrees
      {1, {0, 0.01f, 0, 0, 30.0f, 0, 0}, 0.1f, {0.01f, 0, 0, 0.8f}},  // Pearson power 30 for X-rays
      {1, {0, 0.01f, 0, 0, 0.3f, 1, 1}, 0.1f, {0.01f, 0, 0, 0.51f}},  // power below 0.51
  };
  for (const Case& c : cases) {
    profcode.code = c.code;
    profpar.p = c.p;
    reflection_profile_setup();
    EXPECT_NEAR(proftables.coef[1][5], c.want_h, 1e-5) << "code " << c.code;
    EXPECT_NEAR(profpar.p[1], c.want_p[0], 1e-6);
    EXPECT_EQ(profpar.p[2], c.want_p[1]);
    if (c.code == 1) {
      EXPECT_NEAR(profpar.p[4], c.want_p[3], 1e-6);
      EXPECT_EQ(profpar.p[5], 0.0f);
      EXPECT_NEAR(proftables.coef[1][2], c.want_p[3], 1e-6);
    }
  }
}

TEST_F(ProfileTablesTest, PointsAtOrBelowTheBackgroundDoNotTakePart) {
  allocate(40);
  for (int k = 1; k <= npoints; ++k) obs(k) = k % 2 ? 95.0f : 80.0f;
  ASSERT_EQ(prepare_profile_tables(0), 0);
  const int k1 = reflprof.first[1];
  EXPECT_EQ(counts(k1, 5) + counts(k1 + 1, 5), 1.0f);
  double s2 = 0.0;
  for (int k = 1; k <= npoints; ++k)
    if (counts(k, 5) >= 1.0f) {
      EXPECT_FLOAT_EQ(point_weight(k, 1), 1.0f / 95.0f);
      s2 += 5.0;
    }
  EXPECT_NEAR(proftables.s2, s2, 1e-3);
  // mode 1 leaves the reflections below 10 degrees out; these lie above.
  ASSERT_EQ(prepare_profile_tables(1), 0);
  EXPECT_NEAR(proftables.s2, s2, 1e-3);
}

// The sums taken several reflections at a time (sixteen, eight and four
// wide, from the phase rows) give the bits of the sums taken one at a time
// (from the phase table), with and without a centre of symmetry, over a
// mask with holes and counts that leave tails.  Each case sets the tables
// up over the previous one (more operators, more reflections): rows kept
// from an earlier group would show as different sums.
TEST_F(ProfileTablesTest, SeveralReflectionsAtOnceGiveTheSumsOfOneAtATime) {
  struct Case {
    const char* group;
    int nref;
  } cases[] = {{"f m 3 m", 90}, {"p 21 21 21", 61}, {"p n m a", 45}, {"p 41", 30}, {"p 1", 19}};
  // Quarter coordinates put the phases on the table's quarter-turn
  // positions (cosine and sine of 0, 90, 180, 270 degrees), where the
  // table's values are not the reflections of one another.
  const float positions[][3] = {
      {0.1234f, 0.5678f, 0.9012f}, {-0.31f, 0.077f, 1.43f}, {0.75f, 0.25f, 0.5f}, {0.0f, 0.0f, 0.0f}};
  const bool processor_wide = eight_wide_paths(), processor_sixteen = sixteen_wide_paths();
  unsigned seed = 12345u;
  const auto next = [&seed](int span) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(span));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    ASSERT_EQ(set_space_group(c.group), 0);
    reflcnt.nref = c.nref;
    for (int i = 1; i <= c.nref; ++i) {
      xrefl.i(i, kRflH) = next(15) - 7, xrefl.i(i, kRflK) = next(15) - 7, xrefl.i(i, kRflL) = next(21) - 10;
      xrefl.r(i, kRflTth) = 12.0f + 0.5f * i;
      xrefl.r(i, kRflS2) = 0.001f * i;
    }
    reflection_profile_setup();
    std::vector<char> taken(static_cast<std::size_t>(c.nref) + 8, 0);
    // Holes at 6, 35, 50, 64: runs of sixteen, eight, four and ones.
    for (int i = 3; i <= c.nref; ++i) taken[static_cast<std::size_t>(i)] = i % 29 == 6 || i == 50 ? 0 : 1;
    for (const auto& x : positions) {
      std::vector<float> one_cos(taken.size(), 7.0f), one_sin(taken.size(), 7.0f);
      for (int i = 1; i <= c.nref; ++i)
        if (taken[static_cast<std::size_t>(i)] != 0)
          position_trig_sums(i, x, one_cos[static_cast<std::size_t>(i)], one_sin[static_cast<std::size_t>(i)]);
      float sine_weight = 0.0f;
      for (float v : one_sin) sine_weight += v == 7.0f ? 0.0f : std::fabs(v);
      if (&x == &positions[0]) EXPECT_EQ(sine_weight > 1.0f, symblock.centric != 1) << sine_weight;
      for (int width : {4, 8, 16}) {
        if ((width >= 8 && !processor_wide) || (width == 16 && !processor_sixteen)) continue;
        eight_wide_paths() = width >= 8;
        sixteen_wide_paths() = width == 16;
        std::vector<float> cs(taken.size(), 7.0f), sn(taken.size(), 7.0f);
        position_trig_sums_taken(x, c.nref, taken.data(), cs.data(), sn.data());
        int differ = 0, first = 0;
        for (int i = 1; i <= c.nref; ++i) {
          const std::size_t u = static_cast<std::size_t>(i);
          if (std::memcmp(&cs[u], &one_cos[u], sizeof(float)) == 0 && std::memcmp(&sn[u], &one_sin[u], sizeof(float)) == 0)
            continue;
          if (differ++ == 0) first = i;
        }
        const std::size_t f = static_cast<std::size_t>(first);
        EXPECT_EQ(differ, 0) << width << " wide, first at reflection " << first << ": " << cs[f]
                             << " " << sn[f] << " against " << one_cos[f] << " " << one_sin[f];
      }
      eight_wide_paths() = processor_wide;
      sixteen_wide_paths() = processor_sixteen;
    }
  }
}

TEST(ModelCleanup, UnbondedAtomsComeToTheImageNearestTheBondedCentre) {
  reset_atom_model();
  reset_cellmet();
  cellmet.a = cellmet.b = cellmet.c = 10.0f;
  cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
  ASSERT_EQ(set_space_group("p 1"), 0);
  setup_cell_metric();
  natom() = 4;
  atomlist.coord[1] = {0.1f, 0.1f, 0.1f, 1, 1};
  atomlist.coord[2] = {0.15f, 0.1f, 0.1f, 1, 1};
  atomlist.coord[3] = {0.9f, 0.1f, 0.1f, 1, 1};   // unbonded, one cell off
  atomlist.coord[4] = {0.12f, 0.1f, 0.1f, 1, 1};  // unbonded, already nearest
  bondlist.count = 0;
  bondlist.bonds.clear();
  int moved = 0;
  pull_isolated_atoms_to_centroid(moved);
  EXPECT_EQ(moved, 0);  // no bonds: nothing moves
  EXPECT_FLOAT_EQ(atomlist.coord[3][0], 0.9f);
  bondlist.count = 1;
  bondlist.bonds = {{1, 2, 0}};
  pull_isolated_atoms_to_centroid(moved);
  EXPECT_EQ(moved, 1);
  EXPECT_NEAR(atomlist.coord[3][0], -0.1f, 1e-6);
  EXPECT_FLOAT_EQ(atomlist.coord[4][0], 0.12f);
  moved = 0;
  pull_isolated_atoms_to_centroid(moved);
  EXPECT_EQ(moved, 0);  // already at their nearest images
}

}  // namespace
}  // namespace pulx
