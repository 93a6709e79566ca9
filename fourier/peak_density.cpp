/*
 * Replaces peak heights by densities taken from the map around each peak, and copies the map to a
 * direct-access file. Both jobs rewind the section unit and read it as rows of nx four-byte
 * integers, with z running faster than y, so `mapgrid` must describe the map on that unit. The
 * density job samples the map for all peaks in one pass and then fits each peak by itself. It may
 * repeat the pass with a smaller radius, which stays in `fourdir`.
 */
#include "fourier/peak_density.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "fourier/fourier_blocks.h"
#include "fourier/structure_file_names.h"
#include "numeric/map_blocks.h"
#include "numeric/map_section_transform.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "core/text_utils.h"

namespace pulx {

// Works on fractional coordinates: a difference of 0.95 - 0.05 = 0.9 becomes -0.1, one cell over.
// The differences are scaled by the cell edges and combined by the cosine rule for three axes. The
// signs must survive because the cross terms multiply two differences. The clamp at zero keeps a
// tiny negative rounding result out of the square root.
float peak_point_distance(const float peak[3], const float point[3]) {
  double d[3];
  for (int i = 0; i < 3; ++i) {
    double v = static_cast<double>(peak[i]) - static_cast<double>(point[i]);
    d[i] = v - std::round(v);  // the nearest image, with its sign
  }
  const double r = 3.14159265358979 / 180.0;
  const double ca = std::cos(cellmet.alpha * r), cb = std::cos(cellmet.beta * r), cg = std::cos(cellmet.gamma * r);
  const double x = d[0] * cellmet.a, y = d[1] * cellmet.b, z = d[2] * cellmet.c;
  const double s = x * x + y * y + z * z + 2.0 * (x * y * cg + x * z * cb + y * z * ca);
  return static_cast<float>(std::sqrt(std::max(0.0, s)));
}

namespace {

constexpr int kMaxSamples = 50;
constexpr int kChunkValues = 69000;

// Holds what one peak collects inside its sphere. `rho` and `dist` run in parallel with `stored`
// entries each; `rho` has negative densities raised to 0, while `sum` takes them with their sign.
struct PeakSamples {
  int stored = 0;
  int nonnegative = 0;
  double sum = 0.0;
  std::vector<float> rho, dist;
};

// Samples the whole map for every peak at radius r; -1/-2 on an end of
// file / read error.
int sample_map(int n, float r, std::vector<PeakSamples>& samples, long& total_nonneg, long& total_stored) {
  const int nx = mapgrid.nx, ny = mapgrid.ny, nz = mapgrid.nz;
  const int unit = map_section_unit();
  samples.assign(static_cast<std::size_t>(n), PeakSamples{});
  total_nonneg = total_stored = 0;
  // Boxes of grid indices (0-based, unwrapped) per peak and axis.
  struct Box {
    int lo[3], hi[3];
    float v[3];
  };
  std::vector<Box> boxes(static_cast<std::size_t>(n));
  const int grid[3] = {nx, ny, nz};
  const float len[3] = {cellmet.a, cellmet.b, cellmet.c};
  for (int i = 0; i < n; ++i) {
    Box& b = boxes[static_cast<std::size_t>(i)];
    for (int a = 0; a < 3; ++a) {
      float v = atomlist.coord[static_cast<std::size_t>(i + 1)][static_cast<std::size_t>(a)];
      // Brings the coordinate into the cell: -1.3 loses its whole part, giving -0.3, and becomes
      // 0.7; 1.25 becomes 0.25. A value of exactly 1 is left alone.
      if (v < 0.0f) v = v - static_cast<float>(static_cast<int>(v)) + 1.0f;
      if (v > 1.0f) v = v - static_cast<float>(static_cast<int>(v));
      b.v[a] = v;
      // With 40 grid steps on a 5 A axis, a peak at 0.1 and a radius of 1 A, the box runs from 40
      // * (0.1 - 0.2) = -4 to 40 * (0.1 + 0.2) = 12. Indices outside the grid are kept here and
      // wrapped during sampling.
      b.lo[a] = static_cast<int>(std::lround(grid[a] * (v - r / len[a])));
      b.hi[a] = static_cast<int>(std::lround(grid[a] * (v + r / len[a])));
      // A box wider than the cell covers each point once.
      if (b.hi[a] - b.lo[a] >= grid[a]) b.hi[a] = b.lo[a] + grid[a] - 1;
    }
  }
  if (io::rewind_unit(unit) != io::kOk) return -2;
  // A chunk holds floor(69000 / (nx nz)) sections, at least one.
  const int per_chunk = std::max(1, kChunkValues / std::max(1, nx * nz));
  std::vector<std::byte> raw;
  std::vector<float> chunk;
  // With nx = nz = 100 a chunk holds six sections, so ny = 50 takes eight full chunks and a last
  // one of two. A sphere that crosses a chunk border collects its points over several turns of
  // this loop.
  for (int first = 0; first < ny; first += per_chunk) {
    const int count = std::min(per_chunk, ny - first);
    chunk.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(nx * nz), 0.0f);
    for (int s = 0; s < count; ++s)
      for (int k = 0; k < nz; ++k) {
        const int rc = io::read_record(unit, raw);
        if (rc == io::kEndOfFile) return -1;
        // A row of any other length than nx integers counts as a read error, which also protects
        // the copy below from running past `w`.
        if (rc != io::kOk || raw.size() != static_cast<std::size_t>(nx) * 4) return -2;
        std::vector<std::int32_t> w(static_cast<std::size_t>(nx));
        std::memcpy(w.data(), raw.data(), raw.size());
        for (int x = 0; x < nx; ++x)
          chunk[(static_cast<std::size_t>(s) * static_cast<std::size_t>(nz) + static_cast<std::size_t>(k)) *
                    static_cast<std::size_t>(nx) +
                static_cast<std::size_t>(x)] = static_cast<float>(w[static_cast<std::size_t>(x)]);
      }
    for (int i = 0; i < n; ++i) {
      const Box& b = boxes[static_cast<std::size_t>(i)];
      PeakSamples& p = samples[static_cast<std::size_t>(i)];
      for (int yy = b.lo[1]; yy <= b.hi[1]; ++yy) {
        // The double remainder also wraps negative indices: on 40 points, -4 gives 36. Sections
        // outside the current chunk are skipped and met again when their own chunk is loaded.
        const int y = ((yy % ny) + ny) % ny;
        if (y < first || y >= first + count) continue;
        for (int zz = b.lo[2]; zz <= b.hi[2]; ++zz) {
          const int z = ((zz % nz) + nz) % nz;
          for (int xx = b.lo[0]; xx <= b.hi[0]; ++xx) {
            const int x = ((xx % nx) + nx) % nx;
            const float point[3] = {static_cast<float>(x) / nx, static_cast<float>(y) / ny, static_cast<float>(z) / nz};
            // The wrapped grid point may lie at the far side of the cell; the distance function
            // brings it back to the nearest image.
            const float d = peak_point_distance(b.v, point);
            if (d > r) continue;
            const float rho = chunk[(static_cast<std::size_t>(y - first) * static_cast<std::size_t>(nz) +
                                     static_cast<std::size_t>(z)) *
                                        static_cast<std::size_t>(nx) +
                                    static_cast<std::size_t>(x)];
            if (rho >= 0.0f) {
              ++p.nonnegative;
              ++total_nonneg;
            }
            p.sum += rho;
            if (p.stored < kMaxSamples) {
              p.rho.push_back(std::max(0.0f, rho));
              p.dist.push_back(d);
              ++p.stored;
              ++total_stored;
            }
          }
        }
      }
    }
  }
  return 0;
}

}  // namespace

