// %zmatrix run by the built program: groups hung on located atoms of the
// measured PbSO4 patterns (X-ray and neutron) and of the measured
// cimetidine pattern, a ring closed on the exact simulated biphenyl
// fixture, and the stage's edge cases (no group, auto, a species the
// content lacks, stores without counts or without a model).
//
// The added atoms are compared with the sites they should find: the
// published O3 of PbSO4 (the COD file beside the pattern), C8 and C9 of
// the reference cimetidine molecule, the three deleted ring atoms of the
// fixture.  The fragment atoms of a solution may stand at another of the
// origins the space group allows; the comparison takes the origin that
// brings the fragment's own atoms nearest.
#include <gtest/gtest.h>

#include <future>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "normal/testkit/structure_fixture.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::run_job;

const char* const kPbso4Xray =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";
const char* const kPbso4Neutron =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nneut\nwave 1.909\nrang 10 155.95 0.05\njump\n"
    "form (10i6)\n";
const char* const kCimetidine =
    "cell 10.394 18.819 6.825 90 106.44 90\nspac p 21/a\ncont c 40 n 24 s 4 h 64\nwave 1.52904\n"
    "rang 8.01 84.99 0.01\njump\n";
const char* const kBiphenyl = "cell 9.2 7.6 25.6 90 97 90\nspac p 21/c\ncont c 48 cl 4\nwave 1.5406\nrang 5 70 0.02\njump\n";

std::string trimmed(const std::string& line) { return line.substr(0, line.find_last_not_of(' ') + 1); }

struct Atom {
  std::string label;
  float x[3];
};

// The atoms of a listed " Feasible solution #" block (symbol, x, y, z).
std::vector<Atom> solution(const JobRun& r, int n) {
  std::ostringstream head;
  head << " Feasible solution #" << std::setw(6) << n << " minimum errep";
  std::vector<Atom> atoms;
  const int at = r.find_listing(head.str());
  if (at < 0) return atoms;
  for (std::size_t k = static_cast<std::size_t>(at) + 1; k < r.listing.size(); ++k) {
    std::istringstream s(r.listing[k]);
    Atom a;
    if (!(s >> a.label >> a.x[0] >> a.x[1] >> a.x[2])) break;
    atoms.push_back(a);
  }
  return atoms;
}

// The figure of merit of solution n's heading line.
double solution_fom(const JobRun& r, int n) {
  std::ostringstream head;
  head << " Feasible solution #" << std::setw(6) << n << " minimum errep";
  const int at = r.find_listing(head.str());
  return at < 0 ? -1.0 : std::stod(r.listing[static_cast<std::size_t>(at)].substr(head.str().size()));
}

// The group and cell of the distances.
void set_crystal(const char* group, float a, float b, float c, float beta) {
  ASSERT_EQ(set_space_group(group), 0);
  cellmet.a = a, cellmet.b = b, cellmet.c = c;
  cellmet.alpha = cellmet.gamma = 90.0f;
  cellmet.beta = beta;
  specmet.setup_flag = -1;
  setup_cell_metric();
}

// The distances from `sites` (each the nearest of the added atoms, over
// the operators and translations) at the allowed origin (0 or 1/2 along
// each axis) that brings the fragment's sites nearest the solution's first
// atoms.
std::vector<double> added_distances(const std::vector<Atom>& sol, const std::vector<Atom>& fragment,
                                    const std::vector<Atom>& sites) {
  double best_sum = 1e18;
  std::vector<double> best;
  for (int o = 0; o < 8; ++o) {
    const float shift[3] = {0.5f * (o & 1), 0.5f * ((o >> 1) & 1), 0.5f * ((o >> 2) & 1)};
    auto moved = [&](const Atom& a) {
      std::array<float, 3> p{};
      for (int c = 0; c < 3; ++c) p[c] = a.x[c] + shift[c];
      return p;
    };
    double sum = 0.0;
    for (std::size_t i = 0; i < fragment.size() && i < sol.size(); ++i)
      sum += testkit::nearest_image_distance(moved(fragment[i]).data(), sol[i].x);
    if (sum >= best_sum) continue;
    best_sum = sum;
    best.clear();
    for (const Atom& s : sites) {
      double d = 1e9;
      for (std::size_t i = fragment.size(); i < sol.size(); ++i)
        d = std::min(d, testkit::nearest_image_distance(moved(s).data(), sol[i].x));
      best.push_back(d);
    }
  }
  return best;
}

