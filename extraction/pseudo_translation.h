// The pseudo-translation record `pseudotr` and the pseudo-translation
// factor of a reflection.  The extraction directive fills the record from
// its `pseu` keyword; the profile calculation weighs the starting
// intensities with (factor - 1) x weight + 1.  (The phasing stages share
// the record; this is its one copy.)
#pragma once

#include <array>

namespace pulx {

struct PseudoTr {
  int count = 0;                         // conditions in use, 0 to 3
  std::array<int, 12> conditions{};      // (a, b, c, modulus) per condition
  int factor = 1;                        // product of the moduli in use
  int op_count = 0;                      // (centrosymmetric + 1) x operators
  float op_count_real = 0.0f;            // the same, as a real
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

}  // namespace pulx
