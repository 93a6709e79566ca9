#include "extraction/metric_overlaps.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <map>
#include <utility>

#include "extraction/extraction_blocks.h"
#include "numeric/symmetric_eigen.h"
#include "profile/profile_derivatives.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
// Agreement of the metric with its image, relative to its largest
// diagonal term, taken as a symmetry: a single-precision metric of an
// exact relation (a = b, gamma 120) agrees to a few parts in ten million.
constexpr double kSameMetric = 1e-5;
// Eigenvalues, relative to the largest, below which a direction counts as
// undetermined (of the constraints, and of the normal matrix).
constexpr double kNullConstraint = 1e-8;
constexpr double kUndetermined = 1e-9;
// A ridge of a millionth of the unit diagonal on the determined directions,
// as the block's earlier LU solution had: it leaves well-determined shifts
// as they were.
constexpr double kRidge = 1e-6;

std::array<double, 6> rates_of(int r) {
  const ExtrLink& L = extrlink;
  const double recip[6] = {L.recip[0], L.recip[1], L.recip[2], L.recip[3], L.recip[4], L.recip[5]};
  return cell_rates(L.family, L.h(r), L.k(r), L.l(r), recip, L.wavelength, 0.5 * L.refl_tth(r) * kRad);
}


// The lattice symmetry of a quarter reciprocal metric: the integer
// matrices R of entries -1, 0, 1 and determinant +-1 (rows of three
// indices) under which the metric is invariant, R^T M R = M within
// kSameMetric of its largest diagonal term.  (h k l) and R (h k l) then
// have one Bragg angle whatever the constraints of the space group.
std::vector<std::array<int, 9>> metric_symmetry(const double* m) {
  const double M[3][3] = {{m[0], 0.5 * m[3], 0.5 * m[4]}, {0.5 * m[3], m[1], 0.5 * m[5]}, {0.5 * m[4], 0.5 * m[5], m[2]}};
  const double scale = std::max({std::fabs(m[0]), std::fabs(m[1]), std::fabs(m[2])});
  std::vector<std::array<int, 9>> ops;
  if (!(scale > 0.0)) return ops;
  std::array<int, 9> R{};
  for (int code = 0; code < 19683; ++code) {
    int c = code;
    for (int& e : R) {
      e = c % 3 - 1;
      c /= 3;
    }
    const int det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                    R[2] * (R[3] * R[7] - R[4] * R[6]);
    if (det != 1 && det != -1) continue;
    bool same = true;
    for (int i = 0; i < 3 && same; ++i)
      for (int j = i; j < 3 && same; ++j) {
        // (R^T M R)_ij with h' = R h: row p of R gives the p-th new index.
        double v = 0.0;
        for (int p = 0; p < 3; ++p)
          for (int q = 0; q < 3; ++q) v += R[static_cast<std::size_t>(3 * p + i)] * M[p][q] * R[static_cast<std::size_t>(3 * q + j)];
        same = std::fabs(v - M[i][j]) <= kSameMetric * scale;
      }
    if (same) ops.push_back(R);
  }
  return ops;
}

}  // namespace

std::vector<std::vector<int>> exact_overlap_groups(int r1, int r2) {
  const ExtrLink& L = extrlink;
  std::vector<std::vector<int>> groups;
  if (r2 <= r1 || !L.h || !L.k || !L.l) return groups;
  double m[6];
  bool kept = false;
  for (int j = 0; j < 6; ++j) kept = kept || extrctl.start_metric[static_cast<std::size_t>(j)] != 0.0f;
  for (int j = 0; j < 6; ++j)
    m[j] = kept ? extrctl.start_metric[static_cast<std::size_t>(j)] : (L.metric ? L.metric[j] : 0.0f);
  // The starting metric stays for the whole fit: its symmetry is found
  // once (a search over 3^9 matrices), not in every cycle.
  static std::array<double, 6> known{};
  static std::vector<std::array<int, 9>> known_ops;
  static bool have = false;
  if (!have || !std::equal(known.begin(), known.end(), m)) {
    known_ops = metric_symmetry(m);
    std::copy(m, m + 6, known.begin());
    have = true;
  }
  const auto& ops = known_ops;
  // Each reflection is keyed by the least member of its orbit under the
  // metric's symmetry and the inversion.  The list holds one reflection of
  // each orbit of the space group's Laue class, so an orbit with two listed
  // members shows a metric of higher symmetry than the group's.
  std::map<std::array<int, 3>, std::vector<int>> orbit;
  for (int r = r1; r <= r2; ++r) {
    const int h = L.h(r), k = L.k(r), l = L.l(r);
    std::array<int, 3> key{h, k, l};
    for (const auto& R : ops) {
      const std::array<int, 3> v{R[0] * h + R[1] * k + R[2] * l, R[3] * h + R[4] * k + R[5] * l,
                                 R[6] * h + R[7] * k + R[8] * l};
      key = std::min({key, v, std::array<int, 3>{-v[0], -v[1], -v[2]}});
    }
    orbit[key].push_back(r);
  }
  for (auto& [key, members] : orbit)
    if (members.size() >= 2) groups.push_back(std::move(members));
  return groups;
}

