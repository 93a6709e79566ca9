// The comparison with a reference structure, in process on hand-made
// peak lists: the group set-up is the program's own (set_space_group,
// setup_cell_metric), the reference atoms come from a ".fra" file beside
// the structure file, and the summary and detail lines are read back from
// the listing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/tests/listing_capture.h"
#include "fourier/reference_comparison.h"
#include "fourier/tests/reference_summaries.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/origin_translations.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

struct Site {
  float x, y, z;
};

using Summary = test::ReferenceSummary;

class ReferenceComparison : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    reset_symblock();
    reset_cellmet();
    reset_specmet();
    reset_originsh();
    reset_species();
    reset_atom_model();
    reset_mapgrid();
    reset_refshifts();
    jobopts.reference_switch = 1;
    filenames.work[kSlotBin] = path("ref.bin");
    species.n_species = 2;
    std::memcpy(species.species_symbol[0], "c   ", 4);
    std::memcpy(species.species_symbol[1], "o   ", 4);
  }
  void TearDown() override {
    reset_symblock();
    reset_originsh();
    reset_species();
    reset_atom_model();
    reset_mapgrid();
    reset_refshifts();
    ListingTest::TearDown();
  }
  void group(const std::string& symbol, float a, float b, float c, float beta = 90.0f) {
    ASSERT_EQ(set_space_group(symbol), 0);
    cellmet.a = a;
    cellmet.b = b;
    cellmet.c = c;
    cellmet.alpha = 90.0f;
    cellmet.beta = beta;
    cellmet.gamma = 90.0f;
    specmet.setup_flag = -1;
    setup_cell_metric();
  }
  void reference(const std::vector<Site>& sites) {
    std::ostringstream out;
    int k = 0;
    for (const Site& s : sites) out << "C" << ++k << "  " << s.x << " " << s.y << " " << s.z << "\n";
    write("ref.fra", out.str());
  }
  // Peaks with species code 100 (carbon) unless codes are given.
  void peaks(const std::vector<Site>& sites, const std::vector<int>& codes = {}) {
    for (std::size_t i = 0; i < sites.size(); ++i) {
      atomlist.coord[i + 1] = {sites[i].x, sites[i].y, sites[i].z, 100.0f, 1.0f};
      atomlist.code[i + 1] = codes.empty() ? 100 : codes[i];
    }
    mapgrid.peak_count = static_cast<int>(sites.size());
    mapgrid.nwant = static_cast<int>(sites.size());
  }
  std::vector<Summary> summaries() { return test::reference_summaries(listing()); }
  int count_lines(const std::string& part) {
    int n = 0;
    for (const std::string& l : listing())
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
};

// P -1 (class 1): one hand, eight origins tried; the reference atoms sit
// at the origin (1/2, 1/2, 0) of the peaks, some found only through the
// inversion.  The group block and the origin translations of the
// synthesis are left byte for byte as they were.
TEST_F(ReferenceComparison, CentricGroupTriesEightOriginsAndChangesNoBlock) {
  group("p -1", 6.0f, 7.0f, 8.0f);
  const std::vector<Site> sites{{0.11f, 0.21f, 0.31f}, {0.32f, 0.12f, 0.43f}, {0.25f, 0.40f, 0.10f}};
  // Peaks: the reference moved by (1/2, 1/2, 0), the second one inverted,
  // each peak 0.05 A off along a.
  peaks({{0.61f + 0.05f / 6, 0.71f, 0.31f}, {-0.82f + 1.0f, -0.62f + 1.0f, 1.0f - 0.43f}, {0.75f, 0.90f, 0.10f}});
  reference(sites);
  const SymBlock before = symblock;
  const OriginShifts shifts_before = originsh;
  compare_with_reference(1);
  EXPECT_EQ(std::memcmp(&before, &symblock, sizeof(SymBlock)), 0);
  EXPECT_EQ(std::memcmp(&shifts_before, &originsh, sizeof(OriginShifts)), 0);
  EXPECT_EQ(refshifts.klass, 1);
  EXPECT_EQ(refshifts.count, 8);
  const std::vector<Summary> s = summaries();
  ASSERT_EQ(s.size(), 1u);  // centric: one hand
  EXPECT_EQ(s[0].refs, 3);
  EXPECT_EQ(s[0].found, 3);
  EXPECT_EQ(s[0].strong, 3);
  EXPECT_EQ(s[0].ghosts, 0);
  EXPECT_NEAR(s[0].dist, 0.05 / 3, 2e-4);
  EXPECT_EQ(count_lines(" ORIGINE "), 8);
  // The inverted atom is matched by the second (negated) operator.
  bool inverted = false;
  for (const std::string& l : listing())
    if (l.rfind("c   2", 0) == 0 && l.find("C2  2") != std::string::npos && l.size() > 6 &&
        l.compare(l.size() - 6, 6, "     2") == 0)
      inverted = true;
  EXPECT_TRUE(inverted) << ::testing::PrintToString(listing());
}

