// Electron density modification and the E-map recycling after phasing:
// the state words they share with the peak search of the E-map recycling,
// and the per-reflection work arrays of one EDM run.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pulx {

inline constexpr int kScheduleSlots = 90;

struct EdmRun {
  int edm_entered = 0;  // 1 once EDM has loaded its reflections (0 from the store's opening)
  // Flags of the E-map recycling.
  int stop_flag = 0;          // ends EDM, the E-map recycling and the map loop at once
  int recycle_stop_flag = 0;  // a recycling cycle reached the "stopf" count
  int final_stop_flag = 0;    // the final stage reached the "stopf" count
  int final_stage_flag = 0;   // the final stage runs (read by the peak search)
  int emap_runs = 4;          // E-map recyclings EDM may call
  int idel_value = 5;
  int display_map = 0;        // the peak search serves a display map
  // Cycle schedule: sched_atoms[j], sched_refl[j] for j = 1 .. sched_count.
  std::array<float, kScheduleSlots + 2> sched_atoms{};
  std::array<float, kScheduleSlots + 2> sched_refl{};
  int sched_count = 0;
  // Recycling words.
  int recycle_step = 0;
  float emap_r_previous = 1.0f;
  float emap_r_before = 1.0f;
  int recycle_nref = 0;
  int final_stage_mark = 0;
  int recycle_cycle_counter = 0;
  int peaks_wanted = 0, peaks_filling = 0, peaks_last = 0;
  float previous_r = 1.0f;
  // Reflection counts of the E list.
  int n_large = 0, n_ref = 0, n0 = 0;
  // The origin-shift area of the reference-structure diagnostics.
  float shift_area[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Test hooks: the E-map kernel fails at this call (0: never); the work
  // arrays of EDM fail to allocate (1: the reflection arrays).
  int fail_kernel_at = 0;
  int kernel_calls = 0;
  int fail_allocation = 0;
};

// The reference-structure diagnostics of EDM and the E-map recycling (only
// with the reference switch at 1): the phase-difference synthesis with
// `code` over reflections 1..count and the phase-error distribution by
// weight; `drop_small` leaves out weights below 0.01.
struct EdmArrays;
void edm_phase_diagnostics(int code, int count, EdmArrays& a, const char* label, bool drop_small);
extern EdmRun edmrun;
void reset_edmrun();

// The E list (sorted by decreasing |E|) and its work arrays, 0-based.
struct EdmArrays {
  int n = 0;
  std::vector<std::int32_t> hkl;  // 3 per reflection
  std::vector<float> e_obs, e_saved, f_obs, s2, weight, zero_col, eps, work_a, work_b, weight_mask;
  std::vector<std::int32_t> phase, phase_code, e_free_mark, info_code;
  std::vector<float> shared_fo;   // shared Fo of the pattern partner (kernel)
  std::vector<float> map;         // nx ny (nz + 2)
  // Pattern reflection (index into recycling.refl) -> E reflection, -1 none.
  std::vector<int> e_of_pattern;
  // Allocates every array for n reflections and the map of mapgrid's grid;
  // false when an allocation fails.
  bool allocate(int n_reflections);
  void release();
};

// Saved codes, occupancies and heights of the peaks of a recycling step.
struct EmapPeakScratch {
  std::vector<std::int32_t> code;
  std::vector<float> occupancy, height, density_ratio;
};
extern EmapPeakScratch emapscratch;

}  // namespace pulx
