// The phase set-up on the simulated PbSO4 store: positions, zero and
// counts from the lists, |F| against gemmi, the starting scale, the
// starting profile, the missing lists, and the mended faults of the set-up
// (no 0/0 relative intensities, nothing past the reflection tables, no
// model beyond the 400 atoms of the flags).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "store/typed_lists.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "profile/profile_blocks.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "rietveld/testkit/rietveld_fixture.h"
#include "rietveld/tests/riet_test_setup.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PbSO4Store : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(testkit::read_rietveld_fixture(testkit::pbso4_fixture_path(PULX_SOURCE_DIR), fx_, error)) << error;
  }

  // Writes a store with these options and opens it as a later job does.
  void open_store(const testkit::RietStoreOptions& opt, const std::string& name) {
    dir_ = rtest::scratch_dir(name);
    std::string error;
    reset_rietveld_work();
    reset_rietveld_blocks();
    reset_rietveld_services();
    ASSERT_TRUE(testkit::write_rietveld_store(fx_, opt, dir_ + "/store.bin", rtest::data_dir(), error)) << error;
    ASSERT_TRUE(testkit::open_rietveld_store(dir_ + "/store.bin", dir_, rtest::data_dir(), error)) << error;
    reset_rietveld_blocks();
  }

  // The stage's calls up to the per-phase reflections.
  void set_up_phase(int& status) {
    set_starting_values(status);
    ASSERT_EQ(status, 0);
    load_first_phase(status);
    if (status != 0) return;
    alloc_rietnew(1);
    load_phase_reflections(status);
    if (status != 0) return;
    setup_phase_reflections();
  }

  std::string listing() {
    io::close_unit(kListingUnit);
    return read_file(fs::path(dir_) / "listing.out");
  }

  void TearDown() override {
    io::close_unit(kListingUnit);
    close_structure_file();
    reset_rietveld_work();
    reset_rietveld_services();
    fs::remove_all(dir_);
  }

  static testkit::RietFixture fx_;
  std::string dir_;
};
testkit::RietFixture PbSO4Store::fx_;

TEST_F(PbSO4Store, PositionsZeroAndCountsComeFromTheStore) {
  open_store({}, "positions");
  int status = 0;
  set_up_phase(status);
  ASSERT_EQ(status, 0);
  const int n = static_cast<int>(fx_.reflections.size());
  ASSERT_EQ(rietphase.nrefl(1), n);
  double worst_tth = 0.0, worst_s2 = 0.0, list_offset = 0.0;
  for (int i = 1; i <= n; ++i) {
    const auto& r = fx_.reflections[static_cast<std::size_t>(i - 1)];
    ASSERT_EQ(phhkl(i, 1, 1), r.h);
    ASSERT_EQ(phhkl(i, 2, 1), r.k);
    ASSERT_EQ(phhkl(i, 3, 1), r.l);
    ASSERT_EQ(phhkl(i, 4, 1), r.mult);
    worst_tth = std::max(worst_tth, std::fabs(phrefl(i, 2, 1) - r.tth));
    worst_s2 = std::max(worst_s2, std::fabs(phrefl(i, 3, 1) - r.s2) / r.s2);
    list_offset = std::max(list_offset, std::fabs(r.word10 - r.tth));
  }
  // The list's 2-theta came from another cell; the positions are the phase cell's.
  EXPECT_GT(list_offset, 1e-3);
  EXPECT_LT(worst_tth, 1e-4) << "2-theta against gemmi's d";
  EXPECT_LT(worst_s2, 1e-6) << "s2 against gemmi's d";
  // The zero is (word 1 - word 4) / 2 of the first record.
  const auto first = testkit::counts_record(fx_, 0);
  EXPECT_FLOAT_EQ(rietglob.zero(), 0.5f * (first[0] - first[3]));
  EXPECT_NEAR(rietglob.zero(), fx_.zero_extraction, 1e-5);
  // Yobs is word 5, the background word 6, the weight starts at 1.
  ASSERT_EQ(rietphase.npts, static_cast<int>(fx_.points.size()));
  ASSERT_TRUE(counts_in_rietveld_shape);
  for (std::size_t i = 0; i < fx_.points.size(); ++i) {
    const auto rec = testkit::counts_record(fx_, i);
    const int p = static_cast<int>(i) + 1;
    ASSERT_EQ(rc_obs(p), rec[4]) << p;
    ASSERT_EQ(rc_obs_copy(p), rec[4]) << p;
    ASSERT_EQ(rc_bkg(p), rec[5]) << p;
    ASSERT_EQ(rc_weight(p), 1.0f) << p;
    ASSERT_EQ(rc_tth_corr(p), rc_tth(p) - 2.0f * rietglob.zero()) << p;
  }
  // The range factor of every reflection is the extraction's.
  EXPECT_EQ(rietwork.rn_refl5(1, 5, 1), 15.0f);
  EXPECT_EQ(rietwork.rn_refl5(n, 5, 1), 15.0f);
  // The model snapshot's five atoms, ordered by decreasing species.
  ASSERT_EQ(rietcnt.natoms(1), 5);
  for (int a = 2; a <= 5; ++a)
    EXPECT_GE(std::abs(rietphase.atom_code(a - 1, 1)) / 100, std::abs(rietphase.atom_code(a, 1)) / 100);
}

