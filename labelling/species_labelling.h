// The species of the chosen heavy atoms: one species accepted when its
// chi value is not clearly worse than the sublist's (further candidates
// tried for a single atom), or two species split by a greedy colouring
// along the heavy-heavy contacts from every start, the lowest chi value
// winning among the colourings that give the directive's counts.
#pragma once

#include <string>

namespace pulx {

// The labelling chi values of %choice runs, one per phase set (cycle).
struct ChiCycle {
  float chi[11] = {};  // entries 1..10
  int cycle = 0;
};
extern ChiCycle chicycle;
void reset_chicycle();

// Labels of the sublist atoms (8 characters, case kept).
std::string atom_label(int i);
void set_atom_label(int i, const std::string& label);

// Gives the chosen atoms L(1..N_L) their species and judges the result.
// Returns 0, or -1 when no two-species colouring matched the directive
// (the warning is on the listing) or more than 50 atoms are to be
// coloured.  choice: the %choice switch (records the heavy atoms' chi).
int label_heavy_atoms(bool choice);

// The pieces, for the tests.
std::string demoted_label(const std::string& label, bool two_species);
void demote_species_labels();
void codes_from_labels();
void order_by_heavy_contacts();
// A proposal is accepted when its chi value is below chi0 + 0.06.
bool labelling_accepted(float chi, float chi0);
// The colouring of trial t (start position t) into marks: 1 sym1, 2 sym2,
// 0 not coloured; counts of each.
void colour_from(int start, std::string* slot, int& n_sym1, int& n_sym2);

}  // namespace pulx
