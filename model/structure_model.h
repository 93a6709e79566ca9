// The structure model around the store's atom list: the real view of the
// displacement word (`BISO`), the blocks the load fills beside the atom
// list (`bsave`, `atomaniso`, `ellipsoids`, the two mark arrays), the model
// words of the Fourier options (`fouropts`) that travel with the model, and the
// centring of the model by cell translations.
//
// `NATOM` is the store's model atom count (`modelhead.atom_count`), the one
// word the snapshot and list 15 pack.
#pragma once

#include <array>
#include <cstdint>

#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/words.h"

namespace pulx {

// `NATOM`.
inline std::int32_t& natom() { return modelhead.atom_count; }

// `BISO`(i): the displacement word of atom i read as a real (no second
// array).  A value below -5000 is a flagged B (lowered by 10000).
inline float biso(int i) { return word_to_real(atomlist.disp[static_cast<std::size_t>(i)]); }
inline void set_biso(int i, float b) { atomlist.disp[static_cast<std::size_t>(i)] = real_to_word(b); }
inline bool biso_flagged(int i) { return biso(i) < -5000.0f; }

inline constexpr int kMarkAtoms = 3000;

// Blocks beside the atom list, per atom 1..2500.
struct AtomExtras {
  // `bsave`: the true B while `BISO` is flagged; after a load the
  // equivalent B of an anisotropic atom (> 0) or -B of an isotropic one.
  std::array<float, kMaxAtoms + 1> bsave{};
  // `atomaniso`: a symmetric 3 x 3 matrix per atom, column order (stored
  // coefficients, or the ellipsoid's quadratic form after a load).
  std::array<std::array<float, 9>, kMaxAtoms + 1> aniso{};
  // `ellipsoids`: r.m.s. displacements along the principal axes (AXES)
  // and the unit axis vectors, column order (DIRS).
  std::array<std::array<float, 3>, kMaxAtoms + 1> axes{};
  std::array<std::array<float, 9>, kMaxAtoms + 1> dirs{};
  // Cluster marks (the work array of cluster recognition).
  std::array<std::int32_t, kMaxAtoms + 1> cluster_mark{};
  // The change mark and the isotropic mark of the model commands.
  std::array<std::int32_t, kMarkAtoms + 1> change_mark{};
  std::array<std::int32_t, kMarkAtoms + 1> iso_mark{};
};
extern AtomExtras atomextras;
void reset_atom_extras();

// Binds the model words of `fouropts` to the snapshot and list-15 heads
// (`storelinks.gather_model_head` / `restore_model_head`).
void bind_model_store_links();

// Minimum and maximum fractional coordinate per axis of the last load
// (x min, x max, y min, ...).  Fields of their own, read by the Fourier
// stage; the cell metric in `gridmet` is not touched.
struct ModelExtent {
  std::array<float, 6> range{99.0f, -99.0f, 99.0f, -99.0f, 99.0f, -99.0f};
};
extern ModelExtent modelextent;

// Moves the model by whole cell translations so that the mean of each
// coordinate lies within [-1, 1] (a mean of exactly +-1 stays), then
// records the extent.  Returns the shift per axis.
std::array<int, 3> centre_model(int n);

}  // namespace pulx
