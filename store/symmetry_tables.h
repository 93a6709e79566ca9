// Data derived from the operators of the current space group: seminvariant
// vectors and moduli, the sparse operator rows, the absence test and the
// integer inverse of a rotation.
#pragma once

#include <cstdint>

#include "store/symblock.h"

namespace pulx {

// The 18 seminvariant classes: three rows of three integers each.  An entry
// above 1 is the coefficient of the index times 192 over the row's modulus,
// 1 marks an index that must vanish, 0 an index that takes no part.
using SeminvariantClassTable = std::int32_t[18][3][3];
extern const SeminvariantClassTable kSeminvariantClasses;

// Fills n_sem, sem_moduli and sem_axis_count of symblock for a class
// (1..18).  lattice_code in the generator order (p 1, a 2, b 3, c 4, f 5,
// i 6, r 7); acentric 1 when the group has no inversion.
void setup_seminvariants(int point_group, int lattice_code, int acentric,
                         const SeminvariantClassTable& class_table, int cls);
// Copies class `cls` into sem_vectors, sem_rank, sem_pattern and
// sem_condition (what the generator does before setup_seminvariants).
void copy_seminvariant_class(int cls);

// count = operators of the whole group.  Sets centric, n_sym, lattice
// (from the first symbol letter) and the sparse tables.
void finish_symmetry_tables(int count, int acentric);

// Sparse rows and translation copy of the first n operators of rot/trn
// (layout of symblock.sym_rot / sym_trn).
void build_symmetry_tables(const std::int32_t rot[][3][3], const float trn[][3], int n,
                           std::int32_t rows[][3][2], float trn_copy[][3]);
// The same on symblock's own fields.
inline void build_symmetry_tables() {
  build_symmetry_tables(symblock.sym_rot, symblock.sym_trn, symblock.n_sym, symblock.sym_rows,
                        symblock.sym_trn_copy);
}

// Lattice-condition table: for each of six lattice kinds a count and up
// to three conditions (coefficients of h, k, l and a modulus).  Stored as
// the caller passes it: cond[slot][kind-1], slot 0 the count, slots 1..12
// the condition words.
struct LatticeConditions {
  std::int32_t cond[13][6];
  int count(int kind) const { return cond[0][kind - 1]; }
  // Word w (1..4) of condition c (1..3) of a kind.
  int word(int kind, int c, int w) const { return cond[1 + 4 * (c - 1) + (w - 1)][kind - 1]; }
};
// The table of the %data stage: kinds 1 A, 2 B, 3 C, 4 I, 5 F, 6 R (the
// kind of a group is symblock.lattice - 1; 0 for P: no lattice test).
const LatticeConditions& standard_lattice_conditions();

// 1 when h k l is systematically absent (0 0 0 always is).  kind 0: no
// lattice test; op_list holds n_ops 1-based operator numbers (of the
// stored n_sym) to test; reads sym_rows, sym_trn_copy and centric.
int test_systematic_absence(int h, int k, int l, const LatticeConditions& conditions, int kind,
                            int n_ops, const int* op_list);
// The operator list the %data stage passes: operators 2..n_sym whose
// translation has a component above 0.00001.  Returns the count.
int absence_operator_list(int op_list[kMaxStoredOps]);
// Convenience: the full test for the current group of symblock.
bool is_systematically_absent(int h, int k, int l);

// a real 3x3, b integer 3x3, both stored by columns; b = inverse of a with
// each element truncated toward zero.  A singular a gives b = 0.
void integer_inverse_3x3(const float a[9], std::int32_t b[9]);

}  // namespace pulx
