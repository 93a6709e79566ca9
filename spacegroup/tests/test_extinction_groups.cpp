// The extinction-group figures of merit on hand-set statistics: the
// probabilities, the sort and its tie order, the families' rankings, the
// corrected second pass and the listing.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "spacegroup/extinction_groups.h"
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sgdet.h"
#include "normal/tests/listing_capture.h"

namespace pulx {
namespace {

// Neutral statistics: [E] = 1, Dv = Ds = 1 and ten reflections in every
// violated set.
void neutral_statistics() {
  // The statistics are globals shared by all the tests, so what an earlier test set is cleared
  // before the neutral values go in. Classes and conditions count from 1, which is why the loops
  // skip index 0.
  reset_reflclass();
  for (int c = 1; c <= kReflClasses; ++c)
    for (int j = 1; j <= kClassConditions; ++j) {
      const auto uc = static_cast<std::size_t>(c), uj = static_cast<std::size_t>(j);
      sgdet.e[uc][uj] = 1.0;
      sgdet.violated[uc][uj].d = 1.0;
      sgdet.violated[uc][uj].n = 10.0;
      reflsets.satisfied[uc][uj].d = 1.0;
    }
}
// Feeds presence_probability, which works from 1 - [E]: an e of 0.1 stands for a condition present
// with probability 0.9.
void set_e(int c, int j, double e) { sgdet.e[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)] = e; }
// Feeds axial_presence_probability, which reads the two means and the size of the violated set.
// [E] of the same entry stays as it was, so a class judged on both needs set_e as well.
void set_axial(int c, int j, double dv, double ds, double n) {
  sgdet.violated[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)].d = dv;
  sgdet.violated[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)].n = n;
  reflsets.satisfied[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)].d = ds;
}
// Rank k counts from 1, the best group first. Pass 1 is the ranking before the pseudotranslation
// correction, pass 2 the one after it.
std::string ranked(int k, int pass = 1) {
  return sgdet.group_text[static_cast<std::size_t>(k)][static_cast<std::size_t>(pass)];
}
float fom(int k, int pass = 1) { return sgdet.group_fom[static_cast<std::size_t>(k)][static_cast<std::size_t>(pass)]; }
int number(int k, int pass = 1) { return sgdet.group_number[static_cast<std::size_t>(k)][static_cast<std::size_t>(pass)]; }

// A value below one half is multiplied by a positive exponential, one above it by a negative one.
// The exponents in the cases, 0.5 at n = 0, 0.25 at n = 2 and 0 at n = 4, shrink as the sample
// grows. A product that would pass 0.5 stops there: 0.45 x 1.649 = 0.742 gives 0.5.
TEST(ExtinctionProbabilities, SmallSamplesArePulledTowardOneHalfNeverAcrossIt) {
  neutral_statistics();
  struct Case {
    double nr;
    float x, expected;
  } cases[] = {
      {0, 0.3f, 0.3f * std::exp(0.5f)},   // 0.495
      {0, 0.9f, 0.9f * std::exp(-0.5f)},  // 0.546
      {0, 0.45f, 0.5f},                   // would cross 0.5
      {0, 0.6f, 0.5f},
      {2, 0.2f, 0.2f * std::exp(0.25f)},
      {4, 0.3f, 0.3f},                    // NR 4 leaves the value
      {9, 0.9f, 0.9f},
      {9, 0.05f, 0.1f},                   // the floor
      {0, 0.02f, 0.1f},
  };
  for (const Case& c : cases) {
    sgdet.violated[1][1].n = c.nr;
    EXPECT_NEAR(shrink_toward_half(1, 1, c.x), c.expected, 1e-6) << c.nr << " " << c.x;
  }
  // The same two cases against figures rounded to three decimals, hence the wider tolerance: 0.3 x
  // 1.6487 = 0.4946.
  sgdet.violated[1][1].n = 0;
  EXPECT_NEAR(shrink_toward_half(1, 1, 0.3f), 0.495f, 5e-4);
  EXPECT_NEAR(shrink_toward_half(1, 1, 0.9f), 0.546f, 5e-4);
}

