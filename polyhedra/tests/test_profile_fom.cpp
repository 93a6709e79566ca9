// The profile figure of merit: a hand-computed five-point pattern, and
// rutile and alpha-cristobalite on simulated patterns with Poisson noise
// (tools/make_polyhedra_patterns.sh) taken through %data and %extraction by
// the built program, then rated in process: the structure factors against
// numpy/gemmi (tools/oracles/polyhedra_structures_fixture.py writes
// fixtures/structure_factors.txt), the occupancies of the special
// positions, the true model against the cations alone, an exact pattern,
// and a pattern without counts above the background (mended: no division
// by zero).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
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
#include "polyhedra/profile_fom.h"
#include "polyhedra/tests/polyhedra_stage_store.h"
#include "profile/profile_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Five points, one reflection of a P 1 cell with its profile over them, the
// tables set by hand: the figure of merit computed on paper.
class HandPattern : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pulx_polyfom_hand_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    runstate.gfxwanted = 0;
    reset_polyhedra_blocks();
    reset_atom_model();
    reset_module_arrays();
    reset_profile_tables();
    reset_reflcnt();
    reset_xrefl();
    reset_species();
    ensure_sine_table();
    ASSERT_EQ(set_space_group("p 1"), 0);
    cellmet.a = cellmet.b = cellmet.c = 5.0f;
    cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
    reset_specmet();
    setup_cell_metric();
    species.n_species = 1;
    npoints = 5;
    nprof = 5;
    reflcnt.nref = 1;
    alloc_conteggi(1);
    alloc_calcprofile(1);
    reflprof.first[1] = 1;
    reflprof.last[1] = 5;
    reflprof.mult[1] = 1;
    xrefl.r(1, kRflTth) = 20.0f;
    xrefl.r(1, kRflS2) = 0.0f;
    xrefl.r(1, kRflLp) = 1.0f;
    proftables.ph(1, 1) = {1.0f, 0.0f, 0.0f, 1000.0f};
    proftables.ff(1, 1) = 10.0f;
    const float profile[5] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
    for (int p = 1; p <= 5; ++p) refl_profile(1, p) = profile[p - 1];
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    reset_module_arrays();
    reset_species();
    reset_symblock();
    fs::remove_all(dir_);
  }
  void pattern(const float y[5], const float b[5]) {
    for (int p = 1; p <= 5; ++p) obs(p) = y[p - 1], bkg(p) = b[p - 1];
  }
  // One atom at the origin: f = 10, A = 10, I = 100, calc = 100 x profile.
  void one_atom() {
    natom() = 1;
    atomlist.code[1] = 101;
    atomlist.coord[1] = {0.0f, 0.0f, 0.0f, 5.0f, 1.0f};
    set_biso(1, 0.0f);
  }
  fs::path dir_;
};

