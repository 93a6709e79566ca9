// The current model as prior information for a new extraction:
//   write_fragment_fc_file  the share of the scattering the model explains
//                           per reflection, w^2 = S_model / S_cell (or 1
//                           with "fcal", which also writes "<struct>.fc":
//                           h k l, w, the prior value, the phase), stored
//                           as list 6's per-reflection value with the
//                           prior-information code 1;
//   write_difference_files  "<struct>.fstar" (two "Differenza" lines, then
//                           h k l, S_cell, S_model / S_cell, |Fc|^2) and
//                           "<struct>.frg" (the model's atoms that have a
//                           species), list 6 marked with the code 2.
// S_cell and S_model sum (atoms of the species in the cell) f^2 at the
// reflection's (sin theta / lambda)^2; the model's atoms count M x
// occupancy each (M the operators x centring), truncated after each atom.
// A file that cannot be opened gives the message box, status -1, and
// leaves list 6 and the prior-information code as they were.
#pragma once

#include <string>

namespace pulx {

int write_fragment_fc_file();

struct DifferenceFiles {
  float model_fraction = 0.0f;  // S_model / S_cell of the last reflection
  std::string fstar_name, frg_name;
  int atom_count = 0;           // twice the number of model atoms
};
int write_difference_files(DifferenceFiles& out);

}  // namespace pulx
