// The %polyedra stage in process on the store of a cristobalite %data +
// %extraction job: its error paths as a table (each frees the pattern
// arrays and the tables and puts npoints back), the cation numbers checked
// against the model before any trial, the 150 configurations of polysol
// (a Si at a general position, whose tetrahedra no image crowds: on its
// true site, a twofold axis, no trial gives a true tetrahedron),
// the ranking of equal figures of merit, and the orientation search on a
// rated pattern (50 Euler turns of a complete group, 10 axis turns of a
// partly shared one).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "dspace/crystal_geometry.h"
#include "dspace/fit_data.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/random_uniform.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "polyhedra/image_geometry.h"
#include "polyhedra/missing_cation_bridges.h"
#include "polyhedra/pair_bridges.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedra_placement.h"
#include "polyhedra/polyhedra_routine.h"
#include "polyhedra/profile_fom.h"
#include "polyhedra/vertex_sharing.h"
#include "polyhedra/tests/polyhedra_stage_store.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& file) { return fs::path(PULX_SOURCE_DIR) / "polyhedra/tests/fixtures" / file; }

class StageInProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const testkit::JobRun r = testkit::run_job(testkit::pattern_job_start(
                                                   "cristobalite",
                                                   "cell 4.972 4.972 6.955 90 90 90\nspac p 41 21 2\ncont si 4 o 8\n"
                                                   "wave 1.5406\nrang 10 100 0.02\n",
                                                   fixture("cristobalite.dat")) +
                                               "%extraction\n%end\n");
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    store_ = r.file_bytes("cristobalite.bin");
  }
  void SetUp() override {
    ASSERT_FALSE(store_.empty());
    dir_ = fs::temp_directory_path() / ("pulx_polypaths_" + std::to_string(::getpid()));
    ASSERT_TRUE(testkit::open_stage_store(dir_, store_));
    frag_ = "frag " + fs::canonical(fixture("cristobalite.frag")).string();
    const fs::path general = dir_ / "general.frag";
    std::ofstream(general) << "si1 0.41 0.75 0.87\n";
    general_ = "frag " + general.string();
  }
  void TearDown() override { testkit::close_stage_store(dir_); }
  std::string listing() {
    io::close_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    EXPECT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    return text;
  }
  // The pattern and profile tables as the stage prepares them.
  void load_pattern() {
    ASSERT_EQ(load_cell_list(), 0);
    ASSERT_GE(load_symmetry_list(), 0);
    ASSERT_EQ(load_species_list(), 0);
    reset_specmet();
    setup_cell_metric();
    float fraction = 0.8f;
    int status = 0;
    load_fit_data(fraction, status);
    ASSERT_EQ(status, 0);
    alloc_calcfig(1);
    ASSERT_EQ(prepare_profile_tables(0), 0);
    metric_tensor_2();
    orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
    deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  }

  static std::vector<std::uint8_t> store_;
  fs::path dir_;
  std::string frag_, general_;
};
std::vector<std::uint8_t> StageInProcess::store_;

