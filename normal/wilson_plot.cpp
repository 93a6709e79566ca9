/*
 * Fits a straight line to the logarithm of mean normalised intensity against s2, derives B and the
 * scale from it, and draws the result as a character plot in the listing. wilson_plot_fit sorts
 * the records into shells, merges neighbours into points and stores points and line in a
 * WilsonPlot. show_wilson_plot reads that structure after a successful fit, adds a smooth curve
 * from cubic_through_four_points and the text from wilson_legend, and hands all marks to
 * printer_plot. Shells and points count from 1, plot rows and columns from 0.
 */
#include "normal/wilson_plot.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"

namespace pulx {

// Shared result for the whole run. The functions below work on the plot they are given and touch
// this one only if it is passed to them.
WilsonPlot wilsonplot;
void reset_wilsonplot() { wilsonplot = WilsonPlot{}; }

namespace {

// A negative count gives an empty string; cast directly, it would become a huge length.
std::string spaces(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

void bad_shell_lines() {
  listing_blank();
  listing_line(" ERROR : *** bad shell in Wilson-plot procedure ***");
  listing_line("           check your data! ");
  listing_blank();
}

}  // namespace

// Returns 0, or -1 after an error message. `out` is cleared once the records are sorted, so after
// -1 it holds the point count and perhaps some points, but no fitted line: check the result before
// using it.
int wilson_plot_fit(const NormRecords& rec, int n, int shells, double s2max, int partial_mode,
                    double lattice_points, int print_level, WilsonPlot& out) {
  const int kk = std::clamp(shells, 1, kMaxWilsonShells);
  const double width = s2max / kk;
  const bool partial = partial_mode > 0;
  // A lattice count of zero or less acts as 1, which keeps the division below defined.
  const double lat = lattice_points > 0.0 ? lattice_points : 1.0;
  // Shell accumulators, one spare entry beyond K (always zero).
  std::array<double, kMaxWilsonShells + 2> cnt{}, a{}, yy{}, xx{}, jj{};
  for (int i = 1; i <= n; ++i) {
    const NormRecord& r = rec[i];
    // For 5 shells up to 0.25, s2 = 0.12 gives 3.4 and so shell 3. s2 = s2max gives 6 and is
    // clamped to 5. Without a positive s2max everything goes to shell 1.
    int k = s2max > 0.0 ? static_cast<int>(r.s2 * kk / s2max + 1.0) : 1;
    k = std::clamp(k, 1, kk);
    double m = r.m;
    double ip = partial ? r.in_partial : r.in;
    // With a partial structure the line is fitted to what the known part leaves over; a negative
    // remainder counts as zero.
    double v = partial ? r.in - r.in_partial : r.in;
    v = std::max(v, 0.0);
    // Feeds only the printed "mean i" column, not the fit.
    double inten = partial ? r.f * r.f - r.fp * r.fp : r.f * r.f;
    inten = std::max(inten, 0.0);
    cnt[k] += m;
    a[k] += m * ip;
    yy[k] += m * v;
    xx[k] += m * r.s2;
    jj[k] += m * inten / (std::max(r.eps, 1) * lat);
  }

  if (print_level >= 1) {
    listing_blank();
    listing_blank();
    listing_blank();
    listing_line(spaces(20) + "least squares plot");
    listing_blank();
    listing_line(" range" + spaces(6) + "rho=(sinth/lam)**2" + spaces(6) + "number" + spaces(6) + "mean rho" +
                 spaces(7) + "mean i" + spaces(7) + "mean exp(-2*b*rho)*e**2" + spaces(3) + "debye" +
                 spaces(7) + "wilson");
  }

  out = WilsonPlot{};
  out.points = kk;
  double s = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
  for (int k = 1; k <= kk; ++k) {
    // The test looks at shell k alone, before it is merged with k + 1.
    if (yy[k] < 1.0e-5 || cnt[k] == 0.0 || a[k] < 1.0e-5) {
      // Table lines of earlier shells may already be in the listing at this point.
      bad_shell_lines();
      return -1;
    }
    // Merging in place works because shell k + 1 is still unmerged when it is added here. Going
    // downwards would pile up all later shells. For the last k the spare zero entry is added, so
    // that shell stands alone.
    cnt[k] += cnt[k + 1];
    a[k] += a[k + 1];
    yy[k] += yy[k + 1];
    xx[k] += xx[k + 1];
    jj[k] += jj[k + 1];
    double w = 1.0 / std::max(cnt[k], 1.0);
    const auto uk = static_cast<std::size_t>(k);
    out.x[uk] = w * xx[k];
    // The test above keeps this sum at 1e-5 or more, so the logarithm is defined.
    out.y[uk] = std::log(w * yy[k]);
    out.w[uk] = std::log(w * a[k]);
    out.count[uk] = cnt[k];
    if (print_level >= 1) {
      double lo = (k - 1) * width;
      // A point spans two shells: with width 0.05, point 2 runs from 0.05 to 0.15, while the last
      // one is cut off at s2max.
      double hi = std::min((k + 1) * width, s2max);
      listing_line(ff::i(k, 3) + ff::f(lo, 15, 4) + "  -" + ff::f(hi, 8, 4) +
                   ff::i(static_cast<long long>(cnt[k]), 11) + ff::f(out.x[uk], 14, 4) +
                   ff::f(w * jj[k], 14, 1) + ff::f(w * yy[k], 23, 4) + ff::f(out.y[uk], 15, 4) +
                   ff::f(out.w[uk], 13, 4));
    }
    // Points are weighted by their summed multiplicity, so well-filled shells steer the line.
    double nk = cnt[k];
    s += nk;
    sx += nk * out.x[uk];
    sxx += nk * out.x[uk] * out.x[uk];
    sy += nk * out.y[uk];
    sxy += nk * out.x[uk] * out.y[uk];
  }
  double det = sxx * s - sx * sx;
  // Written as a negated test so that a NaN determinant is caught too. A single shell gives one
  // point and ends here, unless rounding leaves a tiny remainder.
  if (!(std::fabs(det) > 0.0)) {
    // All points at one s2: no line can be fitted.
    bad_shell_lines();
    return -1;
  }
  // Solves the two normal equations by determinants.
  out.slope = (s * sxy - sx * sy) / det;
  out.intercept = (sxx * sy - sx * sxy) / det;
  // The line is ln(i) = intercept - 2 * B * s2. Slope -6 and intercept 0.693 give B = 3 and scale
  // 0.5.
  out.b = -out.slope / 2.0;
  out.scale = std::exp(-out.intercept);
  // Comes after the table is printed: the listing still shows the logarithm of the partial
  // intensity under "wilson", while the plot draws the fitted points.
  if (partial) out.w = out.y;

  if (print_level >= 1) {
    listing_line("0normal equations");
    listing_line(ff::e(sxx, 11, 3) + " * slope +" + ff::e(sx, 11, 3) + " * intercept =" + ff::e(sxy, 11, 3));
    listing_line(ff::e(sx, 11, 3) + " * slope +" + ff::e(s, 11, 3) + " * intercept =" + ff::e(sy, 11, 3));
    listing_blank();
    listing_line("slope =" + ff::f(out.slope, 8, 4) + spaces(4) + "intercept =" + ff::f(out.intercept, 8, 4) +
                 spaces(4) + "temperature factor (b) =" + ff::f(out.b, 8, 4) + spaces(4) + "scale =" +
                 ff::f(out.scale, 8, 4));
    listing_line(spaces(51) + "f(absolute)**2 = scale*f(observed)**2");
  }
  return 0;
}

// Gives c so that ((c0 x + c1) x + c2) x + c3 passes through the points. c is input as well: c[0]
// keeps the caller's value when the points lie too close for a cubic term, so it must be set
// beforehand.
void cubic_through_four_points(const double x[4], const double y[4], double c[4]) {
  // Divided differences of the interpolating cubic in Newton form, then
  // expanded into powers of x.
  double d01 = x[1] - x[0], d02 = x[2] - x[0], d03 = x[3] - x[0];
  double d12 = x[2] - x[1], d13 = x[3] - x[1], d23 = x[3] - x[2];
  double det = d01 * d02 * d03 * d12 * d13 * d23;
  // The limit is absolute and depends on the spacing. Four points a step d apart give 12 * d**6;
  // for d = 0.02 that is about 7.7e-10, so c[0] is left as it was.
  if (std::fabs(det) >= 1.0e-8) {
    double f01 = (y[1] - y[0]) / d01, f12 = (y[2] - y[1]) / d12, f23 = (y[3] - y[2]) / d23;
    double f012 = (f12 - f01) / d02, f123 = (f23 - f12) / d13;
    c[0] = (f123 - f012) / d03;
  }
  // With c1 fixed, the quadratic through the first three points of y - c1 x^3.
  double z[3];
  // Takes the cubic term out, so that what remains is a quadratic through three points even when
  // c[0] was not renewed.
  for (int i = 0; i < 3; ++i) z[i] = y[i] - c[0] * x[i] * x[i] * x[i];
  double e01 = (x[1] - x[0]), e12 = (x[2] - x[1]), e02 = (x[2] - x[0]);
  // Two equal x values would divide by zero; a constant through the first point takes the place of
  // the quadratic.
  if (e01 == 0.0 || e12 == 0.0 || e02 == 0.0) {
    c[1] = 0.0;
    c[2] = 0.0;
    c[3] = z[0];
    return;
  }
  double g01 = (z[1] - z[0]) / e01, g12 = (z[2] - z[1]) / e12;
  double g012 = (g12 - g01) / e02;
  c[1] = g012;
  // Multiplying out g01 (x - x0) + g012 (x - x0)(x - x1) gives this factor of x.
  c[2] = g01 - g012 * (x[0] + x[1]);
  c[3] = z[0] - (c[1] * x[0] + c[2]) * x[0];
}

// Returns 13 lines that printer_plot sets beside its rows. Each label of 20 characters plus a
// 12-wide number and " *" matches the 34-character border.
std::vector<std::string> wilson_legend(const WilsonPlot& plot, double kept_b) {
  const std::string stars20(20, '*'), stars14(14, '*');
  auto value_line = [](const std::string& label, double v) { return label + ff::f(v, 12, 5) + " *"; };
  // A kept_b of 1 or less is shown instead of the fitted B; a large value such as 9999999 selects
  // the fitted one.
  double biso = kept_b <= 1.0 ? kept_b : plot.b;
  std::vector<std::string> l;
  l.push_back(stars20 + stars14);
  l.push_back("*      y   = s**2   " + std::string("             *"));
  l.push_back("*      x   = ln <i> " + std::string("/ sigfsq     *"));
  l.push_back("*    ( w ) = wilson " + std::string("             *"));
  l.push_back("*    ( * ) = calc   " + std::string("             *"));
  l.push_back(stars20 + stars14);
  l.push_back(value_line("*        intercept =", plot.intercept));
  l.push_back(value_line("*            slope =", plot.slope));
  l.push_back(value_line("*           b(iso) =", biso));
  // U = B / (8 pi**2), about 0.038 for B = 3. It follows the fitted B even when the line above
  // shows a kept one.
  l.push_back(value_line("*           u(iso) =", plot.b / (8.0 * M_PI * M_PI)));
  l.push_back(value_line("*            scale =", plot.scale));
  l.push_back("* scale*f(obs.)**2 =" + std::string("  f(abs.)**2 *"));
  l.push_back(stars20 + stars14);
  return l;
}

// Scales the points to a grid of 51 columns for h and 26 rows for v, with the smallest v in the
// top row. No points, no output.
void printer_plot(const std::vector<PlotPoint>& points, const std::vector<std::string>& legend) {
  if (points.empty()) return;
  double hmin = points[0].h, hmax = points[0].h, vmin = points[0].v, vmax = points[0].v;
  for (const PlotPoint& p : points) {
    hmin = std::min(hmin, p.h);
    hmax = std::max(hmax, p.h);
    vmin = std::min(vmin, p.v);
    vmax = std::max(vmax, p.v);
  }
  // If all values are equal, a range of 1 avoids dividing by zero and puts the marks in column or
  // row 0.
  double hr = hmax > hmin ? hmax - hmin : 1.0;
  double vr = vmax > vmin ? vmax - vmin : 1.0;
  constexpr int kCols = 50, kRows = 25;
  std::vector<std::string> grid(kRows + 1, std::string(56, ' '));
  for (const PlotPoint& p : points) {
    int c = static_cast<int>(std::lround((p.h - hmin) / hr * kCols));
    int r = static_cast<int>(std::lround((p.v - vmin) / vr * kRows));
    c = std::clamp(c, 0, kCols);
    r = std::clamp(r, 0, kRows);
    // A '*' fills only a blank cell, while any other mark overwrites what is there. The result
    // therefore depends on the order of the points.
    char& cell = grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    // A data mark is not hidden by the line passing through the same cell.
    if (cell == ' ' || p.mark != '*') cell = p.mark;
  }
  listing_blank();
  std::string head = spaces(2);
  for (int i = 0; i <= 5; ++i) head += ff::f(hmin + hr * i / 5.0, 10, 3);
  listing_line(head);
  // Nine blanks match the six-wide label, the star and two blanks before each grid row, so the
  // first tick stands above column 0.
  std::string ticks = spaces(9);
  for (int c = 0; c <= kCols; ++c) ticks += (c % 10 == 0) ? '*' : ' ';
  listing_line(ticks);
  listing_line(spaces(6) + std::string(57, '*'));
  listing_line(spaces(6) + "*" + spaces(56));
  for (int r = 0; r <= kRows; ++r) {
    std::string lead = (r % 5 == 0) ? ff::f(vmin + vr * r / kRows, 6, 3) : spaces(6);
    // Rows past the end of the legend get no text.
    std::string leg = static_cast<std::size_t>(r) < legend.size() ? " " + legend[static_cast<std::size_t>(r)] : "";
    listing_line(lead + "*" + spaces(2) + grid[static_cast<std::size_t>(r)] + leg);
  }
  listing_line(spaces(6) + std::string(57, '*'));
  listing_blank();
}

// Expects a plot from a successful fit. The intensity logarithm runs across and s2 runs down the
// page.
void show_wilson_plot(const WilsonPlot& plot, double kept_b) {
  const int kk = plot.points;
  if (kk < 1) return;
  std::vector<std::string> legend = wilson_legend(plot, kept_b);
  std::vector<PlotPoint> pts;
  // The smooth curve through the "wilson" points: 26 values of cubics
  // through four consecutive points; the window advances with x and may
  // reach the last point.
  if (kk >= 4) {
    const auto& x = plot.x;
    const auto& w = plot.w;
    // The window stops at kk - 3, so its four points stay within 1 .. kk. With 5 points it starts
    // at 1 or 2.
    int start = 1;
    // Declared outside the loop and set to zero, because a window whose points lie too close
    // leaves c[0] untouched.
    double c[4] = {0, 0, 0, 0};
    for (int j = 0; j <= 25; ++j) {
      double xv = x[1] + j * (x[static_cast<std::size_t>(kk)] - x[1]) / 25.0;
      while (start + 4 <= kk && x[static_cast<std::size_t>(start + 1)] <= xv) ++start;
      double px[4], py[4];
      for (int q = 0; q < 4; ++q) {
        px[q] = x[static_cast<std::size_t>(start + q)];
        py[q] = w[static_cast<std::size_t>(start + q)];
      }
      cubic_through_four_points(px, py, c);
      double yv = ((c[0] * xv + c[1]) * xv + c[2]) * xv + c[3];
      pts.push_back({yv, xv, '.'});
    }
  }
  for (int k = 1; k <= kk; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    // The curve dots are already in the list, so a line mark in the same cell gives way to them,
    // while the 'w' added next replaces either.
    pts.push_back({plot.slope * plot.x[uk] + plot.intercept, plot.x[uk], '*'});
    pts.push_back({plot.w[uk], plot.x[uk], 'w'});
  }
  printer_plot(pts, legend);
}

}  // namespace pulx
