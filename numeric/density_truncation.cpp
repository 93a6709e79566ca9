/*
 * Zeroes all but the highest points of a density map, then transforms the rest into one amplitude
 * and phase per reflection. inverse_fft_routine runs the steps in a fixed order: histogram,
 * truncation, optional listing, inversion, the last of which overwrites the map in place. The
 * steps share density_truncation: the histogram leaves the threshold there for truncate_map to
 * read, and it persists between calls. Grid size and settings come from the globals mapgrid,
 * edmstat and fouropts, so these must be set before a call.
 */
#include "numeric/density_truncation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "numeric/fft_kernels.h"
#include "numeric/map_blocks.h"
#include "numeric/map_synthesis.h"

namespace pulx {

DensityTruncation density_truncation;
// Also zeroes the threshold, which would otherwise carry over when a histogram falls short of the
// count asked for.
void reset_density_truncation() { density_truncation = DensityTruncation{}; }

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// One more than the 500 intervals of the range, so that the maximum has a bin of its own; must
// match the size of DensityTruncation::bins.
constexpr int kBins = 501;
constexpr int kReportCycle = 6;

std::size_t grid_points() {
  return static_cast<std::size_t>(std::max(mapgrid.nx, 0)) * std::max(mapgrid.ny, 0) *
         std::max(mapgrid.nz, 0);
}

bool arrays_fit(std::span<float> map, std::span<const std::int32_t> hkl,
                std::span<const std::int32_t> codes, std::span<std::int32_t> phases,
                std::span<float> amps, int n) {
  const std::size_t plane = static_cast<std::size_t>(std::max(mapgrid.nx, 0)) * std::max(mapgrid.ny, 0);
  const std::size_t count = static_cast<std::size_t>(std::max(n, 0));
  // nz must be even because the z transform pairs real planes into nz / 2 complex ones. The two
  // extra planes receive its term l = nz / 2.
  if (mapgrid.nx < 1 || mapgrid.ny < 1 || mapgrid.nz < 2 || mapgrid.nz % 2 != 0 ||
      map.size() < grid_points() + 2 * plane || hkl.size() < 3 * count || codes.size() < count ||
      phases.size() < count || amps.size() < count) {
    report_error("Map inversion: the grid " + std::to_string(mapgrid.nx) + " x " +
                 std::to_string(mapgrid.ny) + " x " + std::to_string(mapgrid.nz) +
                 " or the arrays given do not fit.");
    return false;
  }
  return true;
}

}  // namespace

// A negative user value selects the defaults. In modes other than 1 and 2 the user value is
// ignored and 0.02 applies.
float keep_fraction() {
  const float user = edmstat.keep_fraction;
  const int mode = fouropts.edm_mode;
  if (user < 0.0f) return mode == 1 ? 0.025f : mode == 2 ? 0.035f : 0.02f;
  return mode == 1 ? user : mode == 2 ? user + 0.01f : 0.02f;
}

// Counts down from the top bin and puts the threshold at the middle of the bin where the sum
// reaches `wanted`. With smallest -1 and width 0.01, stopping in bin 401 gives -1 + 4.00 + 0.005 =
// 3.005. Points in the lower half of that bin are then dropped, so fewer than `wanted` may
// survive. A `wanted` of 0 stops at bin 501, above the maximum.
void histogram_threshold(long long wanted) {
  DensityTruncation& t = density_truncation;
  long long sum = 0;
  for (int b = kBins; b >= 1; --b) {
    sum += t.bins[static_cast<std::size_t>(b - 1)];
    if (sum >= wanted) {
      t.threshold = t.smallest + static_cast<float>(b - 1) * t.width + t.width / 2.0f;
      return;
    }
  }
  // Never reached: the threshold of the previous call stays.
}

