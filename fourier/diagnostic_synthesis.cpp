#include "fourier/diagnostic_synthesis.h"

#include <cmath>
#include <cstdio>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "pattern/later_module_arrays.h"
#include "store/origin_translations.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

DiagnosticSynthesisState diagsynth;
void reset_diagsynth() { diagsynth = DiagnosticSynthesisState{}; }

int bit_reversed_index(int index, int n) {
  int sum = 0, a = n, b = index;
  while (static_cast<long long>(b) * (a - 1) > 0) {
    a /= 2;
    sum += a * (b % 2);
    b /= 2;
  }
  return sum;
}

namespace {

bool power_of_two(int n) { return n >= 1 && (n & (n - 1)) == 0; }

// Radix-2 butterflies along one axis of length n whose consecutive points
// lie `stride` cells apart; `inner` contiguous lines side by side and
// `outer` blocks of them `outer_stride` cells apart.
void butterflies(std::complex<float>* g, int n, std::size_t stride, std::size_t inner, std::size_t outer,
                 std::size_t outer_stride, int sign) {
  if (n <= 1) return;
  const double pi = 3.14159265358979323846;
  for (std::size_t o = 0; o < outer; ++o) {
    std::complex<float>* base = g + o * outer_stride;
    for (int len = 2; len <= n; len *= 2) {
      const int half = len / 2;
      const std::complex<double> wl(std::cos(2.0 * pi / len), sign * std::sin(2.0 * pi / len));
      for (int i = 0; i < n; i += len) {
        std::complex<double> w(1.0, 0.0);
        for (int j = 0; j < half; ++j) {
          const std::complex<float> wf(static_cast<float>(w.real()), static_cast<float>(w.imag()));
          std::complex<float>* p = base + static_cast<std::size_t>(i + j) * stride;
          std::complex<float>* q = base + static_cast<std::size_t>(i + j + half) * stride;
          for (std::size_t c = 0; c < inner; ++c) {
            const std::complex<float> u = p[c];
            const std::complex<float> v = q[c] * wf;
            p[c] = u + v;
            q[c] = u - v;
          }
          w *= wl;
        }
      }
    }
  }
}

}  // namespace

void bit_reverse_grid(std::complex<float>* grid, int nx, int ny, int nz) {
  const std::size_t sx = 1, sy = static_cast<std::size_t>(nx), sz = static_cast<std::size_t>(nx) * ny;
  for (int z = 0; z < nz; ++z) {
    const int rz = bit_reversed_index(z, nz);
    for (int y = 0; y < ny; ++y) {
      const int ry = bit_reversed_index(y, ny);
      for (int x = 0; x < nx; ++x) {
        const int rx = bit_reversed_index(x, nx);
        const std::size_t a = x * sx + y * sy + z * sz;
        const std::size_t b = rx * sx + ry * sy + rz * sz;
        if (b > a) std::swap(grid[a], grid[b]);
      }
    }
  }
}

bool fft3_radix2(std::complex<float>* grid, int nx, int ny, int nz, int sign) {
  if (!power_of_two(nx) || !power_of_two(ny) || !power_of_two(nz) || sign == 0) {
    io::console_line(" * ERREUR ABC * " + ff::i(nx, 11) + ff::i(ny, 11) + ff::i(nz, 11) + ff::i(sign, 11));
    return false;
  }
  const int s = sign > 0 ? 1 : -1;
  bit_reverse_grid(grid, nx, ny, nz);
  const std::size_t plane = static_cast<std::size_t>(nx) * ny;
  butterflies(grid, nx, 1, 1, static_cast<std::size_t>(ny) * nz, nx, s);
  butterflies(grid, ny, nx, nx, nz, plane, s);
  butterflies(grid, nz, plane, plane, 1, 0, s);
  return true;
}

float snap_hexagonal(float t) {
  if (t <= 0.1f) return t;
  if (t < 0.2f) return 1.0f / 6.0f;
  if (t < 0.4f) return 1.0f / 3.0f;
  if (t < 0.6f) return 0.5f;
  if (t < 0.8f) return 2.0f / 3.0f;
  return 5.0f / 6.0f;
}