// Every path frees Conteggi, CalcProfile, Calcfig and the Tenta tables
// and puts npoints back.
TEST_F(StageInProcess, PathsAsATable) {
  struct Case {
    const char* name;
    // "FRAG" stands for the fragment line of the true Si site, "GENERAL"
    // for a Si at a general position, "FRAG2" for two Si.
    std::vector<std::string> lines;
    bool drop_counts;
    int status;
    std::string text;   // in the listing
    int evaluations;    // figure-of-merit evaluations of the run (the
                        // counter starts again before the trials); -1 any
    bool loaded;        // the pattern was loaded before the return
  };
  const std::vector<Case> cases = {
      {"no list 12", {"FRAG", "tetr 1 1.61 0.2 0.13"}, true, -1, "No counts in direct acces file", 0, false},
      {"nothing requested", {"prin"}, false, -1, "ERROR in the TETNA procedure directives", 0, false},
      {"no model", {"tetr 1 1.61 0.2 0.13"}, false, -1, "No coordinates in direct access file", 0, false},
      {"cation above the model", {"FRAG", "tetr 2 1.61 0.2 0.13"}, false, -1,
       "\n\n error in directive : tetr 2 1.61 0.2 0.13" + std::string(80 - 20, ' ') + "\n", 1, true},
      {"directive error", {"FRAG", "tetr 1 1.61 0.2 0.13", "miss 1 1 si tetr 1.61 0.3 0.3"}, false, -1,
       "", 0, false},
      // The bridge road runs; on this pattern no bridge leaves both Si with
      // exactly four O (images counted), so no configuration is feasible.
      {"missing-cation bridge", {"FRAG2", "tetr 1 1.61 0.2 0.13", "miss 1 2 si tetr 1.61 0.3 0.3"}, false, -1,
       "\n  The number of atomic bridges to build is:  1\n", -1, true},
      {"missing-cation bridge outcome", {"FRAG2", "tetr 1 1.61 0.2 0.13", "miss 1 2 si tetr 1.61 0.3 0.3"}, false, -1,
       "\n  Number of feasible solutions:       0\n", -1, true},
      // A species the cell content lacks: refused at once, no 50 attempts.
      {"missing cation of no species", {"FRAG2", "tetr 1 1.61 0.2 0.13", "miss 1 2 ge tetr 1.61 0.3 0.3"}, false, -1,
       " The species ge of the missing cation is not in the cell content\n", 0, true},
      {"cation equal to the model", {"GENERAL", "tetr 1 1.61 0.2 0.13"}, false, 0, "  Number of feasible solutions:", -1, true},
      // The fixed-frame trials keep none (the anions placed about the
      // twofold axis bring their images to the Si); the tetrahedra built to
      // the axis's symmetry are kept.
      {"cation on a twofold axis", {"FRAG", "tetr 1 1.61 0.2 0.13"}, false, 0,
       "\n  No feasible configuration: the polyhedra are built to the symmetry of their cations' sites\n"
       "    cation   1 si  site order  2  tetrahedron: 1 family turning about the site's axis\n",
       -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path two = dir_ / "two.frag";
    {
      std::ofstream o(two);
      o << "si1 0.41 0.75 0.87\nsi2 0.10 0.20 0.30\n";
    }
    if (c.drop_counts) ASSERT_EQ(store_set_entry(12, 0, 0, 0, 0, 0), 0);
    std::vector<std::string> lines;
    for (const std::string& l : c.lines)
      lines.push_back(l == "FRAG" ? frag_ : l == "GENERAL" ? general_ : l == "FRAG2" ? "frag " + two.string() : l);
    npoints = 123;  // what a stage before left
    int status = 99;
    polyhedra_routine(status, &lines);
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(counts.allocated());
    EXPECT_FALSE(refl_profile.allocated());
    EXPECT_FALSE(tenta_1.allocated());
    EXPECT_FALSE(tenta_6.allocated());
    if (c.loaded) {
      EXPECT_GT(npoints, 4000);
      EXPECT_EQ(npoints, fitpoints.full_npoints);
    } else {
      EXPECT_EQ(npoints, 123);  // nothing loaded, nothing put back
    }
    const std::string text = listing();
    if (!c.text.empty()) EXPECT_NE(text.find(c.text), std::string::npos) << text.substr(text.size() > 2500 ? text.size() - 2500 : 0);
    if (c.evaluations >= 0) EXPECT_EQ(polystate.evaluations, c.evaluations);
    // No trial ran on an error path.
    if (c.status == -1) EXPECT_EQ(text.find("Feasible configuration"), std::string::npos);
  }
}

// Without bridge requests 1000 trials run; the first 150 feasible
// configurations fill polysol and the trials after them still run.
TEST_F(StageInProcess, AHundredAndFiftyConfigurationsAndLaterTrials) {
  const std::vector<std::string> lines = {general_, "tetr 1 1.61 0.2 0.13"};
  int status = 99;
  polyhedra_routine(status, &lines);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(polystate.trials, 1000);
  EXPECT_EQ(polystate.trial, 1000);
  for (int k = 1; k <= kPolySlots; ++k) EXPECT_GT(polysol.slot[static_cast<std::size_t>(k)].natoms, 1) << k;
  const std::string text = listing();
  int configs = 0;
  for (std::size_t p = text.find(" Feasible configuration "); p != std::string::npos;
       p = text.find(" Feasible configuration ", p + 1))
    ++configs;
  EXPECT_EQ(configs, kPolySlots);
  EXPECT_NE(text.find("\n  Number of feasible solutions:     150\n"), std::string::npos);
  // The layout (/,A,I3,A,F10.5) of a listed solution.
  const std::size_t p = text.find("\n\n  Feasible solution #  1 fom ");
  ASSERT_NE(p, std::string::npos);
  EXPECT_EQ(text.find('\n', p + 2) - (p + 2), std::string("  Feasible solution #  1 fom").size() + 10);
  // The rank-1 model is left in the snapshot.
  int n = 0, bonds = 0;
  ASSERT_EQ(restore_atom_model(n, 1, bonds), 0);
  EXPECT_GT(n, 1);
}

// Bridge mode with a stand-in for the missing-cation builder: the trial
// count of "smon", the default and "fmon", at most two candidates a trial
// kept in solstore, the five best listed; a builder that always fails
// ends the stage after 50 attempts.
TEST_F(StageInProcess, BridgeModeWithAStandInBuilder) {
  struct Case {
    const char* mode;
    int builder_rc;
    int trials, status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"smon", 0, 10, 0, "  The five lowest fom value solutions are given"},
      {"", 0, 20, 0, "  The five lowest fom value solutions are given"},
      {"fmon", 0, 50, 0, "  The five lowest fom value solutions are given"},
      {"", -1, 0, -1, "\n            **** No Reliable Model Found ****\n** Try to modify polyhedral distance or tolerance **\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.builder_rc));
    TearDown();
    SetUp();
    const fs::path two = dir_ / "two.frag";
    {
      std::ofstream o(two);
      o << "si1 0.41 0.75 0.87\nsi2 0.10 0.20 0.30\n";
    }
    int calls = 0;
    set_missing_cation_bridge_builder([&] {
      ++calls;
      return c.builder_rc;
    });
    std::vector<std::string> lines = {"frag " + two.string(), "tetr 1 1.61 0.2 0.13", "miss 1 2 si tetr 1.61 0.3 0.3"};
    if (*c.mode) lines.push_back(c.mode);
    int status = 99;
    polyhedra_routine(status, &lines);
    set_missing_cation_bridge_builder({});
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(counts.allocated());
    EXPECT_EQ(npoints, fitpoints.full_npoints);
    const std::string text = listing();
    EXPECT_NE(text.find(c.text), std::string::npos) << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    if (c.builder_rc != 0) {
      EXPECT_EQ(calls, 50);
      continue;
    }
    EXPECT_EQ(polystate.trial, c.trials);
    EXPECT_EQ(calls, c.trials);  // once before the trials, then after each but the last
    EXPECT_GE(solstore.nsol, 1);
    EXPECT_LE(solstore.nsol, 2 * c.trials);
    EXPECT_NE(text.find("\n  The number of atomic bridges to build is:  1\n"), std::string::npos);
    EXPECT_NE(text.find("\n   Bridge #    1     Input cation :\n\n                     Atom           X         Y"),
              std::string::npos);
    EXPECT_NE(text.find("                      1)          0.410     0.750     0.870\n"), std::string::npos) << text.substr(text.find("Bridge #"), 400);
    EXPECT_EQ(text.find("Feasible solution #  6"), std::string::npos);
  }
}

// The cations of a fragment file stay where the file puts them: cluster
// recognition reads them as known atoms (it would move a loose one to the
// image nearest another), and the known-atom flags are put back after.
// The model the stage leaves begins with the cations: the file's two when
// no trial is kept, followed by the anions of the rank-1 model when one is.
TEST_F(StageInProcess, FragmentCationsStayWhereTheFilePutsThem) {
  const std::vector<std::array<float, 3>> seconds = {{0.10f, 0.20f, 0.30f}, {0.55f, 0.05f, 0.25f}, {0.9f, 0.6f, 0.1f}};
  for (const auto& p : seconds) {
    SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
    TearDown();
    SetUp();
    const fs::path two = dir_ / "two.frag";
    std::ofstream(two) << "si1 0.3003 0.3003 0.0\nsi2 " << p[0] << " " << p[1] << " " << p[2] << "\n";
    const std::vector<std::string> lines = {"frag " + two.string(), "tetr 1 1.61 0.2 0.13"};
    int status = 99;
    polyhedra_routine(status, &lines);
    ASSERT_TRUE(status == 0 || status == -1) << status;
    const std::string text = listing();
    EXPECT_EQ(text.find("\n **** No Located Atoms **** \n") != std::string::npos, status == -1);
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(atomknown[static_cast<std::size_t>(i)], 0) << i;
    int n = 0, bonds = 0;
    ASSERT_EQ(restore_atom_model(n, 1, bonds), 0);
    if (status == -1)
      ASSERT_EQ(n, 2);
    else
      ASSERT_GT(n, 2);
    const std::array<std::array<float, 3>, 2> file = {{{0.3003f, 0.3003f, 0.0f}, p}};
    for (int i = 1; i <= 2; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(atomlist.coord[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)],
                    file[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(k)], 1e-6f)
            << "atom " << i << " coordinate " << k;
  }
}

TEST(PolyhedraRanking, EqualFiguresRankInTrialOrder) {
  struct Case {
    std::vector<float> fom;  // 1-based
    std::vector<int> order;
  };
  for (const Case& c : std::vector<Case>{{{0, 2.0f, 1.0f, 3.0f}, {2, 1, 3}},
                                         {{0, 1.5f, 1.5f, 1.5f}, {1, 2, 3}},
                                         {{0, 2.0f, 1.0f, 1.0f, 0.5f, 2.0f}, {4, 2, 3, 1, 5}},
                                         // Values the selection itself writes: each still listed once.
                                         {{0, 1.0e11f, 1.0e11f, 2.0f}, {3, 1, 2}}}) {
    EXPECT_EQ(rank_configurations(c.fom, static_cast<int>(c.fom.size()) - 1), c.order);
  }
}

// The orientation search on the cristobalite pattern, a Si at a general
// position so that one placement call builds its whole tetrahedron and no
// image brings it a fifth anion: 50 Euler turns, each from where the
// previous one left the group, the lowest fom of the turns that keep a
// true tetrahedron kept in polysol and in the snapshot (the same 50 turns
// replayed give that minimum; the turns that crowd the Si with images
// rate lower and are passed over).  With one vertex already given, the
// group is partly shared: 10 tries, the first unturned.
TEST_F(StageInProcess, OrientationSearch) {
  load_pattern();
  if (HasFatalFailure()) return;
  alloc_polyhedra_tables(1);
  for (int partly = 0; partly <= 1; ++partly) {
    SCOPED_TRACE(partly ? "partly shared" : "complete");
    reset_atom_model();
    clear_vertex_lists();
    reset_polydir();
    polystate = PolyState{};
    fouropts.default_b = 0.3f;
    natom() = 1;
    atomlist.code[1] = 2 * 100 + 1;  // si (species order: o, si)
    ASSERT_EQ(species.symbol(1), "si");
    atomlist.coord[1] = {0.23f, 0.27f, 0.89f, 100.0f, 1.0f};
    set_biso(1, 0.5f);
    PolyRequest& q = polydir.tetra[1];
    q.cation = 1, q.distance = 1.61f, q.tol1 = 0.2f, q.tol2 = 0.13f;
    polydir.ntetra = 1, polydir.tetra_switch = 1;
    if (partly) {
      float v[3] = {1.61f, 0.0f, 0.0f}, f[3];
      matrix_times_vector(orthmat.n.data(), v, f);
      const float x[3] = {0.23f + f[0], 0.27f + f[1], 0.89f + f[2]};
      const int a = append_oxygen_anion(x);
      ASSERT_EQ(a, 2);
      append_vertex(1, x, a);
    }
    save_atom_model(natom(), 0);
    int status = 0;
    complete_polyhedra_trial(1, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(rotgroups.tetra.size(), 1u);
    const RotGroup g = rotgroups.tetra[0];
    EXPECT_EQ(g.complete != 0, partly == 0);
    int n = 0, bonds = 0;
    ASSERT_EQ(restore_atom_model(n, 1, bonds), 0);
    natom() = n;
    float unturned = 0.0f;
    ASSERT_EQ(profile_fom(unturned, 0), 0);
    // The turns replayed with the seeds the search will draw.
    float replay_min = 1e30f, any_min = 1e30f;
    int kept_turns = 0;
    if (!partly) {
      std::int32_t s1 = polystate.seed1, s2 = 0;
      for (int t = 0; t < 50; ++t) {
        float ang[3];
        for (float& a : ang) {
          float u = 0.0f;
          random_uniform(s1, s2, u);
          s1 = s2;
          a = 2.0f * 3.1415927f * u;
        }
        rotate_atom_range(ang, g.cation, g.first_atom, g.last_atom);
        float f = 0.0f;
        ASSERT_EQ(profile_fom(f, 0), 0);
        any_min = std::min(any_min, f);
        if (coordination_complete()) replay_min = std::min(replay_min, f), ++kept_turns;
      }
      // Most turns bring an image of an anion to the Si, and those rate
      // lower: the search must pass them over.
      std::cout << kept_turns << " of 50 turns keep a true tetrahedron; lowest fom " << replay_min << ", " << any_min
                << " over all turns\n";
      ASSERT_GE(kept_turns, 1);
      EXPECT_LT(any_min, replay_min);
      ASSERT_EQ(restore_atom_model(n, 1, bonds), 0);
      natom() = n;
    }
    const int before = polystate.evaluations;
    refine_tetrahedra_orientation(1, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(polystate.evaluations - before, partly ? 10 : 50);
    if (!partly) EXPECT_NEAR(polysol.trial_fom, replay_min, 1e-6f);
    EXPECT_LE(polysol.trial_fom, unturned + 1e-6f);  // the unturned group is one of the ten
    ASSERT_EQ(restore_atom_model(n, 1, bonds), 0);
    natom() = n;
    float kept = 0.0f;
    ASSERT_EQ(profile_fom(kept, 0), 0);
    EXPECT_NEAR(kept, polysol.trial_fom, 1e-5f);
    EXPECT_TRUE(coordination_complete());
  }
}

}  // namespace
}  // namespace pulx
