// %sdirect run by the built program on the simulated biphenyl pattern
// (tools/oracles/zmatrix_biphenyl_fixture.py: P 21/c, a 13-atom molecule
// of known positions): the stage's errors as a table of jobs, the banner,
// the placement of a turned and shifted copy of the molecule on the map
// peaks of the true one by the chi minimisation over multiplets (auto -2)
// and by the couple search (auto), and the repeatability of a run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "dspace/search/tests/sdirect_test_kit.h"
#include "normal/testkit/structure_fixture.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using sdtest::Site;
using testkit::JobRun;
using testkit::run_job;

const char* const kBiphenyl = "cell 9.2 7.6 25.6 90 97 90\nspac p 21/c\ncont c 48 cl 4\nwave 1.5406\nrang 5 70 0.02\njump\n";

std::string trimmed(const std::string& line) { return line.substr(0, line.find_last_not_of(' ') + 1); }

fs::path biphenyl_pattern() { return fs::path(PULX_SOURCE_DIR) / "dspace/search/tests/fixtures/zmatrix_biphenyl.dat"; }

std::vector<Site> biphenyl() {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/zmatrix_biphenyl.txt");
  std::vector<Site> atoms;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key != "atom") continue;
    Site a;
    s >> a.label >> a.x[0] >> a.x[1] >> a.x[2];
    atoms.push_back(a);
  }
  return atoms;
}

const sdtest::Cell& biphenyl_cell() {
  static const sdtest::Cell c(9.2, 7.6, 25.6, 90, 97, 90);
  return c;
}

// Free atom list lines (element symbols) of a model.
std::vector<Site> as_elements(const std::vector<Site>& atoms) {
  std::vector<Site> out = atoms;
  for (Site& a : out) a.label = sdtest::element_of(a.label);
  return out;
}

std::string data_and_extraction() {
  return testkit::pattern_job_start("biphenyl", kBiphenyl, biphenyl_pattern()) + "%extraction\n";
}

// Cl1 and the ring atoms C1, C2, C3 and C6 of the molecule: the bonded
// chain C6-C1-C2-C3 (two chains of three) and the Cl atom, which lies
// apart; few enough associations for a test (the whole molecule gives
// some 650, each refined by an internal annealing run).
std::vector<Site> biphenyl_part() {
  std::vector<Site> part;
  for (const Site& a : biphenyl())
    for (const char* l : {"Cl1", "C1", "C2", "C3", "C6"})
      if (a.label == l) part.push_back(a);
  return part;
}

// A job: `peaks` as the fragment (the map peaks), then the %sdirect lines.
JobRun biphenyl_sdirect(const std::string& lines, const std::vector<Site>& model, const std::vector<Site>& peaks,
                        const std::string& after = "") {
  testkit::RunOptions o;
  o.files["bp.frg"] = sdtest::atom_lines(peaks, true);
  if (!model.empty()) o.files["bp.mod"] = sdtest::atom_lines(as_elements(model), false);
  o.timeout_seconds = 600;
  return run_job(data_and_extraction() + "%sdirect\nfrag bp.frg\n" + lines + after + "%end\n", o);
}

bool listing_contains(const JobRun& r, const std::string& text) {
  for (const std::string& line : r.listing)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The stage's failures: each ends the job in error with its message.
TEST(SdirectJobs, ErrorsEndTheJob) {
  struct Case {
    const char* name;
    std::string job;
    std::map<std::string, std::string> files;
    std::vector<std::string> lines;  // listing lines (substrings) expected
  };
  const std::string data = testkit::pattern_job_start("biphenyl", kBiphenyl, biphenyl_pattern());
  const std::string frag = sdtest::atom_lines(biphenyl(), true);
  const std::vector<Case> cases = {
      {"no counts", "%job z\n%structure z\n%nowindow\n%sdirect\n%end\n", {}, {"No counts in direct acces file"}},
      {"no model", data + "%sdirect\n%end\n", {}, {"No coordinates in direct access file"}},
      {"missing fragment file", data + "%extraction\n%sdirect\nfrag nofile.frg\n%end\n", {}, {"open error - code ="}},
      {"roat matching no atom",
       data + "%extraction\n%sdirect\nfrag bp.frg\nroat 77\n%end\n",
       {{"bp.frg", frag}},
       {"  Be careful : the directive ROAT can be wrong", "  No match with the unit cell content "}},
      {"vard without numbers", data + "%extraction\n%sdirect\nfrag bp.frg\nvard 1 2 x\n%end\n", {{"bp.frg", frag}},
       {"Error in directive: vard 1 2 x"}},
      {"roas without a placement",
       data + "%extraction\n%sdirect\nfrag bp.frg\nroas 1 2\n%end\n",
       {{"bp.frg", frag}},
       {"  Be careful : the directive ROAS needs a LINK directive or auto -1"}},
  };
  for (const Case& c : cases) {
    testkit::RunOptions o;
    o.files = c.files;
    JobRun r = run_job(c.job, o);
    EXPECT_EQ(r.exit_status, 1) << c.name << "\n" << r.listing_text();
    EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends in error") << c.name;
    for (const std::string& l : c.lines) EXPECT_TRUE(listing_contains(r, l) || r.has_message(l)) << c.name << ": " << l;
    if (std::string(c.name) == "roat matching no atom") {
      const int at = r.find_listing("  Be careful : the directive ROAT can be wrong");
      ASSERT_GE(at, 1);
      EXPECT_EQ(trimmed(r.listing[static_cast<std::size_t>(at - 1)]), " " + std::string(35, '*'));
      EXPECT_EQ(trimmed(r.listing[static_cast<std::size_t>(at + 2)]), std::string(35, '*'));
      // Nothing was annealed.
      EXPECT_FALSE(listing_contains(r, "PERMUTAZIONE"));
    }
  }
}

// The banner: its first '+' line starts with the run's digit only when
// %sdirect is the job's first command.
TEST(SdirectJobs, BannerDigitOnlyForTheFirstCommand) {
  const std::string rule(78, '+');
  JobRun first = run_job("%job z\n%structure z\n%nowindow\n%sdirect\n%end\n");
  const int at = first.find_listing(" Pulvixan  : Direct routine       " + std::string(26, ' ') + "Release  02.01");
  ASSERT_GE(at, 2) << first.listing_text();
  const std::string line = first.listing[static_cast<std::size_t>(at - 2)];
  ASSERT_EQ(line.size(), 79u);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0]))) << line;
  EXPECT_EQ(line.substr(1), rule);

  JobRun later = run_job(testkit::pattern_job_start("biphenyl", kBiphenyl, biphenyl_pattern()) + "%sdirect\n%end\n");
  const int at2 = later.find_listing(" Pulvixan  : Direct routine       " + std::string(26, ' ') + "Release  02.01");
  ASSERT_GE(at2, 2) << later.listing_text();
  EXPECT_EQ(later.listing[static_cast<std::size_t>(at2 - 2)], " " + rule);
}

