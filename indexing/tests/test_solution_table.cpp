// The lattice checks (centring, doubled axis, rhombohedral metric), the
// choice of a trial's cell and the solution table.
#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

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

// The rhombohedral check on the conventional monoclinic cells an indexing
// reports for two R -3 c lattices (tools/oracles/rhombohedral_check_fixtures.py):
// the C-centred cell (unique axis b = a_h, code 7) and the primitive cell
// of half the rhombohedral volume (b = a_h / 2, code 14).  Each must give
// the true hexagonal cell, tested on the lattice's own lines.
class RhombohedralTest : public LatticeCheckTest {
 protected:
  struct Input {
    std::string lattice;
    char kind = 'P';
    float a = 0, b = 0, c = 0, beta = 0, hex_a = 0, hex_c = 0;
  };
  static std::vector<Input> inputs() {
    std::vector<Input> out;
    std::ifstream in(data_path("rhombohedral_inputs.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      Input r;
      s >> r.lattice >> r.kind >> r.a >> r.b >> r.c >> r.beta >> r.hex_a >> r.hex_c;
      out.push_back(r);
    }
    return out;
  }
  // The run's lines (every line of the lattice's list, as sin^2 theta) and
  // trial 1 holding the monoclinic cell as its second entry.
  void run_with_lines(const std::string& lattice, int code) {
    KaldoCom& kc = kaldocom;
    std::ifstream in(data_path("rhombohedral_lines_" + lattice + ".txt"));
    std::string line;
    kc.n_lines = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const double s = std::sin(std::stod(line) * M_PI / 360.0);
      kc.lines[static_cast<std::size_t>(++kc.n_lines)] = static_cast<float>(s * s);
    }
    const float f = (1.5406f / kCopperWavelength) * (1.5406f / kCopperWavelength);
    kc.wave = 1.5406f;
    kc.d1 = 0.00020001f * f;
    kc.ssqtl = 0.05f * f;
    kc.d2 = 0.00040001f * f;
    kc.nix = 1;
    kc.metric_code = code;
    auto& ts = idxpeaks.trials;
    ts.trial = 1;
    ts.solutions[1] = 2;
    ts.cell[1][1][2] = 9.9f;
    ts.figure[1][2] = -9999;
    kc.system_per_solution[2] = kMonoclinic;
  }
  // The A= and C= of the last message line that names them.
  std::pair<double, double> printed_cell() {
    double a = 0, c = 0;
    for (const auto& l : file_lines("condens.out")) {
      const auto at_a = l.find("A="), at_c = l.find(" C=");
      if (l.find("direct cell parameters") == std::string::npos || at_a == std::string::npos) continue;
      a = std::stod(l.substr(at_a + 2, at_c - at_a - 2));
      c = std::stod(l.substr(at_c + 3));
    }
    return {a, c};
  }
};

TEST_F(RhombohedralTest, CentredAndPrimitiveMonoclinicCellsGiveTheTrueHexagonalCell) {
  const auto rows = inputs();
  ASSERT_EQ(rows.size(), 4u);
  for (const Input& r : rows) {
    SCOPED_TRACE(r.lattice + " " + r.kind);
    reset_indexing_trials();
    run_with_lines(r.lattice, r.kind == 'C' ? 7 : 14);
    int n = 0;
    const int m20 = 30, mprime = 3 * m20;
    rhombohedral_check(kLongOutputUnit, kCondensedUnit, r.a, r.b, r.c, r.beta, 0.8f, m20, mprime, n);
    ASSERT_EQ(n, 2);
    EXPECT_TRUE(has_line(file_lines("condens.out"), "    This cell is probably rhombohedral with the"));
    const auto [pa, pc] = printed_cell();
    EXPECT_NEAR(pa, r.hex_a, 0.002);
    EXPECT_NEAR(pc, r.hex_c, 0.01);
    const auto& ts = idxpeaks.trials;
    EXPECT_EQ(kaldocom.system_per_solution[2], kHexagonal);
    EXPECT_EQ(kaldocom.reduced_flag[2], 1);
    EXPECT_NEAR(ts.cell[1][1][2], r.hex_a, 0.002) << "a refined on the lines";
    EXPECT_NEAR(ts.cell[1][3][2], r.hex_a, 0.002);
    EXPECT_NEAR(ts.cell[1][5][2], r.hex_c, 0.005);
    EXPECT_EQ(ts.cell[1][6][2], 120.0f);
    EXPECT_LE(ts.unindexed[2], 1);
    // Its own M(20) (the rhombohedral reflections only), not the
    // monoclinic cell's.
    EXPECT_GE(ts.figure[1][2], mprime);
    EXPECT_EQ(ts.figure[1][2] % 5, 0);
    EXPECT_NE(ts.figure[1][2], 5 * m20);
  }
}

