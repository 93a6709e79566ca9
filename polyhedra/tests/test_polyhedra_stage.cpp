// The %polyedra stage in batch on six simulated frameworks
// (tools/make_polyhedra_patterns.sh, tools/make_special_site_patterns.sh:
// patterns and the fragment files of their cations): %data with a cell a little off, %extraction, then
// %polyedra naming the cations' fragment file, the requests and "prin",
// and %menu writing the chosen model.  The listed solutions are checked
// with numpy over gemmi's operators (tools/oracles/
// polyhedra_solution_check.py), their figures of merit recomputed in
// process on the listed atoms, the written model read back by cctbx, and
// a second run must list the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "dspace/fit_data.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedra_routine.h"
#include "polyhedra/profile_fom.h"
#include "polyhedra/tests/polyhedra_stage_store.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;

struct Request {
  const char* keyword;  // "tetr" / "octa"
  const char* species;  // the cation's species, numbered by the fragment road
  const char* values;   // d t1 t2
};
struct Framework {
  const char* name;
  const char* directives;  // %data, the cell a little off
  std::vector<Request> requests;
  // The distance line of each connectivity row, by the centre's species.
  std::map<std::string, std::string> distances;
  struct Site {
    const char* species;
    float x, y, z, b;
  };
  std::vector<Site> truth;  // the simulated structure (the cations first)
  int cations = 0;          // the fragment file's atoms (the first of truth)
  // The cations of the requests lie on special positions: the first listed
  // model must stand on the true structure.
  bool special = false;
};

const std::vector<Framework>& frameworks() {
  static const std::vector<Framework> f = {
      {"cristobalite",
       "cell 4.972 4.972 6.955 90 90 90\nspac p 41 21 2\ncont si 4 o 8\nwave 1.5406\nrang 10 100 0.02\n",
       {{"tetr", "si", "1.61 0.2 0.13"}},
       {{"si", "1.61 1.61 "}},
       {{"si", 0.3003f, 0.3003f, 0.0f, 0.5f}, {"o", 0.2392f, 0.1044f, 0.1787f, 1.0f}},
       1,
       true},
      {"berlinite",
       "cell 4.946 4.946 10.96 90 90 120\nspac p 31 2 1\ncont al 3 p 3 o 12\nwave 1.5406\nrang 10 100 0.02\n",
       {{"tetr", "al", "1.73 0.2 0.13"}, {"tetr", "p", "1.52 0.2 0.13"}},
       {{"al", "1.52 "}, {"p", "1.73 "}},
       {{"al", 0.4664f, 0.0f, 0.333333f, 0.5f},
        {"p", 0.4669f, 0.0f, 0.833333f, 0.5f},
        {"o", 0.4157f, 0.2922f, 0.3977f, 1.0f},
        {"o", 0.4163f, 0.2576f, 0.8837f, 1.0f}},
       2,
       false},
      {"rutile",
       "cell 4.59 4.59 2.962 90 90 90\nspac p 42/m n m\ncont ti 2 o 4\nwave 1.5406\nrang 10 100 0.02\n",
       {{"octa", "ti", "1.96 0.2 0.17"}},
       {{"ti", "1.96 "}},
       {{"ti", 0.0f, 0.0f, 0.0f, 0.5f}, {"o", 0.3053f, 0.3053f, 0.0f, 1.0f}},
       1,
       true},
      // tools/make_special_site_patterns.sh; the connectivity rows are not
      // compared for these (empty map).
      {"anatase",
       "cell 3.780 3.780 9.52 90 90 90\nspac i 41/a m d\ncont ti 4 o 8\nwave 1.5406\nrang 10 100 0.02\n",
       {{"octa", "ti", "1.95 0.2 0.17"}},
       {},
       {{"ti", 0.0f, 0.75f, 0.125f, 0.5f}, {"o", 0.0f, 0.25f, 0.0831f, 1.0f}},
       1,
       true},
      {"srtio3",
       "cell 3.90 3.90 3.90 90 90 90\nspac p m -3 m\ncont ti 1 sr 1 o 3\nwave 1.5406\nrang 10 100 0.02\n",
       {{"octa", "ti", "1.9525 0.2 0.17"}},
       {},
       {{"ti", 0.0f, 0.0f, 0.0f, 0.5f}, {"sr", 0.5f, 0.5f, 0.5f, 0.5f}, {"o", 0.5f, 0.0f, 0.0f, 1.0f}},
       2,
       true},
      {"pbso4",
       "cell 8.51 5.395 6.995 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 100 0.02\n",
       {{"tetr", "s", "1.48 0.2 0.13"}},
       {},
       {{"pb", 0.1882f, 0.25f, 0.167f, 0.5f},
        {"s", 0.437f, 0.75f, 0.186f, 0.5f},
        {"o", 0.319f, 0.75f, 0.043f, 1.0f},
        {"o", 0.595f, 0.75f, 0.1f, 1.0f},
        {"o", 0.415f, 0.974f, 0.306f, 1.0f}},
       2,
       true},
  };
  return f;
}

