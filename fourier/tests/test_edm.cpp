// Electron density modification and the E-map recycling in-process: the
// in-memory peak search on maps made here, the cycle schedules and
// reflection choices, the E-map kernel on a case computed by hand, the
// peak clean-up, one EDM cycle on F0's reflections and the mended faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "../../normal/tests/listing_capture.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/edm_blocks.h"
#include "fourier/edm_section.h"
#include "fourier/emap_peak_search.h"
#include "fourier/emap_recycling.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "fourier/map_search_setup.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "normal/testkit/structure_fixture.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx {
namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// Blocks every test here relies on, back to their start.
void reset_blocks() {
  reset_map_blocks();
  reset_fourdir();
  reset_mapsearch();
  reset_edmrun();
  reset_recycling();
  reset_jobopts();
  reset_reflhead();
  reset_atom_model();
  reset_species();
  fourdir.atom_weight.fill(1.0f);
  peakheights.fill(0.0f);
  emapscratch = EmapPeakScratch{};
}

void set_cell(const char* sg, double a, double b, double c, double beta = 90.0) {
  ASSERT_EQ(set_space_group(sg), 0);
  cellmet.a = static_cast<float>(a);
  cellmet.b = static_cast<float>(b);
  cellmet.c = static_cast<float>(c);
  cellmet.alpha = cellmet.gamma = 90.0f;
  cellmet.beta = static_cast<float>(beta);
  specmet.setup_flag = -1;
  setup_cell_metric();
  cellpar.a = cellmet.a;
  cellpar.b = cellmet.b;
  cellpar.c = cellmet.c;
  cellpar.alpha = cellmet.alpha;
  cellpar.beta = cellmet.beta;
  cellpar.gamma = cellmet.gamma;
  reciprocal_cell();
  metric_from_reciprocal_cell();
  fouropts.merge_distance = 0.85f;
  map_search_setup();
}

struct Blob {
  double x, y, z, height;
};

// Gaussian atoms (sigma 0.35 A) at every image under the group's
// operators, on the grid of mapgrid (x fastest, then y, then z), orthogonal
// cell, plus a background.
std::vector<float> gaussian_map(int nx, int ny, int nz, const std::vector<Blob>& atoms, double background = 0.0) {
  mapgrid.nx = nx;
  mapgrid.ny = ny;
  mapgrid.nz = nz;
  std::vector<std::array<double, 4>> images;
  for (const Blob& b : atoms)
    for (int k = 1; k <= symblock.n_sym; ++k)
      for (int sign : {1, -1}) {
        if (sign == -1 && symblock.centric != 1) continue;
        const float p[3] = {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z)};
        float t[3];
        apply_symmetry_op(p, k, sign, t, 1);
        images.push_back({t[0], t[1], t[2], b.height});
      }
  std::vector<float> map(uz(nx) * uz(ny) * uz(nz + 2), 0.0f);
  const double s2 = 2.0 * 0.35 * 0.35;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        double v = background;
        for (const auto& a : images) {
          double d[3] = {double(i) / nx - a[0], double(j) / ny - a[1], double(k) / nz - a[2]};
          for (double& t : d) t -= std::round(t);
          const double r2 = std::pow(d[0] * cellmet.a, 2) + std::pow(d[1] * cellmet.b, 2) + std::pow(d[2] * cellmet.c, 2);
          v += a[3] * std::exp(-r2 / s2);
        }
        map[uz(i) + uz(nx) * (uz(j) + uz(ny) * uz(k))] = static_cast<float>(v);
      }
  return map;
}

class EmapSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_blocks();
    species.radiation_mode = 1;
    gridmet.atoms_per_asu = 1.0f;
    edmrun.sched_atoms[1] = 1.0f;
  }
  int search(std::vector<float>& map, int pass = 0) {
    int status = 0, nref = 0;
    SFTRA(map, 1, status, nref, pass);
    return status;
  }
  testing::ListingCapture cap_;
};

// One atom at a general position of P 21/c, between grid points: the
// peak comes back within 0.05 A.  The search puts grid point 0 at x = 0;
// counting the row index from 1 would move it a grid step along x and z.
TEST_F(EmapSearch, OneAtomComesBackAtItsPlace) {
  set_cell("p 21/c", 8.0, 9.0, 10.0);
  const Blob atom{0.1234, 0.2171, 0.3419, 1000.0};
  auto map = gaussian_map(24, 27, 30, {atom});
  ASSERT_EQ(search(map), 0) << cap_.text();
  ASSERT_GE(mapgrid.peak_count, 1);
  const float x[3] = {static_cast<float>(atom.x), static_cast<float>(atom.y), static_cast<float>(atom.z)};
  const float p[3] = {atomlist.coord[1][0], atomlist.coord[1][1], atomlist.coord[1][2]};
  const double best = testkit::nearest_image_distance(p, x);
  EXPECT_LT(best, 0.05) << atomlist.coord[1][0] << " " << atomlist.coord[1][1] << " " << atomlist.coord[1][2];
  // The four images are one peak; its height is the map's.
  EXPECT_NEAR(atomlist.coord[1][3], 1000.0f, 60.0f);
}