// The replacement needs 5 M(20) of its own at least the entry's M'(20);
// the message stands either way.  A relation found only in the second
// pass prints "might be" with four decimals, and a cross term below the
// tolerance prints nothing.
TEST_F(RhombohedralTest, MessagesAndTheFigureTheReplacementNeeds) {
  const auto rows = inputs();
  const Input& cor = rows[0];
  ASSERT_EQ(cor.kind, 'C');
  run_with_lines("corundum", 7);
  int n = 0;
  rhombohedral_check(kLongOutputUnit, kCondensedUnit, cor.a, cor.b, cor.c, cor.beta, 0.8f, 30, 99999, n);
  EXPECT_TRUE(has_line(file_lines("condens.out"), "    hexagonal direct cell parameters: A=    4.759 C=   12.991"));
  EXPECT_TRUE(has_line(file_lines("nkaldo.out"), "    hexagonal direct cell parameters: A=    4.759 C=   12.991"));
  EXPECT_EQ(idxpeaks.trials.cell[1][1][2], 9.9f);
  EXPECT_EQ(kaldocom.system_per_solution[2], kMonoclinic);

  rhombohedral_check(kLongOutputUnit, kCondensedUnit, cor.a, 4.74f, cor.c, cor.beta, 0.8f, 30, 99999, n);
  auto cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, "   This cell might be rhombohedral with the hexagonal"));
  bool four = false;
  for (const auto& l : cond)
    if (l.rfind("   direct cell parameters: A=   4.7400 C=", 0) == 0) four = true;
  EXPECT_TRUE(four);
  const std::size_t before = cond.size();
  rhombohedral_check(kLongOutputUnit, kCondensedUnit, cor.a, cor.b, cor.c, 90.05f, 0.8f, 30, 90, n);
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

// A cell whose refinement runs out of equations (a monoclinic cell with
// beta 90 of a cubic lattice: every line multiply indexed) gives way to
// the trial's next best cell.
TEST_F(ChoiceTest, AFailedRefinementHandsOverToTheNextBestCell) {
  cell(1, 4.157f, 40, 0, kMonoclinic);
  cell(2, 4.157f, 30, 0, kCubic);
  int stop = 0, status = 0;
  std::string name;
  choose_trial_cell(stop, status, &name);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(listing_has(" The refinement of this cell has failed: the next best cell of the trial is refined"));
  EXPECT_EQ(name, "Cubic          ");
  EXPECT_GT(kaldocom.voranres.mprime20[1], 0);
}

