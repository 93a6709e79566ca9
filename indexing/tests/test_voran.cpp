// VORAN end to end on line lists of known cells (gemmi positions with a
// deterministic error, tools/oracles/voran_fixtures.py): refined cells,
// figures of merit recomputed from the printed line table, the centring
// and the second run, and the strategy's edges.
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "indexing/lattice_checks.h"
#include "indexing/tests/indexing_test_support.h"
#include "indexing/voran.h"

namespace pulx::test {
namespace {

constexpr double kLambda = 1.5406;
constexpr double kPi = 3.14159265358979323846;

struct VoranFixture {
  std::vector<double> tth;
  std::vector<std::array<int, 3>> hkl;
  std::map<std::string, std::string> values;
};

VoranFixture read_voran(const std::string& name) {
  VoranFixture f;
  std::ifstream in(data_path(name));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) {
      std::istringstream s(line.substr(2));
      std::string key, rest;
      s >> key;
      std::getline(s, rest);
      f.values[key] = rest;
      continue;
    }
    std::istringstream s(line);
    double t;
    int h, k, l;
    if (s >> t >> h >> k >> l) {
      f.tth.push_back(t);
      f.hkl.push_back({h, k, l});
    }
  }
  return f;
}

double q_of(double tth) {
  const double s = std::sin(tth / 2.0 * kPi / 180.0);
  return s * s;
}

class VoranTest : public IndexingTest {
 protected:
  void SetUp() override {
    IndexingTest::SetUp();
    reset_indexing_trials();
    reset_peakhkl();
    dataopts.lattice_field = "P   ";
    datasets.wavelength = static_cast<float>(kLambda);
    open_indexing_files();
  }
  // Trial 1 with this system and start cell (indexing order).
  void start(int system, const IndexingCell& cell, float theta_shift = 0.0f) {
    idxpeaks.trials.trial = 1;
    idxpeaks.trials.shift[1] = theta_shift;
    idxpeaks.trials.start_cell[1] = cell;
    kaldocom.system_per_trial[1] = system;
  }
  int run() {
    int status = 0;
    refine_trial_cell(status);
    return status;
  }
  // The first line of the listing that starts with `head`, parsed after it.
  std::vector<double> listing_numbers_after(const std::string& head) {
    for (const auto& l : listing()) {
      const auto pos = l.find(head);
      if (pos == std::string::npos) continue;
      std::vector<double> v;
      std::string rest = l.substr(pos + head.size());
      for (char& c : rest)
        if (c == '=') c = ' ';
      std::istringstream s(rest);
      std::string tok;
      while (s >> tok) {
        try {
          v.push_back(std::stod(tok));
        } catch (...) {
        }
      }
      return v;
    }
    return {};
  }
  int count_in(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

// The pairs of the last line table on condens.out: h k l Qobs Qcalc.
struct TablePair {
  int h, k, l;
  double qo, qc;
};
std::vector<TablePair> last_table_pairs(const std::vector<std::string>& cond) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < cond.size(); ++i)
    if (cond[i].find("   H   K   L SST-OBS  SST-CALC") != std::string::npos) start = i + 1;
  std::vector<TablePair> out;
  for (std::size_t i = start; i < cond.size(); ++i) {
    const std::string& l = cond[i];
    if (l.find("Number of obs. lines") != std::string::npos) break;
    if (l.size() < 31 || l.substr(1, 12).find_first_not_of(' ') == std::string::npos) continue;
    if (l.substr(13, 18).find_first_not_of(' ') == std::string::npos ||
        l.substr(13, 9).find_first_not_of(' ') == std::string::npos)
      continue;  // a calculated line alone
    TablePair p{std::stoi(l.substr(1, 4)), std::stoi(l.substr(5, 4)), std::stoi(l.substr(9, 4)),
                std::stod(l.substr(13, 9)), std::stod(l.substr(22, 9))};
    out.push_back(p);
  }
  return out;
}

