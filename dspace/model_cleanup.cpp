/*
 * Works in place on `atomlist.coord` in two passes: the first gathers the distinct bonded
 * positions and their mean, the second replaces every atom not marked in the first by its image
 * nearest that mean. The mean is fixed before any atom moves, so the result does not depend on
 * atom order.
 */
#include "dspace/model_cleanup.h"

#include <array>
#include <cmath>
#include <vector>

#include "dspace/crystal_geometry.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/special_positions.h"

namespace pulx {

namespace {

// The distance (A) of two positions through `metric`, no reduction.
float distance(const float a[3], const float b[3]) {
  float d = 0.0f;
  metric_distance(metric.g.data(), a, b, d);
  return d;
}

}  // namespace

void nearest_image_of_point(float x[3], const float ref[3], float& d) {
  float v[3];
  d = reduced_difference(ref, x, v);
  for (int k = 0; k < 3; ++k) x[k] = ref[k] + v[k];
}

void pull_isolated_atoms_to_centroid(int& moved) {
  const int n = natom();
  if (n <= 0 || bondlist.count <= 0) return;
  metric_tensor_2();
  std::vector<char> bonded(static_cast<std::size_t>(n) + 1, 0);
  // The count is capped at the array's size so that the loop cannot read past the stored bonds.
  const int nb = std::min<int>(bondlist.count, static_cast<int>(bondlist.bonds.size()));
  for (int b = 0; b < nb; ++b) {
    for (int k = 0; k < 2; ++k) {
      const int a = bondlist.bonds[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)];
      if (a >= 1 && a <= n) bonded[static_cast<std::size_t>(a)] = 1;
    }
  }
  std::vector<std::array<float, 3>> taken;
  std::vector<char> marked(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    if (!bonded[static_cast<std::size_t>(i)]) continue;
    const auto& c = atomlist.coord[static_cast<std::size_t>(i)];
    const float x[3] = {c[0], c[1], c[2]};
    bool fresh = true;
    for (const auto& t : taken)
      if (distance(x, t.data()) < 1e-5f) fresh = false;
    // A coincident atom stays unmarked: its position counts once in the mean and the second pass
    // treats it as unbonded.
    if (!fresh) continue;
    taken.push_back({x[0], x[1], x[2]});
    marked[static_cast<std::size_t>(i)] = 1;
  }
  // Bonds may name no atom in 1..n; leaving here avoids dividing by zero.
  if (taken.empty()) return;
  double sum[3] = {0.0, 0.0, 0.0};
  for (const auto& t : taken)
    for (int k = 0; k < 3; ++k) sum[k] += t[static_cast<std::size_t>(k)];
  // Coordinates are averaged as stored, without reduction: 0.1 and 0.9 give 0.5, not 0.
  const float centre[3] = {static_cast<float>(sum[0] / taken.size()), static_cast<float>(sum[1] / taken.size()),
                           static_cast<float>(sum[2] / taken.size())};
  for (int i = 1; i <= n; ++i) {
    if (marked[static_cast<std::size_t>(i)]) continue;
    auto& c = atomlist.coord[static_cast<std::size_t>(i)];
    const float old[3] = {c[0], c[1], c[2]};
    float x[3] = {c[0], c[1], c[2]};
    float d = 0.0f;
    nearest_image_of_point(x, centre, d);
    c[0] = x[0], c[1] = x[1], c[2] = x[2];
    // The unreduced distance makes a whole-cell shift count as a move, while rounding in ref + v
    // stays below the threshold.
    if (distance(old, x) > 0.001f) moved = 1;
  }
}

}  // namespace pulx
