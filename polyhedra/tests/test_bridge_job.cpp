// The bridge mode of %polyedra on a simulated pattern
// (tools/make_bridge_pattern.sh: a 10 A cubic cell in P 1 holding a chain
// Si-O-Si-O-Si and the two further O of the middle Si's tetrahedron; the
// fragment file holds the outer Si, A and B, only): the batch job with
// "miss 1 2 si tetr 1.61 0.2 0.2", "smon" and "prin" and its listing, a
// second run listing the same, and the same stage in process, where every
// bridge the builder keeps is checked with numpy
// (tools/oracles/bridge_solution_check.py) at full precision.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "dspace/fit_data.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "pattern/module_arrays.h"
#include "pattern/store_binding.h"
#include "polyhedra/bridge_trials.h"
#include "polyhedra/missing_cation_bridges.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedra_dialog_side.h"
#include "core/job_cards.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"
#include "polyhedra/polyhedra_routine.h"
#include "polyhedra/tests/polyhedra_stage_store.h"
#include "store/atom_model.h"
#include "store/disc_routines.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;

fs::path fixture(const std::string& f) { return fs::path(PULX_SOURCE_DIR) / "polyhedra/tests/fixtures" / f; }

const char* kData = "cell 10 10 10 90 90 90\nspac p 1\ncont si 3 o 4\nwave 1.5406\nrang 10 60 0.02\n";

std::string frag_line() { return "frag " + fs::canonical(fixture("bridge.frag")).string(); }

std::string job() {
  return testkit::pattern_job_start("bridge", kData, fixture("bridge.dat")) + "%extraction\n%polyedra\n" + frag_line() +
         "\nmiss 1 2 si tetr 1.61 0.2 0.2\nsmon\nprin\n%end\n";
}

struct Site {
  std::string label;
  double x, y, z;
};
std::vector<Site> true_sites() {
  std::vector<Site> out;
  std::ifstream in(fixture("bridge_model.txt"));
  std::string tag;
  Site s;
  while (in >> tag) {
    if (tag == "site" && (in >> s.label >> s.x >> s.y >> s.z)) out.push_back(s);
    else {
      std::string rest;
      std::getline(in, rest);
    }
  }
  return out;
}

std::vector<std::string> lines_from(const std::vector<std::string>& listing, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : listing)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

class BridgeJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { run_ = testkit::run_job(job()); }
  static void TearDownTestSuite() { run_ = JobRun{}; }
  static JobRun run_;
};
JobRun BridgeJob::run_;

TEST_F(BridgeJob, ListingOfTheBridgeMode) {
  const JobRun& r = run_;
  ASSERT_EQ(r.exit_status, 0) << r.listing_text().substr(0, 3000);
  EXPECT_EQ(r.listing.back().find(" Pulvixan ends ok") != std::string::npos || r.listing_has(" Pulvixan ends ok"), true);
  EXPECT_TRUE(r.listing_has("  The number of atomic bridges to build is:  1"));
  // The request's cations, layout (20X,I3,')',5X,3F10.3), from the fragment.
  const int b = r.find_listing("   Bridge #    1     Input cation :");
  ASSERT_GE(b, 0);
  std::ifstream frag(fixture("bridge.frag"));
  std::string label;
  double x, y, z;
  int k = 0;
  std::vector<std::string> want;
  while (frag >> label >> x >> y >> z) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%20s%3d)%5s%10.3f%10.3f%10.3f", "", ++k, "", x, y, z);
    want.push_back(buf);
  }
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(r.listing[static_cast<std::size_t>(b + 4)], want[0]);
  EXPECT_EQ(r.listing[static_cast<std::size_t>(b + 5)], want[1]);

  // Each kept bridge: its Z-matrix description, the cations and anions,
  // the minimum figure of merit; the status line's total 225 ("smon").
  const auto described = lines_from(r.listing, " ***** Selected Z-matrix description *****");
  ASSERT_GE(described.size(), 1u);
  const auto trials = lines_from(r.listing, " Adding the missing atoms. Trial ");
  EXPECT_GE(trials.size(), described.size());
  for (const std::string& t : trials) EXPECT_EQ(t, " Adding the missing atoms. Trial   225 /   225");
  EXPECT_EQ(lines_from(r.listing, " input cation #1").size(), described.size());
  EXPECT_EQ(lines_from(r.listing, " input cation #2").size(), described.size());
  EXPECT_EQ(lines_from(r.listing, " located cation").size(), described.size());
  EXPECT_EQ(lines_from(r.listing, " located anion").size(), 4 * described.size());  // O1, O2 and two built
  const auto minimum = lines_from(r.listing, " Minimum fom:");
  ASSERT_EQ(minimum.size(), described.size());
  for (const std::string& m : minimum) EXPECT_NE(m.find(" trial #"), std::string::npos);
  // The rows of the chain O1, M, O2, B, A after the header.
  const int d = r.find_listing(" ***** Selected Z-matrix description *****");
  EXPECT_EQ(r.listing[static_cast<std::size_t>(d + 2)], " atom nr.  type  nr.       dist          ang          tors ");
  const std::string row1 = r.listing[static_cast<std::size_t>(d + 3)];
  EXPECT_EQ(row1.substr(12, 2), "o ");
  EXPECT_EQ(row1.size(), 4u + 8 + 2 + 4 + 4);
  EXPECT_EQ(r.listing[static_cast<std::size_t>(d + 7)].size(), 4u + 8 + 2 + 4 + 3 * 14);

  // Ranked candidates, ascending.
  const int f = r.find_listing("  The five lowest fom value solutions are given");
  if (f < 0) {
    EXPECT_TRUE(r.listing_has("            **** No Reliable Model Found ****"));
    return;
  }
  std::vector<float> foms;
  for (const std::string& l : lines_from(r.listing, "  Feasible solution #")) foms.push_back(std::stof(l.substr(28)));
  ASSERT_GE(foms.size(), 1u);
  EXPECT_LE(foms.size(), 5u);
  EXPECT_TRUE(std::is_sorted(foms.begin(), foms.end()));
}