TEST_F(VoranTest, Lab6RefinesToTheCellAndItsMeritAgreesWithTheOracle) {
  const auto fx = read_voran("voran_lab6.txt");
  ASSERT_EQ(fx.tth.size(), 24u);
  hand_over(fx.tth);
  start(kCubic, {4.157f, 90, 4.157f, 90, 4.157f, 90});
  EXPECT_EQ(run(), 0);
  const auto cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, "  Primitive lattice"));
  EXPECT_TRUE(has_line(cond, " 0 lines are unindexed."));
  EXPECT_TRUE(listing_has(std::string(11, ' ') + "     **** Refined cell parameters ****  "));
  const auto a = listing_numbers_after("    A  =");
  ASSERT_FALSE(a.empty());
  EXPECT_NEAR(a[0], 4.1569, 0.0002);
  EXPECT_NEAR(a[0], std::stod(fx.values.at("refined_a")), 0.0001);
  // The standard deviation propagated from the inverse normal matrix.
  const double sigma = std::stod(fx.values.at("sigma_a"));
  EXPECT_NEAR(voran_report.sigma[0], sigma, 0.15 * sigma);
  const auto m = listing_numbers_after(" M(20) =");
  ASSERT_EQ(m.size(), 2u);  // M(20) and M'(20)
  const int m20 = static_cast<int>(m[0]);
  EXPECT_EQ(static_cast<int>(m[1]), 6 * m20);
  EXPECT_EQ(m20, voran_report.m20);

  // M(20) again from the printed pairs: eps over the pairs up to the 20th
  // line, N20 the primitive cubic values up to it (oracle).
  const auto pairs = last_table_pairs(cond);
  ASSERT_EQ(pairs.size(), 24u);
  const double q20 = q_of(fx.tth[19]);
  double eps = 0;
  int n = 0;
  for (const auto& p : pairs)
    if (p.qo <= q20 + 5e-7) {
      eps += std::fabs(p.qo - p.qc);
      ++n;
    }
  ASSERT_EQ(n, 20);
  eps /= n;
  const int n20 = std::stoi(fx.values.at("n20"));
  const double m20_table = q20 / (2 * eps * n20);
  EXPECT_NEAR(m20, m20_table, 1.0 + 0.01 * m20_table) << "eps " << eps;
  EXPECT_NEAR(m20, std::stod(fx.values.at("m20")), 0.03 * m20);
  // The pairs hold the primitive cubic indices of the fixture lines.
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(pairs[i].h * pairs[i].h + pairs[i].k * pairs[i].k + pairs[i].l * pairs[i].l,
              fx.hkl[i][0] * fx.hkl[i][0] + fx.hkl[i][1] * fx.hkl[i][1] + fx.hkl[i][2] * fx.hkl[i][2]);
  // trialsol and the trial store hold the refined cell.
  EXPECT_EQ(trialsol.slot[1][1].mprime20, 6 * m20);
  EXPECT_EQ(trialsol.slot[1][1].nix, 0);
  EXPECT_NEAR(idxpeaks.trials.start_cell[1][0], a[0], 1e-4);
  EXPECT_EQ(dataopts.lattice_field, "P   ");
}

TEST_F(VoranTest, SiliconIsFoundFCentredAndRefinedAgainOnTheFLattice) {
  const auto fx = read_voran("voran_si.txt");
  ASSERT_EQ(fx.tth.size(), 12u);
  hand_over(fx.tth);
  start(kCubic, {5.431f, 90, 5.431f, 90, 5.431f, 90});
  EXPECT_EQ(run(), 0);
  for (const char* cond : {"  k + l = 2n", "  h + l = 2n", "  h + k = 2n"})
    EXPECT_TRUE(listing_has(" " + std::string(cond) + std::string(42, ' ') + "100.0 %")) << cond;
  EXPECT_TRUE(listing_has("                        Probable F-centred cell        "));
  EXPECT_TRUE(listing_has("                  considering  the  lattice as F-centred "));
  EXPECT_EQ(voran_report.lattice, kLatF);
  EXPECT_EQ(kaldocom.lattice_letter[1], 'F');
  // The second run: only F reflections are generated, and a refines.
  EXPECT_NEAR(voran_report.cell[0], 5.4310, 0.0002);
  EXPECT_NEAR(voran_report.cell[0], std::stod(fx.values.at("refined_a")), 0.0001);
  const auto cond = file_lines("condens.out");
  for (const auto& p : last_table_pairs(cond)) {
    EXPECT_EQ((p.h + p.k) % 2, 0);
    EXPECT_EQ((p.k + p.l) % 2, 0);
  }
  EXPECT_EQ(dataopts.lattice_field, "P   ");
}