// The chi minimisation over multiplets: the map peaks are the true
// molecule (with its bonds), the model the molecule turned by 40 degrees
// and shifted by (0.2, 0.1, 0.3).
TEST(SdirectJobs, ChiMinimisationPlacesTurnedMolecule) {
  const std::array<double, 3> shift = {0.2, 0.1, 0.3};
  const std::vector<Site> part = biphenyl_part();
  ASSERT_EQ(part.size(), 5u);
  const auto model = sdtest::turned_and_placed(part, biphenyl_cell(), 5, 40.0, &shift);
  JobRun r = biphenyl_sdirect("modlf bp.mod\nauto -2\n", model, part);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends ok");
  const double imported = sdtest::last_value_after(r, "CHI MODELLO IMPORTATO");
  const double final_chi = sdtest::last_value_after(r, "chiminmin ");
  ASSERT_TRUE(r.listing_has(" *********** FINALE*******************")) << r.listing_text();
  EXPECT_GT(imported, 0.0);
  EXPECT_LT(final_chi, imported);
  const auto found = sdtest::listed_positions(r, " X MINIME ASSOLUTE");
  ASSERT_EQ(found.size(), part.size());
  const auto ops = sdtest::group_operators("p 21/c");
  const auto d = sdtest::distances_to_reference(found, part, biphenyl_cell(), ops);
  double worst = 0;
  for (double v : d) worst = std::max(worst, v);
  std::cout << "biphenyl auto -2: imported " << imported << ", chiminmin " << final_chi << ", worst " << worst
            << " A\n";
  EXPECT_LT(worst, 0.3);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

const char* const kPbso4 =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";

std::vector<double> cod_distances(const std::vector<Site>& left, const sdtest::Cell& cell);

// The sites of a SHELX-type file read by cctbx (tools/oracles/read_shelx_cctbx.py),
// labelled by element; empty when the file or cctbx is missing.
std::vector<Site> read_res_sites(const fs::path& res) {
  std::vector<Site> sites;
  if (!fs::exists(res)) return sites;
  const std::string cmd = "/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) + "/tools/oracles/read_shelx_cctbx.py " +
                          res.string() + " 2>&1";
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    ::pclose(p);
  }
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string key, label;
    w >> key;
    if (key != "site") continue;
    Site a;
    w >> label >> a.x[0] >> a.x[1] >> a.x[2];
    a.label = sdtest::element_of(label);
    if (!a.label.empty()) a.label = std::string(1, static_cast<char>(std::toupper(a.label[0]))) +
                                    (a.label.size() > 1 ? std::string(1, static_cast<char>(std::tolower(a.label[1]))) : "");
    sites.push_back(a);
  }
  return sites;
}

struct Pbso4Run {
  int exit_status = -1;
  double chiminmin = -1;
  std::vector<Site> menu_sites;
  std::vector<double> menu_distances;  // the same from the model %menu wrote
  std::vector<double> distances;  // S, O1, O2, O3, Pb
  double seconds = 0;
  int runs = 0;
  std::string listing_tail;
};

