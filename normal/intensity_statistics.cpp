/*
 * Gathers weighted statistics of normalised E values and prints them beside the values expected
 * for acentric, centric and hypercentric structures. EStatistics::add sorts each reflection into a
 * shell, a z bin and an E bin and adds it to the moment sums; the query methods turn those sums
 * into means and fractions without changing them. s2max has to be set before the first add,
 * because the shell limits depend on it. list_intensity_statistics only reads a filled object, and
 * marks with a star the theory column nearest to each observed value.
 */
#include "normal/intensity_statistics.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"

namespace pulx {

const std::array<std::array<double, 3>, kMomentRows> kTheoreticalMoments = {{
    {0.886, 0.798, 0.718},
    {1.000, 1.000, 1.000},
    {1.329, 1.596, 1.916},
    {2.000, 3.000, 4.500},
    {3.323, 6.383, 12.260},
    {6.000, 15.000, 37.500},
    {0.736, 0.968, 1.145},
    {1.000, 2.000, 3.500},
    {2.000, 8.000, 26.000},
    {2.415, 8.691, 26.903},
}};

const std::array<const char*, kMomentRows> kMomentRowNames = {
    "     mod(E)       ", "      E**2        ", "      E**3        ", "      E**4        ",
    "      E**5        ", "      E**6        ", "  mod(E**2-1)     ", "  (E**2-1)**2     ",
    "  (E**2-1)**3     ", "(mod(E**2-1))**3  ",
};

const std::array<double, kNzRows> kHypercentricNz = {
    0.368, 0.463, 0.526, 0.574, 0.612, 0.643, 0.670, 0.694, 0.715, 0.733, 0.765, 0.791, 0.813,
    0.832, 0.848, 0.863, 0.875, 0.886, 0.896, 0.905, 0.913, 0.920, 0.926, 0.932, 0.938,
};

double nz_row_z(int i) { return i <= 10 ? 0.1 * i : 0.2 * i - 1.0; }

double acentric_nz(double z) { return 1.0 - std::exp(-z); }

double centric_nz(double z) {
  // The three coefficients add up to 1 (0.34802 - 0.09588 + 0.74786), so at z = 0, where t is 1,
  // the result is 0 as a cumulative distribution needs.
  double t = 1.0 / (1.0 + 0.47047 * std::sqrt(z / 2.0));
  return 1.0 - (((0.74786 * t - 0.09588) * t + 0.34802) * t) * std::exp(-z / 2.0);
}

int nearest_theory_column(double observed, const std::array<double, 3>& theory) {
  int best = 0;
  for (int c = 1; c < 3; ++c)
    if (std::fabs(observed - theory[static_cast<std::size_t>(c)]) <
        std::fabs(observed - theory[static_cast<std::size_t>(best)]))
      best = c;
  return best;
}

void EStatistics::add(double e, double s2, int m) {
  double wm = m;
  // Shells are equally wide in sqrt(s2), not in s2: with s2max 0.25, an s2 of 0.0625 gives 0.25 *
  // 10 / 0.5 + 1 = 6. A reflection exactly at s2max would give 11, which the clamp puts back into
  // shell 10. Without a positive s2max everything lands in shell 1.
  int b = s2max > 0.0 ? static_cast<int>(std::sqrt(std::max(s2, 0.0)) * 10.0 / std::sqrt(s2max) + 1.0) : 1;
  b = std::clamp(b, 1, 10);
  double e2 = e * e;
  shell_m[static_cast<std::size_t>(b)] += wm;
  shell_e2[static_cast<std::size_t>(b)] += wm * e2;
  // Bins are 0.1 wide in z up to 1.0 and 0.2 wide above, matching nz_row_z. For z = 1.25, c starts
  // as 13 and becomes 10 + 4 / 2 = 12, the row ending at z = 1.4. Values of 4.0 and above get no
  // bin but still count in weight, so the last N(z) row can stay below 1.
  double zc = 10.0 * e2;
  if (zc < 1000.0) {  // far beyond the last bin (z = 4.0); keeps the cast in range
    int c = static_cast<int>(zc) + 1;
    if (c > 10) c = 10 + (c - 9) / 2;
    if (c <= kNzRows) z_bin[static_cast<std::size_t>(c)] += wm;
  }
  double d = e2 - 1.0;
  double ad = std::fabs(d);
  // The order must match the rows of kTheoreticalMoments and kMomentRowNames. The last two entries
  // differ in sign handling: d * d * d keeps the sign of E^2 - 1, ad * ad * ad does not.
  const double vals[kMomentRows] = {e, e2, e2 * e, e2 * e2, e2 * e2 * e, e2 * e2 * e2, ad, d * d, d * d * d,
                                    ad * ad * ad};
  for (int r = 0; r < kMomentRows; ++r) moment_sum[static_cast<std::size_t>(r)] += wm * vals[r];
  // Bin 25 collects everything from E = 2.5 upwards, and an E below 0.1 is not counted.
  double tenth = std::min(25.0, std::floor(10.0 * e));
  if (tenth >= 1.0) e_bin[static_cast<std::size_t>(tenth)] += 1;
  weight += wm;
}

double EStatistics::moment(int r) const {
  return weight > 0.0 ? moment_sum[static_cast<std::size_t>(r)] / weight : 0.0;
}

double EStatistics::nz(int i) const {
  if (!(weight > 0.0)) return 0.0;
  double s = 0.0;
  // Bins hold separate amounts, so the cumulative value is the sum of all bins up to row i.
  for (int c = 1; c <= i; ++c) s += z_bin[static_cast<std::size_t>(c)];
  return s / weight;
}

int EStatistics::count_above(double limit) const {
  // Rounding rather than truncating keeps a product a hair below 7 from starting the count at bin
  // 6. A limit that rounds beyond bin 25 gives 0.
  int from = static_cast<int>(std::lround(10.0 * limit));
  int s = 0;
  for (int c = std::max(from, 1); c <= kNzRows; ++c) s += e_bin[static_cast<std::size_t>(c)];
  return s;
}

double EStatistics::shell_mean(int b) const {
  double m = shell_m[static_cast<std::size_t>(b)];
  return m > 0.0 ? shell_e2[static_cast<std::size_t>(b)] / m : 0.0;
}

namespace {

std::string sp(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

std::string marks(int col) {
  std::string s;
  for (int c = 0; c < 3; ++c) s += std::string(1, c == col ? '*' : ' ') + "  ";
  return s;
}

void column_header() {
  listing_line(sp(39) + "numeric" + sp(21) + "graphic");
  listing_blank();
  listing_line(sp(23) + "all data" + sp(2) + "acentric" + sp(3) + "centric" + sp(2) + "hypercentric" + sp(2) +
               "a. c. h.");
}

}  // namespace

void list_intensity_statistics(const EStatistics& st) {
  listing_blank();
  listing_line(sp(22) + "***   final statistics section   ***");
  listing_blank();
  listing_line(sp(19) + "distribution of <E**2> with sin(theta)/lambda");
  listing_line(sp(19) + "sinth/lam" + sp(12) + "<E**2> " + sp(12) + "number");
  double smax = std::sqrt(std::max(st.s2max, 0.0));
  for (int b = 1; b <= 10; ++b) {
    // Each row is labelled with the upper edge of its shell, and the number column is the sum of
    // weights, not a count of reflections.
    listing_line(sp(19) + ff::f(b * smax / 10.0, 8, 4) + sp(11) + ff::f(st.shell_mean(b), 8, 4) + sp(10) +
                 ff::i(static_cast<long long>(st.shell_m[static_cast<std::size_t>(b)]), 8));
  }

  listing_blank();
  listing_blank();
  listing_blank();
  listing_line(sp(33) + "average values");
  listing_blank();
  listing_blank();
  listing_line(sp(5) + "average");
  column_header();
  for (int r = 0; r < kMomentRows; ++r) {
    const auto& th = kTheoreticalMoments[static_cast<std::size_t>(r)];
    double obs = st.moment(r);
    std::string line = std::string(" ") + kMomentRowNames[static_cast<std::size_t>(r)];
    line += ff::f(obs, 10, 3) + ff::f(th[0], 10, 3) + ff::f(th[1], 10, 3) + ff::f(th[2], 10, 3) + sp(8);
    // The E**2 row has 1.000 in all three theory columns and cannot tell them apart, so column -1
    // leaves its marks blank.
    line += (r == 1) ? marks(-1) : marks(nearest_theory_column(obs, th));
    listing_line(line);
  }

  listing_blank();
  listing_blank();
  listing_line(sp(21) + "n(z) cumulative probability distribution");
  column_header();
  listing_line(" " + sp(5) + "z");
  for (int i = 1; i <= kNzRows; ++i) {
    double z = nz_row_z(i);
    std::array<double, 3> th = {acentric_nz(z), centric_nz(z), kHypercentricNz[static_cast<std::size_t>(i - 1)]};
    double obs = st.nz(i);
    listing_line(ff::f(z, 7, 1) + sp(11) + ff::f(obs, 10, 3) + ff::f(th[0], 10, 3) + ff::f(th[1], 10, 3) +
                 ff::f(th[2], 10, 3) + sp(8) + marks(nearest_theory_column(obs, th)));
  }

  listing_blank();
  listing_blank();
  listing_line(sp(21) + "distribution of E - number of E's .gt. limit");
  listing_line(sp(37) + "E  " + sp(7) + "no. ");
  for (int q = 7; q <= 25; ++q) {
    double e = q / 10.0;
    listing_line(sp(32) + ff::f(e, 6, 1) + sp(5) + ff::i(st.count_above(e), 6));
  }
}

}  // namespace pulx