std::string fragment_file(const std::vector<Atom>& atoms) {
  std::ostringstream f;
  f.setf(std::ios::fixed);
  f.precision(6);
  for (const Atom& a : atoms) f << a.label << " " << a.x[0] << " " << a.x[1] << " " << a.x[2] << " 3.0\n";
  return f.str();
}

// The published PbSO4 sites, in the order of the fragment (Pb, S, O1, O2)
// and O3.
std::vector<Atom> pbso4_fragment() {
  return {{"Pb1", {0.1882f, 0.25f, 0.167f}},
          {"S1", {0.437f, 0.75f, 0.186f}},
          {"O1", {0.595f, 0.75f, 0.1f}},
          {"O2", {0.319f, 0.75f, 0.043f}}};
}
const Atom kO3 = {"O3", {0.415f, 0.974f, 0.306f}};

JobRun pbso4_job(const char* directives, const std::string& pattern_name, const std::vector<Atom>& fragment,
                 const std::string& group_lines) {
  const fs::path pattern = testkit::measured_data_file("pbso4/" + pattern_name);
  testkit::RunOptions o;
  o.files["pbso4.frg"] = fragment_file(fragment);
  return run_job(testkit::pattern_job_start("pbso4", directives, pattern) + "%extraction\n%zmatrix\nfrag pbso4.frg\n" +
                     group_lines + "%end\n",
                 o);
}

// A chain of one oxygen on S, O1 and O2 (distance 1.47 A, angle 109.5,
// the torsion free) finds the O3 site; five sweeps, five solutions.  The
// import lists the atoms by species weight, which differs between the
// roads: the fragment file is written in that order, and `chain` names S,
// O1 and O2 by their numbers in it.
void expect_pbso4_o3(const char* road, const char* directives, const std::string& pattern_name,
                     const std::vector<Atom>& fragment, const std::string& chain, int least_solutions) {
  if (!fs::exists(testkit::measured_data_file("pbso4/" + pattern_name)))
    GTEST_SKIP() << "the measured data are not here";
  JobRun r = pbso4_job(directives, pattern_name, fragment, chain + "\ndist 1.47\nangl 109.5\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends ok");
  const std::string count_head = "  Number of feasible solutions:";
  const int at = r.find_listing(count_head);
  ASSERT_GE(at, 0) << r.listing_text();
  const int solutions = std::stoi(r.listing[static_cast<std::size_t>(at)].substr(count_head.size()));
  EXPECT_GE(solutions, least_solutions) << road;
  EXPECT_LE(solutions, 5) << road;
  EXPECT_TRUE(r.listing_has(" NVOLTET" + std::string(12 - std::to_string(solutions).size(), ' ') + std::to_string(solutions)));
  set_crystal("p n m a", 8.482f, 5.398f, 6.959f, 90.0f);
  for (int n = 1; n <= solutions; ++n) {
    const auto sol = solution(r, n);
    ASSERT_EQ(sol.size(), 5u) << n;
    EXPECT_EQ(sol[4].label, "o");
    const auto d = added_distances(sol, fragment, {kO3});
    std::cout << road << ": solution " << n << " erreint " << solution_fom(r, n) << ", added O " << d[0]
              << " A from O3\n";
    if (n == 1) EXPECT_LT(d[0], 0.25) << road;
  }
  // Ranked: the figures of merit do not decrease.
  for (int n = 2; n <= solutions; ++n) EXPECT_LE(solution_fom(r, n - 1), solution_fom(r, n));
}

