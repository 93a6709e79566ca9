// The automatic strategies, the user cycles and the controller of the
// Rietveld stage on the simulated PbSO4 store (Poisson counts), in
// process: the flags of the nine profile steps, the structure plan, the
// damping of the first cycle by least-squares method, the user mode's
// refusal and its batches of cycles, a bad P.O. plane, and a batch
// %rietveld run in process.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "rietveld/convergence.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/parameter_vector.h"
#include "rietveld/phase_setup.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/refinement_strategy.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/rietveld_stage.h"
#include "rietveld/tests/pbso4_cycle.h"
#include "rietveld/work_arrays.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/pattern_lists.h"
#include "store/disc_routines.h"
#include "core/gui_run.h"
#include "core/interface_services.h"
#include "pattern/rwp_graphic.h"

namespace pulx {
namespace {

class Strategy : public ::testing::Test {
 protected:
  // The stage run with nothing refined in its cycles: the number of atoms
  // of phase 1 at the first cycle of each step.
  static std::vector<int> run_counting_refined_atoms(int& status) {
    std::vector<int> atoms_refined;
    rietstrategy.before_cycle = [&](int, int cycle) {
      if (cycle == 1) atoms_refined.push_back(rietcnt.natoms(1));
      clear_refinement_flags();
    };
    rietveld_routine(status);
    rietstrategy.before_cycle = nullptr;
    return atoms_refined;
  }
  void SetUp() override {
    reset_rietstrategy();
    reset_rietsession();
    std::string error;
    ASSERT_TRUE(pc.open(::testing::UnitTest::GetInstance()->current_test_info()->name(), error)) << error;
  }
  void TearDown() override {
    reset_rietstrategy();
    pc.close();
  }
  rtest::Pbso4Cycles pc;
};

std::string ff_rtrim_label(const std::string& s) {
  std::string t = s;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The eight profile words as a string of 0/1: Bet0 Bet1 Bet2 W V U Asym Scale.
std::string profile_flags(int p) {
  std::string s;
  for (int w = 1; w <= 8; ++w) s += rietref.flag(profile_slot(w), p) == 1 ? '1' : '0';
  return s;
}

bool cell_flags_are_free_cell(int p) {
  for (int k = 1; k <= 6; ++k)
    if (rietref.flag(cell_slot(k), p) != rietphase.free_cell(k, p)) return false;
  return true;
}

bool no_cell_flag(int p) {
  for (int k = 1; k <= 6; ++k)
    if (rietref.flag(cell_slot(k), p) != 0) return false;
  return true;
}

TEST_F(Strategy, TheNineProfileStepsSetTheFlagsOfTheirTableInEveryPhase) {
  struct Step {
    int step;
    bool zero, background, cell;
    std::string words;  // Pearson VII phase
    std::string label;
  };
  const std::vector<Step> steps = {
      {1, true, true, false, "00000001", "zero, background, scale"},
      {2, false, false, true, "00000001", "scale,cell parameters"},
      {3, false, false, false, "10010011", "scale,W,mixing,asymmetry"},
      {4, true, true, true, "00000001", "zero,background,scale,cell parameters"},
      {5, true, true, true, "10010011", "zero,background,scale,cell,profile"},
      {6, false, false, false, "00011101", "scale,FWHM"},
      {7, false, true, false, "11100011", "scale,background,profile"},
      {8, true, true, true, "10011111", "zero,back.,scale,cell,profile"},
      {9, true, true, true, "11111111", "all parameters"},
  };
  // Three phases: Pearson VII, Gaussian, Lorentzian (the shape words of
  // the last two and the U of the Lorentzian never refined).
  rietphase.n_phases = 3;
  const int codes[4] = {0, kRietPearson7, kRietGaussian, kRietLorentzian};
  for (int p = 2; p <= 3; ++p)
    for (int k = 1; k <= 6; ++k) rietphase.free_cell(k, p) = rietphase.free_cell(k, 1);
  for (int p = 1; p <= 3; ++p) rietglob.profile_code(p) = codes[p];
  rietopts.ls_method = 1;
  for (int k = 1; k <= 10; ++k) rietphase.step_damping(k) = k == 2 ? 0.01f : 0.1f;
  for (int background_type : {1, 2}) {
    rietglob.background_type = background_type;
    for (const Step& s : steps) {
      rietctl.current_step = s.step;
      rietctl.n_steps = 9;
      set_profile_step_flags();
      const std::string what = "step " + std::to_string(s.step) + " background type " + std::to_string(background_type);
      EXPECT_EQ(rietglob.refine_zero, s.zero ? 1 : 0) << what;
      // A Chebyshev background is never refined.
      EXPECT_EQ(rietglob.refine_background, s.background && background_type == 1 ? 1 : 0) << what;
      for (int p = 1; p <= 3; ++p) {
        std::string want = s.words;
        if (codes[p] != kRietPearson7) want[0] = want[1] = want[2] = '0';
        if (codes[p] == kRietLorentzian) want[5] = '0';
        EXPECT_EQ(profile_flags(p), want) << what << " phase " << p;
        EXPECT_TRUE(s.cell ? cell_flags_are_free_cell(p) : no_cell_flag(p)) << what << " phase " << p;
        for (int a = 1; a <= rietcnt.natoms(1); ++a)
          for (int m = kAtomX; m <= kAtomOcc; ++m) EXPECT_EQ(rietref.flag(atom_slot(a, m), p), 0) << what;
      }
      // A phase beyond the active ones is left alone.
      EXPECT_EQ(profile_flags(4), "00000000") << what;
      EXPECT_EQ(std::string(ff_rtrim_label(rietstrategy.step_label)), s.label) << what;
      EXPECT_FLOAT_EQ(rietpar.damping(2), 0.01f) << what;
      EXPECT_FLOAT_EQ(rietpar.damping(7), 0.1f) << what;
    }
  }
  // Orthorhombic: a, b, c free, the angles not.
  EXPECT_EQ(rietphase.free_cell(1, 1) + rietphase.free_cell(2, 1) + rietphase.free_cell(3, 1), 3);
  EXPECT_EQ(rietphase.free_cell(4, 1) + rietphase.free_cell(5, 1) + rietphase.free_cell(6, 1), 0);
  rietphase.n_phases = 1;
}

TEST_F(Strategy, ThreeSpeciesGiveTwelveStructureStepsByDecreasingSpecies) {
  plan_structure_steps();
  ASSERT_EQ(rietstrategy.n_groups, 3);
  EXPECT_EQ(rietctl.n_steps, 12);
  const std::array<int, 13> codes = {0, 1, 1, 1, 4, 2, 2, 2, 6, 3, 3, 3, 5};
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(rietstrategy.step_code[std::size_t(k)], codes[std::size_t(k)]) << k;
  // Groups of equal species, in decreasing species number, covering the atoms once.
  std::vector<int> seen(std::size_t(rietcnt.natoms(1) + 1), 0);
  int j = 0;
  for (int g = 0; g < 3; ++g) {
    if (g > 0) EXPECT_LT(rietstrategy.group_species[std::size_t(g)], rietstrategy.group_species[std::size_t(g - 1)]);
    for (int m = 0; m < rietstrategy.group_size[std::size_t(g)]; ++m, ++j) {
      const int a = rietstrategy.sorted_atoms[std::size_t(j)];
      EXPECT_EQ(std::abs(rietphase.atom_code(a, 1)) / 100, rietstrategy.group_species[std::size_t(g)]);
      ++seen[std::size_t(a)];
    }
  }
  for (int a = 1; a <= rietcnt.natoms(1); ++a) EXPECT_EQ(seen[std::size_t(a)], 1) << a;

  // The steps: which atoms and parameters each flags, and its label.
  auto symbol_of = [](int g) { return rietphase.species[0].symbol(rietstrategy.group_species[std::size_t(g)] - 1); };
  auto in_group = [&](int a, int g) {
    int first = 0;
    for (int k = 0; k < g; ++k) first += rietstrategy.group_size[std::size_t(k)];
    for (int m = 0; m < rietstrategy.group_size[std::size_t(g)]; ++m)
      if (rietstrategy.sorted_atoms[std::size_t(first + m)] == a) return true;
    return false;
  };
  for (int step = 1; step <= 12; ++step) {
    rietctl.current_step = step;
    set_structure_step_flags();
    const int code = codes[std::size_t(step)];
    const int g = code <= 3 ? (step - 1) % 4 : -1;
    std::string want;
    if (code == 1) want = "Refine x,y,z for " + symbol_of(g);
    if (code == 2) want = "Refine B for " + symbol_of(g);
    if (code == 3) want = "Refine x,y,z,B for " + symbol_of(g);
    if (code == 4) want = "Refine x,y,z";
    if (code == 5) want = "Refine x,y,z,B";
    if (code == 6) want = "Refine B";
    EXPECT_EQ(std::string(ff_rtrim_label(rietstrategy.step_label)), want) << "step " << step;
    const bool xyz = code == 1 || code == 3 || code == 4 || code == 5;
    const bool b = code == 2 || code == 3 || code == 5 || code == 6;
    int flagged = 0;
    for (int a = 1; a <= rietcnt.natoms(1); ++a) {
      const bool mine = g < 0 || in_group(a, g);
      for (int m = kAtomX; m <= kAtomZ; ++m) {
        const int f = rietref.flag(atom_slot(a, m), 1);
        if (!(mine && xyz)) EXPECT_EQ(f, 0) << "step " << step << " atom " << a;
        flagged += f > 0 ? 1 : 0;
      }
      EXPECT_EQ(rietref.flag(atom_slot(a, kAtomB), 1) > 0, mine && b) << "step " << step << " atom " << a;
      EXPECT_EQ(rietref.flag(atom_slot(a, kAtomOcc), 1), 0) << "occupancies never";
      // y of every PbSO4 site on the mirror at y = 1/4 is fixed by its site.
      if (rietprof.atom_par(kAtomY, a, 1) == 0.25f) EXPECT_EQ(rietref.flag(atom_slot(a, kAtomY), 1), 0);
    }
    if (xyz) EXPECT_GT(flagged, 0) << "step " << step;
    EXPECT_EQ(rietglob.refine_zero + rietglob.refine_background, 0) << "step " << step;
    EXPECT_EQ(profile_flags(1), "00000000") << "no profile flag in structure step " << step;
  }
}

TEST_F(Strategy, OneSpeciesGivesSixStructureSteps) {
  for (int a = 1; a <= rietcnt.natoms(1); ++a) rietphase.atom_code(a, 1) = 300 + a;
  plan_structure_steps();
  EXPECT_EQ(rietstrategy.n_groups, 1);
  EXPECT_EQ(rietctl.n_steps, 6);
  const std::array<int, 7> codes = {0, 1, 4, 2, 6, 3, 5};
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(rietstrategy.step_code[std::size_t(k)], codes[std::size_t(k)]) << k;
}

// The damping factors in force at the first cycle of each step, by
// least-squares method.  Each step is cut to one cycle: the hook clears
// the flags after recording.
TEST_F(Strategy, FirstCycleDampingByMethod) {
  struct Case {
    int method;
    float profile_first, cell_first;
  };
  for (const Case c : {Case{1, 0.1f, 0.01f}, Case{2, 1.0f, 1.0f}, Case{3, 1.0f, 1.0f}}) {
    rietopts.ls_method = c.method;
    rietpar.auto_profile = 1;
    rietpar.auto_structure = 0;
    rietctl.auto_mode = 1;
    std::vector<std::array<float, 10>> at_first;
    rietstrategy.steps.clear();
    rietstrategy.before_cycle = [&](int, int cycle) {
      if (cycle == 1) {
        std::array<float, 10> d{};
        for (int k = 1; k <= 10; ++k) d[std::size_t(k - 1)] = rietpar.damping(k);
        at_first.push_back(d);
      }
      clear_refinement_flags();
    };
    int status = 0;
    automatic_refinement(status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(at_first.size(), 9u) << "method " << c.method;
    for (const auto& d : at_first)
      for (int k = 1; k <= 10; ++k)
        EXPECT_FLOAT_EQ(d[std::size_t(k - 1)], k == 2 ? c.cell_first : c.profile_first) << "method " << c.method << " k " << k;
    ASSERT_EQ(rietstrategy.steps.size(), 9u);
    EXPECT_EQ(rietstrategy.steps[0].label, "zero, background, scale");
    EXPECT_EQ(rietstrategy.steps[8].label, "all parameters");
    // After an automatic run nothing is flagged.
    int flagged = 0;
    count_flagged_parameters(flagged);
    EXPECT_EQ(flagged, 0);
  }
}

TEST_F(Strategy, UserModeWithoutFlagsOrChangesRefusesAndRefinesNothing) {
  save_previous_parameters();
  rietpar.auto_profile = rietpar.auto_structure = 0;
  const float scale = rietprof.profile(kScale, 1);
  int status = 0;
  rietveld_controller(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rietctl.total_cycles, 0);
  EXPECT_TRUE(rietstrategy.steps.empty());
  EXPECT_EQ(rietprof.profile(kScale, 1), scale);
  const std::string listing = pc.listing();
  EXPECT_NE(listing.find("User Refinement Stage. Please set the strategy before going on !"), std::string::npos) << listing;
  EXPECT_NE(listing.find("      Weighting scheme in Rietveld Refinement #  2"), std::string::npos);
  EXPECT_NE(listing.find("      Convergence criterium - eps = 0.100"), std::string::npos);
}

TEST_F(Strategy, UserModeRunsBatchesOfCyclesUntilConvergence) {
  // Scale and zero off the truth, taken as the window's values.
  const auto& fx = rtest::Pbso4Cycles::fixture();
  rietprof.profile(kScale, 1) *= 1.08f;
  rietglob.zero() = -0.008f;
  pc.recompute();
  const float rwp_start = rietagree.Rwp;
  save_previous_parameters();
  rietpar.auto_profile = rietpar.auto_structure = 0;
  rietpar.n_cycles = 10;
  rietopts.ls_method = 3;
  rietglob.refine_zero = 1;
  rietref.flag(profile_slot(kScale), 1) = 1;
  int status = 0;
  rietveld_controller(status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(rietstrategy.steps.size(), 1u);
  const int cycles = rietstrategy.steps[0].cycles;
  EXPECT_GE(cycles, 2);
  EXPECT_LT(cycles, 10) << "converged before the end of the batch";
  // One batch: a converged run ends, an unconverged one asks, and without a
  // display the answer is No.
  EXPECT_EQ(rietctl.total_cycles, cycles);
  EXPECT_LT(rietagree.Rwp, rwp_start);
  EXPECT_NEAR(rietglob.zero(), fx.zero, 0.002);
  EXPECT_NEAR(rietprof.profile(kScale, 1) / fx.scale, 1.0, 0.01);
  const std::string listing = pc.listing();
  if (rietstrategy.converged_at_end) {
    EXPECT_NE(listing.find("User refinement completed."), std::string::npos) << listing;
    EXPECT_NE(listing.find("Convergence reached. GoF = "), std::string::npos) << listing;
  } else {
    // The line search found no shorter step that lowers chi-squared: the
    // cycles stop with the flags set, and the user is asked.
    EXPECT_NE(listing.find("Convergence NOT reached. GoF = "), std::string::npos) << listing;
    EXPECT_NE(listing.find("Do you want to continue?"), std::string::npos) << listing;
    EXPECT_GT(rietref.flag(profile_slot(kScale), 1) + rietglob.refine_zero, 0);
  }
  std::printf("[ figures  ] user cycles: %d, Rwp %.3f -> %.3f, zero %.5f (truth %.3f), scale/truth %.5f\n", cycles,
              rwp_start, rietagree.Rwp, rietglob.zero(), fx.zero, rietprof.profile(kScale, 1) / fx.scale);
}

TEST_F(Strategy, APreferredOrientationPlaneOfZeroIndicesFailsTheNextCall) {
  save_previous_parameters();
  rietpar.auto_profile = rietpar.auto_structure = 0;
  for (int k = 1; k <= 3; ++k) rietprof.po_hkl(k, 1, 1) = 0;
  int status = 0;
  rietveld_controller(status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(rietctl.total_cycles, 0);
  const std::string listing = pc.listing();
  EXPECT_NE(listing.find("Error on Preferred Orientation Plane"), std::string::npos) << listing;
}

// The atoms of one species keep the order they came in: the refined model
// a run stores (in this order) lines up again with the atoms of its list 13
// when a later run reads both.
TEST_F(Strategy, AtomsOfOneSpeciesKeepTheirOrder) {
  const std::vector<std::string> stored = {"Pb1", "S1", "O1", "O2", "O3"};
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t j = 0; j < stored.size(); ++j)
      EXPECT_EQ(rtest::Pbso4Cycles::atom_of(stored[j]), static_cast<int>(j) + 1) << stored[j] << " pass " << pass;
    order_phase_atoms_by_species(1);
  }
  // The site factors follow their atoms (O1, O2 on the mirror, O3 general).
  EXPECT_FLOAT_EQ(rietphase.site_factor(3, 1), 0.5f);
  EXPECT_FLOAT_EQ(rietphase.site_factor(5, 1), 1.0f);
}

// A batch run refines the leading atoms of the model whose species is
// known: an unassigned map peak after them (species 0) is left out, also
// when the stage before left the atom list empty and only the snapshot
// holds the model (as after %fourier).
TEST_F(Strategy, ABatchRunLeavesOutTheUnassignedPeaksAfterTheAtoms) {
  const int n = natom();
  ASSERT_EQ(n, 5);
  atomlist.coord[6] = {0.05f, 0.25f, 0.62f, 35.0f, 0.5f};
  atomlist.code[6] = 1;  // species 0, serial 1
  natom() = 6;
  ASSERT_EQ(save_atom_model(6, 1), 0);
  natom() = 0;
  int status = 0;
  const std::vector<int> atoms_refined = run_counting_refined_atoms(status);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(atoms_refined.empty());
  for (int m : atoms_refined) EXPECT_EQ(m, 5);
  int back = 0, bonds = 0;
  ASSERT_EQ(restore_atom_model(back, 1, bonds), 0);
  EXPECT_EQ(back, 5) << "the snapshot keeps the refined atoms";
}

// The unassigned peaks of a map list in height order stand anywhere: one
// at rank 2 (between Pb and the sulphur) and one at the end are left out,
// every atom with a species is refined, and the listing says how many
// peaks were left out.  The bond between two atoms follows them; the one
// to the peak goes with it.
TEST_F(Strategy, ABatchRunKeepsEveryAtomWhereverTheUnassignedPeaksStand) {
  const int n = natom();
  ASSERT_EQ(n, 5);
  std::vector<std::string> labels;
  for (int a = 1; a <= n; ++a) labels.emplace_back(atomlabels[std::size_t(a)].data(), 8);
  // Atoms 1..5 -> 1, 3..6; a peak of species 0 at 2 and at 7.
  for (int a = n; a >= 2; --a) {
    atomlist.coord[std::size_t(a + 1)] = atomlist.coord[std::size_t(a)];
    atomlist.code[std::size_t(a + 1)] = atomlist.code[std::size_t(a)];
    atomlist.serial[std::size_t(a + 1)] = atomlist.serial[std::size_t(a)];
    atomlist.disp[std::size_t(a + 1)] = atomlist.disp[std::size_t(a)];
    atomlabels[std::size_t(a + 1)] = atomlabels[std::size_t(a)];
  }
  atomlist.coord[2] = {0.31f, 0.25f, 0.12f, 900.0f, 1.0f};
  atomlist.code[2] = 1;
  atomlist.coord[7] = {0.05f, 0.25f, 0.62f, 35.0f, 1.0f};
  atomlist.code[7] = 2;
  natom() = 7;
  bondlist.count = 2;
  bondlist.bonds = {{3, 4, 0}, {2, 3, 0}};
  ASSERT_EQ(save_atom_model(7, 1), 0);
  natom() = 0;
  int status = 0;
  const std::vector<int> atoms_refined = run_counting_refined_atoms(status);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(atoms_refined.empty());
  for (int m : atoms_refined) EXPECT_EQ(m, 5);
  int back = 0, bonds = 0;
  ASSERT_EQ(restore_atom_model(back, 1, bonds), 0);
  ASSERT_EQ(back, 5) << "the snapshot keeps the refined atoms";
  for (int a = 1; a <= back; ++a) {
    EXPECT_NE(std::abs(atomlist.code[std::size_t(a)]) / 100, 0) << a;
    EXPECT_EQ(std::string(atomlabels[std::size_t(a)].data(), 8), labels[std::size_t(a - 1)]) << a;
  }
  ASSERT_EQ(bondlist.count, 1);
  EXPECT_EQ(bondlist.bonds[0][0], 2);
  EXPECT_EQ(bondlist.bonds[0][1], 3);
  EXPECT_NE(pc.listing().find("    2 peaks without a species left out of the Rietveld model;    5 atoms refined"),
            std::string::npos);
}

// The site factor of each atom comes from its site symmetry: a map peak on
// the mirror of Pnma given 1.0 enters with 0.5, an atom on a general
// position with 1.0, a partly occupied site keeps its smaller factor.
TEST_F(Strategy, TheSiteFactorComesFromTheSiteSymmetry) {
  const int n = natom();
  ASSERT_EQ(n, 5);
  const int pb = rtest::Pbso4Cycles::atom_of("Pb1"), o3 = rtest::Pbso4Cycles::atom_of("O3"),
            s1 = rtest::Pbso4Cycles::atom_of("S1");
  for (int a = 1; a <= n; ++a) atomlist.coord[std::size_t(a)][4] = 1.0f;
  atomlist.coord[std::size_t(s1)][4] = 0.3f;
  ASSERT_EQ(save_atom_model(n, 1), 0);
  natom() = 0;
  int status = 0;
  rietveld_starting_values(status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(rietcnt.natoms(1), 5);
  for (int a = 1; a <= 5; ++a) {
    const std::string label(atomlabels[std::size_t(a)].data(), 3);
    const float y = rietprof.atom_par(kAtomY, a, 1);
    const bool mirror = std::fabs(y - 0.25f) < 1e-4f || std::fabs(y - 0.75f) < 1e-4f;
    const float want = label == "S1 " ? 0.3f : mirror ? 0.5f : 1.0f;
    EXPECT_FLOAT_EQ(rietphase.site_factor(a, 1), want) << label;
  }
  (void)pb;
  (void)o3;
  release_rietveld_arrays();
}

// A strategy step whose matrix turns singular (here the Pb of the first
// structure step loses its weight, so that its coordinates have no
// derivative) ends: the listing names the step and the parameter, the
// step's parameters keep the values of the last good cycle, the strategy
// goes on with the next step, the stage stores its model and ends well.
TEST_F(Strategy, ASingularStepEndsAndTheStrategyGoesOn) {
  const int pb = rtest::Pbso4Cycles::atom_of("Pb1");
  std::vector<std::string> labels;
  std::array<float, 3> at_start{}, at_end{};
  bool in_step = false;
  rietstrategy.before_cycle = [&](int, int cycle) {
    const std::string label = ff_rtrim_label(rietstrategy.step_label);
    if (cycle == 1) labels.push_back(label);
    if (in_step && label != "Refine x,y,z for pb") {
      for (int k = 0; k < 3; ++k) at_end[std::size_t(k)] = rietprof.atom_par(k + 1, pb, 1);
      rietprof.atom_par(kAtomOcc, pb, 1) = 1.0f;
      in_step = false;
    }
    if (label == "Refine x,y,z for pb" && cycle == 1) {
      for (int k = 0; k < 3; ++k) at_start[std::size_t(k)] = rietprof.atom_par(k + 1, pb, 1);
      rietprof.atom_par(kAtomOcc, pb, 1) = 0.0f;
      in_step = true;
      return;
    }
    clear_refinement_flags();
  };
  int status = 0;
  rietveld_routine(status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(labels.size(), 21u) << "the strategy went on after the stopped step";
  EXPECT_EQ(labels[9], "Refine x,y,z for pb");
  EXPECT_EQ(at_start, at_end) << "the last good values";
  const std::string listing = pc.listing();
  const std::size_t line = listing.find(" Step  1/12 (Refine x,y,z for pb) stopped in cycle  1: singular least-squares matrix at parameter ");
  EXPECT_NE(line, std::string::npos) << listing;
  EXPECT_NE(listing.find("the parameters keep the values of the last good cycle", line), std::string::npos);
  EXPECT_EQ(listing.find("Nothing could be refined"), std::string::npos);
  EXPECT_NE(listing.find(std::string(20, ' ') + "FINAL RIETVELD PARAMETERS"), std::string::npos);
  EXPECT_EQ(rietctl.params_saved, 1);
  int back = 0, bonds = 0;
  EXPECT_EQ(restore_atom_model(back, 1, bonds), 0);
  EXPECT_EQ(back, 5);
}

// The window's Go runs the controller on the flags set; closing the window
// asks whether to save: Yes stores the parameters list and the results, No
// stores nothing; both free the stage's arrays.
TEST_F(Strategy, GoThenEndOfTheSessionSavesOnYesOnly) {
  struct Case {
    int answer;
    bool saved;
  };
  for (const Case c : {Case{2, false}, Case{1, true}}) {
    std::string error;
    if (c.answer == 1) {
      pc.close();
      ASSERT_TRUE(pc.open("GoThenEndYes", error)) << error;
    }
    ASSERT_FALSE(store_entry(13).present());
    rietprof.profile(kScale, 1) *= 1.05f;
    pc.recompute();
    save_previous_parameters();
    rietpar.auto_profile = rietpar.auto_structure = 0;
    rietpar.n_cycles = 5;
    rietref.flag(profile_slot(kScale), 1) = 1;
    const float before = rietprof.profile(kScale, 1);
    rietveld_go();
    EXPECT_NE(rietprof.profile(kScale, 1), before) << "Go refined the scale";
    EXPECT_GT(rietctl.total_cycles, 0);
    rietsession.save_answer = c.answer;
    end_rietveld_session();
    EXPECT_EQ(rietctl.params_saved, c.saved ? 1 : 0) << c.answer;
    EXPECT_EQ(store_entry(13).present(), c.saved) << c.answer;
    EXPECT_FALSE(rietwork.rn_par[0].allocated());
    EXPECT_FALSE(counts_in_rietveld_shape);
    EXPECT_EQ(guirun.rietveld_mode, 0);
    const std::string listing = pc.listing();
    EXPECT_NE(listing.find("Do you want to save parameters?"), std::string::npos);
    EXPECT_EQ(listing.find("FINAL RIETVELD PARAMETERS") != std::string::npos, c.saved) << c.answer;
  }
}

// A value the kernels cannot use, met in the middle of a batch refinement
// (shape limits at the Pearson VII pole): the program is not stopped; the
// stage ends in error with the kernel's line and stores no parameters (the
// parameters list keeps the store the stage made at its start).
TEST_F(Strategy, AKernelFaultEndsTheStageInErrorAndStoresNothing) {
  bool damaged = false;
  int stores_at_start = -1;
  rietstrategy.before_cycle = [&](int, int cycle) {
    if (cycle == 1 && !damaged) {
      stores_at_start = store_entry(13).count;
      rietphase.shape_low(1) = 0.5f;
      rietphase.shape_high(1) = 0.5f;
      damaged = true;
    }
    clear_refinement_flags();
  };
  int status = 0;
  rietveld_routine(status);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(kernel_fault_noted());
  EXPECT_EQ(store_entry(13).count, stores_at_start) << "no parameters stored after the fault";
  const std::string listing = pc.listing();
  EXPECT_NE(listing.find(" The Rietveld computation met a value it cannot use: the Pearson VII exponent of "
                         "reflection"),
            std::string::npos);
  EXPECT_EQ(listing.find("FINAL RIETVELD PARAMETERS"), std::string::npos);
  EXPECT_FALSE(rietwork.rn_par[0].allocated());
}

// A batch %rietveld in process: method 3 and both strategies whatever the
// blocks said, both switches 1 afterwards, the results kept and every work
// array freed.  The hook cuts every step to one cycle.
TEST_F(Strategy, BatchRunUsesMethodThreeAndBothStrategies) {
  rietopts.ls_method = 1;
  rietpar.auto_profile = 0;
  rietpar.auto_structure = 0;
  std::vector<std::string> labels;
  std::vector<int> methods;
  rietstrategy.before_cycle = [&](int, int cycle) {
    if (cycle == 1) {
      labels.push_back(std::string(ff_rtrim_label(rietstrategy.step_label)));
      methods.push_back(rietopts.ls_method);
    }
    clear_refinement_flags();
  };
  reset_rwpgraph();
  int status = 0;
  rietveld_routine(status);
  EXPECT_EQ(status, 0);
  // One Rwp point per cycle of the automatic steps, recorded without
  // drawing (no Rwp switch in batch).
  for (int c = 1; c <= 21; ++c) {
    EXPECT_EQ(rwpgraph.cycle[std::size_t(c)], float(c));
    EXPECT_GT(rwpgraph.rwp[std::size_t(c)], 0.0f) << c;
  }
  EXPECT_EQ(rwpgraph.rwp[22], 0.0f);
  EXPECT_EQ(rwpgraph.window_open, 0);
  EXPECT_EQ(rwpgraph.note1.rfind("Step refinement n. ", 0), 0u) << rwpgraph.note1;
  EXPECT_EQ(rietpar.auto_profile, 1);
  EXPECT_EQ(rietpar.auto_structure, 1);
  ASSERT_EQ(labels.size(), 9u + 12u);
  EXPECT_EQ(labels[0], "zero, background, scale");
  EXPECT_EQ(labels[8], "all parameters");
  EXPECT_EQ(labels[9].rfind("Refine x,y,z for ", 0), 0u) << labels[9];
  EXPECT_EQ(labels[20], "Refine x,y,z,B");
  for (int m : methods) EXPECT_EQ(m, 3);
  EXPECT_EQ(rietctl.params_saved, 1);
  EXPECT_FALSE(rietwork.rn_par[0].allocated());
  EXPECT_FALSE(rietwork.gr_dcell.allocated());
  EXPECT_FALSE(counts_in_rietveld_shape);
  const std::string listing = pc.listing();
  EXPECT_NE(listing.find("      STARTING VALUES "), std::string::npos);
  EXPECT_NE(listing.find(std::string(20, ' ') + "FINAL RIETVELD PARAMETERS"), std::string::npos);
}

// The Rwp graph of user cycles at Go: one point per cycle, equal to the Rwp
// the cycle listed; drawn in its viewer window only with the window's Rwp
// switch on; the end of the session closes that window.  With the switch
// off a later Go draws nothing and counts the graph as not shown.
TEST_F(Strategy, EachCycleAddsItsListedRwpToTheGraphAndTheSessionEndClosesIt) {
  for (const int wanted : {1, 0}) {
    std::string error;
    pc.close();
    ASSERT_TRUE(pc.open(wanted ? "RwpGraphOn" : "RwpGraphOff", error)) << error;
    reset_rwpgraph();
    const InterfaceServices saved = interface_services();
    std::vector<int> ops;
    int drawn = 0;
    interface_services().viewer_window_control = [&](int op, int, int, const char*) {
      ops.push_back(op);
      return 0;
    };
    const auto dispatch = interface_services().gfx_dispatch;
    interface_services().gfx_dispatch = [&](int& n, int code, int c1, int c2, const char* text) {
      ++drawn;
      return dispatch ? dispatch(n, code, c1, c2, text) : 0;
    };
    guirun.rwp_graph = wanted;
    rietprof.profile(kScale, 1) *= 1.06f;
    rietglob.zero() = -0.006f;
    pc.recompute();
    save_previous_parameters();
    rietpar.auto_profile = rietpar.auto_structure = 0;
    rietpar.n_cycles = 6;
    rietopts.ls_method = 3;
    rietopts.print_all_parameters = 1;
    rietglob.refine_zero = 1;
    rietref.flag(profile_slot(kScale), 1) = 1;
    rietveld_go();
    const int n = rietctl.total_cycles;
    ASSERT_GE(n, 2) << wanted;
    // The listing's Rwp of each cycle: the first "Rwp =" after its "Cycle #".
    std::vector<double> listed;
    const std::string listing = pc.listing();
    for (std::size_t at = listing.find("  Cycle # "); at != std::string::npos; at = listing.find("  Cycle # ", at + 1)) {
      const std::size_t r = listing.find("Rwp =", at);
      ASSERT_NE(r, std::string::npos);
      listed.push_back(std::stod(listing.substr(r + 5, 8)));
    }
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(n)) << listing;
    for (int c = 1; c <= n; ++c) {
      EXPECT_NEAR(rwpgraph.rwp[std::size_t(c)], listed[std::size_t(c - 1)], 0.0006) << "cycle " << c;
      EXPECT_EQ(rwpgraph.cycle[std::size_t(c)], float(c));
    }
    EXPECT_EQ(rwpgraph.rwp[std::size_t(n + 1)], 0.0f);
    EXPECT_EQ(rwpgraph.rwp[0], 0.0f);
    EXPECT_LT(rwpgraph.rwp[std::size_t(n)], rwpgraph.rwp[1]);
    if (wanted == 1) {
      // Opened by the start of the run, restored by every cycle, each
      // drawing handing back to the main area.
      ASSERT_EQ(ops.size(), static_cast<std::size_t>(2 * (n + 1)));
      EXPECT_EQ(ops[0], 2);
      for (std::size_t k = 0; k < ops.size(); ++k) EXPECT_EQ(ops[k], k % 2 == 1 ? 3 : (k == 0 ? 2 : 4)) << k;
      EXPECT_EQ(rwpgraph.window_open, 1);
      EXPECT_EQ(rwpgraph.last_shown, n);
      EXPECT_GT(drawn, 0);
    } else {
      EXPECT_TRUE(ops.empty());
      EXPECT_EQ(drawn, 0) << "nothing drawn with the switch off";
      EXPECT_EQ(rwpgraph.window_open, 0);
    }
    ops.clear();
    rietsession.save_answer = 2;
    end_rietveld_session();
    if (wanted == 1) {
      ASSERT_EQ(ops.size(), 1u);
      EXPECT_EQ(ops[0], 5) << "the session's end destroys the graph's window";
    } else {
      EXPECT_TRUE(ops.empty());
    }
    EXPECT_EQ(rwpgraph.window_open, 0);
    std::printf("[ figures  ] Rwp graph %s: %d cycles, Rwp %.3f -> %.3f\n", wanted ? "on" : "off", n, listed.front(),
                listed.back());
    interface_services() = saved;
    guirun.rwp_graph = 0;
  }
}

// A graph shown, then Go with the switch off: nothing more is drawn, and
// the graph counts as not shown (the next one opens a window).
TEST_F(Strategy, GoWithTheRwpSwitchOffClearsTheShownGraph) {
  reset_rwpgraph();
  rwpgraph.window_open = 1;
  const InterfaceServices saved = interface_services();
  std::vector<int> ops;
  interface_services().viewer_window_control = [&](int op, int, int, const char*) {
    ops.push_back(op);
    return 0;
  };
  guirun.rwp_graph = 0;
  save_previous_parameters();
  rietpar.auto_profile = rietpar.auto_structure = 0;
  rietpar.n_cycles = 2;
  rietref.flag(profile_slot(kScale), 1) = 1;
  rietveld_go();
  EXPECT_GT(rietctl.total_cycles, 0);
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(rwpgraph.window_open, 0);
  interface_services() = saved;
}

}  // namespace
}  // namespace pulx
