#include "extraction/interval_handover.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "extraction/extraction_blocks.h"
#include "extraction/fit_state.h"
#include "extraction/profile_functions.h"
#include "numeric/lu_decompose.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// The constant width handed to the full pattern: p1 = mean H^2 for the
// codes with a quadratic law; the Lorentzian keeps the mean width in its
// 1/cos(theta) term, as the interval hand-over does (a constant in its
// tan(theta) term would vanish at low angle).
void constant_width(int code, double sum_h2, int n_h) {
  float* p = profpar.p.data();
  const double mean = n_h > 0 ? sum_h2 / n_h : -1.0;
  if (code == kLorentzian) {
    p[1] = 0.0f;
    p[2] = static_cast<float>(mean >= 0.0 ? std::sqrt(mean) : profsaved.handover_width);
  } else {
    p[1] = static_cast<float>(mean >= 0.0 ? mean : profsaved.handover_width);
    p[2] = 0.0f;
  }
  p[3] = 0.0f;
}

}  // namespace

void close_interval(int /*n*/) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int i = extrfit.interval;
  if (i < 3 || i > kIntervalEntries + 1) return;
  const int prev = i - 1;
  extrhand.param[i] = extrfit.saved.param;

  const int E = iv.first_refl[prev], F = iv.last_refl[prev];
  if (E < 1 || F < E) return;
  std::vector<float> width(F - E + 1);
  for (int r = E; r <= F; ++r) width[r - E] = profile_constants.c[r][5];

  // Width join: the interval's width curve is shifted onto the width
  // recorded for the reflection just before it, when all its widths lie on
  // one side of that width.  Without a recorded width there it keeps its
  // own widths.
  if (i >= 4 && E >= 2 && extrhand.recorded[E - 1]) {
    const float w0 = extrhand.width[E - 1];
    bool above = true, below = true;
    for (float w : width) {
      above = above && w > w0;
      below = below && w < w0;
    }
    if (above || below) {
      const float shift = width[0] - w0;
      for (float& w : width) w -= shift;
    }
  }

  const int code = profcode.code;
  const float* p = profpar.p.data();
  for (int r = E; r <= F; ++r) {
    extrhand.width[r] = width[r - E];
    extrhand.shape[r] = code == kPseudoVoigt ? static_cast<float>(shape_value(code, p, L.refl_tth(r)))
                                             : profile_constants.c[r][2];
    extrhand.recorded[r] = 1;
    const bool shared = i >= 4 && r <= iv.last_refl[prev - 1];
    L.carried(r) = shared ? (L.carried(r) + L.intensity(r)) / 2.0f : L.intensity(r);
  }
}

void full_pattern_start(int& status) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int N = iv.count - 1;  // entries 2..N are the ordinary intervals
  const int code = profcode.code;
  float* p = profpar.p.data();

  // 1. Means over the parameter records of entries 3..N+1.
  const int records = N - 1;
  if (records >= 1) {
    FitParameters mean{};
    for (int e = 3; e <= N + 1; ++e)
      for (int j = 1; j <= kFitParameters; ++j) mean[j] += extrhand.param[e][j];
    for (float& v : mean) v /= static_cast<float>(records);
    extrset.zero = mean[2];
    extrset.asymmetry = mean[6];
    for (int j = 0; j < 6; ++j) {
      L.recip[j] = mean[10 + j];
      L.metric[j] = mean[27 + j];
    }
  }
  // 2. A single reflection leaves the profile as it is.
  if (L.nref == 1) return;

  // 3. Weighted normal equations of the width law over the reflections of
  // the ordinary intervals.
  const bool lorentz = code == kLorentzian;
  const int nb = lorentz ? 2 : 3;
  constexpr int np = 11;
  std::array<float, np * np> a{};
  std::array<float, np> b{};
  double sum_h2 = 0.0, sum_eta = 0.0;
  int n_h = 0, n_eta = 0;
  bool negative_eta = false;
  double weight = 1.0;
  const int rfirst = iv.first_refl[2], rlast = iv.last_refl[N];
  for (int r = rfirst; r <= rlast; ++r) {
    for (int k = 2; k <= N; ++k) {
      if (r >= iv.first_refl[k] && r <= iv.last_refl[k]) {
        const int span = iv.last_refl[k] - iv.first_refl[k];
        weight = span != 0 ? 1.0 / span : 1.0;
        break;
      }
    }
    const double tth = reflection_two_theta(L.h(r), L.k(r), L.l(r));
    L.refl_tth(r) = static_cast<float>(tth);
    const double theta = 0.5 * tth * kRad, t = std::tan(theta), c = std::cos(theta);
    const double H = extrhand.width[r], eta = extrhand.shape[r];
    if (H > 0.0) {
      ++n_h;
      sum_h2 += H * H;
    }
    sum_eta += eta;
    if (eta != 0.0) ++n_eta;
    if (eta < 0.0) negative_eta = true;
    if (extrctl.strategy != 3) {
      const double basis[3] = {lorentz ? t : 1.0, lorentz ? 1.0 / c : t, t * t};
      const double target = lorentz ? H : H * H;
      for (int j = 0; j < nb; ++j) {
        b[j] += static_cast<float>(weight * basis[j] * target);
        for (int k = 0; k < nb; ++k) a[j + np * k] += static_cast<float>(weight * basis[j] * basis[k]);
      }
    }
  }

  // 4. Width parameters and the mean shape.
  if (extrctl.strategy == 3) {
    constant_width(code, sum_h2, n_h);
  } else {
    std::array<int, np> indx{};
    float d = 0.0f;
    int st = 0;
    lu_decompose(a.data(), nb, np, indx.data(), d, st);
    if (st < 0) {
      status = st;
      return;
    }
    lu_backsubstitute(a.data(), nb, np, indx.data(), b.data());
    p[1] = b[0];
    p[2] = b[1];
    p[3] = lorentz ? 0.0f : b[2];
  }
  p[4] = n_eta > 0 ? static_cast<float>(sum_eta / n_eta) : profsaved.handover_shape;

  // 5. Shape.
  if (code == kGaussian || code == kLorentzian) p[4] = 0.0f;
  p[5] = p[6] = 0.0f;
  if (code == kPseudoVoigt) {
    if (negative_eta) p[4] = 1.0f;
    if (extrset.asymmetry < -1.0f) extrset.asymmetry = 0.0f;
  }

  // 6. The law must reproduce the widths of the first ordinary interval.
  if (extrctl.strategy != 3) {
    bool negative = false;
    double misfit = 0.0, total = 0.0;
    for (int r = iv.first_refl[2]; r <= iv.last_refl[2]; ++r) {
      const double theta = 0.5 * L.refl_tth(r) * kRad, t = std::tan(theta), c = std::cos(theta);
      const double model = lorentz ? (p[2] / c + p[1] * t) * (p[2] / c + p[1] * t) : p[1] + p[2] * t + p[3] * t * t;
      if (model < 0.0) {
        negative = true;
        break;
      }
      misfit += std::fabs(extrhand.width[r] - std::sqrt(model));
      total += extrhand.width[r];
    }
    if (negative || (total > 0.0 && misfit / total > 0.1)) constant_width(code, sum_h2, n_h);
  }

  // 7. Fall-back values of the guards of the per-cycle set-up.
  for (int j = 1; j <= 3; ++j) {
    profsaved.width[j] = p[j];
    profsaved.shape[j] = p[3 + j];
  }
}

}  // namespace pulx
