// Display maps (fourier/display_map.h): the grid, the amplitude scaling,
// the difference map of PbSO4 without one oxygen, and the matching of new
// peaks against the model.  Stores come from the structure fixtures
// (exact structure factors as the extracted intensities) and are opened
// in this process as the program opens them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "fourier/display_map.h"
#include "fourier/edm_blocks.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "model/display_model.h"
#include "model/new_peaks.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "normal/testkit/structure_fixture.h"
#include "fourier/tests/display_map_store.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/disc_routines.h"
#include <algorithm>
#include <cctype>
#include <span>
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
std::size_t uz(int i) { return static_cast<std::size_t>(i); }


using fouriertest::species_number;

// Puts atom i of the model: species symbol, serial, position, B.
void put_atom(int i, const std::string& symbol, int serial, const testkit::FixtureAtom& a, float b = 1.5f) {
  atomlist.coord[uz(i)] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z), 100.0f, 1.0f};
  atomlist.code[uz(i)] = 100 * species_number(symbol) + serial;
  atomlist.serial[uz(i)] = serial;
  set_biso(i, b);
  AtomLabel& l = atomlabels[uz(i)];
  l.fill(' ');
  std::string text = symbol + std::to_string(serial);
  std::memcpy(l.data(), text.data(), std::min<std::size_t>(8, text.size()));
  ASSERT_GE(place_atom_on_site(i, 2), 1);
}

