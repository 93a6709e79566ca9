#include "extraction/pseudo_translation.h"

#include <algorithm>

#include "store/symblock.h"

namespace pulx {

PseudoTr pseudotr;

void reset_pseudotr() { pseudotr = PseudoTr{}; }

float pseudo_translation_factor(int h, int k, int l) {
  const PseudoTr& p = pseudotr;
  const int nops = std::min(p.op_count, kMaxSymOps);
  if (p.count <= 0 || nops <= 0) return 1.0f;
  int hits = 0;
  for (int n = 1; n <= nops; ++n) {
    const int hkl[3] = {h, k, l};
    int r[3];
    for (int j = 1; j <= 3; ++j)
      r[j - 1] = hkl[0] * symblock.rot(n, 1, j) + hkl[1] * symblock.rot(n, 2, j) + hkl[2] * symblock.rot(n, 3, j);
    bool all = true;
    for (int c = 0; c < p.count && all; ++c) {
      const int* q = &p.conditions[static_cast<std::size_t>(4 * c)];
      const int m = q[3];
      if (m < 1) continue;
      all = (q[0] * r[0] + q[1] * r[1] + q[2] * r[2]) % m == 0;
    }
    if (all) ++hits;
  }
  return static_cast<float>(p.factor) * static_cast<float>(hits) / static_cast<float>(nops);
}

}  // namespace pulx
