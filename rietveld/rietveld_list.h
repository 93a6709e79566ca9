// The Rietveld parameters list (list 13) as this stage keeps it.  The
// store writes and reads the list's frame (store/pattern_lists.h); the
// binding here fills its common part and the section of a phase from the
// Rietveld blocks, and puts them back, through one table of fields that
// the writer and the reader share.
//
// Common part: word 7 the background type, word 9 the number of
// background coefficients, word 10 the number of phases, word 11 the
// automatic-background switch, word 12 `rietctl.params_saved`; the items
// are the 39 global values (background coefficients, zero) and the
// background origin; the three further words the doublet switch, the
// weighting scheme and the convergence criterion; then the background
// points of `backpts`; the last word `rietctl.auto_mode`.
// Phase section: the atom count, the profile code, the Le Bail switch, the
// planes in use, the profile record (44), the cell (6), G1 and G2 (6), the
// plane indices (9), the six further words, the FWHM and shape limits,
// the anisotropic switch and its six word flags, then x, y, z, B and the
// occupancy parameter of every atom; the title is the job title.
//
// The atoms of a stored section are put back only when the phase holds
// the same number of atoms (the model the stage took them from); otherwise
// the phase keeps its model's atoms and a listing line says so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pulx {

// One entry of the field table: `count` 32-bit words from `at`.
struct RietListField {
  std::string name;
  std::int32_t* at;
  int count;
};
// Visits the items of the common part, then (phase >= 1) the section of
// the phase for `atoms` atoms, in the order the list keeps them.
void for_each_rietveld_list_field(int phase, int atoms, const std::function<void(const RietListField&)>& visit);

// Binds storelinks.gather_rietveld / restore_rietveld.
void bind_rietveld_store_links();

// load_rietveld_list(phase) and the check of its words; status -1
// (reported) when the stored words do not fit the table.
int load_rietveld_parameters(int phase);

}  // namespace pulx