// P 21 with b polar: the peaks sit at an arbitrary y shift; the anchor
// trials find it, and both hands are reported (the second marked (E)).
TEST_F(ReferenceComparison, PolarAxisFoundByAnchorTrials) {
  group("p 21", 6.0f, 7.0f, 8.0f, 100.0f);
  ASSERT_EQ(polarity.code, 10);
  const std::vector<Site> sites{{0.11f, 0.21f, 0.31f}, {0.32f, 0.12f, 0.43f}, {0.25f, 0.40f, 0.10f}};
  reference(sites);
  const float dy = 0.2371f;
  // Two decoys first (no species: they never anchor), then the atoms.
  std::vector<Site> p{{0.9f, 0.5f, 0.9f}, {0.6f, 0.8f, 0.7f}};
  for (const Site& s : sites) p.push_back({s.x, s.y + dy, s.z});
  peaks(p, {0, 0, 100, 100, 100});
  compare_with_reference(0);
  const std::vector<Summary> s = summaries();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_FALSE(s[0].second_hand);
  EXPECT_TRUE(s[1].second_hand);
  EXPECT_EQ(s[0].found, 3);
  EXPECT_NEAR(s[0].dist, 0.0, 1e-3);
  EXPECT_EQ(s[0].strong, 3);
  EXPECT_EQ(refshifts.klass, 6);
  EXPECT_EQ(count_lines(" ORIGINE "), 0);  // summary only
}

// P 1: every species-carrying peak serves as anchor; the count stops at
// the first reference atom without a peak, so a missing second atom
// leaves 1 match although the third is present.
TEST_F(ReferenceComparison, TriclinicCountStopsAtTheFirstMissingAtom) {
  group("p 1", 6.0f, 7.0f, 8.0f);
  ASSERT_EQ(polarity.code, 111);
  reference({{0.11f, 0.21f, 0.31f}, {0.52f, 0.62f, 0.72f}, {0.25f, 0.40f, 0.10f}});
  const Site t{0.3f, 0.15f, 0.6f};
  peaks({{0.11f + t.x, 0.21f + t.y, 0.31f + t.z}, {0.25f + t.x, 0.40f + t.y, 0.10f + t.z}});
  compare_with_reference(1);
  const std::vector<Summary> s = summaries();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].found, 1);
  EXPECT_EQ(s[0].strong, -1);  // no " di cui " part
  EXPECT_NEAR(s[0].dist, 0.0, 1e-3);
  EXPECT_EQ(count_lines("--- picco vel  ---------       --- coord. pubbl. ---    distanza"), 2);
  // With the second atom present all three are found.
  peaks({{0.11f + t.x, 0.21f + t.y, 0.31f + t.z}, {0.52f + t.x, 0.62f + t.y, 0.72f + t.z},
         {0.25f + t.x, 0.40f + t.y, 1.10f + t.z - 1.0f}});
  compare_with_reference(0);
  EXPECT_EQ(summaries().at(2).found, 3);
}

