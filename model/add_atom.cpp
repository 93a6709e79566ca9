/*
 * Adds an atom to the model from a distance, an angle and a torsion relative to three picked
 * atoms. The request is read from the shared addatomreq and checked before the atom and bond lists
 * are touched. The picks then define a Cartesian frame, the shared internalchain is filled and
 * solved in that frame, and the result is turned by the torsion and converted back to fractional
 * coordinates. Geometry is done in double with angles in degrees, while the atom list holds
 * floats.
 */
#include "model/add_atom.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "model/display_model.h"
#include "model/structure_files.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"

namespace pulx {

AddAtomRequest addatomreq;
InternalChain internalchain;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
using V3 = std::array<double, 3>;
using M3 = std::array<double, 9>;  // row-major here

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const V3& a) { return std::sqrt(dot(a, a)); }
V3 mul(const M3& m, const V3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}
M3 mul(const M3& a, const M3& b) {
  M3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[ux(3 * i + j)] += a[ux(3 * i + k)] * b[ux(3 * k + j)];
  return c;
}
// Rotation from the frame of one bond to that of its neighbour, for bond angle a and torsion t in
// degrees. A straight chain, a = 180 and t = 0, gives the identity.
M3 q_matrix(double a, double t) {
  const double ca = std::cos(a * kDeg), sa = std::sin(a * kDeg), ct = std::cos(t * kDeg), st = std::sin(t * kDeg);
  return {-ca, -sa, 0.0, sa * ct, -ca * ct, -st, sa * st, -ca * st, ct};
}

M3 orthogonalisation() {
  return cartesian_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
}

// Divides the adjugate by the determinant. Below the limit it returns false and leaves inv as it
// was.
bool invert(const M3& m, M3& inv) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (std::fabs(det) < 1e-12) return false;
  inv = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
         (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
         (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
  return true;
}

V3 frac(int i) {
  const auto& c = atomlist.coord[ux(i)];
  return {c[0], c[1], c[2]};
}

// Species numbers are 1-based and the radius table 0-based. A number out of range gives 0, which
// shortens the bond limit rather than reading outside the table.
float covalent(int s) {
  return s >= 1 && s <= kMaxSpecies && s <= species.n_species ? species.species_radius[s - 1] : 0.0f;
}

// Returns -1 so that a caller can show the text, set its status and leave in one statement.
int refuse(const std::string& text) {
  print_and_show_message("Warning", text, msgarea.msg_warning);
  return -1;
}

}  // namespace

// Places the chain from its far end: row n-1 at the origin, row n-2 on +x and row n in the xy
// plane. Here d[k] is the distance from row k-1 to row k, and a[k] the angle at row k-1. Fewer
// than three rows define no plane, so nothing is placed and 0 is still returned.
int internal_chain_positions() {
  InternalChain& c = internalchain;
  const int n = std::clamp(c.n, 0, InternalChain::kMaxRows);
  if (n < 3) return 0;
  std::array<V3, InternalChain::kMaxRows + 1> p{};
  p[ux(n - 1)] = {0.0, 0.0, 0.0};
  p[ux(n - 2)] = {c.d[ux(n - 1)], 0.0, 0.0};
  p[ux(n)] = {c.d[ux(n)] * std::cos(c.a[ux(n)] * kDeg), c.d[ux(n)] * std::sin(c.a[ux(n)] * kDeg), 0.0};
  // Each earlier row starts again from row n-2 and adds the bond vectors down to itself. For n = 4
  // the only step is d[2] along the first column of Q(a[3], t[4]).
  for (int m = 1; m <= n - 3; ++m) {
    V3 pos = p[ux(n - 2)];
    for (int j = m; j <= n - 3; ++j) {
      // R(j) = Q(a(n-1), t(n)) Q(a(n-2), t(n-1)) ... Q(a(j+2), t(j+3)).
      M3 r{1, 0, 0, 0, 1, 0, 0, 0, 1};
      for (int k = n - 1; k >= j + 2; --k) r = mul(r, q_matrix(c.a[ux(k)], c.t[ux(k + 1)]));
      const V3 step = mul(r, V3{c.d[ux(j + 1)], 0.0, 0.0});
      for (std::size_t q = 0; q < 3; ++q) pos[q] += step[q];
    }
    p[ux(m)] = pos;
  }
  for (int k = 1; k <= n; ++k) {
    // The slot says where a row's position is stored; one out of range falls back to the row
    // number.
    const int s = c.slot[ux(k)] >= 1 && c.slot[ux(k)] <= InternalChain::kMaxRows ? c.slot[ux(k)] : k;
    c.position[ux(s)] = p[ux(k)];
    c.placed[ux(s)] = 1;
  }
  return 0;
}

// The rows of the triad are unit vectors along p to q, in the plane towards r, and normal to the
// plane, so mul(triad, v) gives components in which r has positive y. On false the triad is not
// written.
bool frame_of_three_points(const V3& p, const V3& q, const V3& r, M3& triad) {
  const M3 mo = orthogonalisation();
  const V3 g1 = mul(mo, sub(q, p));
  const V3 g2 = mul(mo, sub(r, p));
  const double l1 = norm(g1);
  if (l1 < 1e-4) return false;
  const V3 n = cross(g1, g2);
  // The distance of A3 from the line A1-A2.
  if (norm(n) / l1 < 1e-4) return false;
  const V3 e1{g1[0] / l1, g1[1] / l1, g1[2] / l1};
  const double ln = norm(n);
  const V3 e3{n[0] / ln, n[1] / ln, n[2] / ln};
  const V3 e2 = cross(e3, e1);
  triad = {e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], e3[0], e3[1], e3[2]};
  return true;
}