// The observed lines are every handed-over peak less the run's shift,
// also beyond the 25 of the KALDO input file.
TEST_F(VoranTest, FortyPeaksAreAllTakenFromTheHandOverListLessTheShift) {
  std::vector<double> tth;
  for (int i = 0; i < 40; ++i) tth.push_back(10.0 + 2.5 * i);
  hand_over(tth);
  // A peak-search list that differs: it must not be read.
  for (int i = 1; i <= 40; ++i) peaklist.peak_tth[static_cast<std::size_t>(i)] = 1.0f;
  start(kCubic, {4.157f, 90, 4.157f, 90, 4.157f, 90}, 0.02f);
  run();
  ASSERT_EQ(voran_report.observed.n, 40);
  for (int i : {1, 25, 26, 40}) {
    const double expect = std::pow(std::sin((tth[static_cast<std::size_t>(i - 1)] / 2.0 - 0.02) * kPi / 180.0), 2);
    EXPECT_NEAR(voran_report.observed.q[static_cast<std::size_t>(i)], expect, 1e-6) << i;
  }
}

// Rounding can lift sin^2 above 1; such a line stops the refinement.
TEST_F(VoranTest, AnObservedSpacingBeyondOneWarnsAndStoresNothing) {
  start(kCubic, {4.157f, 90, 4.157f, 90, 4.157f, 90});
  dataopts.lattice_field = "I   ";
  VoranObserved obs;
  obs.n = 3;
  obs.q[1] = 0.1f;
  obs.q[2] = 1.0000001f;
  obs.q[3] = 0.5f;
  int status = 0;
  refine_trial_cell_on(obs, status);
  EXPECT_EQ(status, 0);
  const auto cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, " WARNING, observed spacing:  2 =     1.000000 which is > 1"));
  EXPECT_TRUE(has_line(cond, " Check your data"));
  EXPECT_EQ(trialsol.slot[1][1].mprime20, kEmptyFigure);
  EXPECT_EQ(kaldocom.voranres.slot_in_use, 0);
  EXPECT_EQ(dataopts.lattice_field, "I   ");  // kept on this return
}

TEST_F(VoranTest, AMonoclinicCellWithFourLinesStopsWithTooFewEquations) {
  const auto fx = read_voran("voran_mono.txt");
  hand_over({fx.tth[0], fx.tth[1], fx.tth[2], fx.tth[3]});
  start(kMonoclinic, {5.1f, 90, 6.2f, 80, 7.3f, 90});
  EXPECT_EQ(run(), -111);
  const auto cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, "  Number of eq less than number of parameters."));
  EXPECT_TRUE(has_line(cond, "  The refinement procedure has been stopped."));
  EXPECT_TRUE(listing_has("  Number of eq less than number of parameters."));
  EXPECT_TRUE(listing_has(" " + std::string(46, '*')));
  EXPECT_EQ(trialsol.slot[1][1].mprime20, kEmptyFigure);
}

// The acute-beta start cell refines with cos(beta*) < 0: the cell reported
// is the obtuse cell of the same lattice (cctbx Niggli cell of both).
TEST_F(VoranTest, AMonoclinicRefinementWithNegativeCrossTermReturnsTheObtuseCell) {
  const auto fx = read_voran("voran_mono.txt");
  hand_over(fx.tth);
  start(kMonoclinic, {5.1f, 90, 6.2f, 80, 7.3f, 90});
  EXPECT_EQ(run(), 0);
  std::istringstream s(fx.values.at("niggli"));
  std::array<double, 6> niggli{};
  for (double& v : niggli) s >> v;
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(voran_report.cell[static_cast<std::size_t>(i)], niggli[static_cast<std::size_t>(i)], 2e-3) << i;
  EXPECT_EQ(voran_report.nix, 0);
}

// The strategy: a first evaluation with nothing unindexed refines at once
// with 5 cycles and ends after that pass; DT stays within 0.03 and 0.08.
TEST_F(VoranTest, StrategyEdges) {
  const auto fx = read_voran("voran_lab6.txt");
  hand_over(fx.tth);
  start(kCubic, {4.1569f, 90, 4.1569f, 90, 4.1569f, 90});
  run();
  EXPECT_EQ(voran_report.passes, 2);
  auto cond = file_lines("condens.out");
  EXPECT_EQ(count_in(cond, " Input data."), 2);
  EXPECT_EQ(count_in(cond, " Number of single indexed lines ="), 1);

  // A start cell far enough off that lines are missed: DT rises, then
  // falls back, within its bounds, and the run still ends.
  reset_indexing_trials();
  start(kCubic, {4.175f, 90, 4.175f, 90, 4.175f, 90});
  run();
  EXPECT_GE(voran_report.dt, 0.0299f);
  EXPECT_LE(voran_report.dt, 0.0801f);
  EXPECT_LT(voran_report.passes, 20);
}

