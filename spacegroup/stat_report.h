// The report "stat.spg" of the space-group determination: the crystal
// system found from the cell and, for every reflection class and every
// condition in use, the statistics of the reflections that violate and
// satisfy it, with the symmetry element the condition points to.
#pragma once

#include <string>

namespace pulx {

inline constexpr int kStatReportUnit = 80;

// The symmetry-element codes of every (class, condition) for a Laue code
// (into `sgdet`); code 42 is the neutral "  ______".
void set_symmetry_element_codes(int laue_code);
// The 18-character text of a symmetry-element code 1..45 (blank otherwise).
std::string symmetry_element_text(int code);
// The number of classes the report lists for a Laue code (7, 10 or 13).
int reported_class_count(int laue_code);

// Writes "stat.spg" in the working folder from the last statistics pass.
// When the file cannot be opened, the listing says so and the file is
// skipped; the listing's own line comes in any case.
void write_stat_spg_report(int laue_index);

}  // namespace pulx
