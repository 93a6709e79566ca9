/*
 * Sets each space group by name and compares the epsilon and weight computed for chosen
 * reflections with tabulated values.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "listing_capture.h"
#include "normal/normal_state.h"
#include "normal/normal_store_io.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

// Epsilon and the multiplicity weight of special classes, against gemmi's
// epsilon (without centring) and half its count of equivalents (h and -h
// apart), which tools/make_normal_fixture.py uses too.
TEST(ReflectionSymmetry, EpsilonAndWeightOfSpecialClasses) {
  struct Case {
    const char* group;
    int h, k, l;
    // In the centric groups eps * m is the same for every row of a group: 8 * 1 and 1 * 8 in p 4/m
    // m m. In p 21 it drops for 2 0 1, which the twofold axis only turns into its Friedel mate.
    int eps, m;
  } cases[] = {
      {"p 21/c", 1, 2, 3, 1, 2},      {"p 21/c", 0, 3, 0, 2, 1},     {"p 21/c", 2, 0, 1, 2, 1},
      {"p 21/c", 1, 0, 0, 2, 1},      {"p 21", 1, 2, 3, 1, 2},       {"p 21", 0, 3, 0, 2, 1},
      {"p 21", 2, 0, 1, 1, 1},        {"p 21 21 21", 1, 2, 3, 1, 4}, {"p 21 21 21", 2, 0, 0, 2, 1},
      {"p 21 21 21", 1, 2, 0, 1, 2},  {"p -1", 1, 2, 3, 1, 1},       {"c 2/c", 1, 1, 3, 1, 2},
      {"c 2/c", 0, 2, 0, 2, 1},       {"c 2/c", 2, 0, 2, 2, 1},      {"p 4/m m m", 0, 0, 3, 8, 1},
      {"p 4/m m m", 1, 2, 3, 1, 8},   {"p 4/m m m", 1, 1, 0, 4, 2},  {"p 4/m m m", 2, 0, 0, 4, 2},
      {"p 4/m m m", 1, 0, 1, 2, 4},   {"f m 3 m", 1, 1, 1, 6, 4},   {"f m 3 m", 2, 0, 0, 8, 3},
      {"f m 3 m", 2, 2, 0, 4, 6},    {"f m 3 m", 4, 2, 0, 2, 12},
  };
  for (const Case& c : cases) {
    // The group is kept as shared state, since the next call takes only indices; it must be set
    // first.
    ASSERT_EQ(set_space_group(c.group), 0) << c.group;
    int eps = 0, m = 0;
    reflection_eps_m(c.h, c.k, c.l, eps, m);
    EXPECT_EQ(eps, c.eps) << c.group << " " << c.h << " " << c.k << " " << c.l;
    EXPECT_EQ(m, c.m) << c.group << " " << c.h << " " << c.k << " " << c.l;
  }
}

}  // namespace
}  // namespace pulx
