// The Z-matrix stage's figure of merit on the measured PbSO4 X-ray
// pattern: %data and %extraction run by the built program (the Fourier
// stage's PbSO4 lines), then in process what the stage does before its
// sweeps (the fit data with 0.8 of the points, the profile tables in mode
// 0, the default B values of the overall B raised to 1.0) and `zmatrix_fom` on the
// published model (COD 1528837, in the sample cell), on the model without
// O3, on O3 moved off its site, and on a model that calculates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "dspace/annealing_state.h"
#include "dspace/default_b_values.h"
#include "dspace/fit_data.h"
#include "dspace/profile_tables.h"
#include "dspace/search/zmatrix_fom.h"
#include "dspace/sdirect_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "profile/profile_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/crystal_rules.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

const char* const kPbso4Directives =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";

class ZmatrixFomPbso4 : public ::testing::Test {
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
    if (store_ == nullptr) GTEST_SKIP() << "the measured data are not here";
    dir_ = fs::temp_directory_path() / ("pulx_zmfom_pbso4_" + std::to_string(::getpid()));
    testkit::write_scratch_store(dir_, "pbso4.bin", *store_);
    testkit::reset_store_blocks();
    reset_atom_model();
    reset_module_arrays();
    reset_profile_tables();
    reset_annealing_state();
    reset_sdirsw();
    reset_zmatrix_fom();
    filenames.work[kSlotBin] = (dir_ / "pbso4.bin").string();
    runstate.gfxwanted = 0;
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    bind_pattern_store_links();
    bind_extraction_store_links();
    int created = 0;
    ASSERT_EQ(open_project_store((dir_ / "pbso4.bin").string(), 0, created), 0);
    ASSERT_EQ(load_cell_list(), 0);
    ASSERT_GE(load_symmetry_list(), 0);
    setup_cell_metric();
    ASSERT_EQ(load_species_list(), 0);
    int nref = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    ASSERT_EQ(open_reflection_list(nref, w20, w21, pt, value), 0);
    // The overall B of this store is below the stage's floor of 1.0: the
    // stage raises it before its sweeps, and so does the test.
    EXPECT_LT(word_to_real(reflhead.data_words[0]), 1.0f);
    reflhead.data_words[0] = real_to_word(1.0f);
    fouropts.default_b = 1.0f;
    for (int s = 0; s < species.n_species; ++s) {
      if (species.symbol(s) == "o") o_ = s + 1;
      if (species.symbol(s) == "s") s_ = s + 1;
      if (species.symbol(s) == "pb") pb_ = s + 1;
    }
    ASSERT_TRUE(o_ > 0 && s_ > 0 && pb_ > 0);
    cod_model();
    float fraction = 0.8f;
    int status = 0;
    load_fit_data(fraction, status);
    ASSERT_EQ(status, 0);
    alloc_calcfig(2);
    alloc_calcfig(1);
    ASSERT_EQ(prepare_profile_tables(0), 0);
  }
  void TearDown() override {
    if (store_ == nullptr) return;
    release_fit_data();
    alloc_calcfig(2);
    io::close_unit(kListingUnit);
    close_structure_file();
    reset_listdir();
    reset_bufpool();
    reset_discio();
    reset_module_arrays();
    fs::remove_all(dir_);
  }

  // Pb, S, O1, O2 on the mirrors (occupancy 1/2), O3 in the general
  // position; B from the overall B as the stage gives it.
  void cod_model(int atoms = 5) {
    const float sites[5][3] = {{0.1882f, 0.25f, 0.167f},
                               {0.437f, 0.75f, 0.186f},
                               {0.595f, 0.75f, 0.1f},
                               {0.319f, 0.75f, 0.043f},
                               {0.415f, 0.974f, 0.306f}};
    const int codes[5] = {pb_ * 100 + 1, s_ * 100 + 1, o_ * 100 + 1, o_ * 100 + 2, o_ * 100 + 3};
    natom() = atoms;
    mapgrid.peak_count = atoms;
    for (int j = 1; j <= atoms; ++j) {
      atomlist.code[static_cast<std::size_t>(j)] = codes[j - 1];
      atomlist.coord[static_cast<std::size_t>(j)] = {sites[j - 1][0], sites[j - 1][1], sites[j - 1][2], 100.0f,
                                                     j <= 4 ? 0.5f : 1.0f};
    }
    set_default_b_values();
  }
  std::vector<std::string> listing_lines() {
    io::flush_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
  }

  static std::vector<std::uint8_t>* store_;
  fs::path dir_;
  int o_ = 0, s_ = 0, pb_ = 0;
};
std::vector<std::uint8_t>* ZmatrixFomPbso4::store_ = nullptr;

