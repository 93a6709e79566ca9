#include "extraction/profile_derivatives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/parallel_chunks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/profile_functions.h"
#include "extraction/metric_overlaps.h"
#include "extraction/profile_table.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
// Fraction of the solved shift of the zero-and-cell block applied per cycle.
constexpr double kBlockDamping = 0.5;
// Points of the derivative array below which a thread is not worth starting.
constexpr int kMinChunkPoints = 100;

}  // namespace

void accumulate_profile_derivatives(int interval) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int p1 = iv.wide_first_point[interval], p2 = iv.wide_last_point[interval];
  for (int col = 1; col <= 14; ++col)
    for (int pt = p1; pt <= p2; ++pt) L.d(pt, col) = 0.0f;

  const int code = profcode.code;
  const float* p = profpar.p.data();
  const double s = extrset.asymmetry;
  // Reflections that coincide by a relation of the metric move together:
  // they share one rate of theta with the cell.
  const int r1 = iv.wide_first_refl[interval], r2 = iv.wide_last_refl[interval];
  const auto rates = shared_cell_rates(r1, r2, exact_overlap_groups(r1, r2));
  // The kernels of the profile at the points of each window, as the
  // profile calculation of this cycle took them.
  const ProfileTable& table = profile_table(r1, r2, p1, p2);
  const bool shape_kernels = !table.kernel.empty(), asym_kernels = !table.asym_kernel.empty();
  if (code < kPearsonVII || code > kPseudoVoigt) return;  // no profile, no derivatives
  // Only the points of the interval itself enter the least squares.
  const int n1 = iv.first_point[interval], n2 = iv.last_point[interval];
  // The columns of the derivative array, column j point pt at dcol[j][pt - 1].
  std::array<float*, 15> dcol{};
  for (int j = 1; j <= 14; ++j) dcol[static_cast<std::size_t>(j)] = &L.d(1, j);

  // The points are shared out among a few threads, each taking the
  // reflections in order over its own points: every point sums its
  // reflections in the same order, with the same bits, as one loop would.
  parallel_chunks(n1, n2, kMinChunkPoints, [&](int c1, int c2) {
    std::array<double, 15> col{};
    for (int r = r1; r <= r2; ++r) {
      const ProfileTable::Window& w = table.of(r);
      const int q1 = std::max(w.q1, c1), q2 = std::min(w.q2, c2);
      if (q1 > q2) continue;
      const ProfileRow& row = profile_constants.c[r];
      ReflectionTerms rt;
      rt.code = code;
      rt.tth = L.refl_tth(r);
      rt.theta = 0.5 * rt.tth * (std::numbers::pi / 180.0);
      rt.t = std::tan(rt.theta);
      rt.c = std::cos(rt.theta);
      rt.H = row[5];
      rt.C0 = row[0];
      rt.C1 = row[1];
      rt.C2 = row[2];
      rt.C3 = row[3];
      rt.shape = code == kPearsonVII ? row[2] : shape_value(code, p, rt.tth);
      rt.intensity = L.intensity(r);
      const DerivativeTerms terms = derivative_terms(rt, s, p, rates[static_cast<std::size_t>(r - r1)]);
      for (int pt = q1; pt <= q2; ++pt) {
        const std::size_t i = w.offset + static_cast<std::size_t>(pt - w.q1);
        const double delta = L.tth_corr(pt) - rt.tth;
        point_derivatives(terms, delta, shape_kernels ? table.kernel[i] : 0.0,
                          asym_kernels ? table.asym_kernel[i] : 0.0, col);
        for (int j = 1; j <= 14; ++j) dcol[static_cast<std::size_t>(j)][pt - 1] += static_cast<float>(col[j]);
      }
    }
  });
}

