// The two ways the Rietveld stage refines: the automatic strategy, a fixed
// sequence of steps each with its own refinement flags and up to 50
// least-squares cycles (the profile strategy: nine steps on zero,
// background, scale, cell and profile; the structure strategy: the
// coordinates and B species group by species group, then of all atoms),
// and the user cycles on the flags set in the window.
//
// Routines with a status set it negative when a cycle could not be built;
// an automatic step that fails ends and the strategy goes on with the next
// step, the status staying negative; a user run ends at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The structure-step plan of phase 1 and what the strategies report.
struct RietStrategy {
  // Phase 1's atoms sorted by decreasing species number, the size and the
  // species of each group, the number of groups g and the step codes
  // (1 x,y,z of a group, 2 B of a group, 3 x,y,z,B of a group, 4 x,y,z of
  // all, 5 x,y,z,B of all, 6 B of all; 1-based, 3g + 3 entries).
  std::vector<int> sorted_atoms;
  std::vector<int> group_size;
  std::vector<int> group_species;
  int n_groups = 0;
  std::array<int, 31> step_code{};
  int group_counter = 0;
  // The label of the current step (80 characters, blank-padded) and the
  // two status texts of the window ("Step refinement n. ..." and the label).
  std::string step_label = std::string(80, ' ');
  std::string status_step, status_label;
  // One record per step run: its label, the parameters refined and the
  // cycles it took (for the listing of the figures and the benchmarks).
  struct StepRecord {
    std::string label;
    int nref = 0;
    int cycles = 0;
    int status = 0;
  };
  std::vector<StepRecord> steps;
  // Whether the last count of refined parameters of an automatic run was 0
  // (its end box then says the convergence was reached).
  bool converged_at_end = false;
  // The automatic steps stopped by a singular matrix and the cycles that
  // ended well, counted from the start of the controller's run: with none
  // of the latter nothing could be refined.
  int singular_steps = 0;
  int refined_cycles = 0;
  // Called before each least-squares cycle with the step and the cycle
  // (tests record the flags and damping factors in force).
  std::function<void(int step, int cycle)> before_cycle;
};
extern RietStrategy rietstrategy;
void reset_rietstrategy();

void automatic_refinement(int& status);
void user_refinement(int& status);
// The flags of profile step rietctl.current_step (1-9) in every phase.
void set_profile_step_flags();
// The species groups of phase 1 and the structure step table; n_steps = 3g + 3.
void plan_structure_steps();
// The flags of structure step rietctl.current_step.
void set_structure_step_flags();
// With the GUI: the pattern redrawn when cycle is a multiple of the redraw
// interval or equals rietpar.n_cycles.
void refresh_pattern_plot(int cycle);

// The user-mode question at the end of a batch of cycles without
// convergence: 1 Yes (another batch), 2 No.  Without a display it stays No.
inline constexpr int kContinueYes = 1;

}  // namespace pulx
