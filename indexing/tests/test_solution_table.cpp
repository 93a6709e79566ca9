// The lattice checks (centring, doubled axis, rhombohedral metric), the
// choice of a trial's cell and the solution table.
#include <cmath>
#include <fstream>

#include "indexing/lattice_checks.h"
#include "indexing/solution_table.h"
#include "indexing/tests/indexing_test_support.h"
#include "indexing/voran.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/symblock.h"

namespace pulx::test {
namespace {

using Rows = std::vector<std::array<int, 3>>;

class LatticeCheckTest : public IndexingTest {
 protected:
  void SetUp() override {
    IndexingTest::SetUp();
    reset_peakhkl();
    reset_indexing_trials();
    open_indexing_files();
  }
  void rows(const Rows& r, int n_peaks) {
    reset_peakhkl();
    for (std::size_t i = 0; i < r.size(); ++i) {
      peakhkl.h[i + 1] = r[i][0];
      peakhkl.k[i + 1] = r[i][1];
      peakhkl.l[i + 1] = r[i][2];
      peakhkl.flag[i + 1] = 1;
    }
    peaklist.npeak = n_peaks;
  }
};

TEST_F(LatticeCheckTest, CentringAndDoubledAxisRules) {
  const Rows i_rows{{1, 1, 0}, {2, 0, 0}, {1, 0, 1}, {0, 1, 1}, {2, 1, 1},
                    {2, 2, 0}, {3, 1, 0}, {3, 2, 1}, {2, 2, 2}, {4, 0, 0}};
  Rows i_less_one = i_rows, i_less_two = i_rows;
  i_less_one[4] = {1, 0, 0};
  i_less_two[4] = {1, 0, 0};
  i_less_two[6] = {3, 0, 0};
  // h + k + l even everywhere, h + k odd once: C at N - 1 with I at N.
  const Rows c_then_i{{1, 1, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, 2}, {3, 1, 0},
                      {2, 0, 2}, {4, 0, 0}, {3, 3, 0}, {1, 1, 4}, {1, 0, 1}};
  // h + k even everywhere, h + k + l odd once: I at N - 1, then C at N.
  Rows i_then_c = c_then_i;
  i_then_c[9] = {1, 1, 1};
  const Rows all_even{{2, 0, 0}, {2, 2, 0}, {2, 2, 2}, {4, 0, 0}, {4, 2, 0},
                      {4, 2, 2}, {4, 4, 0}, {6, 0, 0}, {4, 4, 4}, {6, 2, 0}};
  const Rows k_l_even{{1, 0, 0}, {1, 2, 0}, {3, 0, 2}, {1, 2, 2}, {2, 0, 0},
                      {3, 2, 0}, {1, 0, 2}, {5, 0, 0}, {2, 2, 2}, {3, 4, 0}};
  struct Case {
    const char* name;
    Rows r;
    int n;
    char letter;
    const char* axis;
  };
  const Case cases[] = {
      {"I for all N", i_rows, 10, 'I', "   "},
      {"I for N - 1", i_less_one, 10, 'I', "   "},
      {"two off stays P", i_less_two, 10, 'P', "   "},
      {"the same rows with an unindexed 11th peak: I for N - 1", i_rows, 11, 'I', "   "},
      {"C for N - 1 with I for N (l even N - 1 times)", c_then_i, 10, 'I', "C/2"},
      {"I for N - 1 with C for N", i_then_c, 10, 'C', "C/2"},
      {"A, B, C all N", all_even, 10, 'F', "C/2"},
      {"k and l even at N (so k + l too)", k_l_even, 10, 'A', "C/2"},
  };
  for (const auto& c : cases) {
    rows(c.r, c.n);
    int found_c = -1, found_d = -1;
    centring_test(found_c, 10);
    double_cell_test(found_d, 10);
    EXPECT_EQ(dataopts.lattice_field[0], c.letter) << c.name;
    EXPECT_EQ(dataopts.lattice_field.substr(1), c.axis) << c.name;
    EXPECT_EQ(found_c, c.letter == 'P' ? 0 : 1) << c.name;
    EXPECT_EQ(found_d, std::string(c.axis) == "   " ? 0 : 1) << c.name;
  }
  EXPECT_TRUE(listing_has("  Condition" + std::string(30, ' ') + "Percentage of involved indexed lines"));
  EXPECT_TRUE(listing_has("   l = 2n" + std::string(46, ' ') + "100.0 %"));
}

// The C-centred monoclinic cell of corundum's lattice (cctbx) gives the
// hexagonal cell: a_h is the unique axis b itself.
TEST_F(LatticeCheckTest, RhombohedralCheck) {
  std::ifstream in(data_path("voran_corundum.txt"));
  std::string head;
  std::getline(in, head);
  float a, b, c, beta;
  in >> a >> b >> c >> beta;
  auto& ts = idxpeaks.trials;
  ts.trial = 1;
  ts.solutions[1] = 2;
  ts.cell[1][1][2] = 9.9f;
  int n = 0;
  rhombohedral_check(kLongOutputUnit, kCondensedUnit, a, b, c, beta, 0.8f, 30, 120, n);
  EXPECT_EQ(n, 2);
  auto cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, "    This cell is probably rhombohedral with the"));
  EXPECT_TRUE(has_line(cond, "    hexagonal direct cell parameters: A=    4.759 C=   12.991"));
  EXPECT_TRUE(has_line(file_lines("nkaldo.out"), "    hexagonal direct cell parameters: A=    4.759 C=   12.991"));
  EXPECT_EQ(ts.figure[1][2], 150);
  EXPECT_EQ(kaldocom.system_per_solution[2], kHexagonal);
  EXPECT_NEAR(ts.cell[1][1][2], 4.759f, 1e-3);
  EXPECT_NEAR(ts.cell[1][5][2], 12.991f, 2e-3);
  EXPECT_EQ(ts.cell[1][6][2], 120.0f);

