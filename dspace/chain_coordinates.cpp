/*
 * Measures a chain of atoms where they stand in the crystal and writes distance, angle and torsion
 * back into the rows of chainint. Positions come from atomlist through each row's atom number, and
 * lengths and angles from the shared metric, which must be filled for the current cell beforehand.
 */
#include "dspace/chain_coordinates.h"

#include "core/run_blocks.h"
#include "dspace/crystal_geometry.h"
#include "store/atom_model.h"

namespace pulx {

ChainInt chainint;
void reset_chainint() { chainint = ChainInt{}; }

int chain_internal_coordinates() {
  const int n = chainint.count;
  if (n < 0 || n > kChainRows) return -1;
  // All atom numbers are checked before the first write, so a bad one cannot leave the chain half
  // updated.
  for (int k = 1; k <= n; ++k) {
    const int a = chainint.row[static_cast<std::size_t>(k)].atom;
    if (a < 1 || a > kMaxAtoms) return -1;
  }
  auto pos = [](int k) {
    const auto& c = atomlist.coord[static_cast<std::size_t>(chainint.row[static_cast<std::size_t>(k)].atom)];
    return std::array<float, 3>{c[0], c[1], c[2]};
  };
  const float* g = metric.g.data();
  for (int k = 1; k <= n; ++k) {
    ChainRow& r = chainint.row[static_cast<std::size_t>(k)];
    // Rows 1 to 3 lack some predecessors; zeroing keeps values of an earlier chain out of them.
    r.distance = r.angle = r.torsion = 0.0f;
    const auto xk = pos(k);
    if (k > 1) {
      const auto x1 = pos(k - 1);
      metric_distance(g, xk.data(), x1.data(), r.distance);
    }
    if (k > 2) {
      const auto x1 = pos(k - 1), x2 = pos(k - 2);
      float theta = 0.0f;
      metric_angle(g, xk.data(), x1.data(), x2.data(), theta);
      r.angle = theta * consts.rad_to_deg;
    }
    if (k > 3) {
      const auto x1 = pos(k - 1), x2 = pos(k - 2), x3 = pos(k - 3);
      float e1[3], e2[3], e3[3];
      // Each difference points from the earlier atom to the later one, the order torsion_atan2
      // gets its sign from.
      for (int i = 0; i < 3; ++i) {
        e1[i] = xk[static_cast<std::size_t>(i)] - x1[static_cast<std::size_t>(i)];
        e2[i] = x1[static_cast<std::size_t>(i)] - x2[static_cast<std::size_t>(i)];
        e3[i] = x2[static_cast<std::size_t>(i)] - x3[static_cast<std::size_t>(i)];
      }
      float gr[9], v = 0.0f, tau = 0.0f;
      torsion_atan2(g, gr, e1, e2, e3, tau, v);
      r.torsion = tau * consts.rad_to_deg;
    }
  }
  return 0;
}

}  // namespace pulx
