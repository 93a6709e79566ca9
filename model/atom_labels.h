// Labels of the atoms of the structure model: the element symbol of the
// atom's species and a running number per species ("C12", "O3"), "Q" and
// a number for a peak without species, digits only for species 9.
#pragma once

#include <array>
#include <string>

namespace pulx {

// The nine per-species label counters: counter s (1..8) numbers the atoms
// of species s; counter 9 is shared by species 9 and the peaks (species 0).
struct LabelCounters {
  std::array<int, 10> count{};  // 1-based
};
extern LabelCounters labelcounters;
void reset_label_counters();

// The label of atom i of `atomlist` for a new atom of `species` (0 a peak,
// 1..8 a species of the content, 9 no element symbol).  The counter of the
// species advances; with mode 0 or below the new count is the number and
// becomes the atom's serial, with mode >= 1 the serial of atom `mode` is
// used.  Blanks are removed; at most 8 characters.
std::string make_atom_label(int i, int mode, int species);

// Renumbers atoms first..last: counters cleared, then every atom gets the
// label of its species (|code| / 100) and the serial of that label.  The
// codes are not changed.
void relabel_atom_range(int first, int last);

}  // namespace pulx