void READPLANES(int cycle_code, int n, int& status) {
  // At most 500 peaks are treated. With none, the atom list and `status` are left as they are.
  n = std::min(n, 500);
  if (n <= 0) return;
  std::vector<PeakSamples> samples;
  for (;;) {
    long nonneg = 0, stored = 0;
    const int rc = sample_map(n, fourdir.integration_radius, samples, nonneg, stored);
    if (rc != 0) {
      const std::string unit = std::to_string(map_section_unit());
      listing_line(rc == -1 ? " End of the file in READPLANES " + unit : " Error reading the file in READPLANES " + unit);
      status = -1;
      return;
    }
    // Each retry samples the whole map again with the smaller radius. The retries stop once the
    // ratio reaches 0.5 or the radius is no longer above 0.05; without stored samples there is no
    // retry.
    if (stored > 0 && static_cast<double>(nonneg) / static_cast<double>(stored) < 0.5 && cycle_code >= 2 &&
        fourdir.integration_radius > 0.05f) {
      fourdir.integration_radius -= 0.05f;
      continue;
    }
    break;
  }
  for (int i = 0; i < n; ++i) {
    // `h` refers to the height in the atom list itself, so the assignment at the end of the loop
    // replaces it. Peaks whose height is not above zero are passed over.
    float& h = atomlist.coord[static_cast<std::size_t>(i + 1)][3];
    if (!(h > 0.0f)) continue;
    const PeakSamples& p = samples[static_cast<std::size_t>(i)];
    const double mean = p.stored > 0 ? p.sum / p.stored : 0.0;
    // Fits the exponent a of rho(s) = h exp(-a s^2) by least squares, with the height h held
    // fixed. Each turn takes a fifth of the Gauss-Newton step, which damps the search. It ends
    // when the step is at most 0.05, when |a| reaches 30, or after 1000 turns. A peak without
    // samples has den = 0 and keeps a = 2.
    double a = 2.0;
    for (int it = 0; it < 1000; ++it) {
      double num = 0.0, den = 0.0;
      for (int s = 0; s < p.stored; ++s) {
        const double s2 = static_cast<double>(p.dist[static_cast<std::size_t>(s)]) * p.dist[static_cast<std::size_t>(s)];
        const double e = std::exp(-a * s2);
        num += s2 * e * (p.rho[static_cast<std::size_t>(s)] - h * e);
        den += (s2 * e) * (s2 * e);
      }
      const double step = den > 0.0 ? -0.2 * num / (h * den) : 0.0;
      a += step;
      if (std::fabs(step) <= 0.05 || std::fabs(a) >= 30.0) break;
    }
    float value;
    // A height of 1 with a = 2 gives 1.7725 / 2 = 0.886. The mean of mode 2 takes the place of
    // this value inside the same branch, so an exponent beyond 50 gives 0 in both modes.
    if (std::fabs(a) <= 50.0) {
      value = a != 0.0 ? static_cast<float>(h * std::sqrt(3.14159265358979) / a) : 0.0f;
      if (fourdir.integration_mode == 2) value = static_cast<float>(mean);
    } else {
      value = 0.0f;
    }
    h = value;
  }
}