// Two equal grid values side by side along x: the one whose equal
// neighbour lies above it (+x) is the peak, the other is not.
TEST_F(EmapSearch, PlateauKeepsTheLowerPoint) {
  set_cell("p 1", 8.0, 8.0, 8.0);
  std::vector<float> map(uz(16) * 16 * 18, 0.0f);
  mapgrid.nx = mapgrid.ny = mapgrid.nz = 16;
  auto at = [&](int i, int j, int k) -> float& { return map[uz(i) + 16 * (uz(j) + 16 * uz(k))]; };
  at(5, 6, 7) = at(6, 6, 7) = 500.0f;
  ASSERT_EQ(search(map), 0);
  ASSERT_EQ(mapgrid.peak_count, 1);
  // The fit moves it half a step towards the equal neighbour at most.
  EXPECT_GE(atomlist.coord[1][0], 5.0f / 16.0f - 1e-6f);
  EXPECT_LE(atomlist.coord[1][0], 5.5f / 16.0f + 1e-6f);
  EXPECT_NEAR(atomlist.coord[1][1], 6.0f / 16.0f, 1e-6f);
  EXPECT_NEAR(atomlist.coord[1][2], 7.0f / 16.0f, 1e-6f);
}

// A map whose peaks lie below 0 is searched again at -100 and -200: peaks
// at -50 are found by the second sweep, at -150 by the third, at -250 by
// none.
TEST_F(EmapSearch, RescansAtMinus100AndMinus200) {
  set_cell("p 1", 8.0, 8.0, 8.0);
  struct Case {
    double background;
    bool found;
  };
  for (const Case c : {Case{-150.0, true}, Case{-250.0, true}, Case{-350.0, false}}) {
    reset_atom_model();
    auto map = gaussian_map(16, 16, 16, {{0.25, 0.375, 0.625, 100.0}}, c.background);
    ASSERT_EQ(search(map), 0);
    const float h = atomlist.coord[1][3];
    if (c.found) {
      EXPECT_NEAR(h, c.background + 100.0, 5.0) << c.background;
      EXPECT_NEAR(atomlist.coord[1][0], 0.25f, 0.01f) << c.background;
    } else {
      EXPECT_EQ(h, 0.0f) << c.background;
    }
  }
}

// Fewer than five positive peaks: the peak count is that number.
TEST_F(EmapSearch, FewerThanFivePeaksKeepTheirNumber) {
  set_cell("p 1", 10.0, 10.0, 10.0);
  for (int n = 1; n <= 4; ++n) {
    std::vector<Blob> atoms;
    for (int i = 0; i < n; ++i) atoms.push_back({0.1 + 0.2 * i, 0.15 + 0.2 * i, 0.3, 800.0 - 50.0 * i});
    auto map = gaussian_map(20, 20, 20, atoms);
    ASSERT_EQ(search(map), 0);
    EXPECT_EQ(mapgrid.peak_count, n);
  }
}

// Neutron data with a negative scatterer: the negated map is searched too;
// its peak joins the list with minus its height in `peakheights`, the
// map's own peak with its height; occupancies end positive.
TEST_F(EmapSearch, NeutronNegativePeaksJoinTheList) {
  set_cell("p 1", 10.0, 10.0, 10.0);
  species.radiation_mode = 3;
  species.n_species = 2;
  species.scat_length[0] = -0.374f;
  species.scat_length[1] = 0.665f;
  gridmet.atoms_per_asu = 2.0f;
  edmrun.sched_atoms[1] = 2.0f;
  auto map = gaussian_map(20, 20, 20, {{0.2, 0.3, 0.4, 900.0}, {0.6, 0.7, 0.15, -500.0}});
  int status = 0, nref = 0;
  emap_peak_search(map, 1, status, nref);
  ASSERT_EQ(status, 0);
  int positive = 0, negative = 0;
  for (int i = 1; i <= mapgrid.peak_count; ++i) {
    EXPECT_GT(atomlist.coord[uz(i)][4], 0.0f) << i;
    const auto& c = atomlist.coord[uz(i)];
    if (std::fabs(c[0] - 0.2f) < 0.02f && std::fabs(c[1] - 0.3f) < 0.02f && std::fabs(c[2] - 0.4f) < 0.02f) {
      EXPECT_GT(peakheights[uz(i)], 800.0f);
      ++positive;
    }
    if (std::fabs(c[0] - 0.6f) < 0.02f && std::fabs(c[1] - 0.7f) < 0.02f && std::fabs(c[2] - 0.15f) < 0.02f) {
      EXPECT_LT(peakheights[uz(i)], -400.0f);
      ++negative;
    }
  }
  EXPECT_EQ(positive, 1);
  EXPECT_EQ(negative, 1);
  // The map is given back as it was.
  EXPECT_GT(*std::max_element(map.begin(), map.end()), 800.0f);
}

