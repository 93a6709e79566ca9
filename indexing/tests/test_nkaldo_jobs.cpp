// Indexing jobs through the built program: %data finds the peaks (or
// reads a supplied two-theta list), %nkaldo runs its series of shifted
// runs and prints the solution table sorted by M'(20).  Row 1 is compared
// with the known cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "indexing/reduced_cell.h"
#include <fstream>

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::measured_data_file;
using testkit::RunOptions;
using testkit::run_job;

// One row of the printed solution table.
struct Row {
  int sol = 0;
  double mprime = 0;
  int m20 = 0;
  std::array<double, 6> cell{};  // a, b, c, alpha, beta, gamma
  double shift = 0;
  int nix = 0;
};

std::vector<Row> solution_rows(const JobRun& r) {
  std::vector<Row> rows;
  const int head = r.find_listing(" Sol. M'20 M20");
  if (head < 0) return rows;
  for (std::size_t i = static_cast<std::size_t>(head) + 2; i < r.listing.size(); ++i) {
    const std::string& l = r.listing[i];
    if (l.find("NIX is the number") != std::string::npos) break;
    std::istringstream s(l);
    Row w;
    if (!(s >> w.sol >> w.mprime >> w.m20 >> w.cell[0] >> w.cell[1] >> w.cell[2] >> w.cell[3] >> w.cell[4] >>
          w.cell[5] >> w.shift >> w.nix))
      continue;
    rows.push_back(w);
  }
  return rows;
}

int count_containing(const JobRun& r, const std::string& part) { return r.count_listing(part); }

// The largest difference of the three edges from the expected ones in the
// best axis order.
double edge_misfit(const std::array<double, 6>& cell, std::array<double, 3> want) {
  std::array<double, 3> got{cell[0], cell[1], cell[2]};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  double worst = 0;
  for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(got[static_cast<std::size_t>(k)] - want[static_cast<std::size_t>(k)]));
  return worst;
}

std::string pbso4_job(const std::string& control) {
  const auto pattern = measured_data_file("pbso4/pbso4-xray.dat");
  return testkit::pattern_job_start("pbso4",
                                    "wave 1.5406 1.5444 0.5\nalph\nrang 10 160 0.025\njump\npeak\n", pattern) +
         "%nkaldo\n" + control + "%end\n";
}

TEST(NkaldoJobs, MeasuredLeadSulphateWithEighteenTestLines) {
  if (!std::filesystem::exists(measured_data_file("pbso4/pbso4-xray.dat"))) GTEST_SKIP() << "no measured PbSO4";
  const JobRun r = run_job(pbso4_job("use=18,\n"));
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has("  Pulvixan ends ok      ") || r.last_listing_line().find("ends ok") != std::string::npos);
  const int runs = count_containing(r, " Pulvixan  : N-KALDO routine");
  EXPECT_GE(runs, 2);
  // Run 1 without shift, run 2 with the first shift (one pattern step).
  EXPECT_TRUE(r.listing_has("                Applied Theta-zero shift = 0.0000"));
  EXPECT_TRUE(r.listing_has("                Applied Theta-zero shift = 0.0500"));
  EXPECT_EQ(count_containing(r, " WARNING :     Systematic theta-zero shifts"), 1);
  const std::vector<Row> rows = solution_rows(r);
  ASSERT_FALSE(rows.empty()) << r.listing_text();
  const Row& top = rows[0];
  // Orthorhombic: all angles 90, M'(20) = 4 M(20).
  for (int k = 3; k < 6; ++k) EXPECT_DOUBLE_EQ(top.cell[static_cast<std::size_t>(k)], 90.0);
  EXPECT_EQ(static_cast<int>(top.mprime), 4 * top.m20);
  EXPECT_GE(top.m20, 30);
  EXPECT_LE(edge_misfit(top.cell, {8.4798, 5.3979, 6.9596}), 0.02)
      << top.cell[0] << " " << top.cell[1] << " " << top.cell[2];
  const std::string condensed = r.file_text("condens.out");
  EXPECT_NE(condensed.find(" This may be the solution !!! "), std::string::npos);
  std::cout << "PbSO4 use=18: runs " << runs << ", row 1 M(20) " << top.m20 << " shift " << top.shift << " cell "
            << top.cell[0] << " " << top.cell[1] << " " << top.cell[2] << "\n";
}