TEST(ZmatrixJobs, MeasuredPbso4XrayChainFindsO3) {
  // X-ray weights: Pb, S, O1, O2.
  expect_pbso4_o3("PbSO4 X-ray", kPbso4Xray, "pbso4-xray.dat", pbso4_fragment(), "chai 1 o 2 3 4", 5);
}

TEST(ZmatrixJobs, MeasuredPbso4NeutronChainFindsO3) {
  // Neutron scattering lengths: Pb, O1, O2, S.  Here cluster recognition
  // of the first accepted trial moves the anchors to other images: unless
  // every trial starts from the model's own positions, the first sweep
  // keeps no trial and four solutions are left.
  const auto f = pbso4_fragment();
  expect_pbso4_o3("PbSO4 neutron", kPbso4Neutron, "pbso4-neutron.dat", {f[0], f[2], f[3], f[1]}, "chai 1 o 4 2 3", 5);
}

// The reference cimetidine molecule (tools/oracles/cimetidine_reference_molecule.py).
std::vector<Atom> cimetidine_reference() {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/cimetidine_reference.txt");
  std::vector<Atom> atoms;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Atom a;
    s >> a.label >> a.x[0] >> a.x[1] >> a.x[2];
    atoms.push_back(a);
  }
  return atoms;
}

TEST(ZmatrixJobs, MeasuredCimetidineChainFindsC8AndC9) {
  const fs::path pattern = testkit::measured_data_file("cimetidine/cimetidine-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here";
  const auto ref = cimetidine_reference();
  ASSERT_EQ(ref.size(), 17u);
  std::vector<Atom> fragment, wanted;
  for (const Atom& a : ref) (a.label == "C8" || a.label == "C9" ? wanted : fragment).push_back(a);
  ASSERT_EQ(fragment.size(), 15u);
  // The fragment file lists the atoms in species order (S, N, C), which
  // the import keeps: N7 is atom 5, C3 atom 9, N2 atom 2.
  std::vector<Atom> ordered;
  for (const char* e : {"S", "N", "C"})
    for (const Atom& a : fragment)
      if (a.label.rfind(e, 0) == 0) ordered.push_back(a);
  auto number = [&](const std::string& label) {
    for (std::size_t i = 0; i < ordered.size(); ++i)
      if (ordered[i].label == label) return static_cast<int>(i) + 1;
    return 0;
  };
  ASSERT_EQ(number("N7"), 5);
  ASSERT_EQ(number("C3"), 9);
  ASSERT_EQ(number("N2"), 2);
  testkit::RunOptions o;
  o.files["cimetidine.frg"] = fragment_file(ordered);
  const auto t0 = std::chrono::steady_clock::now();
  JobRun r = run_job(testkit::pattern_job_start("cimetidine", kCimetidine, pattern) +
                         "%extraction\n%zmatrix\nfrag cimetidine.frg\nchai 2 c 5 9 2\ndist 1.529 1.466\nangl 109.5 120\n"
                         "%end\n",
                     o);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends ok");
  EXPECT_TRUE(r.listing_has("  Number of feasible solutions:       5"));
  set_crystal("p 21/a", 10.394f, 18.819f, 6.825f, 106.44f);
  const auto sol = solution(r, 1);
  ASSERT_EQ(sol.size(), 17u);
  const auto d = added_distances(sol, ordered, wanted);
  std::cout << "cimetidine: erreint " << solution_fom(r, 1) << ", C8 " << d[0] << " A, C9 " << d[1] << " A; job "
            << seconds << " s\n";
  EXPECT_LT(d[0], 0.3);
  EXPECT_LT(d[1], 0.3);
}

// The biphenyl fixture (tools/oracles/zmatrix_biphenyl_fixture.py) with
// C10, C11 and C12 of ring B deleted.
std::vector<Atom> biphenyl() {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/zmatrix_biphenyl.txt");
  std::vector<Atom> atoms;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key != "atom") continue;
    Atom a;
    s >> a.label >> a.x[0] >> a.x[1] >> a.x[2];
    atoms.push_back(a);
  }
  return atoms;
}

