// The stored operators of a space group as the map routines read them: the
// sparse rotation rows and the translations of the first n_sym operators,
// in the layout of symblock.sym_rows and symblock.sym_trn_copy.
//
// The map routines take this view so that the numerical library does not
// link against the project store library (which builds on it); their
// plain forms, which read the current space group of symblock, are inline
// and compiled where they are called.
#pragma once

#include <cstdint>

#include "store/symblock.h"

namespace pulx {

struct MapSymmetry {
  int n_sym = 0;
  const std::int32_t (*rows)[3][2] = nullptr;  // [n-1][row-1][slot-1]
  const float (*trn)[3] = nullptr;             // [n-1][axis-1]
};

// The current space group.
inline MapSymmetry current_map_symmetry() {
  return {symblock.n_sym, symblock.sym_rows, symblock.sym_trn_copy};
}

// h' = h R_j for stored operator j (1-based), h a row vector: for each row
// m and each non-zero sparse entry c of it, sign(c) h_m is added to
// component |c| of h'.
void apply_operator_to_indices(const MapSymmetry& sym, int j, const int h[3], int out[3]);
// The phase angle 2 pi h.t_j (radians).
double translation_angle(const MapSymmetry& sym, int j, const int h[3]);

}  // namespace pulx
