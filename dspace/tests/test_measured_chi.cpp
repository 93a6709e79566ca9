// The profile chi on the measured PbSO4 X-ray pattern: %data and
// %extraction run by the built program (the directives of the Fourier
// stage's PbSO4 road), then in process the fit data (fraction 0.8) and the
// profile tables (mode 1) from the store it wrote.  The published model
// (COD 1528837, in the sample cell), Pb alone and seeded random placements
// of an ideal SO4 group beside the Pb are scored; and the final move of a
// model onto its special positions in P n m a.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/figure_of_merit.h"
#include "dspace/fit_data.h"
#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

const char* const kPbso4Directives =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";
constexpr float kSampleCell[3] = {8.4798f, 5.3979f, 6.9596f};

struct Site {
  std::string label;
  float x, y, z;
};

// The sites of the COD file: label, type, x, y, z.
std::vector<Site> cod_sites(const fs::path& cif) {
  std::ifstream in(cif);
  std::string line;
  std::vector<Site> s;
  bool in_loop = false;
  while (std::getline(in, line)) {
    if (line.rfind("_atom_site_U_iso_or_equiv", 0) == 0) {
      in_loop = true;
      continue;
    }
    if (!in_loop) continue;
    if (line.empty() || line[0] == '_' || line.rfind("loop_", 0) == 0) break;
    std::istringstream f(line);
    Site t;
    std::string type;
    f >> t.label >> type >> t.x >> t.y >> t.z;
    s.push_back(t);
  }
  return s;
}

class MeasuredPbso4 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
    if (!fs::exists(pattern)) return;
    const testkit::JobRun r =
        testkit::run_job(testkit::pattern_job_start("pbso4", kPbso4Directives, pattern) + "%extraction\n%end\n");
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    store_ = new std::vector<std::uint8_t>(r.file_bytes("pbso4.bin"));
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }

  void SetUp() override {
    pattern_ = testkit::measured_data_file("pbso4/pbso4-xray.dat");
    if (store_ == nullptr) GTEST_SKIP() << "the measured data are not here (" << pattern_.string() << ")";
    dir_ = fs::temp_directory_path() / ("pulx_dspace_pbso4_" + std::to_string(::getpid()));
    testkit::write_scratch_store(dir_, "pbso4.bin", *store_);
    testkit::reset_store_blocks();
    reset_atom_model();
    reset_module_arrays();
    reset_profile_tables();
    reset_annealing_state();
    reset_sdirsw();
    reset_fomorigin();
    ensure_sine_table();
    filenames.work[kSlotBin] = (dir_ / "pbso4.bin").string();
    runstate.gfxwanted = 0;
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    bind_pattern_store_links();
    bind_extraction_store_links();
    int created = 0;
    ASSERT_EQ(open_project_store((dir_ / "pbso4.bin").string(), 0, created), 0);
    ASSERT_EQ(load_cell_list(), 0);
    ASSERT_GE(load_symmetry_list(), 0);
    ASSERT_EQ(load_species_list(), 0);
    // The sample's cell (a fit of 47 measured peaks), for the distances.
    cellmet.a = kSampleCell[0], cellmet.b = kSampleCell[1], cellmet.c = kSampleCell[2];
    reset_specmet();
    setup_cell_metric();
    for (int s = 0; s < species.n_species; ++s) {
      if (species.symbol(s) == "o") o_ = s + 1;
      if (species.symbol(s) == "s") s_ = s + 1;
      if (species.symbol(s) == "pb") pb_ = s + 1;
    }
    ASSERT_TRUE(o_ > 0 && s_ > 0 && pb_ > 0);

    // The six atom slots the tables are prepared for: Pb, S, four O.
    const int codes[6] = {pb_ * 100 + 1, s_ * 100 + 1, o_ * 100 + 1, o_ * 100 + 2, o_ * 100 + 3, o_ * 100 + 4};
    natom() = 6;
    for (int j = 1; j <= 6; ++j) {
      atomlist.code[static_cast<std::size_t>(j)] = codes[j - 1];
      atomlist.coord[static_cast<std::size_t>(j)] = {0.0f, 0.0f, 0.0f, 100.0f, 1.0f};
      set_biso(j, 1.5f);
    }
    float fraction = 0.8f;
    int status = 0;
    load_fit_data(fraction, status);
    ASSERT_EQ(status, 0);
    alloc_calcfig(1);
    ASSERT_EQ(prepare_profile_tables(1), 0);
  }
  void TearDown() override {
    if (store_ == nullptr) return;
    release_fit_data();
    io::close_unit(kListingUnit);
    close_structure_file();
    reset_listdir();
    reset_bufpool();
    reset_discio();
    reset_module_arrays();
    fs::remove_all(dir_);
  }

  // The COD model: Pb, S, O1, O2 with occupancy 1/2 (on the mirrors), O3
  // with 1.
  void cod_model() {
    const std::vector<Site> sites = cod_sites(pattern_.parent_path() / "PbSO4-COD-1528837.cif");
    ASSERT_EQ(sites.size(), 5u);
    auto site = [&](const std::string& label) {
      for (const Site& s : sites)
        if (s.label == label) return s;
      return Site{};
    };
    const char* order[5] = {"Pb1", "S1", "O1", "O2", "O3"};
    natom() = 5;
    for (int j = 1; j <= 5; ++j) {
      const Site s = site(order[j - 1]);
      atomlist.coord[static_cast<std::size_t>(j)] = {s.x, s.y, s.z, 100.0f, j <= 4 ? 0.5f : 1.0f};
    }
  }
  std::string listing() {
    io::close_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static std::vector<std::uint8_t>* store_;
  fs::path pattern_, dir_;
  int o_ = 0, s_ = 0, pb_ = 0;
};
std::vector<std::uint8_t>* MeasuredPbso4::store_ = nullptr;