// The display-map mode keeps min(u, first count, sched_atoms(1)) peaks.
TEST_F(EmapSearch, DisplayMapModeKeepsTheScheduledAtoms) {
  set_cell("p 1", 12.0, 12.0, 12.0);
  std::vector<Blob> atoms;
  for (int i = 0; i < 8; ++i) atoms.push_back({0.05 + 0.12 * i, 0.1 + 0.11 * i, 0.5, 900.0 - 40.0 * i});
  auto map = gaussian_map(24, 24, 24, atoms);
  edmrun.display_map = 1;
  edmrun.sched_atoms[1] = 6.0f;
  ASSERT_EQ(search(map), 0);
  EXPECT_EQ(mapgrid.peak_count, 6);
  edmrun.sched_atoms[1] = 20.0f;
  ASSERT_EQ(search(map), 0);
  EXPECT_EQ(mapgrid.peak_count, 8);
  EXPECT_EQ(emapscratch.height[1], atomlist.coord[1][3]);
}

// A buffer too small for three sections: the listing lines and status -1.
TEST_F(EmapSearch, BufferTooSmall) {
  set_cell("p 1", 10.0, 10.0, 10.0);
  auto map = gaussian_map(100, 10, 100, {{0.3, 0.3, 0.3, 500.0}});
  EXPECT_EQ(search(map), -1);
  EXPECT_NE(cap_.text().find(" not enough room in array nstore."), std::string::npos);
}

// The schedules against the table and its clamps.
TEST(EmapSchedules, BuildersFollowTheTable) {
  reset_edmrun();
  struct Case {
    const char* name;
    std::function<void()> build;
    int cycles;
    std::vector<float> atoms, refl;
  };
  const float N = 20.0f;
  const int n0 = 200, nref = 900;
  auto clamp_edm = [&](float r, int j) {
    return std::min(std::clamp(r, n0 * (0.2f * j + 0.3f), n0 * (0.2f * j + 0.9f)), static_cast<float>(nref));
  };
  const std::vector<Case> cases = {
      {"edm K 1", [&] { emap_schedule_edm(1, N, n0, nref); }, 4,
       {9, 10, 11, 12},
       {clamp_edm(99, 1), clamp_edm(120, 2), clamp_edm(143, 3), clamp_edm(168, 4)}},
      {"edm K 2", [&] { emap_schedule_edm(2, N, n0, nref); }, 4,
       {12, 13, 15, 16},
       {clamp_edm(144, 1), clamp_edm(162.5f, 2), clamp_edm(202.5f, 3), clamp_edm(232, 4)}},
      // N at most 2: six cycles of two atoms, at least 0.75 N0 reflections.
      {"small", [&] { emap_schedule_small(1, 20); }, 6, {2, 2, 2, 2, 2, 2}, {20, 22, 24, 26, 28, 30}},
      {"small N0 200", [&] { emap_schedule_small(2, 200); }, 6, {2, 2, 2, 2, 2, 2}, {150, 150, 150, 150, 150, 150}},
      {"general K 1", [&] { emap_schedule_general(1, 10.0f); }, 15,
       {5, 6, 5.5f, 5, 6, 5.5f, 5, 6, 6.5f, 5, 5.5f, 5.5f, 6, 5, 6},
       {25, 30, 33, 40, 48, 33, 40, 48, 52, 40, 55, 66, 60, 65, 72}},
      {"general K 2", [&] { emap_schedule_general(2, 10.0f); }, 15,
       {6, 7, 8, 6, 7, 8, 6, 7, 8, 6, 7, 8, 6, 7, 8},
       {30, 35, 40, 48, 56, 40, 48, 56, 64, 60, 70, 80, 72, 91, 96}},
  };
  for (const Case& c : cases) {
    c.build();
    ASSERT_EQ(edmrun.sched_count, c.cycles) << c.name;
    for (int j = 1; j <= c.cycles; ++j) {
      EXPECT_NEAR(edmrun.sched_atoms[uz(j)], c.atoms[uz(j - 1)], 1e-3) << c.name << " cycle " << j;
      EXPECT_NEAR(edmrun.sched_refl[uz(j)], c.refl[uz(j - 1)], 1e-2) << c.name << " cycle " << j;
    }
    EXPECT_EQ(edmrun.sched_atoms[uz(c.cycles + 1)], 0.0f) << c.name;
  }
}

