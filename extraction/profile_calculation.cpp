#include "extraction/profile_calculation.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

#include "core/fixed_format.h"
#include "numeric/lu_chebyshev_sort.h"
#include "core/graphics_start.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/fit_state.h"
#include "extraction/interval_background.h"
#include "extraction/overlap_clumps.h"
#include "pattern/peak_refinement.h"
#include "extraction/profile_agreement.h"
#include "extraction/profile_functions.h"
#include "extraction/profile_table.h"
#include "extraction/pseudo_translation.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// The width columns of the joint background solve at the points p1..p2
// (see solve_level): the derivative of the calculated peaks with respect to
// the logarithm of their width, and the same times tan(theta) less its
// middle value over the interval, each peak weighted by its scaled current
// intensity; a column that is zero everywhere is left out.
std::vector<std::vector<double>> profile_error_columns(const ProfileTable& table, int r1, int r2, int p1, int p2,
                                                       double scale) {
  const ExtrLink& L = extrlink;
  const int code = profcode.code;
  const double s = extrset.asymmetry;
  constexpr double kRelativeWidth = 0.02;
  const std::size_t np = static_cast<std::size_t>(p2 - p1 + 1);
  std::vector<std::vector<double>> cols(2, std::vector<double>(np, 0.0));
  const double t_mid =
      0.5 * (std::tan(0.5 * L.tth_corr(p1) * kRad) + std::tan(0.5 * L.tth_corr(p2) * kRad));
  for (int r = r1; r <= r2; ++r) {
    const ProfileRow& row = profile_constants.c[r];
    const double H = row[5];
    const double I = scale * L.intensity(r);
    if (!(H > 0.0) || !(I > 0.0) || !std::isfinite(I)) continue;
    const double tth = L.refl_tth(r);
    const double tan_theta = std::tan(0.5 * tth * kRad);
    const double eta = code == kPseudoVoigt ? shape_value(code, profpar.p.data(), tth) : 0.0;
    const ProfileTable::Window& w = table.of(r);
    // The width columns, by central differences of the profile.
    const double shape = code == kPearsonVII ? static_cast<double>(row[2]) : eta;
    ProfileRow wide = row, narrow = row;
    fill_profile_row(code, H * (1.0 + kRelativeWidth), shape, extrset.profile_range, wide);
    fill_profile_row(code, H * (1.0 - kRelativeWidth), shape, extrset.profile_range, narrow);
    for (int pt = std::max(w.q1, p1); pt <= std::min(w.q2, p2); ++pt) {
      const double d = L.tth_corr(pt) - tth;
      const double v = (reflection_profile(code, wide, d, s, tan_theta, eta) -
                        reflection_profile(code, narrow, d, s, tan_theta, eta)) /
                       (2.0 * kRelativeWidth);
      cols[0][static_cast<std::size_t>(pt - p1)] += I * v;
      cols[1][static_cast<std::size_t>(pt - p1)] += I * v * (tan_theta - t_mid);
    }
  }
  std::vector<std::vector<double>> kept;
  for (auto& col : cols) {
    double sum = 0.0;
    for (double v : col) sum += v * v;
    if (sum > 0.0 && std::isfinite(sum)) kept.push_back(std::move(col));
  }
  return kept;
}

// Point nearest to the reflection's angle, within the widened range.
int nearest_point(double tth, int p1, int p2) {
  const ExtrLink& L = extrlink;
  const int q = static_cast<int>((tth - L.first_tth()) / L.step()) + 1;
  return std::clamp(q, p1, p2);
}

float column_or(const Column<float>& c, int r, float fallback) { return c ? c(r) : fallback; }

