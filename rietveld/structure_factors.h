// Structure factors of a Rietveld phase: |F| of every reflection from the
// atoms that phase_to_atom_list has put into the atom list, and the
// derivatives of |F|^2 with respect to the Bragg angle and to x, y, z, B
// and occupancy of every atom.
//
// Every sine and cosine comes from the 0.01-degree table of `consts`
// (entry k = sin((k - 1) 0.01 degree), the cosine 9000 entries on): the
// argument u = h.R.x + h.t + 1000 (kept in double precision, so that a
// shift of a coordinate by j / 36000 moves the entry by exactly j h) gives
// k = trunc(frac(u) 36000 + 0.5) + 1, 36001 -> 1, k < 1 -> k + 36000.
//
// The form factor is the species block's (species.form_factor: c + sum
// a e^(-b s^2) for X-rays, the scattering length for neutron data).  The
// species block holds no anomalous terms, so f' = f'' = 0 and the phase's
// anomalous switch stays off; the A'' and B'' sums are kept, switched off.
//
// The occupancy coupling coefficients of `rietsites` are set to 1.0 by
// find_shared_sites and changed only by the parameter bookkeeping (+1 for
// the first atom of a coupled two-atom site, -1 for its partner); these
// routines read them and never reset them, so the site's occupancy
// derivative, summed over its two atoms, is that of the constrained pair.
#pragma once

#include <vector>

#include "rietveld/rietveld_blocks.h"

namespace pulx {

// One operator of the current reflection: the rotated indices h.R and the
// phase shift h.t + 1000.
struct OperatorRecord {
  double hr[3];
  double shift;
};

// The per-atom derivative sums of the current reflection (atoms 1..500,
// slots x, y, z, B, occupancy): dA, dB, dA'', dB''.
struct SfWork {
  Arr2<double, 5, kRietAtoms> dA{}, dB{}, dA2{}, dB2{};
};
extern SfWork sfwork;

// The table entry of an argument u (1..36000); 1, with the kernel fault
// noted (profile_kernels.h), for an argument that is not finite.
int sine_table_index(double u);
// The operator records of reflection (h, k, l) for the current space group.
std::vector<OperatorRecord> operator_records(int h, int k, int l);

// Sums over the operators for atom `atom` of the atom list: qc = sum cos,
// qs = sum sin ((2 qc, 0) for a centric group).  With mode 2 or more the
// coordinate derivatives go into sfwork (wa2pi, wb2pi: the weights times
// 2 pi).
void atom_symmetry_sum(const std::vector<OperatorRecord>& ops, int atom, double& qc, double& qs, double wa2pi,
                       double wb2pi, int mode);

// |F| of every reflection of the phase into phrefl column 1.
void phase_structure_factors(int phase, int mode);
// rn_refl7 columns 4 and 5 (d|F|^2/dtheta of the alpha1 and alpha2 lines),
// 6 and 7 left to the Lorentz factors; with the phase's atoms refined the
// five gr_fatom tables; then the P.O. factors when planes are in use.
void structure_factor_derivatives(int phase, int mode);

}  // namespace pulx