// |F| of every reflection against gemmi; X-rays with IT92 form factors,
// neutrons with the scattering lengths.
TEST_F(PbSO4Store, StructureFactorsAgreeWithGemmi) {
  for (const bool neutron : {false, true}) {
    testkit::RietStoreOptions opt;
    opt.neutron = neutron;
    open_store(opt, neutron ? "fneutron" : "fxray");
    int status = 0;
    set_up_phase(status);
    ASSERT_EQ(status, 0);
    double diff = 0.0, sum = 0.0;
    for (int i = 1; i <= rietphase.nrefl(1); ++i) {
      const auto& r = fx_.reflections[static_cast<std::size_t>(i - 1)];
      const double ref = neutron ? r.f_neutron : r.f_xray;
      diff += std::fabs(phrefl(i, 1, 1) - ref);
      sum += ref;
    }
    const double rf = diff / sum;
    EXPECT_LT(rf, 1e-3) << (neutron ? "neutron" : "X-ray");
    std::printf("[ figures  ] sum | |F| - |F|gemmi | / sum |F|gemmi, %s: %.2e\n", neutron ? "neutron" : "X-ray", rf);
    TearDown();
  }
}

// The true profile, zero and background of the fixture in the phase, and
// the window of its simulation (+-20 H).
void true_model(const testkit::RietFixture& fx) {
  rietglob.zero() = static_cast<float>(fx.zero);
  rietprof.profile(kM0, 1) = static_cast<float>(fx.m);
  rietprof.profile(kM1, 1) = rietprof.profile(kM2, 1) = 0.0f;
  rietprof.profile(kWidthW, 1) = static_cast<float>(fx.W);
  rietprof.profile(kWidthV, 1) = static_cast<float>(fx.V);
  rietprof.profile(kWidthU, 1) = static_cast<float>(fx.U);
  rietprof.profile(kAsym, 1) = static_cast<float>(fx.asym);
  rietglob.profile_code(1) = kRietPearson7;
  rietphase.shape_low(1) = 0.95f;
  rietphase.shape_high(1) = 20.0f;
  for (int i = 1; i <= rietphase.nrefl(1); ++i) rietwork.rn_refl5(i, 5, 1) = 20.0f;
  rietglob.background_type = 1;
  rietglob.n_background_coeff = 4;
  rietopts.background_origin = static_cast<float>(fx.origin);
  for (int k = 1; k <= 4; ++k) rietglob.background_coeff(k) = static_cast<float>(fx.background[static_cast<std::size_t>(k - 1)]);
}

