/*
 * Turns the walked atom records into quadrics in place and appends the bond pairs to the store.
 * The steps depend on their order: flags, radii, bonds, sphere tensors, then the inversion of all
 * tensors.
 */
#include "drawing/ellipsoid_model.h"

#include "drawing/ball_model.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_geometry.h"
#include "store/workspace.h"

namespace pulx {

namespace {
std::size_t uz(long long i) { return static_cast<std::size_t>(i); }
}  // namespace

void SAE(int scene_mode, int& bond_flag, int& status, float line_width) {
  (void)scene_mode;
  status = 0;
  drawpar.line_width = line_width;
  if (listwalk.count < 1) {
    status = -1;
    return;
  }
  bond_flag = -1;
  drawpar.pair_start = drawpar.pair_batch = listptr.list_index;

  // Anisotropy flags, kept for the projected ellipses.
  int r = listwalk.first;
  // Taken before isotropic records receive sphere tensors, so the flag tells which tensor an atom
  // came with.
  for (int k = 0; k < listwalk.count; ++k, r += listwalk.length)
    store.r(uz(r + rec::kAniso)) = store.r(uz(r + rec::kTensor)) > 0.0f ? 1.0f : 0.0f;

  // Radii from the isotropic displacements.
  listwalk.cursor = listwalk.first;
  // `ball_radius` gets only U; the shared cursor tells it which record is meant.
  for (int k = 0; k < listwalk.count; ++k, listwalk.cursor += listwalk.length) {
    const int species = static_cast<int>(store.r(uz(listwalk.cursor + rec::kSpecies)));
    float u = 0.0f;
    // Tested first, so that no negative species reaches `species_atomic_number`.
    if (species < 0) u = 0.005f / eight_pi_squared();
    else if (species_atomic_number(species) == 1.0f) u = 1.0f / eight_pi_squared();
    else u = store.r(uz(listwalk.cursor + rec::kRadius));
    ball_radius(u);
  }

  if (!collect_stored_bonds(bond_flag)) {
    status = -1;
    return;
  }
  // The free index has moved past the collected pairs, so it closes the range opened at
  // `pair_start`.
  drawpar.pair_end = listptr.list_index;
  status = 1;

  // Spheres for the isotropic atoms; the anisotropic ones keep their tensor.
  r = listwalk.first;
  for (int k = 0; k < listwalk.count; ++k, r += listwalk.length) {
    if (store.r(uz(r + rec::kAniso)) != 0.0f) continue;
    const float radius = store.r(uz(r + rec::kRadius));
    Mat3 t{};
    // A radius of 3 gives 9 on the diagonal.
    at(t, 1, 1) = at(t, 2, 2) = at(t, 3, 3) = radius * radius;
    put_atom_tensor(radius, t, r);
  }
  quadric_from_tensor(kProbabilityFactor);
  if (bond_flag == 1) longest_bond();
}

}  // namespace pulx
