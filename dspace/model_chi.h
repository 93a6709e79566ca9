// The profile chi of the current model against the pattern, on which every
// figure of merit of the direct-space search rests, and the computation it
// shares with the labelling stage's chi value: the structure factors of a
// set of atoms for every reflection and the calculated profile they give.
//
// The tables come from load_fit_data and prepare_profile_tables
// (dspace/fit_data.h, dspace/profile_tables.h).
#pragma once

#include <cstdint>
#include <vector>

namespace pulx {

// Where the weight of an atom in the structure factors comes from.
enum class AtomWeights {
  // The scattering term of the prepared tables (`Calcfig`) times the
  // occupancy: the atoms the tables were prepared for.
  term_table,
  // Afresh from the scattering factors of the tables: |f| with the sign of
  // the peak height (f as stored while known atoms are in use), times the
  // lattice-centring factor, exp(-B s^2) and the occupancy.
  form_factors,
};

// Reflections at or below this two-theta take no part.
inline constexpr float kAllReflections = -1.0e30f;
// Two-theta above which a reflection takes part in the profile chi of the
// model (`model_chi`) and so in the figure of merit.
inline constexpr float kFomTthLimit = 10.0f;

// For every reflection 1..nref: A and B (reflprof.a, reflprof.b) of the
// atoms `atoms` (atom-list numbers, in that order), 0 for a reflection at
// or below `tth_limit` (degrees); then the calculated profile (Conteggi
// column 3) of points 1..npoints: sum over the reflections above the limit
// with a profile window of m (A^2 + B^2) LP times their profile values.
// The caller checks that the tables are there.
void structure_factors_and_profile(const std::vector<int>& atoms, float tth_limit, AtomWeights weights,
                                   bool known_atoms = false);

// The two halves of structure_factors_and_profile: adds the terms of
// `atoms` to a(i) and b(i) (i = reflection, arrays from index 0) of every
// reflection above the limit, atom after atom (the sums come out as one
// pass over all the atoms gives them); the calculated profile from A and B
// of `reflprof`.
void accumulate_structure_factors(const std::vector<int>& atoms, float tth_limit, AtomWeights weights,
                                  bool known_atoms, float* a, float* b);
void profile_from_structure_factors(float tth_limit);

// The profile chi of atoms 1..NATOM with a non-zero code over the
// reflections above 10 degrees, their terms taken from the tables:
//   S = sum of the calculated profile over the points taking part
//   (Conteggi column 5 >= 1); chi = 1.0 when |S| <= 1e-8, otherwise
//   chi = sqrt( sum w (g - (S2 / S) ycalc)^2 / S1 ),
// g = observed - background, w the point weight, S1 and S2 the sums of the
// tables.  Returns 0, or -1 with a message (chi 1.0) when the tables are
// not prepared or the model holds more atoms than they have terms for.
int model_chi(float& chi);

// The chi of the calculated profile that Conteggi column 3 now holds
// (the formula above, 1.0 when its sum over the points taking part is 0):
// the second half of model_chi, shared with the chi of the extracted
// intensities and the errep of the Z-matrix stage.  The caller checks that
// the tables are there.  Where the processor has AVX2 the sums are taken
// in interleaved lanes and the figure is kept only when their error bounds
// show it is the float the sums in point order give; otherwise, and on
// other processors, the sums are taken in point order.
float profile_chi();

// How many figures fell back on the sums in point order (tests, benches).
std::uint64_t profile_chi_ordered_sums();

}  // namespace pulx