std::vector<std::array<double, 6>> shared_cell_rates(int r1, int r2, const std::vector<std::vector<int>>& groups) {
  std::vector<std::array<double, 6>> rates;
  for (int r = r1; r <= r2; ++r) rates.push_back(rates_of(r));
  for (const auto& g : groups) {
    std::array<double, 6> mean{};
    for (int r : g)
      for (int j = 0; j < 6; ++j) mean[j] += rates[static_cast<std::size_t>(r - r1)][j];
    for (double& v : mean) v /= static_cast<double>(g.size());
    for (int r : g) rates[static_cast<std::size_t>(r - r1)] = mean;
  }
  return rates;
}

bool solve_zero_cell_block(const std::vector<int>& columns, const std::vector<double>& normal,
                           const std::vector<double>& rhs, int r1, int r2,
                           const std::vector<std::vector<int>>& groups, std::vector<double>& shift) {
  const int nb = static_cast<int>(columns.size());
  const auto N = static_cast<std::size_t>(nb);
  if (nb < 1 || normal.size() < N * N || rhs.size() < N) return false;
  // Unit-diagonal scaling.
  std::vector<double> sc(N);
  for (std::size_t i = 0; i < N; ++i) {
    const double d = normal[i * N + i];
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    sc[i] = 1.0 / std::sqrt(d);
  }
  std::vector<double> m(N * N), b(N);
  for (std::size_t i = 0; i < N; ++i) {
    b[i] = rhs[i] * sc[i];
    for (std::size_t k = 0; k < N; ++k) m[i * N + k] = normal[i * N + k] * sc[i] * sc[k];
  }

  // The changes allowed: the null space of the differences of rates within
  // each group (in the scaled parameters), or every change.
  std::vector<double> ctc(N * N, 0.0);
  int rows = 0;
  for (const auto& g : groups) {
    if (g.front() < r1 || g.back() > r2) continue;
    const auto first = rates_of(g.front());
    double size = 0.0;
    for (double v : first) size += v * v;
    for (std::size_t k = 1; k < g.size(); ++k) {
      const auto other = rates_of(g[k]);
      // The constraint (rate of the member - rate of the first) . change = 0,
      // in the scaled parameters (change = sc x).
      std::vector<double> c(N, 0.0);
      double norm = 0.0, raw = 0.0;
      for (std::size_t i = 0; i < N; ++i) {
        const int j = columns[i] - 10;
        if (j < 0 || j > 5) continue;
        const double d = other[static_cast<std::size_t>(j)] - first[static_cast<std::size_t>(j)];
        raw += d * d;
        c[i] = d * sc[i];
        norm += c[i] * c[i];
      }
      // Rates that agree by the cell's own constraints add nothing.
      if (!(raw > 1e-12 * size) || !(norm > 0.0)) continue;
      for (std::size_t i = 0; i < N; ++i)
        for (std::size_t k = 0; k < N; ++k) ctc[i * N + k] += c[i] * c[k] / norm;
      ++rows;
    }
  }
  std::vector<double> z;  // N x q, column-wise in rows of N
  int q = nb;
  if (rows > 0) {
    std::vector<double> values, vectors;
    if (!symmetric_eigen(ctc, nb, values, vectors)) return false;
    const double top = std::max(values.front(), 0.0);
    q = 0;
    for (int k = 0; k < nb; ++k) {
      if (values[static_cast<std::size_t>(k)] > kNullConstraint * top) continue;
      for (std::size_t i = 0; i < N; ++i) z.push_back(vectors[i * N + static_cast<std::size_t>(k)]);
      ++q;
    }
  } else {
    for (std::size_t k = 0; k < N; ++k)
      for (std::size_t i = 0; i < N; ++i) z.push_back(i == k ? 1.0 : 0.0);
  }
  shift.assign(N, 0.0);
  if (q == 0) return true;
  const auto Q = static_cast<std::size_t>(q);
  auto zv = [&](std::size_t i, std::size_t k) { return z[k * N + i]; };
  // Projected normal equations and their eigen-decomposition.
  std::vector<double> mz(Q * Q, 0.0), bz(Q, 0.0);
  for (std::size_t a = 0; a < Q; ++a) {
    for (std::size_t i = 0; i < N; ++i) bz[a] += zv(i, a) * b[i];
    for (std::size_t c = 0; c < Q; ++c) {
      double s = 0.0;
      for (std::size_t i = 0; i < N; ++i)
        for (std::size_t k = 0; k < N; ++k) s += zv(i, a) * m[i * N + k] * zv(k, c);
      mz[a * Q + c] = s;
    }
  }
  std::vector<double> values, vectors;
  if (!symmetric_eigen(mz, q, values, vectors)) return false;
  const double top = values.front();
  if (!(top > 0.0)) return false;
  std::vector<double> y(Q, 0.0);
  for (std::size_t k = 0; k < Q; ++k) {
    const double lambda = values[k];
    if (!(lambda > kUndetermined * top)) continue;
    double proj = 0.0;
    for (std::size_t a = 0; a < Q; ++a) proj += vectors[a * Q + k] * bz[a];
    for (std::size_t a = 0; a < Q; ++a) y[a] += vectors[a * Q + k] * proj / (lambda + kRidge);
  }
  for (std::size_t i = 0; i < N; ++i) {
    double x = 0.0;
    for (std::size_t a = 0; a < Q; ++a) x += zv(i, a) * y[a];
    shift[i] = x * sc[i];
    if (!std::isfinite(shift[i])) return false;
  }
  return true;
}

}  // namespace pulx
