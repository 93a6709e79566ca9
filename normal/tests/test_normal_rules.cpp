/*
 * Checks the arithmetic rules of the normalisation stage with tables of inputs and expected
 * results: shell counts, the default and final numbers of reflections, the mode and rounding. The
 * functions are called directly with plain numbers, so no store or directive has to be prepared.
 */
#include <gtest/gtest.h>

#include "normal/normal_rules.h"

namespace pulx {
namespace {

TEST(NormalRules, WilsonShellsFollowTheReflectionCount) {
  struct Case {
    int n, shells;
  } cases[] = {{0, 5}, {50, 5}, {100, 5}, {200, 8}, {1000, 13}, {3000, 17}, {100000, 29}, {10000000, 30}};
  // The count stays at 5 for small lists, even an empty one, and stops at 30 for very large ones.
  for (const Case& c : cases) EXPECT_EQ(wilson_shell_count(c.n), c.shells) << "n = " << c.n;
}

TEST(NormalRules, DefaultNumberOfReflectionsToPhase) {
  struct Case {
    int atoms, centric, ops;
    double lattice;
    int nref;
    const char* what;
  } cases[] = {
      {20, 0, 2, 1.0, 190, "10 atoms per asymmetric unit, acentric, two operators"},
      {40, 1, 2, 1.0, 240, "P 21/c with 40 atoms: centric adds 50"},
      {0, 1, 1, 1.0, 250, "P -1 without content: centric and single operator add 50 each"},
      {40, 0, 1, 1.0, 360, "P 1 with 40 atoms: 260 + 50, then half of the room left (capped at 100)"},
      {80, 0, 2, 2.0, 230, "centring translations divide the content"},
      {1000, 0, 1, 1.0, 499, "large content capped at 499"},
      {400, 0, 4, 1.0, 499, "exactly at the cap leaves no room"},
  };
  // Worked for the centred row: 80 / (2 x 2) = 20 atoms, 100 + 4 x 20 = 180, and half of the room
  // up to 499, itself capped at 100, adds 50 to give 230.
  for (const Case& c : cases) EXPECT_EQ(default_nref(c.atoms, c.centric, c.ops, c.lattice), c.nref) << c.what;
}

TEST(NormalRules, FinalCountsAreCappedByStrongWeakAndThirdOfNref) {
  struct Case {
    int nref, nzro, strong, weak, kept;
    bool pseudo, first_of_two;
    int want_nref, want_nzro;
    const char* what;
  } cases[] = {
      {600, 166, 800, 400, 2000, false, false, 499, 166, "nref 600 capped at 499"},
      {300, 166, 800, 400, 2000, false, false, 300, 100, "nzro capped at nint(nref / 3)"},
      {190, 166, 200, 100, 350, false, false, 190, 63, "nzro limited by nint(190 / 3) = 63"},
      {190, 166, 200, 100, 350, true, false, 200, 63, "pseudo-translation: min(strong, n, n - nzro, 499)"},
      {190, 166, 200, 100, 350, true, true, 190, 63, "not in the first pass of a partial run"},
      {240, 166, 120, 10, 400, false, false, 120, 10, "few strong and weak reflections"},
      {190, 166, 0, 0, 10, false, false, 0, 0, "nothing strong"},
  };
  for (const Case& c : cases) {
    // In the pseudo-translation row nzro is fixed first, from the requested 190, as 63. Then nref
    // rises to min(200, 350, 350 - 63, 499) = 200; taking the third from 200 would give 67
    // instead.
    PhasingCounts pc = final_phasing_counts(c.nref, c.nzro, c.strong, c.weak, c.kept, c.pseudo, c.first_of_two);
    EXPECT_EQ(pc.nref, c.want_nref) << c.what;
    EXPECT_EQ(pc.nzro, c.want_nzro) << c.what;
  }
}

TEST(NormalRules, ModeFromTheExtractionCounts) {
  struct Case {
    int p, e, mode;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {3, 1, 3}, {0, 2, 2}, {3, 2, 2}, {2, 0, 2}};
  // The two counts are not simply added: 3 and 1 give mode 3, but 3 and 2 give mode 2.
  for (const Case& c : cases) EXPECT_EQ(normalisation_mode(c.p, c.e), c.mode) << c.p << "," << c.e;
  EXPECT_TRUE(mode_shows_all(0));
  EXPECT_TRUE(mode_shows_all(2));
  EXPECT_FALSE(mode_shows_all(1));
  EXPECT_FALSE(mode_shows_all(3));
}

TEST(NormalRules, NintRoundsHalfAwayFromZero) {
  EXPECT_EQ(nint(2.5), 3);
  // Tells this rounding apart from floor(x + 0.5), which would give -2 here, and from rounding
  // halves to even, which would give 2 and -2 for this pair.
  EXPECT_EQ(nint(-2.5), -3);
  EXPECT_EQ(nint(63.333), 63);
  EXPECT_EQ(nint(-0.49), 0);
}

}  // namespace
}  // namespace pulx
