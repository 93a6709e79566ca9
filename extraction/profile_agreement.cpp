/*
 * Measures how well the scaled calculated profile matches the counts of one interval, steers the
 * fit by the result and reports it. `profile_agreement` needs `extrlink.calc` and `extrlink.mark`
 * as `calculate_interval_profile` leaves them; from these it sets the shared scale, may lower
 * working counts and updates the caller's convergence state. R-effe passes through `extrfit` to
 * the status text, so it is computed before the text is built. `observed_pattern_agreement` stands
 * apart: it takes the same scale and profile but writes only its two results.
 */
#include "extraction/profile_agreement.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "extraction/extraction_blocks.h"
#include "extraction/fit_state.h"
#include "pattern/peak_refinement.h"

namespace pulx {

namespace {

// Counts stand "far above the profile" only beyond their noise: the
// clipping lowers counts and never raises them, so under counting noise
// it took weak reflections down with every count that the noise lifted
// over the limit.  Three standard deviations of the counts are allowed.
constexpr double kCountNoiseSlack = 3.0;

// R-effe of the interval's reflections against the reference moduli, and
// the interval's reference scale.
void reference_agreement(int interval) {
  const ExtrLink& L = extrlink;
  const bool dif = extrset.dif_mode != 0;
  double sum_fr = 0.0, sum_v = 0.0;
  const int r1 = intervals.first_refl[interval], r2 = intervals.last_refl[interval];
  std::vector<double> v;
  for (int r = r1; r <= r2; ++r) {
    double value;
    if (!dif) {
      // Zeroes the shared column itself, whereas the difference branch clamps only a local copy
      // and leaves the signed difference in place.
      if (L.intensity(r) < 0.0f) L.intensity(r) = 0.0f;
      value = L.intensity(r);
    } else {
      value = L.dif_intensity ? std::max(0.0f, L.dif_intensity(r)) : 0.0;
    }
    const double m = L.mult ? L.mult(r) : 1;
    const double denom = m * L.lp(r);
    // Dividing by m Lp and taking the root turns an intensity into a modulus: 200 with m = 2 and
    // Lp = 4 gives sqrt(25) = 5. A zero denominator gives 0.
    const double vr = value > 0.0 && denom > 0.0 ? std::sqrt(value / denom) : 0.0;
    v.push_back(vr);
    sum_v += vr;
    sum_fr += L.ref_modulus ? L.ref_modulus(r) : 0.0f;
  }
  const double K = std::fabs(sum_v) > 0.0 ? sum_fr / sum_v : 1.0;
  extrfit.reference_scale[interval] = static_cast<float>(K);
  if (sum_fr <= 0.0) {  // no reference moduli: nothing to compare with
    extrfit.reffe = 0.0f;
    return;
  }
  double diff = 0.0;
  for (int r = r1; r <= r2; ++r) diff += std::fabs(K * v[r - r1] - (L.ref_modulus ? L.ref_modulus(r) : 0.0f));
  extrfit.reffe = static_cast<float>(100.0 * diff / sum_fr);
}

}  // namespace

std::string agreement_status_text(int cycle, int interval, float rp) {
  const int last = intervals.count;
  const bool calc = extrctl.calc == 1;
  std::string t;
  if (interval == 1) {
    t = extrset.nosi ? "First interval Rp'=" : "Single peak  Rp'=";
    t += ff::f(rp, 8, 2);
  } else if (interval != last) {
    // Entry 1 has its own text above, so entry 2 is shown as interval 1.
    t = "Interval " + ff::i(interval - 1, 3) + "  Rp'=" + ff::f(rp, 8, 2);
    if (calc) t += " Rf =" + ff::f(extrfit.reffe, 8, 2);
  } else if (calc) {
    t = extrset.dif_mode != 0 ? "Difference pattern  Rp'=" : "Full pattern  Rp'=";
    t += ff::f(rp, 8, 2) + " Rf =" + ff::f(extrfit.reffe, 8, 2);
  } else {
    t = "Full pattern  Rp'=" + ff::f(rp, 8, 2);
  }
  t += " Cycle =" + ff::i(cycle, 3) + profile_name(profcode.code);
  return ff::pad(t, 80);
}

void profile_agreement(int cycle, int interval, int& state, int mode, float& rp) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int last = iv.count;
  const bool dif = extrset.dif_mode != 0;
  const bool prior = extrstate.prior_info > 0;
  const bool restart = extrswitch.pass_count > 0;

