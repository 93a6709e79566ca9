#include "dspace/zmatrix_conversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "dspace/crystal_geometry.h"
#include "dspace/zmatrix_blocks.h"
#include "model/structure_model.h"
#include "numeric/linear_algebra.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kDegToRadZ = 0.017453294f;  // degrees to radians of the Z-matrix angles
constexpr float kRadToDegZ = 57.295776f;

float* xyz(int atom) { return atomlist.coord[static_cast<std::size_t>(atom)].data(); }

// The second candidate of the three-atom case, per atom.
std::array<std::array<float, 3>, kLocalAtoms + 1> second_candidate{};

// The species symbol (two characters) of an atom; blanks without species.
std::string species_pair(int atom) {
  if (atom < 1 || atom > kMaxAtoms) return "  ";
  const int s = std::abs(atomlist.code[static_cast<std::size_t>(atom)]) / 100;
  if (s < 1 || s > std::min(species.n_species, kMaxSpecies)) return "  ";
  return std::string(species.species_symbol[s - 1], 2);
}

// Refuses a conversion beyond a table's end.
void refuse(const std::string& why, int& status) {
  report_error("The Z-matrix conversion is refused: " + why);
  status = -1;
}

// Loads stored slot h into `zmatrix`.
void load_slot(int h) {
  zmatrix.nz = zchains.nz(h);
  for (int k = 1; k <= zmatrix.nz; ++k) {
    zmatrix.iz(k) = zchains.atom(h, k);
    for (int c = 1; c <= 3; ++c) {
      zmatrix.zint(c, k) = zchains.value(h, c, k);
      zmatrix.nref(c, k) = zchains.partner(h, c, k);
    }
  }
}

// The linear Z-matrix of the atoms list[1..n] appended to slot h.
template <class AtomAt>
void store_linear_zmatrix(int h, int n, AtomAt atom_at) {
  const float* g = metric.g.data();
  for (int k = 1; k <= n; ++k) {
    const int a = atom_at(k);
    float dist = 0.0f, angle = 0.0f, tors = 0.0f;
    int r1 = 0, r2 = 0, r3 = 0;
    if (k >= 2) {
      const float* x0 = xyz(a);
      const float* x1 = xyz(atom_at(k - 1));
      r1 = k - 1;
      metric_distance(g, x0, x1, dist);
      if (k >= 3) {
        const float* x2 = xyz(atom_at(k - 2));
        r2 = k - 2;
        float th = 0.0f;
        metric_angle(g, x2, x1, x0, th);
        angle = th * kRadToDegZ;
        if (k >= 4) {
          const float* x3 = xyz(atom_at(k - 3));
          r3 = k - 3;
          float e1[3], e2[3], e3[3];
          // The bonds k-3 -> k-2 -> k-1 -> k in chain order: the torsion is
          // minus the IUPAC angle, as every torsion of the direct-space code.
          for (int c = 0; c < 3; ++c) {
            e1[c] = x2[c] - x3[c];
            e2[c] = x1[c] - x2[c];
            e3[c] = x0[c] - x1[c];
          }
          // By the arc tangent: the arc-cosine form clamps every torsion
          // within 0.08 degrees of 0 or 180, which puckers a planar ring.
          float t = 0.0f, gr[9], v = 0.0f;
          torsion_atan2(g, gr, e1, e2, e3, t, v);
          tors = t * kRadToDegZ;
        }
      }
    }
    const int row = ++zchains.nz(h);
    zchains.atom(h, row) = a;
    zchains.value(h, 1, row) = dist;
    zchains.value(h, 2, row) = angle;
    zchains.value(h, 3, row) = tors;
    zchains.partner(h, 1, row) = r1;
    zchains.partner(h, 2, row) = r2;
    zchains.partner(h, 3, row) = r3;
  }
}

