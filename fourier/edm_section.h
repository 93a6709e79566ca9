// Electron density modification: cycles of map synthesis, density
// truncation and inverse transformation refine and extend the phases of a
// set; the E-map recycling turns the improved map into a trial structure,
// and the final interpretation lists it in the " Final  results" table.
#pragma once

#include "fourier/edm_blocks.h"

#include <array>
#include <map>
#include <tuple>
#include <vector>

#include "store/pattern_lists.h"

namespace pulx {

// What edm_read_reflections keeps for the loading: the E list of list 7
// with the set's phases and weights, and list 6 by indices.
struct EdmLists {
  std::vector<int> h, k, l, restriction;
  std::vector<float> e;
  std::vector<std::int32_t> phase;
  std::vector<float> weight;
  int n0 = 0;  // phased reflections of the set
  std::map<std::tuple<int, int, int>, std::array<std::int32_t, kExtrInfoRecord>> pattern;
};
extern EdmLists elist;

// Keeps, among the first n_use weights, those not below the nth largest
// (work_a: the sorted copy, work_b: a plain copy); the others become 0.
void cut_weights_below_nth(EdmArrays& a, int n_use, int nth);

// The EDM run for phase set `current_set` (the entry of the set table;
// `slot` the set number stored there).  status -1 on failure with its
// message.
void edm_section(int current_set, int slot, int& status);

// Lists 7 and 6, the recycling reflections and the grid.  The E list
// (index code, |E|, restriction code) and the pattern reflections (list 6)
// are kept for edm_load_reflections.  -1 on a failure.
int edm_read_reflections(int slot);

// Fills the work arrays (flag 1; nothing otherwise): the E list with the
// phases and weights of the set, each reflection's pattern partner (by
// indices) with its f_obs, e_free_mark, s2 and info_code; a reflection
// without a partner gets f_obs 0, e_free_mark 0, info_code 0, its own s2
// and no link.
void edm_load_reflections(int flag, EdmArrays& a);

// The passes of cycles and the E-map recyclings; negative when the peak
// search of a recycling could not run.
int edm_passes(EdmArrays& a);

// One cycle (i of pass p) on the first `count` reflections; count becomes
// n_ref.  mode: truncation mode (1 or 2).
void edm_cycle(int i, int p, int mode, int delta, int& count, EdmArrays& a);

// The " Final  results" table of the model (heights scaled for X-ray data
// so that peak 1 is 100 x the largest atomic number; a first height of 0
// leaves them as they are).
void edm_final_results();

}  // namespace pulx
