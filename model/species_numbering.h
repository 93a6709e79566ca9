// Change of species and renumbering of the picked atoms: new labels from
// the species symbol and the species' serial counter, or consecutive
// numbers with the species symbol or a user prefix, refusing a label that
// a displayed atom already bears.
//
// Labels: at most 8 characters, composed in a 9-character field with the
// blanks removed, the first character "X" when longer.  Species form: the
// symbol as 2 characters and the number in 7 digits, first letter upper
// case ("c", 12 -> "C12").  Prefix form: the prefix cut to 8 minus the
// number's digits; a shorter cut holds for the later atoms of the command.
#pragma once

#include <string>

#include "store/atom_model.h"

namespace pulx {

// The nine per-species counters (`labelcounters`) set to the highest
// serial of each species in the atom list.
void reset_species_counters();
// The species-form label of species s (1-based) and number n.
std::string species_form_label(int s, int n);
// The picked points take species s: code sign(c) x ((|c| mod 100) + 100 s)
// (a marked atom stays marked), a new label, the species' colour and radii
// on every copy (hidden copies stay hidden), the listing and the status.
void change_atom_species(int s);
// Renumbers the picks from `first` (prefix empty: the species form).  The
// model is committed first; each pick follows its atom through the
// commit, and a pick of a symmetry copy or of a deleted atom refuses the
// command (false, with a message naming it, nothing relabelled).
bool renumber_atoms(int first, const std::string& prefix);
// The labels of the picks from `first` (species_or_flag < 1) or of atom
// index_or_first as species species_or_flag; ok becomes false when a
// candidate label was already displayed (the "E R R O R" box).
void compose_new_labels(int index_or_first, int species_or_flag, const std::string& prefix, bool& ok);
// The first display point 1..NDISP whose label is `label` (blank-padded
// comparison), 0 when none.
int find_display_label(const std::string& label);

}  // namespace pulx