TEST(NkaldoJobs, MeasuredLeadSulphateWithDefaultControlValues) {
  if (!std::filesystem::exists(measured_data_file("pbso4/pbso4-xray.dat"))) GTEST_SKIP() << "no measured PbSO4";
  const JobRun r = run_job(pbso4_job(""));
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const std::vector<Row> rows = solution_rows(r);
  ASSERT_FALSE(rows.empty()) << r.listing_text();
  const Row& top = rows[0];
  // The PbSO4 lattice, or that lattice with one edge doubled.
  const double plain = edge_misfit(top.cell, {8.48, 5.40, 6.96});
  const double doubled = std::min({edge_misfit(top.cell, {16.96, 5.40, 6.96}), edge_misfit(top.cell, {8.48, 10.80, 6.96}),
                                   edge_misfit(top.cell, {8.48, 5.40, 13.92})});
  EXPECT_LE(std::min(plain, doubled), 0.03) << top.cell[0] << " " << top.cell[1] << " " << top.cell[2];
  std::cout << "PbSO4 default: row 1 " << (plain <= 0.03 ? "the PbSO4 lattice" : "a doubled cell") << ", M(20) "
            << top.m20 << "\n";
}

TEST(NkaldoJobs, MeasuredCimetidineIsMonoclinic) {
  const auto pattern = measured_data_file("cimetidine/cimetidine-xray.dat");
  if (!std::filesystem::exists(pattern)) GTEST_SKIP() << "no measured cimetidine";
  const JobRun r = run_job(testkit::pattern_job_start("cim", "wave 1.52904\nrang 8.01 84.99 0.01\njump\npeak\n",
                                                      pattern) +
                           "%nkaldo\n%end\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const std::vector<Row> rows = solution_rows(r);
  ASSERT_FALSE(rows.empty()) << r.listing_text();
  const Row& top = rows[0];
  EXPECT_EQ(static_cast<int>(top.mprime), 3 * top.m20);
  EXPECT_GE(top.m20, 50);
  // The conventional monoclinic cell is the reduced reference cell here.
  const std::array<double, 6> want{10.394, 18.819, 6.825, 90.0, 106.44, 90.0};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(top.cell[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], 0.03);
  for (int k = 3; k < 6; ++k) EXPECT_NEAR(top.cell[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], 0.1);
  const std::string condensed = r.file_text("condens.out");
  EXPECT_NE(condensed.find("Reduced form number ="), std::string::npos);
  EXPECT_NE(condensed.find(" *** Conventional cell  (Metric symmetry) *** "), std::string::npos);
  EXPECT_NE(condensed.find("      Monoclinic P"), std::string::npos);
  std::cout << "cimetidine: row 1 M(20) " << top.m20 << " cell " << top.cell[0] << " " << top.cell[1] << " "
            << top.cell[2] << " beta " << top.cell[4] << "\n";
}

// A supplied two-theta list from the engine fixtures (gemmi positions with
// errors up to 0.01 degree) on a flat dummy pattern.
struct Simulated {
  std::string name;
  std::array<double, 6> niggli{};
  std::vector<double> tth;
};
Simulated read_fixture(const std::string& name) {
  Simulated s;
  s.name = name;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/indexing/tests/data/engine_" + name + ".txt");
  std::string l;
  while (std::getline(in, l)) {
    if (l.rfind("# niggli", 0) == 0) {
      std::istringstream t(l.substr(8));
      for (double& v : s.niggli) t >> v;
    }
    if (l.empty() || l[0] == '#') continue;
    std::istringstream t(l);
    double x = 0;
    if (t >> x) s.tth.push_back(x);
  }
  return s;
}

JobRun run_simulated(const Simulated& s, const std::string& cards = "") {
  RunOptions o;
  std::string flat;
  for (int r = 0; r < 551; ++r) {
    for (int k = 0; k < 10; ++k) flat += "     100";
    flat += "\n";
  }
  o.files["flat.dat"] = flat;
  std::string peaks;
  for (double t : s.tth) peaks += std::to_string(t) + "\n";
  o.files["peaks.txt"] = peaks;
  return run_job("%job " + s.name + "\n%structure " + s.name +
                     "\n%nowindow\n%data\nwave 1.5406\nrang 10 120 0.02\npatt flat.dat\nextef peaks.txt\n2-th\n"
                     "%nkaldo\n" + cards + "%end\n",
                 o);
}

TEST(NkaldoJobs, SimulatedPatternsOfSeveralSystems) {
  struct Case {
    std::string name;
    int factor;        // M'(20) / M(20) of the system
    bool exact_cell;   // high symmetry: the cell itself within 0.005 A
    std::string says;  // a listing line the run must print, if any
  };
  const std::vector<Case> cases = {
      {"pa3", 6, true, ""},
      {"rutile", 5, true, ""},
      {"zno", 5, true, ""},
      {"corundum", 5, true, "                        Probable R-centred cell        "},
      {"pbso4", 4, true, ""},
      {"mono", 3, false, ""},
      {"cim", 3, false, ""},
      {"tric", 1, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Simulated s = read_fixture(c.name);
    ASSERT_GT(s.tth.size(), 15u);
    const JobRun r = run_simulated(s);
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    const std::vector<Row> rows = solution_rows(r);
    ASSERT_FALSE(rows.empty()) << r.listing_text();
    const Row& top = rows[0];
    std::cout << c.name << ": row 1 M(20) " << top.m20 << " shift " << top.shift << " cell " << top.cell[0] << " "
              << top.cell[1] << " " << top.cell[2] << " " << top.cell[3] << " " << top.cell[4] << " " << top.cell[5]
              << "\n";
    EXPECT_EQ(static_cast<int>(top.mprime), c.factor * top.m20);
    if (!c.says.empty()) EXPECT_TRUE(r.listing_has(c.says)) << r.listing_text();
    const CellReduction red = reduce_cell(top.cell, 0);
    const std::array<double, 6>& got = c.exact_cell ? top.cell : red.reduced;
    std::array<double, 6> want = s.niggli;
    if (c.exact_cell) {
      // Niggli order of the fixture (shortest first) against a, b, c of the row.
      EXPECT_LE(edge_misfit(got, {want[0], want[1], want[2]}), 0.005);
      if (c.name == "zno") EXPECT_DOUBLE_EQ(got[5], 120.0);
    } else {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], 0.02);
      for (int k = 3; k < 6; ++k) EXPECT_NEAR(got[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], 0.2);
    }
  }
}