// The listing of the Z-matrix in slot `slot`: every row but the last
// `skip` ones.
void list_zmatrix(int slot, int number, bool secondary, int skip) {
  listing_blank();
  if (secondary)
    listing_line("  *******  Z - matrix for secondary chain " + ff::i(number, 6) + " ************");
  else
    listing_line("  **************  Z - matrix for chain nr." + ff::i(number, 6) + " ************");
  listing_line(std::string(49, ' '));
  listing_line(" atom nr.  type  nr.       dist          ang          tors ");
  for (int k = 1; k <= zchains.nz(slot) - skip; ++k) {
    const int a = zchains.atom(slot, k);
    std::string line = ff::i(a, 4) + ff::x(8) + species_pair(a) + ff::i(k, 4);
    if (k == 1) {
      line += ff::i(0, 4);
    } else {
      for (int c = 1; c <= 3; ++c) {
        if (zchains.partner(slot, c, k) == 0) break;
        line += ff::i(zchains.partner(slot, c, k), 4) + ff::f(zchains.value(slot, c, k), 10, 3);
      }
    }
    listing_line(line);
  }
  listing_line(std::string(49, ' '));
  listing_line("  *********************************************");
}

void list_crystal_coordinates(int n) {
  listing_blank();
  listing_line(ff::x(10) + "  ** from Z -matrix to crystallographic coordinates ** ");
  listing_blank();
  listing_line("      type       x          y         z");
  listing_blank();
  for (int i = 1; i <= std::min(n, kLocalAtoms); ++i) {
    if (zmatrix.placed(i) <= 0) continue;
    const float* x = xyz(i);
    listing_line("  " + ff::i(i, 4) + "  " + species_pair(i) + ff::f(x[0], 14, 9) + ff::f(x[1], 14, 9) +
                 ff::f(x[2], 14, 9) + " from Z-matrix");
  }
}

// The "xloc" lines of the current Z-matrix after a marker line.
void list_xloc(const char* marker) {
  listing_line(marker);
  for (int k = 1; k <= zmatrix.nz; ++k)
    listing_line("xloc" + ff::i(zmatrix.iz(k), 4) + ff::f(zmatrix.zint(1, k), 13, 5) +
                 ff::f(zmatrix.zint(2, k), 13, 5) + ff::f(zmatrix.zint(3, k), 13, 5));
}

// Reference atoms m + 1 (mean) and m + 2 (weighted mean, weight 2 for
// atoms i < m/2 with m/2 a real).
void place_reference_atoms(int m) {
  if (m < 1) return;
  const float half = static_cast<float>(m) / 2.0f;
  for (int c = 0; c < 3; ++c) {
    float sum = 0.0f, wsum = 0.0f, w = 0.0f;
    for (int i = 1; i <= m; ++i) {
      const float x = xyz(i)[c];
      const float wi = static_cast<float>(i) < half ? 2.0f : 1.0f;
      sum += x;
      wsum += wi * x;
      w += wi;
    }
    xyz(m + 1)[c] = sum / static_cast<float>(m);
    xyz(m + 2)[c] = wsum / w;
  }
}

// (i, j) element of a column-ordered 3 x 3 matrix, 1-based.
inline float& el(float q[9], int i, int j) { return q[(i - 1) + 3 * (j - 1)]; }

// Solves X(r) = Q L(r) for the columns `cols` of Q (the others 0) from
// the Z-atoms `rows`; false for a singular system.
bool solve_orientation(const int* rows, int nrows, const int* cols, int ncols, float q[9]) {
  const int n = nrows * 3;  // = 3 ncols
  float a[81] = {};
  float b[9] = {};
  // Unknown u = (row c of Q, column cols[m]) at position c * ncols + m.
  int e = 0;
  for (int r = 0; r < nrows; ++r) {
    const float* l = zmatwork.local(zmatrix.iz(rows[r]));
    const float* x = zmatwork.crystal(rows[r]);
    for (int c = 0; c < 3; ++c, ++e) {
      for (int m = 0; m < ncols; ++m) a[e + n * (c * ncols + m)] = l[cols[m]];
      b[e] = x[c];
    }
  }
  if (invert_matrix_gj(a, n, n, b, 1, 1) != 0) return false;
  for (int i = 0; i < 9; ++i) q[i] = 0.0f;
  for (int c = 0; c < 3; ++c)
    for (int m = 0; m < ncols; ++m) el(q, c + 1, cols[m] + 1) = b[c * ncols + m];
  return true;
}