std::string fourier_map_file_name() { return structure_sibling_name("map"); }

int write_fourier_map_file() {
  const std::string name = fourier_map_file_name();
  const int nx = mapgrid.nx, records = mapgrid.ny * mapgrid.nz;
  // Written fresh: a smaller map after a larger one leaves no old tail.
  int rc = io::open_unit(kAuxUnit, name, io::Status::Replace, io::Form::Unformatted, io::Access::Direct,
                         static_cast<std::size_t>(nx) * 4);
  if (rc != io::kOk) {
    const std::string text = " Open error, code =" + ff::i(rc, 5) + " file is " + name + ". Fourier Map expected";
    msgarea.msg_text = fixed_text(text, 256);
    print_and_show_message("ERROR", text, msgarea.msg_error);
    return -1;
  }
  const int unit = map_section_unit();
  io::rewind_unit(unit);
  std::vector<std::byte> raw;
  // With y and z counted from 0, a row lands in record y * nz + z + 1: for nz = 10, y = 2 and z =
  // 3 that is record 24. The record length equals the row length of the section unit, so rows are
  // copied unchanged.
  for (int r = 1; r <= records; ++r) {
    if (io::read_record(unit, raw) != io::kOk) break;
    io::write_direct(kAuxUnit, r, raw.data(), raw.size());
  }
  io::close_unit(kAuxUnit);
  return 0;
}

}  // namespace pulx
