// Restart > Explore other trials, ReGroup and the final results on models
// that the Fourier routine makes, with the services the program installs
// (fourier/fourier_service.h, labelling/cluster_service.h).  The store is
// F0 (paracetamol methanol solvate, P 21/c, 13 non-H atoms): exact
// structure factors, %normal run by the built program, list 16 with the
// reference phases of the 200 strongest reflections as set 1 and random
// signs as sets 2-10.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/text_utils.h"
#include "core/testkit/job_run.h"
#include "fourier/fourier_service.h"
#include "fourier/tests/phase_sets_fixture.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_service.h"
#include "model/display_model.h"
#include "model/info_services.h"
#include "normal/testkit/scratch_store.h"
#include "model/new_peaks.h"
#include "model/regroup.h"
#include "model/structure_model.h"
#include "normal/testkit/structure_fixture.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/symblock.h"
#include "store/workspace.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::run_job;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// F0 after %normal with list 16 added, built once for the suite.
class RestartFourier : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    fx_ = new testkit::StructureFixture;
    store_ = new std::vector<std::uint8_t>;
    ASSERT_TRUE(testkit::read_structure_fixture(
        std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", *fx_, error))
        << error;
    const fs::path path = fs::temp_directory_path() / ("pulx_restart_exact_" + std::to_string(::getpid()) + ".bin");
    ASSERT_TRUE(testkit::write_fixture_store(*fx_, path.string(), std::string(PULX_SOURCE_DIR) + "/data", {}, error))
        << error;
    std::map<std::tuple<int, int, int>, int> phases;
    for (const testkit::StoredReflection& r : testkit::stored_fixture_reflections()) phases[{r.h, r.k, r.l}] = r.phase;
    std::vector<std::uint8_t> bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(path);
    testkit::RunOptions o;
    o.binary_files["f0.bin"] = bytes;
    JobRun n = run_job("%job exact normal\n%structure f0\n%nowindow\n%normal\n%end\n", o);
    ASSERT_EQ(n.exit_status, 0) << n.listing_text();
    *store_ = n.file_bytes("f0.bin");
    fouriertest::PhaseSetsFixture sets;
    sets.nr = 200;
    ASSERT_TRUE(fouriertest::add_phase_sets(*store_, phases, sets, error)) << error;
  }
  static void TearDownTestSuite() {
    delete fx_;
    delete store_;
  }

  // The store written into a fresh folder and opened in this process as
  // the program opens it: listing, store, lists 1-3, the services.
  void SetUp() override {
    ASSERT_FALSE(store_->empty());
    dir_ = fs::temp_directory_path() / ("pulx_restart_" + std::to_string(::getpid()));
    testkit::write_scratch_store(dir_, "f0.bin", *store_);
    testkit::reset_store_blocks();
    reset_map_blocks();
    reset_newpeaks_words();
    filenames.work[kSlotBin] = (dir_ / "f0.bin").string();
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    int created = 0;
    ASSERT_EQ(open_project_store((dir_ / "f0.bin").string(), 0, created), 0);
    ASSERT_GE(load_cell_list(), 0);
    ASSERT_GE(load_symmetry_list(), 0);
    setup_cell_metric();
    ASSERT_EQ(load_species_list(), 0);
    install_fourier_service();
    install_cluster_service();
  }
  void TearDown() override {
    fourierservice = FourierService{};
    clusterservice = ClusterService{};
    close_structure_file();
    io::close_all_units();
    fs::remove_all(dir_);
  }

  std::vector<std::string> listing() {
    io::close_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (std::getenv("PULX_SHOW"))
      for (const std::string& l : lines) std::cout << l << "\n";
    return lines;
  }
  static int find(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
    for (std::size_t i = uz(std::max(from, 0)); i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }

  // Distance (angstrom) from model atom i to the nearest image of fixture
  // atom a over the group's operators.
  double distance_to(int i, const testkit::FixtureAtom& a) {
    const float xyz[3] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
    const float q[3] = {atomlist.coord[uz(i)][0], atomlist.coord[uz(i)][1], atomlist.coord[uz(i)][2]};
    return testkit::nearest_image_distance(q, xyz);
  }

  static testkit::StructureFixture* fx_;
  static std::vector<std::uint8_t>* store_;
  fs::path dir_;
};

testkit::StructureFixture* RestartFourier::fx_ = nullptr;
std::vector<std::uint8_t>* RestartFourier::store_ = nullptr;

// Restart of trial 1 with no recycling: the header, the map of set 1 (not
// the best-cfom default, which the job's directives would take), the model
// stored; the job's command table and directive buffer are untouched.
TEST_F(RestartFourier, TrialOneGivesTheStructure) {
  jobcards.ipos = 3;
  jobcards.idir = 5;
  jobcards.ndir[4] = 1;
  jobcards.buffer[6] = "set 7";
  const JobCards before = jobcards;
  testing::internal::CaptureStdout();
  const int rc = restart(1, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(jobcards.ipos, before.ipos);
  EXPECT_EQ(jobcards.idir, before.idir);
  EXPECT_EQ(jobcards.ndir, before.ndir);
  EXPECT_EQ(jobcards.cmd, before.cmd);
  EXPECT_EQ(jobcards.buffer, before.buffer);
  ASSERT_TRUE(fs::exists(dir_ / "f0.map"));
  const std::vector<std::string> lines = listing();
  const int head = find(lines, " Fourier for trial no.    1 with     0 cycles");
  ASSERT_GE(head, 0) << out << lines.size();
  EXPECT_EQ(lines[uz(head - 3)], " " + std::string(78, '+'));
  const int table = find(lines, "i  Set no.  i", head);
  ASSERT_GE(table, 0);
  EXPECT_EQ(lines[uz(table + 3)].substr(0, 20), "      i      1    i ");
  ASSERT_GE(find(lines, "***   OUTPUT SECTION   ***", table), 0);

  // The model the routine stored: every atom of F0 within 0.3 A of one of
  // its peaks.
  int n = 0, bond_flag = 0;
  ASSERT_EQ(restore_atom_model(n, 1, bond_flag), 0);
  ASSERT_GE(n, 13);
  modelhead.atom_count = n;
  double worst = 0.0;
  for (const testkit::FixtureAtom& a : fx_->atoms) {
    double best = 1e9;
    for (int i = 1; i <= n; ++i) best = std::min(best, distance_to(i, a));
    worst = std::max(worst, best);
    EXPECT_LT(best, 0.3) << a.symbol << " " << a.x << " " << a.y << " " << a.z;
  }
  std::cout << "Restart of trial 1: every F0 atom within " << worst << " A of a peak of the " << n << "\n";
}

// Trial 2 (random signs) gives the map of set 2; a trial beyond the stored
// sets fails with the stage's message, then the restart's; five cycles of
// recycling on set 1 end with the final interpretation; the job's deck is
// left as it was.
TEST_F(RestartFourier, OtherTrialsAndFailures) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(restart(2, 0), 0);
  const JobCards before = jobcards;
  EXPECT_EQ(restart(11, 0), -1);
  EXPECT_EQ(restart(1, 5), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(jobcards.ipos, before.ipos);
  EXPECT_EQ(jobcards.idir, before.idir);
  EXPECT_EQ(jobcards.buffer, before.buffer);
  const std::vector<std::string> lines = listing();
  const int table = find(lines, "i  Set no.  i");
  ASSERT_GE(table, 0);
  EXPECT_EQ(lines[uz(table + 3)].substr(0, 20), "      i      2    i ");
  EXPECT_NE(lines[uz(table + 3)].find("0.8500  i"), std::string::npos);
  const int eleven = find(lines, " *** error ***  set  11 has been required");
  ASSERT_GE(eleven, 0);
  EXPECT_GT(find(lines, "Programming error in restart", eleven), eleven);
  const int five = find(lines, " Fourier for trial no.    1 with     5 cycles");
  ASSERT_GE(five, 0);
  // With five cycles the Fourier stage recycles the model of set 1 and ends
  // with its final interpretation: the restart succeeds.
  const int final_r = find(lines, "Final R value using", five);
  ASSERT_GT(final_r, five);
  EXPECT_GT(find(lines, "after  5  cycles", five), five);
}

// ReGroup on the model of trial 1: cluster recognition of the program on
// the map's peaks; every kept atom gets a code of a species of the cell
// content and the snapshot is saved with the bond list.
TEST_F(RestartFourier, RegroupOfTheRestartedModel) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(restart(1, 0), 0);
  load_structure_model(1);  // the viewer shows the stored model
  build_draw_bonds(1);
  const int before = natom();
  const int rc = regroup_atoms();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  ASSERT_GT(bondlist.count, 10);
  // The codes follow the species words of the run; the peaks on F0's
  // atoms are kept unflagged, with a species of the cell content.
  int on_atoms = 0;
  for (int i = 1; i <= natom(); ++i) {
    const int code = atomlist.code[uz(i)];
    if (code != 0) {
      EXPECT_EQ(code, regroup_code_rule(peakspec[uz(i)], species.n_species)) << i;
    }
    bool near = false;
    for (const testkit::FixtureAtom& a : fx_->atoms) near = near || distance_to(i, a) < 0.3;
    if (!near) continue;
    ++on_atoms;
    EXPECT_GT(code, 0) << i;
    EXPECT_LE(code / 100, species.n_species) << i;
  }
  EXPECT_EQ(on_atoms, 13) << before;
  if (std::getenv("PULX_SHOW"))
    for (int i = 1; i <= natom(); ++i)
      std::cout << i << " code " << atomlist.code[uz(i)] << " height " << atomlist.coord[uz(i)][3] << "\n";
  int n = 0, bond_flag = 0;
  const int bonds = bondlist.count;
  bondlist.count = -1;
  ASSERT_EQ(restore_atom_model(n, 1, bond_flag), 0);
  EXPECT_EQ(bond_flag, 1);
  EXPECT_EQ(bondlist.count, bonds);
}

// The final results of a new-peaks step on the restarted model: the 13
// strongest peaks accepted, the next ones new peaks of which all but the
// strongest are left unlabelled; they are dropped, the rest ordered by
// height in the FINAL RESULTS table, cluster recognition gives the codes.
TEST_F(RestartFourier, FinalResultsOfTheRestartedModel) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(restart(1, 0), 0);
  load_structure_model(1);  // the viewer shows the stored model
  const int total = natom();
  ASSERT_GE(total, 16);
  std::vector<std::pair<float, std::array<float, 3>>> peaks;
  for (int i = 1; i <= total; ++i)
    peaks.push_back({std::fabs(atomlist.coord[uz(i)][3]),
                     {atomlist.coord[uz(i)][0], atomlist.coord[uz(i)][1], atomlist.coord[uz(i)][2]}});
  newpeaks_words = {13, total - 13, 0};
  for (int i = 15; i <= total; ++i) atomlist.code[uz(i)] = 900 + i;  // species 9: not labelled
  int n = 0;
  ASSERT_EQ(print_final_results(n), 0);
  EXPECT_EQ(n, total - 14);
  n = -1;
  const int rc = print_final_results(n);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(n, 0);
  ASSERT_EQ(natom(), 14);
  for (int i = 2; i <= 14; ++i)
    EXPECT_GE(std::fabs(atomlist.coord[uz(i - 1)][3]), std::fabs(atomlist.coord[uz(i)][3])) << i;
  const std::vector<std::string> lines = listing();
  const int head = find(lines, "FINAL RESULTS");
  ASSERT_GE(head, 0);
  ASSERT_GE(find(lines, " Serial  Atom   Height", head), 0);
  int rows = 0;
  for (int at = find(lines, " Serial  Atom   Height", head) + 2; at < static_cast<int>(lines.size()); ++at) {
    std::istringstream f(lines[uz(at)]);
    std::string serial;
    if (!(f >> serial) || serial != std::to_string(rows + 1) + ")") break;
    ++rows;
  }
  EXPECT_EQ(rows, 14);
  // The new codes from cluster recognition's species words; the peaks on
  // F0's atoms all come back with a species of the cell content.
  int on_atoms = 0;
  for (int i = 1; i <= 14; ++i) {
    EXPECT_EQ(atomlist.code[uz(i)], final_code_rule(peakspec[uz(i)], species.n_species)) << i;
    bool near = false;
    for (const testkit::FixtureAtom& a : fx_->atoms) near = near || distance_to(i, a) < 0.3;
    if (!near) continue;
    ++on_atoms;
    EXPECT_GT(atomlist.code[uz(i)], 0) << i;
  }
  EXPECT_EQ(on_atoms, 13);
  int m = 0, bond_flag = 0;
  ASSERT_EQ(restore_atom_model(m, 1, bond_flag), 0);
  EXPECT_EQ(m, 14);
}

}  // namespace
}  // namespace pulx