fs::path fixture(const std::string& file) { return fs::path(PULX_SOURCE_DIR) / "polyhedra/tests/fixtures" / file; }

std::string run_python(const std::string& script, const std::string& arg) {
  const std::string cmd = "/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) + "/tools/oracles/" + script + " " + arg + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// The species of the fragment's atoms in the order the fragment road
// numbers them (the box "Fragment : known positions ...").
std::vector<std::string> fragment_order(const JobRun& r) {
  std::vector<std::string> order;
  int k = r.find_listing(" Fragment : known positions for");
  if (k < 0) return order;
  k = r.find_listing("     Type ", k);
  for (std::size_t i = static_cast<std::size_t>(k) + 1; i < r.listing.size(); ++i) {
    std::istringstream s(r.listing[i]);
    std::string sym;
    if (!(s >> sym)) break;
    std::transform(sym.begin(), sym.end(), sym.begin(), [](unsigned char c) { return std::tolower(c); });
    order.push_back(sym);
  }
  return order;
}

std::string job_text(const Framework& f, const std::vector<std::string>& order) {
  std::string requests;
  for (const Request& q : f.requests) {
    // Before the order is known: the requests numbered in turn.
    const auto it = std::find(order.begin(), order.end(), q.species);
    const int n = it == order.end() ? static_cast<int>(&q - f.requests.data()) + 1
                                    : static_cast<int>(it - order.begin()) + 1;
    requests += std::string(q.keyword) + " " + std::to_string(n) + " " + q.values + "\n";
  }
  return testkit::pattern_job_start(f.name, f.directives, fixture(std::string(f.name) + ".dat")) +
         "%extraction\n%polyedra\nfrag " + fs::canonical(fixture(std::string(f.name) + ".frag")).string() + "\n" +
         requests + "prin\n%menu\nshel\n%end\n";
}

struct Solution {
  int rank = 0;
  float fom = 0.0f;
  struct Atom {
    std::string species;
    float x, y, z, b;
  };
  std::vector<Atom> atoms;
};

std::vector<Solution> listed_solutions(const JobRun& r) {
  std::vector<Solution> out;
  for (std::size_t i = 0; i < r.listing.size(); ++i) {
    const std::string& l = r.listing[i];
    if (l.rfind("  Feasible solution #", 0) != 0) continue;
    Solution s;
    s.rank = std::stoi(l.substr(21, 3));
    s.fom = std::stof(l.substr(28, 10));
    std::size_t j = i + 1;
    while (j < r.listing.size() && r.listing[j].rfind(" Atom", 0) != 0) ++j;
    for (j += 2; j < r.listing.size() && r.listing[j].size() >= 44; ++j) {
      const std::string& a = r.listing[j];
      s.atoms.push_back({a.substr(2, 2), std::stof(a.substr(4, 10)), std::stof(a.substr(14, 10)),
                         std::stof(a.substr(24, 10)), std::stof(a.substr(34, 10))});
      s.atoms.back().species.erase(s.atoms.back().species.find_last_not_of(' ') + 1);
    }
    out.push_back(s);
  }
  return out;
}

// ctest runs each test in a process of its own: the jobs of a structure
// are run when a test of that structure first needs them (the second run
// only for the test that compares the two).
class FrameworkJobs : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const Framework& f = framework();
    if (runs_.count(f.name)) return;
    JobRun r = testkit::run_job(job_text(f, {}));
    const std::vector<std::string> order = fragment_order(r);
    if (job_text(f, order) != job_text(f, {})) r = testkit::run_job(job_text(f, order));
    runs_[f.name] = std::move(r);
    orders_[f.name] = order;
  }
  static void TearDownTestSuite() {
    runs_.clear();
    orders_.clear();
  }
  const Framework& framework() const { return frameworks()[static_cast<std::size_t>(GetParam())]; }
  const JobRun& run() const { return runs_.at(framework().name); }

  static std::map<std::string, JobRun> runs_;
  static std::map<std::string, std::vector<std::string>> orders_;
};
std::map<std::string, JobRun> FrameworkJobs::runs_;
std::map<std::string, std::vector<std::string>> FrameworkJobs::orders_;

