// The ring templates, the regular ring, the tetrahedron and the nearest
// symmetry image as routines on given points (double precision).
#include "model/model_constructions.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace pulx {

namespace {

// Ring completion runs as a chain: the picks are labelled with hexagon corners 1 to 6 from their
// mutual bonds, the empty corners are computed from the labelled ones, and the same labels then
// yield the new bonds. Regularising fits a plane to six points and walks a 60 degree rotation
// round it, using the rotation matrix that also turns the tetrahedron's ligand pair. The symmetry
// routines work in fractional coordinates and need a matrix only to measure real distances.
// Nothing is kept between calls, so the order of picks, labels and new corners must be carried by
// the caller from one ring routine to the next.
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

Vec3d add(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d scale(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double norm(const Vec3d& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
double dist2(const Vec3d& a, const Vec3d& b) {
  const Vec3d d = sub(a, b);
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}
Vec3d mul(const std::array<double, 9>& m, const Vec3d& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}
// L / |v|, 0 for a vanishing v (coincident picks give no direction).
double ratio(double length, const Vec3d& v) {
  const double n = norm(v);
  return n > 1e-12 ? length / n : 0.0;
}

// Jacobi sweeps on a symmetric 3 x 3 (row-major); values and column vectors.
void symmetric_eigen(std::array<double, 9> a, std::array<double, 3>& values, std::array<double, 9>& vectors) {
  // Starts as the identity and collects every rotation below, so its columns end as the
  // eigenvectors.
  vectors = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int sweep = 0; sweep < 60; ++sweep) {
    const double off = a[1] * a[1] + a[2] * a[2] + a[5] * a[5];
    if (off < 1e-30) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        const double apq = a[ux(3 * p + q)];
        // The next lines divide by this element, so one that is already zero is skipped.
        if (std::fabs(apq) < 1e-300) continue;
        const double app = a[ux(3 * p + p)], aqq = a[ux(3 * q + q)];
        // The smaller root t keeps the rotation within 45 degrees and makes the (p, q) element
        // vanish. With app = aqq = 2 and apq = 1, theta is 0, t is 1 and the diagonal becomes 1
        // and 3.
        const double theta = (aqq - app) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {  // A = J^T A J
          const double akp = a[ux(3 * k + p)], akq = a[ux(3 * k + q)];
          a[ux(3 * k + p)] = c * akp - s * akq;
          a[ux(3 * k + q)] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[ux(3 * p + k)], aqk = a[ux(3 * q + k)];
          a[ux(3 * p + k)] = c * apk - s * aqk;
          a[ux(3 * q + k)] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = vectors[ux(3 * k + p)], vkq = vectors[ux(3 * k + q)];
          vectors[ux(3 * k + p)] = c * vkp - s * vkq;
          vectors[ux(3 * k + q)] = s * vkp + c * vkq;
        }
      }
  }
  // The values are not sorted; values[i] belongs to column i of `vectors`, so a caller has to
  // search for the one it wants.
  values = {a[0], a[4], a[8]};
}

}  // namespace

// The picks needed are 6 minus this number. The 0 for an unknown case is what makes
// `ring_pick_vertices` refuse it.
int ring_atoms_added(int ring_case) {
  switch (ring_case) {
    case 1:
    case 2:
    case 3: return 3;
    case 4:
    case 5: return 2;
    case 6: return 1;
    default: return 0;
  }
}

// On success vertex[i] is the hexagon corner of pick i, with corners numbered round the ring. The
// pattern is recognised by how many bonds each pick has to the other picks, so the pick order is
// mostly free. On false `vertex` is left as it was.
bool ring_pick_vertices(int ring_case, const std::vector<Vec3d>& positions,
                        const std::vector<std::array<int, 2>>& bonds, std::vector<int>& vertex) {
  const int u = ring_atoms_added(ring_case);
  const int k = 6 - u;
  if (u == 0 || static_cast<int>(positions.size()) != k) return false;
  // The bonds among the picks, each pair once.
  std::set<std::pair<int, int>> pairs;
  // Self-bonds and bonds to anything outside the picks are dropped, and ordering each pair lets
  // the set remove duplicates; a bond listed twice would otherwise spoil the counts.
  for (const auto& b : bonds)
    if (b[0] != b[1] && b[0] >= 0 && b[1] >= 0 && b[0] < k && b[1] < k)
      pairs.insert({std::min(b[0], b[1]), std::max(b[0], b[1])});
  std::vector<int> count(ux(k), 0);
  for (const auto& [i, j] : pairs) ++count[ux(i)], ++count[ux(j)];
  auto bonded = [&](int i, int j) { return pairs.count({std::min(i, j), std::max(i, j)}) > 0; };
  auto first_with = [&](int c, int skip) {
    for (int i = 0; i < k; ++i)
      if (count[ux(i)] == c && i != skip) return i;
    return -1;
  };
  auto last_with = [&](int c) {
    for (int i = k - 1; i >= 0; --i)
      if (count[ux(i)] == c) return i;
    return -1;
  };
  // The partner of i among the picks other than those in `not_in`.
  auto partner = [&](int i, std::initializer_list<int> not_in) {
    for (int j = 0; j < k; ++j) {
      if (j == i || std::find(not_in.begin(), not_in.end(), j) != not_in.end()) continue;
      if (bonded(i, j)) return j;
    }
    return -1;
  };
  std::vector<int> v(ux(k), 0);
  switch (ring_case) {
    case 1: {
      // A chain of three: the ends have one bond and the middle two. Bonds 0-1 and 1-2 give counts
      // 1, 2, 1 and corners 1, 2, 3. A closed triangle has no pick with one bond and is refused.
      const int a = first_with(1, -1), e = first_with(1, a), b = first_with(2, -1);
      if (a < 0 || e < 0 || b < 0) return false;
      v[ux(a)] = 1, v[ux(b)] = 2, v[ux(e)] = 3;
      break;
    }
    case 2:
      // Three picks with no bonds among them take alternate corners, whatever order they were
      // picked in.
      if (count[0] != 0 || count[1] != 0 || count[2] != 0) return false;
      v = {1, 3, 5};
      break;
    case 3: {
      const int d = first_with(0, -1);
      int a = first_with(1, -1), b = first_with(1, a);
      if (d < 0 || a < 0 || b < 0) return false;
      // The lone pick d sits at corner 4, so the bonded atom farther from it must be corner 1,
      // directly opposite, and the nearer one corner 2. In a regular ring of edge 1.4 these
      // distances are 2.80 and about 2.42.
      if (dist2(positions[ux(a)], positions[ux(d)]) < dist2(positions[ux(b)], positions[ux(d)])) std::swap(a, b);
      v[ux(a)] = 1, v[ux(b)] = 2, v[ux(d)] = 4;
      break;
    }
    case 4: {
      const int e1 = first_with(1, -1), e4 = first_with(1, e1);
      if (e1 < 0 || e4 < 0) return false;
      // Each inner atom is found from its own end, and excluding the atoms already used stops both
      // ends from claiming the same one. With bonds 1-3, 3-0 and 0-2 the ends are 1 and 2, the
      // inner atoms 3 and 0, and `vertex` becomes {3, 1, 4, 2}.
      const int m1 = partner(e1, {e4}), m4 = partner(e4, {e1, m1});
      if (m1 < 0 || m4 < 0 || m1 == m4) return false;
      v[ux(e1)] = 1, v[ux(m1)] = 2, v[ux(m4)] = 3, v[ux(e4)] = 4;
      break;
    }
    case 5: {
      // The pick with two bonds is the middle of a chain of three and goes to corner 4; the
      // unbonded pick faces it at corner 1. The remaining two must have one bond each and become
      // corners 3 and 5.
      const int t = last_with(2), z = last_with(0);
      if (t < 0 || z < 0) return false;
      int f = -1, g = -1;
      for (int i = 0; i < k; ++i) {
        if (i == t || i == z) continue;
        if (f < 0) f = i;
        g = i;
      }
      if (f < 0 || g == f || count[ux(f)] != 1 || count[ux(g)] != 1) return false;
      v[ux(z)] = 1, v[ux(f)] = 3, v[ux(t)] = 4, v[ux(g)] = 5;
      break;
    }
    case 6: {
      const int e1 = first_with(1, -1), e5 = first_with(1, e1);
      if (e1 < 0 || e5 < 0) return false;
      // Works inwards from both ends of a chain of five; the pick left over is the middle, corner
      // 3, which lies opposite the missing corner 6.
      const int f = partner(e1, {e5}), g = partner(e5, {e1, f});
      if (f < 0 || g < 0 || f == g) return false;
      int q = -1;
      for (int i = 0; i < k; ++i)
        if (i != e1 && i != e5 && i != f && i != g) q = i;
      if (q < 0) return false;
      v[ux(e1)] = 1, v[ux(f)] = 2, v[ux(q)] = 3, v[ux(g)] = 4, v[ux(e5)] = 5;
      break;
    }
    default: return false;
  }
  vertex = v;
  return true;
}

// Expects labels from `ring_pick_vertices` for the same case, since an unlabelled corner would
// stay at the origin. The returned points and `new_vertex` run in parallel. `length` acts only in
// cases 1, 3 and 5; the others follow from the picks' own geometry.
std::vector<Vec3d> ring_template_atoms(int ring_case, const std::vector<Vec3d>& positions,
                                       const std::vector<int>& vertex, double length, std::vector<int>& new_vertex) {
  std::array<Vec3d, 7> p{};
  for (std::size_t i = 0; i < positions.size() && i < vertex.size(); ++i)
    if (vertex[i] >= 1 && vertex[i] <= 6) p[ux(vertex[i])] = positions[i];
  const double L = length;
  std::vector<Vec3d> out;
  switch (ring_case) {
    case 1: {
      const Vec3d &A = p[1], &B = p[2], &E = p[3];
      // In a regular hexagon corners 1 and 3 taken from the centre add up to corner 2, hence
      // centre = A + E - B. For A (1.4, 0), B (0.7, 1.212) and E (-0.7, 1.212) this gives (0, 0).
      const Vec3d O = sub(add(A, E), B);
      const double a = ratio(L, sub(B, A)), e = ratio(L, sub(B, E)), m = ratio(L, sub(B, O));
      const Vec3d n1 = add(O, scale(sub(A, B), a)), n2 = add(O, scale(sub(E, B), e)), n3 = add(O, scale(sub(O, B), m));
      const Vec3d n4 = add(O, scale(sub(O, E), e)), n5 = add(O, scale(sub(O, A), a)), n6 = sub(add(n1, n2), O);
      // Each new corner is the mean of two constructions. They coincide for a regular fragment and
      // share out the distortion otherwise.
      out = {scale(add(n1, n4), 0.5), scale(add(n2, n5), 0.5), scale(add(n3, n6), 0.5)};
      new_vertex = {6, 4, 5};
      break;
    }
    case 2: {
      // The centroid of alternate corners is the ring centre, and reflecting corners 5, 1 and 3
      // through it gives 2, 4 and 6.
      const Vec3d O = scale(add(add(p[1], p[3]), p[5]), 1.0 / 3.0);
      out = {sub(scale(O, 2), p[5]), sub(scale(O, 2), p[1]), sub(scale(O, 2), p[3])};
      new_vertex = {2, 4, 6};
      break;
    }
    case 3: {
      const Vec3d &A = p[1], &B = p[2], &D = p[4];
      // Corners 1 and 4 are opposite, so their midpoint is the centre. The edge direction between
      // corners 1 and 2, drawn from the centre, points to corner 6 one way and corner 3 the other.
      const Vec3d O = scale(add(A, D), 0.5);
      const double f = ratio(L, sub(B, A));
      out = {add(O, scale(sub(A, B), f)), add(O, scale(sub(B, A), f)), add(O, scale(sub(O, B), f))};
      new_vertex = {6, 3, 5};
      break;
    }
    case 4: {
      const Vec3d O = scale(add(p[1], p[4]), 0.5);
      out = {sub(scale(O, 2), p[2]), sub(scale(O, 2), p[3])};
      new_vertex = {5, 6};
      break;
    }
    case 5: {
      const Vec3d &Z = p[1], &F = p[3], &T = p[4], &G = p[5];
      const Vec3d O = scale(add(T, Z), 0.5);
      const double f = ratio(L, sub(T, F)), g = ratio(L, sub(T, G));
      // Corner 2 averages the step from the centre along T to F with the reflection of G; corner 6
      // does the same with F and G exchanged.
      out = {scale(add(add(O, scale(sub(F, T), f)), sub(scale(O, 2), G)), 0.5),
             scale(add(add(O, scale(sub(G, T), g)), sub(scale(O, 2), F)), 0.5)};
      new_vertex = {2, 6};
      break;
    }
    case 6: {
      // Corners 1 and 4 and corners 2 and 5 are opposite pairs, so the mean of the four is the
      // centre; corner 3 is left out because it has no partner.
      const Vec3d O = scale(add(add(p[1], p[2]), add(p[4], p[5])), 0.25);
      out = {sub(scale(O, 2), p[3])};
      new_vertex = {6};
      break;
    }
    default: new_vertex.clear();
  }
  return out;
}

// The indices returned count the picks first and then the new atoms, so new atom j is k + j. That
// holds only if the caller appends the atoms in the order of `new_vertex`.
std::vector<std::array<int, 2>> ring_template_bonds(const std::vector<int>& vertex, const std::vector<int>& new_vertex) {
  std::array<int, 7> index{};
  index.fill(-1);
  std::array<bool, 7> added{};
  const int k = static_cast<int>(vertex.size());
  for (int i = 0; i < k; ++i)
    if (vertex[ux(i)] >= 1 && vertex[ux(i)] <= 6) index[ux(vertex[ux(i)])] = i;
  for (std::size_t j = 0; j < new_vertex.size(); ++j)
    if (new_vertex[j] >= 1 && new_vertex[j] <= 6) {
      index[ux(new_vertex[j])] = k + static_cast<int>(j);
      added[ux(new_vertex[j])] = true;
    }
  std::vector<std::array<int, 2>> out;
  for (int v = 1; v <= 6; ++v) {
    const int w = v % 6 + 1;
    // Bonds between two picks are left out, as only those touching a new atom are wanted. For
    // picks at corners 1 to 5 and a new corner 6 the result is {4, 5} and {5, 0}.
    if ((added[ux(v)] || added[ux(w)]) && index[ux(v)] >= 0 && index[ux(w)] >= 0)
      out.push_back({index[ux(v)], index[ux(w)]});
  }
  return out;
}

int ring_result_code(int ring_case, double length) {
  // The last decimal digit holds the case and the rest the length in thousandths: case 3 with 1.39
  // gives 13903. Rounding keeps a length stored slightly below its decimal value from losing a
  // thousandth.
  return ring_case + 10 * static_cast<int>(std::lround(1000.0 * length));
}

namespace {

// One step: the hexagon through the first point about the centre at
// distance L from it, turned about the normal of the least-squares plane.
// When the first point lies off that plane the hexagon lies in the
// parallel plane through it with a smaller edge; the second step, on a
// planar ring, makes the edge L.
bool regularize_step(const std::array<Vec3d, 6>& ring, double length, std::array<Vec3d, 6>& out, std::string& why) {
  Vec3d c{0, 0, 0};
  for (const auto& p : ring) c = add(c, p);
  c = scale(c, 1.0 / 6.0);
  std::array<double, 9> s{};
  for (const auto& p : ring) {
    const Vec3d d = sub(p, c);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s[ux(3 * i + j)] += d[ux(i)] * d[ux(j)];
  }
  std::array<double, 3> values{};
  std::array<double, 9> vectors{};
  symmetric_eigen(s, values, vectors);
  // The scatter of the points about their centroid is least along the plane normal, so the
  // eigenvector of the smallest value is taken.
  int smallest = 0;
  for (int i = 1; i < 3; ++i)
    if (values[ux(i)] < values[ux(smallest)]) smallest = i;
  Vec3d n{vectors[ux(smallest)], vectors[ux(3 + smallest)], vectors[ux(6 + smallest)]};
  n = scale(n, 1.0 / norm(n));
  const Vec3d P = ring[0];
  const double r = norm(sub(c, P));
  // Must come before the division by r below: without a direction from the first atom to the
  // centre the hexagon cannot be placed.
  if (r <= 1e-4) {
    why = "the first atom of the ring lies at its centre";
    return false;
  }
  // A regular hexagon's edge equals its centre-to-corner distance, so putting the centre at
  // `length` from P sets the edge. P itself does not move.
  const Vec3d centre = add(P, scale(sub(c, P), length / r));
  const auto m = axis_rotation(n, 60.0);
  Vec3d q = sub(P, centre);
  out[0] = P;
  std::array<bool, 6> placed{true, false, false, false, false, false};
  for (int step = 0; step < 5; ++step) {
    q = mul(m, q);
    const Vec3d target = add(centre, q);
    int best = -1;
    double bd = 0;
    // Each computed corner goes to the nearest atom not yet used, so the six atoms need not come
    // in ring order and either sign of the normal works. `out` keeps the order of `ring`.
    for (int k = 1; k < 6; ++k) {
      if (placed[ux(k)]) continue;
      const double d = dist2(ring[ux(k)], target);
      if (best < 0 || d < bd) best = k, bd = d;
    }
    placed[ux(best)] = true;
    out[ux(best)] = target;
  }
  return true;
}

}  // namespace

bool regularize_ring_points(const std::array<Vec3d, 6>& ring, double length, std::array<Vec3d, 6>& out,
                            std::string& why) {
  std::array<Vec3d, 6> once{};
  return regularize_step(ring, length, once, why) && regularize_step(once, length, out, why);
}

// The axis must already have unit length, as it is not normalised here. The turn is right-handed:
// 90 degrees about z takes x to y.
std::array<double, 9> axis_rotation(const Vec3d& n, double degrees) {
  const double t = degrees * M_PI / 180.0, c = std::cos(t), s = std::sin(t), v = 1 - c;
  const double x = n[0], y = n[1], z = n[2];
  return {c + x * x * v,     x * y * v - z * s, x * z * v + y * s, y * x * v + z * s, c + y * y * v,
          y * z * v - x * s, z * x * v - y * s, z * y * v + x * s, c + z * z * v};
}

// The ligand pair is turned by 90 degrees about the line from z through its midpoint, then
// reflected through z, so each new corner keeps its ligand's distance from z. With z at the
// origin, (1, 1, 1) and (-1, -1, 1) give (1, -1, -1) and (-1, 1, -1).
std::array<Vec3d, 2> tetrahedron_corners(const Vec3d& z, const Vec3d& l1, const Vec3d& l2) {
  const Vec3d m = scale(add(l1, l2), 0.5);
  Vec3d axis = sub(m, z);
  const double len = norm(axis);
  // With z at the midpoint there is no direction to normalise, so a fixed axis avoids dividing by
  // zero.
  axis = len > 1e-12 ? scale(axis, 1.0 / len) : Vec3d{0, 0, 1};
  const auto r = axis_rotation(axis, 90.0);
  std::array<Vec3d, 2> out{};
  const Vec3d* ls[2] = {&l1, &l2};
  for (int k = 0; k < 2; ++k) out[ux(k)] = sub(scale(z, 2), add(m, mul(r, sub(*ls[k], m))));
  return out;
}

// Everything here is fractional; the centring and the whole-cell shift are added after the
// operator's rotation and translation.
Vec3d apply_image(const SymOp& op, const Vec3d& centring, const std::array<int, 3>& cell, const Vec3d& x) {
  Vec3d y{};
  for (int i = 0; i < 3; ++i)
    y[ux(i)] = op.r[ux(3 * i)] * x[0] + op.r[ux(3 * i + 1)] * x[1] + op.r[ux(3 * i + 2)] * x[2] + op.t[ux(i)] +
               centring[ux(i)] + cell[ux(i)];
  return y;
}

NearestImage nearest_image(const Vec3d& first_frac, const Vec3d& reference_frac, const std::vector<SymOp>& ops,
                           const std::vector<Vec3d>& centrings, const std::array<double, 9>& mo) {
  NearestImage best;
  // This is a squared distance, so only images closer than 100 to the reference are accepted.
  double bd = 10000.0;
  const std::vector<Vec3d> cents = centrings.empty() ? std::vector<Vec3d>{{0, 0, 0}} : centrings;
  for (std::size_t o = 0; o < ops.size(); ++o)
    for (std::size_t c = 0; c < cents.size(); ++c) {
      const Vec3d base = apply_image(ops[o], cents[c], {0, 0, 0}, first_frac);
      // Translation 0 first, so that a group already in place stays.
      for (int t = 0; t < 125; ++t) {
        // Each index runs 0, 1, 2, -2, -1, and t covers the 125 combinations with the unshifted
        // cell first.
        const int ti = (t / 25 + 2) % 5 - 2, tj = (t / 5 % 5 + 2) % 5 - 2, tk = (t % 5 + 2) % 5 - 2;
        const Vec3d d = mul(mo, sub({base[0] + ti, base[1] + tj, base[2] + tk}, reference_frac));
        const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // The small margin makes a tie keep the earlier candidate, so rounding noise cannot swap
        // one equally near image for another.
        if (d2 < bd - 1e-12) {
          bd = d2;
          best.op = static_cast<int>(o);
          best.centring = static_cast<int>(c);
          best.cell = {ti, tj, tk};
        }
      }
    }
  best.distance = std::sqrt(bd);
  return best;
}

// Forms R U R^T in two products; translations have no effect on a tensor. U must be expressed on
// the same axes that `op.r` acts on.
std::array<double, 9> rotate_u(const SymOp& op, const std::array<double, 9>& u) {
  std::array<double, 9> ru{}, out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) ru[ux(3 * i + j)] += op.r[ux(3 * i + k)] * u[ux(3 * k + j)];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) out[ux(3 * i + j)] += ru[ux(3 * i + k)] * op.r[ux(3 * j + k)];
  return out;
}

}  // namespace pulx
