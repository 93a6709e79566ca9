// map_search_setup: the half-map flag of the groups, the centring kinds, N,
// the metric, the merge tolerances and the squared merge distance.
#include <gtest/gtest.h>

#include <cmath>

#include "core/run_blocks.h"
#include "fourier/fourier_blocks.h"
#include "fourier/map_search_setup.h"
#include "numeric/map_blocks.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

// Runs map_search_setup on chosen space groups and cells and checks what it leaves in the global
// mapsearch. Its inputs are globals too, so the group, cellmet and fouropts.merge_distance must be
// set before each call.
void set_cell(float a, float b, float c, float al, float be, float ga) {
  cellmet.a = a;
  cellmet.b = b;
  cellmet.c = c;
  cellmet.alpha = al;
  cellmet.beta = be;
  cellmet.gamma = ga;
}

TEST(MapSearchSetup, HalfMapFlagCentringAndOperatorCount) {
  struct Case {
    const char* group;
    int half, k, n;
  };
  // n counts the centring copies as well: f m m m has 8 operators times 4 centrings, giving 32.
  // The group p 1 m 1 has no inversion centre yet expects -1, so half is not a plain centric flag.
  const Case cases[] = {
      {"p -1", -1, 1, 2}, {"p 21", 1, 1, 2},   {"p 1", 0, 1, 1},    {"p 1 m 1", -1, 1, 2},
      {"c 1 2 1", 1, 2, 4}, {"p n m a", -1, 1, 8}, {"f m m m", -1, 4, 32}, {"r 3", 0, 3, 9},
      {"p 21/c", -1, 1, 4},
  };
  set_cell(8.0f, 9.0f, 10.0f, 90.0f, 90.0f, 90.0f);
  fouropts.merge_distance = 0.85f;
  for (const Case& c : cases) {
    ASSERT_EQ(set_space_group(c.group), 0) << c.group;
    map_search_setup();
    EXPECT_EQ(mapsearch.half_map, c.half) << c.group;
    EXPECT_EQ(mapsearch.n_centring, c.k) << c.group;
    EXPECT_EQ(mapsearch.n_ops, c.n) << c.group;
  }
  // The screw axis along y: the rotation of operator 2 is (-x, y, -z).
  ASSERT_EQ(set_space_group("p 21"), 0);
  // Needed again because mapsearch still describes p 21/c, the last group of the loop.
  map_search_setup();
  EXPECT_FLOAT_EQ(mapsearch.rot[1][0][0], -1.0f);
  EXPECT_FLOAT_EQ(mapsearch.rot[1][1][1], 1.0f);
  EXPECT_FLOAT_EQ(mapsearch.rot[1][2][2], -1.0f);
  EXPECT_FLOAT_EQ(mapsearch.trn[1][1], 0.5f);
}

TEST(MapSearchSetup, MetricAndToleranceRepeatable) {
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  set_cell(12.0f, 9.0f, 11.0f, 90.0f, 105.0f, 90.0f);
  fouropts.merge_distance = 0.85f;
  map_search_setup();
  // A copy by value, so the exact comparisons below show that a second call accumulates nothing.
  const MapSearchSym first = mapsearch;
  map_search_setup();
  EXPECT_NEAR(mapsearch.d2, 0.7225, 1e-6);
  EXPECT_EQ(mapsearch.d2, first.d2);
  EXPECT_EQ(mapsearch.tol, first.tol);
  const double beta = 105.0 * 3.14159265358979 / 180.0;
  const double v = 12.0 * 9.0 * 11.0 * std::sin(beta);
  // The merge distance as a fraction of the a axis: bc/V is 1/(12 sin 105), so 0.85 / 11.591 gives
  // about 0.0733.
  EXPECT_NEAR(mapsearch.tol[0], 0.85 * 9.0 * 11.0 / v, 1e-6);
  EXPECT_NEAR(mapsearch.tol[1], 0.85 * 11.0 * 12.0 * std::sin(beta) / v, 1e-6);
  // The a.c term is non-zero only because beta is not 90 degrees; here it is about -34.16.
  EXPECT_NEAR(mapsearch.g[0][2], 12.0 * 11.0 * std::cos(beta), 1e-3);
  EXPECT_NEAR(mapsearch.g[1][1], 81.0, 1e-4);
}

}  // namespace
}  // namespace pulx