void map_histogram(std::span<const float> map, std::size_t points, long long wanted) {
  DensityTruncation& t = density_truncation;
  t.bins.fill(0);
  // An empty map clears the bins but leaves extremes, width and threshold as they were.
  if (points == 0) return;
  const auto [lo, hi] = std::minmax_element(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(points));
  t.smallest = *lo;
  t.largest = *hi;
  t.width = (t.largest - t.smallest) / 500.0f;
  for (std::size_t p = 0; p < points; ++p) {
    int b = 1;
    // A flat map has no width: every point falls in bin 1.
    if (t.width > 0.0f) {
      const float q = std::floor((map[p] - t.smallest) / t.width);
      // The comparison is made in float before the cast, so a large quotient cannot overflow int.
      b = q >= static_cast<float>(kBins) ? kBins : static_cast<int>(q) + 1;
      b = std::clamp(b, 1, kBins);
    }
    ++t.bins[static_cast<std::size_t>(b - 1)];
  }
  histogram_threshold(wanted);
}

void truncate_map(std::span<float> map, std::size_t points) {
  DensityTruncation& t = density_truncation;
  int kept = 0;
  for (std::size_t p = 0; p < points; ++p) {
    // The sign test matters when the threshold is negative: negative density is removed even if it
    // lies above the threshold.
    if (map[p] <= 0.0f || map[p] < t.threshold)
      map[p] = 0.0f;
    else
      ++kept;
  }
  t.kept = kept;
  t.kept_fraction = points ? std::min(1.0f, static_cast<float>(kept) / static_cast<float>(points)) : 0.0f;
}

// Picks exactly one of each pair (h,k,l) and (-h,-k,-l). The origin belongs to neither half and
// gives false.
bool in_stored_half(int h, int k, int l) {
  return l > 0 || (l == 0 && h > 0) || (l == 0 && h == 0 && k > 0);
}

// Code 7 gives phi0 = 90, so the choices are 90 and 270; for phi = -100 the distances are 170 and
// 10, and 270 wins. A tie keeps phi0. The sign of the code has no effect.
float restrict_phase(int code, float phi) {
  const long p = std::lround(phi);
  const int m = (std::abs(code) - 1) % 12;
  const long phi0 = 15L * m;
  // Distance on the circle, at most 180.
  auto distance = [](long d) {
    d = std::labs(d) % 360;
    return std::min(d, 360 - d);
  };
  float result = static_cast<float>(phi0);
  if (distance(p - (phi0 + 180)) < distance(p - phi0)) result = static_cast<float>(phi0 + 180);
  if (result <= 0.01f) result += 360.0f;
  return result;
}

void forward_map_transform(std::span<float> map) {
  const int nx = mapgrid.nx, ny = mapgrid.ny, nz = mapgrid.nz;
  const int pl = nx * ny;
  const int total = pl * nz;
  float* x = map.data();
  float* y = x + pl;
  // Even z planes serve as real parts and odd ones as imaginary parts, hence the stride 2 * pl.
  // This step must come first: only its output is the complex data that the x and y transforms
  // expect.
  real_fft(x, y, nz / 2, {total, 2 * pl, total, pl, 1});
  CMPLFT(x, y, ny, {total, nx, 2 * pl, nx, 1});
  CMPLFT(x, y, nx, {total, 1, 2 * pl, pl, nx});
}