JobRun biphenyl_job(const std::string& group_lines, std::vector<Atom>& fragment, std::vector<Atom>& deleted,
                    const std::vector<std::string>& removed = {"C10", "C11", "C12"}) {
  fragment.clear();
  deleted.clear();
  for (const Atom& a : biphenyl())
    (std::find(removed.begin(), removed.end(), a.label) != removed.end() ? deleted : fragment).push_back(a);
  testkit::RunOptions o;
  o.files["biphenyl.frg"] = fragment_file(fragment);
  const fs::path pattern = fs::path(PULX_SOURCE_DIR) / "dspace/search/tests/fixtures/zmatrix_biphenyl.dat";
  return run_job(testkit::pattern_job_start("biphenyl", kBiphenyl, pattern) + "%extraction\n%zmatrix\nfrag biphenyl.frg\n" +
                     group_lines + "%end\n",
                 o);
}

TEST(ZmatrixJobs, PlanarRingClosesOnThreeRemainingAtoms) {
  std::vector<Atom> fragment, deleted;
  // C7, C8, C9 are atoms 8, 9, 10 (Cl1 and C1..C6 before them).
  JobRun r = biphenyl_job("ring 3 c 8 9 10\ndist 1.39 1.39 1.39 1.39\nangl 120 120 120 120\ntors plan\n", fragment,
                          deleted);
  ASSERT_EQ(fragment.size(), 10u);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  // The evaluations' lines: the starting one after the counter's reset,
  // then the accepted trials by number (the random pass's single trial is
  // evaluation 2).
  const int first = r.find_listing("  errep minimized function");
  ASSERT_GE(first, 0);
  EXPECT_EQ(trimmed(r.listing[static_cast<std::size_t>(first)]).substr(26 + 25), " trial : starting");
  const int erreint = r.find_listing("  erreint minimized function", first);
  ASSERT_GE(erreint, 0);
  EXPECT_EQ(trimmed(r.listing[static_cast<std::size_t>(erreint)]).substr(28 + 25), " trial : starting");
  const int second = r.find_listing(" trial #", first);
  ASSERT_GE(second, 0);
  EXPECT_EQ(r.listing[static_cast<std::size_t>(second)].substr(r.listing[static_cast<std::size_t>(second)].find(" trial #")),
            " trial #      2");
  EXPECT_TRUE(r.listing_has(" NVOLTET           5"));
  EXPECT_TRUE(r.listing_has("  Number of feasible solutions:       5"));
  set_crystal("p 21/c", 9.2f, 7.6f, 25.6f, 97.0f);
  const auto sol = solution(r, 1);
  ASSERT_EQ(sol.size(), 13u);
  const auto d = added_distances(sol, fragment, deleted);
  std::cout << "biphenyl ring: C10 " << d[0] << " A, C11 " << d[1] << " A, C12 " << d[2] << " A\n";
  for (double v : d) EXPECT_LT(v, 0.1);
  // The fragment's atoms stay where they were.
  for (std::size_t i = 0; i < fragment.size(); ++i)
    EXPECT_LT(testkit::nearest_image_distance(fragment[i].x, sol[i].x), 5e-3) << fragment[i].label;
}

