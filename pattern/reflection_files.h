// Reflection input of a reflection job: the observed reflection file (h,
// k, l, FWHM, intensity per record, ">" lines marking records to decode),
// lists with overlap codes, their checks against the cell and the space
// group, the listing of unmeasured reflections, and the reference F(calc)
// table that gives each reflection the F(calc)^2 and phase of a known
// structure.
#pragma once

#include <string>

namespace pulx {

// Reads, checks and lists the reflections into `xrefl` (sorted by
// two-theta) and sets reflcnt.nref.  max_refl is 3000.  status -1 on failure.
void read_observed_reflections(const std::string& input_name, const std::string& input_format,
                               int max_refl, int& status);

// The reader for lists with overlap codes: values_per_record reflections of
// five items (h, k, l, intensity, overlap code) per record.
void read_overlap_reflections(const std::string& input_name, const std::string& input_format,
                              int max_refl, int values_per_record, int& status);

// Removes symmetry-equivalent duplicates from the first `count` rows of
// `xrefl`, lists the statistics and sets nref, the rho range of `reflcnt`
// and the largest indices.  status -1 on an inconsistency.
void check_input_reflections(int count, int& status);

// Lists the allowed reflections of the observed rho range that the input
// lacks (uses the duplicate table of check_input_reflections).
void list_unmeasured_reflections();

}  // namespace pulx