// Eulerian angles of Q from Q33 (general case).  False (with the listing
// line) when |Q33| reaches 1.001.
bool angles_from_q33(const float q[9], double& theta, double& phi, double& psi) {
  const double q33 = q[8], q11 = q[0], q22 = q[4], q12 = q[3];
  const double q31 = q[2], q32 = q[5], q13 = q[6], q23 = q[7];
  auto acos1 = [](double v) { return std::acos(std::clamp(v, -1.0, 1.0)); };
  // An axial orientation (Q31 = Q32 = Q13 = Q23 = 0) whose Q33 rounds to
  // just inside +-1 takes the axial branch: the general formulas would
  // divide rounding noise by rounding noise.
  const bool axial = std::hypot(q31, q32) < 1e-6 && std::hypot(q13, q23) < 1e-6;
  if (q33 > -1.0 && q33 < 1.0 && !axial) {
    const double s = std::sqrt(1.0 - q33 * q33);
    theta = std::atan2(s, q33);
    phi = std::atan2(q31 / s, -q32 / s);
    psi = std::atan2(q13 / s, q23 / s);
    return true;
  }
  if ((q33 >= 1.0 || (axial && q33 > 0.0)) && q33 < 1.001) {
    // theta = 0: Q11 = Q22 = cos(phi + psi), Q12 = sin(phi + psi).  The two
    // arc cosines give |phi + psi|; its sign comes from Q12.
    theta = 0.0;
    const double a = acos1(q11), b = acos1(-q22);
    phi = (a + b) / 2.0;
    psi = (a - b) / 2.0;
    if (q12 < 0.0) {
      phi = -phi;
      psi = -psi;
    }
    return true;
  }
  if ((q33 <= -1.0 || (axial && q33 < 0.0)) && q33 > -1.001) {
    // theta = pi: Q11 = -Q22 = cos(phi - psi), Q12 = sin(phi - psi).
    theta = kPi;
    const double a = acos1(q11), b = acos1(-q22);
    phi = (a + b) / 2.0;
    psi = -(a - b) / 2.0;
    if (q12 < 0.0) {
      phi = -phi;
      psi = -psi;
    }
    return true;
  }
  listing_line(std::string(q33 > 0.0 ? " Error: R33>1" : " Error: R33<-1") + ff::f(q33, 16, 8));
  return false;
}

