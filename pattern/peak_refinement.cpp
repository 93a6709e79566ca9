#include "pattern/peak_refinement.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/job_services.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/peak_search.h"
#include "pattern/plot_state.h"
#include "profile/profile_blocks.h"
#include "profile/profile_derivatives.h"
#include "profile/profile_functions.h"

namespace pulx {

PeakFit peakfit;
void reset_peakfit() { peakfit = PeakFit{}; }

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// Damping factors of the single-parameter shifts.
constexpr double kScaleFactor = 0.1;
constexpr double kWidthFactor = 0.1;
constexpr double kAsymFactor = 0.1;
constexpr double kShapeFactor = 0.1;
constexpr double kBackgroundFactor = 0.005;
// The position's derivative is taken per degree of two-theta, so its
// least-squares shift is in degrees; the damping 0.01 was set for a rate
// per radian, as the extraction's cell step was.  Applied to a shift in
// degrees it moved a peak 1 % of the way per cycle (an off-grid peak
// ended about a sixth of the way to its position); 0.01 x 180/pi
// restores the intended step of about 0.57 of the shift.
constexpr double kPositionFactor = 0.01 / kRad;

// Columns of the derivative work array (GraphicApp) for the group
// parameters.
enum DerivColumn { kDS = 1, kDZ, kDU, kDV, kDW, kDA, kDM0, kDB0, kDB1 };

bool graphics_wanted() { return runstate.gfxwanted != 0; }

// Everything the best cycle of a group keeps.
struct FitSet {
  float scale = 0, zero = 0, asym = 0, b0 = 0, b1 = 0;
  std::array<float, 7> p{};
  std::vector<float> tth, intensity, width;
};

struct Group {
  int first = 0, last = 0;  // peaks
  int s = 1, e = 1;         // pattern points of the window
  int code = kPearsonVII;
  std::vector<ReflectionTerms> terms;  // per peak of the group, [k - first]