// One measured PbSO4 job: the S atom as the map peak, an ideal SO4 (S and
// three of its O, S-O 1.47 A) turned and placed by `seed`, the Pb atom as
// the added model, "auto 1 1".
Pbso4Run pbso4_run(std::uint32_t seed, const fs::path& pattern) {
  const sdtest::Cell cell(8.482, 5.398, 6.959, 90, 90, 90);
  const double k = 1.47 / std::sqrt(3.0);
  std::vector<Site> so4 = {{"S", {0, 0, 0}}, {"O", {k, k, k}}, {"O", {k, -k, -k}}, {"O", {-k, k, -k}}};
  for (Site& a : so4) a.x = cell.frac(a.x);
  const auto model = sdtest::turned_and_placed(so4, cell, seed);
  testkit::RunOptions o;
  o.files["s.frg"] = "S1 0.437 0.75 0.186 1.0\n";
  o.files["so4.mod"] = sdtest::atom_lines(model, false);
  o.files["pb.mod"] = "Pb 0.1882 0.25 0.167\n";
  o.timeout_seconds = 1200;
  const auto t0 = std::chrono::steady_clock::now();
  JobRun r = run_job(testkit::pattern_job_start("pbso4", kPbso4, pattern) +
                         "%extraction\n%normal\n%sdirect\nfrag s.frg\nmodlf so4.mod\nmodp pb.mod\nauto 1 1\n%menu\nshel\n%end\n",
                     o);
  Pbso4Run out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.exit_status = r.exit_status;
  out.chiminmin = sdtest::last_value_after(r, "CHIMINMIN ");
  out.runs = r.count_listing("PERMUTAZIONE       1");
  for (std::size_t i = r.listing.size() > 40 ? r.listing.size() - 40 : 0; i < r.listing.size(); ++i)
    out.listing_tail += r.listing[i] + "\n";
  // The model the stage left, as %menu wrote it and cctbx reads it.
  out.menu_sites = read_res_sites(r.folder / "pbso4.res");
  const auto found = sdtest::listed_positions(r, " X MINIME ASSOLUTE");
  if (found.size() != 4) return out;
  std::vector<Site> left = found;
  for (std::size_t i = 0; i < 4; ++i) left[i].label = i == 0 ? "S" : "O";
  left.push_back({"Pb", {0.1882, 0.25, 0.167}});
  out.distances = cod_distances(left, cell);
  if (!out.menu_sites.empty()) out.menu_distances = cod_distances(out.menu_sites, cell);
  return out;
}

// Each published site against the nearest atom of its element in
// `left`, over the operators, at the origin best for all.
std::vector<double> cod_distances(const std::vector<Site>& left, const sdtest::Cell& cell) {
  const std::vector<Site> cod = {{"S", {0.437, 0.75, 0.186}},
                                 {"O", {0.595, 0.75, 0.1}},
                                 {"O", {0.319, 0.75, 0.043}},
                                 {"O", {0.415, 0.974, 0.306}},
                                 {"Pb", {0.1882, 0.25, 0.167}}};
  std::vector<double> best_d;
  const auto ops = sdtest::group_operators("p n m a");
  double best_sum = 1e30;
  for (int org = 0; org < 8; ++org) {
    const std::array<double, 3> sh = {0.5 * (org & 1), 0.5 * ((org >> 1) & 1), 0.5 * ((org >> 2) & 1)};
    std::vector<double> d;
    double sum = 0;
    for (const Site& c : cod) {
      double m = 1e30;
      for (const Site& f : left) {
        if (f.label != c.label) continue;
        const std::array<double, 3> p = {f.x[0] + sh[0], f.x[1] + sh[1], f.x[2] + sh[2]};
        for (const auto& op : ops) m = std::min(m, cell.lattice_distance(sdtest::apply(op, c.x), p));
      }
      d.push_back(m);
      sum += m;
    }
    if (sum < best_sum) {
      best_sum = sum;
      best_d = d;
    }
  }
  return best_d;
}

// Measured PbSO4: the SO4 group placed beside the Pb atom from a S map
// peak, eight seeds run as parallel jobs.  %normal gives the overall B
// from which the imported atoms take theirs (without it they get B 0).
// The S atom lies on the mirror: placed on its peak it counts with half
// occupancy whatever the model file's position was (without that, the
// seeds whose file put S near a mirror scored 0.21 and the others 0.33).
TEST(SdirectMeasured, Pbso4FromSulphurPeakAndIdealSulphate) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here";
  std::vector<std::future<Pbso4Run>> jobs;
  for (std::uint32_t seed = 1; seed <= 8; ++seed)
    jobs.push_back(std::async(std::launch::async, [seed, &pattern] { return pbso4_run(seed, pattern); }));
  int good = 0;
  std::vector<double> chis;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const Pbso4Run r = jobs[seed - 1].get();
    ASSERT_EQ(r.exit_status, 0) << "seed " << seed << "\n" << r.listing_tail;
    ASSERT_EQ(r.distances.size(), 5u) << "seed " << seed << "\n" << r.listing_tail;
    const auto& d = r.distances;
    std::cout << "PbSO4 seed " << seed << ": CHIMINMIN " << r.chiminmin << ", S " << d[0] << ", O1 " << d[1] << ", O2 "
              << d[2] << ", O3 " << d[3] << ", Pb " << d[4] << " A; " << r.seconds << " s\n";
    // The S atom stays on its peak and the Pb atom is the fixed added model.
    EXPECT_LT(d[0], 0.05) << seed;
    EXPECT_LT(d[4], 0.05) << seed;
    const bool ok = d[0] < 0.05 && d[4] < 0.05 && d[1] < 0.3 && d[2] < 0.3 && d[3] < 0.3;
    // The model the stage left (after the special-position shift), read
    // back from the file %menu wrote: the four atoms and the added Pb.
    EXPECT_EQ(r.menu_sites.size(), 5u) << seed;
    if (r.menu_distances.size() == 5u) {
      const auto& m = r.menu_distances;
      std::cout << "  left by the stage: S " << m[0] << ", O1 " << m[1] << ", O2 " << m[2] << ", O3 " << m[3]
                << ", Pb " << m[4] << " A\n";
      EXPECT_LT(std::max({m[0], m[4]}), 0.05) << seed;
      EXPECT_LT(std::max({m[1], m[2], m[3]}), 0.3) << seed;
    }
    if (ok) {
      ++good;
      chis.push_back(r.chiminmin);
    }
  }
  EXPECT_GE(good, 7);
  if (!chis.empty()) {
    const auto [lo, hi] = std::minmax_element(chis.begin(), chis.end());
    std::cout << "PbSO4: " << good << " of 8 within the bounds; their CHIMINMIN " << *lo << " to " << *hi << "\n";
    EXPECT_LT((*hi - *lo) / *lo, 0.01);
  }
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The listing without the lines that differ between runs, the run's own
// temporary folder written as "<run>".
std::vector<std::string> stable_lines(const JobRun& r) {
  const std::string base = r.folder.parent_path().string();
  std::vector<std::string> out;
  for (std::string l : r.listing) {
    if (testkit::varies_between_runs(l)) continue;
    for (std::size_t at = l.find(base); at != std::string::npos; at = l.find(base)) l.replace(at, base.size(), "<run>");
    out.push_back(l);
  }
  return out;
}