// The orientation of keep-0 placement (step 6): the angles into
// `zmatwork`; status -1 when none can be found.
void find_orientation(int print, int& status) {
  const int nz = zmatrix.nz;
  if (nz < 4) {
    zmatwork.theta = zmatwork.phi = zmatwork.psi = 0.0;
    return;
  }
  auto loc = [](int k) { return zmatwork.local(zmatrix.iz(k)); };
  auto all_small = [&](int c) {
    for (int k = 1; k <= 3; ++k)
      if (std::fabs(loc(k)[c]) >= 1e-4f) return false;
    return true;
  };
  double theta = 0.0, phi = 0.0, psi = 0.0;
  float q[9] = {};
  const int first_two[2] = {1, 2};
  if (all_small(0) || all_small(1) || all_small(2)) {
    int zero = all_small(0) ? 0 : (all_small(1) ? 1 : 2);
    int cols[2];
    for (int c = 0, m = 0; c < 3; ++c)
      if (c != zero) cols[m++] = c;
    // Z-atoms 1 and 2 must span the plane of the frame (atoms on one line
    // fix no orientation).
    const float *l1 = loc(1), *l2 = loc(2);
    const double area = std::fabs(double(l1[cols[0]]) * l2[cols[1]] - double(l1[cols[1]]) * l2[cols[0]]);
    const double n1 = std::hypot(double(l1[cols[0]]), double(l1[cols[1]]));
    const double n2 = std::hypot(double(l2[cols[0]]), double(l2[cols[1]]));
    if (!(area > 1e-3 * n1 * n2)) {
      listing_line("  Warning: difficulties in finding an unique");
      listing_line(" solution for the Eulerian angles");
      status = -1;
      return;
    }
    if (!solve_orientation(first_two, 2, cols, 2, q)) {
      status = -1;
      return;
    }
    // The column of the zero local component is not determined by the
    // atoms: complete Q as the proper rotation the two solved columns
    // begin, then take its angles as in the general case.  (Fixing one
    // angle instead, phi = 0, theta = pi/2 or phi = pi/2, reproduces the
    // two columns only for a fragment plane that holds the crystal z axis.)
    const int a = (zero + 1) % 3, b = (zero + 2) % 3;  // q_zero = q_a x q_b
    for (int r = 0; r < 3; ++r) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3;
      el(q, r + 1, zero + 1) = el(q, r1 + 1, a + 1) * el(q, r2 + 1, b + 1) - el(q, r2 + 1, a + 1) * el(q, r1 + 1, b + 1);
    }
    if (!angles_from_q33(q, theta, phi, psi)) {
      status = -1;
      return;
    }
  } else {
    // Two further Z-atoms i and j beside Z-atom 1 that span space.
    int i = 0, j = 0;
    spanning_zatoms(nz, i, j);
    if (i == 0 || j == 0) {
      listing_line("  Warning: difficulties in finding an unique");
      listing_line(" solution for the Eulerian angles");
      status = -1;
      return;
    }
    if (print == -1) list_xloc(" ==== ");
    const int rows[3] = {1, i, j};
    const int cols[3] = {0, 1, 2};
    if (!solve_orientation(rows, 3, cols, 3, q)) {
      status = -1;
      return;
    }
    if (!angles_from_q33(q, theta, phi, psi)) {
      status = -1;
      return;
    }
  }
  zmatwork.theta = theta;
  zmatwork.phi = phi;
  zmatwork.psi = psi;
  if (print == -1) {
    listing_blank();
    listing_line(" ----- Eulerian angles ----- " + ff::f(theta * kRadToDegZ, 15, 5) + ff::f(phi * kRadToDegZ, 15, 5) +
                 ff::f(psi * kRadToDegZ, 15, 5));
    listing_blank();
  }
}

}  // namespace

void euler_rotation_zxz(double theta, double phi, double psi, float a[9]) {
  const double ct = std::cos(theta), st = std::sin(theta);
  const double cf = std::cos(phi), sf = std::sin(phi);
  const double cp = std::cos(psi), sp = std::sin(psi);
  el(a, 1, 1) = static_cast<float>(cp * cf - ct * sf * sp);
  el(a, 1, 2) = static_cast<float>(cp * sf + ct * cf * sp);
  el(a, 1, 3) = static_cast<float>(sp * st);
  el(a, 2, 1) = static_cast<float>(-sp * cf - ct * sf * cp);
  el(a, 2, 2) = static_cast<float>(-sp * sf + ct * cf * cp);
  el(a, 2, 3) = static_cast<float>(cp * st);
  el(a, 3, 1) = static_cast<float>(st * sf);
  el(a, 3, 2) = static_cast<float>(-st * cf);
  el(a, 3, 3) = static_cast<float>(ct);
}

void rotate_by_transpose(const float m[9], const float v[3], float w[3]) { transpose_times_vector(m, v, w); }

void place_three_atom_chain(const float x_axis[3], const float origin[3], const float current[3], float first[3],
                            float second[3]) {
  // Axis u; reference direction n: the local y axis made normal to u.
  double u[3], len = 0.0;
  for (int c = 0; c < 3; ++c) {
    u[c] = x_axis[c] - origin[c];
    len += u[c] * u[c];
  }
  len = std::sqrt(len);
  for (int c = 0; c < 3; ++c) first[c] = current[c];
  if (len == 0.0) {
    for (int c = 0; c < 3; ++c) second[c] = current[c];
    return;
  }
  for (double& v : u) v /= len;
  double nvec[3] = {-u[1] * u[0], 1.0 - u[1] * u[1], -u[1] * u[2]};
  double nl = std::sqrt(nvec[0] * nvec[0] + nvec[1] * nvec[1] + nvec[2] * nvec[2]);
  if (nl < 1e-12) {  // axis along y: take the local z direction instead
    nvec[0] = -u[2] * u[0];
    nvec[1] = -u[2] * u[1];
    nvec[2] = 1.0 - u[2] * u[2];
    nl = std::sqrt(nvec[0] * nvec[0] + nvec[1] * nvec[1] + nvec[2] * nvec[2]);
  }
  for (double& v : nvec) v /= nl;
  const double bvec[3] = {u[1] * nvec[2] - u[2] * nvec[1], u[2] * nvec[0] - u[0] * nvec[2],
                          u[0] * nvec[1] - u[1] * nvec[0]};
  double p[3], w = 0.0;
  for (int c = 0; c < 3; ++c) p[c] = current[c] - origin[c];
  for (int c = 0; c < 3; ++c) w += p[c] * bvec[c];
  // Rotation by -2 theta about u, theta the angle of p out of the (u, n)
  // plane: the component along b changes sign.
  for (int c = 0; c < 3; ++c) second[c] = static_cast<float>(current[c] - 2.0 * w * bvec[c]);
}