// The sixteen-, eight- and four-wide paths of the figure's loops give the
// same bits on the measured pattern (hundreds of reflections, windows of
// many points): chi, A and B of every reflection, for the published model
// and with the lead moved off its site.
TEST_F(MeasuredPbso4, TheWideAndTheNarrowPathsGiveTheSameBits) {
  cod_model();
  const bool wide = eight_wide_paths(), sixteen = sixteen_wide_paths();
  struct Result {
    float chi = -1.0f;
    std::vector<float> a, b;
  };
  const auto run = [](int width) {
    eight_wide_paths() = width >= 8;
    sixteen_wide_paths() = width == 16;
    // Tables built again: the kept sums are taken anew by this path.
    EXPECT_EQ(prepare_profile_tables(1), 0);
    Result r;
    EXPECT_EQ(model_chi(r.chi), 0);
    r.a.assign(reflprof.a.begin(), reflprof.a.end());
    r.b.assign(reflprof.b.begin(), reflprof.b.end());
    return r;
  };
  for (float shift : {0.0f, 0.031f}) {
    atomlist.coord[1][0] += shift;
    const Result narrow = run(4);
    EXPECT_GT(narrow.chi, 0.0f);
    for (int width : {8, 16}) {
      if (!wide || (width == 16 && !sixteen)) continue;
      SCOPED_TRACE(width);
      const std::uint64_t ordered_before = profile_chi_ordered_sums();
      const Result w = run(width);
      // The wide paths' figure comes from the lane sums, not from a second
      // pass in point order.
      EXPECT_EQ(profile_chi_ordered_sums(), ordered_before);
      EXPECT_EQ(std::memcmp(&narrow.chi, &w.chi, sizeof(float)), 0) << narrow.chi << " " << w.chi;
      ASSERT_EQ(narrow.a.size(), w.a.size());
      EXPECT_EQ(std::memcmp(narrow.a.data(), w.a.data(), narrow.a.size() * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(narrow.b.data(), w.b.data(), narrow.b.size() * sizeof(float)), 0);
    }
  }
  // An atom of infinite occupancy: A and B of both paths are the same
  // undefined values (the wide path's shortcut for B in a centric group
  // must not leave B at 0).
  atomlist.coord[1][4] = std::numeric_limits<float>::infinity();
  if (wide) {
    const Result narrow = run(4), eight = run(8);
    ASSERT_EQ(narrow.b.size(), eight.b.size());
    EXPECT_EQ(std::memcmp(narrow.a.data(), eight.a.data(), narrow.a.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(narrow.b.data(), eight.b.data(), narrow.b.size() * sizeof(float)), 0);
    EXPECT_TRUE(std::isnan(eight.b[1])) << eight.b[1];
  }
  eight_wide_paths() = wide;
  sixteen_wide_paths() = sixteen;
}

TEST_F(MeasuredPbso4, PublishedModelScoresBelowPartialAndRandomModels) {
  cod_model();
  float cod = 0.0f;
  ASSERT_EQ(model_chi(cod), 0);
  EXPECT_LT(cod, 0.25f);

  natom() = 1;  // Pb alone
  float pb = 0.0f;
  ASSERT_EQ(model_chi(pb), 0);
  EXPECT_GT(pb, 0.45f);

  // An ideal SO4 group (S-O 1.47 A) at seeded random positions and
  // orientations, with the Pb at its site.
  cod_model();
  const float pb_site[3] = {atomlist.coord[1][0], atomlist.coord[1][1], atomlist.coord[1][2]};
  natom() = 6;
  atomlist.coord[1] = {pb_site[0], pb_site[1], pb_site[2], 100.0f, 0.5f};
  deorthogonalisation_matrix(kSampleCell[0], kSampleCell[1], kSampleCell[2], 90.0f, 90.0f, 90.0f);
  const double t = 1.47 / std::sqrt(3.0);
  const double tetra[4][3] = {{t, t, t}, {t, -t, -t}, {-t, t, -t}, {-t, -t, t}};
  std::mt19937 rng(58);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> n(0.0, 1.0);
  float lowest = 1e9f, highest = 0.0f;
  for (int trial = 0; trial < 50; ++trial) {
    double q[4];
    double norm = 0.0;
    for (double& c : q) {
      c = n(rng);
      norm += c * c;
    }
    for (double& c : q) c /= std::sqrt(norm);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    const float centre[3] = {static_cast<float>(u(rng)), static_cast<float>(u(rng)), static_cast<float>(u(rng))};
    atomlist.coord[2] = {centre[0], centre[1], centre[2], 100.0f, 1.0f};
    for (int k = 0; k < 4; ++k) {
      float cart[3], frac[3];
      for (int i = 0; i < 3; ++i)
        cart[i] = static_cast<float>(r[i][0] * tetra[k][0] + r[i][1] * tetra[k][1] + r[i][2] * tetra[k][2]);
      matrix_times_vector(orthmat.n.data(), cart, frac);
      atomlist.coord[static_cast<std::size_t>(3 + k)] = {centre[0] + frac[0], centre[1] + frac[1],
                                                         centre[2] + frac[2], 100.0f, 1.0f};
    }
    float chi = 0.0f;
    ASSERT_EQ(model_chi(chi), 0);
    EXPECT_GT(chi, cod) << "placement " << trial;
    lowest = std::min(lowest, chi);
    highest = std::max(highest, chi);
  }
  std::cout << "PbSO4 measured: chi of the COD model " << cod << ", of Pb alone " << pb
            << ", of 50 random SO4 placements with the Pb " << lowest << " to " << highest << "\n";
}

// Three atoms 0.05 A off the mirrors at y = 1/4 and 3/4 are moved back as
// one and take the occupancy 1/2; the figure of merit is then lower and
// the line is written.
TEST_F(MeasuredPbso4, SpecialPositionShiftMovesTheModelOntoTheMirrors) {
  ASSERT_EQ(symblock.symbol(), "p n m a");
  cod_model();
  float before_shift = 0.0f;
  ASSERT_EQ(model_fom(before_shift), 0);
  const float dy = 0.05f / kSampleCell[1];
  for (int j = 1; j <= 3; ++j) {
    atomlist.coord[static_cast<std::size_t>(j)][1] += dy;
    atomlist.coord[static_cast<std::size_t>(j)][4] = 1.0f;
  }
  float off = 0.0f;
  ASSERT_EQ(model_fom(off), 0);
  EXPECT_GT(off, before_shift);
  const float o2[5] = {atomlist.coord[4][0], atomlist.coord[4][1], atomlist.coord[4][2], atomlist.coord[4][3],
                       atomlist.coord[4][4]};
  sdirsw.model_atoms[0] = 3;  // the first model file: Pb, S, O1
  special_position_shift(off);
  const float mirror[3] = {0.25f, 0.75f, 0.75f};
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(atomlist.coord[static_cast<std::size_t>(j)][1], mirror[j - 1], 1e-5);
    EXPECT_FLOAT_EQ(atomlist.coord[static_cast<std::size_t>(j)][4], 0.5f);
  }
  for (int k = 0; k < 5; ++k) EXPECT_EQ(atomlist.coord[4][static_cast<std::size_t>(k)], o2[k]);  // not in the file
  float after = 0.0f;
  ASSERT_EQ(model_fom(after), 0);
  EXPECT_NEAR(after, before_shift, 1e-4 * before_shift);
  EXPECT_NE(listing().find(" Chi special positions "), std::string::npos);
}

}  // namespace
}  // namespace pulx