TEST(ExtinctionProbabilities, AxialAndPresenceProbabilities) {
  neutral_statistics();
  // The limit is 3.5 x 0.7 = 2.45. A Ds of 3.0 lies above it and gives 1 - 0.4 = 0.6; the 2.4 of
  // the next case lies below, so Dv itself counts and gives 1 - 0.7 = 0.3.
  set_axial(1, 1, 0.7, 3.0, 10);  // Ds > 3.5 Dv: d becomes 0.4
  EXPECT_NEAR(axial_presence_probability(1, 1), 0.6f, 1e-6);
  set_axial(1, 1, 0.7, 2.4, 10);
  EXPECT_NEAR(axial_presence_probability(1, 1), 0.3f, 1e-6);
  set_axial(1, 1, 0.1, 2.0, 0);  // an empty violated set: 0.9 pulled down toward 0.5
  EXPECT_NEAR(axial_presence_probability(1, 1), 0.9f * std::exp(-0.5f), 1e-6);
  // 1 - 0.95 = 0.05 is lifted to the floor of 0.1. There is no matching ceiling: [E] = 0 gives a
  // full 1.0.
  set_e(4, 1, 0.95);
  EXPECT_FLOAT_EQ(presence_probability(4, 1), 0.1f);
  set_e(4, 1, 0.0);
  EXPECT_FLOAT_EQ(presence_probability(4, 1), 1.0f);
  set_e(4, 1, 0.25);
  EXPECT_FLOAT_EQ(presence_probability(4, 1), 0.75f);
}

TEST(ExtinctionProbabilities, OrthorhombicLattices) {
  neutral_statistics();
  // pA = pB = pC = pF = 0.9: no centring at or below 0.35.
  for (int j : {1, 2, 3, 5}) set_e(7, j, 0.1);
  // L(A) is 0.9 x 0.1 x 0.1 = 0.009, and the product of three such terms is the 7.3e-7 added to
  // pF. The products must therefore enter before the 0.1 floor is applied; floored terms would add
  // 0.001.
  FamilyProbabilities p = family_probabilities(4);
  EXPECT_NEAR(p.lat[5], 0.9000007f, 1e-7);  // L(F) = pF + L(A) L(B) L(C)
  EXPECT_FLOAT_EQ(p.lat[0], 0.1f);          // L(P) at its floor
  // pA = 0.3, pB = pC = 0.9.
  set_e(7, 2, 0.7);
  // With pA below the 0.35 limit the sum is not used, and L(F) falls to 0.3 although pF is still
  // 0.9. The unfloored values are 0.3 x 0.1 x 0.1 = 0.003 and 0.7 x 0.9 x 0.1 = 0.063.
  p = family_probabilities(4);
  EXPECT_FLOAT_EQ(p.lat[5], 0.3f);
  EXPECT_FLOAT_EQ(p.lat[2], 0.1f);  // 0.003
  EXPECT_FLOAT_EQ(p.lat[3], 0.1f);  // 0.063
  EXPECT_FLOAT_EQ(p.lat[1], 0.1f);
}

TEST(ExtinctionProbabilities, PrimitiveLatticeOfTheOtherFamilies) {
  neutral_statistics();
  set_e(7, 4, 0.05);  // L(I) = 0.95
  EXPECT_FLOAT_EQ(family_probabilities(5).lat[0], 0.1f);
  neutral_statistics();
  // These give probabilities of 0.1 and 0.05. L(P) is 1 - 0.1 = 0.9, so the two are not added up,
  // which would leave 0.85.
  set_e(7, 6, 0.9);
  set_e(7, 7, 0.95);
  EXPECT_FLOAT_EQ(family_probabilities(6).lat[0], 0.9f);
  // Cubic d glide: [E] 0.95 with an empty violated set gives 0.05 raised
  // by exp(0.5) to 0.082, then the floor.
  neutral_statistics();
  set_e(4, 5, 0.95);
  sgdet.violated[4][5].n = 0;
  EXPECT_FLOAT_EQ(family_probabilities(7).v[4][5], 0.1f);
}