void euler_to_crystal(int h) {
  float a[9];
  euler_rotation_zxz(zmatwork.theta, zmatwork.phi, zmatwork.psi, a);
  const float* t = zmatwork.translation(h);
  const int n = std::min(static_cast<int>(natom()), kLocalAtoms);
  for (int i = 1; i <= n; ++i) {
    if (zmatrix.placed(i) <= 0) continue;
    float r[3], f[3];
    matrix_times_vector(a, zmatwork.local(i), r);
    matrix_times_vector(orthmat.n.data(), r, f);
    float* x = xyz(i);
    for (int c = 0; c < 3; ++c) x[c] = f[c] + t[c];
  }
}

int rigid_to_crystal(int h) {
  const int n = natom();
  if (n > kLocalAtoms || n > kZmatAtoms || h < 1 || h > kZmatSlots) {
    report_error("The rigid description is refused: more than " + std::to_string(kLocalAtoms) +
                 " atoms in the atom list");
    return -1;
  }
  zmatwork.theta = zmatwork.phi = zmatwork.psi = 0.0;
  int origin = 0, best = 0;
  for (int i = 1; i <= n; ++i) {
    const int s = atomlist.code[static_cast<std::size_t>(i)] / 100;
    if (origin == 0 || s > best) {
      origin = i;
      best = s;
    }
  }
  float* t = zmatwork.translation(h);
  if (origin > 0)
    for (int c = 0; c < 3; ++c) t[c] = xyz(origin)[c];
  zmatrix.nz = n;
  for (int i = 1; i <= n; ++i) {
    zmatrix.iz(i) = i;
    float d[3], l[3];
    for (int c = 0; c < 3; ++c) d[c] = xyz(i)[c] - t[c];
    matrix_times_vector(orthmat.m.data(), d, l);
    for (int c = 0; c < 3; ++c) zmatwork.local(i)[c] = std::fabs(l[c]) < 1e-4f ? 0.0f : l[c];
    zmatrix.placed(i) = 1;
  }
  euler_to_crystal(h);
  return 0;
}

