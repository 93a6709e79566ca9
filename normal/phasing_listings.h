// Listings of the reflections the normalisation hands to the phasing
// stages: the largest and smallest E values, the partial-structure table
// and the sub/superstructure marks under pseudo-translational symmetry.
#pragma once

#include <array>

#include "normal/e_values.h"

namespace pulx {

// Positions first+1 .. last of the sorted columns, two per line; nothing
// when first equals last.  reference: the reference-structure switch.
void list_phasing_reflections(const NormColumns& col, int first, int last, bool reference);

// Positions 1 .. nref marked 'S' (substructure) or 'W' when one of the
// conditions (a, b, c, modulus above 1) is not met by h, k, l.
void list_substructure_reflections(const NormColumns& col, int nref, const std::array<int, 12>& conditions);

// The partial pass: the nref largest and nzro smallest of the n
// reflections with E', Ep, the partial phase and E.
void list_partial_reflections(const NormColumns& col, int n, int nref, int nzro, bool reference);

}  // namespace pulx