TEST(SdirectJobs, TwoIdenticalJobsListTheSame) {
  const std::array<double, 3> shift = {0.2, 0.1, 0.3};
  const auto part = biphenyl_part();
  const auto model = sdtest::turned_and_placed(part, biphenyl_cell(), 5, 40.0, &shift);
  JobRun a = biphenyl_sdirect("modlf bp.mod\nauto -2\n", model, part);
  JobRun b = biphenyl_sdirect("modlf bp.mod\nauto -2\n", model, part);
  ASSERT_EQ(a.exit_status, 0);
  ASSERT_EQ(b.exit_status, 0);
  EXPECT_GT(a.count_listing("NVOLTE"), 0);
  EXPECT_EQ(stable_lines(a), stable_lines(b));
}

// Three linked pairs with two map peaks: the two lines, no annealing, and
// the step goes on.
TEST(SdirectJobs, ThreeLinksWithTwoPeaksRunNothing) {
  const auto part = biphenyl_part();
  const std::vector<Site> peaks = {part[1], part[2]};  // C1, C2: peaks 1 and 2
  // The imported atoms take the next serials of their species: C3, C4, C5.
  const std::vector<Site> model = {part[1], part[2], part[3]};
  JobRun r = biphenyl_sdirect("modlf bp.mod\nlink 3 1 4 2 5 1\n", model, peaks);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has("Wrong directive link: "));
  EXPECT_TRUE(r.listing_has("no enough peaks in the map"));
  EXPECT_EQ(r.count_listing("PERMUTAZIONE"), 0);
  EXPECT_FALSE(listing_contains(r, "preso"));
}

// A failed step stops the job: the %menu the card reader queued after
// %sdirect does not run.
TEST(SdirectJobs, FailedAnnealingStopsTheJobBeforeMenu) {
  JobRun r = biphenyl_sdirect("roat 77\n", {}, biphenyl_part(), "%menu\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends in error");
  EXPECT_TRUE(listing_contains(r, "  Be careful : the directive ROAT can be wrong"));
  EXPECT_FALSE(listing_contains(r, "Pulvixan  : Menu routine"));
  EXPECT_NE(r.console.find(" ERROR !!! Check output and edit .pvx file"), std::string::npos) << r.console;
}

// auto -3: the chi minimisation, the pair-couple search and the atom-peak
// search, in that order.
TEST(SdirectJobs, AutoMinusThreeRunsTheThreeSearchesInOrder) {
  const auto part = biphenyl_part();
  const std::vector<Site> chain = {part[1], part[2], part[3]};  // C1-C2-C3
  const std::array<double, 3> shift = {0.05, 0.02, 0.01};
  const auto model = sdtest::turned_and_placed(chain, biphenyl_cell(), 3, 20.0, &shift);
  JobRun r = biphenyl_sdirect("modlf bp.mod\nauto -3\n", model, chain);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  int first = -1, pairs = -1, atoms = -1, n = 0;
  for (std::size_t i = 0; i < r.listing.size(); ++i) {
    const std::string& l = r.listing[i];
    if (l.rfind("  First Chi value = ", 0) == 0) ++n;
    if (first < 0 && l.rfind("multipletto scelto di ", 0) == 0) first = static_cast<int>(i);
    if (pairs < 0 && l.rfind("COPPIA MAPPA", 0) == 0) pairs = static_cast<int>(i);
    if (atoms < 0 && l.rfind("PICCO DELLA MAPPA ", 0) == 0) atoms = static_cast<int>(i);
  }
  EXPECT_EQ(n, 3);
  ASSERT_GE(first, 0);
  ASSERT_GT(pairs, first);
  ASSERT_GT(atoms, pairs);
  // The last search tried every peak with every model atom.
  EXPECT_TRUE(r.listing_has("PERMUTAZIONI TOTALI       9"));
}

