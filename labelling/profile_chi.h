// The profile chi value of a structure model against the measured
// pattern: the structure factors of the model's atoms for every reflection
// of the pattern list, the calculated profile built from the prepared
// profile shapes, one scale to the counts above background and the
// weighted misfit over the covered points.  A lower value is a better
// model; nothing of the model is changed.
//
// The tables come from load_fit_data and prepare_profile_tables
// (dspace/).  The scale k goes to extrset.scale, the observed sum over the
// covered points to reflprof.observed_sum.
#pragma once

namespace pulx {

// The chi value of every atom 1..N of the atom list with a nonzero code.
// Returns 0, or -1 with a message when the pattern tables are not there
// (chi is then 0).  first is not read.
int model_structure_factors(int first, float& chi);
// The same over the atoms list[1..N] (N the current atom count; list[0]
// is not read): a zero entry or an atom whose code is 0 is skipped.
int listed_atoms_chi(int first, const int* list, float& chi);

// Time spent in the chi values and in the heavy-atom selection (its own
// chi value included), summed over calls; the benchmark reads it.
struct LabellingClock {
  double chi_seconds = 0.0;
  int chi_calls = 0;
  double selection_seconds = 0.0;
};
extern LabellingClock labelclock;

// The scale of step 4 alone: S_d / S_c, 0 when -1e-8 <= S_c <= 1e-9.
double profile_scale(double s_calc, double s_obs);

}  // namespace pulx