// Simulated powder profiles (tools/make_indexing_patterns.sh: Cu
// K-alpha1, Poisson noise): %data's automatic search finds the peaks, as
// on a measured pattern, and %nkaldo indexes them.  Row 1 is compared with
// the true cell (orthorhombic) or its Niggli cell (monoclinic) of the
// engine fixtures.
TEST(NkaldoJobs, SimulatedProfilesThroughThePeakSearch) {
  struct Case {
    std::string name;
    std::string range;
    int factor;
    bool exact_cell;
  };
  const std::vector<Case> cases = {{"pbso4", "rang 10 80 0.02\n", 4, true}, {"cim", "rang 5 50 0.01\n", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Simulated s = read_fixture(c.name);
    const std::filesystem::path pattern =
        std::filesystem::path(PULX_SOURCE_DIR) / "indexing" / "tests" / "data" / ("sim_" + c.name + ".dat");
    const JobRun r =
        run_job(testkit::pattern_job_start(c.name, "wave 1.5406\n" + c.range + "peak\n", pattern) + "%nkaldo\n%end\n");
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    const std::vector<Row> rows = solution_rows(r);
    ASSERT_FALSE(rows.empty()) << r.listing_text();
    const Row& top = rows[0];
    std::cout << c.name << " profile: row 1 M(20) " << top.m20 << " shift " << top.shift << " cell " << top.cell[0]
              << " " << top.cell[1] << " " << top.cell[2] << " beta " << top.cell[4] << "\n";
    EXPECT_EQ(static_cast<int>(top.mprime), c.factor * top.m20);
    EXPECT_GE(top.m20, 30);
    if (c.exact_cell) {
      EXPECT_LE(edge_misfit(top.cell, {s.niggli[0], s.niggli[1], s.niggli[2]}), 0.005);
      for (int k = 3; k < 6; ++k) EXPECT_DOUBLE_EQ(top.cell[static_cast<std::size_t>(k)], 90.0);
    } else {
      const CellReduction red = reduce_cell(top.cell, 0);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(red.reduced[static_cast<std::size_t>(k)], s.niggli[static_cast<std::size_t>(k)], 0.02);
      for (int k = 3; k < 6; ++k)
        EXPECT_NEAR(red.reduced[static_cast<std::size_t>(k)], s.niggli[static_cast<std::size_t>(k)], 0.2);
    }
  }
}

// The true and Niggli cells of the simulated patterns of the indexing
// mends (tools/make_indexing_patterns.sh, cctbx).
struct SimCells {
  std::array<double, 6> cell{}, niggli{};
};
SimCells sim_cells(const std::string& name) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/indexing/tests/data/sim_cells.txt");
  std::string l;
  while (std::getline(in, l)) {
    std::istringstream t(l);
    std::string n;
    SimCells c;
    if (!(t >> n) || n != name) continue;
    for (double& v : c.cell) t >> v;
    for (double& v : c.niggli) t >> v;
    return c;
  }
  ADD_FAILURE() << "no cells of " << name;
  return {};
}