// The Fourier stage with a model imported by an earlier %sdirect runs the
// direct-space stage again, with the lines of that %sdirect command.
TEST(SdirectJobs, FourierRunsTheStageAgainWhileAModelIsImported) {
  const auto part = biphenyl_part();
  const std::vector<Site> chain = {part[1], part[2], part[3]};
  const std::array<double, 3> shift = {0.05, 0.02, 0.01};
  const auto model = sdtest::turned_and_placed(chain, biphenyl_cell(), 3, 20.0, &shift);
  JobRun r = biphenyl_sdirect("modlf bp.mod\nauto -2\n", model, chain, "%fourier\nfrag bp.frg\nrecycle 0\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(r.count_listing(" Pulvixan  : Direct routine       " + std::string(26, ' ') + "Release  02.01"), 2);
  EXPECT_EQ(r.count_listing(" *********** FINALE*******************"), 2);
  // The second direct-space run comes after the Fourier stage's banner.
  int banners = 0, after = -1;
  for (std::size_t i = 0; i < r.listing.size(); ++i) {
    if (r.listing[i].find("Direct routine") != std::string::npos && ++banners == 2) after = static_cast<int>(i);
  }
  ASSERT_GT(after, 0);
  bool fourier_before = false;
  for (int i = 0; i < after; ++i)
    if (r.listing[static_cast<std::size_t>(i)].find("Fourier") != std::string::npos) fourier_before = true;
  EXPECT_TRUE(fourier_before);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

const char* const kCimetidine =
    "cell 10.394 18.819 6.825 90 106.44 90\nspac p 21/a\ncont c 40 n 24 s 4 h 64\nwave 1.52904\n"
    "rang 8.01 84.99 0.01\njump\n";

// The reference cimetidine molecule (tools/oracles/cimetidine_reference_molecule.py),
// S first.
std::vector<Site> cimetidine_reference() {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/cimetidine_reference.txt");
  std::vector<Site> atoms, rest;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Site a;
    s >> a.label >> a.x[0] >> a.x[1] >> a.x[2];
    (a.label[0] == 'S' ? atoms : rest).push_back(a);
  }
  atoms.insert(atoms.end(), rest.begin(), rest.end());
  return atoms;
}

struct CimetidineRun {
  int exit_status = -1;
  std::vector<double> distances;
  double seconds = 0;
  std::string tail;
};

// The reference molecule as a rigid model, turned about S and placed by
// `seed`; the S atom of the reference as the map peak; "auto 1 1".
CimetidineRun cimetidine_run(std::uint32_t seed, const fs::path& pattern, const std::vector<Site>& ref,
                             const std::vector<Site>& rigid) {
  const sdtest::Cell cell(10.394, 18.819, 6.825, 90, 106.44, 90);
  const auto model = sdtest::turned_and_placed(rigid, cell, seed);
  testkit::RunOptions o;
  o.files["s.frg"] = sdtest::atom_lines({ref[0]}, true, 3.0);
  o.files["cim.mod"] = sdtest::atom_lines(as_elements(model), false);
  o.timeout_seconds = 1500;
  const auto t0 = std::chrono::steady_clock::now();
  JobRun r = run_job(testkit::pattern_job_start("cimetidine", kCimetidine, pattern) +
                         "%extraction\n%sdirect\nfrag s.frg\nmodlf cim.mod\nauto 1 1\n%end\n",
                     o);
  CimetidineRun out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.exit_status = r.exit_status;
  for (std::size_t i = r.listing.size() > 30 ? r.listing.size() - 30 : 0; i < r.listing.size(); ++i)
    out.tail += r.listing[i] + "\n";
  const auto found = sdtest::listed_positions(r, " X MINIME ASSOLUTE");
  if (found.size() != ref.size()) return out;
  // One origin for all atoms: the allowed origins of P 21/a, each atom
  // over the operators and lattice translations.
  out.distances = sdtest::distances_to_reference(found, ref, cell, sdtest::group_operators("p 21/a"));
  return out;
}

// Eight seeds of a rigid model as parallel jobs; the runs whose every atom
// lies within 0.8 A of the reference with a mean of at most 0.40 A.
int cimetidine_runs(const char* name, const std::vector<Site>& ref, const std::vector<Site>& rigid) {
  const fs::path pattern = testkit::measured_data_file("cimetidine/cimetidine-xray.dat");
  std::vector<std::future<CimetidineRun>> jobs;
  for (std::uint32_t seed = 1; seed <= 8; ++seed)
    jobs.push_back(std::async(std::launch::async,
                              [seed, &pattern, &ref, &rigid] { return cimetidine_run(seed, pattern, ref, rigid); }));
  int good = 0;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const CimetidineRun r = jobs[seed - 1].get();
    EXPECT_EQ(r.exit_status, 0) << r.tail;
    EXPECT_EQ(r.distances.size(), 17u) << r.tail;
    if (r.distances.size() != 17u) continue;
    double worst = 0, mean = 0;
    for (double d : r.distances) {
      worst = std::max(worst, d);
      mean += d / 17.0;
    }
    std::cout << name << " seed " << seed << ": largest " << worst << " A, mean " << mean << " A; " << r.seconds
              << " s\n";
    if (worst < 0.8 && mean <= 0.40) ++good;
  }
  std::cout << name << ": " << good << " of 8 within the bounds\n";
  return good;
}

// Measured cimetidine: the molecule of the program's own %fourier
// solution as a rigid model from a S map peak (the reference's own
// geometry).
TEST(SdirectMeasured, CimetidineRigidModelFromSulphurPeak) {
  if (!fs::exists(testkit::measured_data_file("cimetidine/cimetidine-xray.dat")))
    GTEST_SKIP() << "the measured data are not here";
  const auto ref = cimetidine_reference();
  ASSERT_EQ(ref.size(), 17u);
  EXPECT_GE(cimetidine_runs("cimetidine (reference geometry)", ref, ref), 7);
}