// Only the first 200 peaks serve as anchors: the one species-carrying
// peak at place 201 is never tried, so nothing is found (and nothing is
// written past the anchor table).
TEST_F(ReferenceComparison, PeaksBeyondTwoHundredAreNoAnchors) {
  group("p 1", 6.0f, 7.0f, 8.0f);
  reference({{0.11f, 0.21f, 0.31f}});
  std::vector<Site> p(200, Site{0.9f, 0.9f, 0.9f});
  std::vector<int> codes(200, 0);
  p.push_back({0.41f, 0.51f, 0.61f});
  codes.push_back(100);
  peaks(p, codes);
  compare_with_reference(0);
  ASSERT_EQ(summaries().size(), 2u);
  EXPECT_EQ(summaries()[0].found, 0);
  EXPECT_EQ(summaries()[0].peaks, 201);
  // The same peak at place 200 is an anchor and finds the atom.
  std::swap(p[199], p[200]);
  std::swap(codes[199], codes[200]);
  peaks(p, codes);
  compare_with_reference(0);
  EXPECT_EQ(summaries().at(2).found, 1);
}

// Matching rules in P 1 21/c 1: the nearer of two peaks within 0.6 A wins;
// a peak reached by two reference atoms counts once, with the smaller
// distance; a matched peak without a species is a ghost.
TEST_F(ReferenceComparison, NearestPeakWinsAndAPeakCountsOnce) {
  group("p 21/c", 6.0f, 7.0f, 8.0f, 100.0f);
  const float dx = 0.1f / 6.0f;  // 0.1 A along a
  reference({{0.20f, 0.20f, 0.20f}, {0.20f + 3 * dx, 0.20f, 0.20f}, {0.40f, 0.10f, 0.35f}});
  // Peak 1 0.3 A from atom 1, peak 2 0.1 A from it (0.2 A from atom 2);
  // peak 3 on atom 3 without a species.
  peaks({{0.20f - 3 * dx, 0.20f, 0.20f}, {0.20f + dx, 0.20f, 0.20f}, {0.40f, 0.10f, 0.35f}}, {100, 200, 0});
  compare_with_reference(1);
  const std::vector<Summary> s = summaries();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].found, 2);  // peak 2 (once) and peak 3
  EXPECT_EQ(s[0].ghosts, 1);
  EXPECT_NEAR(s[0].dist, (0.1 + 0.0) / 2, 2e-3);
  // Atom 1's row names peak 2, not peak 1.
  bool nearer = false;
  for (const std::string& l : listing())
    if (l.rfind("o   2", 0) == 0 && l.find("C1  1") != std::string::npos) nearer = true;
  EXPECT_TRUE(nearer) << ::testing::PrintToString(listing());
}

// A peak list without any species (code 0, or a species part beyond the
// content): the comparison takes every peak as species 1, so the matched
// peaks count as atoms, not ghosts, and its detail rows name them "c ";
// the atom list keeps its codes and everything else, byte for byte.
TEST_F(ReferenceComparison, PeaksWithoutSpeciesCountAsAtomsAndKeepTheirCodes) {
  group("p 21/c", 6.0f, 7.0f, 8.0f, 100.0f);
  reference({{0.20f, 0.20f, 0.20f}, {0.40f, 0.10f, 0.35f}});
  peaks({{0.20f, 0.20f, 0.20f}, {0.40f, 0.10f, 0.35f}, {0.7f, 0.7f, 0.7f}}, {0, 900, 0});
  const auto codes = atomlist.code;
  const auto coords = atomlist.coord;
  compare_with_reference(1);
  EXPECT_EQ(atomlist.code, codes);
  EXPECT_EQ(atomlist.coord, coords);
  EXPECT_EQ(atomlist.code[2], 900);
  const std::vector<Summary> s = summaries();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].found, 2);
  EXPECT_EQ(s[0].ghosts, 0);
  EXPECT_EQ(count_lines("c   1  "), 1) << ::testing::PrintToString(listing());
  EXPECT_EQ(count_lines("c   2  "), 1);
  // With one peak of a species the others stay species-less: ghosts.
  peaks({{0.20f, 0.20f, 0.20f}, {0.40f, 0.10f, 0.35f}, {0.7f, 0.7f, 0.7f}}, {0, 201, 0});
  compare_with_reference(0);
  const std::vector<Summary> t = summaries();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].found, 2);
  EXPECT_EQ(t[1].ghosts, 1);
  EXPECT_EQ(atomlist.code[1], 0);
}

