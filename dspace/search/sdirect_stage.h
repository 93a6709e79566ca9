// The %sdirect stage (command code 15): a structural model placed in the
// cell by simulated annealing against the powder pattern.
//
// The stage loads the crystal data, the counts and the reflections of the
// project store, reads its directives (dspace/search/sdirect_directives.h),
// takes the model (a fragment file, or the snapshot or list 15), keeps 80 %
// of the pattern points, prepares the profile tables and runs the annealing
// (dspace/search/simulated_annealing.h) once, or three times for auto -3
// (with -2, -1 and 0).  After a good annealing the best model (the moving
// atoms, then the added atoms of a modp file) is relabelled and saved as the
// run's model, so that %menu and the later stages take it.
//
// Status: 0 done; -1 after "No counts in direct acces file", "No
// coordinates in direct access file" (no model in the store and no model
// file to import), a directive error, a fragment file
// that cannot be read, or a failed annealing.  Every return after the fit
// data were loaded frees the stage's arrays and puts the full point count
// back into `npoints`.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// The directive lines come from the running command, or from `lines`.
void direct_routine(int& status, const std::vector<std::string>* lines = nullptr);

// The lines of the last %sdirect command that named a model file (modlf or
// modle): the Fourier stage's entry reads them again.
const std::vector<std::string>& model_import_directives();

// Puts direct_routine in the stage table under %sdirect, and in the Fourier
// stage's hook for its model-import entries.
void register_sdirect_stage();

}  // namespace pulx