TEST(ShellSort, GapsAndTheOrderOfEqualKeys) {
  // Each gap is half the one before, rounded down, until 1 is reached. A single record has no gap
  // and so needs no pass.
  EXPECT_EQ(shell_sort_gaps(14), (std::vector<int>{7, 3, 1}));
  EXPECT_EQ(shell_sort_gaps(111), (std::vector<int>{55, 27, 13, 6, 3, 1}));
  EXPECT_EQ(shell_sort_gaps(31), (std::vector<int>{15, 7, 3, 1}));
  EXPECT_TRUE(shell_sort_gaps(1).empty());
  // Equal figures need not keep their input order, and the listing depends on the order they end
  // in. For the first case the gaps are 2 and 1: gap 2 exchanges records 1 and 3 (0.5 against 0.7)
  // and leaves the equal 2 and 4, giving 3 2 1 4; gap 1 then finds nothing to exchange. Another
  // sorting method could change these orders.
  struct Case {
    std::vector<float> figures;
    std::vector<int> order;
  } cases[] = {
      {{0.5f, 0.5f, 0.7f, 0.5f}, {3, 2, 1, 4}},
      {{0.3f, 0.3f, 0.3f, 0.9f, 0.3f}, {4, 1, 3, 2, 5}},
      {{0.1f, 0.2f, 0.3f}, {3, 2, 1}},
      {{0.4f}, {1}},
  };
  for (const Case& c : cases) {
    std::vector<float> v;
    // Each record is a figure followed by its input position, so the positions read back after the
    // sort show where every record went.
    for (std::size_t i = 0; i < c.figures.size(); ++i) {
      v.push_back(c.figures[i]);
      v.push_back(static_cast<float>(i + 1));
    }
    shell_sort_records(v, 1, static_cast<int>(c.figures.size()), 2, -1);
    std::vector<int> got;
    for (std::size_t i = 1; i < v.size(); i += 2) got.push_back(static_cast<int>(v[i]));
    EXPECT_EQ(got, c.order);
  }
  // Ascending on the second word of three-word records, from word 2.
  std::vector<float> v{99, 1, 3, 0, 2, 1, 0, 1, 2, 0};
  // The leading 99 lies before the first record and must not move. The records (1 3 0), (2 1 0),
  // (1 2 0) have keys 3, 1, 2.
  shell_sort_records(v, 2, 3, 3, 1);
  EXPECT_EQ(v, (std::vector<float>{99, 2, 1, 0, 1, 2, 0, 1, 3, 0}));
}

TEST(ExtinctionGroups, TheTableNumbersEveryGroupOnce) {
  build_extinction_group_table();
  std::set<std::tuple<int, int, int>> keys;
  const int count[9] = {0, 14, 14, 14, 111, 31, 12, 18, 2};
  for (int laue = 1; laue <= 8; ++laue) {
    EXPECT_EQ(family_group_count(laue), count[laue]);
    for (int i = 1; i <= count[laue]; ++i) {
      const int s = family_group_serial(laue, i);
      // Stops the test before a serial below 1 is used to fetch a group.
      ASSERT_GE(s, 1) << laue << " " << i;
      const ExtinctionGroup& g = extinction_group(s);
      EXPECT_EQ(g.serial, s);
      // The insertion fails on a repeated key, so Laue code, lattice and pattern code together
      // must single out one group. The next check looks the serial up again from that key.
      EXPECT_TRUE(keys.insert({laue, g.lattice, pattern_code(g.pattern)}).second) << s;
      EXPECT_EQ(extinction_group_serial(laue, g.lattice, pattern_code(g.pattern)), s);
    }
  }
  EXPECT_EQ(keys.size(), 216u);
  EXPECT_EQ(extinction_group_serial(4, 8, 1), 15);  // not a group
  // The texts are padded with blanks to 20 characters, and comparisons have to include the
  // padding.
  EXPECT_EQ(extinction_group_text(20), " P 1 21/c 1         ");
  EXPECT_EQ(extinction_group_text(215), " F d  _ _           ");
  EXPECT_EQ(extinction_group_text(99), " P n _ a            ");
}

