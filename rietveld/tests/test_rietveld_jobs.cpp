// The %rietveld stage run by the built program on the simulated PbSO4
// store (rietveld/tests/data/pbso4_rietveld_fixture.txt, Poisson counts;
// the model written into the store is moved off the truth): the listing's
// texts, what the stage stores (list 13, list 15, list 1), a following
// %menu, a second %rietveld of the same job, a refinement whose
// controller fails, and the set-up errors as a table of jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/testkit/job_run.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/rietveld_list.h"
#include "rietveld/testkit/rietveld_fixture.h"
#include "rietveld/tests/pbso4_cycle.h"
#include "rietveld/tests/riet_job_listing.h"
#include "rietveld/tests/riet_test_setup.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/typed_lists.h"
#include "core/listing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;

const testkit::RietFixture& fixture() { return rtest::Pbso4Cycles::fixture(); }

// The fixture with its model moved off the truth: every site 0.05 A along
// x and -0.04 A along z (the mirror's y kept), every B 0.5 A^2 high.
testkit::RietFixture moved_fixture() {
  testkit::RietFixture fx = fixture();
  for (auto& a : fx.atoms) {
    a.x += 0.05 / fx.cell[0];
    a.z -= 0.04 / fx.cell[2];
    a.b += 0.5;
  }
  return fx;
}

std::vector<std::uint8_t> store_bytes(const testkit::RietFixture& fx, const testkit::RietStoreOptions& opt,
                                      const std::string& name) {
  const std::string dir = rtest::scratch_dir("jobs_" + name);
  // The writer's own blocks as a fresh process has them (tests before this
  // one in the process leave theirs).
  reset_rietveld_work();
  reset_rietveld_blocks();
  std::string error;
  const std::string path = dir + "/store.bin";
  EXPECT_TRUE(testkit::write_rietveld_store(fx, opt, path, rtest::data_dir(), error)) << error;
  std::vector<std::uint8_t> bytes = testkit::file_bytes(path);
  fs::remove_all(dir);
  return bytes;
}

JobRun run_on_store(const std::vector<std::uint8_t>& store, const std::string& commands) {
  RunOptions o;
  o.binary_files["pbso4.bin"] = store;
  return testkit::run_job("%job pbso4 rietveld\n%structure pbso4\n%nowindow\n" + commands + "%end\n", o);
}

// The conventional agreement line after the n-th line containing `after`.
std::vector<double> agreement_after(const JobRun& r, const std::string& after, int n = 0) {
  int from = 0;
  for (int k = 0; k <= n; ++k) {
    from = r.find_listing(after, from);
    if (from < 0) return {};
    ++from;
  }
  const int at = r.find_listing("(Conventional)", from);
  return at < 0 ? std::vector<double>{} : rtest::values_after_equals(r.listing[std::size_t(at)]);
}

using rtest::ReportAtom;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