// A store written from a structure fixture, opened in process.
class DisplayMapStore : public ::testing::Test {
 protected:
  void open_fixture(const std::string& rel, const std::string& name) {
    dir_ = fs::temp_directory_path() / ("pulx_display_map_" + std::to_string(::getpid()));
    const std::string error = fouriertest::open_fixture_store(rel, name, dir_, fx_);
    ASSERT_EQ(error, "");
  }
  void TearDown() override {
    interface_services().choice_dialog_service = nullptr;
    install_headless_interface();
    close_structure_file();
    io::close_all_units();
    if (!dir_.empty()) fs::remove_all(dir_);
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
  static bool has(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  void set_model(const std::vector<int>& leave_out) { fouriertest::set_fixture_model(fx_, leave_out); }
  double nearest_model_atom(const std::array<float, 5>& p) {
    double best = 1e9;
    const float q[3] = {p[0], p[1], p[2]};
    for (int i = 1; i <= displaymap.model_atoms; ++i) {
      const float s[3] = {displaymap.coord[uz(i)][0], displaymap.coord[uz(i)][1], displaymap.coord[uz(i)][2]};
      best = std::min(best, testkit::nearest_image_distance(q, s));
    }
    return best;
  }
  testkit::StructureFixture fx_;
  fs::path dir_;
};

void answer_all() {
  interface_services().choice_dialog_service = [](const char*, const char*, int, int, std::span<int>, int& result,
                                                  const char*) { result = 2; };
}

// The headline: PbSO4 without O3 (the oxygen on the general position), a
// difference map asking for 3 peaks; the first offered peak is O3.
TEST_F(DisplayMapStore, DifferenceMapFindsTheMissingOxygen) {
  open_fixture("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  ASSERT_EQ(fx_.atoms[2].symbol, "o");
  const testkit::FixtureAtom o3 = fx_.atoms[2];
  set_model({2});
  ASSERT_EQ(natom(), 4);
  answer_all();
  FourierDialogRecord r;
  r.map_type = 3;
  r.peaks = 3;
  ASSERT_EQ(fourier_dialog_map(r), 0);
  EXPECT_EQ(mapgrid.nx, 25);
  EXPECT_EQ(mapgrid.ny, 16);
  EXPECT_EQ(mapgrid.nz, 24);
  EXPECT_EQ(displaymap.map_kind, -3);
  ASSERT_FALSE(displaymap.offered.empty());
  const float s[3] = {static_cast<float>(o3.x), static_cast<float>(o3.y), static_cast<float>(o3.z)};
  const float p[3] = {displaymap.offered[0][0], displaymap.offered[0][1], displaymap.offered[0][2]};
  const double d = testkit::nearest_image_distance(p, s);
  EXPECT_LT(d, 0.35);
  for (const auto& q : displaymap.offered) EXPECT_GE(nearest_model_atom(q), 0.6);
  // All kept: the model grows by the offered peaks, species 9.
  EXPECT_EQ(natom(), 4 + static_cast<int>(displaymap.offered.size()));
  EXPECT_EQ(std::abs(atomlist.code[5]) / 100, 9);  // negative: in no drawn bond
  EXPECT_EQ(viewopt.species9_marks, 4);
  const std::vector<std::string> lines = listing();
  EXPECT_TRUE(has(lines, "          ***   A Fourier map with (Fo - Fc) coefficients   ***"));
  EXPECT_TRUE(has(lines, "                     ***   has been required   ***"));
  EXPECT_TRUE(has(lines, "       Number of used reflections: "));
  EXPECT_TRUE(has(lines, "  new peak(s) found"));
  EXPECT_TRUE(has(lines, "  new peak(s) accepted"));
  EXPECT_TRUE(has(lines, "       Selection of reflections using 2-tetha"));
  std::cout << "PbSO4 without O3, Fo-Fc: " << displaymap.offered.size() << " peaks offered, the first " << d
            << " A from O3; " << displaymap.used_reflections << " reflections\n";
}

// With the display the map's "Please wait" notice is closed once the map
// and its peak search are done: before the list of the new peaks is
// offered, never left beside it.
TEST_F(DisplayMapStore, TheWaitNoticeIsClosedBeforeThePeaksAreOffered) {
  open_fixture("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  set_model({2});
  std::vector<std::string> events;
  const InterfaceServices saved = interface_services();
  interface_services().timed_message = [&](const char* title, const char* text, int, int) {
    events.push_back(std::string("show ") + title + ": " + text);
  };
  interface_services().close_timed_messages = [&](const char* title) { events.push_back(std::string("close ") + title); };
  interface_services().choice_dialog_service = [&](const char*, const char*, int, int, std::span<int>, int& result,
                                                   const char*) {
    events.push_back("peak list");
    result = 2;
  };
  runstate.guiactive = 1;
  FourierDialogRecord r;
  r.map_type = 3;
  r.peaks = 3;
  const int status = fourier_dialog_map(r);
  runstate.guiactive = 0;
  interface_services() = saved;
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(displaymap.offered.empty());
  const std::vector<std::string> want = {
      "show Notice: Computing Fo-Fc Fourier. Peak heights will be on relative scale. Please wait...",
      "close Notice", "peak list"};
  EXPECT_EQ(events, want);
}

// 2Fo - Fc on the whole model: no peak offered lies on an atom or one of
// its images.
TEST_F(DisplayMapStore, TwoFoMinusFcOnTheFullModelOffersNoAtom) {
  open_fixture("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  set_model({});
  answer_all();
  FourierDialogRecord r;  // 2Fo - Fc, 5 peaks
  ASSERT_EQ(fourier_dialog_map(r), 0);
  EXPECT_EQ(displaymap.map_kind, 0);
  for (const auto& q : displaymap.offered) EXPECT_GE(nearest_model_atom(q), 0.6);
  const std::vector<std::string> lines = listing();
  EXPECT_TRUE(has(lines, "***   A Fourier map with (2Fo - Fc) coefficients   ***"));
  std::cout << "PbSO4 2Fo-Fc on the full model: " << displaymap.offered.size() << " peaks offered\n";
}

// A model none of whose atoms has a species is refused and left alone.
TEST_F(DisplayMapStore, ModelWithoutSpeciesIsRefused) {
  open_fixture("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  set_model({});
  for (int i = 1; i <= natom(); ++i) atomlist.code[uz(i)] = atomlist.serial[uz(i)];
  ASSERT_EQ(save_atom_model(natom(), 0), 0);
  const auto before = atomlist.coord;
  int type = 3, peaks = 3, weights = 0, selection = 0;
  float percent = 100.0f;
  makemap_setup();
  EXPECT_EQ(MAKEMAP(type, peaks, weights, selection, percent), -1);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(natom(), 5);
  for (int i = 1; i <= 5; ++i)
    for (std::size_t w = 0; w < 3; ++w) EXPECT_EQ(atomlist.coord[uz(i)][w], before[uz(i)][w]);
  const std::vector<std::string> lines = listing();
  EXPECT_TRUE(has(lines, "No atom of the model has a species: the map cannot be scaled"));
}

// A percentage that truncates to no reflection still uses one.
TEST_F(DisplayMapStore, TinyPercentageUsesOneReflection) {
  open_fixture("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  set_model({});
  int type = 1, peaks = 3, weights = 0, selection = 0;
  float percent = 0.1f;
  makemap_setup();
  ASSERT_EQ(MAKEMAP(type, peaks, weights, selection, percent), 0);
  EXPECT_EQ(displaymap.used_reflections, 1);
  EXPECT_TRUE(has(listing(), "Number of used reflections:     1 reflections ( on   184 )"));
}

// The amplitude scale sqrt(sum n f^2 / sum count f^2): 1 for the whole
// paracetamol model (P 21/c, every atom general), sqrt 2 for the half of
// it (a species' atoms halved).
TEST_F(DisplayMapStore, AmplitudesScaledToTheContent) {
  open_fixture("labelling/tests/fixtures/f0_paracetamol.txt", "f0");
  set_model({});
  int nref = 0;
  ASSERT_GT(static_cast<int>(fx_.reflections.size()), 0);
  // The unscaled amplitudes of the kernel itself.
  makemap_setup();
  std::vector<float> fc_full, fc_half;
  auto amplitudes = [&](std::vector<float>& out) {
    int n = 0, b = 0;
    ASSERT_EQ(restore_atom_model(n, 1, b), 0);
    mapgrid.peak_count = n;
    std::array<std::int32_t, 15> rec{};
    (void)rec;
    ASSERT_EQ(makemap_calc_amplitudes(static_cast<int>(recycling.refl.size())), 0);
    out.clear();
    for (const auto& x : recycling.refl) out.push_back(x.fc);
  };
  // Load the reflections as MAKEMAP does: an Fo map run fills them.
  {
    int type = 1, peaks = 1, weights = 0, selection = 0;
    float percent = 100.0f;
    ASSERT_EQ(MAKEMAP(type, peaks, weights, selection, percent), 0);
    nref = static_cast<int>(recycling.refl.size());
  }
  amplitudes(fc_full);
  std::vector<float> kernel;
  {
    int n = 0, b = 0;
    ASSERT_EQ(restore_atom_model(n, 1, b), 0);
    for (int i = 1; i <= n; ++i) atomlist.code[uz(i)] /= 100;
    mapgrid.peak_count = n;
    std::vector<float> table(9, 0.0f);
    int kind = 0;
    sftryy(kind, 1, 1, nref, table, 1);
    ASSERT_EQ(kind, 0);
    for (const auto& x : recycling.refl) kernel.push_back(x.fc);
  }
  ASSERT_EQ(fc_full.size(), kernel.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < kernel.size(); ++i)
    if (kernel[i] > 1.0f) worst = std::max(worst, std::fabs(fc_full[i] / kernel[i] - 1.0));
  EXPECT_LT(worst, 1e-5);
  // Half the content: every atom at occupancy 1/2.
  {
    int n = 0, b = 0;
    ASSERT_EQ(restore_atom_model(n, 1, b), 0);
    for (int i = 1; i <= n; ++i) atomlist.coord[uz(i)][4] = 0.5f;
    ASSERT_EQ(save_atom_model(n, 0), 0);
  }
  amplitudes(fc_half);
  std::vector<float> kernel_half;
  {
    int n = 0, b = 0;
    ASSERT_EQ(restore_atom_model(n, 1, b), 0);
    for (int i = 1; i <= n; ++i) atomlist.code[uz(i)] /= 100;
    mapgrid.peak_count = n;
    std::vector<float> table(9, 0.0f);
    int kind = 0;
    sftryy(kind, 1, 1, nref, table, 1);
    for (const auto& x : recycling.refl) kernel_half.push_back(x.fc);
  }
  double worst_half = 0.0;
  for (std::size_t i = 0; i < kernel_half.size(); ++i)
    if (kernel_half[i] > 1.0f) worst_half = std::max(worst_half, std::fabs(fc_half[i] / kernel_half[i] - std::sqrt(2.0)));
  EXPECT_LT(worst_half, 1e-4);
}

// The grid rule as a table: (edge, largest index, z axis) -> points.
TEST(MapGridSizes, Table) {
  struct Case {
    float a, b, c;
    int nx, ny, nz;
  };
  const Case cases[] = {
      {10.0f, 10.0f, 10.0f, 30, 30, 30},     // 30 = 2 3 5
      {10.333f, 10.333f, 11.667f, 32, 32, 36},  // 31 -> 32; z 35 -> 36
      {8.480f, 5.398f, 6.960f, 25, 16, 24},  // PbSO4: the Fourier stage's grid
  };
  for (const Case& k : cases) {
    reset_map_blocks();
    cellmet.a = k.a, cellmet.b = k.b, cellmet.c = k.c;
    mapsect.hmax = mapsect.kmax = mapsect.lmax = 0;
    map_grid_sizes();
    EXPECT_EQ(mapgrid.nx, k.nx) << k.a;
    EXPECT_EQ(mapgrid.ny, k.ny) << k.b;
    EXPECT_EQ(mapgrid.nz, k.nz) << k.c;
  }
  // The minimum 2 hmax + 1: a short edge with a large index.
  cellmet.a = 3.0f;
  mapsect.hmax = 7;
  map_grid_sizes();
  EXPECT_EQ(mapgrid.nx, 15);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// accept_new_peaks on a P 21/c model (paracetamol's first oxygen), without
// a display: the peaks are put in the atom list as the search leaves them.
class AcceptNewPeaks : public DisplayMapStore {
 protected:
  void SetUp() override {
    open_fixture("labelling/tests/fixtures/f0_paracetamol.txt", "f0");
    model_ = fx_.atoms[0];
    put_atom(1, "o", 1, model_);
    atomlist.coord[1][3] = 100.0f;
    natom() = 1;
    bondlist.count = -1;
    ASSERT_EQ(save_atom_model(1, 0), 0);
    DisplayMapState& d = displaymap;
    d.model_atoms = 1;
    d.coord = {{}, atomlist.coord[1]};
    d.code = {0, atomlist.code[1]};
    d.serial = {0, 1};
    d.disp = {0, atomlist.disp[1]};
    d.label = {AtomLabel{}, atomlabels[1]};
  }
  // An image of the model atom (operator 2 inverted, one cell up in z)
  // moved by `shift` A along a.
  std::array<float, 5> image_of_model(float shift, float height) {
    const float x[3] = {static_cast<float>(model_.x), static_cast<float>(model_.y), static_cast<float>(model_.z)};
    float img[3];
    apply_symmetry_op(x, 2, -1, img, 1);
    return {img[0] + shift / cellmet.a, img[1], img[2] + 1.0f, height, 1.0f};
  }
  void put_peaks(const std::vector<std::array<float, 5>>& peaks) {
    for (std::size_t p = 0; p < peaks.size(); ++p) atomlist.coord[p + 1] = peaks[p];
    mapgrid.peak_count = static_cast<int>(peaks.size());
  }
  testkit::FixtureAtom model_;
};

TEST_F(AcceptNewPeaks, MatchWithinSixTenthsOverTheOperators) {
  // 0.59 A from an image: matched (height 50 against the atom's 100);
  // 0.6 A: offered, its height scaled by 100 / 50.
  put_peaks({image_of_model(0.59f, 50.0f), image_of_model(0.6f, 30.0f)});
  int peaks = 5, status = 0;
  accept_new_peaks(peaks, status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(displaymap.offered.size(), 1u);
  const float s[3] = {static_cast<float>(model_.x), static_cast<float>(model_.y), static_cast<float>(model_.z)};
  const float p[3] = {displaymap.offered[0][0], displaymap.offered[0][1], displaymap.offered[0][2]};
  EXPECT_NEAR(testkit::nearest_image_distance(p, s), 0.6, 1e-3);
  EXPECT_FLOAT_EQ(displaymap.offered[0][3], 60.0f);
  // Without a display nothing is kept: the model as before.
  EXPECT_EQ(natom(), 1);
  EXPECT_EQ(peaks, 0);
  EXPECT_TRUE(has(listing(), "    1  new peak(s) found"));
}

TEST_F(AcceptNewPeaks, TheFirstUnmatchedInSearchOrderAreOffered) {
  const std::vector<std::array<float, 5>> far = {{0.25f, 0.45f, 0.05f, 90.0f, 1.0f},
                                                 {0.70f, 0.40f, 0.80f, 80.0f, 1.0f},
                                                 {0.20f, 0.30f, 0.70f, 70.0f, 1.0f},
                                                 {0.60f, 0.10f, 0.90f, 60.0f, 1.0f}};
  std::vector<std::array<float, 5>> peaks_in = {image_of_model(0.1f, 100.0f)};
  peaks_in.insert(peaks_in.end(), far.begin(), far.end());
  for (const auto& q : far) {
    const float xyz[3] = {q[0], q[1], q[2]};
    const float s[3] = {static_cast<float>(model_.x), static_cast<float>(model_.y), static_cast<float>(model_.z)};
    ASSERT_GT(testkit::nearest_image_distance(xyz, s), 0.6);
  }
  put_peaks(peaks_in);
  interface_services().choice_dialog_service = [](const char*, const char*, int, int, std::span<int> c, int& result,
                                                  const char*) {
    result = 1;
    c[1] = 1;  // the second entry ticked
  };
  int peaks = 2, status = 0;
  accept_new_peaks(peaks, status);
  ASSERT_EQ(displaymap.offered.size(), 2u);
  EXPECT_FLOAT_EQ(displaymap.offered[0][3], 90.0f);
  EXPECT_FLOAT_EQ(displaymap.offered[1][3], 80.0f);
  // The ticked one kept behind the model, code 900 (negative while in no
  // drawn bond), the model's own atom unchanged.
  EXPECT_EQ(peaks, 1);
  ASSERT_EQ(natom(), 2);
  EXPECT_EQ(std::abs(atomlist.code[2]), 900);
  EXPECT_FLOAT_EQ(atomlist.coord[2][3], 80.0f);
  EXPECT_EQ(std::abs(atomlist.code[1]), 100 * species_number("o") + 1);
  EXPECT_TRUE(has(listing(), "    1  new peak(s) accepted"));
}

TEST_F(AcceptNewPeaks, AllMatchedGivesNoNewPeaks) {
  const auto before = atomlist.coord[1];
  put_peaks({image_of_model(0.0f, 100.0f), image_of_model(0.3f, 40.0f)});
  viewopt.species9_marks = 1;
  int peaks = 3, status = 0;
  accept_new_peaks(peaks, status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(displaymap.offered.empty());
  EXPECT_EQ(viewopt.species9_marks, 0);
  EXPECT_EQ(natom(), 1);
  EXPECT_EQ(std::abs(atomlist.code[1]), 100 * species_number("o") + 1);
  for (std::size_t w = 0; w < 5; ++w) EXPECT_EQ(atomlist.coord[1][w], before[w]);
  EXPECT_TRUE(has(listing(), "No new peaks found !!! "));
}

TEST_F(AcceptNewPeaks, PeakNearAnInversionCentreGoesOntoIt) {
  put_peaks({{0.05f / cellmet.a, 0.0f, 0.0f, 50.0f, 1.0f}});
  int peaks = 1, status = 0;
  accept_new_peaks(peaks, status);
  ASSERT_EQ(displaymap.offered.size(), 1u);
  EXPECT_NEAR(displaymap.offered[0][0], 0.0f, 1e-6);
  EXPECT_NEAR(displaymap.offered[0][1], 0.0f, 1e-6);
  EXPECT_NEAR(displaymap.offered[0][2], 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(displaymap.offered[0][4], 0.5f);
}

}  // namespace
}  // namespace pulx

#include "core/gui_text.h"
#include "model/stage_dialog_services.h"
#include "model/geometry_tables.h"

namespace pulx {
namespace {

using FourierDialogData = DisplayMapStore;

// The default peaks: (expected - found) / M, at least 5.
TEST_F(FourierDialogData, DefaultPeaksFromTheContent) {
  open_fixture("labelling/tests/fixtures/f0_paracetamol.txt", "f0");
  std::vector<int> out;
  for (int a = 3; a < 13; ++a) out.push_back(a);
  set_model(out);  // three atoms of 13, M = 4
  int atoms = 0, peaks = 0;
  fourier_dialog_defaults(atoms, peaks);
  EXPECT_EQ(atoms, 3);
  EXPECT_EQ(peaks, 10);
  set_model({});
  fourier_dialog_defaults(atoms, peaks);
  EXPECT_EQ(atoms, 13);
  EXPECT_EQ(peaks, 5);  // the model holds every expected atom
}

TEST_F(FourierDialogData, RestartWithoutStoredSetsWarnsOnly) {
  open_fixture("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  std::string notice;
  int dialogs = 0;
  interface_services().timed_message = [&](const char*, const char* text, int, int delay) {
    notice = text;
    EXPECT_EQ(delay, 6000);
  };
  interface_services().restart_trials_dialog = [&](const std::string&, int, int) { ++dialogs; };
  EXPECT_EQ(restart_trials_list(), 0);
  EXPECT_EQ(notice, "Cannot restart. No trials stored");
  EXPECT_EQ(dialogs, 0);
}

TEST(RestartTrialLine, Columns) {
  const float fom[5] = {1.234f, 0.5f, 12.0f, 0.1234f, 2.0f};
  const std::string l = restart_trial_line(3, 17, fom, 42, true);
  ASSERT_EQ(l.size(), 60u);
  EXPECT_EQ(l.substr(0, 55), "     3  (   17)  1.234  0.500 12.000  0.123  2.000   42");
  EXPECT_EQ(l.substr(55, 4), " yes");
  EXPECT_EQ(l.back(), '@');
  EXPECT_EQ(restart_trial_line(3, 17, fom, 42, false).substr(55, 4), " no ");
}

// The tables browser's codes: titles, the viewer's buttons, the errors.
TEST_F(FourierDialogData, BrowserCodes) {
  open_fixture("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  set_model({});
  const fs::path here = fs::current_path();
  fs::current_path(dir_);
  std::vector<std::string> shown;
  std::vector<int> ops;
  std::vector<std::string> boxes;
  interface_services().text_window_service = [&](const char* title, const char* file, int op) {
    shown.push_back(title);
    ops.push_back(op);
    EXPECT_STREQ(file, "tmp.tmp");
    return 0;
  };
  interface_services().message_box_service = [&](const char*, const char* text, int, int& answer) {
    boxes.push_back(text);
    answer = 1;
  };
  runstate.guiactive = 0;
  EXPECT_EQ(BrowserV2(1), 0);
  const auto size1 = fs::file_size(dir_ / "tmp.tmp");
  EXPECT_GT(size1, 0u);
  EXPECT_EQ(BrowserV2(3), 0);
  EXPECT_EQ(BrowserV2(5), 0);
  tablesview.lines.clear();
  EXPECT_EQ(BrowserV2(6), -1);
  tablesview.lines = {" a table line"};
  EXPECT_EQ(BrowserV2(6), 0);
  EXPECT_EQ(BrowserV2(2), -1);
  EXPECT_EQ(BrowserV2(4), 0);
  fs::current_path(here);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0], "General informations");
  EXPECT_EQ(shown[1], "List of Atoms");
  EXPECT_EQ(shown[2].rfind("Viewing printer output file : ", 0), 0u);
  EXPECT_NE(shown[2].find("listing.out"), std::string::npos);
  EXPECT_EQ(shown[3], "Tables");
  EXPECT_EQ(ops, (std::vector<int>{1, 1, 4, 1, 1}));
  const std::vector<std::string> lines = listing();
  EXPECT_TRUE(has(lines, "No tables are possible !!!"));
  EXPECT_TRUE(has(lines, "BrowserV2(7) ???"));
}

}  // namespace
}  // namespace pulx

#include "core/job_cards.h"
#include "fourier/recycle_fragment.h"
#include "extraction/extraction_blocks.h"

namespace pulx {
namespace {

// Recycle in zolta after the job ended (no command running): the command
// list "menu, end" is made first and the fragment rerun goes behind the
// menu.
TEST_F(DisplayMapStore, RecycleWithNoRunningJobMakesMenuEndFirst) {
  open_fixture("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  set_model({});
  reset_jobcards();
  reset_jobopts();
  ASSERT_EQ(jobcards.ipos, 0);
  const int status = recycle_fragment_in_extraction();
  EXPECT_EQ(jobcards.cmd[1], kCmdMenu);
  std::vector<int> codes;
  for (int k = 1; k <= kMaxCommands && jobcards.cmd[uz(k)] != 0; ++k) codes.push_back(jobcards.cmd[uz(k)]);
  EXPECT_EQ(codes, (std::vector<int>{kCmdMenu, kCmdExtraction, kCmdNormal, kCmdInvariants, kCmdPhase, kCmdFourier,
                                     kCmdMenu, kCmdEnd}));
  EXPECT_EQ(jobopts.fragment_info, 1);
  EXPECT_EQ(extrstate.prior_info, 1);
  const std::vector<std::string> lines = listing();
  EXPECT_TRUE(has(lines, "               ***   Fragment information will be used as   ***"));
  EXPECT_TRUE(has(lines, "               ***        prior information in Zolta        ***"));
  // This test binary has no stages: the executor stops at %extract.
  EXPECT_LT(status, 0);
  std::cout << "Recycle in zolta without a job: status " << status << ", commands";
  for (int c : codes) std::cout << " " << c;
  std::cout << "\n";
  reset_jobcards();
  reset_jobopts();
  extrstate.prior_info = 0;
}

}  // namespace
}  // namespace pulx

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

// The measured PbSO4 road in batch (%data .. %menu, skipped without
// ../shared/data/real), its store opened here: the oxygen on the general
// position deleted from the stored model, a difference map with 3 peaks
// (all kept) offers that oxygen first.
TEST_F(DisplayMapStore, MeasuredPbSO4DifferenceMapFindsTheDeletedOxygen) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  const std::string job = testkit::pattern_job_start(
                              "pbso4",
                              "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\n"
                              "rang 10 160 0.025\njump\nalph\n",
                              pattern) +
                          "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%menu\n%end\n";
  testkit::JobRun r = testkit::run_job(job);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const std::vector<std::uint8_t> bytes = r.file_bytes("pbso4.bin");
  ASSERT_FALSE(bytes.empty());
  dir_ = fs::temp_directory_path() / ("pulx_display_map_" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  ASSERT_EQ(fouriertest::open_store_bytes(bytes, "pbso4", dir_), "");
  int n = 0, bonds = 0;
  ASSERT_EQ(load_coordinates_list(n, 1, bonds), 0);
  ASSERT_GE(n, 5);
  // The stored oxygen off the mirrors (y neither 1/4 nor 3/4).
  const int oxygen = species_number("o");
  int o3 = 0;
  for (int i = 1; i <= n; ++i) {
    if (std::abs(atomlist.code[uz(i)]) / 100 != oxygen) continue;
    const float y = atomlist.coord[uz(i)][1] - std::floor(atomlist.coord[uz(i)][1]);
    if (std::fabs(y - 0.25f) > 0.05f && std::fabs(y - 0.75f) > 0.05f) o3 = i;
  }
  ASSERT_GT(o3, 0);
  const float site[3] = {atomlist.coord[uz(o3)][0], atomlist.coord[uz(o3)][1], atomlist.coord[uz(o3)][2]};
  for (int i = o3; i < n; ++i) {
    atomlist.coord[uz(i)] = atomlist.coord[uz(i + 1)];
    atomlist.code[uz(i)] = atomlist.code[uz(i + 1)];
    atomlist.serial[uz(i)] = atomlist.serial[uz(i + 1)];
    atomlist.disp[uz(i)] = atomlist.disp[uz(i + 1)];
    atomlabels[uz(i)] = atomlabels[uz(i + 1)];
  }
  --n;
  natom() = n;
  mapgrid.peak_count = n;
  bondlist.count = -1;
  ASSERT_EQ(save_atom_model(n, 0), 0);
  answer_all();
  FourierDialogRecord rec;
  rec.map_type = 3;
  rec.peaks = 3;
  ASSERT_EQ(fourier_dialog_map(rec), 0);
  ASSERT_FALSE(displaymap.offered.empty());
  const float p[3] = {displaymap.offered[0][0], displaymap.offered[0][1], displaymap.offered[0][2]};
  const double d = testkit::nearest_image_distance(p, site);
  EXPECT_LT(d, 0.35);
  for (const auto& q : displaymap.offered) EXPECT_GE(nearest_model_atom(q), 0.6);
  const std::vector<std::string> lines = listing();
  EXPECT_TRUE(has(lines, "***   A Fourier map with (Fo - Fc) coefficients   ***"));
  EXPECT_TRUE(has(lines, "  new peak(s) found"));
  std::cout << "Measured PbSO4 without O3, Fo-Fc: the first of " << displaymap.offered.size() << " peaks " << d
            << " A from the deleted O3 (" << n << " atoms left)\n";
}

}  // namespace
}  // namespace pulx

#include "labelling/labelling_dialog_side.h"
#include "labelling/labelling_directives.h"
#include "labelling/labelling_values.h"

namespace pulx {
namespace {

// The record the peak-labelling dialog writes (Pb, tetrahedral, one peak,
// the default distances) gives the labelling stage the values the
// directives "label 1 pb", "dwei 2.5 0.5", "dlig 1.8 0.5" and "coord 4"
// give it (the stage reads nothing else of them).  PbSO4: Pb is row 1 of
// the dialog's species list, counted from the last species.
TEST_F(DisplayMapStore, TheDialogRecordLabelsAsTheDirectives) {
  open_fixture("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  set_model({});
  labelling_dialog_data();
  ASSERT_EQ(labellingdata.heavy, 2);
  ASSERT_EQ(labellingdata.names, (std::vector<std::string>{"Pb", "S"}));
  EXPECT_EQ(labellingdata.atoms, 5);
  const int saved_gfx = runstate.gfxwanted;
  reset_labdialog();
  runstate.gfxwanted = 0;
  int unit = 0;
  std::string label_line;
  const std::vector<std::string> directives = {"label 1 pb", "dwei 2.5 0.5", "dlig 1.8 0.5", "coord 4"};
  ASSERT_EQ(read_labelling_directives(unit, label_line, &directives), 0);
  const LabDist from_directives = labdist;
  labdialog = {1, 1, 0, 1, 0, 1, 0, 2.5f, 0.5f, 1.8f, 0.5f};  // as the dialog's Go leaves it
  runstate.gfxwanted = 1;
  const std::vector<std::string> none;
  const int rc = read_labelling_directives(unit, label_line, &none);
  runstate.gfxwanted = saved_gfx;
  reset_labdialog();
  ASSERT_EQ(rc, 0);
  const LabDist& d = labdist;
  EXPECT_EQ(d.sym1, from_directives.sym1);
  EXPECT_EQ(d.sym1.substr(0, 2), "pb");
  EXPECT_EQ(d.n1, from_directives.n1);
  EXPECT_EQ(d.n_label, from_directives.n_label);
  EXPECT_EQ(d.c1, from_directives.c1);
  EXPECT_EQ(d.c1, 4);
  EXPECT_EQ(d.two_species, from_directives.two_species);
  EXPECT_FLOAT_EQ(d.d_hh, from_directives.d_hh);
  EXPECT_FLOAT_EQ(d.t_hh, from_directives.t_hh);
  EXPECT_FLOAT_EQ(d.d_hl, from_directives.d_hl);
  EXPECT_FLOAT_EQ(d.t_hl, from_directives.t_hl);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// Without a project: the map and the Restart list say so once, and
// nothing is read.
TEST(DisplayMapWithoutProject, OneClearErrorAndNoRestartList) {
  testkit::reset_store_blocks();
  io::close_all_units();
  std::vector<std::string> boxes;
  runstate.guiactive = 1;
  interface_services().message_box_service = [&](const char*, const char* text, int, int& answer) {
    boxes.push_back(text);
    answer = 1;
  };
  std::string notice;
  int dialogs = 0;
  interface_services().timed_message = [&](const char*, const char* text, int, int) { notice = text; };
  interface_services().restart_trials_dialog = [&](const std::string&, int, int) { ++dialogs; };
  FourierDialogRecord r;
  EXPECT_EQ(fourier_dialog_map(r), -1);
  EXPECT_EQ(restart_trials_list(), 0);
  runstate.guiactive = 0;
  install_headless_interface();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "No project is open: a Fourier map needs a project with extracted intensities");
  EXPECT_EQ(notice, "Cannot restart. No trials stored");
  EXPECT_EQ(dialogs, 0);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// A peak search that cannot run (its work space too small for three
// sections) is reported; the model stays as it was and nothing is offered.
TEST_F(DisplayMapStore, FailedPeakSearchIsReported) {
  open_fixture("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  set_model({2});
  const auto before = atomlist.coord;
  makemap_setup();
  fouropts.work_limit = 100;
  int type = 3, peaks = 3, weights = 0, selection = 0;
  float percent = 100.0f;
  EXPECT_EQ(MAKEMAP(type, peaks, weights, selection, percent), -1);
  fouropts.work_limit = 25100;
  EXPECT_TRUE(displaymap.offered.empty());
  EXPECT_EQ(natom(), 4);
  EXPECT_EQ(viewopt.species9_marks, 0);
  for (int i = 1; i <= 4; ++i)
    for (std::size_t w = 0; w < 3; ++w) EXPECT_EQ(atomlist.coord[uz(i)][w], before[uz(i)][w]);
  const std::vector<std::string> lines = listing();
  EXPECT_TRUE(has(lines, "The peak search of the map failed: no new peaks"));
  EXPECT_FALSE(has(lines, "new peak(s) found"));
}

}  // namespace
}  // namespace pulx