TEST(ExtinctionFamilies, NeutralStatisticsRankTheGroupWithoutConditionsFirst) {
  neutral_statistics();
  sgdet.laue_code = 4;
  testing::ListingCapture cap;
  build_extinction_group_table();
  fom_orthorhombic();
  EXPECT_EQ(sgdet.nlisted, 111);
  EXPECT_EQ(ranked(1), " P _ _ _            ");
  EXPECT_EQ(number(1), 43);
  // With [E] = 1 a presence probability sits at its floor of 0.1 and its complement is 0.9; seven
  // such factors give 0.478.
  EXPECT_NEAR(fom(1), std::pow(0.9, 7), 1e-6);
  EXPECT_NEAR(fom(1), 0.478, 5e-4);
  const std::string text = cap.text();
  EXPECT_NE(text.find("  Extinction Group    Fig.Mer    \n   P _ _ _             0.478\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Correction by Pseudotranslation"), std::string::npos);
}

TEST(ExtinctionFamilies, MonoclinicRanksTheScrewAxisAndGlideItSees) {
  neutral_statistics();
  sgdet.laue_code = 2;
  set_axial(2, 1, 0.1, 1.0, 6);  // 0k0: k odd absent
  set_e(5, 2, 0.05);             // h0l: l odd absent
  // The rival h0l conditions reach only 0.5 and 0.4, against 0.95 for l even, so the c glide leads
  // clearly.
  set_e(5, 3, 0.5);
  set_e(5, 4, 0.6);
  testing::ListingCapture cap;
  build_extinction_group_table();
  fom_monoclinic_b();
  EXPECT_EQ(sgdet.nlisted, 14);
  EXPECT_EQ(ranked(1), " P 1 21/c 1         ");
  EXPECT_EQ(number(1), 20);
  // L(P) a(0k0) p(h0l; l=2n) = 0.9 x 0.9 x 0.95.
  EXPECT_NEAR(fom(1), 0.9f * 0.9f * 0.95f, 1e-6);
  EXPECT_EQ(cap.text().find("\n   Extinction Group   Fig.Mer \n   P 1 21/c 1          0.769\n"), 0u)
      << cap.text();
}

TEST(ExtinctionFamilies, TetragonalListsThirtyGroupsTwiceWithTheCorrection) {
  neutral_statistics();
  sgdet.laue_code = 5;
  sgdet.ptcorr_flag = 1;
  // The correction acts on the same entry as the n glide set below, whose probability is 1.0 in
  // the first pass.
  reflsets.correction[4][4] = 0.25;
  set_e(4, 4, 0.0);  // 0kl: k+l=2n holds
  // An n glide on 0kl already implies l even on 00l and k even on 0k0. Once the glide is weakened,
  // these two absences remain and bring the 42 and 21 axes to the front.
  set_axial(1, 1, 0.1, 1.0, 6);
  set_axial(2, 1, 0.1, 1.0, 6);
  testing::ListingCapture cap;
  build_extinction_group_table();
  fom_tetragonal();
  // The family has 31 groups in the table, but the listing holds 30.
  EXPECT_EQ(sgdet.nlisted, 30);
  EXPECT_EQ(ranked(1, 1), " P _ n _            ");
  EXPECT_NE(ranked(1, 2), " P _ n _            ");  // its n glide weakened by the correction
  EXPECT_EQ(ranked(1, 2), " P 42 21 _          ");
  const std::string text = cap.text();
  const auto banner = text.find(" ******************************* \n Correction by Pseudotranslation \n ******************************* \n");
  ASSERT_NE(banner, std::string::npos);
  // Thirty group lines before and after the banner, in exponent form with D.
  auto lines_with_d = [](const std::string& t) {
    // A group line is known by its shape: 38 characters, ten leading blanks and the exponent
    // letter and sign at offset 34. The banner lines do not fit it, so they may stay in the second
    // half.
    std::istringstream in(t);
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.size() == 38 && line.substr(0, 10) == std::string(10, ' ') && (line.substr(34, 2) == "D+" || line.substr(34, 2) == "D-")) ++n;
    return n;
  };
  EXPECT_EQ(lines_with_d(text.substr(0, banner)), 30);
  EXPECT_EQ(lines_with_d(text.substr(banner)), 30);
  EXPECT_NE(text.find("          P _ n _           0.531D+00\n"), std::string::npos) << text;
}