  int count() const { return last - first + 1; }
};

float& S() { return extrset.scale; }
float& Z() { return extrset.zero; }
float& A() { return extrset.asymmetry; }
float* P() { return profpar.p.data(); }

FitSet save_set(const Group& g) {
  FitSet b;
  b.scale = S();
  b.zero = Z();
  b.asym = A();
  b.b0 = peakfit.bkg0;
  b.b1 = peakfit.bkg1;
  b.p = profpar.p;
  for (int k = g.first; k <= g.last; ++k) {
    b.tth.push_back(peaklist.peak_tth[k]);
    b.intensity.push_back(peakfit.intensity[k]);
    b.width.push_back(peakfit.width[k]);
  }
  return b;
}

void restore_set(const Group& g, const FitSet& b) {
  S() = b.scale;
  Z() = b.zero;
  A() = b.asym;
  peakfit.bkg0 = b.b0;
  peakfit.bkg1 = b.b1;
  profpar.p = b.p;
  for (int k = g.first; k <= g.last; ++k) {
    const std::size_t j = static_cast<std::size_t>(k - g.first);
    peaklist.peak_tth[k] = b.tth[j];
    peakfit.intensity[k] = b.intensity[j];
    peakfit.width[k] = b.width[j];
  }
}

// The abscissa of the background line, tth / tth(s) - 1 (the two-theta
// itself when the window starts at 0 degrees).
double background_abscissa(const Group& g, int x) {
  const double ts = tth(g.s);
  return ts != 0.0 ? tth(x) / ts - 1.0 : tth(x);
}

// Step 1 of a cycle: the straight background over the group window and
// the net counts.
void group_background_and_net(const Group& g, int cycle) {
  if (cycle == 1) {
    peakfit.bkg0 = obs(g.s);
    const double span = background_abscissa(g, g.e) - background_abscissa(g, g.s);
    peakfit.bkg1 = span != 0.0 ? static_cast<float>((static_cast<double>(obs(g.e)) - obs(g.s)) / span) : 0.0f;
  }
  for (int x = g.s; x <= g.e; ++x) {
    const float b = static_cast<float>(peakfit.bkg0 + peakfit.bkg1 * background_abscissa(g, x));
    bkg(x) = b;
    calc(x) = std::max(obs(x) - b, 0.0f);
    bkg(x) = std::min(b, obs(x));
  }
}

// Step 3: width, shape and range of every peak of the group.
void peak_profile_setup(Group& g, int cycle) {
  const int code = g.code;
  const float step = patrange.step();
  float* p = P();
  const bool neutron = datasets.neutron_data == 1;
  if (cycle == 1) {
    A() = 0.0f;
    Z() = 0.0f;
  }
  g.terms.assign(static_cast<std::size_t>(g.count()), ReflectionTerms{});
  for (int k = g.first; k <= g.last; ++k) {
    const double tk = peaklist.peak_tth[k];
    const double theta = 0.5 * tk * kRad;
    const double t = std::tan(theta), c = std::cos(theta);
    if (cycle == 1) {
      const double F = peaklist.peak_fwhm[k];
      if (code == kLorentzian) {
        p[1] = 0.0f;
        p[2] = static_cast<float>(F * c);
      } else {
        p[1] = static_cast<float>(F * F);
        p[2] = 0.0f;
        p[3] = 0.0f;
      }
    }
    double H;
    if (code == kLorentzian) {
      H = p[1] * t + p[2] / c;
    } else {
      const double h2 = p[1] + p[2] * t + p[3] * t * t;
      H = h2 > 0.0 ? std::sqrt(h2) : 0.0;
    }
    // Widths out of range are reset; the Lorentzian law takes the reset
    // width through its 1/cos(theta) term so that it gives that width.
    auto reset_width = [&](double h) {
      H = h;
      if (code == kLorentzian) {
        p[1] = 0.0f;
        p[2] = static_cast<float>(h * c);
      } else {
        p[1] = static_cast<float>(h * h);
        p[2] = 0.0f;
      }
      p[3] = 0.0f;
    };
    if (H * H <= 1.0e-6) reset_width(2.0 * step);
    if (H > 2.0) reset_width(2.0);
    if (H < 2.0 * step) reset_width(2.0 * step);

    const double m = p[4] + p[5] / tk + p[6] / (tk * tk);
    if (m < 0.51) {
      p[4] = 0.51f;
      p[5] = p[6] = 0.0f;
    }
    if (m > 20.0) {
      p[4] = neutron ? 1.6f : 0.8f;
      p[5] = p[6] = 0.0f;
    }
    const double shape = code == kPearsonVII  ? p[4] + p[5] / tk + p[6] / (tk * tk)
                         : code == kPseudoVoigt ? p[4] + p[5] * t + p[6] * t * t
                                                : 0.0;
    // The constants of this peak's profile for its own width and shape.
    float q[7] = {0.0f, 0.0f, 0.0f, 0.0f, static_cast<float>(shape), 0.0f, 0.0f};
    if (code == kLorentzian)
      q[2] = static_cast<float>(H * c);
    else
      q[1] = static_cast<float>(H * H);
    ReflectionTerms rt = reflection_terms(code, tk, q, peakfit.intensity[k]);
    rt.H = H;
    const std::size_t j = static_cast<std::size_t>(k - g.first);
    g.terms[j] = rt;
    peakfit.width[k] = static_cast<float>(H);

    const float rf = extrset.profile_range;
    double R = H * rf / 2.0;
    if (cycle > 1) {
      float imax = 0.0f;
      for (int l = k; l <= g.last; ++l) imax = std::max(imax, peakfit.intensity[l]);
      if (imax > 0.0f) R *= 1.0 + peakfit.intensity[k] / imax;
    }
    peakfit.range[k] = static_cast<float>(std::min(R, 3.0));
  }
}

// Y = I P a of peak k at point x and, when col is given, its derivatives.
double peak_point(const Group& g, int k, int x, std::array<double, 15>* col) {
  static const std::array<double, 6> kNoCell{};
  const ReflectionTerms& rt = g.terms[static_cast<std::size_t>(k - g.first)];
  const double d = static_cast<double>(tth(x)) - peaklist.peak_tth[k];
  if (std::fabs(d) > peakfit.range[k]) {
    if (col) col->fill(0.0);
    return 0.0;
  }
  std::array<double, 15> scratch;
  return profile_point_derivatives(rt, d, A(), P(), kNoCell, col ? *col : scratch);
}

// Step 4: the calculated counts of the group (without scale and
// background); in cycle 1 the intensities are first estimated from the
// net counts at each peak's point.
void group_calc_profile(Group& g, int cycle) {
  auto fill = [&]() {
    for (int x = g.s; x <= g.e; ++x) {
      double sum = 0.0;
      for (int k = g.first; k <= g.last; ++k) sum += peak_point(g, k, x, nullptr);
      calc(x) = static_cast<float>(sum);
    }
  };
  if (cycle == 1) {
    for (auto& rt : g.terms) rt.intensity = 1.0;
    fill();
    for (int k = g.first; k <= g.last; ++k) {
      const int x = std::clamp(pattern_point(peaklist.peak_tth[k]), g.s, g.e);
      const float net = obs(x) - bkg(x);
      const float I = (net > 0.0f && calc(x) > 0.0f) ? net / calc(x) : 0.0f;
      peakfit.intensity[k] = I;
      g.terms[static_cast<std::size_t>(k - g.first)].intensity = I;
    }
  }
  fill();
}

// Steps 5 and 6: scale (odd cycles), R factors and the convergence state.
void fit_cycle_monitor(const Group& g, int cycle) {
  PeakFit& f = peakfit;
  if (cycle % 2 == 1 && f.state != 3) {
    double num = 0.0, den = 0.0;
    for (int x = g.s; x <= g.e; ++x) {
      num += static_cast<double>(obs(x)) - bkg(x);
      den += calc(x);
    }
    S() = (den > -1.0e-8 && den < 1.0e-9) ? 0.0f : static_cast<float>(num / den);
  }
  double sum_obs = 0.0, sum_e = 0.0, sum_w = 0.0;
  for (int x = g.s; x <= g.e; ++x) {
    const double o = obs(x);
    const double E = o - S() * calc(x) - bkg(x);
    sum_obs += std::fabs(o);
    sum_e += std::fabs(E);
    if (o != 0.0) sum_w += E * E / std::fabs(o);
  }
  f.fit_rp = sum_obs > 0.0 ? static_cast<float>(100.0 * sum_e / sum_obs) : 0.0f;
  f.fit_rwp = sum_obs > 0.0 ? static_cast<float>(100.0 * std::sqrt(sum_w / sum_obs)) : 0.0f;

  if (f.state != 3) {
    if (cycle == 1) {
      // Nothing to compare with yet.
    } else if (cycle <= f.max_cycles / 3) {
      const float delta = f.fit_rp - f.fit_rp_prev;
      if (delta <= 0.02f * f.fit_rp_prev)
        f.state = 0;
      else
        f.state = f.state == 0 ? 1 : 2;
      if (delta > 100.0f * f.fit_rp_prev) f.state = 2;
    } else if (f.fit_rp > f.fit_rp_prev) {
      f.state = 2;
    }
    f.fit_rp_prev = f.fit_rp;
  }
}

void show_cycle(const Group& g, int cycle) {
  if (!graphics_wanted()) return;
  std::string text;
  if (g.first != g.last)
    text = "Peaks # " + ff::i(g.first, 4) + " - " + ff::i(g.last, 4);
  else
    text = "Peak # " + ff::i(g.first, 4);
  text += " Rp =" + ff::f(peakfit.fit_rp, 8, 2) + " Cycle =" + ff::i(cycle, 3) + profile_name(g.code);
  show_progress(text, cycle, peakfit.max_cycles);
}

void show_fit(int cycle) {
  if (!graphics_wanted()) return;
  const float first = patrange.first_tth(), last = patrange.last_tth();
  plotstate.interval_view = 333;
  pattern_plot_mode(5, 1);
  // A pause of one second of processor time, so that the user sees the
  // final fit of the group: only while a window shows it.
  if ((cycle == peakfit.max_cycles || peakfit.state == 3) && runstate.guiactive > 0) wait_cpu_seconds(1);
  patrange.first_tth() = first;
  patrange.last_tth() = last;
}

double weight(float o) { return o != 0.0f ? 1.0 / std::fabs(o) : 1.0; }

// One parameter's shift: sum w D delta / sum w D^2, nothing when the
// normal term or the shift is below 1e-20.
bool shift_of(double num, double den, double& shift) {
  if (!(std::fabs(den) >= 1.0e-20)) return false;
  shift = num / den;
  return std::fabs(shift) >= 1.0e-20 && std::isfinite(shift);
}

// Step 10: derivatives of S calc + bkg over the group window, then for
// each peak in turn the least-squares shifts from the points of its
// window.
void peak_profile_derivatives(const Group& g) {
  ModuleArray& D = graphic_app;
  for (int c = 1; c <= D.cols(); ++c) std::fill_n(D.column(c), D.rows(), 0.0f);
  const double s = S();
  for (int x = g.s; x <= g.e; ++x) {
    double u = 0, v = 0, w = 0, a = 0, m = 0;
    for (int k = g.first; k <= g.last; ++k) {
      std::array<double, 15> col;
      peak_point(g, k, x, &col);
      u += col[1];
      v += col[2];
      w += col[3];
      a += col[6];
      m += col[4];
    }
    D(x, kDS) = calc(x);
    D(x, kDZ) = 0.0f;  // the calculated counts use the measured two-theta of the points
    D(x, kDU) = static_cast<float>(s * u);
    D(x, kDV) = static_cast<float>(s * v);
    D(x, kDW) = static_cast<float>(s * w);
    D(x, kDA) = static_cast<float>(s * a);
    D(x, kDM0) = static_cast<float>(s * m);
    D(x, kDB0) = 1.0f;
    D(x, kDB1) = static_cast<float>(background_abscissa(g, x));
  }
}

void peak_shifts(const Group& g, int k) {
  const ModuleArray& D = graphic_app;
  const int ws = std::max(peaklist.win_start[k], g.s), we = std::min(peaklist.win_end[k], g.e);
  double num[kDB1 + 2] = {}, den[kDB1 + 2] = {};
  constexpr int kPos = kDB1 + 1;
  const double s = S();
  for (int x = ws; x <= we; ++x) {
    const double wt = weight(obs(x));
    const double delta = obs(x) - s * calc(x) - bkg(x);
    for (int c = kDS; c <= kDB1; ++c) {
      const double d = D(x, c);
      num[c] += wt * d * delta;
      den[c] += wt * d * d;
    }
    std::array<double, 15> col;
    peak_point(g, k, x, &col);
    // Moving the peak by dp moves the profile by -dp along delta.
    const double dpos = s * col[5] / 2.0;
    num[kPos] += wt * dpos * delta;
    den[kPos] += wt * dpos * dpos;
  }
  double sh;
  float* p = P();
  if (shift_of(num[kDS], den[kDS], sh)) S() += static_cast<float>(kScaleFactor * sh);
  if (shift_of(num[kDZ], den[kDZ], sh)) Z() += static_cast<float>(0.1 * sh);
  if (shift_of(num[kDU], den[kDU], sh)) p[1] += static_cast<float>(kWidthFactor * sh);
  if (shift_of(num[kDV], den[kDV], sh)) p[2] += static_cast<float>(kWidthFactor * sh);
  if (g.code != kLorentzian && shift_of(num[kDW], den[kDW], sh)) p[3] += static_cast<float>(kWidthFactor * sh);
  if (shift_of(num[kDA], den[kDA], sh)) A() += static_cast<float>(kAsymFactor * sh);
  if ((g.code == kPearsonVII || g.code == kPseudoVoigt) && shift_of(num[kDM0], den[kDM0], sh))
    p[4] += static_cast<float>(kShapeFactor * sh);
  if (shift_of(num[kDB0], den[kDB0], sh)) peakfit.bkg0 += static_cast<float>(kBackgroundFactor * sh);
  if (shift_of(num[kDB1], den[kDB1], sh)) peakfit.bkg1 += static_cast<float>(kBackgroundFactor * sh);
  if (shift_of(num[kPos], den[kPos], sh)) peaklist.peak_tth[k] += static_cast<float>(kPositionFactor * sh);
}

// The counts of the window s..e above a straight background through its
// end points.
struct NetWindow {
  int s, e;
  double net(int x) const {
    const double span = static_cast<double>(tth(e)) - tth(s);
    const double b = span != 0.0 ? obs(s) + (static_cast<double>(obs(e)) - obs(s)) * (tth(x) - tth(s)) / span : obs(s);
    return static_cast<double>(obs(x)) - b;
  }
  // Full width at the fraction `level` of the height of the top at point
  // `top`, the crossings interpolated between points; 0 when the net
  // counts do not fall below the level on both sides within the window.
  double width_at(int top, double height, double level) const {
    const double want = level * height;
    int x = top;
    while (x > s && net(x - 1) > want) --x;
    if (x <= s) return 0.0;
    const double lo = tth(x - 1) + (want - net(x - 1)) / (net(x) - net(x - 1)) * (tth(x) - tth(x - 1));
    x = top;
    while (x < e && net(x + 1) > want) ++x;
    if (x >= e) return 0.0;
    const double hi = tth(x) + (net(x) - want) / (net(x) - net(x + 1)) * (tth(x + 1) - tth(x));
    return hi - lo;
  }
};

// The Pearson VII power m of a lone peak from the ratio of its widths at a
// tenth and at half of its height, W10/W50 = sqrt((10^(1/m) - 1) /
// (2^(1/m) - 1)), which falls from 3 (Lorentzian, m = 1) to 1.82 (the
// Gaussian limit); m is kept within 0.6 .. 20.  0 when the peak gives no
// usable ratio.
double pearson_power_from_widths(int k) {
  const int s = std::clamp(peaklist.win_start[k], 1, npoints), e = std::clamp(peaklist.win_end[k], s, npoints);
  if (e - s < 8) return 0.0;
  const NetWindow w{s, e};
  int top = s;
  double height = -1.0;
  for (int x = s + 1; x < e; ++x) {
    if (w.net(x) > height) {
      height = w.net(x);
      top = x;
    }
  }
  if (!(height > 0.0)) return 0.0;
  const double w50 = w.width_at(top, height, 0.5), w10 = w.width_at(top, height, 0.1);
  if (!(w50 > 0.0) || !(w10 > w50)) return 0.0;
  const double ratio = w10 / w50;
  auto R = [](double m) { return std::sqrt((std::pow(10.0, 1.0 / m) - 1.0) / (std::pow(2.0, 1.0 / m) - 1.0)); };
  double a = 0.6, b = 20.0;
  if (ratio >= R(a)) return a;
  if (ratio <= R(b)) return b;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (a + b);
    (R(mid) > ratio ? a : b) = mid;
  }
  return 0.5 * (a + b);
}