TEST_F(BridgeJob, ASecondRunListsTheSame) {
  const JobRun again = testkit::run_job(job());
  const auto a = run_.listing_from(" Pulvixan  : Polyhedra  routine");
  const auto b = again.listing_from(" Pulvixan  : Polyhedra  routine");
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (testkit::varies_between_runs(a[i])) continue;
    EXPECT_EQ(b[i], a[i]) << i;
  }
}

// The stage in process on the job's store, the builder wrapped so that
// every bridge it keeps is written out at full precision and checked with
// numpy.
class BridgeStage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const JobRun r = testkit::run_job(testkit::pattern_job_start("bridge", kData, fixture("bridge.dat")) +
                                      "%extraction\n%end\n");
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    store_ = r.file_bytes("bridge.bin");
  }
  void SetUp() override {
    ASSERT_FALSE(store_.empty());
    dir_ = fs::temp_directory_path() / ("pulx_bridgestage_" + std::to_string(::getpid()));
    ASSERT_TRUE(testkit::open_stage_store(dir_, store_));
  }
  void TearDown() override {
    set_missing_cation_bridge_builder({});
    testkit::close_stage_store(dir_);
  }
  static std::vector<std::uint8_t> store_;
  fs::path dir_;
};
std::vector<std::uint8_t> BridgeStage::store_;