// The merit search refines the trial's other cells whose merit is at least
// half the chosen one's into slots 2 and 3 of trialsol, with their own
// system and lattice letter; the trial's record stays the chosen cell's.
// LaB6 lines: the tetragonal cell a/sqrt(2) x a/sqrt(2) x a has the best
// merit, the cubic cell half as much and more, an orthorhombic one less.
TEST_F(ChoiceTest, TheTrialsOtherGoodCellsAreRefinedToo) {
  auto put = [](int m, const IndexingCell& c, int merit, int system) {
    auto& ts = idxpeaks.trials;
    const auto um = static_cast<std::size_t>(m);
    for (int v = 1; v <= 6; ++v) ts.cell[1][static_cast<std::size_t>(v)][um] = c[static_cast<std::size_t>(v - 1)];
    ts.figure[1][um] = merit;
    ts.unindexed[um] = 0;
    kaldocom.system_per_solution[um] = system;
    ts.solutions[1] = std::max(ts.solutions[1], m);
  };
  put(1, {2.9394f, 90, 2.9394f, 90, 4.1569f, 90}, 2325, kTetragonal);
  put(2, {4.1575f, 90, 4.1575f, 90, 4.1575f, 90}, 1300, kCubic);
  put(3, {2.9394f, 90, 4.1569f, 90, 5.0f, 90}, 1100, kOrthorhombic);
  int stop = 0, status = 0;
  std::string name;
  choose_trial_cell(stop, status, &name);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(name, "Tetragonal     ");
  EXPECT_TRUE(listing_has(" Cell  2 of this trial is refined as well: its M'(20) is at least 0.50 times that of the chosen cell."));
  for (const std::string& l : listing()) EXPECT_EQ(l.find(" Cell  3 of this trial"), std::string::npos) << l;
  const auto& chosen = trialsol.slot[1][1];
  const auto& other = trialsol.slot[2][1];
  EXPECT_EQ(chosen.system, kTetragonal);
  EXPECT_NEAR(chosen.cell[0], 2.9394, 0.002);
  EXPECT_NEAR(chosen.cell[4], 4.1569, 0.002);
  EXPECT_EQ(other.system, kCubic);
  EXPECT_EQ(other.lattice, 'P');
  for (int v : {0, 2, 4}) EXPECT_NEAR(other.cell[static_cast<std::size_t>(v)], 4.15689, 0.002);
  EXPECT_GT(other.mprime20, 0);
  EXPECT_GE(other.dt, 0.03f);
  EXPECT_LT(trialsol.slot[3][1].mprime20, 0);
  // The trial's record is the chosen cell's.
  const auto& ts = idxpeaks.trials;
  EXPECT_EQ(ts.start_cell[1], chosen.cell);
  EXPECT_EQ(ts.best_figure[1], chosen.mprime20);
  EXPECT_EQ(kaldocom.voranres.mprime20[1], chosen.mprime20);
  EXPECT_EQ(kaldocom.system_per_trial[1], kTetragonal);
  EXPECT_EQ(datahdr.best_index_merit, chosen.mprime20);
  EXPECT_EQ(ts.trial, 2);
  // Both go to the table; the cubic cell's M'(20) puts it first here.
  print_solution_table(status);
  ASSERT_EQ(kaldocom.kaldosol.count, 2);
  EXPECT_NEAR(kaldocom.kaldosol.cell[1][0], 4.15689, 0.002);
  EXPECT_NEAR(kaldocom.kaldosol.cell[1][4], 4.15689, 0.002);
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
  const std::string row1 = "  1    96.    24  6.0000  7.0000  8.0000  90.0000  90.0000  90.0000 -0.0200     2";
  EXPECT_TRUE(listing_has(row1));
  const auto cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, header));
  EXPECT_TRUE(has_line(cond, row1));
  EXPECT_TRUE(has_line(cond, " NIX is the number of unindexed lines."));
  EXPECT_FALSE(has_line(cond, std::string(25, ' ') + "look into the condens.out file."));
  EXPECT_TRUE(listing_has(std::string(25, ' ') + "look into the condens.out file."));
}

// Figures of merit up to 99999 print as numbers with a blank between them.
TEST_F(TableTest, LargeFiguresKeepTheirFields) {
  fill(1, 99999, 0.0f, 'P', 5.0f);
  trialsol.slot[1][1].m20 = 99999;
  int status = 0;
  print_solution_table(status);
  EXPECT_TRUE(listing_has("  1 99999. 99999  5.0000  6.0000  7.0000  90.0000  90.0000  90.0000  0.0000     1"));
}