// Starting intensities of a rerun from the carried intensities, cycle 1 of
// pass 0 with a starting-intensity source: the source values are scaled
// so that their sum matches the carried ones (in m Lp units), and in dif1
// the two estimates are prepared.
void prior_information_start(bool dif1) {
  const ExtrLink& L = extrlink;
  ProfCalcWork& w = profcalcwork;
  double s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int r = 1; r <= L.nref; ++r) {
    if (!dif1 && L.prior_weight) L.prior_weight(r) = 1.0f;
    const float c = L.carried(r);
    if (L.carried_copy) L.carried_copy(r) = c;
    s1 += L.intensity(r);
    const double mlp = (L.mult ? L.mult(r) : 1) * static_cast<double>(L.lp(r));
    if (mlp != 0.0) s3 += c / mlp;
    if (dif1) {
      w.x1_new[r] = w.x2_new[r] = 0.0f;
      const float wr = column_or(L.prior_weight, r, 1.0f);
      s2 += column_or(L.prior_f, r, 0.0f) + (1.0f - wr) * column_or(L.prior_e, r, 0.0f);
    }
  }
  const double r0 = s1 != 0.0 ? s3 / s1 : 0.0;
  const double k1 = s2 != 0.0 ? s3 / s2 : 0.0;
  for (int r = 1; r <= L.nref; ++r) {
    const double m = L.mult ? L.mult(r) : 1;
    const float wr = column_or(L.prior_weight, r, 1.0f);
    const double T = m * r0 * L.intensity(r) * L.lp(r);
    if (dif1) {
      w.x2[r] = static_cast<float>(((1.0f - wr) * column_or(L.prior_e, r, 0.0f) + column_or(L.prior_f, r, 0.0f)) *
                                   k1 * L.lp(r) * m);
      w.x1[r] = static_cast<float>(T);
    }
    L.intensity(r) = static_cast<float>(wr * T);
    if (L.dif_intensity) L.dif_intensity(r) = L.intensity(r);
  }
}

// The difference pattern: the scaled profile and the background are taken
// off the counts; the background becomes a free polynomial of three terms
// about the lowest remaining count.
void make_difference_pattern(int entry) {
  const ExtrLink& L = extrlink;
  const float S = extrset.scale;
  int lowest = 1;
  for (int pt = 1; pt <= L.npoints; ++pt) {
    L.obs(pt) = L.obs(pt) - S * L.calc(pt) - L.bkg(pt);
    if (L.obs(pt) < L.obs(lowest)) lowest = pt;
  }
  for (int pt = 1; pt <= L.npoints; ++pt) {
    L.bkg(pt) = 0.0f;
    L.bkg_extr(pt) = 0.0f;
  }
  extrbgpoly.current.fill(0.0f);
  extrbgpoly.coef[entry].fill(0.0f);
  extrbgpoly.ncoef[entry] = 3;
  L.origin() = L.tth_corr(lowest);
  extrbgpoly.origin[entry] = L.origin();
  extrctl.source = 0;
}

// The R-effe line of a start from external intensities.
void list_external_reffe() {
  if (extrctl.calc == 0 || extrlink.print_level <= 0 || extrfit.quiet != 0) return;
  listing_blank();
  listing_line(" R-effe from the external file " + ff::f(extrfit.reffe, 8, 3));
  listing_blank();
}

}  // namespace