TEST_F(BridgeStage, EveryKeptBridgeCheckedWithNumpy) {
  std::ostringstream data;
  data << "cell 10 10 10 90 90 90\n";
  for (const Site& s : true_sites()) data << "true " << s.label << " " << s.x << " " << s.y << " " << s.z << "\n";
  int kept = 0, calls = 0;
  auto p = [](int i) {
    const auto& a = atomlist.coord[static_cast<std::size_t>(i)];
    char buf[96];
    std::snprintf(buf, sizeof buf, " %.8f %.8f %.8f\n", a[0], a[1], a[2]);
    return std::string(buf);
  };
  set_missing_cation_bridge_builder([&]() -> int {
    ++calls;
    const int n0 = natom();
    const int rc = build_bridges_of_requests();
    if (rc != 0) return rc;
    ++kept;
    const int n = natom();
    const auto at = polydir.bridgeat[1];
    SCOPED_TRACE("bridge " + std::to_string(kept));
    EXPECT_EQ(at[0], n0 + 1);
    EXPECT_EQ(at[1], n0 + 2);
    EXPECT_EQ(at[2], n0 + 3);
    // M's first vertices are O1 and O2; O1 a vertex of A, O2 of B; M is a
    // tetrahedron request at the request's distance.
    EXPECT_GE(vcount(at[0]), 2);
    EXPECT_EQ(VERTAT(at[0], 1), at[1]);
    EXPECT_EQ(VERTAT(at[0], 2), at[2]);
    EXPECT_EQ(VERTAT(1, vcount(1)), at[1]);
    EXPECT_EQ(VERTAT(2, vcount(2)), at[2]);
    EXPECT_GE(polydir.ntetra, 1);
    if (polydir.ntetra < 1) return rc;
    EXPECT_EQ(polydir.tetra[static_cast<std::size_t>(polydir.ntetra)].cation, at[0]);
    EXPECT_FLOAT_EQ(polydir.tetra[static_cast<std::size_t>(polydir.ntetra)].distance, 1.61f);
    for (int j = 1; j <= n; ++j) {
      EXPECT_GE(biso(j), 0.5f) << j;
      EXPECT_LE(biso(j), 5.0f) << j;
    }
    data << "bridge " << kept << "\n";
    for (int j = 1; j <= n0; ++j) data << "old" << p(j);
    for (int j = n0 + 1; j <= n; ++j) data << "new" << p(j);
    data << "a" << p(1) << "b" << p(2);
    return rc;
  });
  const std::vector<std::string> lines = {frag_line(), "miss 1 2 si tetr 1.61 0.2 0.2", "smon"};
  int status = 99;
  polyhedra_routine(status, &lines);
  EXPECT_EQ(calls, 10);  // before the first trial and after each but the last
  ASSERT_EQ(status, 0);
  EXPECT_EQ(kept, 10);
  EXPECT_GE(solstore.nsol, kept);

  const fs::path file = dir_ / "bridges.txt";
  {
    std::ofstream o(file);
    o << data.str();
  }
  const std::string cmd =
      "/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) + "/tools/oracles/bridge_solution_check.py " + file.string() + " 2>&1";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  std::istringstream in(out);
  std::string tag;
  int checked = 0;
  double worst_m = 0, worst_o = 0, best_m = 1e9;
  while (in >> tag) {
    ASSERT_EQ(tag, "bridge") << out;
    int k;
    double mo1, mo2, ma, mb, minnew, tm, to;
    in >> k >> mo1 >> mo2 >> ma >> mb >> minnew >> tm >> to;
    SCOPED_TRACE("bridge " + std::to_string(k));
    EXPECT_NEAR(mo1, 1.61, 1e-3);
    EXPECT_NEAR(mo2, 1.61, 1e-3);
    EXPECT_GE(ma, 2.0);
    EXPECT_GE(mb, 2.0);
    EXPECT_GE(minnew, 0.6);
    worst_m = std::max(worst_m, tm);
    best_m = std::min(best_m, tm);
    std::printf("bridge %d: M from the true Si %.3f A, new O from the true O at most %.3f A\n", k, tm, to);
    worst_o = std::max(worst_o, to);
    ++checked;
  }
  EXPECT_EQ(checked, kept) << out;
  // Reported, not gated: A and B are in no request, so O1 closes at 1.8 A
  // from A and M sits off the true site by design.
  std::printf("kept bridges: %d; M from the true Si %.3f to %.3f A, new O from true O at most %.3f A\n", kept, best_m,
              worst_m, worst_o);
}

// The same request from the dialog's table: OK runs the stage on the
// model snapshot of the two cations, no directive line is read and the
// switch is cleared afterwards.
TEST_F(BridgeStage, RunFromTheDialogTable) {
  ASSERT_EQ(load_species_list(), 0);
  int si = 0;
  for (int s = 0; s < species.n_species; ++s)
    if (species.symbol(s) == "si") si = s + 1;
  ASSERT_GT(si, 0);
  reset_atom_model();
  std::ifstream frag(fixture("bridge.frag"));
  std::string label;
  float x, y, z;
  while (frag >> label >> x >> y >> z) {
    const int i = ++natom();
    atomlist.coord[static_cast<std::size_t>(i)] = {x, y, z, 101.0f * si + 1, 1.0f};
    atomlist.code[static_cast<std::size_t>(i)] = si * 100 + i;
    set_biso(i, 0.5f);
  }
  ASSERT_EQ(natom(), 2);
  ASSERT_EQ(save_atom_model(2, 1), 0);
  reset_dlgatoms();
  ASSERT_TRUE(set_polyhedra_dialog_labels("si1@si2@", 2));
  std::string text;
  ASSERT_TRUE(add_polyhedra_page2_row(1, 2, si, 1, 1.61f, 0.2f, 0.2f, text));
  EXPECT_EQ(text,
            "Build tetrahedron  between cations si1 and si2 in si          with distance = 1.61 (tol1 = 0.20, tol2 = "
            "0.20)\n");
  polygui.trial_mode = 1;
  const int cursor = jobcards.idir;
  EXPECT_EQ(polyhedra_dialog_ok(), 0);
  EXPECT_EQ(polygui.run_from_dialog, 0);
  EXPECT_EQ(jobcards.idir, cursor);
  EXPECT_EQ(polystate.trials, 10);  // "smon" from the table's trial mode
  EXPECT_GE(solstore.nsol, 1);
  io::flush_unit(kListingUnit);
  std::ifstream in(dir_ / "listing.out");
  std::stringstream l;
  l << in.rdbuf();
  EXPECT_NE(l.str().find("\n  The number of atomic bridges to build is:  1\n"), std::string::npos);
  EXPECT_NE(l.str().find("  The five lowest fom value solutions are given"), std::string::npos);
}

}  // namespace
}  // namespace pulx
