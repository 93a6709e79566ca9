#include "dspace/search/euler_solution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/listing.h"
#include "core/message_box.h"
#include "dspace/crystal_geometry.h"
#include "dspace/solution_store.h"
#include "dspace/zmatrix_blocks.h"
#include "dspace/zmatrix_conversion.h"
#include "model/structure_model.h"
#include "numeric/linear_algebra.h"
#include "store/atom_model.h"

namespace pulx {

EulerSolve eulersolve;

namespace {

constexpr float kRadToDeg = 57.295776f;
constexpr int kGroupSlot = 1;  // the `zmatwork` translation slot of a group

float* xyz(int atom) { return atomlist.coord[static_cast<std::size_t>(atom)].data(); }
inline float el(const float m[9], int i, int j) { return m[(i - 1) + 3 * (j - 1)]; }
inline float& el(float m[9], int i, int j) { return m[(i - 1) + 3 * (j - 1)]; }

// One list-directed line of reals.
void list_reals(std::initializer_list<float> values) {
  std::string line;
  for (float v : values) {
    char b[32];
    std::snprintf(b, sizeof b, "%16.8G", static_cast<double>(v));
    line += b;
  }
  listing_line(line);
}

void warn_no_unique_solution() {
  listing_line("  Warning: difficulties in finding an unique");
  listing_line(" solution for the Eulerian angles");
}

}  // namespace

void euler_angles_of_matrix(const float m[9], double& theta, double& phi, double& psi) {
  const double m33 = el(m, 3, 3), m31 = el(m, 3, 1), m32 = el(m, 3, 2);
  const double m13 = el(m, 1, 3), m23 = el(m, 2, 3);
  // Axial: the third row and column hold only M33 (to rounding).  Then phi
  // and psi are not fixed separately; phi alone carries the turn about z.
  const bool axial = std::hypot(m31, m32) < 1e-6 && std::hypot(m13, m23) < 1e-6;
  if (axial || m33 >= 1.0 || m33 <= -1.0) {
    theta = m33 >= 0.0 ? 0.0 : std::acos(-1.0);
    phi = std::atan2(static_cast<double>(el(m, 1, 2)), static_cast<double>(el(m, 1, 1)));
    psi = 0.0;
    return;
  }
  const double s = std::sqrt(1.0 - m33 * m33);
  theta = std::atan2(s, m33);
  phi = std::atan2(m31 / s, -m32 / s);
  psi = std::atan2(m13 / s, m23 / s);
}

void euler_angles_from_model(int& status) {
  const int nz = std::min(zmatrix.nz, kZmatAtoms);
  const float* g = metric.g.data();
  for (int i = 1; i <= nz; ++i) {
    float dist = 0.0f, angle = 0.0f, tors = 0.0f;
    zmatrix.nref(1, i) = zmatrix.nref(2, i) = zmatrix.nref(3, i) = 0;
    const float* x0 = xyz(zmatrix.iz(i));
    if (i > 1) {
      const float* x1 = xyz(zmatrix.iz(i - 1));
      metric_distance(g, x0, x1, dist);
      zmatrix.nref(1, i) = zmatrix.iz(i - 1);
      if (i > 2) {
        const float* x2 = xyz(zmatrix.iz(i - 2));
        float th = 0.0f;
        metric_angle(g, x2, x1, x0, th);
        angle = th * kRadToDeg;
        zmatrix.nref(2, i) = zmatrix.iz(i - 2);
        if (i > 3) {
          const float* x3 = xyz(zmatrix.iz(i - 3));
          float e1[3], e2[3], e3[3];
          for (int c = 0; c < 3; ++c) {
            e1[c] = x2[c] - x3[c];
            e2[c] = x1[c] - x2[c];
            e3[c] = x0[c] - x1[c];
          }
          float t = 0.0f, gr[9], v = 0.0f;
          torsion_atan2(g, gr, e1, e2, e3, t, v);
          tors = t * kRadToDeg;
          zmatrix.nref(3, i) = zmatrix.iz(i - 3);
        }
      }
    }
    zmatrix.zint(1, i) = dist;
    zmatrix.zint(2, i) = angle;
    zmatrix.zint(3, i) = tors;
    list_reals({dist, angle, tors});
  }
  solve_euler_angles(status);
}

void solve_euler_angles(int& status) {
  status = 0;
  eulersolve = EulerSolve{};
  const int nz = zmatrix.nz;
  if (nz < 3 || nz > kZmatAtoms) {
    status = -1;
    return;
  }
  for (int k = 1; k <= nz; ++k)
    if (zmatrix.iz(k) < 1 || zmatrix.iz(k) > kLocalAtoms) {
      report_error("The Eulerian angles are not solved: atom " + std::to_string(zmatrix.iz(k)) +
                   " lies beyond the " + std::to_string(kLocalAtoms) + " atoms with local coordinates");
      status = -1;
      return;
    }
  // 2. Translation and observed vectors.
  float* t = zmatwork.translation(kGroupSlot);
  for (int c = 0; c < 3; ++c) t[c] = xyz(zmatrix.iz(nz - 1))[c];
  for (int k = 1; k <= nz; ++k) {
    float d[3];
    for (int c = 0; c < 3; ++c) d[c] = xyz(zmatrix.iz(k))[c] - t[c];
    float* o = zmatwork.crystal(k);
    matrix_times_vector(orthmat.m.data(), d, o);
    for (int c = 0; c < 3; ++c)
      if (std::fabs(o[c]) < 1e-4f) o[c] = 0.0f;
  }
  // 3. Local coordinates, kept per atom number.
  static LocalFrame l;
  zmatrix_local_frame(l);
  for (int k = 1; k <= nz; ++k)
    for (int c = 0; c < 3; ++c)
      zmatwork.local(zmatrix.iz(k))[c] = static_cast<float>(l[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)]);
  auto loc = [](int k) { return zmatwork.local(zmatrix.iz(k)); };
  auto obs = [](int k) { return zmatwork.crystal(k); };