TEST_P(FrameworkJobs, BannerCheshireCellAndConnectivity) {
  const JobRun& r = run();
  const Framework& f = framework();
  ASSERT_EQ(orders_[f.name].size(), static_cast<std::size_t>(f.cations)) << r.listing_text();
  EXPECT_TRUE(r.listing_has(" Pulvixan  : Polyhedra  routine       " + std::string(26, ' ') + "Release  02.01"));
  EXPECT_GE(r.find_listing("   Space Group:  "), 0);
  EXPECT_GE(r.find_listing(" Cheshire cell: "), 0);
  EXPECT_GE(r.find_listing("         DELTA: "), 0);
  int k = r.find_listing("           CATION CONNECTIVITY TABLE");
  ASSERT_GE(k, 0) << r.listing_text();
  std::map<std::string, std::string> rows;
  for (std::size_t i = static_cast<std::size_t>(k) + 1; i + 2 < r.listing.size(); ++i) {
    const std::string& l = r.listing[i];
    if (l.rfind("  cation number", 0) != 0) continue;
    const int centre = std::stoi(l.substr(20, 5));
    const std::string species = orders_[f.name].at(static_cast<std::size_t>(centre - 1));
    rows[species] = r.listing[i + 2].substr(std::string("  distance  ").size() + 15);
  }
  if (!f.distances.empty()) EXPECT_EQ(rows, f.distances);
  EXPECT_FALSE(rows.empty());
}

// The two outcomes: feasible solutions listed by ascending fom (status 0),
// or no located atoms (status -1) with the cations left as the model.
TEST_P(FrameworkJobs, OutcomeAndListedSolutions) {
  const JobRun& r = run();
  const std::vector<Solution> sols = listed_solutions(r);
  const int k = r.find_listing("  Number of feasible solutions:");
  if (k < 0) {
    EXPECT_TRUE(r.listing_has(" **** No Located Atoms **** ")) << r.listing_text();
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(sols.empty());
    std::cout << "[ " << framework().name << " ] no located atoms\n";
    return;
  }
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const int count = std::stoi(r.listing[static_cast<std::size_t>(k)].substr(31));
  EXPECT_GE(count, 1);
  EXPECT_TRUE(r.listing_has("  The ten lowest fom value solutions are given"));
  ASSERT_EQ(static_cast<int>(sols.size()), std::min(count, 10));
  for (std::size_t i = 1; i < sols.size(); ++i) EXPECT_LE(sols[i - 1].fom, sols[i].fom);
  std::cout << "[ " << framework().name << " ] " << count << " feasible, rank-1 fom " << sols[0].fom << "\n";
}

// The oracle's lines on the job's listed solutions (numpy over gemmi's
// operators): one "solution ..." line each, or a first line saying why the
// oracle could not run.
std::vector<std::string> checked_solutions(const Framework& f, const JobRun& r) {
  const fs::path copy = fs::temp_directory_path() / ("pulx_polycheck_" + std::string(f.name) + std::to_string(::getpid()));
  {
    std::ofstream o(copy);
    for (const std::string& l : r.listing) o << l << "\n";
  }
  const std::vector<std::string> out =
      lines_of(run_python("polyhedra_solution_check.py", std::string(f.name) + " " + copy.string()));
  fs::remove(copy);
  return out;
}