// The choice among the builders: EDM entered or not, N above or below 2;
// the slot after the last cycle and the half-list limit of cycle 1.
TEST(EmapSchedules, ChoiceOfTheBuilder) {
  struct Case {
    int entered;
    float n_atoms;
    int k;
    int cycles;
    float atoms1;
  };
  const Case cases[] = {{1, 20.0f, 1, 4, 9.0f},  {1, 20.0f, 2, 4, 12.0f}, {1, 2.0f, 1, 6, 2.0f},
                        {1, 1.5f, 2, 6, 2.0f},   {0, 20.0f, 1, 15, 10.0f}, {0, 2.0f, 2, 15, 1.2f}};
  for (const Case& c : cases) {
    reset_edmrun();
    edmrun.edm_entered = c.entered;
    build_emap_schedule(c.k, c.n_atoms, 200, 300);
    EXPECT_EQ(edmrun.sched_count, c.cycles) << c.entered << " " << c.n_atoms;
    EXPECT_NEAR(edmrun.sched_atoms[1], c.atoms1, 1e-4) << c.entered << " " << c.n_atoms;
    EXPECT_EQ(edmrun.sched_refl[uz(c.cycles + 1)], edmrun.sched_refl[uz(c.cycles)]);
    EXPECT_LE(edmrun.sched_refl[1], 150.0f);
  }
}

class EmapChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_blocks();
    a_.allocate(0);
    a_.n = 10;
    for (auto* v : {&a_.weight, &a_.work_a, &a_.work_b}) v->assign(10, 0.0f);
    for (int i = 0; i < 10; ++i) {
      a_.weight[uz(i)] = 1.0f - 0.1f * i;
      a_.work_b[uz(i)] = 1.0f - 0.1f * i;
    }
    edmrun.recycle_nref = 10;
  }
  EdmArrays a_;
  testing::ListingCapture cap_;
};

// sceltaref writes its problem line only when the schedule asks for at
// most one reflection; weights whose recycled weight is below "thrw" go.
TEST_F(EmapChoice, SceltarefProblemLine) {
  for (float asked : {1.0f, 0.0f, 2.0f, 6.0f}) {
    SetUp();
    edmrun.sched_refl[1] = asked;
    edmrun.sched_refl[2] = 6.0f;
    int count = 8;
    const std::size_t before = cap_.text().size();
    sceltaref(1, count, a_);
    const bool line = cap_.text().find("PROBLEMINO...in sceltaref, ncond1", before) != std::string::npos;
    EXPECT_EQ(line, asked <= 1.0f) << asked;
    // Recycled weights 1.0 .. 0.5 are not below the threshold 0.5.
    EXPECT_GT(a_.weight[5], 0.0f);
    EXPECT_EQ(a_.weight[6], 0.0f);
  }
}