void lsq_parameter_step(int cycle, int interval, std::array<float, 33>& start,
                        std::array<float, 27>& sigma) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const bool prior = extrstate.prior_info > 0;
  const int last = iv.count;
  const bool dif = extrset.dif_mode != 0;
  const bool frozen = extrswitch.noba != 0;
  const double f = !prior ? 1.0 : (interval != last ? 1.2 : 0.5);
  const float cprof = static_cast<float>(f * profcode.damping);
  // The cell columns are true derivatives with theta in radians, while the
  // damped cell step of the refinement was tuned for a rate taken per
  // degree of the peak position: the factor 180/pi restores that step, so
  // the reciprocal cell converges in the cycles an interval has.
  const float ccell = static_cast<float>(f * 0.01 / kRad);
  const float cbg = static_cast<float>(f * 0.005);

  std::array<double, 27> a{}, b{};
  std::array<float, 27> delta{}, dv{};
  sigma.fill(0.0f);

  // The zero shift and the free reciprocal-cell parameters of the family
  // are solved together from their full normal matrix: a cell error moves
  // every peak by an amount that grows with tan(theta), a zero error moves
  // them all alike, and over an interval the two are strongly correlated.
  // Taken one by one, the zero soaks up the cell error of the first
  // intervals and the cell is then corrected only in part.
  const bool cell_refined = interval >= 2 && !frozen && extrset.noce == 0;
  std::array<int, 7> block{};
  int nb = 0;
  if (cell_refined) {
    block[nb++] = 2;
    const int family = L.family;
    if (family == 6) {
      block[nb++] = 10;
    } else if (family == 4 || family == 5) {
      block[nb++] = 10;
      block[nb++] = 12;
    } else {
      block[nb++] = 10;
      block[nb++] = 11;
      block[nb++] = 12;
      if (family == 2) block[nb++] = 14;
      if (family == 1) {
        block[nb++] = 13;
        block[nb++] = 14;
        block[nb++] = 15;
      }
    }
  }
  std::array<double, 49> ab{};

  if (dif) extrbgpoly.ncoef[interval] = kBackgroundCoefs;
  const int ncoef = extrbgpoly.ncoef[interval];
  const int n = ncoef + 15;
  const int code = profcode.code;
  auto in_use = [&](int j) {
    if (j > n) return false;
    if (code == kGaussian) return j <= 6 || j >= 10;
    if (code == kLorentzian) return j <= 4 || j == 6 || j >= 10;
    return true;
  };

  const float S = extrset.scale;
  const float t0 = L.origin();
  const auto& cur = extrbgpoly.current;
  const bool background_terms = interval != last || dif;
  double R = 0.0;
  static constexpr int kDerivColumn[13] = {1, 2, 3, 6, 4, 7, 8, 9, 10, 11, 12, 13, 14};
  for (int pt = iv.first_point[interval]; pt <= iv.last_point[interval]; ++pt) {
    const float y = L.obs(pt), g = L.bkg(pt), yc = L.calc(pt);
    const float r = y - g - S * yc;
    dv.fill(0.0f);
    dv[1] = yc;
    for (int j = 0; j < 13; ++j) dv[3 + j] = S * L.d(pt, kDerivColumn[j]);
    dv[16] = 1.0f;
    float G = 0.0f;
    if (background_terms) {
      const float u = L.tth_corr(pt) / t0 - 1.0f;
      float power = 1.0f;
      for (int j = 17; j <= 26; ++j) {
        power *= u;
        dv[j] = power;
      }
      if (!frozen) {
        float slope = 0.0f, up = 1.0f;
        for (int j = 2; j <= kBackgroundCoefs; ++j) {
          slope += (j - 1) * cur[j] * up;
          up *= u;
        }
        G = -(2.0f / t0) * slope;
      }
    }
    dv[2] = G + S * L.d(pt, 5);
    const double w = dif ? 1.0 : (y == 0.0f ? 0.0 : 1.0 / std::fabs(y));
    R += w * r * r;
    for (int j = 1; j <= n; ++j) {
      if (!in_use(j)) continue;
      b[j] += w * r * dv[j];
      a[j] += w * static_cast<double>(dv[j]) * dv[j];
    }
    for (int i = 0; i < nb; ++i)
      for (int k = 0; k <= i; ++k) ab[i + 7 * k] += w * static_cast<double>(dv[block[i]]) * dv[block[k]];
  }
  for (int j = 1; j <= n; ++j) {
    if (a[j] > 0.0) {
      delta[j] = static_cast<float>(b[j] / a[j]);
      sigma[j] = static_cast<float>(std::sqrt(R / a[j]));
      if (std::fabs(delta[j]) < 1e-20f) delta[j] = 0.0f;
    }
  }

  // The block's shifts, over the changes that keep the reflections which
  // coincide by the metric together (metric_overlaps.h): the normal
  // equations scaled to unit diagonal and solved through their
  // eigen-decomposition, a direction they do not determine given no shift;
  // the diagonal shifts stay when the block cannot be solved.
  bool block_solved = false;
  if (nb >= 2) {
    std::vector<int> columns(block.begin(), block.begin() + nb);
    std::vector<double> normal(static_cast<std::size_t>(nb * nb)), rhs(static_cast<std::size_t>(nb)), shift;
    for (int i = 0; i < nb; ++i) {
      rhs[static_cast<std::size_t>(i)] = b[block[i]];
      for (int k = 0; k < nb; ++k)
        normal[static_cast<std::size_t>(i * nb + k)] = i >= k ? ab[i + 7 * k] : ab[k + 7 * i];
    }
    const int r1 = iv.wide_first_refl[interval], r2 = iv.wide_last_refl[interval];
    if (solve_zero_cell_block(columns, normal, rhs, r1, r2, exact_overlap_groups(r1, r2), shift)) {
      for (int i = 0; i < nb; ++i) delta[block[i]] = static_cast<float>(shift[static_cast<std::size_t>(i)]);
      block_solved = true;
    }
  }
  // A damped Newton step for the block: its parameters are few and well
  // determined once solved together.
  const float cblock = static_cast<float>(f * kBlockDamping);

  float* p = profpar.p.data();
  if (cycle == 1) {
    start[1] = S;
    start[2] = extrset.zero;
    for (int j = 1; j <= 3; ++j) start[2 + j] = p[j];
    start[6] = extrset.asymmetry;
    for (int j = 4; j <= 6; ++j) start[3 + j] = p[j];
    for (int j = 0; j < 6; ++j) start[10 + j] = L.recip[j];
    for (int j = 1; j <= kBackgroundCoefs; ++j) start[15 + j] = cur[j];
    for (int j = 0; j < 6; ++j) start[27 + j] = L.metric[j];
  }

  extrset.scale += cprof * delta[1];
  if (!frozen) {
    if (!(interval == last && !dif)) extrbgpoly.current[1] += cbg * delta[16];
    if (interval == 1) extrbgpoly.current[2] += cbg * delta[17];
  }
  for (int j = 1; j <= 3; ++j) {
    profsaved.width[j] = p[j];
    profsaved.shape[j] = p[3 + j];
  }
  extrset.zero += (block_solved ? cblock : cprof) * delta[2];
  p[1] += cprof * delta[3];
  p[2] += cprof * delta[4];
  p[3] += cprof * delta[5];
  extrset.asymmetry += cprof * delta[6];
  p[4] += cprof * delta[7];
  p[5] += cprof * delta[8];
  p[6] += cprof * delta[9];

  if (interval >= 2 && !frozen) {
    if (!(interval == last && !dif))
      for (int j = 2; j <= ncoef; ++j) extrbgpoly.current[j] += cbg * delta[15 + j];
    if (extrset.noce == 0) {
      const int family = L.family;
      if (block_solved) {
        // Each free parameter once; the constrained edges follow it.
        if (family == 6) delta[11] = delta[12] = delta[10];
        if (family == 4 || family == 5) delta[11] = delta[10];
      }
      const float step = block_solved ? cblock : ccell;
      for (int j = 0; j < 3; ++j) L.recip[j] += step * delta[10 + j];
      if (family == 1) {
        for (int j = 3; j < 6; ++j) L.recip[j] += step * delta[10 + j];
      } else if (family == 2) {
        L.recip[4] += step * delta[14];
        sigma[13] = 0.0f;
      } else {
        sigma[13] = sigma[14] = 0.0f;
      }
      if (family != 1) sigma[15] = 0.0f;
    }
  } else {
    for (int j = 10; j <= 15; ++j) sigma[j] = 0.0f;
  }
  float* m = L.metric;
  const float* rc = L.recip;
  m[0] = rc[0] * rc[0] / 4.0f;
  m[1] = rc[1] * rc[1] / 4.0f;
  m[2] = rc[2] * rc[2] / 4.0f;
  m[3] = 2.0f * rc[0] * rc[1] * rc[5] / 4.0f;
  m[4] = 2.0f * rc[0] * rc[2] * rc[4] / 4.0f;
  m[5] = 2.0f * rc[1] * rc[2] * rc[3] / 4.0f;
}

}  // namespace pulx