// The same with the bond lengths and angles of cimetidine.fhz and the
// reference's torsions (tools/oracles/cimetidine_fhz_model.py; 0.27 A rms
// from the reference after a best superposition).
TEST(SdirectMeasured, CimetidineFhzGeometryFromSulphurPeak) {
  if (!fs::exists(testkit::measured_data_file("cimetidine/cimetidine-xray.dat")))
    GTEST_SKIP() << "the measured data are not here";
  const auto ref = cimetidine_reference();
  ASSERT_EQ(ref.size(), 17u);
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/cimetidine_fhz_model.txt");
  std::vector<Site> model;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string key;
    w >> key;
    if (key != "atom") continue;
    Site a;
    w >> a.label >> a.x[0] >> a.x[1] >> a.x[2];
    model.push_back(a);
  }
  ASSERT_EQ(model.size(), 17u);
  // In the reference's order: S first.
  std::vector<Site> ordered;
  for (const Site& r : ref)
    for (const Site& a : model)
      if (a.label == r.label) ordered.push_back(a);
  ASSERT_EQ(ordered.size(), 17u);
  EXPECT_GE(cimetidine_runs("cimetidine (cimetidine.fhz geometry)", ref, ordered), 7);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// %sdirect after %fourier: the card reader puts a %menu before it, and