// A weight equal to the threshold is kept (both weight cuts compare >=).
TEST_F(EmapChoice, WeightEqualToTheThresholdIsKept) {
  a_.weight = {0.9f, 0.5f, 0.7f, 0.5f, 0.1f, 0.5f, 0.3f, 0.2f, 0.8f, 0.4f};
  cut_weights_below_nth(a_, 10, 4);  // sorted: 0.9 0.8 0.7 0.5 0.5 0.5 ...: thr 0.5
  EXPECT_EQ(std::count_if(a_.weight.begin(), a_.weight.end(), [](float w) { return w > 0.0f; }), 6);
  EXPECT_EQ(a_.weight[1], 0.5f);
  EXPECT_EQ(a_.weight[9], 0.0f);
  a_.weight = {0.9f, 0.5f, 0.7f, 0.5f, 0.1f, 0.5f, 0.3f, 0.2f, 0.8f, 0.4f};
  edmrun.sched_refl[1] = 4.0f;
  keep_top_weights(1, 10, a_);
  EXPECT_EQ(std::count_if(a_.weight.begin(), a_.weight.end(), [](float w) { return w > 0.0f; }), 6);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// "squa": values below 1.0e-8 become 0, the others are squared.
TEST(EmapSquaring, SmallAndNegativeValuesBecomeZero) {
  reset_map_blocks();
  mapgrid.nx = 6;
  mapgrid.ny = mapgrid.nz = 1;
  std::vector<float> map = {-3.0f, 0.0f, 5.0e-9f, 1.0e-8f, 0.5f, 3.0f, 7.0f, 7.0f};
  square_map(map);
  const std::vector<float> want = {0.0f, 0.0f, 0.0f, 1.0e-16f, 0.25f, 9.0f, 7.0f, 7.0f};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(map[i], want[i]) << i;
}

// The E-map kernel on P 1 with two atoms of one neutron scatterer (b = 1):
// atom 1 at the origin, atom 2 at x = 0.25, so F(h k l) = 1 + exp(i pi h / 2):
// F(1 0 0) = F(1 1 0) = 1 + i (sqrt 2, 45 degrees), F(0 1 0) = 2.  The
// pattern holds (1 0 0) alone (I = 8) and the group (0 1 0), (1 1 0)
// (I = 10, shared 2 : 1 by |Fc|^2).
class EmapKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_blocks();
    reset_edmstat();
    set_cell("p 1", 5.0, 5.0, 5.0);
    species.n_species = 1;
    species.radiation_mode = 3;
    species.scat_length[0] = 1.0f;
    species.n_in_cell[0] = 1;
    species.atomic_number[0] = 6;
    mapgrid.peak_count = 2;
    for (int i = 1; i <= 2; ++i) {
      atomlist.coord[uz(i)] = {i == 1 ? 0.0f : 0.25f, 0.0f, 0.0f, 100.0f, 1.0f};
      atomlist.code[uz(i)] = 1;
      set_biso(i, 0.0f);
      peakheights[uz(i)] = 100.0f;
    }
    const int hkl[3][3] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const int code[3] = {1, 2, 0};
    const float group[3] = {8.0f, 10.0f, 0.0f};
    a_.allocate(3);
    a_.e_of_pattern = {0, 1, 2};
    for (int j = 0; j < 3; ++j) {
      RecyclingReflection x;
      x.h = hkl[j][0], x.k = hkl[j][1], x.l = hkl[j][2];
      x.code = code[j];
      x.group_i = group[j];
      x.intensity = group[j];
      x.mult = 1;
      recycling.refl.push_back(x);
      for (int w = 0; w < 3; ++w) a_.hkl[3 * uz(j) + uz(w)] = hkl[j][w];
      a_.eps[uz(j)] = 1.0f;
      a_.s2[uz(j)] = 0.01f;
      a_.f_obs[uz(j)] = std::sqrt(group[j]);
    }
    recycling.count = 3;
  }
  void run(int kind, int heavy = 2) {
    edmstat.coefficient_kind = kind;
    int status = 0, cycles = 1;
    std::vector<float> table(2, 0.0f);
    sftryy_emap(status, 1, cycles, 3, table, a_, heavy);
    ASSERT_EQ(status, 0) << cap_.text();
    table_ = table[0];
  }
  EdmArrays a_;
  float table_ = 0.0f;
  testing::ListingCapture cap_;
};

TEST_F(EmapKernel, SharedFoRAndTheThreeCoefficientKinds) {
  const double r2 = std::sqrt(2.0);
  const double fc[3] = {r2, 2.0, r2};
  const double fo[3] = {std::sqrt(8.0), std::sqrt(10.0 * 4.0 / 6.0), std::sqrt(10.0 * 2.0 / 6.0)};
  const double sfc = fc[0] + fc[1] + fc[2], sfo = fo[0] + fo[1] + fo[2];
  double rn = 0.0;
  for (int j = 0; j < 3; ++j) rn += std::fabs(fo[j] - fc[j] * sfo / sfc);
  const double kp = sfo / sfc;
  for (int kind : {0, 1, 2}) {
    SetUp();
    run(kind);
    EXPECT_NEAR(recycling.emap_r, rn / sfo, 1e-4) << kind;
    EXPECT_NEAR(table_, sfc / sfo, 1e-4);
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(a_.shared_fo[uz(j)], fo[j], 1e-4) << j;
      EXPECT_NEAR(a_.work_a[uz(j)], fc[j], 1e-3) << j;
      const double eo = fo[j] / kp, ec = fc[j];
      const double want = kind == 0 ? 2.0 * fo[j] / kp - fc[j] : kind == 1 ? eo : 2.0 * eo - ec;
      EXPECT_NEAR(a_.e_obs[uz(j)], want, 1e-3) << "kind " << kind << " reflection " << j;
      EXPECT_NEAR(a_.work_b[uz(j)], 0.5 * eo * fc[j] / 0.33, 1e-3) << j;
      EXPECT_NEAR(a_.weight[uz(j)], bessel_ratio(static_cast<float>(0.5 * eo * fc[j] / 0.33)), 1e-5) << j;
    }
    EXPECT_EQ(a_.phase[0], 45);
    EXPECT_EQ(a_.phase[1], 0);
    EXPECT_EQ(a_.phase[2], 45);
  }
  EXPECT_NE(cap_.text().find("E-map results:  R(f)    Nr. of atoms    Nr. of refl."), std::string::npos);
}

