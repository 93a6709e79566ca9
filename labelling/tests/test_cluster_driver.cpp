// The driver of cluster recognition and the edge cases of the set-up, the
// write-back, the symmetry contacts and the neglected peaks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "core/run_blocks.h"
#include "labelling/cluster_recognition.h"
#include "labelling/tests/cluster_test_store.h"
#include "store/scattering_factors.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using namespace clustertest;

const std::array<double, 6> kCube = {10, 10, 10, 90, 90, 90};

std::string ff_pad4(const std::string& s) { return (s + "    ").substr(0, 4); }
int accepted_head_of(int k) { return clusdir.accepted_head[static_cast<std::size_t>(k)]; }

class ClusterDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_cluster_blocks();
    runstate.gfxwanted = 0;
    dir_ = fs::temp_directory_path() / ("pulx_cluster_driver_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    close_cluster_store();
    fs::remove_all(dir_);
  }
  void make(const std::vector<std::pair<std::string, int>>& content, const std::string& sg = "p 1",
            const std::array<double, 6>& cell = kCube) {
    close_cluster_store();
    fs::remove_all(dir_);
    std::string error;
    ASSERT_TRUE(make_cluster_store(dir_, cell, sg, content, 0, error)) << error;
  }
  // The store bases of the working copy (after the pass, the records the
  // write-back reads) and of the new bond list.
  static int copy_base() { return clusdir.peak_base; }
  static int bond_base() { return clusdir.bond_base; }
  fs::path dir_;
};

TEST_F(ClusterDriver, OneCodedPeakOnlyGetsItsSpeciesWord) {
  make({{"c", 2}, {"n", 2}, {"o", 2}});
  put_peaks({{"n", 0.1, 0.1, 0.1, 7, 1}, {"", 0.3, 0.1, 0.1, 6, 1}, {"", 0.5, 0.1, 0.1, 6, 1}});
  ASSERT_EQ(atomlist.code[1], 201);
  fragunit = -41;
  peakspec[2] = 77;
  peakspec[3] = 77;
  bondlist.count = 5;
  EXPECT_EQ(Maincl(4, 3), 0);
  EXPECT_EQ(peakspec[1], (3 - 2 + 1) * 100 + 1);
  EXPECT_EQ(peakspec[2], 77);
  EXPECT_EQ(peakspec[3], 77);
  EXPECT_EQ(bondlist.count, -1);
}

TEST_F(ClusterDriver, ModeFourWithoutCodedPeaksInterpretsNothing) {
  make({{"c", 2}});
  put_peaks({{"", 0.1, 0.1, 0.1, 7, 1}, {"", 0.3, 0.1, 0.1, 6, 1}});
  EXPECT_EQ(Maincl(4, 3), 0);
  EXPECT_EQ(bondlist.count, -1);
}

TEST_F(ClusterDriver, APeakOfHeightZeroTakesTheHeightOfItsSpecies) {
  make({{"c", 3}, {"o", 3}});
  put_map_peaks({{"", 0.1, 0.1, 0.1, 9, 1}, {"", 0.25, 0.1, 0.1, 8, 1}, {"", 0.4, 0.1, 0.1, 0, 1}});
  EXPECT_EQ(Maincl(1, 0), 0);
  EXPECT_FLOAT_EQ(peak_word(3, 8), 100.0f);  // species 1 (C) x 100
  write_back_peaks(1, copy_base(), bond_base(), clusopts.inverse_multiplicity, true);
  EXPECT_FLOAT_EQ(atomlist.coord[3][3], 100.0f);
  EXPECT_EQ(bondlist.count, 2) << "the chain of three peaks 1.5 A apart";
}