// numpy over gemmi's operators, for every listed solution: no contact
// below 0.6 A, the cations where the fragment file put them (0.001 A), and
// exactly 4 (6) anions, images included, in each cation's distance window
// with every O-M-O angle in the angle windows.
TEST_P(FrameworkJobs, SolutionsCheckedIndependently) {
  const JobRun& r = run();
  const Framework& f = framework();
  if (listed_solutions(r).empty()) {
    EXPECT_TRUE(r.listing_has(" **** No Located Atoms **** "));  // nothing listed to check
    return;
  }
  const std::vector<std::string> out = checked_solutions(f, r);
  ASSERT_FALSE(out.empty());
  if (out[0].rfind("solution ", 0) != 0) GTEST_SKIP() << "numpy/gemmi not usable: " << out[0];
  EXPECT_EQ(out.size(), listed_solutions(r).size());
  for (const std::string& l : out) {
    std::cout << "[ " << f.name << " ] " << l << "\n";
    EXPECT_EQ(l.find("contact"), std::string::npos) << l;
    EXPECT_EQ(l.find("cation moved"), std::string::npos) << l;
    EXPECT_EQ(l.find("cation count"), std::string::npos) << l;
    EXPECT_NE(l.find(" ok "), std::string::npos) << l;
  }
}

// About cations on special positions the polyhedra are built to the
// site's symmetry: the job ends ok and the first listed model has every O
// within 0.15 A of a true O (numpy over gemmi's operators, the model taken
// in the equivalent description nearest the true one: an origin shift that
// keeps the group and the cation sites gives the same pattern).
TEST_P(FrameworkJobs, FirstModelStandsOnTheTrueOxygens) {
  const Framework& f = framework();
  if (!f.special) GTEST_SKIP() << "cations on general positions";
  const JobRun& r = run();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_NE(r.listing.back().find(" Pulvixan ends ok"), std::string::npos) << r.listing.back();
  ASSERT_FALSE(listed_solutions(r).empty());
  const std::vector<std::string> out = checked_solutions(f, r);
  ASSERT_FALSE(out.empty());
  if (out[0].rfind("solution ", 0) != 0) GTEST_SKIP() << "numpy/gemmi not usable: " << out[0];
  std::cout << "[ " << f.name << " ] " << out[0] << "\n";
  EXPECT_NE(out[0].find(" ok "), std::string::npos) << out[0];
  const std::size_t at = out[0].find("equivalent_to_true ");
  ASSERT_NE(at, std::string::npos) << out[0];
  EXPECT_LE(std::stod(out[0].substr(at + 19)), 0.15) << out[0];
}

TEST_P(FrameworkJobs, ASecondRunListsTheSame) {
  const JobRun& a = run();
  const JobRun b = testkit::run_job(job_text(framework(), orders_[framework().name]));
  const auto la = a.listing_from(" Pulvixan  : Polyhedra  routine");
  ASSERT_FALSE(la.empty());
  EXPECT_EQ(la, b.listing_from(" Pulvixan  : Polyhedra  routine"));
}

// %menu after %polyedra writes the rank-1 model; cctbx reads the listed
// atoms back.
TEST_P(FrameworkJobs, MenuWritesTheRankOneModel) {
  const JobRun& r = run();
  const Framework& f = framework();
  const std::vector<Solution> sols = listed_solutions(r);
  if (sols.empty()) {
    EXPECT_FALSE(r.wrote(std::string(f.name) + ".res"));  // the job ended at %polyedra
    return;
  }
  const std::string res = std::string(f.name) + ".res";
  ASSERT_TRUE(r.wrote(res)) << r.listing_text();
  const std::vector<std::string> oracle = lines_of(run_python("read_shelx_cctbx.py", (r.folder / res).string()));
  if (oracle.empty() || oracle[0].rfind("cell ", 0) != 0) GTEST_SKIP() << "cctbx not usable";
  ASSERT_EQ(oracle.size(), 3 + sols[0].atoms.size()) << run_python("read_shelx_cctbx.py", (r.folder / res).string());
  for (std::size_t i = 0; i < sols[0].atoms.size(); ++i) {
    std::istringstream s(oracle[3 + i]);
    std::string tag, label;
    double x, y, z;
    s >> tag >> label >> x >> y >> z;
    const auto& a = sols[0].atoms[i];
    EXPECT_NEAR(x, a.x, 6e-5) << label;
    EXPECT_NEAR(y, a.y, 6e-5) << label;
    EXPECT_NEAR(z, a.z, 6e-5) << label;
  }
}