void calculate_interval_profile(int cycle, int state, int& status) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  ProfCalcWork& work = profcalcwork;
  const int entry = extrfit.interval;
  const int last = iv.count;
  const int p1 = iv.wide_first_point[entry], p2 = iv.wide_last_point[entry];
  const int r1 = iv.wide_first_refl[entry], r2 = iv.wide_last_refl[entry];
  const int dif_mode = extrset.dif_mode;
  const bool dif = dif_mode != 0, dif1 = dif_mode == 2;
  const bool restart = extrswitch.pass_count > 0;
  const bool calc_on = extrctl.calc != 0;
  const double step = L.step();
  const bool odd = cycle % 2 == 1;
  const int parity = (entry == last && !dif && cycle == 1) ? 0 : (odd ? 1 : 0);

  // Work arrays: the profile table, and in dif1 the counts and background
  // at the call (A) and the two auxiliary profile sums (B).
  const ProfileTable* tp = nullptr;
  std::vector<float> a1, a2, b1, b2;
  try {
    tp = &profile_table(r1, r2, p1, p2);
    if (dif1) {
      const std::size_t n = static_cast<std::size_t>(L.npoints) + 2;
      a1.assign(n, 0.0f);
      a2.assign(n, 0.0f);
      b1.assign(n, 0.0f);
      b2.assign(n, 0.0f);
    }
  } catch (const std::bad_alloc&) {
    report_error("The work arrays of the profile calculation cannot be allocated");
    status = -1;
    return;
  }
  const ProfileTable& table = *tp;
  // Overlap groups of the reference moduli (profile FWHM, factor 0.7).
  if (calc_on) count_overlap_groups(0, 0.7f);
  if (dif1)
    for (int pt = p1; pt <= p2; ++pt) {
      a1[pt] = L.obs(pt);
      a2[pt] = L.bkg(pt);
    }

  int pass = state == kFinalCycle ? 1 : 0;
  for (;;) {
    for (int pt = p1; pt <= p2; ++pt) {
      L.calc(pt) = 0.0f;
      if (L.dif_sum) L.dif_sum(pt) = 0.0f;
      if (L.mark) L.mark(pt) = 0.0f;
    }
    if (cycle == 1 && restart && pass == 0 && extrctl.source != 0) prior_information_start(dif1);

    for (int r = r1; r <= r2; ++r) {
      if (cycle == 1 && entry != last && extrctl.source != 0)
        L.intensity(r) = (L.mult ? L.mult(r) : 1) * (L.intensity(r) * L.lp(r));
      if (cycle == 1 && extrctl.pseudo_given != 0) {
        const double P = pseudo_translation_factor(L.h(r), L.k(r), L.l(r));
        work.pseudo_factor = static_cast<float>((P - 1.0) * extrctl.pseudo_weight + 1.0);
        L.intensity(r) *= work.pseudo_factor;
      }
      const ProfileTable::Window& w = table.of(r);
      if (entry == last && (cycle == peakfit.max_cycles || state == kFinalCycle)) nprof = std::max(nprof, w.q2 - w.q1 + 1);
      const bool unit = pass == 0 && cycle == 1 && entry != last && extrctl.source == 0;
      const float used = unit ? 1.0f : L.intensity(r);
      const double tth = L.refl_tth(r), half = 0.5 * profile_constants.c[r][5];
      const double mark_lo = std::max(tth - half, static_cast<double>(L.first_tth()));
      const double mark_hi = std::min(tth + half, static_cast<double>(L.last_tth()));
      for (int pt = w.q1; pt <= w.q2; ++pt) {
        const float v = table.at(r, pt);
        L.calc(pt) += used * v;
        if (dif1 && pass == 1) {
          b1[pt] += v * work.x1[r];
          b2[pt] += v * work.x2[r];
        }
        const double x = L.tth_corr(pt);
        if (L.mark && x >= mark_lo && x <= mark_hi) L.mark(pt) = 1.0f;
        if (dif && L.dif_sum) L.dif_sum(pt) += std::fabs(used * v);
      }
    }

    if (pass == 0 && odd && dif) make_difference_pattern(entry);

    // R-effe and the status line for starts from external intensities.
    float rp_shown = 0.0f;
    int no_state = state;
    if (pass == 0 && cycle == 1 && extrctl.source != 0 && entry != 1 && entry != last) {
      profile_agreement(cycle, entry, no_state, 2, rp_shown);
      list_external_reffe();
    }
    if (pass == 0 && cycle == 1 && restart && extrctl.source != 0) {
      profile_agreement(cycle, entry, no_state, 2, rp_shown);
      list_external_reffe();
    }
    if (pass == 0 && cycle == 1 && dif) profile_agreement(cycle, entry, no_state, 2, rp_shown);

    const bool second = pass == 0 && ((odd && dif) || (cycle == 1 && entry != last && extrctl.source == 0));
    if (!second) break;
    // Starting intensities from the counts at each reflection's angle.
    for (int r = r1; r <= r2; ++r) {
      if (dif) {
        L.intensity(r) = work.x1[r] - column_or(L.dif_intensity, r, 0.0f);
        continue;
      }
      const int q = nearest_point(L.refl_tth(r), p1, p2);
      const float net = L.obs(q) - L.bkg(q);
      if (L.calc(q) > 0.0f && net > 0.0f)
        L.intensity(r) = net / L.calc(q);
      else if (net > 0.0f)
        L.intensity(r) = net;
      else
        L.intensity(r) = 0.0f;
    }
    pass = 1;
  }

  // The Le Bail update: each reflection takes its share of the net counts
  // under its profile, in proportion to its part of the calculated profile.
  if (parity == 1 && (dif || state == kConverging)) {
    // The random decomposition of overlapping groups ("rand") in the
    // ordinary intervals: the clumps in cycle 1 (the list is re-sorted
    // first: when that moved reflections, the profile table is taken
    // anew), the division trials in the update cycles 11 to 29.
    if (extrswitch.random_switch != 0 && entry != 1 && entry != last) {
      if (cycle == 1 && build_overlap_clumps(cycle)) {
        try {
          profile_table(r1, r2, p1, p2);
        } catch (const std::bad_alloc&) {
          report_error("The work arrays of the profile calculation cannot be allocated");
          status = -1;
          return;
        }
      }
      if (cycle >= 11 && cycle <= 30) random_intensity_decomposition(entry, cycle);
    }
    for (int r = r1; r <= r2; ++r) {
      const ProfileTable::Window& w = table.of(r);
      const float I = L.intensity(r);
      double V = 0.0, U1 = 0.0, U2 = 0.0;
      if (!dif) {
        for (int pt = w.q1; pt <= w.q2; ++pt) {
          const float yc = L.calc(pt);
          if (yc <= 1e-5f) continue;
          V += (L.obs(pt) - L.bkg(pt)) * I * table.at(r, pt) / yc;
        }
      } else {
        const int q = nearest_point(L.refl_tth(r), p1, p2);
        double around = 0.0;
        for (int j = std::max(1, q - 3); j <= std::min(L.npoints, q + 3); ++j) around += L.obs(j);
        const double sign = around >= 0.0 ? 1.0 : -1.0;
        for (int pt = w.q1; pt <= w.q2; ++pt) {
          const float y = L.obs(pt), b = L.bkg(pt);
          const float q_sum = L.dif_sum ? L.dif_sum(pt) : 0.0f;
          const float v = table.at(r, pt);
          if (sign * y > 0.0 && std::fabs(q_sum) > 1e-5f && y != b) V += std::fabs(I * v) * (y - b) / q_sum;
          if (dif1) {
            if (b1[pt] > 1e-5f) U1 += (a1[pt] - a2[pt]) * work.x1[r] * v / b1[pt];
            if (b2[pt] > 1e-5f) U2 += (a1[pt] - a2[pt]) * work.x2[r] * v / b2[pt];
          }
        }
      }
      L.intensity(r) = static_cast<float>(V * step);
      if (dif1) {
        work.x1_new[r] = static_cast<float>(U1 * step);
        work.x2_new[r] = static_cast<float>(U2 * step);
      }
      if (calc_on && dif && L.dif_intensity) {
        float& D = L.dif_intensity(r);
        if (dif1) {
          const float mean = (D + L.intensity(r) + work.x1_new[r] + work.x2_new[r]) / 3.0f - D;
          D += mean;
          if (L.dif1_intensity) L.dif1_intensity(r) = mean;
          L.intensity(r) = D;
        } else {
          // dif2 has no second estimate: the new difference intensity is
          // taken as it stands.
          D += L.intensity(r);
        }
      } else if (dif1 && L.dif1_intensity) {
        // Without reference moduli the dif1 profile is rebuilt from the
        // new difference intensities.
        L.dif1_intensity(r) = L.intensity(r);
      }
      if (!dif && L.intensity(r) < 0.0f) L.intensity(r) = 0.0f;
    }

    if (dif1) {
      for (int pt = p1; pt <= p2; ++pt) L.calc(pt) = 0.0f;
      for (int r = r1; r <= r2; ++r) {
        const float g = column_or(L.dif1_intensity, r, L.intensity(r));
        const ProfileTable::Window& w = table.of(r);
        for (int pt = w.q1; pt <= w.q2; ++pt) L.calc(pt) += g * table.at(r, pt);
      }
      double sum_y = 0.0, sum_yc = 0.0;
      for (int pt = p1; pt <= p2; ++pt) {
        sum_y += L.obs(pt);
        sum_yc += L.calc(pt);
      }
      extrset.scale = sum_yc != 0.0 ? static_cast<float>(sum_y / sum_yc) : 0.0f;
      extrfit.interval_scale[entry] = extrset.scale;
      if (runstate.guiactive > 0 && cycle == 1) {
        pksearch.view_first = 1;
        pksearch.view_last = 0;
        plotstate.show_background = 1;
        pattern_plot_mode(5, 0);
        show_progress(ff::pad(" The difference profile has been visualized ", 80), 0, 1);
      }
      for (int pt = p1; pt <= p2; ++pt) {
        L.obs(pt) = a1[pt];
        L.bkg(pt) = a2[pt];
        L.bkg_extr(pt) = a2[pt];
      }
    }

    for (int pt = p1; pt <= p2; ++pt) L.calc(pt) = 0.0f;
    for (int r = r1; r <= r2; ++r) {
      const float I = L.intensity(r);
      const ProfileTable::Window& w = table.of(r);
      for (int pt = w.q1; pt <= w.q2; ++pt) L.calc(pt) += I * table.at(r, pt);
    }
  }
  // The scaled reference estimates of the difference modes.
  if (dif && calc_on) mix_reference_intensities();
}