TEST_F(ClusterDriver, WriteBackBringsTheCentroidIntoTheCell) {
  struct Case {
    double x, expected;
  };
  for (const Case c : {Case{1.6, 0.6}, Case{-1.3, -0.3}, Case{0.9, 0.9}}) {
    SCOPED_TRACE(c.x);
    make({{"c", 3}});
    put_peaks({{"c", c.x - 0.1, 0.2, 0.3, 6, 1}, {"c", c.x, 0.2, 0.3, 6, 1}, {"c", c.x + 0.1, 0.2, 0.3, 6, 1}});
    EXPECT_EQ(Maincl(4, 0), 0);
    write_back_peaks(4, copy_base(), bond_base(), clusopts.inverse_multiplicity, true);
    EXPECT_NEAR(atomlist.coord[2][0], c.expected, 1e-5);
    EXPECT_NEAR(atomlist.coord[1][0], c.expected - 0.1, 1e-5);
    EXPECT_NEAR(atomlist.coord[2][1], 0.2, 1e-6);
  }
}

// The write-back replaces the bond list by the new one and carries the
// bonds the old one marks -1 into it, in order.
TEST_F(ClusterDriver, WriteBackCarriesTheMarkedBonds) {
  make({{"c", 4}});
  put_peaks({{"c", 0.1, 0.1, 0.1, 6, 1}, {"c", 0.3, 0.1, 0.1, 6, 1}, {"c", 0.5, 0.1, 0.1, 6, 1}});
  EXPECT_EQ(Maincl(4, 0), 0);
  const int b = bond_base();
  store.i(static_cast<std::size_t>(b)) = 1;
  store.i(static_cast<std::size_t>(b + 1)) = 1;
  store.i(static_cast<std::size_t>(b + 2)) = 3;
  store.i(static_cast<std::size_t>(b + 3)) = 0;
  bondlist.count = 2;
  bondlist.bonds = {{1, 2, -1}, {2, 3, 0}};
  write_back_peaks(4, copy_base(), b, clusopts.inverse_multiplicity, false);
  ASSERT_EQ(bondlist.count, 2);
  EXPECT_EQ(bondlist.bonds[0], (std::array<std::int32_t, 3>{1, 2, -1}));
  EXPECT_EQ(bondlist.bonds[1], (std::array<std::int32_t, 3>{1, 3, 0}));
}

// An oxygen peak bonded to three peaks becomes C, else N, else B; without
// any of them it only draws the warning.
TEST_F(ClusterDriver, AnOxygenWithThreeBondsIsRetyped) {
  struct Case {
    const char* other;
    const char* becomes;  // "" : stays oxygen
  };
  for (const Case c : {Case{"c", "c"}, Case{"n", "n"}, Case{"b", "b"}, Case{"s", ""}}) {
    SCOPED_TRACE(c.other);
    make({{c.other, 3}, {"o", 1}});
    Listing listing;
    put_peaks({{"o", 0.5, 0.5, 0.5, 8, 1},
               {c.other, 0.64, 0.5, 0.5, 6, 1},
               {c.other, 0.5, 0.64, 0.5, 6, 1},
               {c.other, 0.5, 0.5, 0.64, 6, 1}});
    EXPECT_EQ(Maincl(4, 5), 0);
    // The write-back has corrected the oxygen already: back to the input.
    const int o = species_number("o");
    atomlist.code[1] = o * 100 + 1;
    set_peak_symbol(copy_base(), 1, "o   ");
    const int nspec = species.n_species;
    peakspec[1] = make_peakspec(species_row_of(o, nspec), 3);
    // The new bond list by hand: (1,2), (1,3), (1,4).
    const int b = bond_base();
    store.i(static_cast<std::size_t>(b)) = 3;
    for (int k = 0; k < 3; ++k) {
      store.i(static_cast<std::size_t>(b + 1 + 3 * k)) = 1;
      store.i(static_cast<std::size_t>(b + 2 + 3 * k)) = 2 + k;
      store.i(static_cast<std::size_t>(b + 3 + 3 * k)) = 0;
    }
    oxygen_bond_check(copy_base(), b);
    const std::string text = listing.text();
    EXPECT_NE(text.find(" Warning!! Atom o(  1). An oxigen"), std::string::npos) << text;
    if (*c.becomes) {
      const int s = species_number(c.becomes);
      EXPECT_EQ(atomlist.code[1], s * 100 + 3);
      EXPECT_EQ(peakspec[1], make_peakspec(species_row_of(s, nspec), 3));
      EXPECT_EQ(peak_symbol(copy_base(), 1), ff_pad4(c.becomes));
      EXPECT_NE(text.find(" was changed in "), std::string::npos);
    } else {
      EXPECT_EQ(atomlist.code[1], o * 100 + 1);
      EXPECT_EQ(peak_symbol(copy_base(), 1), "o   ");
    }
  }
}