void peak_positions_table() {
  PeakList& pl = peaklist;
  const std::string dashes = " " + std::string(54, '-');
  listing_line(std::string(16, ' ') + std::string(52, '*'));
  listing_blank();
  listing_line(dashes);
  listing_line("                 Peak positions              ");
  listing_line(dashes);
  listing_line("        2-theta       d          FWHM    100.*I/Imax  ");
  listing_line(dashes);
  float imax = 0.0f;
  for (int k = 1; k <= pl.npeak; ++k) imax = std::max(imax, peakfit.intensity[k]);
  const double lambda = datasets.wavelength;
  for (int k = 1; k <= pl.npeak; ++k) {
    idxpeaks.idx_tth[k] = pl.peak_tth[k];
    const double sn = std::sin(0.5 * pl.peak_tth[k] * kRad);
    const double d = sn != 0.0 ? lambda / (2.0 * sn) : 0.0;
    if (imax != 0.0f) {
      const float rel = 100.0f * peakfit.intensity[k] / imax;
      listing_line(ff::i(k, 3) + ")" + ff::f(pl.peak_tth[k], 12, 6) + ff::f(d, 12, 6) +
                   ff::f(peakfit.width[k], 12, 6) + ff::f(rel, 10, 3));
      idxpeaks.idx_rel_int[k] = rel;
    }
  }
}

}  // namespace

