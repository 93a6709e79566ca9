// R groups on rhombohedral axes, and the test that selects that setting.
#pragma once

#include <string_view>

namespace pulx {

// Fills symblock with the operators of R 3, R -3, R 3 m, R 3 c, R 3 2,
// R -3 m or R -3 c on rhombohedral axes (the symbol in symblock decides):
// the identity and the threefold rotations about [111] as operators 1-3,
// and for the longer symbols three more (twofold axes, or mirrors with the
// translation 1/2 on all axes for the c forms).  Sets n_sym (3 or 6),
// crystal_system 7 and centric; returns 0.  Any other symbol is no R
// group: -1, with the identity alone in symblock.  It sets neither the
// lattice word nor the sparse rows.
int rhombohedral_axes_operators();
// The name the crystallographic library uses for the same builder.
inline int build_rhombohedral_operators() { return rhombohedral_axes_operators(); }

// flag := 1 when the symbol's first character, lower-cased, is "r" and the
// cell (a, b, c, alpha, beta, gamma) has |b - c| < 0.1 and
// |beta - gamma| < 0.1; otherwise flag is left as it was.
void is_rhombohedral_setting(std::string_view symbol, const float cell[6], int& flag);

}  // namespace pulx
