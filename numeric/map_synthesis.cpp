// The in-memory synthesis: every reflection is expanded to its symmetry
// equivalents on one half of reciprocal space (l >= 0), held as planes of
// real and imaginary parts, and the grid is transformed along x, y and
// (Hermitian) z into the real map.
#include "numeric/map_synthesis.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/message_box.h"
#include "numeric/fft_kernels.h"
#include "numeric/map_blocks.h"

namespace pulx {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kDegree = kTwoPi / 360.0;

}  // namespace

void apply_operator_to_indices(const MapSymmetry& sym, int j, const int h[3], int out[3]) {
  out[0] = out[1] = out[2] = 0;
  for (int m = 0; m < 3; ++m)
    for (int s = 0; s < 2; ++s) {
      const int c = sym.rows[j - 1][m][s];
      if (c == 0) continue;
      const int component = std::abs(c);
      if (component > 3) continue;
      out[component - 1] += (c > 0 ? 1 : -1) * h[m];
    }
}

double translation_angle(const MapSymmetry& sym, int j, const int h[3]) {
  const float* t = sym.trn[j - 1];
  return kTwoPi * (h[0] * static_cast<double>(t[0]) + h[1] * static_cast<double>(t[1]) +
                   h[2] * static_cast<double>(t[2]));
}

void fft_real_map(const MapSymmetry& sym, std::span<const std::int32_t> hkl,
                  std::span<const float> a1, std::span<const std::int32_t> phase,
                  std::span<const float> a2, int n, int phase_switch, std::span<float> map,
                  std::span<float> u, std::span<float> v) {
  const int nx = mapgrid.nx, ny = mapgrid.ny, nz = mapgrid.nz;
  const std::size_t plane = static_cast<std::size_t>(nx) * ny;
  const std::size_t points = plane * static_cast<std::size_t>(std::max(nz, 0));
  n = std::max(n, 0);
  const std::size_t count = static_cast<std::size_t>(n);
  if (nx < 1 || ny < 1 || nz < 2 || nz % 2 != 0 || map.size() < points || hkl.size() < 3 * count ||
      a1.size() < count || a2.size() < count || phase.size() < count || u.size() < count ||
      v.size() < count) {
    report_error("Map synthesis: the grid " + std::to_string(nx) + " x " + std::to_string(ny) +
                 " x " + std::to_string(nz) + " or the arrays given do not fit.");
    return;
  }
  std::fill(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(points), 0.0f);
  for (std::size_t r = 0; r < count; ++r) {
    const double amplitude = static_cast<double>(a1[r]) * a2[r];
    const double alpha = phase_switch > 0 ? 0.0 : phase[r] * kDegree;
    u[r] = static_cast<float>(amplitude * std::cos(alpha));
    v[r] = static_cast<float>(amplitude * std::sin(alpha));
  }
  mapgrid.ncoef = 0;

  const int half = nz / 2;
  float* re = map.data();
  auto store_at = [&](int h, int k, int l, float vr, float vi) {
    const std::size_t at = static_cast<std::size_t>(2 * l) * plane +
                           static_cast<std::size_t>(wrap_index(k, ny)) * nx + wrap_index(h, nx);
    re[at] = vr;
    re[at + plane] = vi;
  };
  const int nsym = sym.rows && sym.trn ? std::clamp(sym.n_sym, 0, kMaxStoredOps) : 0;
  for (std::size_t r = 0; r < count; ++r) {
    const int h[3] = {hkl[3 * r], hkl[3 * r + 1], hkl[3 * r + 2]};
    for (int j = 1; j <= nsym; ++j) {
      int e[3];
      apply_operator_to_indices(sym, j, h, e);
      // Equivalents beyond the half space the grid holds are left out.
      if (std::abs(e[2]) >= half) continue;
      const double a = -translation_angle(sym, j, h);
      const double ca = std::cos(a), sa = std::sin(a);
      const float vr = static_cast<float>(u[r] * ca - v[r] * sa);
      const float vi = static_cast<float>(u[r] * sa + v[r] * ca);
      if (e[2] >= 0) store_at(e[0], e[1], e[2], vr, vi);
      if (e[2] <= 0) store_at(-e[0], -e[1], -e[2], vr, -vi);
    }
  }
  // F(0,0,0) is left out: a map of mean zero.  Its imaginary slot is
  // cleared too, since the Hermitian transform reads that slot of the plane
  // l = 0 as the term l = nz/2.
  re[0] = 0.0f;
  re[plane] = 0.0f;

  const int total = static_cast<int>(points);
  const int pl = static_cast<int>(plane);
  float* im = re + plane;
  CMPLFT(re, im, nx, {total, 1, 2 * pl, pl, nx});
  CMPLFT(re, im, ny, {total, nx, 2 * pl, nx, 1});
  hermitian_fft(re, im, half, {total, 2 * pl, total, pl, 1});
}

}  // namespace pulx