// Nothing matched under any origin after a call that matched: 0 and zero
// figures, never the figures of the earlier call.
TEST_F(ReferenceComparison, NoMatchPrintsZeroFigures) {
  group("p 21/c", 6.0f, 7.0f, 8.0f, 100.0f);
  reference({{0.20f, 0.20f, 0.20f}});
  peaks({{0.21f, 0.20f, 0.20f}});
  compare_with_reference(0);
  peaks({{0.45f, 0.45f, 0.05f}});
  compare_with_reference(0);
  const std::vector<Summary> s = summaries();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].found, 1);
  EXPECT_GT(s[0].dist, 0.0);
  EXPECT_EQ(s[1].found, 0);
  EXPECT_EQ(s[1].strong, 0);
  EXPECT_EQ(s[1].ghosts, 0);
  EXPECT_EQ(s[1].dist, 0.0);
}

// A group whose origin-shift code is not in the class table (the
// non-standard setting p 2 m m, polar along a) takes its own origin
// translations, not the class of an earlier call.
TEST_F(ReferenceComparison, CodeOutsideTheTableUsesTheGroupsTranslations) {
  group("p -1", 6.0f, 7.0f, 8.0f);
  reference({{0.20f, 0.20f, 0.20f}});
  peaks({{0.20f, 0.20f, 0.20f}});
  compare_with_reference(0);
  ASSERT_EQ(refshifts.klass, 1);
  group("p 2 m m", 6.0f, 7.0f, 8.0f);
  ASSERT_EQ(origin_shift_code(), 1012424);
  compare_with_reference(0);
  EXPECT_EQ(refshifts.klass, 0);
  ASSERT_EQ(refshifts.count, originsh.count);
  for (int n = 0; n < originsh.count; ++n)
    for (int a = 0; a < 3; ++a) {
      const float v = originsh.shift[a][n];
      EXPECT_EQ(refshifts.shift[static_cast<std::size_t>(n)][static_cast<std::size_t>(a)], v >= kFreeAxisF ? 1.0f : v)
          << n << " " << a;
    }
}

// The class table by group: codes and classes of standard settings.
TEST_F(ReferenceComparison, OriginShiftClassesOfStandardGroups) {
  struct Case {
    const char* symbol;
    int code, klass, count;
  };
  for (const Case& c : {Case{"p -1", 1242424, 1, 8}, Case{"p 21", 1240124, 6, 4}, Case{"p 1", 1010101, 5, 1},
                        Case{"c 2/c", 4242424, 13, 4}, Case{"p 4", 1480101, 9, 2}, Case{"p -4 2 m", 1482401, 2, 4},
                        Case{"p 31", 1480100, 10, 3}, Case{"p 63/m m c", 1240000, 3, 2},
                        Case{"i 41/a", 5482400, 3, 2}, Case{"f d d 2", 6242401, 9, 2}, Case{"p 21 3", 1720000, 4, 2},
                        Case{"b 2 2 2", 3242424, 21, 2}, Case{"f 2 3", 6362424, 19, 4}}) {
    SCOPED_TRACE(c.symbol);
    const bool hexagonal = std::string(c.symbol).find('3') != std::string::npos &&
                           std::string(c.symbol) != "p 21 3" && std::string(c.symbol) != "f 2 3";
    group(c.symbol, 6.0f, hexagonal ? 6.0f : 7.0f, 8.0f);
    EXPECT_EQ(origin_shift_code(), c.code);
    reference_origin_shifts();
    EXPECT_EQ(refshifts.klass, c.klass);
    EXPECT_EQ(refshifts.count, c.count);
  }
  // r -3 m: the second shift of class 4 becomes (0, 0, 1/2).
  group("r -3 m", 6.0f, 6.0f, 8.0f);
  reference_origin_shifts();
  EXPECT_EQ(refshifts.klass, 4);
  EXPECT_EQ(refshifts.shift[1], (std::array<float, 3>{0.0f, 0.0f, 0.5f}));
}