TEST(ExtinctionFamilies, ICentredFourOneOverAWinsOnItsOwnConditions) {
  // I 41/a: h+k+l=2n, hk0 with h and k even (so hh0 with h even), 00l with
  // l=4n; hhl only with l even, not 2h+l=4n.  The group's figure takes the
  // hh0 condition that its hk0 glide implies.
  neutral_statistics();
  sgdet.laue_code = 5;
  set_e(7, 4, 0.0);
  for (auto [c, j] : {std::pair{1, 1}, {1, 2}, {2, 1}, {8, 1}}) set_axial(c, j, 0.05, 2.0, 6);
  set_e(6, 3, 0.0);
  set_e(6, 4, 0.0);
  set_e(4, 4, 0.0);
  set_e(10, 1, 0.0);
  set_e(10, 2, 0.95);
  testing::ListingCapture cap;
  build_extinction_group_table();
  fom_tetragonal();
  EXPECT_EQ(ranked(1), " I 41/a _ _         ");
  EXPECT_EQ(number(1), 182);
  // The wide margin shows that the first place does not rest on the order of equal figures.
  EXPECT_GT(fom(1), 5.0f * fom(2));
}

TEST(ExtinctionFamilies, CubicCorrectionOfTheNGlideChangesNoFigure) {
  neutral_statistics();
  sgdet.laue_code = 7;
  sgdet.ptcorr_flag = 1;
  reflsets.correction[4][4] = 0.2;
  reflsets.correction[4][3] = 0.2;
  set_e(4, 4, 0.05);
  set_e(7, 4, 0.05);
  testing::ListingCapture cap;
  build_extinction_group_table();
  fom_cubic();
  EXPECT_EQ(sgdet.nlisted, 18);
  // Comparing text as well as figure at each rank also requires groups with equal figures to fall
  // in the same order in both passes.
  for (int k = 1; k <= 18; ++k) {
    EXPECT_EQ(ranked(k, 1), ranked(k, 2)) << k;
    EXPECT_FLOAT_EQ(fom(k, 1), fom(k, 2)) << k;
  }
  EXPECT_EQ(ranked(1), " I _ _ _            ");
}

TEST(ExtinctionFamilies, HexagonalAndRhombohedral) {
  neutral_statistics();
  sgdet.laue_code = 6;
  set_axial(1, 1, 0.1, 1.0, 6);
  set_e(10, 1, 0.05);
  testing::ListingCapture cap;
  build_extinction_group_table();
  fom_hexagonal();
  EXPECT_EQ(sgdet.nlisted, 12);
  EXPECT_EQ(ranked(1), " P _ _ c            ");
  EXPECT_EQ(number(1), 187);
  // Clears the hexagonal absences before the second family is ranked; the group table built above
  // serves both.
  neutral_statistics();
  sgdet.laue_code = 8;
  set_e(10, 1, 0.05);
  // Class 10 gets both kinds of statistics here. The listed 0.902 agrees with (1 - 0.05) x (1 -
  // 0.05) = 0.9025.
  set_axial(10, 1, 0.05, 2.0, 6);
  fom_rhombohedral();
  EXPECT_EQ(sgdet.nlisted, 2);
  EXPECT_EQ(ranked(1), " R _  c             ");
  EXPECT_EQ(number(1), 194);
  EXPECT_EQ(number(2), 193);
  EXPECT_NE(cap.text().find("           R _  c                0.902\n"), std::string::npos) << cap.text();
}

}  // namespace
}  // namespace pulx
