/*
 * Reshapes a set of values so that their distribution follows the density given by e_density. The
 * values are sorted, long runs of zeros are lifted, observed and theoretical bounds are paired bin
 * by bin, and the mapped values go back to their input places. The theoretical bounds come from a
 * search that integrates the density by Simpson's rule at each trial. No state outlasts a call:
 * the MatchMap carries the bounds to the mapping and to the listing.
 */
#include "phasing/histogram_matching.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "core/fixed_format.h"
#include "core/listing.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// Halves round away from zero. This rounding fixes the bin count: 22 values give one bin (22 / 15
// = 1.47), 23 give two (1.53).
int nint(double v) { return static_cast<int>(std::lround(v)); }

// Level-3 listing: the observed density per bin, smoothed three times.
void list_density(const MatchMap& map, const std::vector<double>& sorted, bool centric) {
  const int nb = map.nb;
  std::vector<double> dens(ix(nb) + 1, 0.0);
  const int n = static_cast<int>(sorted.size());
  for (int k = 1; k <= nb; ++k) {
    const int first = 15 * (k - 1), last = k == nb ? n : 15 * k;
    const double w = map.x[ix(k + 1)] - map.x[ix(k)];
    // Share of the values divided by the bin width, so bins that all have width enclose an area of
    // 1. A bin of equal values has no width and gets 0.
    dens[ix(k)] = w > 0.0 ? (last - first) / (n * w) : 0.0;
  }
  auto print = [&](const char* title) {
    listing_blank();
    listing_line(title);
    for (int k = 1; k <= nb; ++k)
      listing_line(ff::i(k, 5) + ff::f(0.5 * (map.x[ix(k)] + map.x[ix(k + 1)]), 10, 4) + ff::f(dens[ix(k)], 10, 4) +
                   ff::f(e_density(0.5 * (map.t[ix(k)] + map.t[ix(k + 1)]), centric), 10, 4));
  };
  print("PRIMA DI SMOOTH");
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<double> d = dens;
    // The averages go into a copy, so a bin sees its neighbours as the previous pass left them.
    // The two end bins keep their values, and the area printed below can drift from 1.
    for (int k = 2; k < nb; ++k) d[ix(k)] = (dens[ix(k - 1)] + dens[ix(k)] + dens[ix(k + 1)]) / 3.0;
    dens = d;
  }
  print("DOPO  SMOOTH");
  double area = 0.0;
  for (int k = 1; k <= nb; ++k) area += dens[ix(k)] * (map.x[ix(k + 1)] - map.x[ix(k)]);
  listing_line("PRIMA  riscalamento  -- S =" + ff::f(area, 10, 4));
  listing_blank();
  for (int k = 1; k <= nb; ++k)
    listing_line(ff::i(k, 5) + ff::f(map.x[ix(k)], 10, 4) + ff::f(map.x[ix(k + 1)], 10, 4) + ff::f(map.t[ix(k)], 10, 4) +
                 ff::f(map.t[ix(k + 1)], 10, 4));
}

}  // namespace

double e_density(double e, bool centric) {
  if (e < 0.0) e = 0.0;
  const double wa = centric ? 0.3 : 0.7, wc = centric ? 0.7 : 0.3;
  // At e = 0 the first term vanishes and only the second is left: 0.3 * 0.798 = 0.239, or 0.559
  // when centric.
  return wa * 2.0 * e * std::exp(-e * e) + wc * std::sqrt(2.0 / std::numbers::pi) * std::exp(-0.5 * e * e);
}

void trapezoid_step(const std::function<double(double)>& f, double a, double b, int n, double& s) {
  if (n == 1) {
    s = 0.5 * (b - a) * (f(a) + f(b));
    return;
  }
  // Step 2 adds one midpoint, step 4 adds four. The new points are averaged with the old s, so the
  // steps must be called in order from n = 1 with the same s.
  const long points = 1L << (n - 2);
  const double del = (b - a) / static_cast<double>(points);
  double x = a + 0.5 * del, sum = 0.0;
  for (long j = 0; j < points; ++j, x += del) sum += f(x);
  s = 0.5 * (s + (b - a) * sum / static_cast<double>(points));
}

double simpson_integral(const std::function<double(double)>& f, double a, double b) {
  double st = 0.0, ost = 0.0, s = 0.0, os = 0.0;
  for (int j = 1; j <= 10; ++j) {
    trapezoid_step(f, a, b, j, st);
    // At j = 1 ost is still 0 and s is not yet a Simpson value, so the stopping tests wait for j =
    // 3, which compares with j = 2.
    s = (4.0 * st - ost) / 3.0;
    if (j > 2 && std::fabs(s - os) < 0.001 * std::fabs(os)) return s;
    // The relative test above can't succeed on an integral of zero, since it asks for a difference
    // below 0.
    if (j > 2 && s == 0.0 && os == 0.0) return s;
    os = s;
    ost = st;
  }
  return s;
}