bool phase_difference_synthesis(std::complex<float>* grid, int nx, int ny, int nz, const int step[3],
                                const int* hkl, const int* reference_phase, const int* current_phase, int n,
                                int skip, const float* weight, float shift_area[4], int set_number,
                                int print_flag) {
  if (!power_of_two(nx) || !power_of_two(ny) || !power_of_two(nz)) {
    // The transform says why; statistics of an untransformed grid would
    // be no result, so nothing is reported.
    fft3_radix2(grid, nx, ny, nz, -1);
    return false;
  }
  const double pi = 3.14159265358979323846;
  const double rad = pi / 180.0;
  const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
  const int dims[3] = {nx, ny, nz};
  bool polar[3];
  for (int j = 0; j < 3; ++j) polar[j] = polarity.axis[j] == 1;
  std::string record(80, ' ');
  for (int pass = 0; pass < 2; ++pass) {
    const int s = pass == 0 ? 1 : -1;
    for (std::size_t c = 0; c < cells; ++c) grid[c] = {0.0f, 0.0f};
    for (int j = skip; j < n; ++j) {
      if (!(weight[j] > 0.0f)) continue;
      const double a = (reference_phase[j] - s * current_phase[j]) * rad;
      std::size_t idx[3];
      for (int d = 0; d < 3; ++d) {
        int r = hkl[3 * j + d] % dims[d];
        if (r < 0) r += dims[d];
        idx[d] = static_cast<std::size_t>(r);
      }
      grid[idx[0] + nx * (idx[1] + static_cast<std::size_t>(ny) * idx[2])] +=
          std::complex<float>(static_cast<float>(std::cos(a)), static_cast<float>(-std::sin(a)));
    }
    fft3_radix2(grid, nx, ny, nz, -1);
    float best = -9999.0f;
    float* t = diagsynth.shift;
    if (symblock.centric == originsh.count) {
      const int m = std::min(nx, std::min(ny, nz));
      for (int g = 0; g < m; ++g) {
        const float v = grid[g + nx * (g + static_cast<std::size_t>(ny) * g)].real();
        if (v > best) {
          best = v;
          t[0] = t[1] = t[2] = static_cast<float>(g) / nx;
        }
      }
    } else {
      const int sx = std::max(1, step[0]), sy = std::max(1, step[1]), sz = std::max(1, step[2]);
      for (int gx = 0; gx < nx; gx += sx)
        for (int gy = 0; gy < ny; gy += sy)
          for (int gz = 0; gz < nz; gz += sz) {
            const float f[3] = {static_cast<float>(gx) / nx, static_cast<float>(gy) / ny,
                                static_cast<float>(gz) / nz};
            bool candidate = false;
            for (int o = 0; o < originsh.count && !candidate; ++o) {
              bool near = true;
              for (int d = 0; d < 3 && near; ++d)
                if (!polar[d] && std::fabs(f[d] - originsh.shift[d][o]) > 0.04f) near = false;
              candidate = near;
            }
            if (!candidate) continue;
            const float v = grid[gx + nx * (gy + static_cast<std::size_t>(ny) * gz)].real();
            if (v > best) {
              best = v;
              t[0] = f[0];
              t[1] = f[1];
              t[2] = f[2];
            }
          }
    }
    if (originsh.hex_shift_mark == 1)
      for (int d = 0; d < 3; ++d)
        if (!polar[d]) t[d] = snap_hexagonal(t[d]);
    int m = 0;
    double se = 0.0, swe = 0.0, sw = 0.0;
    for (int j = skip; j < n; ++j) {
      const float w = weight[j];
      if (!(w > 0.0f)) continue;
      const double delta = reference_phase[j] +
                           360.0 * (hkl[3 * j] * static_cast<double>(t[0]) + hkl[3 * j + 1] * static_cast<double>(t[1]) +
                                    hkl[3 * j + 2] * static_cast<double>(t[2])) -
                           s * current_phase[j];
      double e = std::fabs(std::fmod(delta, 360.0));
      if (e > 180.0) e = 360.0 - e;
      ++m;
      se += e;
      swe += w * e;
      sw += w;
    }
    const float err = m > 0 ? static_cast<float>(se / m) : 0.0f;
    const float werr = (m > 0 && sw > 0.0) ? static_cast<float>(swe / sw) : 0.0f;
    diagsynth.mean_error[pass] = err;
    diagsynth.weighted_error[pass] = werr;
    for (int d = 0; d < 3; ++d) diagsynth.hand_shift[pass][d] = t[d];
    diagsynth.count = m;
    if (pass == 0) {
      const std::string part = ff::i(set_number, 5) + ") " + ff::f(t[0], 5, 2) + ff::f(t[1], 5, 2) +
                               ff::f(t[2], 5, 2) + ff::f(err, 8, 2) + ff::f(werr, 8, 2) + "  ";
      record.replace(0, 41, ff::pad(part, 41));
    } else {
      const std::string part = ff::f(t[0], 5, 2) + ff::f(t[1], 5, 2) + ff::f(t[2], 5, 2) + ff::f(err, 8, 2) +
                               ff::f(werr, 8, 2) + ff::i(m, 6);
      record.replace(41, 39, ff::pad(part, 39));
    }
  }
  const int hand = diagsynth.mean_error[0] <= diagsynth.mean_error[1] ? 0 : 1;
  for (int d = 0; d < 3; ++d) shift_area[d] = diagsynth.hand_shift[hand][d];
  shift_area[3] = hand == 0 ? 1.0f : -1.0f;
  diagsynth.record = record;
  if (print_flag != 0) listing_line(ff::rtrim(record));
  return true;
}

void diagnostic_fft_synthesis(int set_number, const int* hkl, const int* reference_phase, const int* current_phase,
                              int n, int skip, const float* weight, float shift_area[4], int print_flag) {
  if (jobopts.reference_switch == 0) return;
  int dims[3], step[3];
  for (int j = 0; j < 3; ++j) {
    dims[j] = static_cast<int>(std::lround(originsh.grid_factor[j]));
    step[j] = 1;
  }
  if (originsh.hex_shift_mark == 1) {
    for (int j = 0; j < 3; ++j)
      if (polarity.axis[j] != 1 && originsh.grid_factor[j] > 4.0f) {
        dims[j] = 128;
        step[j] = 42;
      }
    if (symblock.crystal_system == 7 && symblock.centric == 0) step[2] = 1;
  }
  const long long cells = static_cast<long long>(dims[0]) * dims[1] * dims[2];
  if (cells > kTestStuffWords) {
    listing_line(" The phase-difference synthesis needs " + std::to_string(cells) +
                 " grid cells, more than the map work area holds: no phase-error record");
    return;
  }
  if (!test_stuff.allocated()) alloc_teststuff(1);
  if (!test_stuff.allocated() || test_stuff.size() < static_cast<std::size_t>(kTestStuffWords)) return;
  // TestStuff holds 2,097,152 eight-byte words: one complex cell of two
  // four-byte reals per word.
  auto* grid = reinterpret_cast<std::complex<float>*>(test_stuff.data());
  phase_difference_synthesis(grid, dims[0], dims[1], dims[2], step, hkl, reference_phase, current_phase, n, skip,
                             weight, shift_area, set_number, print_flag);
}

}  // namespace pulx