// Heavy-atom mode takes whole-degree angles: with atom 2 at x = 0.2514
// (90.504 degrees) the phase of (1 0 0) is 45 in the normal mode and
// 46 (half of 91, rounded away from zero) in heavy-atom mode.
TEST_F(EmapKernel, HeavyAtomModeUsesWholeDegrees) {
  atomlist.coord[2][0] = 0.2514f;
  run(0, 2);
  EXPECT_EQ(a_.phase[0], 45);
  SetUp();
  atomlist.coord[2][0] = 0.2514f;
  run(0, 1);
  EXPECT_EQ(a_.phase[0], 46);
}

// No calculated amplitude: the ghost message and status -1.
TEST_F(EmapKernel, AllGhostsFail) {
  atomlist.code[1] = atomlist.code[2] = 0;
  int status = 0, cycles = 1;
  std::vector<float> table(2, 0.0f);
  sftryy_emap(status, 1, cycles, 3, table, a_, 2);
  EXPECT_EQ(status, -1);
  EXPECT_NE(cap_.text().find("Probably all peaks are ghosts"), std::string::npos);
}

// A recycling step on the kernel's two atoms: peak 1 alone fills the cell
// content (one atom), so peak 2 gets the density ratio 0.667 x 100 / 100 and,
// scattering as the last species, the occupancy 0.667.  In the second cycle
// with a model in the store (its atom count non-zero) the peaks keep their
// occupancy 1.  R(f) against the shared Fo tells which occupancy the kernel
// saw: with q for atom 2, |F(1 0 0)| = |F(1 1 0)| = sqrt(1 + q^2) and
// F(0 1 0) = 1 + q.
TEST_F(EmapKernel, SecondCycleKeepsTheSpeciesOfAStoredModel) {
  auto r_of = [](double q) {
    const double fc[3] = {std::sqrt(1.0 + q * q), 1.0 + q, std::sqrt(1.0 + q * q)};
    const double g = fc[1] * fc[1] + fc[2] * fc[2];
    const double fo[3] = {std::sqrt(8.0), std::sqrt(10.0 * fc[1] * fc[1] / g), std::sqrt(10.0 * fc[2] * fc[2] / g)};
    const double sfc = fc[0] + fc[1] + fc[2], sfo = fo[0] + fo[1] + fo[2];
    double rn = 0.0;
    for (int j = 0; j < 3; ++j) rn += std::fabs(fo[j] - fc[j] * sfo / sfc);
    return rn / sfo;
  };
  const struct {
    int cycle;
    int model_atoms;
    double occupancy;  // of atom 2 in the kernel
  } cases[] = {{1, 0, 0.667}, {2, 0, 0.667}, {2, 5, 1.0}, {1, 5, 0.667}, {3, 5, 0.667}};
  ASSERT_GT(std::fabs(r_of(0.667) - r_of(1.0)), 0.005);
  for (const auto& c : cases) {
    SCOPED_TRACE("cycle " + std::to_string(c.cycle) + ", model atoms " + std::to_string(c.model_atoms));
    SetUp();
    fouropts.peaks_kept = 500;
    emapscratch.height = {0.0f, 100.0f, 100.0f};
    natom() = c.model_atoms;
    ASSERT_TRUE(emap_recycle_step(c.cycle, 3, a_)) << cap_.text();
    EXPECT_NEAR(recycling.emap_r, r_of(c.occupancy), 2e-4);
    // The peaks get their codes (species x 100), heights and occupancies back.
    EXPECT_EQ(atomlist.code[2], 100);
    EXPECT_FLOAT_EQ(atomlist.coord[2][4], 1.0f);
  }
}