// The starting scale through the real kernel: observed less background
// over the calculated profile, the fixture's true scale when the profile
// is the truth (the background word is the truth x 1.01, and the noise).
TEST_F(PbSO4Store, StartingScaleIsObservedOverCalculated) {
  open_store({}, "scale");
  int status = 0;
  set_up_phase(status);
  ASSERT_EQ(status, 0);
  install_rietveld_computations();
  true_model(fx_);
  rietprof.profile(kScale, 1) = 7.0f;
  scale_to_observed();
  double obs = 0.0, calc = 0.0;
  for (int j = 1; j <= rietphase.npts; ++j) {
    obs += static_cast<double>(rc_obs_copy(j)) - rc_bkg(j);
    calc += rietwork.riet_phase_profile(j, 1);
  }
  ASSERT_GT(calc, 0.0);
  EXPECT_NEAR(rietprof.profile(kScale, 1), obs / calc, 1e-5 * obs / calc);
  EXPECT_NEAR(rietprof.profile(kScale, 1), fx_.scale, 0.02 * fx_.scale);
  std::printf("[ figures  ] starting scale %.5e, the simulation's %.5e\n", rietprof.profile(kScale, 1), fx_.scale);
  EXPECT_EQ(rietagree.phase_active(1), 1);
  EXPECT_EQ(rietservices.missing_calls, 0);
  // The agreement of the scaled pattern was computed (the calculated column
  // is Scale x profile, the indices finite).
  EXPECT_NEAR(rc_calc(2000), rietprof.profile(kScale, 1) * rietwork.riet_phase_profile(2000, 1), 1e-3);
  EXPECT_GT(rietagree.Rp, 0.0f);
  // Without the kernels the scale stays 1 and the call says why.
  reset_rietveld_services();
  for (int j = 1; j <= rietphase.npts; ++j) rietwork.riet_phase_profile(j, 1) = 0.0f;
  scale_to_observed();
  EXPECT_EQ(rietprof.profile(kScale, 1), 1.0f);
  EXPECT_EQ(rietservices.missing_calls, 2);
  EXPECT_NE(msgarea.msg_text.find("The Rietveld stage's agreement-index calculation is not available in this build"),
            std::string::npos);
}

// recompute_pattern through the installed computations on the fixture's
// true model: the calculated counts fit the Poisson counts to their noise
// (weights 1 / counts), GoF about 1.
TEST_F(PbSO4Store, RecomputedTrueModelFitsTheCountsToTheirNoise) {
  open_store({}, "recompute");
  int status = 0;
  set_up_phase(status);
  ASSERT_EQ(status, 0);
  install_rietveld_computations();
  true_model(fx_);
  rietprof.profile(kScale, 1) = static_cast<float>(fx_.scale);
  for (int j = 1; j <= rietphase.npts; ++j) rc_weight(j) = 1.0f / std::max(1.0f, rc_obs(j));
  recompute_pattern();
  EXPECT_EQ(rietservices.missing_calls, 0);
  std::printf("[ figures  ] true model: Rp %.3f Rwp %.3f Rexp %.3f GoF %.4f\n", rietagree.Rp, rietagree.Rwp,
              rietagree.Rexp, rietagree.GoF);
  EXPECT_NEAR(rietagree.GoF, 1.0, 0.03);
  // The background curve is the fixture's polynomial at the corrected angles.
  const double t = rc_tth_corr(1000), y = t / fx_.origin - 1.0;
  double b = 0.0;
  for (int k = 3; k >= 0; --k) b = b * y + fx_.background[static_cast<std::size_t>(k)];
  EXPECT_NEAR(rc_bkg(1000), b, 1e-4 * b);
}

TEST_F(PbSO4Store, StartingProfileFromTheFirstReflection) {
  open_store({}, "profile");
  int status = 0;
  set_up_phase(status);
  ASSERT_EQ(status, 0);
  int checks = 0;
  rietservices.starting_fwhm_check = [&](int p) { checks += p; };
  rietservices.starting_shape_check = [&](int p) { checks += 10 * p; };
  // Pearson VII whose exponent at the first reflection is below 1.
  rietprof.profile(kM0, 1) = 0.5f;
  rietprof.profile(kM1, 1) = 2.0f;
  rietprof.profile(kM2, 1) = 3.0f;
  starting_profile_from_first_reflection();
  const float fwhm = static_cast<float>(fx_.reflections[0].fwhm);
  EXPECT_FLOAT_EQ(rietprof.profile(kWidthW, 1), fwhm * fwhm);
  EXPECT_EQ(rietprof.profile(kM0, 1), 1.0f);
  EXPECT_EQ(rietprof.profile(kM1, 1), 0.0f);
  EXPECT_EQ(rietprof.profile(kM2, 1), 0.0f);
  EXPECT_EQ(checks, 11);
  // Above 1 the 2-theta law is folded into m0.
  const float x = phrefl(1, 2, 1);
  rietprof.profile(kM0, 1) = 1.5f;
  rietprof.profile(kM1, 1) = 2.0f;
  rietprof.profile(kM2, 1) = 30.0f;
  starting_profile_from_first_reflection();
  EXPECT_FLOAT_EQ(rietprof.profile(kM0, 1), 1.5f + 2.0f / x + 30.0f / (x * x));
  // A Lorentzian starts from W = 1.
  rietglob.profile_code(1) = kRietLorentzian;
  starting_profile_from_first_reflection();
  EXPECT_EQ(rietprof.profile(kWidthW, 1), 1.0f);
}