// With less oxygen than the content holds, carbon peaks with fewer than two
// bonds become oxygen until the content is reached: a lone peak with a
// partner 1.0-1.3 A away is bonded to it first.  A peak with nine bonds
// keeps its full count (more than the eight neighbours kept) and stays C.
TEST_F(ClusterDriver, OxygenCompletionRetypesLooseCarbonPeaks) {
  make({{"c", 13}, {"o", 4}});
  std::vector<Peak> peaks;
  auto grid = [](int k) { return Peak{"", 0.2 * (k % 5), 0.2 * (k / 5) + 0.05, 0.9, 6, 1}; };
  peaks.push_back(grid(0));
  peaks.back().symbol = "o";
  peaks.push_back(grid(1));
  peaks.back().symbol = "o";
  peaks.push_back(grid(2));
  peaks.back().symbol = "c";
  peaks.push_back({"c", 0.5, 0.5, 0.5, 6, 1});
  peaks.push_back({"c", 0.62, 0.5, 0.5, 6, 1});
  for (int k = 3; k < 13; ++k) {
    peaks.push_back(grid(k));
    peaks.back().symbol = "c";
  }
  put_peaks(peaks);
  const int n = static_cast<int>(peaks.size());
  EXPECT_EQ(Maincl(4, 0), 0);
  // The write-back has run the completion already: back to the input.
  put_peaks(peaks);
  for (int i = 1; i <= n; ++i) set_peak_symbol(copy_base(), i, ff_pad4(peaks[static_cast<std::size_t>(i - 1)].symbol));
  const int nspec = species.n_species, sc = species_number("c"), so = species_number("o");
  for (int i = 1; i <= n; ++i)
    peakspec[static_cast<std::size_t>(i)] =
        make_peakspec(species_row_of(atomlist.code[static_cast<std::size_t>(i)] / 100, nspec), 1 + i % 3);
  // Nine bonds of peak 3, to peaks 6..14.
  const int b = bond_base();
  store.i(static_cast<std::size_t>(b)) = 9;
  for (int k = 0; k < 9; ++k) {
    store.i(static_cast<std::size_t>(b + 1 + 3 * k)) = 3;
    store.i(static_cast<std::size_t>(b + 2 + 3 * k)) = 6 + k;
  }
  oxygen_completion(copy_base(), b, clusopts.inverse_multiplicity);
  EXPECT_EQ(atomlist.code[3] / 100, sc);
  EXPECT_EQ(atomlist.code[4] / 100, so);
  EXPECT_EQ(atomlist.code[5] / 100, so);
  EXPECT_EQ(atomlist.code[6] / 100, sc) << "the oxygen content is reached";
  EXPECT_EQ(peak_symbol(copy_base(), 4), "o   ");
  EXPECT_EQ(peakspec[4], make_peakspec(species_row_of(so, nspec), 2 + 3));
  ASSERT_EQ(store.i(static_cast<std::size_t>(b)), 10);
  EXPECT_EQ(store.i(static_cast<std::size_t>(b + 28)), 4);
  EXPECT_EQ(store.i(static_cast<std::size_t>(b + 29)), 5);
}

TEST_F(ClusterDriver, AHighHydrogenPeakIsCarbon) {
  make({{"c", 2}, {"h", 2}});
  put_peaks({{"c", 0.1, 0.1, 0.1, 6, 1}, {"c", 0.3, 0.1, 0.1, 6, 1}, {"h", 0.5, 0.1, 0.1, 2, 1},
             {"h", 0.7, 0.1, 0.1, 1, 1}});
  EXPECT_EQ(Maincl(4, 0), 0);
  EXPECT_EQ(peak_symbol(clusdir.peak_base, 3), "c   ");
  EXPECT_EQ(peak_symbol(clusdir.peak_base, 4), "h   ");
}