// The reference file: a blank line is an atom at the origin with a blank
// label; more than 200 atoms are cut with a warning; a missing file
// gives no output at all, and the switch off reads nothing.
TEST_F(ReferenceComparison, ReferenceFileRules) {
  write("a.fra", "O1  0.1 0.2 0.3\n\n\tN2 0.5 0.6 0.7 9\n");
  bool opened = false;
  const std::vector<ReferenceAtom> a = read_reference_atoms(path("a.fra"), opened);
  ASSERT_TRUE(opened);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].label, "O1");
  EXPECT_EQ(a[0].x, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(a[1].label, "  ");
  EXPECT_EQ(a[1].x, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(a[2].label, "N2");
  EXPECT_EQ(a[2].x, (std::array<float, 3>{0.5f, 0.6f, 0.7f}));
  // A coordinate that is not a plain number, lies beyond +-10 or is
  // missing: the file is refused naming its line and field (a word that
  // is not a number used to be passed over, the next taken as x).
  const struct {
    const char* text;
    const char* message;
  } faults[] = {
      {"O1 0.1 0.2 0.3\nN2 x 0.5 0.6\n", "line 2, field 2 (x): \"x\" is not a plain decimal number"},
      {"O1 0.1 nan 0.3\n", "line 1, field 3 (y): \"nan\" is not a plain decimal number"},
      {"O1 0.1 0.2 1e30\n", "line 1, field 4 (z): \"1e30\" is not a plain decimal number"},
      {"O1 0.1 0.2 30.5\n", "line 1, field 4 (z): 30.5 lies outside -10 .. 10"},
      {"O1 0.1 0.2\n", "line 1, field 4 (z): the number is missing"},
  };
  for (const auto& f : faults) {
    write("c.fra", f.text);
    bool faulty = false;
    EXPECT_TRUE(read_reference_atoms(path("c.fra"), opened, &faulty).empty()) << f.text;
    EXPECT_TRUE(faulty) << f.text;
    EXPECT_TRUE(has_message(std::string("The reference file ") + path("c.fra") + ", " + f.message)) << f.text;
  }
  std::string many;
  for (int i = 0; i < 230; ++i) many += "C" + std::to_string(i) + " 0.1 0.1 0.1\n";
  write("b.fra", many);
  EXPECT_EQ(read_reference_atoms(path("b.fra"), opened).size(), 200u);
  EXPECT_TRUE(has_message("more than 200 atoms"));
  EXPECT_EQ(reference_file_name(), path("ref.fra"));

  group("p 21/c", 6.0f, 7.0f, 8.0f, 100.0f);
  peaks({{0.2f, 0.2f, 0.2f}});
  const std::size_t lines = listing().size();
  compare_with_reference(1);  // no ref.fra
  EXPECT_EQ(listing().size(), lines);
  reference({{0.2f, 0.2f, 0.2f}});
  jobopts.reference_switch = 0;
  compare_with_reference(1);
  EXPECT_EQ(listing().size(), lines);
  EXPECT_EQ(refshifts.count, 0);
}

// Listings of two runs compare alike less the comparison's own lines, the
// date line and the closing CPU time, which a slower run (a loaded machine,
// a sanitized build) lists one whole second higher.
TEST(ReferenceComparisonListing, RunsCompareLessTheirDateAndCpuTime) {
  const auto listing = [](const std::string& when, int seconds) {
    const std::string t = std::to_string(seconds);
    return std::vector<std::string>{" Fri Dec 18  2026 at " + when + " Pulvixan runs on:   quartz",
                                    " Pulvixan  : Labelling routine",
                                    "   9 veri,   9 VEL,   9 trovati,  di cui   9/ 9,  0 ghost, <dist> =  0.01000",
                                    "  Final Chi value =   2.978  on    5 atoms",
                                    "",
                                    "  CPU Time        0h  0m  " + t + "s",
                                    "",
                                    "   CPU SECs      " + t + "  CPU MINs    0.1  CPU HOURs    0.0"};
  };
  const std::vector<std::string> a = test::without_comparison(listing("06:15:17", 6));
  EXPECT_EQ(a, (std::vector<std::string>{" Pulvixan  : Labelling routine", "  Final Chi value =   2.978  on    5 atoms",
                                         "", ""}));
  EXPECT_EQ(a, test::without_comparison(listing("06:15:24", 7)));
  std::vector<std::string> other = listing("06:15:24", 7);
  other[3] = "  Final Chi value =   2.979  on    5 atoms";
  EXPECT_NE(a, test::without_comparison(other));
}

}  // namespace
}  // namespace pulx
