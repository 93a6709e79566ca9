// Small counting rules of the normalisation stage: the listing mode, the
// number of Wilson shells, the default number of reflections to phase and
// the final counts of strong and weak reflections kept for phasing.
#pragma once

#include "core/gfx_gateway.h"  // nint

namespace pulx {

// Mode from the list-6 head counts p (reruns with pseudo-translation
// information) and e (reruns with the probabilistic |E| estimation):
// max(p, e), and 2 whenever e is 2.  0 and 2 show everything, 1 also hides
// the final statistics, 3 and above hide banner and display.
int normalisation_mode(int p, int e);
// True when the mode shows the banner, the Wilson display and separators.
inline bool mode_shows_all(int mode) { return mode == 0 || mode == 2; }

// min(30, trunc(8 log10(0.05 max(n, 100) + 0.5))): 5 up to 100
// reflections, 17 for 3000.
int wilson_shell_count(int n);

// Default number of largest E values to phase for N atoms in the cell,
// centric flag c (0/1), o listed operators without inversion and centring,
// L lattice-centring translations.
int default_nref(int atoms_in_cell, int centric, int n_ops, double lattice_points);

// The counts after the E values are known.
struct PhasingCounts {
  int nref = 0;
  int nzro = 0;
};
// nref_asked / nzro_asked: the values of the directives or the default
// rule; strong / weak: counts of kept reflections with E' > 1 (and a
// non-negative partial modulus) and E' <= 0.3; kept: reflections in the
// s2 window.  pseudo_in_force: pseudo-translation conditions are in force
// (state above 0); first_of_two_pass: the ordinary pass of a run whose
// partial pass follows (the pseudo rule is not applied then).
PhasingCounts final_phasing_counts(int nref_asked, int nzro_asked, int strong, int weak, int kept,
                                   bool pseudo_in_force, bool first_of_two_pass);

}  // namespace pulx
