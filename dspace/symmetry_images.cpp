/*
 * Moves points by symmetry and lattice translations and measures separations through a metric
 * matrix g. The moved point is overwritten in place, so a caller that still needs the original
 * must copy it first. The integer inverse stands apart and reports singular input on the listing.
 */
#include "dspace/symmetry_images.h"

#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "dspace/crystal_geometry.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

void apply_operator_and_centring(float x[3], int k, int c) {
  const auto cv = speclib_centring(symblock.lattice, c);
  // The result is built in y because each row still needs the old x.
  float y[3];
  for (int i = 1; i <= 3; ++i) {
    float s = 0.0f;
    for (int j = 1; j <= 3; ++j) s += static_cast<float>(symblock.rot(k, i, j)) * x[j - 1];
    y[i - 1] = s + symblock.trn(k, i) + cv[static_cast<std::size_t>(i - 1)];
  }
  for (int i = 0; i < 3; ++i) x[i] = y[i];
}

void nearest_image_distance(const float g[9], const float x1[3], float x2[3], float& d) {
  static constexpr float kShift[5] = {0.0f, 1.0f, -1.0f, 2.0f, -2.0f};
  float diff[3];
  for (int i = 0; i < 3; ++i) {
    float t = x1[i] - x2[i];
    // With x1 = 0.9 and x2 = 0.1, shifts 0 and +1 give 0.8 and 1.8, then -1 gives -0.2 and x2
    // becomes 1.1.
    for (float s : kShift) {
      t = x1[i] + s - x2[i];
      if (std::fabs(t) <= 0.5f) break;
    }
    diff[i] = t;
    x2[i] = x1[i] - t;
  }
  float q = 0.0f;
  metric_dot(g, diff, diff, q);
  // Rounding can leave q slightly below zero, which would make the root NaN.
  d = std::sqrt(std::fmax(q, 0.0f));
}

void metric_distance_2(const float g[9], const float x1[3], const float x2[3], float& d) {
  metric_distance(g, x1, x2, d);
}

void integer_matrix_inverse(const int m[3][3], int& det, int minv[3][3]) {
  // cof[i][j]: the cofactor of element (i, j).
  int cof[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Cyclic indices build in the cofactor's sign, so no (-1)^(i+j) factor is needed.
      const int r1 = (i + 1) % 3, r2 = (i + 2) % 3, c1 = (j + 1) % 3, c2 = (j + 2) % 3;
      cof[i][j] = m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1];
    }
  det = m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2];
  if (det == 0) {
    for (const auto* rows : {m, static_cast<const int(*)[3]>(cof)})
      for (int i = 0; i < 3; ++i)
        listing_line(ff::x(5) + ff::i(rows[i][0], 8) + ff::i(rows[i][1], 8) + ff::i(rows[i][2], 8));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) minv[i][j] = 0;
    return;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) minv[i][j] = cof[j][i] / det;
}

}  // namespace pulx