void invert_map(const MapSymmetry& sym, std::span<float> map, std::span<const std::int32_t> hkl,
                std::span<const std::int32_t> codes, std::span<std::int32_t> phases,
                std::span<float> amps, int n) {
  if (!arrays_fit(map, hkl, codes, phases, amps, n)) return;
  forward_map_transform(map);
  const int nx = mapgrid.nx, ny = mapgrid.ny, nz = mapgrid.nz;
  const std::size_t plane = static_cast<std::size_t>(nx) * ny;
  const int half = nz / 2;
  const int nsym = sym.rows && sym.trn ? std::clamp(sym.n_sym, 0, kMaxStoredOps) : 0;
  // Divides by all operators, including those skipped below for a too large l.
  const double scale = 1.0 / (static_cast<double>(grid_points()) * std::max(nsym, 1));
  // The stored transform T(k) = sum rho exp(-2 pi i k.x) at k with l >= 0.
  auto stored = [&](int h, int k, int l) {
    // Plane 2l holds the real part and the next plane the imaginary part; negative h and k wrap to
    // the far end of their axes.
    const std::size_t at = static_cast<std::size_t>(2 * l) * plane +
                           static_cast<std::size_t>(wrap_index(k, ny)) * nx + wrap_index(h, nx);
    return std::complex<double>(map[at], map[at + plane]);
  };
  for (int r = 0; r < std::max(n, 0); ++r) {
    const std::size_t rr = static_cast<std::size_t>(r);
    const int h[3] = {hkl[3 * rr], hkl[3 * rr + 1], hkl[3 * rr + 2]};
    std::complex<double> sum = 0.0;
    for (int j = 1; j <= nsym; ++j) {
      int e[3];
      apply_operator_to_indices(sym, j, h, e);
      // The term l = nz / 2 is stored, but the x and y transforms do not cover its planes, so it
      // cannot be used here. With nz = 64, l = 32 and -32 are skipped.
      if (std::abs(e[2]) >= half) continue;  // beyond the grid's half space
      // The angle is taken from the original indices h, not from the transformed e.
      const double a = translation_angle(sym, j, h);
      // F'(e) = sum rho exp(+2 pi i e.x) = conj T(e) = T(-e).
      const std::complex<double> g =
          in_stored_half(e[0], e[1], e[2]) ? std::conj(stored(e[0], e[1], e[2]))
                                           : stored(-e[0], -e[1], -e[2]);
      sum += g * std::polar(1.0, a);
    }
    sum *= scale;
    const double amplitude = std::abs(sum);
    amps[rr] = static_cast<float>(amplitude);
    // The phase of a nearly zero sum is meaningless, so 0 is used; a restricted reflection still
    // moves to an allowed value below.
    float phase = amplitude > 0.01 ? static_cast<float>(std::atan2(sum.imag(), sum.real()) * 360.0 / kTwoPi)
                                   : 0.0f;
    if (codes[rr] != 1) phase = restrict_phase(codes[rr], phase);
    // Adding 3600 makes the phase positive before fmod, and the cast truncates: -0.4 becomes 359.
    // The 360 that restrict_phase returns for 0 becomes 0 again.
    phases[rr] = static_cast<std::int32_t>(std::fmod(static_cast<double>(phase) + 3600.0, 360.0));
  }
}

void inverse_fft_routine(const MapSymmetry& sym, std::span<float> map,
                         std::span<const std::int32_t> hkl, std::span<const std::int32_t> codes,
                         std::span<std::int32_t> phases, std::span<float> amps, int n) {
  // Checked before the histogram so that a misfit leaves map and outputs untouched.
  if (!arrays_fit(map, hkl, codes, phases, amps, n)) return;
  const std::size_t points = grid_points();
  const float f = keep_fraction();
  // A 64 x 64 x 64 grid at 0.02 asks for 5242 of its 262144 points.
  const long long wanted = static_cast<long long>(std::floor(static_cast<double>(points) * f));
  map_histogram(map, points, wanted);
  truncate_map(map, points);
  if (edmstat.cycle == kReportCycle) {
    const DensityTruncation& t = density_truncation;
    // The scale is divided out for the listing only; truncation used the threshold in map units.
    const float level = t.threshold / edmstat.density_scale;
    listing_line("");
    listing_line("  ***************************************");
    listing_line("  *          Inverse FFT Routine        *");
    listing_line("  ***************************************");
    listing_line("");
    listing_line("   Number of performed cycles ........ " + ff::i(edmstat.cycle, 8));
    listing_line("   Minimum Density level ............. " + ff::f(level, 8, 3));
    listing_line("   Percentage of map points .......... " + ff::f(100.0 * t.kept_fraction, 8, 1));
  }
  invert_map(sym, map, hkl, codes, phases, amps, n);
}

}  // namespace pulx