void zmatrix_local_frame(LocalFrame& l) {
  // Local frame on the last three Z-atoms, the others backwards from it:
  // L(k) = L(k+1) + P(k) (d(k+1), 0, 0), P(k) = P(k+1) R(k+2), P(nz-2) = I.
  const int nz = std::min(zmatrix.nz, kZmatAtoms);
  auto d = [](int k) { return static_cast<double>(zmatrix.zint(1, k)); };
  auto ang = [](int k) { return static_cast<double>(zmatrix.zint(2, k)) * kDegToRadZ; };
  auto tor = [](int k) { return static_cast<double>(zmatrix.zint(3, k)) * kDegToRadZ; };
  for (int k = 0; k <= nz; ++k) l[static_cast<std::size_t>(k)] = {0.0, 0.0, 0.0};
  if (nz >= 2) {
    const double b = ang(nz) - kPi / 2.0;
    l[static_cast<std::size_t>(nz)] = {-d(nz) * std::sin(b), d(nz) * std::cos(b), 0.0};
    l[static_cast<std::size_t>(nz - 1)] = {0.0, 0.0, 0.0};
  }
  if (nz >= 3) l[static_cast<std::size_t>(nz - 2)] = {d(nz - 1), 0.0, 0.0};
  double p[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = nz - 3; k >= 1; --k) {
    // R(j), j = k + 2: alpha = a(j), tau = t(j + 1).  The stored torsion
    // being minus the IUPAC angle, tau = +t rebuilds the measured atoms
    // (with -t their mirror image).
    const int j = k + 2;
    const double al = ang(j), ta = tor(j + 1);
    const double ca = std::cos(al), sa = std::sin(al), ct = std::cos(ta), st = std::sin(ta);
    const double r[3][3] = {{-ca, -sa, 0.0}, {sa * ct, -ca * ct, st}, {-sa * st, ca * st, ct}};
    double np[3][3];
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y) np[x][y] = p[x][0] * r[0][y] + p[x][1] * r[1][y] + p[x][2] * r[2][y];
    std::copy(&np[0][0], &np[0][0] + 9, &p[0][0]);
    const double dk = d(k + 1);
    for (int c = 0; c < 3; ++c)
      l[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] =
          l[static_cast<std::size_t>(k + 1)][static_cast<std::size_t>(c)] + p[c][0] * dk;
  }
}

void place_zmatrix_atoms(int h, int keep, int print, int& status) {
  status = 0;
  const int nz = zmatrix.nz;
  if (nz < 1) return;
  for (int k = 1; k <= nz; ++k)
    if (zmatrix.iz(k) < 1 || zmatrix.iz(k) > kLocalAtoms) {
      refuse("atom " + std::to_string(zmatrix.iz(k)) + " lies beyond the " + std::to_string(kLocalAtoms) +
                 " atoms with local coordinates",
             status);
      return;
    }
  auto loc = [](int k) { return zmatwork.local(zmatrix.iz(k)); };
  float* t = zmatwork.translation(h);
  if (keep == 0) {
    const int o = nz >= 2 ? zmatrix.iz(nz - 1) : zmatrix.iz(1);
    for (int c = 0; c < 3; ++c) t[c] = xyz(o)[c];
    for (int k = 1; k <= nz; ++k) {
      float d[3];
      for (int c = 0; c < 3; ++c) d[c] = xyz(zmatrix.iz(k))[c] - t[c];
      float* x = zmatwork.crystal(k);
      matrix_times_vector(orthmat.m.data(), d, x);
      for (int c = 0; c < 3; ++c)
        if (std::fabs(x[c]) < 1e-4f) x[c] = 0.0f;
    }
  }

  // The three-atom case: the last two Z-atoms are those of slot h's own
  // Z-matrix and take the places that frame gives them.
  const int nh = zchains.nz(h);
  const bool three = keep == 1 && nz == 3 && nh >= 3 && zmatrix.iz(2) == zchains.atom(h, nh - 1) &&
                     zmatrix.iz(3) == zchains.atom(h, nh) && zmatrix.iz(1) != zchains.atom(h, nh - 2);
  if (three) {
    const double d = zchains.value(h, 1, nh);
    const double b = zchains.value(h, 2, nh) * kDegToRadZ - kPi / 2.0;
    float* l2 = loc(2);
    float* l3 = loc(3);
    l2[0] = l2[1] = l2[2] = 0.0f;
    l3[0] = static_cast<float>(-d * std::sin(b));
    l3[1] = static_cast<float>(d * std::cos(b));
    l3[2] = 0.0f;
    const float axis[3] = {zchains.value(h, 1, nh - 1), 0.0f, 0.0f};
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    float a[9], d3[3], md[3], current[3];
    euler_rotation_zxz(zmatwork.theta, zmatwork.phi, zmatwork.psi, a);
    const int atom = zmatrix.iz(1);
    for (int c = 0; c < 3; ++c) d3[c] = xyz(atom)[c] - t[c];
    matrix_times_vector(orthmat.m.data(), d3, md);
    rotate_by_transpose(a, md, current);
    place_three_atom_chain(axis, origin, current, loc(1), second_candidate[static_cast<std::size_t>(atom)].data());
    zmatrix.placed(atom) = 2;
    zmatrix.placed(zmatrix.iz(2)) = 1;
    zmatrix.placed(zmatrix.iz(3)) = 1;
  } else {
    static LocalFrame l;
    zmatrix_local_frame(l);
    for (int k = 1; k <= nz; ++k) {
      for (int c = 0; c < 3; ++c)
        loc(k)[c] = static_cast<float>(l[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)]);
      zmatrix.placed(zmatrix.iz(k)) = 1;
    }
    if (keep == 0) {
      find_orientation(print, status);
      if (status < 0) return;
    }
  }

  // Three-atom candidates: keep the one that reproduces the atom.
  float a[9];
  euler_rotation_zxz(zmatwork.theta, zmatwork.phi, zmatwork.psi, a);
  for (int k = 1; k <= nz; ++k) {
    const int atom = zmatrix.iz(k);
    if (zmatrix.placed(atom) != 2) continue;
    float r[3], f[3];
    matrix_times_vector(a, zmatwork.local(atom), r);
    matrix_times_vector(orthmat.n.data(), r, f);
    float diff[3];
    for (int c = 0; c < 3; ++c) diff[c] = f[c] + t[c] - xyz(atom)[c];
    float dist = 0.0f;
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    metric_distance(metric.g.data(), diff, zero, dist);
    if (dist > 1e-4f)
      for (int c = 0; c < 3; ++c) zmatwork.local(atom)[c] = second_candidate[static_cast<std::size_t>(atom)][c];
    zmatrix.placed(atom) = 1;
  }
  if (keep == 1 && print == -1) list_xloc(" ---- ");
  if (print == -1) {
    listing_line(ff::x(10) + "  ****** local system coordinates *******");
    listing_line("type       x          y         z");
    for (int k = 1; k <= nz - 2; ++k) {
      const float* l = loc(k);
      listing_line(species_pair(zmatrix.iz(k)) + ff::f(l[0], 10, 5) + ff::f(l[1], 10, 5) + ff::f(l[2], 10, 5));
    }
    listing_line("  *****************************************");
  }
}

