// Placement of a group of atoms (a ring, chain or cycle of one species)
// on located atoms of the model, and the trial search that chooses its
// free internal coordinates against the pattern.
//
// The group's Z-matrix (`zmatrix`) has R = n + m rows: rows 1..n the atoms
// to add, numbered from the end (row i is atom N0 + n - i + 1, N0 the atom
// count when the group starts), then the m listed atoms.  Row i is
// described on rows i-1 (distance), i-2 (angle at row i-1) and i-3
// (torsion); its references hold those rows' atom numbers.  Values:
//   rows 1..n+1 from the directives; row n+2 its distance from the model,
//   angle and torsion from the directives; row n+3 distance and angle from
//   the model, torsion from the directives; later rows from the model.
//   With b = 1 for a ring or cycle and 0 for a chain, row i takes distance
//   gdist(b + i - 1), angle gangl(b + i - 2) and torsion gtors(i - 3);
//   gdist(1) and gangl(1) of a ring or cycle are its closure distance
//   (row 1 to row R, or to row n for a cycle) and the angle at row 1.
// Model values: metric_distance, metric_angle and torsion_atan2 (the
// torsion as the Z-matrix code stores it, minus the IUPAC angle; the same
// sign is expected of the directives' torsions).  A directive value within
// 1e-5 of 0 is free (never a torsion of a planar group).
//
// The trial search runs a random pass (free distances 1.1 + 0.9u, angles
// from 2 asin(0.8 / d) to 180 degrees, torsions +-180u; 5000 trials a free
// value) and, when it placed the group and the group has a frame (three
// rows or more), a refinement pass (every internal coordinate within 5 %
// (distances) or 3 % (angles, torsions) of the placed group's, 300 trials a
// value).  A trial is placed by the routine for its anchor rows, refused
// for a new atom within 1.1 A of a located atom (over the symmetry) or a
// ring closure out of its window, and scored by zmatrix_fom; one no worse
// than the best so far whose bonds (cluster recognition) agree with its
// Z-matrix is kept and saved as the model snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pulx {

// One entry of the free-parameter table: the row and which value is free
// (1 distance, 2 angle, 3 torsion; 0 a placeholder that draws nothing).
struct FreeEntry {
  int row = 0;
  int kind = 0;
};

// The trial-search state of the group being placed.
struct ZmTrials {
  std::vector<FreeEntry> table;
  int group = 0;
  int type = 0;      // the group's type when its placement started
  int nadd = 0;      // atoms the group adds
  int rows = 0;      // rows of the group's Z-matrix
  int anchors = 0;   // anchor rows of the pass
  int n0 = 0;        // atom count when the group started
  float best = 1.0e10f;
  float best_figure = 0.0f;
  bool found = false;
  float misfit = 0.0f;  // ring-closure misfit of the last placement
  std::vector<std::array<float, 3>> best_zint;  // rows 1..rows (entry 0 unused)
  // The stage's generator words: every draw is random_uniform(seed1,
  // seed2, u) followed by seed1 = seed2.
  std::int32_t seed1 = 67543, seed2 = 67543;
  int trials = 0;       // trials of the last pass
  int evaluations = 0;  // figure-of-merit evaluations of the last pass
};
extern ZmTrials zmtrials;
void reset_zmtrials();

// A uniform draw from the stage's generator words.
float zmatrix_draw();

// Places group g of `zmatgroups` (status 0), or leaves the model as it was
// (status -1): the closure defaults 1.6 A and 110 degrees with their
// warning boxes, the species test, the Z-matrix, both passes, the listing
// of the chosen Z-matrix and its Eulerian angles; the model snapshot holds
// the placed group.  The group's gnadd and list are put back at the end;
// a placed cycle becomes a ring, and `mont` and the tolerances are left as
// the refinement pass set them (1, 0.05, 0.03).
void place_zmatrix_group(int g, int& status);

// Steps before the trials (with `mont` 0): the closure defaults with their
// warning boxes, the species test ("  The requested species for the atoms
// to add" ... " is not in the unit cell content" on the listing, status
// -1), the new atoms' start values (x, y, z 0, code species x 100 + 1,
// height 101 species + 1), the Z-matrix, the free-parameter table and the
// chain copy.  A listed atom outside the model, or a model too large for
// the Z-matrix work area, is refused with a message (status -1).
void start_group_placement(int g, int& status);

// The placements of one trial: the new atoms (rows whose atom lies above
// the atom count) from the current internal coordinates of `zmatrix`, the
// orientation (drawn, fitted to the anchors, or the saved Eulerian angles
// of `zmatwork` when `mont` is 1) and the translation of the origin row;
// reject 1 when the ring closure stays out of its window; status -1 when
// the anchors cannot carry the group.  misfit: |d - d0| / d0 + |a - a0| / a0
// of the closure.
void fit_group_one_anchor(int g, int& reject, float& misfit, int& status);
void fit_group_two_anchors(int g, int& reject, float& misfit, int& status);
void fit_group_three_anchors(int g, int& reject, float& misfit, int& status);

// After cluster recognition rebuilt `bondlist`: for each of the last n
// atoms of the model, its neighbours by the Z-matrix (the rows before and
// after its row; row 1 of a ring also row R, the closures of a cycle also
// row 1 with row n) against its bonds.  A "PROVA" line per atom goes to
// `lines` (to the listing when null).  flag 1 when the counts differ and an
// atom of the longer list that the shorter one lacks is a Z-matrix atom.
void check_group_connectivity(int n, int& flag, int type, std::vector<std::string>* lines = nullptr);

// One pass of the trial search of group g (the refinement pass when
// `mont` is 1).  status 0 when a trial was kept, -1 otherwise.
void group_trial_pass(int g, int& status);

// True when an added atom n0 + 1 .. n0 + nadd lies below 1.1 A from an
// atom 1..n0 or a symmetry image of it.
bool group_contact_rejected(int n0, int nadd);

// The chain copy `chainint` of the current `zmatrix`: per row the atom,
// its distance, angle and torsion, partners and fractional coordinates.
void copy_zmatrix_to_chainint();

}  // namespace pulx
