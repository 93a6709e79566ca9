// The labelling stage (%changelabel, command code 18): which peaks of the
// model (or of a fragment file) are the heavy atoms of one or two given
// species, each proposal judged by its profile chi value against the
// measured pattern, the accepted model handed back to the store.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// The stage.  status: 0 when it ran (also when the input labelling was
// kept), -1 on an error.  Every return after the pattern was loaded frees
// Conteggi, CalcProfile and Calcfig and puts npoints back.
void labelling_routine(int& status);
// The same with the directive lines given (tests; null reads the command's).
void labelling_routine(int& status, const std::vector<std::string>* lines);

// m_HH (4 when the heaviest species of the content is silicon, else 3)
// and the listing of the input atoms.
int labelling_input_list();
// Atoms by decreasing species number, each species in its former order,
// unlabelled atoms last; every code made zero or positive.
void sort_atoms_by_label_species();
// The element symbol of a label: first word, lower case, two characters
// when the second is a letter, blank-padded to 8 (C(12) -> c, Si4 -> si).
std::string reduced_label(const std::string& label);

// Puts %changelabel into the stage table.
void register_labelling_stage();

}  // namespace pulx