int add_atom_by_internal_coordinates(const std::string& label, int& status) {
  status = 0;
  const AddAtomRequest& rq = addatomreq;
  const int n0 = natom();
  const int a1 = rq.picks[0], a2 = rq.picks[1], a3 = rq.picks[2];
  if (n0 >= kMaxAtoms) return status = refuse(" The atom list is full: no atom added");
  if (bondlist.count >= kMaxDisplay) return status = refuse(" The bond list is full: no atom added");
  for (int a : rq.picks)
    if (a < 1 || a > n0) return status = refuse(" Pick three atoms of the model first");
  const V3 p1 = frac(a1), p2 = frac(a2), p3 = frac(a3);
  M3 triad{};
  if (!frame_of_three_points(p1, p2, p3, triad))
    return status = refuse(" The three atoms are collinear or coincide: no atom added");
  // A code of 305 splits into species 3 and serial 5; the sign is dropped first.
  const int code1 = std::abs(atomlist.code[ux(a1)]);
  const int s1 = code1 / 100, serial1 = code1 % 100;
  // The three atoms in the frame (A1 at the origin, A2 on x).
  const M3 mo = orthogonalisation();
  const V3 f2 = mul(triad, mul(mo, sub(p2, p1)));
  const V3 f3 = mul(triad, mul(mo, sub(p3, p1)));
  const V3 u = sub(V3{0, 0, 0}, f2), w = sub(f3, f2);
  // Rounding can push the cosine just past 1, where acos would return NaN.
  const double cs = std::clamp(dot(u, w) / (norm(u) * norm(w)), -1.0, 1.0);
  const double theta = std::acos(cs) / kDeg;
  InternalChain& c = internalchain;
  c = InternalChain{};
  c.n = 4;
  // The rows run A3, A2, A1, new atom, so theta is the angle at A2 and rq.angle the one at A1. The
  // slots put A1 to A3 back in places 1 to 3.
  c.d = {0, 0, norm(w), norm(u), rq.distance};
  c.a = {0, 0, 0, theta, rq.angle};
  c.slot = {0, 3, 2, 1, 4};
  internal_chain_positions();
  const V3 x = c.position[4];
  const double t = rq.torsion * kDeg;
  // The chain leaves the new atom in the plane of the picks on A3's side, so the torsion is a turn
  // about the A1-A2 axis. Distance 1.5 and angle 110 give (-0.513, 1.410, 0); a torsion of 180
  // turns y to -1.410, opposite A3.
  const V3 xt{x[0], x[1] * std::cos(t) + x[2] * std::sin(t), -x[1] * std::sin(t) + x[2] * std::cos(t)};
  // Back to fractional coordinates: the frame's axes in Cartesian
  // components are the rows of the triad.
  const V3 cart{triad[0] * xt[0] + triad[3] * xt[1] + triad[6] * xt[2],
                triad[1] * xt[0] + triad[4] * xt[1] + triad[7] * xt[2],
                triad[2] * xt[0] + triad[5] * xt[1] + triad[8] * xt[2]};
  M3 moinv{};
  invert(mo, moinv);
  const V3 off = mul(moinv, cart);
  // Radii of 0.77 and 0.66 give a limit of 1.716, so an atom at 1.43 is bonded and one at 1.8 is
  // not.
  const float L = 1.2f * (covalent(s1) + covalent(rq.species));
  const int bonded = 0.6f < rq.distance && rq.distance < L ? 1 : 0;
  listing_line(" bondlist,dist1atm,ilega" + ff::f(L, 12, 6) + ff::f(rq.distance, 12, 6) + ff::i(bonded, 6));
  const int n = n0 + 1;
  natom() = n;
  atomlist.code[ux(n)] = rq.species * 100;
  auto& cn = atomlist.coord[ux(n)];
  for (std::size_t k = 0; k < 3; ++k) cn[k] = static_cast<float>(p1[k] + off[k]);
  cn[3] = atomlist.coord[ux(a1)][3];
  cn[4] = 1.0f;
  atomlist.disp[ux(n)] = atomlist.disp[ux(a1)];
  AtomLabel l{};
  l.fill(' ');
  for (std::size_t k = 0; k < std::min<std::size_t>(8, label.size()); ++k) l[k] = label[k];
  atomlabels[ux(n)] = l;
  listing_line(" xyzs 2 nats " + ff::i(n, 6));
  for (int i = 1; i <= n; ++i) {
    const auto& ci = atomlist.coord[ux(i)];
    listing_line(ff::i(i, 5) + ff::f(ci[0], 10, 4) + ff::f(ci[1], 10, 4) + ff::f(ci[2], 10, 4));
  }
  if (bonded == 1) {
    // A bonded atom takes over A1's serial: species 2 next to code 305 becomes 205. Without a bond
    // the serial stays 0.
    atomlist.code[ux(n)] += serial1;
    // A negative count would become a huge size in the cast below. The resize then makes the
    // vector match the count, so the new bond is the entry that the raised count covers.
    if (bondlist.count < 0) bondlist.count = 0;
    bondlist.bonds.resize(static_cast<std::size_t>(bondlist.count));
    bondlist.bonds.push_back({a1, n, 1});
    ++bondlist.count;
    std::string icon = " icon" + ff::i(bondlist.count, 6);
    for (const auto& b : bondlist.bonds) icon += ff::i(b[0], 6) + ff::i(b[1], 6) + ff::i(b[2], 6);
    listing_line(icon);
  }
  // Saving comes last, once the code, label and bond of the new atom are final.
  save_atom_model(n, 1);
  return 0;
}

}  // namespace pulx