namespace {

bool solve_level(int entry, bool within_cycles, bool width_terms) {
  // Relative noise above which the counts are noisy (1 for counting statistics).
  constexpr double kNoisy = 0.25;
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int p1 = std::max(1, iv.first_point[entry]), p2 = std::min(L.npoints, iv.last_point[entry]);
  const int r1 = iv.wide_first_refl[entry], r2 = iv.wide_last_refl[entry];
  // At most three polynomial terms (level, slope, curvature) are solved
  // with the intensities: where the peaks leave no gap (at high angle with
  // many reflections) the sum of the profiles is nearly a smooth curve, and
  // the higher terms took part of it (P b c a simulated: the top shell of
  // s^2 came out 0.85 of the exact intensities with eleven terms).
  constexpr int kJointTerms = 3;
  const int nc = std::min(extrbgpoly.ncoef[entry], kJointTerms);
  if (p2 <= p1 || nc < 1 || nc > kBackgroundCoefs || !L.bkg || !L.calc) return false;
  const double t0 = L.origin();
  if (!(t0 > 0.0)) return false;
  // The noise of the counts relative to their level (1 for counting
  // statistics, 0 for a smooth pattern), from the second differences of
  // the residuals of neighbouring points (the peaks as calculated taken
  // off): their variance is 6 sigma^2, and the median of a squared normal
  // deviate is 0.455 of its mean.
  const float S = extrset.scale;
  std::vector<double> ratio;
  auto counts = [&](int q) { return static_cast<double>(L.obs_read ? L.obs_read(q) : L.obs(q)); };
  auto residual = [&](int q) { return counts(q) - L.bkg(q) - S * static_cast<double>(L.calc(q)); };
  for (int pt = p1 + 1; pt < p2; ++pt) {
    const double d = residual(pt + 1) - 2.0 * residual(pt) + residual(pt - 1);
    if (counts(pt) > 0.0) ratio.push_back(d * d / (6.0 * counts(pt)));
  }
  if (ratio.empty()) return false;
  std::nth_element(ratio.begin(), ratio.begin() + static_cast<std::ptrdiff_t>(ratio.size() / 2), ratio.end());
  const double rho = ratio[ratio.size() / 2] / 0.455;
  // The clippings allow for the noise of noisy counts only (a smooth
  // pattern keeps them as they were).
  if (entry >= 1 && entry <= kIntervalEntries) extrbgpoly.noise[entry] = static_cast<float>(rho >= kNoisy ? rho : 0.0);
  // Within the cycles only where the counts are noisy: a smooth pattern has
  // its level in the minima already.
  if (within_cycles && rho < kNoisy) return false;
  const ProfileTable* tp = nullptr;
  try {
    tp = &profile_table(r1, r2, iv.wide_first_point[entry], iv.wide_last_point[entry]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const ProfileTable& table = *tp;
  // The reflections with a profile point inside the interval, numbered
  // from 0; the nc polynomial terms follow them.
  std::vector<int> column(static_cast<std::size_t>(std::max(0, r2 - r1 + 1)), -1);
  int nr = 0;
  for (int r = r1; r <= r2; ++r) {
    const ProfileTable::Window& w = table.of(r);
    if (std::max(w.q1, p1) <= std::min(w.q2, p2)) column[static_cast<std::size_t>(r - r1)] = nr++;
  }
  // With the width terms two columns join the polynomial terms: the change
  // of every calculated peak with a common relative change of its width,
  // and with one that grows with tan(theta).  Their coefficients are solved
  // and dropped: they only keep the peaks' width error out of the level.
  // The refined widths stay short of the measured ones at high angle, and
  // without these columns the level took what the peaks lacked: where the
  // peaks are dense and the net counts a tenth of the background it lay
  // 3-5 counts high and took 5-10 % off the intensities of the top shell
  // of s^2.
  const std::vector<std::vector<double>> corrections =
      width_terms ? profile_error_columns(table, r1, r2, p1, p2, S) : std::vector<std::vector<double>>{};
  const int nx = static_cast<int>(corrections.size());
  const int ng = nc + nx;
  const int n = nr + ng;
  if (p2 - p1 + 1 <= n + ng) return false;
  // The reflections overlap only their neighbours in angle: the
  // reflection block of the normal matrix is a band, and the background
  // block (nc columns, full) is eliminated through it.  The reflections at
  // each point (column and profile value), point by point: those of point
  // pt at list[at[pt - p1] .. at[pt - p1 + 1]), in ascending column order
  // (the reflections are taken in order).
  const std::size_t npt = static_cast<std::size_t>(p2 - p1 + 1);
  std::vector<std::size_t> at;
  std::vector<std::pair<int, float>> list;
  std::vector<float> value;  // list's profile values alone, side by side
  try {
    at.assign(npt + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
      for (int r = r1; r <= r2; ++r) {
        const int j = column[static_cast<std::size_t>(r - r1)];
        if (j < 0) continue;
        const ProfileTable::Window& w = table.of(r);
        for (int pt = std::max(w.q1, p1); pt <= std::min(w.q2, p2); ++pt) {
          const float v = table.at(r, pt);
          if (v == 0.0f) continue;
          const std::size_t q = static_cast<std::size_t>(pt - p1);
          if (pass == 0)
            ++at[q + 1];
          else {
            value[at[q]] = v;
            list[at[q]++] = {j, v};
          }
        }
      }
      if (pass == 0) {
        for (std::size_t q = 0; q < npt; ++q) at[q + 1] += at[q];
        list.resize(at[npt]);
        value.resize(at[npt]);
      } else {
        // The fill moved each start to the next point's: back by one point.
        for (std::size_t q = npt; q > 0; --q) at[q] = at[q - 1];
        at[0] = 0;
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  int bw = 0;
  for (std::size_t q = 0; q < npt; ++q)
    if (at[q + 1] > at[q]) bw = std::max(bw, list[at[q + 1] - 1].first - list[at[q]].first);
  const std::size_t W = static_cast<std::size_t>(bw) + 1;
  // band(i, j) for j <= i <= j + bw: lower part of the reflection block.
  std::array<float, kBackgroundCoefs + 1> c{};
  {
  // From here on nc counts every global column: the polynomial terms
  // first, then the corrections.
  const int npoly = nc;
  const int nc = ng;
  std::vector<double> band, cross, cc(static_cast<std::size_t>(nc) * nc, 0.0), ra(static_cast<std::size_t>(nr), 0.0),
      rb(static_cast<std::size_t>(nc), 0.0);
  try {
    band.assign(static_cast<std::size_t>(nr) * W, 0.0);
    cross.assign(static_cast<std::size_t>(nr) * nc, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Row i holds columns i - bw .. i at ascending addresses, so that the
  // entries a point adds to one row lie side by side.
  auto B = [&](int i, int j) -> double& {
    return band[static_cast<std::size_t>(i) * W + (W - 1) - static_cast<std::size_t>(i - j)];
  };
  auto X = [&](int i, int k) -> double& { return cross[static_cast<std::size_t>(i) * nc + static_cast<std::size_t>(k)]; };
  std::vector<double> pw(static_cast<std::size_t>(nc));
  for (int pt = p1; pt <= p2; ++pt) {
    const double y = L.obs_read ? L.obs_read(pt) : L.obs(pt);
    const double model = L.bkg(pt) + S * L.calc(pt);
    const double w = 1.0 / std::max({model, y > 0.0 ? 0.5 * y : 0.0, 1.0});
    const double u = L.tth_corr(pt) / t0 - 1.0;
    double power = 1.0;
    for (int k = 0; k < npoly; ++k) {
      pw[static_cast<std::size_t>(k)] = power;
      power *= u;
    }
    for (int k = 0; k < nx; ++k)
      pw[static_cast<std::size_t>(npoly + k)] = corrections[static_cast<std::size_t>(k)][static_cast<std::size_t>(pt - p1)];
    const std::size_t first = at[static_cast<std::size_t>(pt - p1)], end = at[static_cast<std::size_t>(pt - p1) + 1];
    // Where the point's columns follow one another (the usual case), each
    // row's entries are a run of adjacent words: the same products added
    // in a loop the compiler can widen.
    const bool adjacent =
        end > first && static_cast<std::size_t>(list[end - 1].first - list[first].first) == end - 1 - first;
    for (std::size_t a = first; a < end; ++a) {
      const auto [j, v] = list[a];
      const double wv = w * v;
      ra[static_cast<std::size_t>(j)] += wv * y;
      // The columns k <= j: this entry and those before it.
      if (adjacent) {
        double* row = &B(j, list[first].first);
        const float* vb = &value[first];
        const std::size_t len = a - first + 1;
        for (std::size_t b = 0; b < len; ++b) row[b] += wv * vb[b];
      } else {
        for (std::size_t b = first; b <= a; ++b) B(j, list[b].first) += wv * list[b].second;
      }
      for (int k = 0; k < nc; ++k) X(j, k) += wv * pw[static_cast<std::size_t>(k)];
    }
    for (int k = 0; k < nc; ++k) {
      rb[static_cast<std::size_t>(k)] += w * pw[static_cast<std::size_t>(k)] * y;
      for (int m = 0; m < nc; ++m)
        cc[static_cast<std::size_t>(k) * nc + m] += w * pw[static_cast<std::size_t>(k)] * pw[static_cast<std::size_t>(m)];
    }
  }
  // Scaled to unit diagonal; a small ridge keeps reflections at the same
  // angle (whose split the counts cannot tell) from making it singular.
  std::vector<double> sr(static_cast<std::size_t>(nr)), sb(static_cast<std::size_t>(nc));
  for (int i = 0; i < nr; ++i) {
    const double d = B(i, i);
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    sr[static_cast<std::size_t>(i)] = 1.0 / std::sqrt(d);
  }
  for (int k = 0; k < nc; ++k) {
    const double d = cc[static_cast<std::size_t>(k) * (nc + 1)];
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    sb[static_cast<std::size_t>(k)] = 1.0 / std::sqrt(d);
  }
  for (int i = 0; i < nr; ++i) {
    ra[static_cast<std::size_t>(i)] *= sr[static_cast<std::size_t>(i)];
    for (int j = std::max(0, i - bw); j <= i; ++j) B(i, j) *= sr[static_cast<std::size_t>(i)] * sr[static_cast<std::size_t>(j)];
    B(i, i) *= 1.0 + 1e-6;
    for (int k = 0; k < nc; ++k) X(i, k) *= sr[static_cast<std::size_t>(i)] * sb[static_cast<std::size_t>(k)];
  }
  for (int k = 0; k < nc; ++k) {
    rb[static_cast<std::size_t>(k)] *= sb[static_cast<std::size_t>(k)];
    for (int m = 0; m < nc; ++m)
      cc[static_cast<std::size_t>(k) * nc + m] *= sb[static_cast<std::size_t>(k)] * sb[static_cast<std::size_t>(m)];
    cc[static_cast<std::size_t>(k) * (nc + 1)] *= 1.0 + 1e-6;
  }
  // Band Cholesky of the reflection block: A = G G^T, G in place of A.
  for (int j = 0; j < nr; ++j) {
    double d = B(j, j);
    for (int k = std::max(0, j - bw); k < j; ++k) d -= B(j, k) * B(j, k);
    if (!(d > 0.0)) return false;
    d = std::sqrt(d);
    B(j, j) = d;
    for (int i = j + 1; i <= std::min(nr - 1, j + bw); ++i) {
      double v = B(i, j);
      for (int k = std::max(0, i - bw); k < j; ++k) v -= B(i, k) * B(j, k);
      B(i, j) = v / d;
    }
  }
  // Solves A z = v in place.
  auto solve_band = [&](auto&& at) {
    for (int i = 0; i < nr; ++i) {
      double v = at(i);
      for (int k = std::max(0, i - bw); k < i; ++k) v -= B(i, k) * at(k);
      at(i) = v / B(i, i);
    }
    for (int i = nr - 1; i >= 0; --i) {
      double v = at(i);
      for (int k = i + 1; k <= std::min(nr - 1, i + bw); ++k) v -= B(k, i) * at(k);
      at(i) = v / B(i, i);
    }
  };
  // Schur complement of the background block: C - X^T A^-1 X, and its
  // right-hand side rb - X^T A^-1 ra.
  std::vector<double> z(static_cast<std::size_t>(nr));
  std::vector<double> m(static_cast<std::size_t>(nc) * nc), rhs(static_cast<std::size_t>(nc));
  auto zat = [&](int i) -> double& { return z[static_cast<std::size_t>(i)]; };
  z = ra;
  solve_band(zat);
  for (int k = 0; k < nc; ++k) {
    double v = rb[static_cast<std::size_t>(k)];
    for (int i = 0; i < nr; ++i) v -= X(i, k) * z[static_cast<std::size_t>(i)];
    rhs[static_cast<std::size_t>(k)] = v;
  }
  for (int k = 0; k < nc; ++k) {
    for (int i = 0; i < nr; ++i) z[static_cast<std::size_t>(i)] = X(i, k);
    solve_band(zat);
    for (int q = 0; q < nc; ++q) {
      double v = cc[static_cast<std::size_t>(q) * nc + k];
      for (int i = 0; i < nr; ++i) v -= X(i, q) * z[static_cast<std::size_t>(i)];
      m[static_cast<std::size_t>(q) + static_cast<std::size_t>(nc) * k] = v;
    }
  }
  std::vector<std::int32_t> perm(static_cast<std::size_t>(nc));
  double dsign = 1.0;
  int st = 0;
  ludcmp(MatView<double>(m.data(), nc, nc), VecView<std::int32_t>{perm.data(), nc}, dsign, st);
  if (st != 0) return false;
  lubksb(MatView<const double>(m.data(), nc, nc), VecView<const std::int32_t>{perm.data(), nc},
         VecView<double>{rhs.data(), nc});
  for (int k = 0; k < nc; ++k) {
    const double v = rhs[static_cast<std::size_t>(k)] * sb[static_cast<std::size_t>(k)];
    if (!std::isfinite(v)) return false;
    if (k < npoly) c[static_cast<std::size_t>(k + 1)] = static_cast<float>(v);
  }
  }
  if (within_cycles) {
    extrbgpoly.current = c;
    return true;
  }
  // The solved level replaces the one from the minima (the coefficients the
  // background phase gave the entry), which lies below the true level by
  // about the noise: it may rise above it by at most kRise standard
  // deviations of the counts.  It may fall below it only as far as the
  // counts do (where the profile leaves part of its tails in the counts,
  // the polynomial would take them; without noise the minima are the level
  // itself): within kNear degrees, the 5 % quantile of the counts less the
  // minima polynomial lies 1.645 standard deviations below a level that is
  // right, so what it lies further below is the room, at most kFall
  // standard deviations.
  constexpr double kRise = 4.0, kFall = 4.0, kNear = 0.5, kLowTail = 1.645;
  const auto& from_minima = extrbgpoly.coef[static_cast<std::size_t>(entry)];
  const double origin = extrbgpoly.origin[static_cast<std::size_t>(entry)] > 0.0f
                            ? extrbgpoly.origin[static_cast<std::size_t>(entry)]
                            : t0;
  std::vector<double> minima(static_cast<std::size_t>(p2 - p1 + 1)), excess(minima.size()), near;
  for (int pt = p1; pt <= p2; ++pt) {
    const double m = background_polynomial(from_minima.data(), extrbgpoly.ncoef[entry], L.tth_corr(pt), origin);
    minima[static_cast<std::size_t>(pt - p1)] = m;
    excess[static_cast<std::size_t>(pt - p1)] = counts(pt) - m;
  }
  const int reach = std::max(1, static_cast<int>(kNear / L.step()));
  for (int pt = p1; pt <= p2; ++pt) {
    const double b = background_polynomial(c.data(), nc, L.tth_corr(pt), t0);
    const double m = minima[static_cast<std::size_t>(pt - p1)];
    const double sigma = std::sqrt(rho * std::max(m, 0.0));
    double fall = 0.0;
    if (sigma > 0.0) {
      const int q1 = std::max(p1, pt - reach), q2 = std::min(p2, pt + reach);
      near.assign(excess.begin() + (q1 - p1), excess.begin() + (q2 - p1 + 1));
      const auto k = static_cast<std::ptrdiff_t>(0.05 * static_cast<double>(near.size() - 1));
      std::nth_element(near.begin(), near.begin() + k, near.end());
      fall = std::clamp(-(near[static_cast<std::size_t>(k)] + kLowTail * sigma), 0.0, kFall * sigma);
    }
    L.bkg(pt) = static_cast<float>(std::clamp(b, m - fall, m + kRise * sigma));
  }
  return true;
}

}  // namespace

bool solve_background_with_intensities(int entry, bool within_cycles) {
  // The level the stage keeps is solved with the width terms; within the
  // cycles, where the level feeds the refinement of the widths themselves,
  // it is solved without them.  When the system with them cannot be
  // solved, the level is solved as before.
  if (!within_cycles && solve_level(entry, false, true)) return true;
  return solve_level(entry, within_cycles, false);
}

}  // namespace pulx