TEST_F(ZmatrixFomPbso4, PublishedModelBeatsPartialAndDisplacedModels) {
  cod_model();
  const float full = zmatrix_fom(false);
  const float full_errep = zmfom.errep;
  // erreint: the weighted mean of the 20 R values.
  double num = 0.0, den = 0.0;
  for (int k = 1; k <= 20; ++k) {
    num += zmfom.r[static_cast<std::size_t>(k)] / (21.0 - k);
    den += 1.0 / (21.0 - k);
    EXPECT_GT(zmfom.r[static_cast<std::size_t>(k)], 0.0f);
    EXPECT_LT(zmfom.r[static_cast<std::size_t>(k)], 1.0f);
  }
  EXPECT_NEAR(full, num / den, 1e-6);
  // Wider groups forgive more: R(20) below R(1).
  EXPECT_LT(zmfom.r[20], zmfom.r[1]);

  cod_model(4);  // without O3
  const float partial = zmatrix_fom(false);
  // O3 turned about the S-O1 bond by 120 degrees of torsion lands near the
  // mirror image of O2: a wrong site, in reach of the search.
  cod_model();
  atomlist.coord[5] = {0.60f, 0.52f, 0.35f, 100.0f, 1.0f};
  const float displaced = zmatrix_fom(false);

  std::cout << "PbSO4 X-ray zmatrix_fom: COD model erreint " << full << " errep " << full_errep << "; without O3 "
            << partial << "; O3 displaced " << displaced << "\n";
  EXPECT_LT(full, 0.26f);
  EXPECT_GT(partial, full + 0.01f);
  EXPECT_GT(displaced, full + 0.02f);
  EXPECT_EQ(zmfom.counter, 3);
}

TEST_F(ZmatrixFomPbso4, NothingCalculatedScoresOneAndTheLinesNameTheTrial) {
  // Every code 0: the calculated profile is 0 on every used point and every
  // group's calculated sum is 0.
  cod_model();
  for (int j = 1; j <= 5; ++j) atomlist.code[static_cast<std::size_t>(j)] = 0;
  EXPECT_EQ(zmatrix_fom(true), 1.0f);
  EXPECT_EQ(zmfom.errep, 1.0f);
  for (int k = 1; k <= 20; ++k) EXPECT_EQ(zmfom.r[static_cast<std::size_t>(k)], 1.0f) << k;
  cod_model();
  zmatrix_fom(true);
  const auto lines = listing_lines();
  std::vector<std::string> heads;
  for (const std::string& l : lines)
    if (l.find("minimized function") != std::string::npos) heads.push_back(l);
  ASSERT_EQ(heads.size(), 4u);
  EXPECT_EQ(heads[0], "  errep minimized function                  1.00000 trial : starting");
  EXPECT_EQ(heads[1], "  erreint minimized function                  1.00000 trial : starting");
  EXPECT_EQ(heads[2].substr(26 + 25), " trial #      2");
  EXPECT_EQ(heads[3].substr(28 + 25), " trial #      2");
}

