#include "extraction/profile_functions.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "extraction/extraction_blocks.h"

namespace pulx {

namespace {

// The background is kept under the counts plus 2.5 standard deviations
// of their noise (none for a smooth pattern).
constexpr double kBackgroundNoiseSlack = 2.5;

constexpr double kRad = std::numbers::pi / 180.0;

}  // namespace

double reflection_two_theta(int h, int k, int l, bool* beyond) {
  const float* m = extrlink.metric;
  const double q = h * h * static_cast<double>(m[0]) + k * k * static_cast<double>(m[1]) +
                   l * l * static_cast<double>(m[2]) + h * k * static_cast<double>(m[3]) +
                   h * l * static_cast<double>(m[4]) + k * l * static_cast<double>(m[5]);
  const double s = extrlink.wavelength * std::sqrt(std::max(0.0, q));
  // A metric that gives no positive (sin theta / lambda)^2 is no cell.
  if (beyond) *beyond = s > 1.0 || !(q > 0.0);
  return 2.0 * std::asin(std::min(1.0, s)) / kRad;
}

double lorentz_polarisation(double tth, double tiny) {
  return lorentz_polarisation(tth, laboratory_xrays(extrlink.neutron, extrlink.datamode), tiny);
}

void profile_window(double tth, double c4, int first, int last, int& q1, int& q2) {
  const ExtrLink& L = extrlink;
  const double first_tth = L.first_tth(), last_tth = L.last_tth(), step = L.step();
  const double low = std::max(tth - c4, first_tth);
  const double high = std::min(tth + c4, last_tth);
  const double span = low - first_tth;
  // A step count taken as an int within the points the window is clamped
  // to anyway: a step of 0 (a counts list whose range was never set) or a
  // NaN width gave an infinite count, whose conversion is undefined.
  auto points = [&](double x) {
    const double lo = static_cast<double>(first) - 2.0, hi = static_cast<double>(last);
    return static_cast<int>(x >= lo ? std::min(x, hi) : lo);
  };
  q1 = points(span / step);
  q1 += std::fmod(span, step) > 0.0 ? 2 : 1;
  q2 = points((high - first_tth) / step) + 1;
  q1 = std::clamp(q1, first, last);
  q2 = std::min(q2, last);
  q2 = std::max(q2, q1);
}

void prepare_interval_profiles(int cycle, int interval, int& state) {
  if (state < 0) state = -state;
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int code = profcode.code;
  float* p = profpar.p.data();
  const bool prior = extrstate.prior_info > 0;
  const bool restart = extrswitch.pass_count != 0;
  const int last = iv.count;
  const int r1 = iv.wide_first_refl[interval], r2 = iv.wide_last_refl[interval];
  const float step = L.step();

  auto restore = [&](int first, std::array<float, 4>& saved) {
    if (!prior || cycle != 1) {
      for (int j = 1; j <= 3; ++j) p[first + j - 1] = saved[j];
    } else {
      p[first] = std::fabs(saved[1]);
      p[first + 1] = 0.0f;
      p[first + 2] = 0.0f;
    }
  };

  // 1. Width guard.
  for (int r = r1; r <= r2; ++r) {
    const double tth = reflection_two_theta(L.h(r), L.k(r), L.l(r));
    L.refl_tth(r) = static_cast<float>(tth);
    const double h2 = width_squared(code, p, tth);
    // Written so that a width that is not a number fails the guard too.
    if (!(h2 >= (2.0 * step) * (2.0 * step) && h2 <= 4.0)) {
      restore(1, profsaved.width);
      break;
    }
  }
  // 2. Shape guard (codes 2 and 3 have no shape value: 0 stays).
  double shape = 0.0;
  for (int r = r1; r <= r2; ++r) {
    const double tth = reflection_two_theta(L.h(r), L.k(r), L.l(r));
    L.refl_tth(r) = static_cast<float>(tth);
    if (code == kPearsonVII || code == kPseudoVoigt) shape = shape_value(code, p, tth);
    if (!(shape >= 0.51 && shape <= 20.0)) {
      restore(4, profsaved.shape);
      break;
    }
  }
  // 3. Zero shift.
  if (cycle == 1 && interval == 1 && !restart) extrset.zero = 0.0f;
  // 4. Width hand-over.
  if (!restart && state < 3 && cycle == 1) {
    if (prior && interval == 2) {
      const int r = iv.first_refl[interval];
      const double tth = L.refl_tth(r);
      profsaved.handover_width = static_cast<float>(handover_width(code, p, tth));
      profsaved.handover_shape = static_cast<float>(shape_value(code, p, tth));
    } else if (!prior && interval != 1 && interval != last) {
      if (interval >= 3) extrset.asymmetry = 0.0f;
      if (code == kLorentzian) {
        const double theta = 0.5 * L.refl_tth(iv.first_refl[interval - 1]) * kRad;
        p[1] = 0.0f;
        p[2] = static_cast<float>(profsaved.handover_width * std::cos(theta));
      } else {
        p[1] = profsaved.handover_width;
        p[2] = 0.0f;
      }
      p[3] = 0.0f;
      p[4] = profsaved.handover_shape;
      p[5] = 0.0f;
      p[6] = 0.0f;
    }
  }
  // 5. Background of the widened point range.
  const float z = extrset.zero;
  const bool dif = extrset.dif_mode != 0;
  const bool recompute = !prior && (interval != last || (cycle >= 2 && dif));
  const int ncoef = extrbgpoly.ncoef[interval];
  const double noise = interval_noise(interval, last);
  const float t0 = L.origin();
  for (int pt = iv.wide_first_point[interval]; pt <= iv.wide_last_point[interval]; ++pt) {
    L.tth_corr(pt) = L.tth(pt) - 2.0f * z;
    if (recompute) {
      if (extrswitch.noba != 0) continue;
      const double u = L.tth_corr(pt) / t0 - 1.0;
      double b = extrbgpoly.current[1], power = 1.0;
      for (int j = 2; j <= ncoef; ++j) {
        power *= u;
        b += extrbgpoly.current[j] * power;
      }
      if (!dif) {
        // Kept under the counts, but not under their noise: clipped to
        // noisy counts the background sinks by about 0.4 standard
        // deviations, which the shares put into the intensities.
        const double y = L.obs(pt);
        b = std::min(b, y + kBackgroundNoiseSlack * std::sqrt(noise * std::max(y, 0.0)));
      }
      L.bkg(pt) = static_cast<float>(b);
    } else {
      L.bkg(pt) = L.bkg_extr(pt);
    }
  }
  // 6. Cell guard.
  for (int r = r1; r <= r2; ++r) {
    bool beyond = false;
    reflection_two_theta(L.h(r), L.k(r), L.l(r), &beyond);
    if (beyond) {
      for (int j = 0; j < 6; ++j) {
        L.metric[j] = extrctl.start_metric[j];
        L.recip[j] = extrctl.start_cell[j];
      }
      break;
    }
  }
  // 7. Per reflection.
  for (int r = r1; r <= r2; ++r) {
    const double tth = reflection_two_theta(L.h(r), L.k(r), L.l(r));
    L.refl_tth(r) = static_cast<float>(tth);
    if (cycle == 1 && state != 3) {
      float start;
      if (extrctl.source != 0)
        start = (interval == last && !restart) ? L.carried(r) : L.source(r);
      else
        start = interval == last ? L.carried(r) : 1.0f;
      L.intensity(r) = start;
    }
    const double h2 = width_squared(code, p, tth);
    const double H = std::sqrt(h2);
    shape = shape_value(code, p, tth);
    L.lp(r) = static_cast<float>(lorentz_polarisation(tth));
    fill_profile_row(code, H, shape, extrset.profile_range, profile_constants.c[r]);
  }
  // 8. Hand-over values for the next interval.
  if (iv.last_refl[interval] >= 1) {
    profsaved.handover_width =
        static_cast<float>(handover_width(code, p, L.refl_tth(iv.last_refl[interval])));
  }
  profsaved.handover_shape = static_cast<float>(shape);
}

}  // namespace pulx
