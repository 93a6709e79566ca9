// Checks on a cell the indexing has found: a rhombohedral metric in the
// conventional monoclinic cell of the reduced-cell step, and, on the
// indices of the lines the cell refinement paired (`peakhkl`), a centred
// lattice and a doubled axis.  The centring and doubling are judged
// against N, the number of peaks handed to indexing.
#pragma once

namespace pulx {

// a, b, c (Angstrom) and beta (degrees) of the conventional monoclinic
// cell (C-centred, code 7, or primitive, code 14: `kaldocom.metric_code`);
// t the reduction tolerance.  When the metric fits, the hexagonal cell
// (a_h = b or 2 b, each refined and M-tested on every line of the run) is
// printed, and when it passes its own M-test (M(20) >= 10, at most one
// line unindexed) with 5 M(20) >= M'(20) it takes the place of cell n (the
// last cell of the current run, handed back).  `m20` is the conventional
// cell's, kept for the callers.
void rhombohedral_check(int unit1, int unit2, float a, float b, float c, float beta, float t, int m20, int mprime20,
                        int& n);

// Sets the lattice letter of `dataopts.lattice_field` from rows
// 1..min(count, 200) of `peakhkl` and lists the percentage table; found 1
// when the letter is not "P".
void centring_test(int& found, int count);

// Sets characters 2-4 of the lattice field ("A/2", "B/2", "C/2") and lists
// the percentages of even h, k, l; found 1 when an axis was named.
void double_cell_test(int& found, int count);

}  // namespace pulx
