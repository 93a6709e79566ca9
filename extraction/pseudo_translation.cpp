/*
 * Weighs a reflection by the share of symmetry operators under which its rotated indices meet the
 * pseudo-translation conditions; the short overload feeds the global record to the general one.
 */
#include "extraction/pseudo_translation.h"

#include <algorithm>

#include "store/symblock.h"

namespace pulx {

PseudoTr pseudotr;

void reset_pseudotr() { pseudotr = PseudoTr{}; }

double pseudo_translation_factor(int h, int k, int l, const std::vector<PseudoCondition>& conditions,
                                 double factor, int op_count, double n_equiv) {
  const int stored = std::max(symblock.n_ops(), 1);
  int hits = 0;
  for (int j = 1; j <= op_count; ++j) {
    // With 4 stored operators, j = 6 gives n = 2 and sign -1, the inverse of operator 2.
    const int n = (j - 1) % stored + 1;
    const int sign = j > stored ? -1 : 1;
    int r[3] = {h, k, l};
    if (symblock.n_sym >= 1) {
      for (int c = 1; c <= 3; ++c)
        r[c - 1] = sign * (h * symblock.rot(n, 1, c) + k * symblock.rot(n, 2, c) + l * symblock.rot(n, 3, c));
    }
    bool all = true;
    for (const PseudoCondition& q : conditions) {
      // Skipping moduli below 1 also keeps the remainder below from dividing by zero.
      if (q[3] < 1) continue;
      if ((q[0] * r[0] + q[1] * r[1] + q[2] * r[2]) % q[3] != 0) {
        all = false;
        break;
      }
    }
    if (all) ++hits;
  }
  // With factor 2 and n_equiv 8, 4 hits give 1.0.
  return n_equiv > 0.0 ? hits * factor / n_equiv : 0.0;
}

float pseudo_translation_factor(int h, int k, int l) {
  const PseudoTr& p = pseudotr;
  const int nops = std::min(p.op_count, kMaxSymOps);
  if (p.count <= 0 || nops <= 0) return 1.0f;
  std::vector<PseudoCondition> conditions;
  for (int c = 0; c < p.count && c < 3; ++c) {
    const int* q = &p.conditions[static_cast<std::size_t>(4 * c)];
    conditions.push_back({q[0], q[1], q[2], q[3]});
  }
  return static_cast<float>(pseudo_translation_factor(h, k, l, conditions, p.factor, nops, nops));
}

}  // namespace pulx