TEST_F(HandPattern, FigureOfMeritOnPaper) {
  struct Case {
    const char* name;
    bool atom;
    float y[5], b[5];
    float fom, scale;
  } cases[] = {
      // No atom: calc = 0, k = 0, fom = 100 sum w|d| / sum |d| over d > 0.
      // d = 50, 20, 0, -10, 300; w = 0.1, 0 (no counts), -, -, 0.05:
      // 100 (5 + 0 + 15) / (50 + 20 + 300).
      {"calculated sum 0, a point without counts", false, {100, 0, 50, 30, 400}, {50, -20, 50, 40, 100},
       100.0f * 20.0f / 370.0f, 0.0f},
      // calc = 10, 20, 40, 20, 10; d = 60, 150, 390, 120, 0; k = 720 / 100;
      // e = -12, 6, 102, -24, -72; N = 12/sqrt(160) + 6/sqrt(250) +
      // 102/sqrt(490) + 24/sqrt(220) = 7.554102; D = 720.
      {"one reflection scaled", true, {160, 250, 490, 220, 100}, {100, 100, 100, 100, 100}, 1.0491808f, 7.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_atom_model();
    if (c.atom) one_atom();
    pattern(c.y, c.b);
    const int before = polystate.evaluations;
    float fom = -1.0f;
    ASSERT_EQ(profile_fom(fom, 0), 0);
    EXPECT_NEAR(fom, c.fom, 2e-5f * c.fom);
    EXPECT_NEAR(extrset.scale, c.scale, 1e-5f);
    EXPECT_NEAR(polyfomsums.scale, c.scale, 1e-5f);
    EXPECT_EQ(polystate.evaluations, before + 1);
    for (int p = 1; p <= 5; ++p) EXPECT_EQ(counts(p, 5), 1.0f);
  }
}

// Mended: a pattern with no count above the background is reported instead
// of being divided by.
TEST_F(HandPattern, NoCountsAboveTheBackground) {
  one_atom();
  const float y[5] = {100, 90, 100, 80, 0}, b[5] = {100, 100, 100, 100, 100};
  pattern(y, b);
  float fom = 0.0f;
  EXPECT_EQ(profile_fom(fom, 1), -1);
  EXPECT_FALSE(std::isnan(fom));
  EXPECT_GT(fom, 1e10f);
  io::close_unit(kListingUnit);
  EXPECT_NE(read_file(dir_ / "listing.out").find(" No counts above the background: the models cannot be rated"),
            std::string::npos);
}

// The printed line: only with bridge requests, print > 0 and "prin"; the
// stage's first evaluation says " starting".
TEST_F(HandPattern, PrintedLine) {
  one_atom();
  const float y[5] = {160, 250, 490, 220, 100}, b[5] = {100, 100, 100, 100, 100};
  pattern(y, b);
  float fom = 0.0f;
  ASSERT_EQ(profile_fom(fom, 1), 0);  // no bridge request: nothing
  polydir.nbridge = 1;
  polydir.prin = 1;
  ASSERT_EQ(profile_fom(fom, 0), 0);  // print 0: nothing
  ASSERT_EQ(profile_fom(fom, 1), 0);
  polystate.evaluated = false;
  polystate.evaluations = 0;
  ASSERT_EQ(profile_fom(fom, 1), 0);
  io::close_unit(kListingUnit);
  const std::string text = read_file(dir_ / "listing.out");
  EXPECT_EQ(text,
            "\n  fom  minimized function                  1.04918 trial #      3\n"
            "\n  fom  minimized function                  1.04918 trial : starting\n");
}

// ---------------------------------------------------------------------------

struct Framework {
  const char* name;
  const char* directives;  // %data, with a cell a little off
  const char* group;
  struct Site {
    const char* species;
    float x, y, z, b;
    float occupancy;  // 1 / site order after the call
  };
  std::vector<Site> sites;
};

const std::vector<Framework>& frameworks() {
  static const std::vector<Framework> f = {
      {"rutile",
       "cell 4.59 4.59 2.962 90 90 90\nspac p 42/m n m\ncont ti 2 o 4\nwave 1.5406\nrang 10 100 0.02\n",
       "p 42/m n m",
       {{"ti", 0.0f, 0.0f, 0.0f, 0.5f, 0.125f}, {"o", 0.3053f, 0.3053f, 0.0f, 1.0f, 0.25f}}},
      {"cristobalite",
       "cell 4.972 4.972 6.955 90 90 90\nspac p 41 21 2\ncont si 4 o 8\nwave 1.5406\nrang 10 100 0.02\n",
       "p 41 21 2",
       {{"si", 0.3003f, 0.3003f, 0.0f, 0.5f, 0.5f}, {"o", 0.2392f, 0.1044f, 0.1787f, 1.0f, 1.0f}}},
  };
  return f;
}

class SimulatedFrameworks : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    for (const Framework& f : frameworks()) {
      const fs::path pattern = fs::path(PULX_SOURCE_DIR) / "polyhedra/tests/fixtures" / (std::string(f.name) + ".dat");
      const testkit::JobRun r =
          testkit::run_job(testkit::pattern_job_start(f.name, f.directives, pattern) + "%extraction\n%end\n");
      ASSERT_EQ(r.exit_status, 0) << r.listing_text();
      stores_[f.name] = r.file_bytes(std::string(f.name) + ".bin");
    }
  }

  void SetUp() override {
    const Framework& f = frameworks()[static_cast<std::size_t>(GetParam())];
    ASSERT_EQ(stores_.count(f.name), 1u);
    dir_ = fs::temp_directory_path() / ("pulx_polyfom_" + std::string(f.name) + std::to_string(::getpid()));
    ASSERT_TRUE(testkit::open_stage_store(dir_, stores_[f.name]));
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
  }
  void TearDown() override { testkit::close_stage_store(dir_); }

  const Framework& framework() const { return frameworks()[static_cast<std::size_t>(GetParam())]; }
  int species_of(const char* symbol) const {
    for (int s = 0; s < species.n_species; ++s)
      if (species.symbol(s) == symbol) return s + 1;
    return 0;
  }
  // The first `n` sites of the structure as the atom list.
  void model(std::size_t n) {
    reset_atom_model();
    const auto& sites = framework().sites;
    natom() = static_cast<int>(n);
    for (std::size_t j = 1; j <= n; ++j) {
      const auto& s = sites[j - 1];
      atomlist.code[j] = species_of(s.species) * 100 + 1;
      atomlist.coord[j] = {s.x, s.y, s.z, 100.0f, 1.0f};
      set_biso(static_cast<int>(j), s.b);
    }
  }

  static std::map<std::string, std::vector<std::uint8_t>> stores_;
  fs::path dir_;
};
std::map<std::string, std::vector<std::uint8_t>> SimulatedFrameworks::stores_;