const char* profile_name(int code) {
  switch (code) {
    case kPearsonVII: return "  Pearson  ";
    case kGaussian: return "  Gaussian ";
    case kLorentzian: return " Lorentian ";
    case kPseudoVoigt: return "  Pvoigt   ";
    default: return "           ";
  }
}

void refine_peak_group(int first, int last) {
  PeakList& pl = peaklist;
  PeakFit& f = peakfit;
  Group g;
  g.first = first;
  g.last = last;
  g.code = (profcode.code >= 1 && profcode.code <= 4) ? profcode.code : kPearsonVII;
  g.s = std::clamp(pl.win_start[first], 1, npoints);
  g.e = std::clamp(pl.win_end[last], g.s, npoints);

  extrset.profile_range = 10.0f;
  pksearch.view_first = g.s;
  pksearch.view_last = g.e;
  pksearch.fit_first = first;
  pksearch.fit_last = last;
  if (graphics_wanted()) pattern_plot_mode(2, 1);

  f.state = 0;
  FitSet best = save_set(g);
  for (int c = 1; c <= f.max_cycles; ++c) {
    f.cycle = c;
    // The best set goes back before the background is drawn from it, so
    // that the last cycle is computed wholly from the restored values.
    if (f.state == 2) {
      restore_set(g, best);
      f.state = 3;
    }
    group_background_and_net(g, c);
    peak_profile_setup(g, c);
    group_calc_profile(g, c);
    fit_cycle_monitor(g, c);
    show_cycle(g, c);
    if (f.state == 0 || f.state == 3) best = save_set(g);
    if (c == 1 || c == f.max_cycles || f.state == 3) show_fit(c);
    if (c < f.max_cycles && f.state != 3) {
      if (f.state != 2) {
        peak_profile_derivatives(g);
        for (int k = first; k <= last; ++k) peak_shifts(g, k);
      }
      continue;
    }
    break;
  }
  const float Hlast = f.width[last];
  if (Hlast > 0.0f)
    extrset.profile_range = std::min((pl.win_hi_tth[last] - pl.win_lo_tth[last]) / Hlast, 10.0f);
  f.state = 0;
  // The scale of the group goes into its intensities, so that the
  // intensities of different groups compare.
  for (int k = first; k <= last; ++k) {
    f.intensity[k] *= S();
    pl.peak_fwhm[k] = f.width[k];
  }
}