// A row that leaves more lines unindexed than the NIX limit follows the
// rows within it, whatever its M'(20); a non-reduced setting of a lattice
// follows the reduced setting of the same lattice and the table says so.
TEST_F(TableTest, TheNixLimitAndTheReducedSettingOrderTheRows) {
  auto put = [](int t, int mprime, int nix, IndexingCell cell, float shift) {
    auto& s = trialsol.slot[1][static_cast<std::size_t>(t)];
    s.mprime20 = mprime;
    s.m20 = mprime / 3;
    s.shift = shift;
    s.cell = cell;
    s.nix = nix;
    kaldocom.lattice_letter[static_cast<std::size_t>(t)] = 'P';
  };
  // A P 1 2/c 1 lattice in its reduced setting (beta 97.0) and in the
  // setting a' = -(a + c) (beta 124.3), and a wrong cell with 17 unindexed
  // lines and the highest figure.
  const IndexingCell reduced{11.399f, 90.0f, 6.699f, 97.0f, 9.103f, 90.0f};
  const IndexingCell setting{13.6934f, 90.0f, 6.699f, 124.2858f, 9.103f, 90.0f};
  put(1, 340, 17, {4.2503f, 90.0f, 4.2503f, 90.0f, 22.0038f, 120.0f}, 0.0f);
  put(2, 150, 0, setting, 0.0f);
  put(3, 57, 0, reduced, 0.04f);
  put(4, 90, 1, {9.0f, 90.0f, 9.5f, 90.0f, 10.0f, 90.0f}, 0.0f);
  kaldocom.nix_control = 1;
  int status = 0;
  print_solution_table(status);
  const auto& sol = kaldocom.kaldosol;
  ASSERT_EQ(sol.count, 4);
  EXPECT_EQ(sol.mprime20[1], 57.0f) << "the reduced setting first";
  EXPECT_EQ(sol.mprime20[2], 150.0f);
  EXPECT_EQ(sol.mprime20[3], 90.0f);
  EXPECT_EQ(sol.mprime20[4], 340.0f) << "17 unindexed lines: last";
  EXPECT_EQ(sol.nix[4], 17);
  EXPECT_EQ(datahdr.index_zero_tth, 0.04f);
  EXPECT_TRUE(listing_has(" Rows with more than  1 unindexed lines (the NIX limit) follow the others."));
  EXPECT_TRUE(listing_has(" Row  2 is a non-reduced setting of the lattice of row  1."));
  EXPECT_TRUE(has_line(file_lines("condens.out"), " Row  2 is a non-reduced setting of the lattice of row  1."));

  // The order alone: rows of different lattices within the limit keep
  // their M'(20) order and no row is named.
  std::vector<SolutionRow> plain(2);
  plain[0].source = 1;
  plain[0].cell = to_listing_order({5, 90, 6, 90, 7, 90});
  plain[1].source = 2;
  plain[1].cell = to_listing_order({8, 90, 9, 90, 10, 90});
  plain[1].nix = 1;
  const SolutionOrder o = order_solution_rows(plain, 1);
  EXPECT_EQ(o.rows, (std::vector<std::size_t>{0, 1}));
  EXPECT_FALSE(o.nix_moved);
  EXPECT_TRUE(o.setting_of.empty());
}

// The first lines of a body-centred cubic cell (h^2 + k^2 + l^2 even and
// a sum of three squares), two-theta for 1.5406 A.
std::vector<double> body_centred_lines(double a, int count) {
  std::vector<double> tth;
  for (int n = 2; static_cast<int>(tth.size()) < count; n += 2) {
    bool sum = false;
    for (int h = 0; h * h <= n && !sum; ++h)
      for (int k = 0; h * h + k * k <= n && !sum; ++k) {
        const int rest = n - h * h - k * k;
        const int l = static_cast<int>(std::lround(std::sqrt(static_cast<double>(rest))));
        sum = l * l == rest;
      }
    if (sum) tth.push_back(2.0 * std::asin(1.5406 * std::sqrt(static_cast<double>(n)) / (2.0 * a)) * 180.0 / M_PI);
  }
  return tth;
}

