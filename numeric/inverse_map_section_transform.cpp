// The inverse map-section transform.
//
// First pass, along z and x: chunks of y sections are read from the map
// section file into rows of nz + 2 reals, transformed along z (real data)
// and along x (terms l <= lmax only), and written to the transform scratch
// file, one record per block of h planes.  Second pass, along y: for each
// block of h planes the records of every chunk are gathered into rows of ny
// complex values, transformed along y, and the amplitudes collected.
#include "numeric/inverse_map_section_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "numeric/fft_kernels.h"
#include "numeric/map_blocks.h"
#include "numeric/map_scratch.h"
#include "numeric/map_section_transform.h"

namespace pulx {

InverseMapServices inverse_map_services;
void reset_inverse_map_services() { inverse_map_services = InverseMapServices{}; }

namespace {

struct Grid {
  int nx, ny, nz, hmax, kmax, lmax;
};

// Reads the chunk's e*nz records (y, z) of nx integers into rows of nz + 2
// reals: value (x, y, z) at ((y - y0) nx + x)(nz + 2) + z.
int invfft(float* ws, int e, const Grid& g) {
  const std::size_t row = static_cast<std::size_t>(g.nz) + 2;
  std::vector<std::int32_t> words;
  for (int y = 0; y < e; ++y)
    for (int z = 0; z < g.nz; ++z) {
      int rc = io::read_words(map_section_unit(), words);
      if (rc == io::kOk && words.size() != static_cast<std::size_t>(g.nx)) rc = io::kBadRecord;
      if (rc != io::kOk) return rc;
      for (int x = 0; x < g.nx; ++x)
        ws[(static_cast<std::size_t>(y) * g.nx + x) * row + z] = static_cast<float>(words[x]);
    }
  for (int y = 0; y < e; ++y)
    for (int x = 0; x < g.nx; ++x) {
      float* r = ws + (static_cast<std::size_t>(y) * g.nx + x) * row;
      r[g.nz] = 0.0f;
      r[g.nz + 1] = 0.0f;
    }
  return io::kOk;
}

// One record per block of h planes: rows x = h (h >= 0) or nx + h, the
// chunk's y rows and l = 0..lmax, h fastest, then y, then l.
bool write_inverse_block(const float* ws, int e, int nblk1, const Grid& g,
                         mapio::RecordTable& table, std::vector<float>& buffer) {
  const std::size_t row = static_cast<std::size_t>(g.nz) + 2;
  for (int h0 = -g.hmax; h0 <= g.hmax; h0 += nblk1) {
    const int c = std::min(nblk1, g.hmax - h0 + 1);
    const std::size_t values = static_cast<std::size_t>(c) * e * (g.lmax + 1);
    buffer.resize(2 * values);
    std::size_t o = 0;
    for (int l = 0; l <= g.lmax; ++l)
      for (int y = 0; y < e; ++y)
        for (int h = h0; h < h0 + c; ++h) {
          const int x = h >= 0 ? h : g.nx + h;
          const float* v = ws + (static_cast<std::size_t>(y) * g.nx + x) * row + 2 * l;
          buffer[o++] = v[0];
          buffer[o++] = v[1];
        }
    if (mapio::write_complex(transform_scratch_unit(), buffer, values) != io::kOk) return false;
    table.size.push_back(static_cast<int>(values));
    ++table.count;
  }
  return true;
}

// Block b of h planes back from the scratch file: complex value
// (h - h0, l, y) at ((h - h0)(lmax + 1) + l) ny + y.
bool gather_inverse_block(float* ws, int b, int h0, int c, int nblk1, int nblk2, const Grid& g,
                          mapio::RecordTable& table, std::vector<std::byte>& raw,
                          std::vector<float>& buffer) {
  const int blocks = (2 * g.hmax + 1 + nblk1 - 1) / nblk1;
  if (mapio::skip_records(transform_scratch_unit(), raw, b) != io::kOk) return false;
  table.count += b;
  for (int y0 = 0; y0 < g.ny; y0 += nblk2) {
    if (y0 > 0) {
      if (mapio::skip_records(transform_scratch_unit(), raw, blocks - 1) != io::kOk) return false;
      table.count += blocks - 1;
    }
    const int e = std::min(nblk2, g.ny - y0);
    const std::size_t values = static_cast<std::size_t>(c) * e * (g.lmax + 1);
    if (table.count >= static_cast<int>(table.size.size()) ||
        table.size[static_cast<std::size_t>(table.count)] != static_cast<int>(values))
      return false;
    if (mapio::read_complex(transform_scratch_unit(), raw, buffer, values) != io::kOk) return false;
    ++table.count;
    std::size_t o = 0;
    for (int l = 0; l <= g.lmax; ++l)
      for (int y = y0; y < y0 + e; ++y)
        for (int hh = 0; hh < c; ++hh) {
          const std::size_t at = (static_cast<std::size_t>(hh) * (g.lmax + 1) + l) * g.ny + y;
          ws[2 * at] = buffer[o++];
          ws[2 * at + 1] = buffer[o++];
        }
  }
  return true;
}

void collect_amplitudes(const float* ws, int h0, int c, const Grid& g,
                        const std::vector<std::int32_t>& index_table) {
  const long long kspan = 2LL * g.kmax + 1, lspan = 2LL * g.lmax + 1;
  const long long largest = g.hmax * kspan * lspan + g.kmax * lspan + g.lmax;
  const double norm = static_cast<double>(fftsym.norm);
  const double scale = mapsect.scale;
  for (int h = h0; h < h0 + c; ++h)
    for (int k = -g.kmax; k <= g.kmax; ++k)
      for (int l = 0; l <= g.lmax; ++l) {
        if (!(l > 0 || (h > 0) || (h == 0 && k >= 0))) continue;
        const long long i = h * kspan * lspan + k * lspan + l;
        const long long ai = std::llabs(i);
        if (i == 0 || ai > largest || ai > static_cast<long long>(index_table.size())) continue;
        const std::int32_t n = index_table[static_cast<std::size_t>(ai - 1)];
        if (n == 0) continue;
        const std::size_t at =
            (static_cast<std::size_t>(h - h0) * (g.lmax + 1) + l) * g.ny + wrap_index(k, g.ny);
        const double w = std::hypot(ws[2 * at], ws[2 * at + 1]) * norm / scale;
        const std::size_t entry = static_cast<std::size_t>(std::abs(n));
        if (w > 0.0001 && entry <= inverse_amplitudes.size())
          inverse_amplitudes[entry - 1] = static_cast<float>(w);
      }
}

}  // namespace

void invert_map_sections(float* workspace, int space, int nx, int ny, int nz,
                         const std::vector<std::int32_t>& index_table, int& status) {
  const Grid g{nx, ny, nz, mapsect.hmax, mapsect.kmax, mapsect.lmax};
  io::rewind_unit(map_section_unit());
  const long long per_chunk = static_cast<long long>(nx) * (nz + 2);
  const long long per_block = 2LL * ny * (g.lmax + 1);
  const int nblk2 = per_chunk > 0 ? static_cast<int>(space / per_chunk) : 0;
  const int nblk1 = per_block > 0 ? static_cast<int>(space / per_block) : 0;
  fftsym.norm = 1.0f / (static_cast<float>(nx) * ny * nz);
  if (nblk1 < 1 || nblk2 < 1) {
    listing_line("0" + std::string(8, ' ') + "request too large. space available is" +
                 ff::i(space, 10) + " and space requested is larger of" + ff::i(per_chunk, 10) +
                 " and" + ff::i(per_block, 10));
    status = -1;
    return;
  }
  if (g.hmax < 0 || g.kmax < 0 || g.lmax < 0 || nx <= 2 * g.hmax || ny <= 2 * g.kmax ||
      nz % 2 != 0 || nz / 2 <= g.lmax) {
    report_error("The map grid " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
                 std::to_string(nz) + " is too small for the index limits " +
                 std::to_string(g.hmax) + ", " + std::to_string(g.kmax) + ", " +
                 std::to_string(g.lmax) + ".");
    status = -1;
    return;
  }
  io::rewind_unit(transform_scratch_unit());
  mapio::RecordTable table;
  std::vector<float> buffer;
  std::vector<std::byte> raw;
  // The lengths were accepted by the forward transform of the same map.
  int unused = 0;

  // First pass, along z and x.
  const std::size_t row = static_cast<std::size_t>(nz) + 2;
  for (int y0 = 0; y0 < ny; y0 += nblk2) {
    const int e = std::min(nblk2, ny - y0);
    const int rc = invfft(workspace, e, g);
    if (rc != io::kOk) {
      listing_line(rc == io::kEndOfFile ? " Reading End in invfft" : " Reading Error in invfft");
      status = -1;
      return;
    }
    const int extent = static_cast<int>(e * nx * row);
    real_fft(workspace, workspace + 1, space, nz / 2,
             {extent, 2, extent, extent, static_cast<int>(row)});
    complex_fft_235(workspace, workspace + 1, space, nx,
                    {extent, static_cast<int>(row), static_cast<int>(nx * row), 2 * (g.lmax + 1), 2},
                    unused);
    if (!write_inverse_block(workspace, e, nblk1, g, table, buffer)) {
      report_error("Writing error on the transform scratch file of the inverse map transform.");
      status = -1;
      return;
    }
  }
  // Records left by an earlier use of unit 33 are discarded.
  io::end_file(transform_scratch_unit());
  io::rewind_unit(transform_scratch_unit());
  table.count = 0;

  // Second pass, along y.
  for (int b = 0, h0 = -g.hmax; h0 <= g.hmax; ++b, h0 += nblk1) {
    const int c = std::min(nblk1, g.hmax - h0 + 1);
    if (!gather_inverse_block(workspace, b, h0, c, nblk1, nblk2, g, table, raw, buffer)) {
      report_error("Reading error on the transform scratch file of the inverse map transform.");
      status = -1;
      return;
    }
    if (h0 + c <= g.hmax) {
      io::rewind_unit(transform_scratch_unit());
      table.count = 0;
    }
    const int extent = 2 * ny * (g.lmax + 1) * c;
    complex_fft_235(workspace, workspace + 1, space, ny, {extent, 2, extent, extent, 2 * ny},
                    unused);
    collect_amplitudes(workspace, h0, c, g, index_table);
  }
}

void inverse_fft_map(float* workspace, int words, int space, int& status, int& arg1, int& arg2,
                     int& arg3) {
  const InverseMapServices& s = inverse_map_services;
  if (!s.patterson_map_read || !s.patterson_map_threshold || !s.interpret_map_peaks) {
    report_error("The Patterson map readers and the map peak interpretation are not available "
                 "in this build: the inverse Patterson transform cannot run.");
    status = -1;
    return;
  }
  s.patterson_map_read(status);
  if (status < 0) return;
  s.patterson_map_threshold(status);
  if (status < 0) return;
  s.interpret_map_peaks(arg1, arg2, arg3, status);
  if (status < 0) return;
  invert_map_sections(workspace, std::min(std::max(space, 0), words), mapgrid.nx, mapgrid.ny,
                      mapgrid.nz, hkl_index_table, status);
}

}  // namespace pulx
