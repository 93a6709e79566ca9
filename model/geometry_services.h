// Small geometry services shared by the model's tables, the atom
// placement and the new-peaks display: the direct metric tensor of the
// current cell, the angle at a point through that metric, a symmetry
// image brought near a reference point, and the symmetry helpers of the
// display expansion (one operator applied, a point translated, the
// lattice-centring vectors).
//
// They read the current cell (`cellmet`, degrees) and space group
// (`symblock`).  Cluster recognition depends on this library, so the
// symmetry image lives here rather than beside it.
#pragma once

#include <array>
#include <vector>

namespace pulx {

// G = (a^2, b^2, c^2, ab cos gamma, ac cos beta, bc cos alpha) of the
// current cell.
std::array<double, 6> metric_tensor();
// u . v through G (fractional components).
double metric_dot(const std::array<double, 6>& g, const std::array<double, 3>& u, const std::array<double, 3>& v);
// The angle in radians at b between a and c through G: the cosine clamped
// to +-1 and set to 0 within 1e-6; 0 (cosine 1) when either vector is
// shorter than 1e-5 A.
double metric_angle(const std::array<double, 6>& g, const std::array<double, 3>& a, const std::array<double, 3>& b,
                    const std::array<double, 3>& c);

// The lattice-centring vectors of the current group (the first is 0 0 0).
std::vector<std::array<double, 3>> lattice_centring_vectors();
// Operator k (1..n_sym) of the current group applied to p, the rotation
// times `sign` (+1, or -1 for the inverted operator of a centric group).
std::array<double, 3> apply_symop(int k, int sign, const std::array<double, 3>& p);
// p + t.
std::array<double, 3> translate_point(const std::array<double, 3>& p, const std::array<double, 3>& t);

// The positions already produced for one reference point (reset by the
// caller between references).
struct EquivalentSet {
  std::vector<std::array<double, 3>> seen;
};
// Operator k with `sign` and centring vector `centring` (1-based) applied
// to `point`; each coordinate shifted by 0, +-1 or +-2 so that it lies
// within 0.6 of `ref`.  Returns false (the position is not new) when all
// three coordinates agree within 0.01 with a position already in `set`;
// otherwise records it.
bool symmetry_equivalent_point(const std::array<double, 3>& ref, const std::array<double, 3>& point, int k, int sign,
                               int centring, std::array<double, 3>& out, EquivalentSet& set);
// The same with the centring vector itself.
bool symmetry_equivalent_point(const std::array<double, 3>& ref, const std::array<double, 3>& point, int k, int sign,
                               const std::array<double, 3>& centring, std::array<double, 3>& out, EquivalentSet& set);

}  // namespace pulx