JobRun run_profile(const std::string& name, const std::string& directives, const std::string& cards = "") {
  const std::filesystem::path pattern =
      std::filesystem::path(PULX_SOURCE_DIR) / "indexing" / "tests" / "data" / ("sim_" + name + ".dat");
  return run_job(testkit::pattern_job_start(name, "wave 1.5406\n" + directives, pattern) + "%nkaldo\n" + cards +
                 "%end\n");
}

// The largest two-theta among the d-spacings of nkaldo.pea (every peak
// handed to the indexing).
double highest_peak(const JobRun& r) {
  std::istringstream in(r.file_text("nkaldo.pea"));
  double d = 0, intensity = 0, top = 0;
  while (in >> d >> intensity)
    if (d > 0) top = std::max(top, 2.0 * std::asin(1.5406 / (2.0 * d)) * 180.0 / M_PI);
  return top;
}

// "peak" in a batch run hands over the peaks of the whole measured range
// (not the automatic search's first 40 degrees), or of the range "sear"
// gives, and says how many over which range.  Cubic F and P patterns,
// 5-80 degrees: row 1 is the cubic cell.
TEST(NkaldoJobs, TheWholePatternsPeaksIndexCubicCells) {
  for (const std::string name : {"fm3m", "pa3"}) {
    SCOPED_TRACE(name);
    const SimCells want = sim_cells(name);
    const JobRun r = run_profile(name, "rang 5 80 0.01\npeak\n");
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    const int at = r.find_listing(" peaks found between    5.000 and   80.000 degrees 2-theta are handed to the indexing");
    ASSERT_GE(at, 0) << r.listing_text();
    EXPECT_GE(std::stoi(r.listing[static_cast<std::size_t>(at)]), 20);
    EXPECT_GT(highest_peak(r), 70.0);
    const std::vector<Row> rows = solution_rows(r);
    ASSERT_FALSE(rows.empty()) << r.listing_text();
    const Row& top = rows[0];
    std::cout << name << " whole pattern: row 1 M(20) " << top.m20 << " cell " << top.cell[0] << " " << top.cell[1]
              << " " << top.cell[2] << " shift " << top.shift << "\n";
    EXPECT_EQ(static_cast<int>(top.mprime), 6 * top.m20);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(top.cell[static_cast<std::size_t>(k)], want.cell[0], 0.005);
    for (int k = 3; k < 6; ++k) EXPECT_DOUBLE_EQ(top.cell[static_cast<std::size_t>(k)], 90.0);

    if (name != "fm3m") continue;  // the range of "sear" on one pattern
    const JobRun s = run_profile(name, "rang 5 80 0.01\npeak\nsear 5 60 40 0.5\n");
    ASSERT_EQ(s.exit_status, 0) << s.listing_text();
    EXPECT_GE(s.find_listing(" peaks found between    5.000 and   60.000 degrees 2-theta are handed to the indexing"), 0)
        << s.listing_text();
    EXPECT_LE(highest_peak(s), 60.0);
    EXPECT_GT(highest_peak(s), 50.0);
  }
}

