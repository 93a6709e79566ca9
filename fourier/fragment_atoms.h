// Known atoms from a fragment file: the atom list of a model that starts
// the Fourier recycling instead of an E-map.
#pragma once

namespace pulx {

// Reads the fragment file on the auxiliary unit: unit positive, a layout
// line of column codes first (1 x, 2 y, 3 z, 4 height, 5 occupancy word,
// 6 label (first column only), 7 ignored); unit negative (the "frag"
// directive), lines "label x y z [B [occupancy]]".  A label gives the
// species of its element (`reduced_label`: "O12" oxygen, "CL3" chlorine);
// a label longer than two characters whose element is no species counts
// as carbon, a shorter one drops its line.  Fills the atom list in
// order of species weight, saves the model and prints the box.  The unit
// word is made positive.  Returns 0, or -1 on a bad layout line.
int read_fragment_atoms(int& unit);

}  // namespace pulx