double site_distance(const ReportAtom& a, const testkit::RietFixtureAtom& t, const testkit::RietFixture& fx) {
  const double dx = (a.x[0] - t.x) * fx.cell[0], dy = (a.x[1] - t.y) * fx.cell[1], dz = (a.x[2] - t.z) * fx.cell[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

const testkit::RietFixtureAtom* truth_of(const std::string& label, const testkit::RietFixture& fx) {
  for (const auto& t : fx.atoms)
    if (upper(t.label) == upper(label)) return &t;
  return nullptr;
}

// Opens a store written by a run and reads list 13's common part, list 15
// and list 1 back through the store's own loaders.
struct StoredResults {
  int params_saved = -1;
  std::vector<std::array<float, 4>> atoms;  // x, y, z, B of list 15
  std::array<float, 3> cell{};
};

bool read_results(const JobRun& r, StoredResults& out, std::string& error) {
  const std::string dir = rtest::scratch_dir("results");
  const std::string path = dir + "/pbso4.bin";
  if (!rtest::copy_run_file(r, "pbso4.bin", path)) return false;
  reset_rietveld_blocks();
  if (!testkit::open_rietveld_store(path, dir, rtest::data_dir(), error)) return false;
  bool ok = true;
  if (load_rietveld_list(1) != 0) {
    error = "list 13 not loaded";
    ok = false;
  }
  out.params_saved = rietctl.params_saved;
  int n = 0, bonds = 0;
  if (load_coordinates_list(n, 1, bonds) != 0) {
    error = "list 15 not loaded";
    ok = false;
  }
  for (int a = 1; a <= n; ++a) {
    const auto& c = atomlist.coord[std::size_t(a)];
    out.atoms.push_back({c[0], c[1], c[2], biso(a)});
  }
  if (load_cell_list() != 0) ok = false;
  out.cell = {cellmet.a, cellmet.b, cellmet.c};
  io::close_unit(kListingUnit);
  close_structure_file();
  fs::remove_all(dir);
  return ok;
}

// Whether the store a run wrote holds list t.
bool list_present(const JobRun& r, int t) {
  const std::string dir = rtest::scratch_dir("list_present");
  const std::string path = dir + "/pbso4.bin";
  std::string error;
  bool present = false;
  if (rtest::copy_run_file(r, "pbso4.bin", path) && testkit::open_rietveld_store(path, dir, rtest::data_dir(), error)) {
    present = store_entry(t).present();
    io::close_unit(kListingUnit);
    close_structure_file();
  }
  fs::remove_all(dir);
  return present;
}

// One batch job: %rietveld, a second %rietveld, %menu with "shel".
TEST(RietveldJob, BatchRunOnTheSimulatedStoreKeepsWhatItRefined) {
  const testkit::RietFixture fx = moved_fixture();
  const JobRun r = run_on_store(store_bytes(fx, {}, "batch"), "%rietveld\n%rietveld\n%menu\nshel\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  // The banner, twice.
  const std::string rule = " " + std::string(78, '+');
  const std::string title = " Pulvixan:   Rietveld routine        " + std::string(26, ' ') + "Release   1.0 ";
  EXPECT_EQ(r.count_listing(title), 2);
  const int b = r.find_listing(title);
  ASSERT_GE(b, 6);
  EXPECT_EQ(r.listing[std::size_t(b - 3)], rule);
  EXPECT_EQ(r.listing[std::size_t(b - 2)], "");
  EXPECT_EQ(r.listing[std::size_t(b - 1)], "");
  EXPECT_EQ(r.listing[std::size_t(b + 3)].substr(0, 20 + 15), std::string(20, ' ') + "pbso4 rietveld ");
  EXPECT_EQ(r.listing[std::size_t(b + 4)], rule);
  // The listing texts.
  for (const std::string& line : {std::string("      STARTING VALUES "),
                                  std::string("      Weighting scheme in Rietveld Refinement #  2"),
                                  std::string("      Convergence criterium - eps = 0.100"), std::string("      FINAL VALUES "),
                                  std::string(20, ' ') + "FINAL RIETVELD PARAMETERS",
                                  std::string("   Profile Shape function : Pearson VII")})
    EXPECT_TRUE(r.listing_has(line)) << line;
  EXPECT_GE(r.find_listing("   Background modelled by a Polynomial of order :"), 0);
  EXPECT_EQ(r.find_listing("llocation"), -1) << "no allocation message";
  // The two end boxes of each run.
  int boxes = 0;
  for (const std::string& m : r.messages())
    if (m.find("Rietveld Refinement Automatic Refinement completed.") != std::string::npos) {
      ++boxes;
      EXPECT_TRUE(m.find("Convergence reached, GoF = ") != std::string::npos ||
                  m.find("Convergence NOT reached, GoF = ") != std::string::npos)
          << m;
    }
  EXPECT_EQ(boxes, 4);

  // Starting and final agreement of the two runs.
  const std::vector<double> start1 = agreement_after(r, "      STARTING VALUES ", 0);
  const std::vector<double> final1 = agreement_after(r, "      FINAL VALUES ", 0);
  const std::vector<double> start2 = agreement_after(r, "      STARTING VALUES ", 1);
  const std::vector<double> final2 = agreement_after(r, "      FINAL VALUES ", 1);
  ASSERT_EQ(start1.size(), 4u);
  ASSERT_EQ(final1.size(), 4u);
  ASSERT_EQ(start2.size(), 4u);
  ASSERT_EQ(final2.size(), 4u);
  EXPECT_LT(final1[1], 0.5 * start1[1]);
  EXPECT_NEAR(start2[1], final1[1], 0.5) << "the second run starts from the saved values";
  EXPECT_LT(final1[3], 1.5) << "GoF";
  std::printf("[ figures  ] simulated store: Rwp %.3f -> %.3f (GoF %.3f); second run from Rwp %.3f -> %.3f\n", start1[1],
              final1[1], final1[3], start2[1], final2[1]);

  // The refined model against the truth, and what the store keeps.
  std::vector<ReportAtom> atoms;
  std::array<double, 3> cell{};
  ASSERT_TRUE(rtest::final_report(r, -1, atoms, cell)) << r.listing_text();
  ASSERT_EQ(atoms.size(), fx.atoms.size());
  const testkit::RietFixture& truth = fixture();
  for (const ReportAtom& a : atoms) {
    const testkit::RietFixtureAtom* t = truth_of(a.label, truth);
    ASSERT_NE(t, nullptr) << a.label;
    EXPECT_LT(site_distance(a, *t, truth), 0.02) << a.label;
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(cell[std::size_t(k)], truth.cell[std::size_t(k)], 0.002) << k;
  StoredResults stored;
  std::string error;
  ASSERT_TRUE(read_results(r, stored, error)) << error;
  EXPECT_EQ(stored.params_saved, 1);
  EXPECT_TRUE(list_present(r, 13));
  ASSERT_EQ(stored.atoms.size(), atoms.size());
  for (std::size_t j = 0; j < atoms.size(); ++j) {
    EXPECT_NEAR(stored.atoms[j][0], atoms[j].x[0], 1e-5) << atoms[j].label;
    EXPECT_NEAR(stored.atoms[j][1], atoms[j].x[1], 1e-5) << atoms[j].label;
    EXPECT_NEAR(stored.atoms[j][2], atoms[j].x[2], 1e-5) << atoms[j].label;
    EXPECT_NEAR(stored.atoms[j][3], atoms[j].b, 1e-5) << atoms[j].label;
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(stored.cell[std::size_t(k)], cell[std::size_t(k)], 1e-5);

  // The SHELX-type file of %menu: the refined atoms and cell.
  ASSERT_TRUE(r.wrote("pbso4.res")) << r.listing_text();
  std::istringstream res(r.file_text("pbso4.res"));
  std::string line;
  int matched = 0;
  while (std::getline(res, line)) {
    if (line.rfind("CELL", 0) == 0) {
      std::istringstream s(line.substr(4));
      double lambda = 0, a = 0, bb = 0, c = 0;
      s >> lambda >> a >> bb >> c;
      EXPECT_NEAR(a, cell[0], 0.0006);
      EXPECT_NEAR(bb, cell[1], 0.0006);
      EXPECT_NEAR(c, cell[2], 0.0006);
      continue;
    }
    std::istringstream s(line);
    std::string label;
    int sfac = 0;
    double x = 0, y = 0, z = 0;
    if (!(s >> label >> sfac >> x >> y >> z)) continue;
    for (const ReportAtom& a : atoms)
      if (upper(a.label) == label) {
        ++matched;
        EXPECT_NEAR(x, a.x[0], 1e-5) << label;
        EXPECT_NEAR(y, a.x[1], 1e-5) << label;
        EXPECT_NEAR(z, a.x[2], 1e-5) << label;
      }
  }
  EXPECT_EQ(matched, static_cast<int>(atoms.size()));
}

// The fixture's Poisson counts as a pattern file (a title line, then 10I8).
std::string simulated_pattern() {
  const testkit::RietFixture& fx = fixture();
  std::ostringstream pattern;
  pattern << "  10.000   0.020 120.000  simulated PbSO4 (Poisson counts)\n";
  for (std::size_t i = 0; i < fx.points.size(); ++i) {
    char field[16];
    std::snprintf(field, sizeof field, "%8d", static_cast<int>(std::lround(fx.points[i].counts)));
    pattern << field << ((i + 1) % 10 == 0 || i + 1 == fx.points.size() ? "\n" : "");
  }
  return pattern.str();
}

// The start of a job on it: %data and %extraction.
const char* const kSimulatedData =
    "%job simulated pbso4\n%structure pbso4\n%nowindow\n%data\ncell 8.482 5.398 6.959 90 90 90\nspac p n m a\n"
    "cont pb 4 s 4 o 16\nwave 1.5406\nrang 10 120 0.02\njump\npatt pbso4.dat\n%extraction\n";

// The simulated PbSO4 pattern (the fixture's Poisson counts, 10-120
// degrees) from the pattern alone: %data, %extraction, %normal,
// %invariants, %phase, %fourier with the five sites moved as known atoms
// ("frag", "recycle 1": Pb and S 0.02 A, the oxygens 0.10 A off), then
// %rietveld, against the truth the counts were drawn from.
TEST(RietveldJob, SimulatedLeadSulphateEndToEnd) {
  const testkit::RietFixture& fx = fixture();
  // Fixed directions: along x for Pb, along z for S (both on the mirror),
  // along (x + z) for O1 and O2, along (x + y + z) for O3.
  std::ostringstream frag;
  frag.precision(6);
  for (const testkit::RietFixtureAtom& a : fx.atoms) {
    std::array<double, 3> d{};
    if (a.label == "Pb1") d = {0.02, 0.0, 0.0};
    if (a.label == "S1") d = {0.0, 0.0, -0.02};
    if (a.label == "O1" || a.label == "O2") d = {0.10 / std::sqrt(2.0), 0.0, 0.10 / std::sqrt(2.0)};
    if (a.label == "O3") d = {0.10 / std::sqrt(3.0), 0.10 / std::sqrt(3.0), -0.10 / std::sqrt(3.0)};
    frag << a.label << " " << std::fixed << a.x + d[0] / fx.cell[0] << " " << a.y + d[1] / fx.cell[1] << " "
         << a.z + d[2] / fx.cell[2] << " 1.0\n";
  }
  RunOptions o;
  o.files["pbso4.dat"] = simulated_pattern();
  o.files["known.frg"] = frag.str();
  const JobRun r = testkit::run_job(
      std::string(kSimulatedData) + "%normal\n%invariants\n%phase\n%fourier\nfrag known.frg\nrecycle 1\n%rietveld\n%end\n",
      o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  std::vector<ReportAtom> atoms;
  std::array<double, 3> cell{};
  ASSERT_TRUE(rtest::final_report(r, -1, atoms, cell)) << r.listing_text();
  const std::vector<double> final_line = agreement_after(r, "      FINAL VALUES ", 0);
  ASSERT_EQ(final_line.size(), 4u);
  double r_bragg = -1;
  for (int k = r.find_listing(" R-Bragg factor     ="); k >= 0; k = r.find_listing(" R-Bragg factor     =", k + 1))
    r_bragg = rtest::values_after_equals(r.listing[std::size_t(k)]).at(1);
  const int zero_line = r.find_listing("   Zero : ", r.find_listing("FINAL RIETVELD PARAMETERS"));
  ASSERT_GE(zero_line, 0);
  const double zero = std::stod(r.listing[std::size_t(zero_line)].substr(10));
  // The sites against the truth (the fragment fixes the origin; the
  // nearest image of the same element).
  std::vector<rtest::CifSite> truth;
  for (const auto& a : fx.atoms) truth.push_back({a.label, a.x, a.y, a.z});
  const std::vector<double> d = rtest::site_distances(atoms, truth, {fx.cell[0], fx.cell[1], fx.cell[2]});
  ASSERT_EQ(d.size(), 5u);
  ASSERT_EQ(atoms.size(), 5u);
  std::string figures;
  for (std::size_t j = 0; j < d.size(); ++j) {
    EXPECT_LT(d[j], 0.03) << truth[j].label;
    figures += " " + truth[j].label + " " + std::to_string(d[j]).substr(0, 6);
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(cell[std::size_t(k)], fx.cell[std::size_t(k)], 0.002) << k;
  EXPECT_NEAR(zero, fx.zero, 0.005);
  EXPECT_LT(final_line[3], 1.5) << "GoF";
  EXPECT_LT(r_bragg, 4.0);
  std::string bs;
  for (const ReportAtom& a : atoms) {
    const testkit::RietFixtureAtom* t = truth_of(a.label, fx);
    if (t == nullptr) {
      for (const auto& u : fx.atoms)
        if (rtest::element_of(u.label) == rtest::element_of(a.label)) t = &u;
    }
    ASSERT_NE(t, nullptr) << a.label;
    EXPECT_NEAR(a.b, t->b, 0.8) << a.label;
    bs += " " + a.label + " " + std::to_string(a.b).substr(0, 5);
  }
  std::printf("[ figures  ] simulated PbSO4 end to end: Rwp %.3f, GoF %.3f, R-Bragg %.3f, cell %.5f %.5f %.5f, zero %.5f\n"
              "[ figures  ] distances%s\n[ figures  ] B%s\n",
              final_line[1], final_line[3], r_bragg, cell[0], cell[1], cell[2], zero, figures.c_str(), bs.c_str());
}

// A model of which one oxygen has no occupancy: every structure step that
// refines it meets a singular matrix.  Each such step ends (the listing
// names it), the strategy goes on, the model is stored and the job ends
// ok.  With no atom of any weight nothing can be refined: every step is
// singular and the job ends in error with a line that says so, after the
// final report.
TEST(RietveldJob, SingularStepsEndThemselvesAndOnlyARefinementOfNothingFails) {
  struct Case {
    std::string what;
    bool all_empty;
    int exit_status;
  };
  for (const Case& c : {Case{"one empty oxygen", false, 0}, Case{"every atom empty", true, 1}}) {
    testkit::RietFixture fx = moved_fixture();
    testkit::RietFixtureAtom extra = fx.atoms.back();
    extra.label = "O9";
    extra.x = 0.31;
    extra.y = 0.47;
    extra.z = 0.12;
    extra.occupancy = 0.0;
    fx.atoms.push_back(extra);
    if (c.all_empty)
      for (auto& a : fx.atoms) a.occupancy = 0.0;
    const JobRun r = run_on_store(store_bytes(fx, {}, "singular"), c.all_empty ? "%rietveld\n" : "%rietveld\n%menu\nshel\n");
    EXPECT_EQ(r.exit_status, c.exit_status) << c.what << "\n" << r.listing_text();
    EXPECT_TRUE(r.has_message("Singular least squares matrix")) << c.what;
    EXPECT_TRUE(r.listing_has(std::string(20, ' ') + "FINAL RIETVELD PARAMETERS")) << c.what;
    const std::string text = r.listing_text();
    EXPECT_NE(text.find("stopped in cycle  1: singular least-squares matrix at parameter "), std::string::npos) << c.what;
    EXPECT_EQ(text.find(" Nothing could be refined: every step of the strategy met a singular least-squares matrix") !=
                  std::string::npos,
              c.all_empty)
        << c.what;
    EXPECT_NE(r.last_listing_line().find(c.all_empty ? "  Pulvixan ends in error" : "  Pulvixan ends ok"),
              std::string::npos)
        << c.what;
    if (!c.all_empty) {
      // The steps of the oxygens were stopped; those of lead and sulphur ran.
      EXPECT_NE(text.find("(Refine x,y,z for o) stopped"), std::string::npos) << c.what;
      EXPECT_EQ(text.find("for pb) stopped"), std::string::npos) << c.what;
      EXPECT_EQ(text.find("for s) stopped"), std::string::npos) << c.what;
      // The structure file holds the refined model, every atom of it.
      const std::string res = r.file_text("pbso4.res");
      int atoms = 0;
      for (const char* label : {"\nPB1 ", "\nS1 ", "\nO1 ", "\nO2 ", "\nO3 ", "\nO4 "}) atoms += res.find(label) != std::string::npos;
      EXPECT_EQ(atoms, 6) << res;  // the empty oxygen relabelled O4
    }
  }
}

// The set-up errors: a job each; nothing stored, the job in error.
TEST(RietveldJob, SetUpErrorsEndTheStepBeforeAnythingIsStored) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> store;  // empty: a %data and %extraction job
    std::string commands;
    std::string says;
  };
  testkit::RietStoreOptions no_counts, no_extraction, no_model;
  no_counts.counts = false;
  no_extraction.extraction = false;
  no_model.model = false;
  testkit::RietFixture crowd = fixture();
  while (crowd.atoms.size() < 401) {
    testkit::RietFixtureAtom a = fixture().atoms[crowd.atoms.size() % fixture().atoms.size()];
    a.x += 0.001 * static_cast<double>(crowd.atoms.size());
    a.label = "X" + std::to_string(crowd.atoms.size());
    crowd.atoms.push_back(a);
  }
  const std::vector<std::uint8_t> good = store_bytes(moved_fixture(), {}, "good");
  std::vector<Case> cases = {
      {"no counts list", store_bytes(fixture(), no_counts, "nocounts"), "%rietveld\n", "No counts in direct access file"},
      {"no extraction list", store_bytes(fixture(), no_extraction, "noextr"), "%rietveld\n", "(list  6)"},
      {"no model (the lists of %data and %extraction only)", store_bytes(fixture(), no_model, "nomodel"), "%rietveld\n",
       "No coordinates in direct access file"},
      {"%data and %extraction, no %fourier", {}, "%rietveld\n", "No coordinates in direct access file"},
      {"a directive under %rietveld", good, "%rietveld\nprin 1\n", " wrong directive on following line:"},
      {"401 atoms", store_bytes(crowd, {}, "crowd"), "%rietveld\n", "the Rietveld refinement takes at most 400 atoms"},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.files["pbso4.dat"] = simulated_pattern();
    const JobRun r = c.store.empty() ? testkit::run_job(std::string(kSimulatedData) + c.commands + "%end\n", o)
                                     : run_on_store(c.store, c.commands);
    EXPECT_EQ(r.exit_status, 1) << c.what << "\n" << r.listing_text();
    EXPECT_TRUE(r.has_message(c.says)) << c.what << "\n" << r.listing_text();
    EXPECT_EQ(r.find_listing("STARTING VALUES"), -1) << c.what;
    // The store keeps no Rietveld parameters list.
    EXPECT_FALSE(r.file_bytes("pbso4.bin").empty()) << c.what;
    EXPECT_FALSE(list_present(r, 13)) << c.what;
    EXPECT_EQ(r.find_listing("FINAL RIETVELD PARAMETERS"), -1) << c.what;
  }
}

}  // namespace
}  // namespace pulx
