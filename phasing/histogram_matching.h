// Histogram matching of estimated moduli to the theoretical distribution
//     p(E) = w_a 2E exp(-E^2) + w_c sqrt(2/pi) exp(-E^2/2)
// with (w_a, w_c) = (0.7, 0.3) for non-centrosymmetric and (0.3, 0.7) for
// centrosymmetric groups.  The sorted values are cut into bins of 15; the
// theoretical bounds split the integral of p into as many equal parts, and
// each value is mapped linearly from its observed bin onto the
// theoretical one.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The density (negative E taken as 0).
double e_density(double e, bool centric);

// One refinement of the trapezoid rule on [a, b]: n = 1 the two ends, each
// further step adds 2^(n-2) interior points; `s` carries the estimate.
void trapezoid_step(const std::function<double(double)>& f, double a, double b, int n, double& s);
// Simpson's rule by successive trapezoid refinement: stops when two
// successive values differ by less than 0.001 of the previous one, after at
// most 10 refinements.
double simpson_integral(const std::function<double(double)>& f, double a, double b);

// Bounds t_1 .. t_(nb+1) (element 0 unused) that split the integral of
// p over [0, upper] into nb equal parts: t_1 = 0, t_(nb+1) = upper, each
// inner bound searched from the one before until the part is met within
// 1e-6 or the search has made its largest number of halvings.
inline constexpr int kBoundSearchLimit = 400;
std::vector<double> equal_probability_bounds(double upper, int nb, bool centric);

// The observed bounds x_1 .. x_(nb+1) of the sorted values (after the
// zeros were replaced) and the theoretical ones t.
struct MatchMap {
  int nb = 0;
  std::vector<double> x, t;  // 1-based
};

// Replaces runs of zeros (15 or more values in (-1, 1e-11)) at the start
// of the ascending values by halves of the values after them, in blocks
// of ten.  Returns the number of zeros found.
int replace_zero_values(std::vector<double>& sorted);

// Bins of the ascending values and the theoretical bounds.
MatchMap match_map_coefficients(const std::vector<double>& sorted, double smallest_before, bool centric);
// Maps the ascending values through the bins.
std::vector<double> apply_match_map(const MatchMap& map, const std::vector<double>& sorted);

// The whole matching: values in any order, results in the same order.
// Fewer than 8 values make no bin: they come back unchanged and `matched`
// is false.  At print level 3 the intermediate tables go to the listing.
std::vector<double> histogram_match(const std::vector<double>& values, bool centric, int print_level, bool& matched);

}  // namespace pulx