std::vector<double> equal_probability_bounds(double upper, int nb, bool centric) {
  std::vector<double> t(ix(std::max(nb, 0)) + 2, 0.0);
  if (nb < 1) return t;
  auto p = [centric](double e) { return e_density(e, centric); };
  t[1] = 0.0;
  t[ix(nb + 1)] = upper;
  const double part = simpson_integral(p, 0.0, upper) / nb;
  for (int k = 1; k < nb; ++k) {
    const double lo = t[ix(k)];
    double top = upper, trial = upper;
    for (int step = 0; step < kBoundSearchLimit; ++step) {
      const double integral = simpson_integral(p, lo, trial);
      if (std::fabs(integral - part) < 1e-6) break;
      // Too large an integral lowers top and restarts halfway from lo; too small a one moves the
      // trial halfway up to top. With lo = 0, upper = 4 and a bound at 2.5, the trials run 4, 2,
      // 3, 1.5.
      if (integral > part) {
        top = trial;
        trial = 0.5 * (lo + top);
      } else {
        trial = 0.5 * (trial + top);
      }
    }
    t[ix(k + 1)] = trial;
  }
  return t;
}

int replace_zero_values(std::vector<double>& v) {
  const int n = static_cast<int>(v.size());
  int z = 0;
  for (double x : v)
    if (x > -1.0 && x < 1e-11) ++z;
  if (z < 15 || z >= n) return z;
  const std::vector<double> orig = v;
  // With z = 20 there are two blocks: values 1 to 10 become half the 21st value, 11 to 20 half the
  // 22nd.
  const int blocks = nint(z / 10.0);
  for (int b = 1; b <= blocks && z + b <= n; ++b) {
    const double half = 0.5 * orig[ix(z + b - 1)];
    for (int pos = 10 * (b - 1) + 1; pos <= std::min(10 * b, z + 1); ++pos) v[ix(pos - 1)] = half;
  }
  return z;
}

MatchMap match_map_coefficients(const std::vector<double>& sorted, double smallest_before, bool centric) {
  MatchMap m;
  const int n = static_cast<int>(sorted.size());
  m.nb = nint(n / 15.0);
  if (m.nb < 1) return m;
  m.x.assign(ix(m.nb) + 2, 0.0);
  m.x[1] = smallest_before;
  // For 40 values nb is 3 and the inner bounds are the 15th and 30th values; the last bin takes
  // the remaining 10.
  for (int k = 1; k < m.nb; ++k) m.x[ix(k + 1)] = sorted[ix(15 * k - 1)];
  m.x[ix(m.nb + 1)] = sorted[ix(n - 1)];
  m.t = equal_probability_bounds(1.1 * m.x[ix(m.nb + 1)], m.nb, centric);
  return m;
}

std::vector<double> apply_match_map(const MatchMap& m, const std::vector<double>& sorted) {
  std::vector<double> out(sorted.size(), 0.0);
  // k only moves forward, which relies on ascending input. A value equal to an upper bound stays
  // in the lower bin.
  int k = 1;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const double v = sorted[i];
    while (k < m.nb && v > m.x[ix(k + 1)]) ++k;
    const double dx = m.x[ix(k + 1)] - m.x[ix(k)];
    // A bin of equal values has no width: its values go to the lower bound.
    out[i] = dx > 0.0 ? m.t[ix(k)] + (v - m.x[ix(k)]) * (m.t[ix(k + 1)] - m.t[ix(k)]) / dx : m.t[ix(k)];
  }
  return out;
}

std::vector<double> histogram_match(const std::vector<double>& values, bool centric, int print_level, bool& matched) {
  matched = false;
  const int n = static_cast<int>(values.size());
  if (nint(n / 15.0) < 1) return values;
  std::vector<int> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return values[ix(a)] < values[ix(b)]; });
  std::vector<double> sorted(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = values[ix(order[i])];
  // Must be read before the zeros are replaced, so that the first bin still starts at the original
  // minimum.
  const double smallest = sorted.front();
  replace_zero_values(sorted);
  const MatchMap map = match_map_coefficients(sorted, smallest, centric);
  const std::vector<double> mapped = apply_match_map(map, sorted);
  if (print_level >= 3) {
    list_density(map, sorted, centric);
    for (std::size_t i = 0; i < sorted.size(); ++i)
      listing_line(ff::i(static_cast<long long>(i + 1), 6) + ff::f(sorted[i], 10, 4) + ff::f(mapped[i], 10, 4));
  }
  std::vector<double> out(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) out[ix(order[i])] = mapped[i];
  matched = true;
  return out;
}

}  // namespace pulx
