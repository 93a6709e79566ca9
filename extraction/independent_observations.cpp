/*
 * Measures how much of each reflection's profile stands clear of its neighbours and adds the
 * shares into one number. The work goes in passes that build on one another: windows in angle and
 * in points, each profile sampled over its window, a point-by-point contest between overlapping
 * reflections, then a second look at reflections without area. Results go into the global indepobs
 * and into two columns of xrefl. Intensities, profile constants and the pattern's step must be in
 * place before the call, and the reflections must run by rising 2-theta for the one-sided overlap
 * test to hold.
 */
#include "extraction/independent_observations.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "extraction/extraction_link.h"
#include "extraction/profile_functions.h"
#include "pattern/pattern_blocks.h"

namespace pulx {

IndepObs indepobs;

void reset_indepobs() { indepobs = IndepObs{}; }

namespace {

constexpr double kRad = 3.14159265358979323846 / 180.0;
constexpr double kTiny = 1e-10;

// The profile P A I of a reflection at abscissa x, with the values of each
// reflection that do not change along its window taken once.
struct Contribution {
  int code = 1;
  double asym = 0.0;
  std::vector<double> tan_theta, eta;
  // The arrays have nref + 1 elements to match numbering from 1. The shape value is computed for
  // the pseudo-Voigt alone; eta stays 0 for the other codes.
  Contribution(int code_, double asym_, int nref) : code(code_), asym(asym_) {
    const ExtrLink& L = extrlink;
    tan_theta.assign(static_cast<std::size_t>(nref) + 1, 0.0);
    eta.assign(tan_theta.size(), 0.0);
    for (int r = 1; r <= nref; ++r) {
      const double tth = L.refl_tth(r);
      tan_theta[static_cast<std::size_t>(r)] = std::tan(0.5 * tth * kRad);
      if (code == kPseudoVoigt) eta[static_cast<std::size_t>(r)] = shape_value(code, profpar.p.data(), tth);
    }
  }
  double operator()(int r, double x) const {
    const auto i = static_cast<std::size_t>(r);
    const ProfileRow& row = profile_constants.c[i];
    return reflection_profile(code, row, x - extrlink.refl_tth(r), asym, tan_theta[i], eta[i]) * xdata.rv(r, 3);
  }
};

}  // namespace

void count_independent_observations() {
  const ExtrLink& L = extrlink;
  IndepObs& o = indepobs;
  const int nref = std::min(L.nref, kExtrReflections);
  const int np = L.npoints;
  const double first = L.first_tth(), last = L.last_tth(), step = L.step();

  // 1. Columns and windows.
  for (int r = 1; r <= nref; ++r) {
    const auto i = static_cast<std::size_t>(r);
    o.neighbours[i] = 1;
    const double I = xdata.rv(r, 3);
    // Without a multiplicity array m counts as 1. A zero m or Lp gives 0 in the columns below
    // instead of a division by zero.
    const double m = L.mult ? L.mult(r) : 1;
    const double lp = L.lp(r);
    xrefl.r(r, kRflWork) = m != 0.0 ? static_cast<float>(I / m) : 0.0f;
    xrefl.r(r, kRflIntensity) = m * lp != 0.0 ? static_cast<float>(I / (m * lp)) : 0.0f;
    const double h = std::min(static_cast<double>(profile_constants.c[i][4]), 2.0);
    const double tth = L.refl_tth(r);
    const double low = std::max(tth - h, first), high = std::min(tth + h, last);
    o.low[i] = static_cast<float>(low);
    o.high[i] = static_cast<float>(high);
    const double dl = low - first, dh = high - first;
    int p1 = static_cast<int>(dl / step) + 1;
    if (dl - (p1 - 1) * step > 0.0) p1 -= 1;
    // Takes the first point at or above the high angle. With a step of 0.5 and dh = 1.25 the
    // quotient 2.5 truncates to 2, so p2 = 3 at 1.0; the remainder 0.25 moves it to 4 at 1.5.
    int p2 = static_cast<int>(dh / step) + 1;
    if (dh - (p2 - 1) * step > 0.0) p2 += 1;
    // A window that would begin inside the first step begins at the first
    // point, so that a reflection at the start of the pattern is counted.
    o.first[i] = std::clamp(p1, 1, std::max(np, 1));
    // With an empty pattern this is at most 0 while the first point is 1, and the later loops skip
    // such a window.
    o.last[i] = std::min(p2, np);
    o.area[i] = 0.0f;
    o.fraction[i] = 0.0f;
  }

  // 2. Abscissae.
  std::vector<double> x(static_cast<std::size_t>(std::max(np, 0)) + 1, 0.0);
  // Repeated addition lets rounding carry the last abscissa slightly past the pattern's end, which
  // is why the profile is evaluated at a clamped x.
  for (int p = 1; p <= np; ++p) x[static_cast<std::size_t>(p)] = p == 1 ? first : x[static_cast<std::size_t>(p - 1)] + step;

  // 3. Fractions.  The work arrays take the length of each window.  Each
  // reflection's contribution over its own window is taken once: its
  // neighbours compare against the same values.
  const Contribution contribution(profcode.code, extrset.asymmetry, nref);
  // Running offsets into one flat array: windows of 3, 0 and 5 points start at 0, 3 and 3, and the
  // closing element 8 is the total length.
  std::vector<std::size_t> window_at(static_cast<std::size_t>(nref) + 2, 0);
  for (int r = 1; r <= nref; ++r) {
    const auto i = static_cast<std::size_t>(r);
    const int f = o.first[i], l = o.last[i];
    window_at[i + 1] = window_at[i] + (f > 0 && l >= f ? static_cast<std::size_t>(l - f + 1) : 0);
  }
  std::vector<double> window_values(window_at[static_cast<std::size_t>(nref) + 1]);
  for (int r = 1; r <= nref; ++r) {
    const auto i = static_cast<std::size_t>(r);
    const int f = o.first[i], l = o.last[i];
    if (f <= 0 || l < f) continue;
    for (int p = f; p <= l; ++p)
      window_values[window_at[i] + static_cast<std::size_t>(p - f)] =
          contribution(r, std::clamp(x[static_cast<std::size_t>(p)], first, last));
  }
  // Reflection j's contribution at point p.
  auto at_point = [&](int j, int p) {
    const auto jj = static_cast<std::size_t>(j);
    const int f = o.first[jj], l = o.last[jj];
    // A contest can ask for a neighbour's value beyond its own window; such a point is computed
    // afresh.
    if (f > 0 && p >= f && p <= l) return window_values[window_at[jj] + static_cast<std::size_t>(p - f)];
    return contribution(j, std::clamp(x[static_cast<std::size_t>(p)], first, last));
  };
  std::vector<double> own, kept;
  // Looks at one side only, so the lower-numbered reflection has to be passed first, as both loops
  // below do.
  auto overlaps = [&](int a, int b) {  // a's window reaches into b's
    return static_cast<double>(o.high[static_cast<std::size_t>(a)]) - o.low[static_cast<std::size_t>(b)] >= kTiny;
  };
  for (int i = 1; i <= nref; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const int f = o.first[ii], l = o.last[ii];
    if (f <= 0 || l <= 0 || l < f) continue;
    const std::size_t len = static_cast<std::size_t>(l - f + 1);
    own.assign(len, 0.0);
    double S = 0.0;
    for (int p = f; p <= l; ++p) {
      const double c = at_point(i, p);
      own[static_cast<std::size_t>(p - f)] = c;
      S += step * c;
    }
    // The contests read own and clear points in kept, so the outcome does not depend on the order
    // in which the neighbours are taken.
    kept = own;
    // Cutting the range to f..l keeps p - f inside both arrays. The tie rule gives a point of
    // equal contributions to exactly one of two reflections: the earlier one loses it here, and
    // the later one keeps it when its own turn comes.
    auto compete = [&](int j, int from, int to, bool later) {
      from = std::max(from, f);
      to = std::min(to, l);
      for (int p = from; p <= to; ++p) {
        const double c = own[static_cast<std::size_t>(p - f)];
        const double cj = at_point(j, p);
        // A later neighbour takes a point at equal contributions; an
        // earlier one needs a larger contribution.
        if (later ? c <= cj : c < cj) kept[static_cast<std::size_t>(p - f)] = 0.0;
      }
    };
    for (int j = i + 1; j <= nref; ++j) {
      if (!overlaps(i, j)) continue;
      ++o.neighbours[ii];
      const int fj = o.first[static_cast<std::size_t>(j)], lj = o.last[static_cast<std::size_t>(j)];
      if (fj < f)
        compete(j, f, std::min(l, lj), true);
      else
        compete(j, fj, l, true);
    }
    for (int j = 1; j < i; ++j) {
      if (!overlaps(j, i)) continue;
      ++o.neighbours[ii];
      const int fj = o.first[static_cast<std::size_t>(j)], lj = o.last[static_cast<std::size_t>(j)];
      if (fj > f)
        compete(j, fj, std::min(l, lj), false);
      else
        compete(j, f, lj, false);
    }
    o.area[ii] = static_cast<float>(S);
    if (o.neighbours[ii] == 1) {
      // A reflection that overlaps nothing counts fully, whatever its area.
      o.fraction[ii] = 1.0f;
    } else if (S > kTiny) {
      // The step cancels, leaving kept over own. Contributions 1, 4, 3 against a neighbour's 0, 2,
      // 5 keep 1 and 4, which gives 5/8 = 0.625.
      double sum = 0.0;
      for (double v : kept) sum += v;
      o.fraction[ii] = static_cast<float>(step * sum / S);
    }
  }

  // 4. A reflection without profile area counts fully when no overlapping
  // neighbour among the n - 1 on either side has one.
  for (int i = 1; i <= nref; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    const int n = o.neighbours[ii];
    // Only overlapped reflections of negligible area go on from here; the pass above left their
    // fraction at 0 because it had no area to divide by.
    if (n <= 1 || o.area[ii] >= kTiny) continue;
    bool shadowed = false;
    auto against = [&](int j) {
      const auto jj = static_cast<std::size_t>(j);
      const double overlap =
          std::min<double>(o.high[ii], o.high[jj]) - std::max<double>(o.low[ii], o.low[jj]);
      if (o.area[jj] > kTiny && overlap > kTiny) shadowed = true;
    };
    for (int j = i + 1; j <= std::min(nref, i + n - 1); ++j) against(j);
    if (i - 1 >= n - 1)
      for (int j = i - n + 1; j < i; ++j) against(j);
    o.fraction[ii] = shadowed ? 0.0f : 1.0f;
  }

  // 5. The number of independent observations.
  double N = 0.0;
  for (int i = 1; i <= nref; ++i) N += o.fraction[static_cast<std::size_t>(i)];
  o.total = N;

  // 6. Listing.
  const int prior = extrstate.prior_pass;
  // The fractions and the total are already stored, so these passes lose only the listing.
  if (prior == 1 || prior == 2) return;
  const std::string stars = std::string(16, ' ') + std::string(48, '*');
  listing_blank();
  listing_line(stars);
  listing_blank();
  listing_line(std::string(18, ' ') + "Independent observations calculation routine");
  listing_blank();
  // Adding 0.5 before the truncating cast rounds to the nearest whole number: 41.6 is listed as
  // 42.
  listing_line(std::string(18, ' ') + "Number of independent observations = " +
               ff::i(static_cast<long long>(N + 0.5), 7));
  listing_blank();
  const double percent = nref > 0 ? 100.0 * N / nref : 0.0;
  listing_line(std::string(18, ' ') + "Independent reflections percentage = " + ff::f(percent, 7, 2) + "%");
  listing_blank();
  listing_line(stars);
  listing_blank();
}

}  // namespace pulx