// The calculated positions follow the lattice letter: the body-centred
// cubic cell of edge a gives the lines of h^2 + k^2 + l^2 even (none at
// 28), exactly those of the tetragonal cell a/sqrt(2) x a/sqrt(2) x a/2;
// the primitive cubic cell of edge a gives more.
TEST(CalculatedPositions, BodyCentredCubicAndItsTetragonalCell) {
  const double a = 10.117;
  const std::vector<double> want = body_centred_lines(a, 24);
  const double top = want.back() + 0.01;
  const auto cubic = calculated_positions(to_listing_order({static_cast<float>(a), 90, static_cast<float>(a), 90,
                                                            static_cast<float>(a), 90}),
                                          'I', 1.5406, top, 0.0);
  ASSERT_EQ(cubic.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(cubic[k], want[k], 2e-4) << k;
  const float t = static_cast<float>(a / std::sqrt(2.0)), c = static_cast<float>(a / 2.0);
  const auto tetragonal = calculated_positions(to_listing_order({t, 90, t, 90, c, 90}), 'P', 1.5406, top, 0.0);
  ASSERT_EQ(tetragonal.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(tetragonal[k], want[k], 2e-4) << k;
  // The shift moves every position.
  const auto shifted = calculated_positions(to_listing_order({t, 90, t, 90, c, 90}), 'P', 1.5406, top + 0.05, 0.05);
  ASSERT_FALSE(shifted.empty());
  EXPECT_NEAR(shifted[0], want[0] + 0.05, 2e-4);
  const auto primitive = calculated_positions(to_listing_order({static_cast<float>(a), 90, static_cast<float>(a), 90,
                                                                static_cast<float>(a), 90}),
                                              'P', 1.5406, top, 0.0);
  EXPECT_GT(primitive.size(), want.size() * 3 / 2);
}

// Among rows that give the same lines (the same unindexed count, the same
// calculated positions up to the last observed line) the cell of higher
// symmetry, then of smaller volume, takes the place of the first; rows
// that differ keep their M'(20) order.  The lines: 30 of a body-centred
// cubic cell, a = 10.117.
TEST(SolutionOrder, RowsThatGiveTheSameLinesPutTheHigherSymmetryFirst) {
  const double a = 10.117;
  const std::vector<double> lines = body_centred_lines(a, 30);
  const double highest = lines.back();
  const auto fa = static_cast<float>(a), ft = static_cast<float>(a / std::sqrt(2.0)), fc = static_cast<float>(a / 2.0);
  auto row = [&](int source, const IndexingCell& cell, char letter, int system, int nix) {
    SolutionRow r;
    r.source = source;
    r.cell = to_listing_order(cell);
    r.nix = nix;
    r.system = system;
    r.dt = 0.03;
    r.positions = calculated_positions(r.cell, letter, 1.5406, highest + 0.5, 0.0);
    return r;
  };
  const IndexingCell tetragonal{ft, 90, ft, 90, fc, 90}, cubic{fa, 90, fa, 90, fa, 90};
  const IndexingCell big_cubic{2 * ft, 90, 2 * ft, 90, 2 * ft, 90};
  struct Case {
    const char* what;
    std::vector<SolutionRow> rows;  // by decreasing M'(20)
    std::vector<std::size_t> order;
    std::vector<std::array<int, 3>> notes;  // row, of, by symmetry
  };
  const std::vector<Case> cases = {
      {"cubic I after its tetragonal cell: first",
       {row(1, tetragonal, 'P', kTetragonal, 0), row(2, {8.26f, 90, 8.26f, 90, 5.06f, 120}, 'P', kHexagonal, 0),
        row(3, cubic, 'I', kCubic, 0)},
       {2, 0, 1},
       {{1, 2, 1}}},
      {"the same cubic cell leaving a line unindexed: not the same lines",
       {row(1, tetragonal, 'P', kTetragonal, 0), row(2, cubic, 'I', kCubic, 1)},
       {0, 1},
       {}},
      {"a system not known: compared with none",
       {row(1, tetragonal, 'P', kTetragonal, 0), row(2, cubic, 'I', 0, 0)},
       {0, 1},
       {}},
      {"a primitive cubic cell that indexes them with many more lines: not the same",
       {row(1, tetragonal, 'P', kTetragonal, 0), row(2, big_cubic, 'P', kCubic, 0)},
       {0, 1},
       {}},
      {"the same symmetry: the smaller volume first",
       {row(1, {fa, 90, fa, 90, fa, 90}, 'I', kTetragonal, 0), row(2, tetragonal, 'P', kTetragonal, 0)},
       {1, 0},
       {{1, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SolutionOrder o = order_solution_rows(c.rows, 1, highest);
    EXPECT_EQ(o.rows, c.order);
    ASSERT_EQ(o.equivalent.size(), c.notes.size());
    for (std::size_t k = 0; k < c.notes.size(); ++k) {
      EXPECT_EQ(o.equivalent[k].row, c.notes[k][0]);
      EXPECT_EQ(o.equivalent[k].of, c.notes[k][1]);
      EXPECT_EQ(o.equivalent[k].by_symmetry, c.notes[k][2] == 1);
    }
  }
}

// The table through print_solution_table: a trial whose chosen cell is the
// tetragonal one and whose other good cell, refined into slot 2, is the
// body-centred cubic cell of the same lines with a lower M'(20).
TEST_F(TableTest, TheCubicCellOfTheSameLinesIsRowOne) {
  hand_over(body_centred_lines(10.117, 30));
  datasets.wavelength = 1.5406f;
  auto put = [](int slot, int t, int mprime, const IndexingCell& cell, char letter, int system, int nix) {
    auto& s = trialsol.slot[static_cast<std::size_t>(slot)][static_cast<std::size_t>(t)];
    s.mprime20 = mprime;
    s.m20 = mprime / (system == kCubic ? 6 : 5);
    s.shift = 0.0f;
    s.cell = cell;
    s.nix = nix;
    s.lattice = letter;
    s.system = system;
    s.dt = 0.04f;
    if (slot == 1) kaldocom.lattice_letter[static_cast<std::size_t>(t)] = letter;
  };
  put(1, 1, 665, {7.1538f, 90, 7.1538f, 90, 5.0585f, 90}, 'P', kTetragonal, 0);
  put(2, 1, 570, {10.117f, 90, 10.117f, 90, 10.117f, 90}, 'I', kCubic, 0);
  put(1, 2, 705, {8.2602f, 90, 8.2602f, 90, 5.0590f, 120}, 'P', kHexagonal, 2);
  kaldocom.nix_control = 1;
  int status = 0;
  print_solution_table(status);
  const auto& sol = kaldocom.kaldosol;
  ASSERT_EQ(sol.count, 3);
  EXPECT_EQ(sol.mprime20[1], 570.0f);
  EXPECT_FLOAT_EQ(sol.cell[1][0], 10.117f);
  EXPECT_EQ(sol.mprime20[2], 665.0f);
  EXPECT_EQ(sol.mprime20[3], 705.0f) << "two lines unindexed: after the NIX limit";
  EXPECT_EQ(kaldocom.second_letter[1], 'I');
  const std::string note = " Row  1 gives the same lines as row  2 and comes first for its higher symmetry.";
  EXPECT_TRUE(listing_has(note));
  EXPECT_TRUE(has_line(file_lines("condens.out"), note));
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
