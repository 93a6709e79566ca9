// The new-peaks step of the viewer (nearest copies, selection lines, the
// moved positions kept), the final results (unlabelled peaks, order by
// height, the FINAL RESULTS table, the height rescaling, the new codes),
// the regroup's code rule and the widening of the species-pair ranges.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "labelling/cluster_service.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/new_peaks.h"
#include "model/regroup.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::ModelAtom;
using testkit::ModelFixture;

std::string data_dir() { return std::string(PULX_SOURCE_DIR) + "/data"; }

ModelFixture cubic_p1(const std::vector<ModelAtom>& atoms) {
  ModelFixture fx;
  fx.cell = {10, 10, 10, 90, 90, 90};
  fx.symbol = "p 1";
  fx.atoms = atoms;
  fx.bonds = {};
  return fx;
}

void set_up(const ModelFixture& fx) {
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
  reset_display_model();
  reset_view_blocks();
  reset_atom_extras();
  reset_newpeaks_words();
  clusterservice = ClusterService{};
}

// A peak across the face from the accepted atom moves next to it; its
// line shows the distance; the moved position survives the reload.
TEST(NewPeaks, PeakMovesAcrossTheFaceAndKeepsThePosition) {
  set_up(cubic_p1({{1, 0.98, 0.5, 0.5, 1.0, 4.0, 0}, {0, 0.02, 0.5, 0.5, 1.0, 4.0, 0}, {0, 0.5, 0.1, 0.5, 1.0, 4.0, 0}}));
  atomlist.coord[2][3] = 345.4f;
  atomlist.coord[3][3] = 120.0f;
  load_structure_model(0);
  newpeaks_words = {1, 2, 0};
  show_new_peaks_model();
  const std::string first = guitext.entry[1];
  EXPECT_EQ(first.substr(0, 25), "    1  [I=  345]-C1      ");
  EXPECT_EQ(first.substr(25, 11), " dmin=0.400");
  EXPECT_EQ(first[36], '@');
  EXPECT_EQ(guitext.entry[2].substr(0, 10), "    2  [I=");
  EXPECT_EQ(guitext.entry[2][36], '\0');
  EXPECT_EQ(guitext.entry[3], std::string(60, ' '));
  EXPECT_NEAR(atomlist.coord[2][0], 1.02f, 1e-5);
  EXPECT_NEAR(atomlist.coord[2][1], 0.5f, 1e-5);
  // The snapshot holds the moved position too.
  int n = 0, bond_flag = 0;
  atomlist.coord[2][0] = 0.0f;
  ASSERT_EQ(restore_atom_model(n, 1, bond_flag), 0);
  EXPECT_EQ(n, 3);
  EXPECT_NEAR(atomlist.coord[2][0], 1.02f, 1e-5);
}

// Symmetry copies: in P 21/c the nearest copy of a peak is one of its
// images, at the distance of a brute force over the four operators.
TEST(NewPeaks, NearestSymmetryCopy) {
  ModelFixture fx = cubic_p1({{1, 0.1, 0.2, 0.3, 1.0, 4.0, 0}, {0, 0.88, 0.74, 0.66, 1.0, 4.0, 0}});
  fx.symbol = "p 21/c";
  fx.cell = {7, 8, 9, 90, 90, 90};
  set_up(fx);
  load_structure_model(0);
  newpeaks_words = {1, 1, 0};
  const std::array<double, 3> p{0.88, 0.74, 0.66}, a{0.1, 0.2, 0.3};
  // Images of P 21/c: (x,y,z), (-x,1/2+y,1/2-z), (-x,-y,-z), (x,1/2-y,1/2+z).
  const std::array<std::array<double, 3>, 4> img{{{p[0], p[1], p[2]},
                                                  {-p[0], 0.5 + p[1], 0.5 - p[2]},
                                                  {-p[0], -p[1], -p[2]},
                                                  {p[0], 0.5 - p[1], 0.5 + p[2]}}};
  double best = 1e9;
  for (const auto& q : img)
    for (int t0 = -2; t0 <= 2; ++t0)
      for (int t1 = -2; t1 <= 2; ++t1)
        for (int t2 = -2; t2 <= 2; ++t2) {
          const double dx = (q[0] + t0 - a[0]) * 7, dy = (q[1] + t1 - a[1]) * 8, dz = (q[2] + t2 - a[2]) * 9;
          best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
  show_new_peaks_model();
  EXPECT_EQ(guitext.entry[1].substr(31, 5), [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%5.3f", best);
    return std::string(b);
  }());
  const double dx = (atomlist.coord[2][0] - a[0]) * 7, dy = (atomlist.coord[2][1] - a[1]) * 8,
               dz = (atomlist.coord[2][2] - a[2]) * 9;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), best, 1e-4);
}

