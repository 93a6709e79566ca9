// The Wilson plot: shells of (sin theta / lambda)^2, a weighted straight
// line through ln <I_n> of neighbouring shells, the isotropic B and the
// absolute scale; its listing and the printer plot.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "normal/normal_records.h"

namespace pulx {

inline constexpr int kMaxWilsonShells = 30;

// Results of the last fit (one instance, owned by the normalisation).
struct WilsonPlot {
  int points = 0;                                   // K
  std::array<double, kMaxWilsonShells + 1> x{};     // mean s2 of point k (1-based)
  std::array<double, kMaxWilsonShells + 1> y{};     // ln(mean v): "debye"
  std::array<double, kMaxWilsonShells + 1> w{};     // ln(mean Ip): "wilson"
  std::array<double, kMaxWilsonShells + 1> count{}; // merged sum of m
  double slope = 0.0, intercept = 0.0;
  double b = 0.0;      // -slope / 2
  double scale = 1.0;  // exp(-intercept): |F(abs)|^2 = scale |F(obs)|^2
};
extern WilsonPlot wilsonplot;
void reset_wilsonplot();

// Fits the plot on records 1..n with K shells over (0, s2max].  partial_mode
// above 0 uses the partial-structure variants.  L: lattice-centring
// translations.  Lists the table when print_level >= 1.  Returns 0, or -1
// after the bad-shell lines when a shell is empty or has no intensity.
int wilson_plot_fit(const NormRecords& rec, int n, int shells, double s2max, int partial_mode,
                    double lattice_points, int print_level, WilsonPlot& out);

// Coefficients c of y = ((c1 x + c2) x + c3) x + c4 through four points.
// When the reduced system is singular (|det| < 1e-8) c[0] keeps its value.
void cubic_through_four_points(const double x[4], const double y[4], double c[4]);

// The display: legend, the 26-point curve and the printer plot on the
// listing (and the graphic window when graphics is on).  kept_b is
// 9999999.0 when the fitted B was kept, else the fitted value that was
// replaced by 0.001.
void show_wilson_plot(const WilsonPlot& plot, double kept_b);

// The 13 legend lines (20 + 14 characters each).
std::vector<std::string> wilson_legend(const WilsonPlot& plot, double kept_b);

// One point of the printer plot: horizontal value (ln), vertical (s2), mark.
struct PlotPoint {
  double h = 0.0, v = 0.0;
  char mark = '*';
};
// Writes the plot to the listing: 50 columns for the horizontal values,
// 25 row steps for the vertical ones, the legend at the right.
void printer_plot(const std::vector<PlotPoint>& points, const std::vector<std::string>& legend);

}  // namespace pulx