void refine_peak_groups() {
  PeakList& pl = peaklist;
  if (graphic_app.allocated() && graphic_app.rows() < npoints + 2) alloc_graphicapp(2);
  alloc_graphicapp(1);
  const std::int32_t added_done = idxpeaks.added_done;
  idxpeaks.added_done = 0;
  A() = 0.0f;
  Z() = 0.0f;
  S() = 1.0f;
  extrset.profile_range = 0.0f;
  peakfit.max_cycles = kPeakFitCycles;
  float* p = P();
  const int code = profcode.code;
  p[4] = code == kLorentzian ? 0.0f
         : code == kPseudoVoigt ? 0.7f
         : datasets.neutron_data == 1 ? 1.6f
                                      : 0.8f;
  p[5] = p[6] = 0.0f;
  // The Pearson VII shape moves by damped steps from its start, and each
  // group starts from the shape the one before reached: the first group
  // starts from the power that the widths at half and a tenth of the
  // height of the pattern's first lone peak give (0.8 when no lone peak
  // gives a usable ratio).
  if (code == kPearsonVII) {
    for (int i = 1; i <= pl.npeak; ++i) {
      if (pl.group_first[i] == 0 || pl.group_first[i] != pl.group_last[i]) continue;
      const double m = pearson_power_from_widths(pl.group_first[i]);
      if (m > 0.0) {
        p[4] = static_cast<float>(m);
        break;
      }
    }
  }

  for (int i = 1; i <= pl.npeak; ++i) {
    if (pl.group_first[i] == 0 || pl.group_last[i] == 0) continue;
    refine_peak_group(pl.group_first[i], pl.group_last[i]);
  }
  if (std::fabs(dataopts.zero_shift) > 1.0e-9f)
    for (int k = 1; k <= pl.npeak; ++k) pl.peak_tth[k] -= 2.0f * dataopts.zero_shift;
  peak_positions_table();
  idxpeaks.added_done = added_done;
  alloc_graphicapp(2);
}

}  // namespace pulx
