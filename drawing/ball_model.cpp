#include "drawing/ball_model.h"

#include <cmath>

#include "core/listing.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_geometry.h"
#include "numeric/linear_algebra.h"
#include "store/cell_lists.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }

// Atomic number of species k (0-based) of the species section, -1 when k
// lies outside it.
float atomic_number(int k) {
  if (k < 0 || k >= specptr.count || specptr.record_length < 14) return -1.0f;
  return store.r(uz(specptr.first_record + static_cast<long long>(k) * specptr.record_length + 13));
}

}  // namespace

float eight_pi_squared() { return 4.0f * kTwoPiSquared; }

float ball_b_value(float z, bool has_species) {
  if (!has_species) return 0.005f;
  if (z == 1.0f) return 1.0f;
  return z < 13.0f ? 4.0f : 9.0f;
}

void ball_radius(float& u) {
  const int r = listwalk.cursor;
  if (u <= 0.0f) u = store.r(uz(r + rec::kRadius)) / eight_pi_squared();
  store.r(uz(r + rec::kRadius)) = static_cast<float>(std::sqrt(static_cast<double>(u)) * drawpar.scale);
}

void quadric_from_tensor(float c) {
  int r = listwalk.first;
  for (int k = 0; k < listwalk.count; ++k, r += listwalk.length) {
    float s = 0.0f;
    Mat3 t{};
    get_atom_tensor(r, s, t);
    float det = 0.0f, none[3] = {0.0f, 0.0f, 0.0f};
    gauss_jordan_invert(t.data(), 3, none, 0, det);
    const double c2 = static_cast<double>(c) * c;
    for (float& e : t) e = static_cast<float>(e / c2);
    put_atom_tensor(static_cast<float>(1.0 / (static_cast<double>(c) * s)), t, r);
  }
}

void WAB(int scene_mode, int& bond_flag, int& status, float line_width) {
  (void)scene_mode;
  status = 0;
  drawpar.line_width = line_width;
  if (listwalk.count < 1) {
    listing_line(" Error on directive (WAB): ");
    status = -1;
    return;
  }
  drawpar.pair_start = drawpar.pair_batch = listptr.list_index;
  bond_flag = -1;

  // Default radii from the element class.
  listwalk.cursor = listwalk.first;
  for (int k = 0; k < listwalk.count; ++k, listwalk.cursor += listwalk.length) {
    const int species = static_cast<int>(store.r(uz(listwalk.cursor + rec::kSpecies)));
    const float z = atomic_number(species);
    float u = ball_b_value(z, species >= 0 && z >= 0.0f) / eight_pi_squared();
    ball_radius(u);
  }

  // The stored bonds of the work copy (kinds 0 or more).
  if (store.r(uz(drawlist.head + 11)) > 0.0f && drawlist.work_bonds > 0) {
    const int nb = store.i(uz(drawlist.work_bonds));
    if (nb >= 1) {
      bond_flag = 1;
      for (int k = 0; k < nb; ++k) {
        const long long w = drawlist.work_bonds + 1 + 3LL * k;
        if (store.i(uz(w + 2)) < 0) continue;
        if (!append_bond_pair(store.i(uz(w)), store.i(uz(w + 1)))) {
          status = -1;
          return;
        }
      }
    }
  }
  drawpar.pair_end = listptr.list_index;
  status = 1;

  // Spheres: T = r^2 I, then the quadric of the ball as drawn.
  int r = listwalk.first;
  for (int k = 0; k < listwalk.count; ++k, r += listwalk.length) {
    store.r(uz(r + rec::kAniso)) = 0.0f;
    const float radius = store.r(uz(r + rec::kRadius));
    Mat3 t{};
    at(t, 1, 1) = at(t, 2, 2) = at(t, 3, 3) = radius * radius;
    put_atom_tensor(radius, t, r);
  }
  quadric_from_tensor(kProbabilityFactor);
  if (bond_flag == 1) longest_bond();
}

}  // namespace pulx