// Ring B as a cycle of six new atoms hung on C1, C2 and C3 of ring A
// (atoms 2, 3, 4): closure B12-B7 1.39 A and 120 degrees, C1-C7 1.49 A,
// the torsions of the fixture (rows B12 B11 B10 B9 B8 B7 C1 C2 C3; 0.01
// for the planar ones, since 0 would be free).  Every value is given: one
// trial in the random pass.  Each sweep puts the cycle's type back, so
// every sweep places it.
TEST(ZmatrixJobs, CycleOfSixClosesRingBOnRingA) {
  std::vector<Atom> fragment, deleted;
  JobRun r = biphenyl_job(
      "cycl 6 c 2 3 4\ndist 1.39 1.39 1.39 1.39 1.39 1.39 1.49\nangl 120 120 120 120 120 120 120\n"
      "tors 0.01 0.01 0.01 -180 145 180\n",
      fragment, deleted, {"C7", "C8", "C9", "C10", "C11", "C12"});
  ASSERT_EQ(fragment.size(), 7u);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has(" NVOLTET           5"));
  EXPECT_EQ(r.count_listing("  The selected atomic chain"), 5);
  set_crystal("p 21/c", 9.2f, 7.6f, 25.6f, 97.0f);
  const auto sol = solution(r, 1);
  ASSERT_EQ(sol.size(), 13u);
  const auto d = added_distances(sol, fragment, deleted);
  std::cout << "biphenyl cycle:";
  for (std::size_t i = 0; i < d.size(); ++i) std::cout << " " << deleted[i].label << " " << d[i];
  std::cout << " A\n";
  for (double v : d) EXPECT_LT(v, 0.15);
}

// ------------------------------------------------------------- edge cases

// Without a group the sweeps place nothing: the job ends in error before
// them (it listed the model itself five times as "feasible solutions").
TEST(ZmatrixJobs, NoGroupIsAnError) {
  std::vector<Atom> fragment, deleted;
  JobRun r = biphenyl_job("", fragment, deleted);
  EXPECT_EQ(r.exit_status, 1) << r.listing_text();
  EXPECT_TRUE(r.has_message("No group directive (ring, chai or cycl): %zmatrix has nothing to place"));
  EXPECT_FALSE(r.listing_has("  Number of feasible solutions:       5"));
  EXPECT_LT(r.find_listing(" Feasible solution #"), 0);
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends in error");
}

