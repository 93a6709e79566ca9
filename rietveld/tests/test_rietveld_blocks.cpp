// The Rietveld blocks: the defaults, the flag layout, and list 13 written
// and read back through the store.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/run_hooks.h"
#include "model/restraints.h"
#include "normal/testkit/scratch_store.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/rietveld_list.h"
#include "rietveld/tests/riet_test_setup.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/store_links.h"

namespace pulx {
namespace {

TEST(RietveldDefaults, EveryFieldOfTheTableHasItsValue) {
  reset_rietveld_blocks();
  // Values a refinement may have left, so that a default not set shows.
  rietpar.conv_eps = 0.7f;
  rietctl.params_saved = 1;
  rietpar.weight_scheme = 3;
  rietopts.ls_method = 1;
  rietcons.n_groups = 4;
  rietcons.group_size(3) = 7;
  rietcons.group_atom(2, 5) = 9;
  restrlist.count = 12;
  rietctl.listing_unit = 9;
  clear_init_state_hooks();
  install_rietveld_state();
  run_init_state_hooks(0);

  struct Case {
    const char* name;
    float value, expected;  // the block's 32-bit values
  };
  const Case cases[] = {
      {"conv_eps", rietpar.conv_eps, 0.1f},
      {"params_saved", float(rietctl.params_saved), 0},
      {"n_global", float(rietglob.n_global), 39},
      {"n_profile", float(rietglob.n_profile), 8},
      {"n_po", float(rietglob.n_po), 6},
      {"n_cell", float(rietglob.n_cell), 6},
      {"n_atom_slots", float(rietglob.n_atom_slots), 2000},
      {"n_aniso", float(rietglob.n_aniso), 36},
      {"weight_scheme", float(rietpar.weight_scheme), 2},
      {"listing_unit", float(rietctl.listing_unit), 6},
      {"stop_on_chi2_increase", float(rietopts.stop_on_chi2_increase), 0},
      {"auto_profile", float(rietpar.auto_profile), 0},
      {"auto_structure", float(rietpar.auto_structure), 0},
      {"print_all_parameters", float(rietopts.print_all_parameters), 0},
      {"print_correlation", float(rietopts.print_correlation), 0},
      {"print_restraints", float(rietopts.print_restraints), 0},
      {"print_ls_matrices", float(rietopts.print_ls_matrices), 0},
      {"ls_method", float(rietopts.ls_method), 3},
      {"restraint count", float(restrlist.count), 0},
      {"auto_restraint_weights", float(rietprof.auto_restraint_weights), 0},
      {"n_groups", float(rietcons.n_groups), 0},
      {"group_size(3)", float(rietcons.group_size(3)), 0},
      {"group_atom(2,5)", float(rietcons.group_atom(2, 5)), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
  const float step_damping[10] = {0.1f, 0.01f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(rietphase.step_damping(k), step_damping[k - 1]) << k;
    EXPECT_EQ(rietpar.damping(k), 1.0f) << k;
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(restrwgt.weight[static_cast<std::size_t>(k)], 10000.0f);
    EXPECT_EQ(rietprof.restraint_weights(k + 1), 10000.0f);
  }
  clear_init_state_hooks();
}

TEST(RietveldBlocks, FlagLayoutAndBlockLayout) {
  // Cell 1-6, profile 7-14, anisotropic 15-50, atoms from 51, P.O. at the end.
  EXPECT_EQ(cell_slot(6), 6);
  EXPECT_EQ(profile_slot(1), 7);
  EXPECT_EQ(profile_slot(8), 14);
  EXPECT_EQ(profile_slot(9), 15);
  EXPECT_EQ(profile_slot(44), 50);
  EXPECT_EQ(atom_slot(1, kAtomX), 51);
  EXPECT_EQ(atom_slot(2, kAtomX), 56);
  EXPECT_EQ(atom_slot(400, kAtomOcc), 2050);
  EXPECT_EQ(po_g1_slot(1), 2051);
  EXPECT_EQ(po_g2_slot(1), 2054);
  // The window addresses rietpar word by word: the head, then the parts
  // in order, column-major.
  const auto* base = reinterpret_cast<const char*>(&rietpar);
  EXPECT_EQ(reinterpret_cast<const char*>(&rietpar.crystal_system) - base, 4 * 15);
  EXPECT_EQ(reinterpret_cast<const char*>(&rietref.flag(1, 1)) - base, 4 * 16);
  EXPECT_EQ(reinterpret_cast<const char*>(&rietref.flag(1, 2)) - reinterpret_cast<const char*>(&rietref.flag(1, 1)),
            4 * kPhaseSlots);
  EXPECT_EQ(reinterpret_cast<const char*>(&rietglob.refine_background) - base, 4 * (16 + kPhaseSlots * 10));
  EXPECT_EQ(reinterpret_cast<const char*>(&rietprof.atom_par(1, 2, 1)) -
                reinterpret_cast<const char*>(&rietprof.atom_par(1, 1, 1)),
            4 * 5);
  EXPECT_EQ(&rietprof.po_g2(2, 3), &rietprof.po_g(5, 3));
  EXPECT_EQ(rietglob.zero(), rietglob.global_value(37));
}

// ---------------------------------------------------------------- list 13

class RietveldList : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = rtest::scratch_dir("list13");
    testkit::reset_store_blocks();
    reset_storelinks();
    reset_pattern_list_blocks();
    bind_rietveld_store_links();
    int created = 0;
    ASSERT_EQ(testkit::open_scratch_listing(dir_), 0);
    ASSERT_EQ(open_project_store(dir_ + "/list13.bin", 1, created), 0);
  }
  void TearDown() override {
    close_structure_file();
    reset_storelinks();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

// Random words into every field of the table for phase p, atoms n, each
// a value the loader takes (codes and switches in their ranges, a cell,
// shape limits for the drawn profile code, positions, finite parameters),
// so that every stored bit is checked on the way back.
std::vector<std::int32_t> fill_fields(int p, int n, std::mt19937& rng) {
  std::vector<std::int32_t> put;
  auto real = [&](double lo, double hi) {
    return std::bit_cast<std::int32_t>(static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng)));
  };
  auto whole = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int code = 0;
  for_each_rietveld_list_field(p, n, [&](const RietListField& f) {
    if (f.name == "atom count") return;
    for (int k = 0; k < f.count; ++k) {
      std::int32_t& w = f.at[k];
      if (f.name == "profile code") {
        w = code = whole(1, 4);
      } else if (f.name == "Le Bail switch" || f.name.rfind("anisotropic", 0) == 0) {
        w = whole(0, 1);
      } else if (f.name == "planes in use") {
        w = whole(0, 3);
      } else if (f.name == "plane indices") {
        w = whole(-9, 9);
      } else if (f.name == "cell") {
        w = k < 3 ? real(3.0, 30.0) : real(60.0, 120.0);
      } else if (f.name.rfind("shape", 0) == 0) {
        w = code == kRietPearson7 ? real(0.6, 30.0) : real(0.0, 1.0);
      } else if (f.name.rfind("FWHM", 0) == 0 || f.name == "background origin") {
        w = real(0.0, 90.0);
      } else if (f.name == "atom parameters") {
        w = k < 3 ? real(-1.0, 2.0) : real(0.0, 5.0);
      } else {
        w = real(-1.0e4, 1.0e4);
      }
      put.push_back(w);
    }
  });
  return put;
}

// A phase the loader takes after reset_rietveld_blocks: a cell and a
// Pearson VII profile with its limits.
void sound_phase(int p) {
  const float cell[6] = {5.0f, 6.0f, 7.0f, 90.0f, 90.0f, 90.0f};
  for (int k = 1; k <= 6; ++k) rietprof.cell(k, p) = cell[k - 1];
  rietglob.profile_code(p) = kRietPearson7;
  rietphase.fwhm_low(p) = 0.0001f;
  rietphase.fwhm_high(p) = 5.0f;
  rietphase.shape_low(p) = 0.95f;
  rietphase.shape_high(p) = 20.0f;
}

std::vector<std::int32_t> read_fields(int p, int n) {
  std::vector<std::int32_t> got;
  for_each_rietveld_list_field(p, n, [&](const RietListField& f) {
    if (f.name == "atom count") return;
    got.insert(got.end(), f.at, f.at + f.count);
  });
  return got;
}

TEST_F(RietveldList, RoundTripOfTwoPhasesBitForBit) {
  std::mt19937 rng(67543);
  reset_rietveld_blocks();
  rietglob.background_type = 2;
  rietglob.n_background_coeff = 12;
  rietglob.background_mode = 1;
  rietphase.n_phases = 2;
  rietctl.params_saved = 1;
  rietctl.auto_mode = 2;
  rietagree.n_wavelengths = 2.0f;
  rietpar.weight_scheme = 3;
  rietpar.conv_eps = 0.05f;
  rietcnt.n_background_points() = 3;
  for (int k = 1; k <= 3; ++k) {
    backpts.tth(k) = 10.0f * static_cast<float>(k);
    backpts.intensity(k) = 100.0f + static_cast<float>(k);
  }
  rietcnt.natoms(1) = 5;
  rietcnt.natoms(2) = 3;
  const auto common = fill_fields(0, 0, rng);
  const auto phase1 = fill_fields(1, 5, rng);
  ASSERT_EQ(store_rietveld_list(1), 0);
  const auto phase2 = fill_fields(2, 3, rng);
  // Storing phase 2 keeps phase 1's section (and the common part of the
  // store of phase 1, whatever the blocks hold now).
  ASSERT_EQ(store_rietveld_list(2), 0);

  reset_rietveld_blocks();
  rietcnt.natoms(1) = 5;  // the model the stage took phase 1's atoms from
  rietcnt.natoms(2) = 3;
  ASSERT_EQ(load_rietveld_parameters(1), 0);
  EXPECT_EQ(read_fields(0, 0), common);
  EXPECT_EQ(read_fields(1, 5), phase1);
  EXPECT_EQ(rietglob.background_type, 2);
  EXPECT_EQ(rietglob.n_background_coeff, 12);
  EXPECT_EQ(rietglob.background_mode, 1);
  EXPECT_EQ(rietctl.params_saved, 1);
  EXPECT_EQ(rietctl.auto_mode, 2);
  EXPECT_EQ(rietagree.n_wavelengths, 2.0f);
  EXPECT_EQ(rietpar.weight_scheme, 3);
  EXPECT_EQ(rietpar.conv_eps, 0.05f);
  ASSERT_EQ(rietcnt.n_background_points(), 3);
  EXPECT_EQ(backpts.tth(3), 30.0f);
  EXPECT_EQ(backpts.intensity(2), 102.0f);
  ASSERT_EQ(load_rietveld_parameters(2), 0);
  EXPECT_EQ(read_fields(2, 3), phase2);
  // Phase 1's section is still the one stored first.
  ASSERT_EQ(load_rietveld_parameters(1), 0);
  EXPECT_EQ(read_fields(1, 5), phase1);
}

TEST_F(RietveldList, TheTableHoldsWhatTheNextStageNeeds) {
  reset_rietveld_blocks();
  rietglob.background_type = 1;
  rietphase.n_phases = 1;
  rietcnt.natoms(1) = 2;
  sound_phase(1);
  rietglob.profile_code(1) = 4;
  rietphase.shape_low(1) = 0.0f;
  rietprof.le_bail(1) = 1;
  rietprof.profile(kScale, 1) = 0.123f;
  rietprof.profile(44, 1) = 4.4f;
  rietprof.cell(6, 1) = 120.0f;
  rietprof.po_hkl(3, 1, 2) = -2;
  rietprof.po_g2(3, 1) = 0.25f;
  rietprof.n_po_planes(1) = 2;
  rietphase.further(6, 1) = 10.0f;
  rietphase.shape_high(1) = 1.0f;
  rietctl.aniso_switch(1) = 1;
  rietglob.zero() = -0.02f;
  rietglob.background_coeff(36) = 5.5f;
  rietopts.background_origin = 65.0f;
  rietprof.atom_par(kAtomOcc, 2, 1) = 0.75f;
  ASSERT_EQ(store_rietveld_list(1), 0);
  reset_rietveld_blocks();
  rietcnt.natoms(1) = 2;
  ASSERT_EQ(load_rietveld_parameters(1), 0);
  EXPECT_EQ(rietglob.profile_code(1), 4);
  EXPECT_EQ(rietprof.le_bail(1), 1);
  EXPECT_EQ(rietprof.profile(kScale, 1), 0.123f);
  EXPECT_EQ(rietprof.profile(44, 1), 4.4f);
  EXPECT_EQ(rietprof.cell(6, 1), 120.0f);
  EXPECT_EQ(rietprof.po_hkl(3, 1, 2), -2);
  EXPECT_EQ(rietprof.po_g2(3, 1), 0.25f);
  EXPECT_EQ(rietprof.n_po_planes(1), 2);
  EXPECT_EQ(rietphase.further(6, 1), 10.0f);
  EXPECT_EQ(rietphase.shape_high(1), 1.0f);
  EXPECT_EQ(rietctl.aniso_switch(1), 1);
  EXPECT_EQ(rietglob.zero(), -0.02f);
  EXPECT_EQ(rietglob.background_coeff(36), 5.5f);
  EXPECT_EQ(rietopts.background_origin, 65.0f);
  EXPECT_EQ(rietprof.atom_par(kAtomOcc, 2, 1), 0.75f);
}

TEST_F(RietveldList, AnotherModelKeepsItsAtomsAndDamagedWordsAreRefused) {
  reset_rietveld_blocks();
  rietglob.background_type = 1;
  rietcnt.natoms(1) = 2;
  sound_phase(1);
  rietprof.atom_par(kAtomX, 1, 1) = 0.125f;
  rietprof.profile(kWidthW, 1) = 0.01f;
  ASSERT_EQ(store_rietveld_list(1), 0);
  // A model of three atoms now: the profile comes back, the atoms stay.
  reset_rietveld_blocks();
  rietcnt.natoms(1) = 3;
  rietprof.atom_par(kAtomX, 1, 1) = 0.5f;
  ASSERT_EQ(load_rietveld_parameters(1), 0);
  EXPECT_EQ(rietprof.profile(kWidthW, 1), 0.01f);
  EXPECT_EQ(rietprof.atom_par(kAtomX, 1, 1), 0.5f);
  EXPECT_EQ(rietcnt.natoms(1), 3);
  // A section one word short of the table is refused.
  ASSERT_EQ(load_rietveld_list(1), 0);
  rietphases[1].words.pop_back();
  rietphases[1].title = std::string(80, ' ');
  storelinks.gather_rietveld = nullptr;  // store the shortened section as it is
  ASSERT_EQ(store_rietveld_list(1), 0);
  bind_rietveld_store_links();
  EXPECT_EQ(load_rietveld_parameters(1), -1);
}

// A word out of its range anywhere in the list (NaN and huge positions, a
// shape limit the Pearson VII profile cannot take, NaN and huge profile
// words, codes, switches and indices beyond their tables, a NaN
// background point) is refused, and nothing of the list is taken: the
// blocks keep what they held.
TEST_F(RietveldList, EveryWordIsCheckedBeforeAnyIsTaken) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"x NaN", [&] { rietprof.atom_par(kAtomX, 2, 1) = nan; }},
      {"z 1.6e30", [] { rietprof.atom_par(kAtomZ, 1, 1) = 1.6e30f; }},
      {"occupancy 3.7e33", [] { rietprof.atom_par(kAtomOcc, 2, 1) = 3.7e33f; }},
      {"B -1e30", [] { rietprof.atom_par(kAtomB, 1, 1) = -1e30f; }},
      {"shape upper limit -1e30", [] { rietphase.shape_high(1) = -1e30f; }},
      {"shape lower limit 0.5 (Pearson VII)", [] { rietphase.shape_low(1) = 0.5f; }},
      {"FWHM upper limit NaN", [&] { rietphase.fwhm_high(1) = nan; }},
      {"asymmetry -1e30", [] { rietprof.profile(kAsym, 1) = -1e30f; }},
      {"scale NaN", [&] { rietprof.profile(kScale, 1) = nan; }},
      {"cell edge 0", [] { rietprof.cell(2, 1) = 0.0f; }},
      {"cell angle inf", [] { rietprof.cell(5, 1) = INFINITY; }},
      {"G2 1e30", [] { rietprof.po_g2(2, 1) = 1e30f; }},
      {"profile code 9", [] { rietglob.profile_code(1) = 9; }},
      {"planes in use 4", [] { rietprof.n_po_planes(1) = 4; }},
      {"plane index 2^31 - 1", [] { rietprof.po_hkl(2, 1, 3) = 2147483647; }},
      {"anisotropic flag -1", [] { rietctl.aniso_shape_flag(2, 1) = -1; }},
      {"zero NaN", [&] { rietglob.zero() = nan; }},
      {"background coefficient 1e30", [] { rietglob.background_coeff(3) = 1e30f; }},
      {"background point NaN", [&] { backpts.intensity(2) = nan; }},
      {"weighting scheme 7", [] { rietpar.weight_scheme = 7; }},
      {"wavelength count NaN", [&] { rietagree.n_wavelengths = nan; }},
  };
  for (const Case& c : cases) {
    reset_rietveld_blocks();
    rietglob.background_type = 1;
    rietcnt.natoms(1) = 2;
    rietcnt.n_background_points() = 3;
    sound_phase(1);
    rietprof.atom_par(kAtomX, 1, 1) = 0.125f;
    c.damage();
    ASSERT_EQ(store_rietveld_list(1), 0) << c.what;
    // The blocks before the load: a sound phase of other values.
    reset_rietveld_blocks();
    rietcnt.natoms(1) = 2;
    sound_phase(1);
    rietprof.atom_par(kAtomX, 1, 1) = 0.5f;
    rietprof.profile(kScale, 1) = 2.0f;
    EXPECT_EQ(load_rietveld_parameters(1), -1) << c.what;
    EXPECT_EQ(rietprof.atom_par(kAtomX, 1, 1), 0.5f) << c.what;
    EXPECT_EQ(rietprof.profile(kScale, 1), 2.0f) << c.what;
    EXPECT_EQ(rietglob.background_type, 0) << c.what;
  }
  // The same list undamaged loads.
  reset_rietveld_blocks();
  rietglob.background_type = 1;
  rietcnt.natoms(1) = 2;
  sound_phase(1);
  rietprof.atom_par(kAtomX, 1, 1) = 0.125f;
  ASSERT_EQ(store_rietveld_list(1), 0);
  reset_rietveld_blocks();
  rietcnt.natoms(1) = 2;
  ASSERT_EQ(load_rietveld_parameters(1), 0);
  EXPECT_EQ(rietprof.atom_par(kAtomX, 1, 1), 0.125f);
}

}  // namespace
}  // namespace pulx