// The stage run again in process on the job's store, with the job's
// directive lines: its configurations (full precision) are those the job
// listed (coordinates within the listing's rounding, the same fom), and
// each listed fom is profile_fom recomputed on the configuration.
TEST_P(FrameworkJobs, ListedFomsAreTheProfileFigureOfMerit) {
  const JobRun& r = run();
  const Framework& f = framework();
  const std::vector<Solution> sols = listed_solutions(r);
  const fs::path dir = fs::temp_directory_path() / ("pulx_polystage_" + std::string(f.name) + std::to_string(::getpid()));
  ASSERT_TRUE(testkit::open_stage_store(dir, r.file_bytes(std::string(f.name) + ".bin")));
  // The directive lines of the job's %polyedra.
  std::vector<std::string> lines;
  {
    std::istringstream job(job_text(f, orders_[f.name]));
    std::string l;
    bool in = false;
    while (std::getline(job, l)) {
      if (l.rfind("%", 0) == 0) in = l == "%polyedra";
      else if (in) lines.push_back(l);
    }
  }
  int status = 0;
  polyhedra_routine(status, &lines);
  EXPECT_EQ(status, sols.empty() ? -1 : 0);
  EXPECT_EQ(npoints, fitpoints.full_npoints);
  EXPECT_FALSE(counts.allocated());
  EXPECT_FALSE(tenta_1.allocated());
  if (sols.empty()) {
    // No located atoms: the cations are the model again.
    int n = 0, bonds = 0;
    ASSERT_EQ(restore_atom_model(n, 1, bonds), 0);
    EXPECT_EQ(n, f.cations);
  }
  std::vector<PolySlot> configs;
  float fraction = 0.8f;
  status = 0;
  load_fit_data(fraction, status);
  ASSERT_EQ(status, 0);
  alloc_calcfig(1);
  ASSERT_EQ(prepare_profile_tables(0), 0);
  // The true model and the cations alone, for comparison: the best
  // listed model rates below the cations alone.
  auto rate = [](const std::vector<Framework::Site>& sites, std::size_t n) {
    reset_atom_model();
    natom() = static_cast<int>(n);
    for (std::size_t j = 1; j <= n; ++j) {
      int sp = 0;
      for (int q = 0; q < species.n_species; ++q)
        if (species.symbol(q) == sites[j - 1].species) sp = q + 1;
      atomlist.code[j] = sp * 100 + 1;
      atomlist.coord[j] = {sites[j - 1].x, sites[j - 1].y, sites[j - 1].z, 100.0f, 1.0f};
      set_biso(static_cast<int>(j), sites[j - 1].b);
    }
    float fom = 0.0f;
    EXPECT_EQ(profile_fom(fom, 0), 0);
    return fom;
  };
  const float true_fom = rate(f.truth, f.truth.size());
  const float cations_fom = rate(f.truth, static_cast<std::size_t>(f.cations));
  std::cout << "[ " << f.name << " ] fom true model " << true_fom << ", cations " << cations_fom << "\n";
  EXPECT_LT(true_fom, cations_fom);
  if (!sols.empty()) {
    EXPECT_LT(sols[0].fom, cations_fom);
    // The configurations, matched to the listed solutions.
    for (const PolySlot& s : polysol.slot)
      if (s.natoms > 0) configs.push_back(s);
  }
  for (const Solution& s : sols) {
    const PolySlot* match = nullptr;
    for (const PolySlot& c : configs) {
      if (c.natoms != static_cast<int>(s.atoms.size()) || std::fabs(c.fom - s.fom) > 6e-6f) continue;
      bool same = true;
      for (std::size_t j = 1; j <= s.atoms.size() && same; ++j) {
        const auto& a = s.atoms[j - 1];
        const auto& x = c.atoms[j];
        same = std::fabs(x[0] - a.x) < 6e-5f && std::fabs(x[1] - a.y) < 6e-5f && std::fabs(x[2] - a.z) < 6e-5f;
      }
      if (same) {
        match = &c;
        break;
      }
    }
    ASSERT_NE(match, nullptr) << "rank " << s.rank;
    reset_atom_model();
    natom() = match->natoms;
    for (int j = 1; j <= match->natoms; ++j) {
      atomlist.coord[static_cast<std::size_t>(j)] = match->atoms[static_cast<std::size_t>(j)];
      atomlist.code[static_cast<std::size_t>(j)] = match->codes[static_cast<std::size_t>(j)];
      atomlist.disp[static_cast<std::size_t>(j)] = match->disp[static_cast<std::size_t>(j)];
    }
    float fom = 0.0f;
    ASSERT_EQ(profile_fom(fom, 0), 0);
    EXPECT_NEAR(fom, s.fom, 1e-4f) << "rank " << s.rank;
  }
  testkit::close_stage_store(dir);
}