// The peak clean-up: B by species from the default B.
TEST(EmapCleanup, BLadderFromTheDefaultB) {
  reset_blocks();
  set_cell("p 1", 6.0, 6.0, 6.0);
  struct Case {
    float b0, b_max, b_half;
  };
  for (const Case c : {Case{0.2f, 0.5f, 1.0f}, Case{4.0f, 1.5f, 3.0f}}) {
    mapgrid.peak_count = 3;
    for (int i = 1; i <= 3; ++i) atomlist.coord[uz(i)] = {0.1f * i, 0.2f, 0.3f, 10.0f, 0.3f};
    atomlist.code[1] = 201;
    atomlist.code[2] = 102;
    atomlist.code[3] = 0;
    set_biso(3, 7.0f);
    fouropts.default_b = c.b0;
    recycle_peak_cleanup();
    EXPECT_FLOAT_EQ(biso(1), c.b_max) << c.b0;
    EXPECT_FLOAT_EQ(biso(2), c.b_half) << c.b0;
    EXPECT_FLOAT_EQ(biso(3), 7.0f) << "an atom without a code keeps its B";
    EXPECT_FLOAT_EQ(atomlist.coord[1][4], 1.0f) << "occupancy 1/m";
  }
  // "biso": the B values of set_default_b_values (overall B 2, species
  // 1 and 2 with 4 and 8 atoms in the cell: 3.0 and 1.5).
  fourdir.biso = 1;
  species.n_species = 2;
  species.n_in_cell[0] = 4;
  species.n_in_cell[1] = 8;
  reflhead.data_words[0] = real_to_word(2.0f);
  recycle_peak_cleanup();
  EXPECT_FLOAT_EQ(biso(1), 1.5f);
  EXPECT_FLOAT_EQ(biso(2), 3.0f);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// EDM cycles on F0's reflections (P 21/c, grid 24 x 54 x 24): |E| from the
// gemmi |F| of the fixture, the reference phases of the 100 strongest with
// weight 1, the rest without weight.
class F0Cycles : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_blocks();
    reset_edmstat();
    std::string error;
    ASSERT_TRUE(testkit::read_structure_fixture(
        std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", fx_, error))
        << error;
    ASSERT_TRUE(testkit::set_up_fixture_crystal(fx_, std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.xen", error))
        << error;
    mapgrid.nx = 24;
    mapgrid.ny = 54;
    mapgrid.nz = 24;
    const int n = static_cast<int>(fx_.reflections.size());
    std::vector<int> order(uz(n));
    std::iota(order.begin(), order.end(), 0);
    double sum2 = 0.0;
    for (const auto& r : fx_.reflections) sum2 += r.f_reference * r.f_reference;
    const double rms = std::sqrt(sum2 / n);
    std::stable_sort(order.begin(), order.end(), [&](int p, int q) {
      return fx_.reflections[uz(p)].f_reference > fx_.reflections[uz(q)].f_reference;
    });
    ASSERT_TRUE(a_.allocate(n));
    for (int i = 0; i < n; ++i) {
      const auto& r = fx_.reflections[uz(order[uz(i)])];
      a_.hkl[3 * uz(i)] = r.h;
      a_.hkl[3 * uz(i) + 1] = r.k;
      a_.hkl[3 * uz(i) + 2] = r.l;
      a_.e_obs[uz(i)] = static_cast<float>(r.f_reference / rms);
      a_.phase[uz(i)] = static_cast<int>(std::lround(r.phase_reference)) % 360;
      a_.weight[uz(i)] = i < kN0 ? 1.0f : 0.0f;
      a_.phase_code[uz(i)] = 13;  // centric: 0 or 180
    }
    edmrun.n0 = kN0;
    edmrun.n_ref = n;
  }
  static constexpr int kN0 = 100;
  testkit::StructureFixture fx_;
  EdmArrays a_;
  testing::ListingCapture cap_;
};

// In a pass the number of weighted reflections grows by delta per cycle
// from N0; the phases of the strongest stay those of the structure.
TEST_F(F0Cycles, WeightedReflectionsGrowByDelta) {
  const int nc = 6;
  const int delta = (a_.n - kN0) / nc;
  int count = 300;
  for (int i = 1; i <= nc; ++i) {
    edm_cycle(i, 1, 1, delta, count, a_);
    EXPECT_EQ(count, a_.n);
    const long weighted = std::count_if(a_.weight.begin(), a_.weight.end(), [](float w) { return w > 0.0f; });
    EXPECT_EQ(weighted, std::min(kN0 + i * delta, a_.n)) << "cycle " << i;
  }
  // The 50 strongest keep the structure's phase (0 or 180 in P 21/c).
  int same = 0;
  for (int i = 0; i < 50; ++i) {
    const int h = a_.hkl[3 * uz(i)], k = a_.hkl[3 * uz(i) + 1], l = a_.hkl[3 * uz(i) + 2];
    for (const auto& r : fx_.reflections)
      if (r.h == h && r.k == k && r.l == l) {
        int d = std::abs(a_.phase[uz(i)] - static_cast<int>(std::lround(r.phase_reference)) % 360);
        d = std::min(d, 360 - d);
        if (d < 10) ++same;
      }
  }
  EXPECT_GE(same, 45) << cap_.text();
  std::cout << "F0 EDM cycles: " << same << " of the 50 strongest keep the structure's phase\n";
  EXPECT_NE(cap_.text().find("  *          Inverse FFT Routine        *"), std::string::npos);
}

// A truncated map without calculated amplitudes (every |E| 0) leaves the
// phases and weights of the cycle as they were.
TEST_F(F0Cycles, NoCalculatedAmplitudeLeavesPhasesAndWeights) {
  std::fill(a_.e_obs.begin(), a_.e_obs.end(), 0.0f);
  const auto phases = a_.phase;
  const auto weights = a_.weight;
  int count = a_.n;
  edm_cycle(1, 1, 1, 10, count, a_);
  EXPECT_EQ(a_.phase, phases);
  EXPECT_EQ(a_.weight, weights);
}

// An E reflection without a partner in the pattern list takes nothing from
// the reflection before it: f_obs 0, e_free_mark 0, info_code 0, its own s2.
TEST(EdmLoading, ReflectionWithoutPatternPartner) {
  reset_blocks();
  reset_edmstat();
  set_cell("p 1", 5.0, 5.0, 5.0);
  elist = EdmLists{};
  elist.h = {1, 0};
  elist.k = {0, 2};
  elist.l = {0, 0};
  elist.restriction = {1, 1};
  elist.e = {2.0f, 1.5f};
  elist.phase = {90, 0};
  elist.weight = {1.0f, 0.0f};
  elist.n0 = 1;
  std::array<std::int32_t, kExtrInfoRecord> rec{};
  rec[0] = 1;
  rec[5] = -3;
  rec[6] = real_to_word(0.1f);
  rec[7] = real_to_word(16.0f);
  rec[11] = 32 * 120 + 5;
  elist.pattern.emplace(std::make_tuple(1, 0, 0), rec);
  EdmArrays a;
  ASSERT_TRUE(a.allocate(2));
  edm_load_reflections(1, a);
  EXPECT_FLOAT_EQ(a.f_obs[0], 4.0f);
  EXPECT_EQ(a.e_free_mark[0], -3);
  EXPECT_EQ(a.info_code[0], 120);
  EXPECT_NEAR(a.s2[0], 0.01f, 1e-6);
  EXPECT_EQ(a.f_obs[1], 0.0f);
  EXPECT_EQ(a.e_free_mark[1], 0);
  EXPECT_EQ(a.info_code[1], 0);
  EXPECT_NEAR(a.s2[1], 4.0f / 100.0f, 1e-5) << "(0 2 0) of a 5 A cell: (2 / 10)^2";
  EXPECT_EQ(edmrun.n_large, 2);
  EXPECT_EQ(edmrun.edm_entered, 1);
}

// The " Final  results" table: X-ray heights scaled so that peak 1 is
// 100 x the largest atomic number; a first height of 0 leaves them.
TEST(EdmFinalResults, HeightScaling) {
  struct Case {
    float h1, h2, want1, want2;
  };
  for (const Case c : {Case{50.0f, 25.0f, 800.0f, 400.0f}, Case{0.0f, 25.0f, 0.0f, 25.0f}}) {
    reset_blocks();
    testing::ListingCapture cap;
    species.n_species = 2;
    species.radiation_mode = 1;
    species.atomic_number[0] = 6;
    species.atomic_number[1] = 8;
    mapgrid.peak_count = 2;
    atomlist.coord[1] = {0.1f, 0.2f, 0.3f, c.h1, 1.0f};
    atomlist.coord[2] = {0.4f, 0.5f, 0.6f, c.h2, 1.0f};
    edm_final_results();
    EXPECT_FLOAT_EQ(atomlist.coord[1][3], c.want1);
    EXPECT_FLOAT_EQ(atomlist.coord[2][3], c.want2);
    const std::string text = cap.text();
    EXPECT_NE(text.find("                               Final  results"), std::string::npos);
    EXPECT_NE(text.find("   Atom                 X      Y       Z      Intensity    Occ.   B(iso)"), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);
  }
}

}  // namespace
}  // namespace pulx