// Published cubic structures (tools/indexing_structures.py, CUBIC: In2O3
// I a -3, Mo3Sb7 I m -3 m, K2PtCl6 F m -3 m, pyrite P a -3, LaB6 P m -3 m)
// by both roads: the simulated profile through "peak", and the first 30
// line positions (errors up to 0.01 degree) supplied on a flat pattern.
// A body-centred cubic cell of edge a gives the lines of the tetragonal
// cell a/sqrt(2) x a/sqrt(2) x a/2, a primitive one those of a/sqrt(2) x
// a/sqrt(2) x a: row 1 is the cubic cell all the same, its edge within
// 0.005 A, every line indexed.
TEST(NkaldoJobs, CubicCellsComeFirstByBothRoads) {
  for (const std::string name : {"in2o3", "mo3sb7", "k2ptcl6", "pyrite", "lab6"}) {
    const SimCells want = sim_cells(name);
    for (const bool peak_road : {true, false}) {
      SCOPED_TRACE(name + (peak_road ? " through peak" : " as a line list"));
      JobRun r;
      if (peak_road) {
        r = run_profile(name, "rang 10 120 0.02\npeak\n");
      } else {
        Simulated s;
        s.name = name;
        std::ifstream in(std::string(PULX_SOURCE_DIR) + "/indexing/tests/data/cubic_lines_" + name + ".txt");
        std::string l;
        while (std::getline(in, l))
          if (!l.empty() && l[0] != '#') s.tth.push_back(std::stod(l));
        ASSERT_GE(s.tth.size(), 20u);
        r = run_simulated(s);
      }
      ASSERT_EQ(r.exit_status, 0) << r.listing_text();
      const std::vector<Row> rows = solution_rows(r);
      ASSERT_FALSE(rows.empty()) << r.listing_text();
      const Row& top = rows[0];
      std::cout << name << (peak_road ? " peak" : " lines") << ": " << rows.size() << " rows, row 1 M'(20) "
                << top.mprime << " cell " << top.cell[0] << " " << top.cell[1] << " " << top.cell[2] << " NIX "
                << top.nix << "\n";
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(top.cell[static_cast<std::size_t>(k)], want.cell[0], 0.005);
      for (int k = 3; k < 6; ++k) EXPECT_DOUBLE_EQ(top.cell[static_cast<std::size_t>(k)], 90.0);
      EXPECT_EQ(static_cast<int>(top.mprime), 6 * top.m20);
      EXPECT_EQ(top.nix, 0);
    }
  }
}

// Monoclinic P and C patterns through "peak": row 1 is the reduced
// setting of the lattice.
TEST(NkaldoJobs, MonoclinicPatternsListTheReducedSettingFirst) {
  for (const std::string name : {"p2c", "p21n", "c2c"}) {
    SCOPED_TRACE(name);
    const SimCells want = sim_cells(name);
    const JobRun r = run_profile(name, "rang 5 80 0.02\npeak\n");
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    const std::vector<Row> rows = solution_rows(r);
    ASSERT_FALSE(rows.empty()) << r.listing_text();
    const Row& top = rows[0];
    std::cout << name << ": row 1 M(20) " << top.m20 << " cell " << top.cell[0] << " " << top.cell[1] << " "
              << top.cell[2] << " beta " << top.cell[4] << "\n";
    EXPECT_EQ(static_cast<int>(top.mprime), 3 * top.m20);
    EXPECT_LT(top.cell[4], 120.0);
    const CellReduction red = reduce_cell(top.cell, 0);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(red.reduced[static_cast<std::size_t>(k)], want.niggli[static_cast<std::size_t>(k)], 0.01);
    for (int k = 3; k < 6; ++k)
      EXPECT_NEAR(red.reduced[static_cast<std::size_t>(k)], want.niggli[static_cast<std::size_t>(k)], 0.1);
  }
}

// A USE card alone: IQ follows it (USE - 3) and the measured PbSO4 peaks
// are indexed.
TEST(NkaldoJobs, AUseCardAloneIndexesTheMeasuredLeadSulphate) {
  if (!std::filesystem::exists(measured_data_file("pbso4/pbso4-xray.dat"))) GTEST_SKIP() << "no measured PbSO4";
  const JobRun r = run_job(pbso4_job("use=13,\n"));
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_NE(r.file_text("condens.out").find(" Number of test lines=   13 IQ required=   10"), std::string::npos);
  const std::vector<Row> rows = solution_rows(r);
  ASSERT_FALSE(rows.empty()) << r.listing_text();
  EXPECT_LE(edge_misfit(rows[0].cell, {8.4798, 5.3979, 6.9596}), 0.02)
      << rows[0].cell[0] << " " << rows[0].cell[1] << " " << rows[0].cell[2];
}