// Contacts of one pair, after a set-up on two carbon peaks in P -1.
class ClusterContacts : public ClusterDriver {
 protected:
  void set_up(const std::string& sg, std::vector<Peak> peaks) {
    make({{"c", 4}}, sg);
    put_peaks(peaks);
    EXPECT_EQ(Maincl(4, 0), 0);
    // The records where the peaks were given, not where the placement put them.
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      const int p = static_cast<int>(i) + 1;
      store.r(static_cast<std::size_t>(rec_index(clusdir.peak_base, p, 3))) = static_cast<float>(peaks[i].x);
      store.r(static_cast<std::size_t>(rec_index(clusdir.peak_base, p, 4))) = static_cast<float>(peaks[i].y);
      store.r(static_cast<std::size_t>(rec_index(clusdir.peak_base, p, 5))) = static_cast<float>(peaks[i].z);
    }
  }
};

TEST_F(ClusterContacts, APeakMeetsItsOwnImagesButNotItself) {
  set_up("p -1", {{"c", 0.05, 0.2, 0.3, 6, 1}, {"c", 0.5, 0.5, 0.5, 6, 1}});
  ContactImages im;
  int j = -1;
  symmetry_contacts(1, j, im, 0);
  EXPECT_EQ(j, 1);
  ASSERT_EQ(im.n, 0) << "the inverted image lies 6.7 A away";
  // Close to the centre at the origin: the inverted image is 1.0 A away.
  store.r(static_cast<std::size_t>(rec_index(clusdir.peak_base, 1, 4))) = 0.0f;
  store.r(static_cast<std::size_t>(rec_index(clusdir.peak_base, 1, 5))) = 0.0f;
  j = -1;
  symmetry_contacts(1, j, im, 0);
  ASSERT_EQ(im.n, 1);
  const DecodedPeak p = decode_peak_code(im.code[0]);
  EXPECT_EQ(p.s, -1);
  EXPECT_EQ(p.j, 1);
  EXPECT_EQ(p.op, 1);
  EXPECT_NEAR(std::sqrt(im.d2[0]), 1.0, 1e-5);
  EXPECT_EQ(decode_peak_code(0).j, 0);
  EXPECT_EQ(decode_stored_contact(kClusterAreaLimit).j, 0);  // a cleared word
}

TEST_F(ClusterContacts, TwoKnownAtomsSeeOnlyTheirDirectDistance) {
  set_up("p 1", {{"c", 0.05, 0.2, 0.3, 6, 1}, {"c", 0.95, 0.2, 0.3, 6, 1}});
  ContactImages im;
  int j = -2;
  symmetry_contacts(1, j, im, 0);
  ASSERT_EQ(im.n, 1) << "as peaks, the image one cell back is 1.0 A away";
  EXPECT_EQ(decode_peak_code(im.code[0]).dx, 1) << "the rest of the difference is positive";
  EXPECT_FLOAT_EQ(im.shift[0][0], -1.0f);
  atomknown[1] = atomknown[2] = 1;
  j = -2;
  symmetry_contacts(1, j, im, 0);
  EXPECT_EQ(im.n, 0) << "two known atoms: 9 A, no cell shift";
  clusdir.dmax2 = 100.0f;
  j = -2;
  symmetry_contacts(1, j, im, 0);
  ASSERT_EQ(im.n, 1);
  EXPECT_NEAR(std::sqrt(im.d2[0]), 9.0, 1e-4);
  EXPECT_EQ(decode_peak_code(im.code[0]).dx, 0);
}

TEST_F(ClusterContacts, HalfACellAwayIsNotShifted) {
  set_up("p 1", {{"c", 0.25, 0.2, 0.3, 6, 1}, {"c", 0.75, 0.2, 0.3, 6, 1}});
  clusdir.dmax2 = 26.0f;
  ContactImages im;
  int j = -2;
  symmetry_contacts(1, j, im, 0);
  ASSERT_EQ(im.n, 1);
  EXPECT_EQ(decode_peak_code(im.code[0]).dx, 0);
  EXPECT_FLOAT_EQ(im.vec[0][0], -0.5f);
}

