// The pseudo-translation record `pseudotr` and the pseudo-translation
// factor of a reflection.  The extraction directive fills the record from
// its `pseu` keyword; the profile calculation weighs the starting
// intensities with (factor - 1) x weight + 1.  (The phasing stages share
// the record; this is its one copy.)
#pragma once

#include <array>
#include <vector>

namespace pulx {

struct PseudoTr {
  int count = 0;                         // conditions in use, 0 to 3
  std::array<int, 12> conditions{};      // (a, b, c, modulus) per condition
  int factor = 1;                        // product of the moduli in use
  int op_count = 0;                      // (centrosymmetric + 1) x operators
  float op_count_real = 0.0f;            // the same, as a real
  // The words the invariants stage reads and writes.
  double slope = 0.0, intercept = 0.0;   // <e^2> = slope s^2 + intercept (normalisation list)
  double factor2 = 1.0;                  // F^2
  double corr = 99999.0;                 // coefficient applied to weak-weak-weak triplets
  std::array<int, 8> species_count{}, species_z{};  // work area: the cell content
};
extern PseudoTr pseudotr;
void reset_pseudotr();

// Counts the operators of `symblock` (all op_count of them) whose rotated
// indices (h k l) R satisfy every condition in use, a h' + b k' + c l' = 0
// modulo m, and scales the count by factor / op_count: a reflection that
// satisfies the conditions for every operator gets the full factor, one
// that never does gets 0.  Without conditions (or operators) the result
// is 1.
float pseudo_translation_factor(int h, int k, int l);

// One pseudo-translation condition a h + b k + c l = 0 (mod m).
using PseudoCondition = std::array<int, 4>;

// The general form: the number of operators j = 1 .. op_count of the
// current group (beyond the stored operators, their inverses) for which
// every condition with a positive modulus holds for h R_j, times `factor`
// divided by `n_equiv` (0 when n_equiv is not positive).
double pseudo_translation_factor(int h, int k, int l, const std::vector<PseudoCondition>& conditions,
                                 double factor, int op_count, double n_equiv);

}  // namespace pulx