// The measured PbSO4 X-ray pattern (Cu K-alpha1 and 2), Pb and S given at
// the reference's sites, a tetrahedron requested about S on the mirror:
// the first model's O lie within 0.25 A of the reference's (numpy over
// gemmi's operators, the cell fitted to the powder).
TEST(PolyhedraMeasured, Pbso4TetrahedronAboutSulphurOnTheMirror) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "measured data not present: " << pattern;
  const std::string job =
      testkit::pattern_job_start("pbso4",
                                 "cell 8.47 5.392 6.97 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
                                 "wave 1.5406 1.5444 0.5\nalph\nrang 10 100 0.025\njump\n",
                                 pattern) +
      "%extraction\n%polyedra\nfrag " + fs::canonical(fixture("pbso4.frag")).string() +
      "\ntetr 2 1.48 0.2 0.13\n%end\n";
  const JobRun r = testkit::run_job(job);
  ASSERT_EQ(fragment_order(r), (std::vector<std::string>{"pb", "s"})) << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  ASSERT_FALSE(listed_solutions(r).empty());
  const fs::path copy = fs::temp_directory_path() / ("pulx_polymeasured_" + std::to_string(::getpid()));
  {
    std::ofstream o(copy);
    for (const std::string& l : r.listing) o << l << "\n";
  }
  const std::vector<std::string> out = lines_of(run_python("polyhedra_solution_check.py", "pbso4_measured " + copy.string()));
  fs::remove(copy);
  ASSERT_FALSE(out.empty());
  if (out[0].rfind("solution ", 0) != 0) GTEST_SKIP() << "numpy/gemmi not usable: " << out[0];
  std::cout << "[ pbso4 measured ] " << out[0] << "\n";
  EXPECT_NE(out[0].find(" ok "), std::string::npos) << out[0];
  const std::size_t at = out[0].find("equivalent_to_true ");
  ASSERT_NE(at, std::string::npos) << out[0];
  EXPECT_LE(std::stod(out[0].substr(at + 19)), 0.25) << out[0];
}

// The SrTiO3 pattern with its fragment file (Ti on its first line, Sr on
// the second) and the given %polyedra lines.
JobRun srtio3_job(const std::string& requests) {
  const Framework& f = frameworks()[4];
  return testkit::run_job(testkit::pattern_job_start(f.name, f.directives, fixture("srtio3.dat")) +
                          "%extraction\n%polyedra\nfrag " + fs::canonical(fixture("srtio3.frag")).string() + "\n" +
                          requests + "%end\n");
}