  if (mode != 2) {
    const int p1 = iv.first_point[interval], p2 = iv.last_point[interval];
    // Scale of the calculated profile, in odd cycles.
    if (cycle % 2 == 1 && state != kFinalCycle && !(cycle == 1 && !dif && !prior && restart)) {
      // Even cycles keep the scale already in force. In a difference pattern positive and negative
      // parts would cancel in plain sums, so magnitudes are summed, and only where the profile is
      // not zero.
      double num = 0.0, den = 0.0;
      for (int pt = p1; pt <= p2; ++pt) {
        const double y = L.obs(pt), b = L.bkg(pt), yc = L.calc(pt);
        if (!dif) {
          num += y - b;
          den += yc;
        } else if (std::fabs(yc) > 0.0) {
          num += std::fabs(y - b);
          den += std::fabs(yc);
        }
      }
      extrset.scale = (den < -1e-8 || den > 1e-9) ? static_cast<float>(num / den) : 0.0f;
    }

    // Clipping of counts far above the profile, and the sums.
    const int n = peakfit.max_cycles;
    const int h = n / 2;
    // Grows to 1 at the last cycle: with n = 30, h = 15 and cycle 16 gives 2/16 = 0.125, cycle 30
    // gives 16/16 = 1.
    const double t = static_cast<double>(cycle - h + 1) / static_cast<double>(n - h + 1);
    float ymin = 999999.0f;
    // Taken before any clipping, as the floor below which no count may be lowered.
    for (int pt = p1; pt <= p2; ++pt) ymin = std::min(ymin, L.obs(pt));
    const double limit = interval == last ? iv.end[interval] : iv.start[interval + 1];
    const bool clip = !dif && extrctl.strategy == 0 && cycle > h;
    const double S = extrset.scale;
    const double last_tth = L.last_tth();
    const double noise = interval_noise(interval, last);
    double A = 0.0, W = 0.0, Y = 0.0, N = 0.0;
    for (int pt = p1; pt <= p2; ++pt) {
      double y = L.obs(pt);
      const double b = L.bkg(pt), x = L.tth_corr(pt);
      const double yp = S * L.calc(pt);
      if (clip && x < limit) {
        // The allowed fraction shrinks with the cycle and with angle: at the last angle it is
        // 1.075 * 0.2 = 0.215 for t = 0.125 and 0.2 * 0.2 = 0.04 for t = 1.
        const double c = (1.2 - t) * (1.2 - std::sqrt(std::max(0.0, x / last_tth)));
        const bool marked = L.mark && L.mark(pt) != 0.0f;
        if (std::fabs(yp) > 1e-6 && !marked &&
            y - yp - b > c * std::fabs(yp) + kCountNoiseSlack * std::sqrt(noise * std::max(y, 0.0))) {
          // The noise slack decides whether to clip but is not part of the new value. With yp =
          // 100, b = 50, c = 0.1, noise 1 and y = 400, the excess 250 passes 10 + 60, and the
          // count drops to 160.
          const double v = (1.0 + c) * yp + b;
          if (v >= ymin) {
            L.obs(pt) = static_cast<float>(v);
            // The sums below must see the lowered count, which also stays in the working column
            // for later cycles.
            y = L.obs(pt);
          }
        }
      }
      const double d = y - yp - b;
      A += std::fabs(d);
      if (std::fabs(y) > 0.0) W += d * d / std::fabs(y);
      Y += std::fabs(y);
      N += std::fabs(y - b);
    }
    rp = N > 0.0 ? static_cast<float>(100.0 * A / N) : 0.0f;
    if (std::fabs(Y) > 0.0) {
      peakfit.fit_rp = static_cast<float>(100.0 * A / Y);
      peakfit.fit_rwp = static_cast<float>(100.0 * std::sqrt(W / Y));
    } else {
      peakfit.fit_rp = peakfit.fit_rwp = 0.0f;
    }

    // Convergence state.
    if (state != kFinalCycle) {
      // A difference pattern is thus compared with itself, so its rise is always 0.
      if (dif || cycle == 1) peakfit.fit_rp_prev = peakfit.fit_rp;
      int limit_cycle = n;
      // With n = 30, single rises are tolerated only up to cycle 10.
      if (interval != last && extrset.cycles_given == 0 && !prior) limit_cycle = n / 3;
      if (cycle >= 2) {
        const float prev = peakfit.fit_rp_prev;
        if (cycle <= limit_cycle) {
          // From 10.0, a step to 10.15 stays within 2 per cent and converges; 10.5 is a first
          // rise, and 11.0 after it diverges.
          const float rise = peakfit.fit_rp - prev;
          if (rise <= 0.02f * prev)
            state = kConverging;
          else if (state == kConverging)
            state = kOneRise;
          else if (state == kOneRise)
            state = kDiverging;
          // One huge jump skips the first-rise stage, as does any rise from a previous value of 0.
          if (rise > 100.0f * prev) state = kDiverging;
        } else if (peakfit.fit_rp > prev) {
          // Without a rise the state stays as it was; it is not reset here.
          state = kDiverging;
        }
        peakfit.fit_rp_prev = peakfit.fit_rp;
      }
    }
  }

  // Runs in mode 2 as well, where rp is shown just as the caller passed it.
  if (extrctl.calc == 1 && interval != 1) reference_agreement(interval);
  show_progress(agreement_status_text(cycle, interval, rp), cycle, peakfit.max_cycles);
}

void observed_pattern_agreement(int interval, float& rp, float& rwp) {
  const ExtrLink& L = extrlink;
  const Column<float>& counts = L.obs_read ? L.obs_read : L.obs;
  const double S = extrset.scale;
  double A = 0.0, W = 0.0, Y = 0.0;
  for (int pt = intervals.first_point[interval]; pt <= intervals.last_point[interval]; ++pt) {
    const double y = counts(pt);
    const double d = y - L.bkg(pt) - S * L.calc(pt);
    A += std::fabs(d);
    if (std::fabs(y) > 0.0) W += d * d / std::fabs(y);
    Y += std::fabs(y);
  }
  rp = Y > 0.0 ? static_cast<float>(100.0 * A / Y) : 0.0f;
  rwp = Y > 0.0 ? static_cast<float>(100.0 * std::sqrt(W / Y)) : 0.0f;
}

}  // namespace pulx