// The bond-list mark moves both limits by half its value.
TEST_F(ClusterContacts, BondListMarksMoveTheLimits) {
  set_up("p 1", {{"c", 0.1, 0.2, 0.3, 6, 1}, {"c", 0.3, 0.2, 0.3, 6, 1}});  // 2.0 A apart
  struct Case {
    float dmin2, dmax2;
    int flag;
    bool taken;
  };
  const Case cases[] = {
      {1.0f, 3.7f, 0, false}, {1.0f, 3.7f, 1, true},    // 4.0 within dmax2 + 0.5
      {1.0f, 4.2f, -1, false}, {1.0f, 4.6f, -1, true},  // dmax2 - 0.5
      {3.6f, 1.0f, -1, true},                           // dmin2 + 0.5
  };
  for (const Case& c : cases) {
    clusdir.dmin2 = c.dmin2;
    clusdir.dmax2 = c.dmax2;
    ContactImages im;
    int j = -2;
    symmetry_contacts(1, j, im, c.flag);
    EXPECT_EQ(im.n == 1, c.taken) << c.dmin2 << " " << c.dmax2 << " flag " << c.flag;
  }
  bondlist.count = 2;
  bondlist.bonds = {{1, 2, 1}, {1, 2, -1}};
  EXPECT_EQ(bond_flag(2, 1), -1) << "the last matching triple counts";
  EXPECT_EQ(bond_flag(1, 3), 0);
}

// A light peak 0.5 A from a heavy one is neglected when it comes after it;
// before it, the contact is only dropped.
TEST_F(ClusterDriver, ALightPeakTooCloseToAHeavyOne) {
  for (bool heavy_first : {true, false}) {
    SCOPED_TRACE(heavy_first);
    make({{"c", 4}, {"pb", 1}});
    Peak pb{"pb", 0.5, 0.5, 0.5, 82, 1}, c{"c", 0.55, 0.5, 0.5, 6, 1}, far{"c", 0.1, 0.1, 0.1, 6, 1};
    Listing listing;
    put_peaks(heavy_first ? std::vector<Peak>{pb, c, far} : std::vector<Peak>{c, pb, far});
    EXPECT_EQ(Maincl(4, 3), 0);
    const int light = heavy_first ? 2 : 1;
    if (heavy_first) {
      ASSERT_EQ(clusdir.neglected.size(), 1u);
      EXPECT_EQ(clusdir.neglected[0], light);
      EXPECT_EQ(accepted_head_of(light), 0);
      EXPECT_NE(listing.text().find(" the following peaks have been neglected:    2"), std::string::npos);
    } else {
      EXPECT_TRUE(clusdir.neglected.empty());
    }
    EXPECT_EQ(accepted_count(heavy_first ? 1 : 2), 0) << "the short contact is never accepted";
  }
}

// Two peaks too close together stand in each other's conflict list; a peak
// too close to a known atom is neglected instead, and the known atom keeps
// its contacts.
TEST_F(ClusterDriver, PeaksTooCloseConflictOrAreNeglected) {
  for (bool first_known : {false, true}) {
    SCOPED_TRACE(first_known);
    make({{"c", 4}});
    Listing listing;
    put_peaks({{"c", 0.5, 0.5, 0.5, 6, 1, 3.0, first_known ? 1 : 0},
               {"c", 0.55, 0.5, 0.5, 6, 1},
               {"c", 0.5, 0.64, 0.5, 6, 1}});
    EXPECT_EQ(Maincl(4, 3), 0);
    const std::string text = listing.text();
    if (!first_known) {
      EXPECT_NE(text.find("    1 with    2\n"), std::string::npos) << text;
      EXPECT_NE(text.find("    2 with    1\n"), std::string::npos) << text;
      EXPECT_TRUE(clusdir.neglected.empty());
    } else {
      ASSERT_EQ(clusdir.neglected.size(), 1u);
      EXPECT_EQ(clusdir.neglected[0], 2);
      EXPECT_EQ(accepted_count(1), 1) << "the known atom keeps its bond to peak 3";
      EXPECT_EQ(accepted_head_of(2), 0);
    }
  }
}

