// The %zmatrix stage (command code 20): completes a partly located
// structure with groups of atoms known as Z-matrices (rings, chains and
// cycles of one species hung on located atoms).
//
// The stage loads the crystal data, the counts and the reflections of the
// project store, reads its directives (dspace/search/zmatrix_directives.h),
// imports a fragment file when one is named, takes the model (snapshot or
// list 15), keeps 80 % of the pattern points for its figure of merit
// (dspace/search/zmatrix_fom.h) and runs five sweeps: in each, every group
// is placed in turn (dspace/search/group_placement.h) from the input
// model; a sweep that placed them all gives one solution in `solstore`.
// The solutions are ranked by erreint (the first of equal values first),
// up to five are listed and the best becomes the run's model (snapshot and
// atom list).  With "auto" the stage turns the located model into Z-matrix
// chains instead and returns.
//
// Status: 0 done; -1 with its message otherwise (no counts, no model, a
// directive error, an unreadable fragment file, profile tables that cannot
// be built, no sweep giving a solution: "  No feasible solutions").  Every
// return frees the stage's arrays, puts the point count back and stops its
// CPU timer.
#pragma once

#include <string>
#include <vector>

namespace pulx {

inline constexpr int kZmatrixSweeps = 5;
inline constexpr int kZmatrixListed = 5;      // solutions listed
inline constexpr int kZmatrixModelAtoms = 500;

// The directive lines come from the running command, or from `lines`.
void zmatrix_routine(int& status, const std::vector<std::string>* lines = nullptr);

// Puts zmatrix_routine in the stage table under %zmatrix.
void register_zmatrix_stage();

}  // namespace pulx