// without model files the stage moves the model the Fourier stage left.
TEST(SdirectJobs, AfterFourierTheStageMovesTheFourierModel) {
  const auto part = biphenyl_part();
  const std::vector<Site> chain = {part[1], part[2], part[3]};
  testkit::RunOptions o;
  o.files["bp.frg"] = sdtest::atom_lines(chain, true);
  o.timeout_seconds = 600;
  JobRun f = run_job(data_and_extraction() + "%fourier\nfrag bp.frg\nrecycle 0\n%sdirect\nnoro\n%end\n", o);
  ASSERT_EQ(f.exit_status, 0) << f.listing_text();
  const int menu = f.find_listing(" Pulvixan  : Menu routine                                      Release  02.01");
  const int direct = f.find_listing(" Pulvixan  : Direct routine       " + std::string(26, ' ') + "Release  02.01");
  ASSERT_GE(menu, 0) << f.listing_text();
  ASSERT_GT(direct, menu);
  // The three atoms of the Fourier stage's fragment model are moved.
  EXPECT_GE(f.find_listing("  First Chi value = ", direct), 0);
  const int first = f.find_listing("  First Chi value = ", direct);
  EXPECT_NE(f.listing[static_cast<std::size_t>(first)].find("  on    3 atoms "), std::string::npos)
      << f.listing[static_cast<std::size_t>(first)];
  EXPECT_GE(f.find_listing("PERMUTAZIONE       1", direct), 0);
  EXPECT_EQ(trimmed(f.last_listing_line()), "  Pulvixan ends ok");
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// A model file needs no model of the run: without one the import has no
// map peaks and the run moves the imported atoms; without a model file the
// store's missing model is the error.
TEST(SdirectJobs, ModelFileWithoutARunModel) {
  const auto part = biphenyl_part();
  const std::vector<Site> chain = {part[1], part[2], part[3]};
  testkit::RunOptions o;
  o.files["bp.mod"] = sdtest::atom_lines(as_elements(chain), false);
  o.timeout_seconds = 600;
  JobRun r = run_job(data_and_extraction() + "%sdirect\nmodlf bp.mod\nnoro\n%end\n", o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_FALSE(r.has_message("No coordinates in direct access file"));
  EXPECT_GE(r.find_listing("CHI MODELLO IMPORTATO"), 0);
  EXPECT_GE(r.find_listing("PERMUTAZIONE       1"), 0);
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends ok");
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// In P 1 the Cheshire cell has no extent: the atom-peak search tries one
// couple, map peak 1 with model atom 1, whatever auto asks.
TEST(SdirectJobs, AutoWithoutCheshireDomainTriesOneCouple) {
  const auto part = biphenyl_part();
  const std::vector<Site> chain = {part[1], part[2], part[3]};
  const std::array<double, 3> shift = {0.05, 0.02, 0.01};
  const auto model = sdtest::turned_and_placed(chain, biphenyl_cell(), 3, 20.0, &shift);
  testkit::RunOptions o;
  o.files["bp.frg"] = sdtest::atom_lines(chain, true);
  o.files["bp.mod"] = sdtest::atom_lines(as_elements(model), false);
  o.timeout_seconds = 600;
  const char* p1 = "cell 9.2 7.6 25.6 90 97 90\nspac p 1\ncont c 12 cl 1\nwave 1.5406\nrang 5 40 0.02\njump\n";
  JobRun r = run_job(testkit::pattern_job_start("biphenyl", p1, biphenyl_pattern()) +
                         "%extraction\n%sdirect\nfrag bp.frg\nmodlf bp.mod\nauto 0 0\n%end\n",
                     o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has("PERMUTAZIONI TOTALI       1"));
  EXPECT_TRUE(r.listing_has("MAPPA:   1 MODELLO:   1"));
  EXPECT_EQ(r.count_listing("PERMUTAZIONE       1"), 1);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// Bad model files and directives: each ends the job in error with its
// message before any annealing (no "PERMUTAZIONE" line).  Before these
// were refused a typo made an atom at 0 ("abc", "nan" and "1e30" read as
// missing numbers), a cell of three 170-degree angles flattened the model
// onto x = 0, "auto -7" ran no move over couple tables never built, and
// atom numbers beyond the model were listed and used; a missing modp file
// showed its box and the whole search still ran.
TEST(SdirectJobs, BadModelFilesAndDirectivesEndInError) {
  struct Case {
    const char* name;
    std::string lines;                          // the %sdirect lines after modlf/modle
    std::map<std::string, std::string> files;   // model files beside the chain model
    std::string message;                        // the message (box or listing)
  };
  const auto part = biphenyl_part();
  const std::vector<Site> chain = {part[1], part[2], part[3]};
  const std::string good = sdtest::atom_lines(as_elements(chain), false);
  const std::string cell_head = "Z. 4\ncell a=9.2 b=7.6 c=25.6 ";
  const std::string kw_atoms = "coordinates\nC 0.10 0.20 0.30\nC 0.15 0.22 0.31\n";
  const std::vector<Case> cases = {
      {"a word in a coordinate", "modlf bad.mod\nnoro\n", {{"bad.mod", "C 0.25 0.1 0.3\nO 0.25 abc 0.75\n"}},
       "The model file bad.mod, line 2, field 3 (y): \"abc\" is not a plain decimal number"},
      {"nan", "modlf bad.mod\nnoro\n", {{"bad.mod", "S nan 0.42 0.83\n"}},
       "The model file bad.mod, line 1, field 2 (x): \"nan\" is not a plain decimal number"},
      {"an exponent", "modlf bad.mod\nnoro\n", {{"bad.mod", "S 1e30 0.42 0.83\n"}},
       "The model file bad.mod, line 1, field 2 (x): \"1e30\" is not a plain decimal number"},
      {"a coordinate far outside", "modlf bad.mod\nnoro\n", {{"bad.mod", "C 0.1 0.2 0.3\nC 601.19 0.2 0.3\n"}},
       "The model file bad.mod, line 2, field 2 (x): 601.19 lies outside -10 .. 10"},
      {"a word in a B", "modlf bad.mod\nnoro\n", {{"bad.mod", "C 0.1 0.2 0.3 3.o\n"}},
       "The model file bad.mod, line 1, field 5 (B): \"3.o\" is not a plain decimal number"},
      {"three angles of 170", "modle bad.mod\nnoro\n", {{"bad.mod", cell_head + "al=170 be=170 ga=170\n" + kw_atoms}},
       "is no cell: the edges must be positive and the angles give a positive volume"},
      {"an angle of 180", "modle bad.mod\nnoro\n", {{"bad.mod", cell_head + "al=180 be=97 ga=90\n" + kw_atoms}},
       "is no cell"},
      {"a negative edge", "modle bad.mod\nnoro\n",
       {{"bad.mod", "cell a=-9.2 b=7.6 c=25.6 al=90 be=97 ga=90\n" + kw_atoms}}, "is no cell"},
      {"nan in a keyword file", "modle bad.mod\nnoro\n",
       {{"bad.mod", cell_head + "al=90 be=97 ga=90\ncoordinates\nC 0.1 nan 0.3\n"}},
       "The model file bad.mod, line 4, field 3 (y): \"nan\" is not a plain decimal number"},
      {"a missing modp file", "modlf bp.mod\nmodp nomodp.mod\nnoro\n", {}, "Open error, code =    2 file is nomodp.mod"},
      {"a word in a modp file", "modlf bp.mod\nmodp pb.mod\nnoro\n", {{"pb.mod", "Cl 0.1 0.2 0.3\nCl 0.2 x 0.3\n"}},
       "The model file pb.mod, line 2, field 3 (y): \"x\" is not a plain decimal number"},
      {"auto -7", "modlf bp.mod\nauto -7\n", {}, "Error in directive: auto -7"},
      {"auto with a negative atom count", "modlf bp.mod\nauto 1 -4\n", {}, "Error in directive: auto 1 -4"},
      {"vard beyond any model", "modlf bp.mod\nvard 1 99999\n", {}, "Error in directive: vard 1 99999"},
      {"vara with a negative atom", "modlf bp.mod\nvara -5 2 3\n", {}, "Error in directive: vara -5 2 3"},
      {"vart beyond any model", "modlf bp.mod\nvart 1 2 3 99999 0 180\n", {},
       "Error in directive: vart 1 2 3 99999 0 180"},
      {"a with group beyond any model", "modlf bp.mod\nvard 1 2 1.5 0.2 with 2 99999\n", {},
       "Error in directive: vard 1 2 1.5 0.2 with 2 99999"},
      {"vard beyond this model", "modlf bp.mod\nvard 1 7\n", {},
       "Error in directive: vard number 1 names atom 7, the model has 3 atoms"},
  };
  // Six jobs at a time.
  std::vector<JobRun> runs(cases.size());
  for (std::size_t first = 0; first < cases.size(); first += 6) {
    std::vector<std::future<JobRun>> batch;
    for (std::size_t k = first; k < std::min(cases.size(), first + 6); ++k) {
      testkit::RunOptions o;
      o.files = cases[k].files;
      o.files["bp.mod"] = good;
      o.timeout_seconds = 600;
      const std::string job = data_and_extraction() + "%sdirect\n" + cases[k].lines + "%end\n";
      batch.push_back(std::async(std::launch::async, [job, o] { return run_job(job, o); }));
    }
    for (std::size_t k = 0; k < batch.size(); ++k) runs[first + k] = batch[k].get();
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const JobRun& r = runs[k];
    EXPECT_EQ(r.exit_status, 1) << c.name << "\n" << r.listing_text();
    EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends in error") << c.name;
    EXPECT_TRUE(listing_contains(r, c.message) || r.has_message(c.message)) << c.name << ": " << c.message;
    EXPECT_FALSE(listing_contains(r, "PERMUTAZIONE")) << c.name << ": the search ran";
  }
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The measured PbSO4 job with its own %sdirect lines and files, %menu
// writing the model the stage left.
JobRun pbso4_sdirect(const std::string& lines, const std::map<std::string, std::string>& extra,
                     const fs::path& pattern) {
  const sdtest::Cell cell(8.482, 5.398, 6.959, 90, 90, 90);
  const double k = 1.47 / std::sqrt(3.0);
  std::vector<Site> so4 = {{"S", {0, 0, 0}}, {"O", {k, k, k}}, {"O", {k, -k, -k}}, {"O", {-k, k, -k}}};
  for (Site& a : so4) a.x = cell.frac(a.x);
  testkit::RunOptions o;
  o.files = extra;
  o.files["so4.mod"] = sdtest::atom_lines(sdtest::turned_and_placed(so4, cell, 3), false);
  o.timeout_seconds = 1200;
  return run_job(testkit::pattern_job_start("pbso4", kPbso4, pattern) + "%extraction\n%normal\n%sdirect\n" + lines +
                     "%menu\nshel\n%end\n",
                 o);
}

// A plain run (no map peak, no auto): the translation moves are not taken
// modulo the cell, and the written model lay some 860 cells away.  The
// model the stage leaves, as %menu wrote it and cctbx reads it, has its
// centre in the cell; a figure that no trial changes is not at issue here.
TEST(SdirectMeasured, Pbso4PlainRunWritesTheModelInTheCell) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here";
  JobRun r = pbso4_sdirect("modlf so4.mod\nmodp pb.mod\n", {{"pb.mod", "Pb 0.1882 0.25 0.167\n"}}, pattern);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const auto sites = read_res_sites(r.folder / "pbso4.res");
  ASSERT_EQ(sites.size(), 5u) << r.listing_text();
  std::array<double, 3> centre{};
  for (std::size_t i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) centre[c] += sites[i].x[c] / 4.0;
  std::cout << "PbSO4 plain run: SO4 centre " << centre[0] << " " << centre[1] << " " << centre[2] << "\n";
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(centre[c], 0.0) << c;
    EXPECT_LT(centre[c], 1.0) << c;
  }
  // A molecule stays whole: its atoms lie within a bond of the centre.
  for (const Site& s : sites)
    for (int c = 0; c < 3; ++c) {
      EXPECT_GT(s.x[c], -0.5) << s.label;
      EXPECT_LT(s.x[c], 1.5) << s.label;
    }
  // The listed best model is the written one (an atom within a few
  // hundredths of a mirror is written on it).
  const auto listed = sdtest::listed_positions(r, " X MINIME");
  ASSERT_EQ(listed.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(listed[i].x[c], sites[i].x[c], 0.03) << i;
}

// The Pb atom given as the map peak, "auto 1 1" (peak 1 with model atom
// 1, the S): the search puts S on the Pb peak.  The written model keeps
// the Pb the user gave, and the listing says that S sits on a peak of
// another species.  The fragment's share of the scattering is printed as a
// percentage over the reflections the figure of merit takes: Pb alone
// carries at least its share at sin(theta)/lambda = 0, 4 x 82^2 over
// 4 x 82^2 + 4 x 16^2 + 16 x 8^2 (92.9 %), and less than all of it.
TEST(SdirectMeasured, Pbso4LeadAsMapPeakIsKeptAndTheListingWarns) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here";
  JobRun r = pbso4_sdirect("frag pb.frg\nmodlf so4.mod\nauto 1 1\n", {{"pb.frg", "Pb1 0.1882 0.25 0.167 1.0\n"}},
                           pattern);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const auto sites = read_res_sites(r.folder / "pbso4.res");
  const sdtest::Cell cell(8.482, 5.398, 6.959, 90, 90, 90);
  const auto ops = sdtest::group_operators("p n m a");
  double pb = 1e9;
  int leads = 0;
  for (const Site& s : sites) {
    if (s.label != "Pb") continue;
    ++leads;
    for (const auto& op : ops) pb = std::min(pb, cell.lattice_distance(sdtest::apply(op, {0.1882, 0.25, 0.167}), s.x));
  }
  EXPECT_EQ(leads, 1) << r.listing_text();
  EXPECT_LT(pb, 0.05);
  bool warned = false;
  for (const std::string& l : r.listing)
    if (l.rfind("  Warning: model atom S", 0) == 0 && l.find("from the map peak Pb1 of another species") != std::string::npos)
      warned = true;
  EXPECT_TRUE(warned);
  const double share = sdtest::last_value_after(r, "  Selected Fragment (%) = ");
  std::cout << "PbSO4 with the Pb peak: selected fragment " << share << " %, written Pb " << pb << " A off\n";
  EXPECT_GT(share, 100.0 * 4 * 82 * 82 / (4 * 82 * 82 + 4 * 16 * 16 + 16 * 8 * 8.0));
  EXPECT_LT(share, 100.0);
}

// An added-model atom on the map peak: the figure of merit is 0 for every
// trial, and the run used to cool to "stop 3" and report "CHIMIN 0.0000" as
// a result.  It is an error that says what happened.
TEST(SdirectMeasured, Pbso4FigureOfMeritThatNoTrialChangesIsAnError) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here";
  JobRun r = pbso4_sdirect("frag pb.frg\nmodlf so4.mod\nmodp pb.mod\n",
                           {{"pb.frg", "Pb1 0.1882 0.25 0.167 1.0\n"}, {"pb.mod", "Pb 0.1882 0.25 0.167\n"}}, pattern);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends in error");
  const int at = r.find_listing("  The figure of merit was ");
  ASSERT_GE(at, 0) << r.listing_text();
  EXPECT_NE(r.listing[static_cast<std::size_t>(at)].find("trials: the search found nothing"), std::string::npos);
  EXPECT_FALSE(listing_contains(r, "Pulvixan  : Menu routine"));
}

}  // namespace
}  // namespace pulx