std::vector<ModelAtom> final_atoms() {
  // Two accepted atoms, three new peaks: C (labelled), two unlabelled (9).
  return {{1, 0.1, 0.1, 0.1, 1.0, 4.0, 0},
          {2, 0.2, 0.1, 0.1, 1.0, 4.0, 0},
          {9, 0.3, 0.1, 0.1, 1.0, 4.0, 0},
          {1, 0.4, 0.1, 0.1, 1.0, 4.0, 0},
          {9, 0.5, 0.1, 0.1, 1.0, 4.0, 0}};
}

TEST(FinalResults, UnlabelledPeaksAskFirstThenAreDropped) {
  set_up(cubic_p1(final_atoms()));
  const float heights[] = {0, 500, 800, 50, 900, 40};
  for (int i = 1; i <= 5; ++i) atomlist.coord[static_cast<std::size_t>(i)][3] = heights[i];
  newpeaks_words = {2, 3, 0};
  int n = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(print_final_results(n), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(natom(), 5);
  // Confirmed: the two unlabelled peaks go, the rest is ordered by height.
  n = -1;
  testing::internal::CaptureStdout();
  const int rc = print_final_results(n);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, -1);  // no cluster service installed: the codes stay
  EXPECT_EQ(n, 0);
  ASSERT_EQ(natom(), 3);
  EXPECT_NE(out.find(std::string(28, ' ') + "FINAL RESULTS"), std::string::npos);
  EXPECT_NE(out.find(" Serial  Atom   Height      x       y       z     Occ.    B[iso]    "), std::string::npos);
  EXPECT_NE(out.find("    1)   C2       900     0.400   0.100   0.100   1.000    4.00"), std::string::npos) << out;
  EXPECT_NE(out.find("    2)   O1       800     0.200"), std::string::npos) << out;
  EXPECT_NE(out.find("    3)   C1       500     0.100"), std::string::npos) << out;
  EXPECT_NE(out.find("not available in this build"), std::string::npos);
  EXPECT_EQ(atomlist.coord[1][3], 900.0f);
  EXPECT_EQ(atomlist.coord[3][3], 500.0f);
}

