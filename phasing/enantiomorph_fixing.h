// Enantiomorph fixing: in a space group without a centre of symmetry one
// phase of the starting set must fix the enantiomorph.  The routine
// chooses that reflection (or checks the one the user named) and records
// it, signed, in the enantiomorph word of `phasecount`: a positive word
// asks the trials for a phase with a positive sine, a negative word for a
// positive cosine.
#pragma once

namespace pulx {

// MOD2: the remainder of x divided by 2 with the sign of x (-1, 0 or 1).
inline int mod2(int x) { return x % 2; }

// The verdict of one fixed member of restriction code c, and of two.
int single_member_verdict(int c);
int pair_verdict(int c1, int c2);
// Whether a candidate of restriction code c0 takes verdict v.
bool enantiomorph_accepts(int c0, int v);
// Parity mode: primitive lattice and the origin moduli in use all 2.
bool enantiomorph_parity_mode();
// The parity test of candidate r against the fixed members of the starting
// set (status words ending in 200): +1 or -1, or 0 when it gives no verdict.
int enantiomorph_parity_verdict(int r);

// Chooses or checks the enantiomorph-fixing reflection after the starting
// set has been listed (phasestate.start_size holds its size).  status -1
// when no reflection can fix it (the error is listed).
void fix_enantiomorph(int n_symbols, int& status);

}  // namespace pulx