  float m[9] = {};
  // 4. Flat frames.
  int zero = -1;
  for (int c = 0; c < 3 && zero < 0; ++c) {
    int small = 0;
    for (int k = 1; k <= 3; ++k)
      if (std::fabs(loc(k)[c]) < 1e-4f) ++small;
    if (small == 3) zero = c;
  }
  if (zero >= 0) {
    eulersolve.flat_case = zero + 1;
    int cols[2];
    for (int c = 0, q = 0; c < 3; ++c)
      if (c != zero) cols[q++] = c;
    float a[81] = {}, b[9] = {};
    for (int p = 1; p <= 2; ++p)
      for (int i = 1; i <= 3; ++i) {
        const int e = 3 * (p - 1) + (i - 1);
        for (int q = 0; q < 2; ++q) a[e + 9 * (2 * (i - 1) + q)] = loc(p)[cols[q]];
        b[e] = obs(p)[i - 1];
      }
    int st = 0;
    gauss_jordan_solve(a, 6, 9, b, 1, 9, st);
    if (st != 0) {
      status = -1;
      return;
    }
    for (int i = 1; i <= 3; ++i)
      for (int q = 0; q < 2; ++q) el(m, i, cols[q] + 1) = b[2 * (i - 1) + q];
    // The column of the zero component is not fixed by the atoms: the
    // proper rotation the two solved columns begin (its angles then come
    // from the general rule; a fixed angle would fit only a plane that
    // holds the crystal z axis).
    const int ca = (zero + 1) % 3, cb = (zero + 2) % 3;
    for (int r = 0; r < 3; ++r) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3;
      el(m, r + 1, zero + 1) = el(m, r1 + 1, ca + 1) * el(m, r2 + 1, cb + 1) - el(m, r2 + 1, ca + 1) * el(m, r1 + 1, cb + 1);
    }
  } else {
    // 5. General case: rows a and b.
    int ra = 0, rb = 0;
    spanning_zatoms(nz, ra, rb);
    if (ra == 0 || rb == 0) {
      warn_no_unique_solution();
      status = -1;
      return;
    }
    eulersolve.row_a = ra;
    eulersolve.row_b = rb;
    float a[81] = {}, b[9] = {};
    const int rows[3] = {1, ra, rb};
    for (int p = 1; p <= 3; ++p)
      for (int i = 1; i <= 3; ++i) {
        const int e = 3 * (p - 1) + (i - 1);
        for (int j = 1; j <= 3; ++j) a[e + 9 * (3 * (i - 1) + (j - 1))] = loc(rows[p - 1])[j - 1];
        b[e] = obs(rows[p - 1])[i - 1];
      }
    int st = 0;
    gauss_jordan_solve(a, 9, 9, b, 1, 9, st);
    if (st != 0) {
      status = -1;
      return;
    }
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) el(m, i, j) = b[3 * (i - 1) + (j - 1)];
  }
  // 6, 7.
  double theta = 0.0, phi = 0.0, psi = 0.0;
  euler_angles_of_matrix(m, theta, phi, psi);
  zmatwork.theta = zmatwork.saved_theta = theta;
  zmatwork.phi = zmatwork.saved_phi = phi;
  zmatwork.psi = zmatwork.saved_psi = psi;
  int flag = 0;
  euler_rotation_matrix(flag);
}

void euler_rotation_matrix(int& flag) {
  flag = 1;
  euler_rotation_zxz(zmatwork.theta, zmatwork.phi, zmatwork.psi, eulermat.m.data());
  const float* t = zmatwork.translation(kGroupSlot);
  const int n = std::min(static_cast<int>(natom()), kMaxAtoms);
  const int nz = std::min(zmatrix.nz, kZmatAtoms);
  for (int k = 1; k <= nz; ++k) {
    const int j = zmatrix.iz(k);
    if (j < 1 || j > n || j > kLocalAtoms) continue;
    // An atom that stands in two rows is moved once.
    bool earlier = false;
    for (int q = 1; q < k && !earlier; ++q) earlier = zmatrix.iz(q) == j;
    if (earlier) continue;
    float r[3], f[3];
    matrix_times_vector(eulermat.m.data(), zmatwork.local(j), r);
    matrix_times_vector(orthmat.n.data(), r, f);
    for (int c = 0; c < 3; ++c) xyz(j)[c] = f[c] + t[c];
  }
}

}  // namespace pulx