// Only a first evaluation that indexes nothing sets the lower flag at DT
// 0.03: the pass is repeated with 5 cycles, which then has no equations.
TEST_F(VoranTest, TheLowerFlagAtTheSmallestToleranceRepeatsWithCycles) {
  const auto fx = read_voran("voran_lab6.txt");
  hand_over(fx.tth);
  start(kCubic, {4.25f, 90, 4.25f, 90, 4.25f, 90});
  EXPECT_EQ(run(), -111);
  const auto cond = file_lines("condens.out");
  EXPECT_EQ(count_in(cond, " Input data."), 2);
  EXPECT_EQ(count_in(cond, " 24 lines are unindexed."), 1);
  EXPECT_TRUE(has_line(cond, "  Number of eq less than number of parameters."));
  EXPECT_EQ(voran_report.passes, 2);
}

// Tetragonal, hexagonal, monoclinic and triclinic cells refine back from a
// start 0.05 % and 0.05 degree off (gemmi lines with small errors).
TEST_F(VoranTest, EverySystemRefinesBackToItsCell) {
  std::ifstream in(data_path("voran_systems.txt"));
  std::string line;
  std::getline(in, line);
  std::string word;
  while (in >> word) {
    ASSERT_EQ(word, "cell");
    int system = 0, n = 0;
    std::array<double, 6> cell{};
    in >> system;
    for (double& v : cell) in >> v;
    in >> n;
    std::vector<double> tth;
    for (int i = 0; i < n; ++i) {
      double t;
      int h, k, l;
      in >> t >> h >> k >> l;
      tth.push_back(t);
    }
    SCOPED_TRACE("system " + std::to_string(system));
    reset_indexing_trials();
    reset_peakhkl();
    hand_over(tth);
    const auto off = [](double v, bool angle) { return static_cast<float>(angle ? (v == 90.0 || v == 120.0 ? v : v + 0.05) : v * 1.0005); };
    start(system, {off(cell[0], false), off(cell[3], true), off(cell[1], false), off(cell[4], true), off(cell[2], false),
                   off(cell[5], true)});
    EXPECT_EQ(run(), 0);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(voran_report.cell[static_cast<std::size_t>(i)], cell[static_cast<std::size_t>(i)], 0.003) << i;
    for (int i = 3; i < 6; ++i)
      EXPECT_NEAR(voran_report.cell[static_cast<std::size_t>(i)], cell[static_cast<std::size_t>(i)], 0.05) << i;
    EXPECT_LE(voran_report.nix, 2);
    EXPECT_GT(voran_report.m20, 0);
  }
}

// An axis to halve given with the lattice field at entry: the doubled c of
// a tetragonal start cell (held second) is halved before the refinement.
TEST_F(VoranTest, AnAxisNamedAtEntryIsHalvedFirst) {
  std::ifstream in(data_path("voran_systems.txt"));
  std::string line, word;
  std::getline(in, line);
  int system = 0, n = 0;
  std::array<double, 6> cell{};
  in >> word >> system;
  for (double& v : cell) in >> v;
  in >> n;
  ASSERT_EQ(system, kTetragonal);
  std::vector<double> tth;
  for (int i = 0; i < n; ++i) {
    double t;
    int h, k, l;
    in >> t >> h >> k >> l;
    tth.push_back(t);
  }
  hand_over(tth);
  start(kTetragonal, {4.596f, 90, 4.596f, 90, 2.0f * 2.960f, 90});
  dataopts.lattice_field = "PC/2";
  EXPECT_EQ(run(), 0);
  EXPECT_NEAR(voran_report.cell[2], cell[2], 0.003);
  EXPECT_EQ(voran_report.nix, 0);
  // The listing shows the start cell as given.
  EXPECT_TRUE(listing_has(" A     =   4.59600   B    =   4.59600   C     =   5.92000"));
  EXPECT_EQ(dataopts.lattice_field, "P   ");
}

}  // namespace
}  // namespace pulx::test
