// What the labelling stage reads besides the store (the atoms of a
// fragment file, which may carry unlabelled peaks) and what it leaves for
// others: the listing of the labelled model, the species the dialog offers
// and the phase set whose heavy atoms fitted the pattern best.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// Reads "label x y z [B [occupancy]]" lines of the fragment file open on
// |unit| into the atom list, heaviest species first.  A label of one or
// two characters beginning with q is a peak without species (code 0,
// listed last, type "Q"); another label naming no species of the content
// is left out.  Atoms go onto their special positions with occupancy
// 1 / site order.  Returns 0, or -1 when the file holds no atom.
int read_labelling_fragment(int unit);

// The model listing of the labelling (print level above 1): the heading,
// one line per atom from its `peakspec` word, special positions applied,
// and the table of restrictions of the atoms on special positions.  Mode 1
// then compares the model with the reference structure (the reference
// switch of `jobopts` on and "<struct>.fra" there; otherwise nothing).
void labelling_listing(const std::string& name, int mode);

// The species symbols of the content into `dialog_symbols` (two
// characters each, list order); returns how many have Z above 10 (X-rays)
// or above 0 (neutron data).
int count_heavy_species();
extern std::string dialog_symbols[9];

// The cycle 1..10 whose stored chi value is the lowest nonzero one (the
// earlier on a tie), 0 when none is stored.
int best_chi_cycle();

}  // namespace pulx