  // 5 M(20) below M'(20): the message, the cell unchanged.
  ts.cell[1][1][2] = 9.9f;
  rhombohedral_check(kLongOutputUnit, kCondensedUnit, a, b, c, beta, 0.8f, 30, 151, n);
  EXPECT_EQ(ts.cell[1][1][2], 9.9f);
  // A relation found only in the second pass.
  rhombohedral_check(kLongOutputUnit, kCondensedUnit, a, 4.74f, c, beta, 0.8f, 30, 151, n);
  cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, "   This cell might be rhombohedral with the hexagonal"));
  bool four = false;
  for (const auto& l : cond)
    if (l.rfind("   direct cell parameters: A=   4.7400 C=", 0) == 0) four = true;
  EXPECT_TRUE(four);
  // A cross term below the tolerance: nothing at all.
  const std::size_t before = cond.size();
  rhombohedral_check(kLongOutputUnit, kCondensedUnit, a, b, c, 90.05f, 0.8f, 30, 120, n);
  EXPECT_EQ(file_lines("condens.out").size(), before);
}

TEST(SameCell, PermutedAxes) {
  int flag = 0;
  same_cell_permuted({5, 6, 7, 90, 100, 90}, {6, 5, 7, 100, 90, 90}, flag);
  EXPECT_EQ(flag, 1);
  flag = 0;
  same_cell_permuted({5, 6, 7, 90, 90, 90}, {5, 6, 7.002f, 90, 90, 90}, flag);
  EXPECT_EQ(flag, 0);
  // Cells held in the indexing order go through the one conversion.
  EXPECT_TRUE(same_indexing_cell_permuted({5, 90, 6, 100, 7, 90}, {6, 100, 5, 90, 7, 90}));
  EXPECT_FALSE(same_indexing_cell_permuted({5, 90, 6, 100, 7, 90}, {6, 90, 5, 100, 7, 90}));
}

// Without a display the triclinic question answers "search" and asks
// nothing.
TEST(Questions, WithoutADisplayTheTriclinicSearchGoesOn) {
  runstate.gfxwanted = 0;
  int more = -1, stop = 0;
  ask_triclinic_search(more, stop);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(stop, 0);
}

class ChoiceTest : public LatticeCheckTest {
 protected:
  void SetUp() override {
    LatticeCheckTest::SetUp();
    reset_datahdr();
    dataopts.lattice_field = "P   ";
    datasets.wavelength = 1.5406f;
    std::vector<double> tth;
    std::ifstream in(data_path("voran_lab6.txt"));
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') tth.push_back(std::stod(line));
    hand_over(tth);
  }
  // Cell m of trial 1 with its merit, unindexed lines and system.
  void cell(int m, float a, int merit, int unindexed, int system) {
    auto& ts = idxpeaks.trials;
    const auto um = static_cast<std::size_t>(m);
    const IndexingCell c{a, 90, a, 90, a, 90};
    for (int v = 1; v <= 6; ++v) ts.cell[1][static_cast<std::size_t>(v)][um] = c[static_cast<std::size_t>(v - 1)];
    ts.figure[1][um] = merit;
    ts.unindexed[um] = unindexed;
    kaldocom.system_per_solution[um] = system;
    ts.solutions[1] = std::max(ts.solutions[1], m);
  }
};