// The fragment road numbers the cations heaviest first (Sr 1, Ti 2):
// before the trials the listing names each number's label and file line
// and the cation each request applies to; a request whose number is
// another line of the file is named in a warning.
TEST(PolyhedraRequests, CationNumbersNamedByTheirLabels) {
  struct Case {
    const char* request;
    const char* applies;  // the request's line in the listing
    bool warned;
  } cases[] = {
      {"octa 1 1.9525 0.2 0.17", "    octa 1 1.9525 0.2 0.17         -> cation   1  sr1", true},
      {"octa 2 1.9525 0.2 0.17", "    octa 2 1.9525 0.2 0.17         -> cation   2  ti1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const JobRun r = srtio3_job(std::string(c.request) + "\n");
    const int k = r.find_listing("  The cations as the requests number them (heaviest species first):");
    ASSERT_GE(k, 0) << r.listing_text();
    EXPECT_EQ(r.listing[static_cast<std::size_t>(k) + 1].substr(0, 20), "    cation   1  sr1 ");
    EXPECT_NE(r.listing[static_cast<std::size_t>(k) + 1].find("line   2 of the fragment file"), std::string::npos);
    EXPECT_EQ(r.listing[static_cast<std::size_t>(k) + 2].substr(0, 20), "    cation   2  ti1 ");
    EXPECT_NE(r.listing[static_cast<std::size_t>(k) + 2].find("line   1 of the fragment file"), std::string::npos);
    EXPECT_TRUE(r.listing_has(c.applies)) << r.listing_text();
    // Before the trials.
    EXPECT_LT(k, r.find_listing("  Refused trials:"));
    EXPECT_EQ(r.has_message("not in the fragment file's order: \"octa 1 1.9525 0.2 0.17\" applies to cation 1, sr1 (line 2"),
              c.warned);
    EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  }
}

// Requests the stage refuses before any trial, each with its line; the
// octahedron about Ti on m -3 m is the control that runs.
TEST(PolyhedraRequests, BadRequestsAreRefusedWithTheirLine) {
  struct Case {
    const char* request;
    const char* line;     // the listing's line
    const char* message;  // the box
  } cases[] = {
      {"tetr 2 1.48 -0.2 0.13", "", "Error in directive: tetr 2 1.48 -0.2 0.13"},
      {"tetr 2 1.48 5 5", "", "Error in directive: tetr 2 1.48 5 5"},
      {"octa 2 1.95 0.2 1.0", "", "Error in directive: octa 2 1.95 0.2 1.0"},
      {"tetr 2 1.95 0.2 0.13", " error in directive : tetr 2 1.95 0.2 0.13",
       "No tetrahedron fits the site of cation 2 (ti, site order 48)"},
      {"octa 3 1.95 0.2 0.17", " error in directive : octa 3 1.95 0.2 0.17", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const JobRun r = srtio3_job(std::string(c.request) + "\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.listing.back().find(" Pulvixan ends in error"), std::string::npos);
    if (*c.line) EXPECT_GE(r.find_listing(c.line), 0) << r.listing_text();
    if (*c.message) EXPECT_TRUE(r.has_message(c.message)) << r.listing_text();
    EXPECT_LT(r.find_listing("  Refused trials:"), 0);  // no trial ran
  }
  const JobRun ok = srtio3_job("octa 2 1.95 0.2 0.17\n");
  EXPECT_EQ(ok.exit_status, 0) << ok.listing_text();
}

// Why trials fail: with "prin" each refused trial names the cation and
// what failed (for S on the mirror of PbSO4 the fixed-frame tetrahedron
// brings 8 O into the window 1.48 (1 -+ 0.2) A); without it the stage
// counts the refused trials by cation and reason.
TEST(PolyhedraRequests, RefusedTrialsSayWhy) {
  const Framework& f = frameworks()[5];
  auto job = [&](const std::string& extra) {
    return testkit::run_job(testkit::pattern_job_start(f.name, f.directives, fixture("pbso4.dat")) +
                            "%extraction\n%polyedra\nfrag " + fs::canonical(fixture("pbso4.frag")).string() +
                            "\ntetr 2 1.48 0.2 0.13\n" + extra + "%end\n");
  };
  const JobRun p = job("prin\n");
  EXPECT_TRUE(p.listing_has("   Trial    1 refused: cation 2 (s): 8 anions within 1.18 - 1.78 A, 4 wanted"))
      << p.listing_text();
  const JobRun r = job("");
  EXPECT_LT(r.find_listing("   Trial    1 refused:"), 0);
  // The count of the fixed-frame trials: per reason, adding up to the total.
  int k = r.find_listing("  Refused trials:");
  ASSERT_GE(k, 0) << r.listing_text();
  const std::string& head = r.listing[static_cast<std::size_t>(k)];
  const int total = std::stoi(head.substr(17, 6));
  EXPECT_EQ(head.substr(23), " of  1000");
  int sum = 0;
  for (std::size_t i = static_cast<std::size_t>(k) + 1; i < r.listing.size() && r.listing[i].rfind("    cation", 0) == 0;
       ++i) {
    EXPECT_EQ(r.listing[i].substr(0, 17), "    cation   2 s ");
    sum += std::stoi(r.listing[i].substr(17, 8));
  }
  EXPECT_EQ(sum, total);
  EXPECT_GT(total, 0);
  EXPECT_TRUE(r.listing_has("    cation   2 s   site order  2  tetrahedron: 1 family turning about the site's axis"))
      << r.listing_text();
}

// MgAl2O4 spinel: a tetrahedron about Mg on -4 3 m and an octahedron about
// Al on -3 m, each O shared by one Mg and three Al.  A model with the
// cations' windows filled but more O in the cell than the content holds
// (it rates lower) is refused; the first model's O lie within 0.15 A of
// the true ones.
TEST(PolyhedraSpinel, TetrahedraAndOctahedraOnSpecialPositions) {
  const std::string job =
      testkit::pattern_job_start("spinel",
                                 "cell 8.075 8.075 8.075 90 90 90\nspac f d 3 m\ncont mg 8 al 16 o 32\n"
                                 "wave 1.5406\nrang 10 100 0.02\n",
                                 fixture("spinel.dat")) +
      "%extraction\n%polyedra\nfrag " + fs::canonical(fixture("spinel.frag")).string() +
      "\ntetr 2 1.92 0.2 0.13\nocta 1 1.93 0.2 0.17\n%end\n";
  const JobRun r = testkit::run_job(job);
  ASSERT_EQ(fragment_order(r), (std::vector<std::string>{"al", "mg"})) << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const int site = r.find_listing("  No feasible configuration: the polyhedra are built to the symmetry");
  ASSERT_GE(site, 0);
  const int refused = r.find_listing("    model        ", site);
  ASSERT_GE(refused, 0) << r.listing_text();
  EXPECT_NE(r.listing[static_cast<std::size_t>(refused)].find("more oxygen than the cell content"), std::string::npos);
  const fs::path copy = fs::temp_directory_path() / ("pulx_polyspinel_" + std::to_string(::getpid()));
  {
    std::ofstream o(copy);
    for (const std::string& l : r.listing) o << l << "\n";
  }
  const std::vector<std::string> out = lines_of(run_python("polyhedra_solution_check.py", "spinel " + copy.string()));
  fs::remove(copy);
  ASSERT_FALSE(out.empty());
  if (out[0].rfind("solution ", 0) != 0) GTEST_SKIP() << "numpy/gemmi not usable: " << out[0];
  std::cout << "[ spinel ] " << out[0] << "\n";
  for (const std::string& l : out) EXPECT_NE(l.find(" ok "), std::string::npos) << l;
  const std::size_t at = out[0].find("equivalent_to_true ");
  ASSERT_NE(at, std::string::npos) << out[0];
  EXPECT_LE(std::stod(out[0].substr(at + 19)), 0.15) << out[0];
}

INSTANTIATE_TEST_SUITE_P(Polyhedra, FrameworkJobs, ::testing::Values(0, 1, 2, 3, 4, 5),
                         [](const auto& info) { return std::string(frameworks()[static_cast<std::size_t>(info.param)].name); });

}  // namespace
}  // namespace pulx
