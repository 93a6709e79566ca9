// The figure of merit that the direct-space annealing minimises and the
// geometric tests around it: the profile chi of the model times its
// agreement with the map peaks (searched over the permissible origin
// shifts and the symmetry images), the distance over the nearest lattice
// translations, the contact check of a trial model, the final move of the
// model onto its special positions and the folding of Euler angles.
//
// Images of a position are numbered over the centring translations k, then
// s = +1 and (centric groups) s = -1, then the operators j: image number
// trunc(((k - 1) n_ops + j) s); number 1 is the position itself.
#pragma once

namespace pulx {

// The origin shift model_fom chose last (1 until a call finds a match);
// kept between calls.
struct FomOrigin {
  int origin = 1;
};
extern FomOrigin fomorigin;
void reset_fomorigin();

// The agreement limit of an atom and a map peak (A).
inline constexpr float kMatchDistance = 1.2f;

// d: the shortest distance (A) between a and b over the lattice
// translations, the differences taken per axis to within one cell.
void nearest_image_distance(const float a[3], const float b[3], float& d);

// fom = model_chi x factor.  Every model atom i (1..NATOM) that is not a
// linked model atom is matched with every map peak p of `prevmodel`
// (1..nprev) that is not a link target: the nearest image of the peak over
// the origin shifts and images, when within 1.2 A; a peak keeps only its
// nearest atom (the later one on a tie).  The origin shift with the most
// matches is chosen (the last one on a tie; the previous choice when none
// has a match) and factor = ((nprev - matched) 1.2 + sum of the matched
// atoms' mean distances) / (nprev 1.2); 1 without map peaks.  Returns
// model_chi's status.
int model_fom(float& fom);

// irej := 1 at the first contact of the model (NATOM atoms) with its own
// images (beyond 0.6 A and below 2 x factor x radius; the first two
// linked atoms are not tested) or with the images of a later atom (below
// (r_i + r_j) x factor), the contact factor of `annealpar`, after a
// "troppo vicini symm: " or "troppo vicini: " line; else 0.  The image
// number 1 (the atoms' own positions) is never tested.
void check_contacts(int& irej);

// The atoms of the first model file are moved, as one, by the mean of
// their distances from the special positions they lie near, and take the
// occupancy 1 / (site order); when the figure of merit is then below
// `best`, "Chi special positions " with it is written and the model is
// compared with the reference structure.
void special_position_shift(float best);

// Each angle folded once into [0, 2 pi); when phi >= pi the triple
// becomes (phi + pi, -theta, psi + pi), folded again (the same rotation).
void fold_euler_angles(float& phi, float& theta, float& psi);

}  // namespace pulx
