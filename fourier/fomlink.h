// The bond-link figure of merit of one interpreted map (%choice runs and
// the "figure" directive): the atoms of the largest fragment and of the
// fragments of comparable size are summed by scattering power times a
// weight that rewards an atom standing where its species is expected in
// the list (heaviest first), lying close in the list to the atom counted
// before it and having several bonds; a second sum also asks for bond
// lengths within 20 % of the radius sum.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "store/atom_model.h"

namespace pulx {

inline constexpr int kFomLinkAtoms = 500;  // the per-atom work arrays

// The work area: the peak list and bond list as the Fourier stage
// interpreted them (filled by the stage before each call and put back by
// it afterwards) and what the weighting pass leaves for the listing and
// for the R value of the counted atoms.
struct FomLinkArea {
  int saved_count = 0;
  std::array<std::array<float, 5>, kFomLinkAtoms + 1> saved_coord{};  // x, y, z, height, occupancy
  std::array<std::int32_t, kFomLinkAtoms + 1> saved_code{};
  std::array<float, kFomLinkAtoms + 1> saved_b{};
  std::array<AtomLabel, kFomLinkAtoms + 1> saved_label{};
  std::array<float, kFomLinkAtoms + 1> saved_heights{};  // peakheights
  std::array<std::int32_t, kFomLinkAtoms + 1> saved_peakspec{};
  BondList saved_bonds;
  std::vector<std::array<float, 3>> saved_bond_distances;
  // Per peak (1-based): counted by the last weighting pass.
  std::array<int, kFomLinkAtoms + 1> counted{};
  // Per counted atom, in counting order.
  std::vector<int> order;
  std::vector<float> pe, w, v;
};
extern FomLinkArea fomlinkwork;
void reset_fomlinkwork();

// Copies the current peak list (mapgrid.peak_count entries, at most 500),
// its labels, heights, peakspec words and the bond lists into the work
// area, and puts them back.
void save_fomlink_model();
void restore_fomlink_model();

// What FOMLINK returns: a = F1, b = F2, q = the counted atoms, all 0 unless
// at least `min_count` atoms were counted.
struct FomLinkResult {
  float a = 0.0f;
  float b = 0.0f;
  int q = 0;
  int labelling_status = 0;  // of the labelling pass (0 when it did not run)
};

// The labelling pass FOMLINK runs while the labelling switch is on (after
// advancing the cycle counter of `chicycle`): the labelling stage, run as
// in a %choice run.  Tests put another routine in its place; null puts the
// stage back.  Returns the pass's status.
using FomLinkLabelling = int (*)();
void set_fomlink_labelling(FomLinkLabelling routine);

// FOMLINK on the model of the last interpretation: atom list,
// `peakparent`, `fragstat`, `bonddist`, `species`, `symblock`, `clusopts`.
// nau is the expected number of atoms of the asymmetric unit.  Writes
// "  FOMLINK" with a and b.
FomLinkResult FOMLINK(int min_count, float fomcal, int nau);

// The weighting pass (inside FOMLINK): F1, F2 and the counted atoms.
void link_weights(float& f1, float& f2, int& count);

// The bond-link normaliser: the scattering of the expected atoms of one
// asymmetric unit, heaviest species first; `nau` receives their number.
float fomcal_value(int& nau);

}  // namespace pulx
