// Statistics of the normalised moduli: <E^2> by resolution shell, the ten
// moments against their acentric, centric and hypercentric values, the
// cumulative distribution N(z) of z = E^2 and the count of E above fixed
// limits.  The accumulation is separate from the listing so that the
// numbers can be checked without reading the listing.
#pragma once

#include <array>
#include <string>

namespace pulx {

inline constexpr int kMomentRows = 10;
inline constexpr int kNzRows = 25;

// Theoretical values, rows: mod(E), E**2 .. E**6, mod(E**2-1),
// (E**2-1)**2, (E**2-1)**3, (mod(E**2-1))**3; columns acentric, centric,
// hypercentric.
extern const std::array<std::array<double, 3>, kMomentRows> kTheoreticalMoments;
extern const std::array<const char*, kMomentRows> kMomentRowNames;
extern const std::array<double, kNzRows> kHypercentricNz;

// z of row i (1-based): 0.1 i up to 1.0, then 0.2 i - 1 (1.2 .. 4.0).
double nz_row_z(int i);
double acentric_nz(double z);  // 1 - exp(-z)
double centric_nz(double z);   // erf(sqrt(z / 2)) by the rational approximation of the listing

// Column (0 acentric, 1 centric, 2 hypercentric) nearest to `observed`;
// the first one on ties.
int nearest_theory_column(double observed, const std::array<double, 3>& theory);

struct EStatistics {
  double s2max = 0.0;
  std::array<double, 11> shell_m{}, shell_e2{};  // 1..10
  std::array<double, kMomentRows> moment_sum{};
  std::array<double, kNzRows + 1> z_bin{};        // 1..25, weighted by m
  std::array<int, kNzRows + 1> e_bin{};           // 1..25, plain counts
  double weight = 0.0;                            // W = sum of m

  // Adds one reflection with modulus e (E'), its s2 and weight m.
  void add(double e, double s2, int m);
  // Observed mean of moment row r (0-based), 0 when nothing was added.
  double moment(int r) const;
  // Observed N(z) at row i (1-based).
  double nz(int i) const;
  // Reflections with trunc(10 E) >= 10 limit (limit 0.7 .. 2.5).
  int count_above(double limit) const;
  // <E^2> of shell b (1-based), 0 when empty.
  double shell_mean(int b) const;
};

// Writes the four tables of the final statistics section to the listing.
void list_intensity_statistics(const EStatistics& st);

}  // namespace pulx