// Map mode -3: the kept new atoms take (Z / Zmax) x the height of atom 1
// (C 6, O 8); with a cluster service the codes come from its species words.
TEST(FinalResults, RescaledHeightsAndNewCodes) {
  set_up(cubic_p1(final_atoms()));
  const float heights[] = {0, 500, 800, 50, 900, 40};
  for (int i = 1; i <= 5; ++i) atomlist.coord[static_cast<std::size_t>(i)][3] = heights[i];
  newpeaks_words = {2, 3, -3};
  std::vector<std::int32_t> peak_species(kMaxAtoms + 1, 0);
  int calls = 0;
  clusterservice.recognise = [&](int mode, int) {
    ++calls;
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(bondlist.count, -1);
    peak_species[1] = 103;   // 2 species: row 1 -> species 2 (O), serial 3
    peak_species[2] = 207;   // row 2 -> species 1 (C), serial 7
    peak_species[3] = -100;  // flagged: species 2, negative, serial 0
    bondlist.count = 0;
    return 0;
  };
  clusterservice.peakspec = peak_species;
  int n = -1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(print_final_results(n), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(natom(), 3);
  // Atom 1 (height 500) is the first atom when the rescaling runs: the kept
  // C peak (900) gets 6/8 x 500 = 375, so the order is O 800, C 500, C 375.
  EXPECT_FLOAT_EQ(atomlist.coord[1][3], 800.0f);
  EXPECT_FLOAT_EQ(atomlist.coord[2][3], 500.0f);
  EXPECT_FLOAT_EQ(atomlist.coord[3][3], 375.0f);
  EXPECT_EQ(atomlist.code[1], 203);
  EXPECT_EQ(atomlist.code[2], 107);
  EXPECT_EQ(atomlist.code[3], -200);
}

TEST(Regroup, CodeRules) {
  struct Case {
    int v, n, regroup, final;
  };
  const Case cases[] = {
      {-200, 3, -200, -200}, {305, 3, 105, 105}, {105, 3, 305, 305}, {0, 3, 400, 400},
      {-500, 3, 0, 0},       {-400, 3, 0, 0},    {-300, 3, -100, -100}, {212, 2, 112, 112},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(regroup_code_rule(c.v, c.n), c.regroup) << c.v;
    EXPECT_EQ(final_code_rule(c.v, c.n), c.final) << c.v;
  }
}

TEST(Regroup, WithoutClusterRecognitionNothingChanges) {
  set_up(cubic_p1(final_atoms()));
  const auto codes = atomlist.code;
  bondlist.count = 2;
  EXPECT_EQ(regroup_core(), -1);
  EXPECT_EQ(atomlist.code, codes);
  EXPECT_EQ(bondlist.count, 2);
}

// A drawn C-C bond of 1.62 A widens (1.30, 1.60) symmetrically and stores
// list 3; a second call stores nothing; bonds to peaks never count.
TEST(Regroup, WidenPairRanges) {
  ModelFixture fx = cubic_p1({{1, 0.5, 0.5, 0.5, 1.0, 4.0, 0},
                              {1, 0.662, 0.5, 0.5, 1.0, 4.0, 0},
                              {0, 0.5, 0.6, 0.5, 1.0, 4.0, 0},
                              {2, 0.5, 0.5, 0.63, 1.0, 4.0, 0}});
  fx.bonds = {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}};
  const fs::path dir = fs::temp_directory_path() / ("pulx_widen_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "w.bin").string();
  std::string error;
  ASSERT_TRUE(testkit::write_model_store(fx, path, data_dir(), error)) << error;
  set_up(fx);
  int created = 0;
  ASSERT_EQ(open_project_store(path, 0, created), 0);
  ASSERT_EQ(load_species_list(), 0);
  species.pair_range[0][0][0] = 1.30f;
  species.pair_range[0][0][1] = 1.60f;
  species.pair_range[0][1][0] = species.pair_range[1][0][0] = 1.0f;
  species.pair_range[0][1][1] = species.pair_range[1][0][1] = 1.5f;
  load_structure_model(0);
  build_draw_bonds(1);
  // The viewer draws no bond to a peak of code 0: one drawn as the picture
  // of a peak (species 0) would be, 1.0 A long.
  ASSERT_EQ(drawbonds.nbond, 2);
  drawbonds.bond[3] = {1, 3, 1};
  drawbonds.nbond = 3;
  ASSERT_EQ(dispmodel.species[3], 0);
  runstate.stagecode = 10;
  EXPECT_EQ(widen_pair_ranges(), 1);
  EXPECT_NEAR(species.pair_range[0][0][1], 1.62f, 1e-4);
  EXPECT_FLOAT_EQ(species.pair_range[0][0][0], 1.30f);
  EXPECT_NEAR(species.pair_range[0][1][1], 1.5f, 1e-6);  // C-O 1.30 lies inside (1.0, 1.5)
  EXPECT_NEAR(species.pair_range[0][1][0], 1.0f, 1e-6);
  EXPECT_EQ(widen_pair_ranges(), 0);
  // The stored list 3 holds the widened range.
  species.pair_range[0][0][1] = 0.0f;
  ASSERT_EQ(load_species_list(), 0);
  EXPECT_NEAR(species.pair_range[0][0][1], 1.62f, 1e-4);
  close_structure_file();
  fs::remove_all(dir);
}

// The whole ReGroup with the program's cluster recognition: a benzene ring
// of carbon atoms (one species) comes back as six bonded atoms of species
// 1, and the snapshot holds the new bond list.
TEST(Regroup, BenzeneWithClusterRecognition) {
  std::vector<ModelAtom> ring;
  for (int k = 0; k < 6; ++k) {
    const double a = k * 3.14159265358979323846 / 3.0;
    ring.push_back({1, 0.5 + 1.39 * std::cos(a) / 15.0, 0.5 + 1.39 * std::sin(a) / 15.0, 0.5, 1.0, 4.0, 0});
  }
  ModelFixture fx = cubic_p1(ring);
  fx.cell = {15, 15, 15, 90, 90, 90};
  fx.content = {{"c", 6}};
  const fs::path dir = fs::temp_directory_path() / ("pulx_regroup_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "r.bin").string();
  std::string error;
  ASSERT_TRUE(testkit::write_model_store(fx, path, data_dir(), error)) << error;
  set_up(fx);
  int created = 0;
  ASSERT_EQ(open_project_store(path, 0, created), 0);
  bondlist.count = 0;
  bondlist.bonds.clear();
  load_structure_model(0);
  build_draw_bonds(1);
  install_cluster_service();
  testing::internal::CaptureStdout();
  const int rc = regroup_atoms();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(bondlist.count, 6);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(std::abs(atomlist.code[static_cast<std::size_t>(i)]) / 100, 1) << i;
  int n = 0, bond_flag = 0;
  bondlist.count = -1;
  ASSERT_EQ(restore_atom_model(n, 1, bond_flag), 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(bond_flag, 1);
  EXPECT_EQ(bondlist.count, 6);
  clusterservice = ClusterService{};
  close_structure_file();
  fs::remove_all(dir);
}

// Steps 7-9 of the final results with the program's cluster recognition:
// four accepted ring atoms and two new peaks of the ring come back as six
// bonded carbon atoms, ordered by height, with the snapshot saved.
TEST(FinalResults, BenzeneWithClusterRecognition) {
  std::vector<ModelAtom> ring;
  for (int k = 0; k < 6; ++k) {
    const double a = k * 3.14159265358979323846 / 3.0;
    ring.push_back({1, 0.5 + 1.39 * std::cos(a) / 15.0, 0.5 + 1.39 * std::sin(a) / 15.0, 0.5, 1.0, 4.0, 0});
  }
  ring.push_back({9, 0.1, 0.1, 0.1, 1.0, 4.0, 0});  // an unlabelled peak, dropped
  ModelFixture fx = cubic_p1(ring);
  fx.cell = {15, 15, 15, 90, 90, 90};
  fx.content = {{"c", 6}};
  const fs::path dir = fs::temp_directory_path() / ("pulx_final_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "f.bin").string();
  std::string error;
  ASSERT_TRUE(testkit::write_model_store(fx, path, data_dir(), error)) << error;
  set_up(fx);
  int created = 0;
  ASSERT_EQ(open_project_store(path, 0, created), 0);
  for (int i = 1; i <= 7; ++i) atomlist.coord[static_cast<std::size_t>(i)][3] = 100.0f * static_cast<float>(i);
  newpeaks_words = {4, 3, 0};
  install_cluster_service();
  int n = -1;
  testing::internal::CaptureStdout();
  const int rc = print_final_results(n);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  ASSERT_EQ(natom(), 6);
  EXPECT_EQ(bondlist.count, 6);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(std::abs(atomlist.code[static_cast<std::size_t>(i)]) / 100, 1) << i;
    EXPECT_EQ(atomlist.coord[static_cast<std::size_t>(i)][3], 100.0f * static_cast<float>(7 - i)) << i;
  }
  int m = 0, bond_flag = 0;
  ASSERT_EQ(restore_atom_model(m, 1, bond_flag), 0);
  EXPECT_EQ(m, 6);
  EXPECT_EQ(bondlist.count, 6);
  clusterservice = ClusterService{};
  close_structure_file();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pulx