// The overall B of the extraction's store is below 1.0: the stage raises
// it to 1.0 for its sweeps.  The group placement gives each atom the
// default B of that overall B, B w / (s h) with s its species number (o 1,
// s 2, pb 3 by the species order), w the atoms of the content (24) and h
// the sum of their counts over their species numbers (16 + 4/2 + 4/3).
TEST(ZmatrixJobs, DefaultBBelowOneBecomesOneForEveryAtom) {
  if (!fs::exists(testkit::measured_data_file("pbso4/pbso4-xray.dat"))) GTEST_SKIP();
  JobRun r = pbso4_job(kPbso4Xray, "pbso4-xray.dat", pbso4_fragment(), "chai 1 o 2 3 4\ndist 1.47\nangl 109.5\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const double per_species = 1.0 * 24.0 / (16.0 + 4.0 / 2.0 + 4.0 / 3.0);
  for (int n = 1; n <= 5; ++n) {
    const int at = r.find_listing(" Feasible solution #" + std::string(6 - std::to_string(n).size(), ' ') + std::to_string(n));
    ASSERT_GE(at, 0) << n;
    for (int k = 1; k <= 4; ++k) {
      const std::string& l = r.listing[static_cast<std::size_t>(at + k)];
      ASSERT_EQ(l.size(), 4u + 40u) << l;
      const std::string symbol = trimmed(l.substr(0, 4));
      const int s = symbol == "o" ? 1 : symbol == "s" ? 2 : symbol == "pb" ? 3 : 0;
      ASSERT_GT(s, 0) << l;
      EXPECT_NEAR(std::stod(l.substr(34)), per_species / s, 1e-4) << l;
    }
  }
}

// The model of the Fourier road holds a peak without species (code 0):
// each listed solution shows it as a ghost atom, x, y, z and no B.
TEST(ZmatrixJobs, PeakWithoutSpeciesIsListedAsGhostAtom) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP();
  JobRun r = run_job(testkit::pattern_job_start("pbso4", kPbso4Xray, pattern) +
                     "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%zmatrix\nchai 1 o 2\ndist 1.47\n"
                     "angl 109.5\n%end\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(r.count_listing(" Feasible solution #"), 5);
  int ghosts = 0;
  for (const std::string& l : r.listing) {
    if (l.rfind("ghost atom", 0) != 0) continue;
    ++ghosts;
    EXPECT_EQ(l.size(), 10u + 30u) << l;
    std::istringstream s(l.substr(10));
    float x[3];
    EXPECT_TRUE(static_cast<bool>(s >> x[0] >> x[1] >> x[2])) << l;
  }
  EXPECT_GE(ghosts, 5);
  EXPECT_EQ(ghosts % 5, 0);
}

TEST(ZmatrixJobs, ChainWithOneListedAtomIsCompletedFromTheModel) {
  // Pb, S, O1 only: "chai 1 o 2" hangs the oxygen on S, completed by Pb
  // and O1, the first model atoms other than S: rows 4, 2, 1, 3.
  if (!fs::exists(testkit::measured_data_file("pbso4/pbso4-xray.dat"))) GTEST_SKIP();
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  testkit::RunOptions o;
  auto frag = pbso4_fragment();
  frag.pop_back();
  o.files["pbso4.frg"] = fragment_file(frag);
  JobRun r = run_job(testkit::pattern_job_start("pbso4", kPbso4Xray, pattern) +
                         "%extraction\n%zmatrix\nfrag pbso4.frg\nchai 1 o 2\ndist 1.47\nangl 109.5\n%end\n",
                     o);
  const int at = r.find_listing(" atom nr.  type  nr.       dist");
  ASSERT_GE(at, 0) << r.listing_text();
  std::vector<int> rows;
  for (std::size_t k = static_cast<std::size_t>(at) + 1; k < r.listing.size(); ++k) {
    std::istringstream s(r.listing[k]);
    int atom = 0;
    if (!(s >> atom)) break;
    rows.push_back(atom);
  }
  EXPECT_EQ(rows, (std::vector<int>{4, 2, 1, 3}));
}

// A model of one atom: the chain of one carbon on it has two rows, no
// frame for Eulerian angles, and keeps the random pass's placement; "mont"
// is read and said to have no effect.
TEST(ZmatrixJobs, TwoRowGroupSkipsTheRefinementAndMontHasNoEffect) {
  std::vector<Atom> fragment, deleted;
  std::vector<std::string> all;
  for (const Atom& a : biphenyl())
    if (a.label != "Cl1") all.push_back(a.label);
  JobRun r = biphenyl_job("chai 1 c 1\ndist 1.74\nmont\n", fragment, deleted, all);
  ASSERT_EQ(fragment.size(), 1u);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(r.count_listing(" The directive mont has no effect: every group starts with its random pass"), 1);
  EXPECT_EQ(r.count_listing(" The group has no frame for its Eulerian angles: the refinement pass is skipped"), 5);
  EXPECT_EQ(r.find_listing("CHIIII"), -1);
  set_crystal("p 21/c", 9.2f, 7.6f, 25.6f, 97.0f);
  const auto sol = solution(r, 1);
  ASSERT_EQ(sol.size(), 2u);
  // The carbon at the given distance (the random pass draws only the
  // orientation); the listing's four decimals allow a few thousandths.
  EXPECT_NEAR(testkit::nearest_image_distance(sol[0].x, sol[1].x), 1.74, 0.01);
}

TEST(ZmatrixJobs, AutoConvertsTheModelAndReturns) {
  std::vector<Atom> fragment, deleted;
  JobRun r = biphenyl_job("auto\n", fragment, deleted);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends ok");
  EXPECT_EQ(r.find_listing(" Feasible solution #"), -1);
  EXPECT_EQ(r.find_listing(" NVOLTET"), -1);
  EXPECT_GE(r.find_listing("Z - matrix"), 0);
}

// Every return of the stage stops its CPU timer: eleven runs in one job
// (the timers nest at most ten deep) end ok.
TEST(ZmatrixJobs, ElevenAutoRunsInOneJobEndOk) {
  std::vector<Atom> fragment, deleted;
  std::string lines = "auto\n";
  for (int k = 0; k < 10; ++k) lines += "%zmatrix\nauto\n";
  JobRun r = biphenyl_job(lines, fragment, deleted);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends ok");
  EXPECT_EQ(r.find_listing("CPUTIME0"), -1);
  EXPECT_EQ(r.find_listing(" Feasible solution #"), -1);
}

TEST(ZmatrixJobs, SpeciesTheContentLacksIsRefused) {
  std::vector<Atom> fragment, deleted;
  JobRun r = biphenyl_job("ring 2 5 6\n", fragment, deleted);
  EXPECT_EQ(r.exit_status, 1);
  // One line per sweep.
  EXPECT_EQ(r.count_listing("  The requested species for the atoms to add is not in the unit cell content"), 5)
      << r.listing_text();
  EXPECT_TRUE(r.listing_has("  No feasible solutions"));
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends in error");
}

TEST(ZmatrixJobs, StoresWithoutCountsOrModelFail) {
  JobRun none = run_job("%job z\n%structure z\n%nowindow\n%zmatrix\n%end\n");
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_TRUE(none.has_message("No counts in direct acces file")) << none.listing_text();
  EXPECT_EQ(trimmed(none.last_listing_line()), "  Pulvixan ends in error");

  const fs::path pattern = fs::path(PULX_SOURCE_DIR) / "dspace/search/tests/fixtures/zmatrix_biphenyl.dat";
  JobRun nomodel =
      run_job(testkit::pattern_job_start("biphenyl", kBiphenyl, pattern) + "%extraction\n%zmatrix\nring 3 c 1 2 3\n%end\n");
  EXPECT_EQ(nomodel.exit_status, 1);
  EXPECT_TRUE(nomodel.has_message("No coordinates in direct access file")) << nomodel.listing_text();
  EXPECT_EQ(trimmed(nomodel.last_listing_line()), "  Pulvixan ends in error");
}

// Values no group can have: each ends the job in error, quoting its line,
// before any sweep.  They were accepted and the sweeps listed three to
// five "feasible solutions" whose geometry ignored them.
TEST(ZmatrixJobs, ValuesOutOfRangeEndInError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ring 3 c 8 9 10\ndist 100\n", "dist 100"},
      {"ring 3 c 8 9 10\ndist -1.47\n", "dist -1.47"},
      {"ring 3 c 8 9 10\ndist 99999\n", "dist 99999"},
      {"ring 3 c 8 9 10\nangl 500\n", "angl 500"},
      {"ring 3 c 8 9 10\nangl 120 -120\n", "angl 120 -120"},
      {"tole -1 -1\nring 3 c 8 9 10\n", "tole -1 -1"},
      {"chai 0 o 2\n", "chai 0 o 2"},
  };
  std::vector<std::future<JobRun>> runs;
  for (const auto& c : cases)
    runs.push_back(std::async(std::launch::async, [lines = c.first] {
      std::vector<Atom> fragment, deleted;
      return biphenyl_job(lines, fragment, deleted);
    }));
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const JobRun r = runs[k].get();
    const std::string& line = cases[k].second;
    EXPECT_EQ(r.exit_status, 1) << line << "\n" << r.listing_text();
    EXPECT_TRUE(r.has_message("Error in directive: " + line)) << line;
    EXPECT_LT(r.find_listing(" Feasible solution #"), 0) << line;
    EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends in error") << line;
  }
}

TEST(ZmatrixJobs, DirectiveErrorEndsTheJob) {
  std::vector<Atom> fragment, deleted;
  JobRun r = biphenyl_job("ring 3 c 8 9 10 1 2 3 4 5 6 7 11\n", fragment, deleted);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(r.has_message("Error in directive: ring 3 c 8 9 10 1 2 3 4 5 6 7 11"));
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends in error");
}

}  // namespace
}  // namespace pulx