namespace {

// Steps shared by both conversions after the Z-matrices are stored:
// placement of the chain (keep as given), then, unless stopped, of the
// secondary chains and the rebuilt coordinates.
void convert_stored(int h, int keep, bool secondaries, int& status) {
  const int m = natom();
  for (int i = 1; i <= std::min(m, kMaxAtoms); ++i) zmatrix.placed(i) = 0;
  load_slot(h);
  place_zmatrix_atoms(h, keep, zmatrix_print, status);
  if (!secondaries || status < 0) return;
  for (int s = 1; s <= secchains.count; ++s) {
    load_slot(h + s);
    place_zmatrix_atoms(h, 1, zmatrix_print, status);
    if (status < 0) return;
  }
  euler_to_crystal(h);
  if (zmatrix_print == -1) list_crystal_coordinates(m);
}

// The limits of one conversion; false (refused, status -1) beyond them.
bool within_limits(int h, bool with_references, bool build, int& status) {
  const int m = natom();
  if (h < 1 || secchains.count < 0 || h + secchains.count > kZmatSlots) {
    refuse("a chain with its secondary chains needs slots " + std::to_string(h) + " to " +
               std::to_string(h + secchains.count) + " of the " + std::to_string(kZmatSlots) + " Z-matrix slots",
           status);
    return false;
  }
  if (with_references && m + 2 > kLocalAtoms) {
    refuse("the reference atoms " + std::to_string(m + 1) + " and " + std::to_string(m + 2) + " lie beyond the " +
               std::to_string(kLocalAtoms) + " atoms with local coordinates",
           status);
    return false;
  }
  if (!build) return true;
  int longest = zmatrix.chain_length;
  for (int s = 1; s <= secchains.count; ++s) longest = std::max(longest, static_cast<int>(secondary_length(s)));
  if (longest > kZmatSlotRows) {
    refuse("a chain of " + std::to_string(longest) + " entries exceeds the " + std::to_string(kZmatSlotRows) +
               " rows of a stored Z-matrix",
           status);
    return false;
  }
  return true;
}

// Builds and stores the Z-matrices of the chain and its secondary chains.
void build_and_store(int h, int chain, int skip) {
  for (int s = 0; s <= secchains.count; ++s) zchains.nz(h + s) = 0;
  store_linear_zmatrix(h, zmatrix.chain_length, [](int k) { return zmatrix.iz(k); });
  for (int s = 1; s <= secchains.count; ++s)
    store_linear_zmatrix(h + s, secondary_length(s), [s](int k) { return static_cast<int>(secondary_atom(s, k)); });
  if (zmatrix_print == -1) {
    list_zmatrix(h, chain, false, skip);
    for (int s = 1; s <= secchains.count; ++s) list_zmatrix(h + s, s, true, skip);
  }
}

}  // namespace