// The lines of an R -3 c cell (a 8.5, c 22.0; 30 lines with errors up to
// 0.01 degree): the monoclinic cell of half its volume indexes them all,
// and its rhombohedral check gives the hexagonal cell, which enters the
// table on its own M-test: row 1, every line indexed.
TEST(NkaldoJobs, TheRhombohedralLineListGivesTheHexagonalCellFirst) {
  Simulated s;
  s.name = "r3c";
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/indexing/tests/data/rhombohedral_lines_r3c.txt");
  std::string l;
  while (std::getline(in, l))
    if (!l.empty() && l[0] != '#') s.tth.push_back(std::stod(l));
  ASSERT_EQ(s.tth.size(), 30u);
  const JobRun r = run_simulated(s);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const std::vector<Row> rows = solution_rows(r);
  ASSERT_FALSE(rows.empty()) << r.listing_text();
  const Row& top = rows[0];
  std::cout << "R -3 c lines: row 1 M(20) " << top.m20 << " NIX " << top.nix << " cell " << top.cell[0] << " "
            << top.cell[1] << " " << top.cell[2] << " gamma " << top.cell[5] << "\n";
  EXPECT_NEAR(top.cell[0], 8.5, 0.005);
  EXPECT_NEAR(top.cell[1], 8.5, 0.005);
  EXPECT_NEAR(top.cell[2], 22.0, 0.01);
  EXPECT_DOUBLE_EQ(top.cell[5], 120.0);
  EXPECT_EQ(top.nix, 0);
  EXPECT_EQ(static_cast<int>(top.mprime), 5 * top.m20);
}

// Cards, line lists and peak positions the indexing cannot work with end
// the job in error with a message naming the card, the count or the peak;
// no table of "plausible solutions" is printed.
TEST(NkaldoJobs, BadCardsLineCountsAndPeaksEndInError) {
  const Simulated pb = read_fixture("pbso4");
  std::vector<double> lines = pb.tth;
  struct Case {
    std::string cards;
    std::vector<double> peaks;
    std::string message;  // a part of the error box
  };
  auto with = [&](std::vector<double> v) { return v; };
  std::vector<double> negative = lines, zero = lines, beyond = lines;
  negative[1] = -14.2;
  zero.insert(zero.begin(), 0.0);
  beyond.push_back(190.0);
  const std::vector<Case> cases = {
      {"foo=1,", lines, "Card: FOO=1"},
      {"use=abc,", lines, "Card: USE=ABC"},
      {"use=13 iq=10,", lines, "Card: USE=13IQ=10"},
      {"use=12345678901234567890123456789,", lines, "Card: USE=1234567890"},
      {"d1=-0.001,", lines, "card D1=-0.001: D1 must be above 0."},
      {"iq=100,", lines, "card IQ=100: IQ must not exceed"},
      {"cem=0,", lines, "card CEM=0: CEM must be above 0."},
      {"wave=0,", lines, "card WAVE=0: WAVE must be above 0."},
      {"wave=-1.5406,", lines, "card WAVE=-1.5406: WAVE must be above 0."},
      {"vol=0,", lines, "card VOL=0: VOL must not be 0"},
      {"zeroset=100000,", lines, "card ZEROSET=100000:"},
      {"", with({lines.begin(), lines.begin() + 3}), "Too few lines for N-KALDO:  3 lines"},
      {"", with({lines.begin(), lines.begin() + 2}), "Too few lines for N-KALDO:  2 lines"},
      {"", negative, "Peak   2 of the list handed to the indexing has 2-theta = -14.2"},
      {"", zero, "Peak   1 of the list handed to the indexing has 2-theta = 0:"},
      {"", beyond, "has 2-theta = 190:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cards.empty() ? c.message : c.cards);
    Simulated s = pb;
    s.tth = c.peaks;
    const JobRun r = run_simulated(s, c.cards.empty() ? "" : c.cards + "\n");
    // The refusal comes before any trial: the run ends by itself (the run
    // kit's timeout is the hang check; its duration is a benchmark's matter).
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1) << r.listing_text();
    EXPECT_NE(r.last_listing_line().find("Pulvixan ends in error"), std::string::npos);
    // A supplied angle may also be refused where %data reads the list:
    // then the message names the peaks file.
    const bool peak_row = c.message.find("2-theta") != std::string::npos;
    EXPECT_TRUE(r.has_message(c.message) || (peak_row && r.has_message("peaks.txt"))) << r.listing_text();
    EXPECT_LT(r.find_listing("Total number of plausible solutions"), 0);
    EXPECT_LT(r.find_listing("Number of plausible solutions"), 0);
  }
}

}  // namespace
}  // namespace pulx