TEST_F(ClusterDriver, PeaksOfNoSpeciesOfTheContentStopWithCode1114) {
  make({{"c", 2}, {"n", 2}, {"o", 2}});
  put_peaks({{"c", 0.1, 0.1, 0.1, 6, 1}, {"c", 0.3, 0.1, 0.1, 6, 1}});
  atomlist.code[1] = 901;
  atomlist.code[2] = 902;
  Listing listing;
  EXPECT_EQ(Maincl(4, 3), -1);
  const std::string text = listing.text();
  EXPECT_NE(text.find(" Given peaks cannot be recognized "), std::string::npos);
  EXPECT_NE(text.find("1114"), std::string::npos);
  // The program goes on: a good list is interpreted afterwards.
  put_peaks({{"c", 0.1, 0.1, 0.1, 6, 1}, {"c", 0.24, 0.1, 0.1, 6, 1}});
  EXPECT_EQ(Maincl(4, 0), 0);
  EXPECT_EQ(accepted_count(1), 1);
}

TEST_F(ClusterDriver, AStoreWithoutTheCellListIsReported) {
  fs::create_directories(dir_);
  int created = 0;
  ASSERT_EQ(open_project_store((dir_ / "empty.bin").string(), 1, created), 0);
  reset_atom_model();
  atomlist.code[1] = 101;
  atomlist.code[2] = 102;
  cluster_atom_count = 2;
  Listing listing;
  EXPECT_EQ(Maincl(4, 3), -1);
  EXPECT_NE(listing.text().find("list 1"), std::string::npos) << listing.text();
}

// 499 peaks on a 1 A grid: each has some fifty neighbours within the
// search distance and the contact lists outgrow the work area; the pass
// stops with the overflow code instead of writing past it.
TEST_F(ClusterDriver, ContactListsThatOutgrowTheWorkAreaStop) {
  make({{"c", 499}});
  std::vector<Peak> peaks;
  for (int k = 0; k < 499; ++k)
    peaks.push_back({"c", 0.1 * (k % 10), 0.1 * ((k / 10) % 10), 0.1 * (k / 100), 6, 1});
  put_peaks(peaks);
  Listing listing;
  EXPECT_EQ(Maincl(4, 0), -1);
  const std::string text = listing.text();
  EXPECT_NE(text.find("code 1115"), std::string::npos) << text;
  EXPECT_NE(text.find("contact lists"), std::string::npos);
}

// 150 peaks within a 1 A box: a peak has contacts into more than the 100
// blocks the angle test keeps apart; it says so and stops.
TEST_F(ClusterDriver, ContactsIntoMoreThanAHundredBlocksStop) {
  make({{"c", 150}});
  std::vector<Peak> peaks;
  for (int k = 0; k < 150; ++k)
    peaks.push_back({"c", 0.5 + 0.01 * (k % 10), 0.5 + 0.01 * ((k / 10) % 10), 0.5 + 0.01 * (k / 100), 6, 1});
  put_peaks(peaks);
  Listing listing;
  EXPECT_EQ(Maincl(4, 0), -1);
  EXPECT_NE(listing.text().find("more than"), std::string::npos);
  EXPECT_NE(listing.text().find("100 blocks"), std::string::npos) << listing.text();
}

TEST_F(ClusterDriver, AListOfFiveHundredPeaksIsRefused) {
  make({{"c", 500}});
  std::vector<Peak> peaks(500, Peak{"c", 0.1, 0.1, 0.1, 6, 1});
  put_peaks(peaks);
  Listing listing;
  EXPECT_EQ(Maincl(4, 0), -1);
  EXPECT_NE(listing.text().find("500 peaks are more than the 499"), std::string::npos);
}

}  // namespace
}  // namespace pulx