TEST_P(SimulatedFrameworks, StructureFactorsAndSpecialPositions) {
  const Framework& f = framework();
  std::map<std::tuple<int, int, int>, std::pair<int, double>> oracle;
  int distinct = 0;
  {
    std::ifstream in(std::string(PULX_SOURCE_DIR) + "/polyhedra/tests/fixtures/structure_factors.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string key, name;
      int h, k, l, m;
      double f2;
      if (!(s >> key >> name) || name != f.name) continue;
      if (key == "count") s >> distinct;
      if (!(s >> h >> k >> l >> m >> f2) || key != "sf") continue;
      oracle[{h, k, l}] = {m, f2};
    }
  }
  ASSERT_GT(oracle.size(), 100u);
  // Every reflection of the pattern (the stage keeps 80 % of the points).
  release_fit_data();
  float fraction = 1.0f;
  int status = 0;
  load_fit_data(fraction, status);
  ASSERT_EQ(status, 0);
  alloc_calcfig(1);
  ASSERT_EQ(prepare_profile_tables(0), 0);
  model(f.sites.size());
  float fom = 0.0f;
  ASSERT_EQ(profile_fom(fom, 0), 0);
  for (std::size_t j = 1; j <= f.sites.size(); ++j)
    EXPECT_FLOAT_EQ(atomlist.coord[j][4], f.sites[j - 1].occupancy) << f.sites[j - 1].species;
  double largest = 0.0;
  for (const auto& [hkl, v] : oracle) largest = std::max(largest, v.first * v.second);
  int compared = 0;
  double worst = 0.0;
  for (int i = 1; i <= reflcnt.nref; ++i) {
    if (xrefl.rv(i, kRflTth) > 90.0f) continue;
    const auto key = std::make_tuple(xrefl.iv(i, kRflH), xrefl.iv(i, kRflK), xrefl.iv(i, kRflL));
    ASSERT_EQ(oracle.count(key), 1u) << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<2>(key);
    const auto [m, f2] = oracle.at(key);
    const double a = reflprof.a[static_cast<std::size_t>(i)], b = reflprof.b[static_cast<std::size_t>(i)];
    const double ours = reflprof.mult[static_cast<std::size_t>(i)] * (a * a + b * b), want = m * f2;
    // Within 1 %, a reflection near zero within 1 % of 1 % of the largest.
    const double scale = std::max(want, 1e-2 * largest);
    worst = std::max(worst, std::fabs(ours - want) / scale);
    EXPECT_NEAR(ours, want, 1e-2 * scale) << "reflection " << i;
    ++compared;
  }
  EXPECT_EQ(compared, distinct);
  std::cout << f.name << ": " << compared << " reflections to 90 degrees, largest deviation of m |F|^2 "
            << 100.0 * worst << " %\n";
}

TEST_P(SimulatedFrameworks, TrueModelRatesBelowTheCationsAlone) {
  const Framework& f = framework();
  model(1);
  float cations = 0.0f;
  ASSERT_EQ(profile_fom(cations, 0), 0);
  model(f.sites.size());
  float truth = 0.0f;
  ASSERT_EQ(profile_fom(truth, 0), 0);
  std::cout << f.name << ": fom(true model) " << truth << ", fom(cations alone) " << cations << "\n";
  EXPECT_LT(truth, cations);
  EXPECT_GT(truth, 0.0f);  // the noise stays

  // Counts made k times the program's own calculated pattern plus the
  // background: the figure vanishes.
  const float k = extrset.scale;
  for (int p = 1; p <= npoints; ++p) obs(p) = k * calc(p) + bkg(p);
  float exact = 1.0f;
  ASSERT_EQ(profile_fom(exact, 0), 0);
  EXPECT_LT(exact, 1e-4f);
  EXPECT_NEAR(extrset.scale, k, 1e-5f * k);

  // Counts at the background: reported (mended), no division.
  for (int p = 1; p <= npoints; ++p) obs(p) = bkg(p);
  float none = 0.0f;
  EXPECT_EQ(profile_fom(none, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Polyhedra, SimulatedFrameworks, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(frameworks()[static_cast<std::size_t>(i.param)].name);
                         });

}  // namespace
}  // namespace pulx