TEST_F(ChoiceTest, TheRawMeritIsComparedWithThePenalisedBest) {
  cell(1, 4.20f, 30, 1, kCubic);
  cell(2, 4.157f, 30, 0, kCubic);
  int stop = 0, status = 0;
  std::string name;
  choose_trial_cell(stop, status, &name);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(name, "Cubic          ");
  EXPECT_TRUE(listing_has(" A     =   4.15700   B    =   4.15700   C     =   4.15700"));
  EXPECT_EQ(idxpeaks.trials.trial, 2);
  const int mp = kaldocom.voranres.mprime20[1];
  EXPECT_GT(mp, 30);
  EXPECT_EQ(idxpeaks.trials.best_figure[1], mp);
  EXPECT_EQ(datahdr.best_index_merit, mp);
  EXPECT_EQ(idxpeaks.miss_count, 0);
}

TEST_F(ChoiceTest, ATriclinicCellIsRefinedFromABestValueOfNineteen) {
  for (int unindexed : {1, 0}) {
    reset_indexing_trials();
    reset_datahdr();
    cell(1, 4.157f, 19, unindexed, kTriclinic);
    int stop = 0, status = 0;
    const std::size_t before = listing().size();
    choose_trial_cell(stop, status);
    const bool refined = listing().size() > before;
    EXPECT_EQ(refined, unindexed == 0) << unindexed;
    EXPECT_EQ(idxpeaks.trials.solutions[1], unindexed == 0 ? 1 : 0);
  }
}

TEST_F(ChoiceTest, TheDirectiveChoosesOrFailsAndIsUsedOnce) {
  for (int m = 1; m <= 3; ++m) cell(m, 4.157f + 0.0001f * static_cast<float>(m), 20, 0, kCubic);
  kaldocard.trial_number = 1;
  kaldocard.cell_number = 5;
  int stop = 0, status = 0;
  choose_trial_cell(stop, status);
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(idxpeaks.trials.trial, 1);
  EXPECT_TRUE(listing_has(" Error in N-KALDO directive: the N-KALDO trial #   1 gives  3 possible cells"));

  kaldocard.cell_number = 3;
  stop = 0;
  status = 0;
  choose_trial_cell(stop, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(stop, 0);
  EXPECT_TRUE(listing_has( " A     =   4.15730   B    =   4.15730   C     =   4.15730"));
  EXPECT_EQ(kaldocard.trial_number, -999);
  EXPECT_EQ(kaldocard.cell_number, -999);
}

class TableTest : public LatticeCheckTest {
 protected:
  void fill(int t, int mprime, float shift, char letter, float a) {
    auto& s = trialsol.slot[1][static_cast<std::size_t>(t)];
    s.mprime20 = mprime;
    s.m20 = mprime / 4;
    s.shift = shift;
    s.cell = {a, 90, a + 1, 90, a + 2, 90};
    s.nix = t;
    kaldocom.lattice_letter[static_cast<std::size_t>(t)] = letter;
  }
};

TEST_F(TableTest, RowsAreSortedByMeritAndTheZeroFollowsRowOne) {
  fill(1, 40, 0.01f, 'P', 5.0f);
  fill(2, 96, -0.02f, 'C', 6.0f);
  fill(3, 60, 0.03f, 'I', 7.0f);
  int status = 0;
  print_solution_table(status);
  const auto& sol = kaldocom.kaldosol;
  ASSERT_EQ(sol.count, 3);
  EXPECT_EQ(sol.mprime20[1], 96.0f);
  EXPECT_EQ(sol.mprime20[2], 60.0f);
  EXPECT_EQ(sol.mprime20[3], 40.0f);
  EXPECT_EQ(kaldocom.second_letter[1], 'C');
  EXPECT_EQ(datahdr.index_zero_tth, -0.02f);
  const std::string header = " Sol. M'20 M20    a      b       c      alpha   betagamma 2Theta-shift NIX";
  EXPECT_TRUE(listing_has(header));
  const std::string row1 = "  1   96.  24  6.0000  7.0000  8.0000  90.0000  90.0000  90.0000 -0.0200     2";
  EXPECT_TRUE(listing_has(row1));
  const auto cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, header));
  EXPECT_TRUE(has_line(cond, row1));
  EXPECT_TRUE(has_line(cond, " NIX is the number of unindexed lines."));
  EXPECT_FALSE(has_line(cond, std::string(25, ' ') + "look into the condens.out file."));
  EXPECT_TRUE(listing_has(std::string(25, ' ') + "look into the condens.out file."));
}

TEST_F(TableTest, NoRefinedCellPrintsNothing) {
  int status = 0;
  const std::size_t before = listing().size();
  print_solution_table(status);
  EXPECT_EQ(kaldocom.kaldosol.count, 0);
  EXPECT_EQ(listing().size(), before);
}

}  // namespace
}  // namespace pulx::test