// The reflections as the figure of merit reads them, for the oracle
// (tools/oracles/zmatrix_fom_pbso4.py runs this with PULX_ZMFOM_DUMP set to
// the file to write): the cell, then per reflection h, k, l, two-theta,
// FWHM, multiplicity and extracted intensity.
TEST_F(ZmatrixFomPbso4, DISABLED_WriteOracleInput) {
  const char* path = std::getenv("PULX_ZMFOM_DUMP");
  ASSERT_NE(path, nullptr);
  std::ofstream out(path);
  char line[200];
  std::snprintf(line, sizeof line, "cell %.6f %.6f %.6f %.4f %.4f %.4f\n", cellmet.a, cellmet.b, cellmet.c,
                cellmet.alpha, cellmet.beta, cellmet.gamma);
  out << line;
  for (int r = 1; r <= reflcnt.nref; ++r) {
    std::snprintf(line, sizeof line, "refl %d %d %d %.9g %.9g %d %.9g\n", xrefl.i(r, kRflH), xrefl.i(r, kRflK),
                  xrefl.i(r, kRflL), static_cast<double>(xrefl.rv(r, kRflTth)), static_cast<double>(xrefl.rv(r, kRflFwhm)),
                  xrefl.i(r, kRflMult), static_cast<double>(xrefl.rv(r, kRflIntensity)));
    out << line;
  }
  // For errep: the profile settings the tables were made from (profile
  // code, p1..p6, asymmetry, profile-range factor), the radiation (1 for
  // laboratory X-rays), the pattern range of the window conversion (first
  // and last two-theta, step) and the points of the fit data (corrected
  // two-theta, observed counts, background).
  std::snprintf(line, sizeof line, "profile %d", profcode.code);
  out << line;
  for (int k = 1; k <= 6; ++k) {
    std::snprintf(line, sizeof line, " %.9g", static_cast<double>(profpar.p[static_cast<std::size_t>(k)]));
    out << line;
  }
  std::snprintf(line, sizeof line, " %.9g %.9g\n", static_cast<double>(extrset.asymmetry),
                static_cast<double>(extrset.profile_range));
  out << line;
  std::snprintf(line, sizeof line, "laboratory %d\n", laboratory_xrays(extrlink.neutron, extrlink.datamode) ? 1 : 0);
  out << line;
  std::snprintf(line, sizeof line, "range %.9g %.9g %.9g\n", static_cast<double>(extrlink.first_tth()),
                static_cast<double>(extrlink.last_tth()), static_cast<double>(extrlink.step()));
  out << line;
  for (int k = 1; k <= npoints; ++k) {
    std::snprintf(line, sizeof line, "point %d %.9g %.9g %.9g\n", k, static_cast<double>(tth_corr(k)),
                  static_cast<double>(obs(k)), static_cast<double>(bkg(k)));
    out << line;
  }
}

// errep, erreint and its 20 R values of the published model with B 1.0 for
// every atom, against numpy over the same reflections and fit-data points
// (dspace/search/tests/fixtures/zmatrix_fom_pbso4.txt).
TEST_F(ZmatrixFomPbso4, ErrepAndErreintAgreeWithNumpy) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/zmatrix_fom_pbso4.txt");
  ASSERT_TRUE(in.good());
  double want_erreint = -1.0, want_errep = -1.0;
  std::vector<double> want_r(21, -1.0);
  int nref = 0, want_npoints = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string key;
    f >> key;
    if (key == "erreint") f >> want_erreint;
    else if (key == "errep") f >> want_errep;
    else if (key == "npoints") f >> want_npoints;
    else if (key == "nref") f >> nref;
    else if (key == "r") {
      int k = 0;
      double v = 0.0;
      f >> k >> v;
      if (k >= 1 && k <= 20) want_r[static_cast<std::size_t>(k)] = v;
    }
  }
  ASSERT_EQ(nref, reflcnt.nref) << "the extraction changed: regenerate the fixture";
  ASSERT_EQ(want_npoints, npoints) << "the fit data changed: regenerate the fixture";
  ASSERT_GT(want_errep, 0.0);
  cod_model();
  for (int j = 1; j <= 5; ++j) set_biso(j, 1.0f);
  const float erreint = zmatrix_fom(false);
  std::cout << "PbSO4 errep: program " << zmfom.errep << ", numpy " << want_errep << "; erreint: program " << erreint
            << ", numpy " << want_erreint << "\n";
  EXPECT_NEAR(zmfom.errep, want_errep, 1e-3);
  EXPECT_NEAR(erreint, want_erreint, 1e-3);
  for (int k = 1; k <= 20; ++k)
    EXPECT_NEAR(zmfom.r[static_cast<std::size_t>(k)], want_r[static_cast<std::size_t>(k)], 1e-3) << "tolerance " << k;
}

}  // namespace
}  // namespace pulx