TEST_F(PbSO4Store, MissingListsEndTheSetUpBeforeAnyArray) {
  struct Case {
    bool counts, extraction;
    const char* message;
  };
  for (const Case& c : {Case{false, true, "No counts in direct access file"}, Case{true, false, "6"}}) {
    testkit::RietStoreOptions opt;
    opt.counts = c.counts;
    opt.extraction = c.extraction;
    open_store(opt, c.counts ? "nolist6" : "nocounts");
    int status = 0;
    set_starting_values(status);
    load_first_phase(status);
    EXPECT_EQ(status, -1) << c.message;
    if (!c.counts) {
      EXPECT_FALSE(counts_in_rietveld_shape);
      EXPECT_FALSE(counts.allocated());
      const std::string text = listing();
      EXPECT_EQ(count_of(text, "No counts in direct access file"), 1);
      EXPECT_NE(text.find("ERROR"), std::string::npos);
    } else {
      EXPECT_NE(msgarea.msg_text.find(absent_list_text(6).substr(0, 20)), std::string::npos) << msgarea.msg_text;
    }
    TearDown();
  }
}

// Mended: a phase whose intensities are all 0 (no atoms: every |F| is 0)
// gets relative intensities of 0 (column 8 = 1), not 0/0.
TEST_F(PbSO4Store, NoIntensityGivesFactorOneNotNaN) {
  testkit::RietStoreOptions opt;
  opt.model = false;
  open_store(opt, "noatoms");
  int status = 0;
  set_up_phase(status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(rietcnt.natoms(1), 0);
  for (int i = 1; i <= rietphase.nrefl(1); ++i) {
    ASSERT_EQ(phrefl(i, 1, 1), 0.0f);
    ASSERT_TRUE(std::isfinite(phrefl(i, 8, 1))) << i;
    ASSERT_EQ(phrefl(i, 8, 1), 1.0f) << i;
  }
  // With the model the strongest reflection gets 2 and none is above.
  TearDown();
  open_store({}, "withatoms");
  set_up_phase(status);
  ASSERT_EQ(status, 0);
  float largest = 0.0f;
  for (int i = 1; i <= rietphase.nrefl(1); ++i) largest = std::max(largest, phrefl(i, 8, 1));
  EXPECT_FLOAT_EQ(largest, 2.0f);
}

// Mended: a list 6 longer than the reflection tables is refused.
TEST_F(PbSO4Store, ALongerExtractionListIsRefused) {
  open_store({}, "longer");
  int status = 0;
  set_starting_values(status);
  load_first_phase(status);
  ASSERT_EQ(status, 0);
  rietagree.extr_refl = 100;  // tables allocated for fewer reflections than the list holds
  alloc_rietnew(1);
  load_phase_reflections(status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(rietphase.nrefl(1), 0);
  EXPECT_NE(msgarea.msg_text.find("The extraction list holds    267 reflections, more than the   100 the Rietveld"
                                   " reflection tables hold"),
            std::string::npos);
}

TEST_F(PbSO4Store, RefinedReflectionsAreStoredAsAnExtractionList) {
  open_store({}, "stored");
  int status = 0;
  set_up_phase(status);
  ASSERT_EQ(status, 0);
  const int n = rietphase.nrefl(1);
  // Observed amplitudes that differ from those read, so that the stored
  // intensity is the refined one.
  for (int i = 1; i <= n; ++i) phfobs(i, 1, 1) = 1.5f * phfobs(i, 1, 1) + 1.0f;
  store_refined_reflections(status);
  ASSERT_EQ(status, 0);
  int nref = 0;
  ASSERT_EQ(open_extraction_info_list(nref), 0);
  ASSERT_EQ(nref, n);
  float last = -1.0f;
  int matched = 0;
  for (int r = 1; r <= nref; ++r) {
    std::array<std::int32_t, kExtrInfoRecord> rec{};
    ASSERT_EQ(next_extraction_info(std::span<std::int32_t, kExtrInfoRecord>(rec)), 0);
    const float tth = word_to_real(rec[9]);
    EXPECT_GE(tth, last) << "sorted by 2-theta";
    last = tth;
    for (int i = 1; i <= n; ++i) {
      if (phhkl(i, 1, 1) != rec[0] || phhkl(i, 2, 1) != rec[1] || phhkl(i, 3, 1) != rec[2]) continue;
      ++matched;
      EXPECT_EQ(rec[10], phhkl(i, 4, 1));
      EXPECT_EQ(rec[11], std::lround(32.0f * phrefl(i, 9, 1)));
      EXPECT_EQ(rec[11], 101);
      EXPECT_FLOAT_EQ(word_to_real(rec[7]), phfobs(i, 1, 1) * phfobs(i, 1, 1));
      EXPECT_FLOAT_EQ(word_to_real(rec[14]), rietwork.rn_extr_lp(i, 1));
      EXPECT_FLOAT_EQ(tth, phrefl(i, 2, 1));
      EXPECT_EQ(rec[3], 1);
    }
  }
  EXPECT_EQ(matched, n);
}

// The note on the alpha2 line says what is so: the line left in the counts
// ("alph" not given), the counts of this run stripped by %data ("alph", or
// "wave" with three numbers), and nothing for data without a second line
// (neutrons, a wavelength of no anode).
TEST_F(PbSO4Store, TheAlpha2NoteSaysWhatWasDoneWithTheLine) {
  const std::string left = "The alpha2 line of the data is not modelled by the Rietveld stage; \"alph\" in %data strips it";
  const std::string stripped =
      "The counts were stripped of the alpha2 line by %data: the Rietveld stage refines them with the alpha1 line alone";
  struct Case {
    std::string what;
    int request, stripped_flag, neutron;
    float wavelength;
    bool has_line;
    std::string note;  // empty: neither note
  };
  const Case cases[] = {
      {"copper, no alph", 0, 0, 0, 1.5406f, true, left},
      {"copper, alph (stripped)", 0, 1, 0, 1.5406f, true, stripped},
      {"wave with three numbers (stripped)", 0, 1, 0, 1.5406f, true, stripped},
      {"neutrons", 0, 0, 1, 1.5406f, false, ""},
      {"a wavelength of no anode", 0, 0, 0, 1.1f, false, ""},
  };
  int k = 0;
  for (const Case& c : cases) {
    open_store({}, "alpha2_" + std::to_string(k++));
    datasets.neutron_data = c.neutron;
    datasets.wavelength = c.wavelength;
    if (c.what.rfind("wave", 0) == 0) {
      datasets.alpha2_wavelength = 1.5444f;
      datasets.alpha2_ratio = 0.5f;
    }
    dataopts.alpha2_request = c.request;
    dataopts.alpha2_stripped = c.stripped_flag;
    int status = 0;
    set_starting_values(status);
    load_first_phase(status);
    ASSERT_EQ(status, 0) << c.what;
    if (c.has_line) {
      EXPECT_GT(rietphase.lambda2, 1.544f) << c.what;
      EXPECT_LT(rietphase.lambda2, 1.545f) << c.what;
    } else {
      EXPECT_EQ(rietphase.lambda2, 0.0f) << c.what;
    }
    const std::string text = listing();
    EXPECT_EQ(text.find(left) != std::string::npos, c.note == left) << c.what;
    EXPECT_EQ(text.find(stripped) != std::string::npos, c.note == stripped) << c.what;
    dataopts.alpha2_stripped = 0;
    datasets.alpha2_wavelength = datasets.alpha2_ratio = 0.0f;
    datasets.neutron_data = 0;
    TearDown();
  }
}

// The preparations before the first cycle, run through their own wiring:
// sites, the restraint set-up and previous parameters of the later
// layers (doubles here), the R(F) table and the tick marks.
TEST_F(PbSO4Store, PreparePhasesRunsEachStepOnce) {
  open_store({}, "prepare");
  int status = 0;
  set_up_phase(status);
  ASSERT_EQ(status, 0);
  std::string calls;
  int mode_seen = 0;
  rietservices.restraint_setup = [&](int p) { calls += "restraints " + std::to_string(p) + ";"; };
  rietservices.structure_r_values = [&] {
    calls += "R;";
    mode_seen = rietphase.mode_word;
    rietagree.R_F(1) = 7.5f;
  };
  rietservices.save_previous_parameters = [&] { calls += "previous;"; };
  rietagree.n_coord_constraints = 9;
  prepare_phases();
  EXPECT_EQ(calls, "restraints 1;R;previous;");
  EXPECT_EQ(mode_seen, 2) << "R(F) with the mode word 2";
  EXPECT_EQ(rietphase.mode_word, 1) << "and the mode word back";
  EXPECT_EQ(rietagree.n_coord_constraints, 0);
  EXPECT_EQ(reflcnt.nref, rietphase.nrefl(1)) << "one tick mark per reflection";
  EXPECT_EQ(rietsites.record(kAtomB, 1, 1), 1);
  const std::string text = listing();
  EXPECT_NE(text.find("\n      R(F)\n      Phase :     1    \n                 7.50  \n"), std::string::npos) << text;
  EXPECT_EQ(rietservices.missing_calls, 0);
}

// The refined state goes back: cells (list 1), atoms (model snapshot, with
// the model occupancy back in the fifth word), list 13 and list 6; a later
// job reads them.
TEST_F(PbSO4Store, TheRefinedStateGoesBackToTheStore) {
  open_store({}, "refined");
  int status = 0;
  set_up_phase(status);
  ASSERT_EQ(status, 0);
  rietprof.cell(1, 1) = 8.4805f;
  rietprof.atom_par(kAtomX, 1, 1) = 0.1890f;
  rietprof.atom_par(kAtomOcc, 1, 1) = 0.95f;
  rietprof.profile(kWidthU, 1) = 0.0123f;
  rietctl.params_saved = 1;
  store_phase_cells(status);
  ASSERT_EQ(status, 0);
  save_phase_atoms(1, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(store_rietveld_list(1), 0);
  store_refined_reflections(status);
  ASSERT_EQ(status, 0);
  // The snapshot holds the refined position with the model's occupancy.
  int n = 0, bonds = 0;
  ASSERT_EQ(restore_atom_model(n, 1, bonds), 0);
  ASSERT_EQ(n, 5);
  EXPECT_FLOAT_EQ(atomlist.coord[1][0], 0.1890f);
  EXPECT_FLOAT_EQ(atomlist.coord[1][4], rietphase.site_factor(1, 1));
  flush_buffers();
  // A later job on the store: the refined cell and the saved parameters.
  // (List 15 is not written here: the model goes to the store with the
  // stage's end.)
  std::string error;
  const std::string store = dir_ + "/store.bin";
  close_structure_file();
  ASSERT_TRUE(testkit::open_rietveld_store(store, dir_, rtest::data_dir(), error)) << error;
  reset_rietveld_blocks();
  set_starting_values(status);
  load_first_phase(status);
  ASSERT_EQ(status, 0);
  EXPECT_FLOAT_EQ(rietprof.cell(1, 1), 8.4805f);
  EXPECT_EQ(rietctl.params_saved, 1);
  EXPECT_FLOAT_EQ(rietprof.profile(kWidthU, 1), 0.0123f);
  EXPECT_FLOAT_EQ(rietprof.atom_par(kAtomOcc, 1, 1), 0.95f);
}

TEST_F(PbSO4Store, BackgroundKeptAsideComesBack) {
  open_store({}, "background");
  int status = 0;
  set_up_phase(status);
  ASSERT_EQ(status, 0);
  rietglob.background_type = 2;
  rietglob.n_background_coeff = 3;
  rietglob.background_coeff(2) = -4.5f;
  rietcnt.n_background_points() = 2;
  backpts.tth(2) = 33.0f;
  backpts.intensity(2) = 150.0f;
  rietopts.background_origin = 65.0f;
  save_restore_background(1);
  rietglob.background_type = 1;
  rietglob.n_background_coeff = 7;
  rietglob.background_coeff(2) = 1.0f;
  rietcnt.n_background_points() = 0;
  backpts.tth(2) = 0.0f;
  rietopts.background_origin = 1.0f;
  int curves = 0, agreements = 0;
  rietservices.background_curve = [&] { ++curves; };
  rietservices.agreement = [&](int) { ++agreements; };
  save_restore_background(2);
  EXPECT_EQ(rietglob.background_type, 2);
  EXPECT_EQ(rietglob.n_background_coeff, 3);
  EXPECT_EQ(rietglob.background_coeff(2), -4.5f);
  EXPECT_EQ(rietcnt.n_background_points(), 2);
  EXPECT_EQ(backpts.tth(2), 33.0f);
  EXPECT_EQ(backpts.intensity(2), 150.0f);
  EXPECT_EQ(rietopts.background_origin, 65.0f);
  EXPECT_EQ(curves, 1);
  EXPECT_EQ(agreements, 1);
}

TEST(StopRequest, OnlyWithADisplayAndClearedWhenRead) {
  runstate.guiactive = 0;
  viewopt.stop_word = 2;
  EXPECT_EQ(stop_requested(), 0);
  EXPECT_EQ(viewopt.stop_word, 2);
  runstate.guiactive = 1;
  EXPECT_EQ(stop_requested(), 2);
  EXPECT_EQ(viewopt.stop_word, 0);
  EXPECT_EQ(stop_requested(), 0);
  runstate.guiactive = 0;
}

// ------------------------------------------------------------ in process

class PhaseTables : public ::testing::Test {
 protected:
  void TearDown() override {
    io::close_unit(kListingUnit);
    reset_rietveld_work();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string open_listing(const std::string& name) {
    dir_ = rtest::scratch_dir(name);
    io::open_unit(kListingUnit, dir_ + "/listing.out", io::Status::Replace, io::Form::Formatted,
                  io::Access::Sequential);
    return dir_;
  }
  std::string listing() {
    io::close_unit(kListingUnit);
    return read_file(fs::path(dir_) / "listing.out");
  }
  std::string dir_;
};

// Mended: 1600 reflections with the doublet switch at 2.0 make 3200
// entries; the list holds 3000 and says how many were left out.
TEST_F(PhaseTables, MarkersStopAtTheLastRowOfTheList) {
  std::string error;
  ASSERT_TRUE(rtest::set_up_crystal("p 21/c", {25.0, 26.0, 27.0, 90.0, 95.0, 90.0}, {{"c", 12}}, 0, error)) << error;
  open_listing("markers");
  std::vector<std::array<int, 3>> hkl;
  for (int l = 1; hkl.size() < 1600; ++l)
    for (int h = 0; h < 20 && hkl.size() < 1600; ++h)
      for (int k = 1; k < 20 && hkl.size() < 1600; ++k) hkl.push_back({h, k, l});
  ASSERT_EQ(hkl.size(), 1600u);
  rtest::make_phase(hkl, {});
  rietphase.lambda2 = 1.5444f;
  set_phase_cell(1);
  for (int i = 1; i <= 1600; ++i) {
    phfobs(i, 1, 1) = 2.0f;
    phfobs(i, 2, 1) = 1.0f;
  }
  rietagree.n_wavelengths = 2.0f;
  build_reflection_markers();
  EXPECT_EQ(reflcnt.nref, 3000);
  for (int r = 2; r <= 3000; ++r) ASSERT_LE(xrefl.rv(r - 1, 12), xrefl.rv(r, 12)) << r;
  EXPECT_NE(listing().find("The reflection list holds  3000 entries:    200 reflection entries of the phases are left out"),
            std::string::npos);
  // 100 reflections: every one twice, alpha1 (|Fo|^2 4) and alpha2 (1).
  open_listing("markers2");
  rietphase.nrefl(1) = 100;
  build_reflection_markers();
  ASSERT_EQ(reflcnt.nref, 200);
  int alpha1 = 0, alpha2 = 0;
  for (int r = 1; r <= 200; ++r) {
    if (r > 1) ASSERT_LE(xrefl.rv(r - 1, 12), xrefl.rv(r, 12));
    (xrefl.rv(r, 10) == 4.0f ? alpha1 : alpha2) += 1;
  }
  EXPECT_EQ(alpha1, 100);
  EXPECT_EQ(alpha2, 100);
  EXPECT_EQ(listing().find("left out"), std::string::npos);
}

// Mended: a model of more atoms than the refinement flags hold is refused.
TEST_F(PhaseTables, AModelOf401AtomsIsRefused) {
  std::string error;
  ASSERT_TRUE(rtest::set_up_crystal("p 1", {20.0, 21.0, 22.0, 90.0, 90.0, 90.0}, {{"c", 500}}, 0, error)) << error;
  open_listing("atoms401");
  for (const int n : {400, 401}) {
    reset_atom_model();
    for (int a = 1; a <= n; ++a) {
      atomlist.coord[static_cast<std::size_t>(a)] = {0.001f * a, 0.5f, 0.25f, 10.0f, 1.0f};
      atomlist.code[static_cast<std::size_t>(a)] = 101;
      set_biso(a, 2.0f);
    }
    ASSERT_EQ(save_atom_model(n, 1), 0);
    rietphase.species[0] = species;
    int status = 0;
    load_phase_atoms(1, status);
    EXPECT_EQ(status, n == 400 ? 0 : -1) << n;
    EXPECT_EQ(rietcnt.natoms(1), 400) << "the 401-atom model leaves the phase as it was";
  }
  EXPECT_NE(msgarea.msg_text.find("The model holds   401 atoms: the Rietveld refinement takes at most 400 atoms a phase"),
            std::string::npos);
}

TEST_F(PhaseTables, RFTableTexts) {
  open_listing("rf");
  rietphase.n_phases = 2;
  rietagree.R_F(1) = 4.25f;
  rietagree.R_F(2) = 12.5f;
  rietagree.R_F_2(1) = 5.0f;
  rietagree.R_F_2(2) = 6.75f;
  rietagree.n_wavelengths = 0.0f;
  print_rf_table();
  rietagree.n_wavelengths = 2.0f;
  print_rf_table();
  rietagree.n_wavelengths = 1.0f;
  print_rf_table();
  const std::string text = listing();
  // (/,6X,A4) or (/,6X,A18); (5X," Phase :",5(I6,4X)); (13X,5(F8.2,2X)).
  EXPECT_NE(text.find("\n      R(F)\n      Phase :     1         2    \n"
                      "                 4.25     12.50  \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n      R(F) alpha1/alpha2\n      Phase :     1         2    \n"
                      "                 4.25     12.50  \n                 5.00      6.75  \n"),
            std::string::npos)
      << text;
  EXPECT_EQ(count_of(text, "Phase :"), 2);
}

TEST_F(PhaseTables, LorentzFactorsWithThePolarisationOfLaboratoryXrays) {
  // Laboratory X-rays, neutrons, synchrotron X-rays.
  for (const int kind : {0, 1, 2}) {
    const int neutron = kind == 1 ? 1 : 0;
    std::string error;
    ASSERT_TRUE(rtest::set_up_crystal("p 1", {5.0, 6.0, 7.0, 90.0, 90.0, 90.0}, {{"c", 2}}, neutron, error)) << error;
    rtest::make_phase({{1, 0, 0}, {1, 1, 1}, {2, 3, 1}, {3, 4, 5}}, {});
    datasets.datamode = kind == 2 ? 1 : 0;
    int status = 0;
    set_starting_values(status);
    lorentz_factors(1);
    datasets.datamode = 0;
    const double pol = kind == 0 ? 0.8 : 0.0;
    auto L = [&](double th) {
      return (1.0 + pol * std::cos(2.0 * th) * std::cos(2.0 * th)) / (2.0 * std::sin(th) * std::sin(th) * std::cos(th));
    };
    for (int i = 1; i <= 4; ++i) {
      const double th = 0.5 * phrefl(i, 2, 1) * M_PI / 180.0;
      EXPECT_NEAR(rietwork.rn_lorentz(i, 1, 1), L(th), 1e-6 * L(th)) << i;
      const double fd = (L(th + 1e-6) - L(th - 1e-6)) / 2e-6;
      EXPECT_NEAR(rietwork.rn_refl7(i, 6, 1), fd, 1e-5 * std::fabs(fd)) << i;
    }
  }
}

}  // namespace
}  // namespace pulx