void zmatrix_to_crystal(int h, int chain, int& status, int mode) {
  const bool build = mode == kZmatFromModel || mode == kZmatBuildAndConvert || mode == kZmatBuildOnly;
  if (build && zmatrix.chain_length < 4) return;
  if (!within_limits(h, true, build, status)) return;
  if (build) {
    place_reference_atoms(natom());
    build_and_store(h, chain, 2);
  }
  if (mode == kZmatBuildOnly) return;
  convert_stored(h, mode == kZmatFromStore ? 1 : 0, mode != kZmatFromModel, status);
}

void zmatrix_to_crystal_stage(int h, int chain, int& status) {
  if (zmatrix.chain_length < 4) return;
  if (!within_limits(h, false, true, status)) return;
  build_and_store(h, chain, 1);
  convert_stored(h, 0, true, status);
}

bool spanning_zatoms(int nz, int& i, int& j) {
  auto loc = [](int k) { return zmatwork.local(zmatrix.iz(k)); };
  auto differs = [](const float* a, const float* b) {
    return std::fabs(a[0] - b[0]) > 0.001f && std::fabs(a[1] - b[1]) > 0.001f && std::fabs(a[2] - b[2]) > 0.001f;
  };
  auto shares_zero = [](const float* a, const float* b) {
    for (int c = 0; c < 3; ++c)
      if (std::fabs(a[c]) < 0.001f && std::fabs(a[c] - b[c]) < 0.001f) return true;
    return false;
  };
  // Normalised triple product of the vectors to Z-atoms 1, a and b.
  auto spread = [&](int a, int b) {
    const float *u = loc(1), *v = loc(a), *w = loc(b);
    const double cx = double(v[1]) * w[2] - double(v[2]) * w[1], cy = double(v[2]) * w[0] - double(v[0]) * w[2],
                 cz = double(v[0]) * w[1] - double(v[1]) * w[0];
    const double lu = std::sqrt(double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2]);
    const double lv = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    const double lw = std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]);
    const double den = lu * lv * lw;
    return den > 0.0 ? std::fabs(u[0] * cx + u[1] * cy + u[2] * cz) / den : 0.0;
  };
  std::vector<int> first_candidates;
  float sum = 0.0f;
  for (int k = 2; k <= nz; ++k) {
    if (k == nz - 1) continue;
    const float* l = loc(k);
    sum += l[0] + l[1] + l[2];
    if (sum != 0.0f && (differs(l, loc(1)) || shares_zero(l, loc(1)))) first_candidates.push_back(k);
  }
  i = j = 0;
  double best = 0.0;
  int best_i = 0, best_j = 0;
  for (const int ci : first_candidates) {
    float sum_j = 0.0f;
    for (int k = 2; k <= nz; ++k) {
      if (k == nz - 1 || k == ci) continue;
      const float* l = loc(k);
      sum_j += l[0] + l[1] + l[2];
      const bool apart = differs(l, loc(1)) && differs(l, loc(ci));
      if (!(sum_j != 0.0f && (apart || shares_zero(l, loc(1)) || shares_zero(l, loc(ci))))) continue;
      const double v = spread(ci, k);
      if (v >= 0.05) {
        i = ci;
        j = k;
        return true;
      }
      if (v > best) {
        best = v;
        best_i = ci;
        best_j = k;
      }
    }
  }
  if (best > 0.001) {
    i = best_i;
    j = best_j;
  }
  return i != 0 && j != 0;
}

}  // namespace pulx
