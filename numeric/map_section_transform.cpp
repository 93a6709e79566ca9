// The forward map-section transform.
//
// First pass, along y: for each block of h planes the coefficients are
// placed on rows of ny complex values (one row per h and l <= lmax),
// transformed along y and written to the transform scratch file, one
// record per chunk of y rows.  Second pass, along x and z: for each chunk
// of y rows the records of every h block are gathered into sections of nx
// rows of nz/2 complex values, completed by Friedel's law in the plane
// l = 0, transformed along x and (Hermitian) along z, and written out.
#include "numeric/map_section_transform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "numeric/fft_kernels.h"
#include "numeric/map_blocks.h"
#include "numeric/map_scratch.h"
#include "numeric/map_section_print.h"

namespace pulx {
namespace {

constexpr int kEntriesPerRecord = 100;
constexpr std::size_t kCoefficientRecordBytes = kEntriesPerRecord * 12;

struct Grid {
  int nx, ny, nz, hmax, kmax, lmax;
  int half() const { return nz / 2; }
};

void read_error(const char* file) {
  report_error(std::string("Reading error on the ") + file + " of the map transform.");
}

// One block of h planes from the coefficient file into the workspace:
// complex value (h - h0, l, y) at ((h - h0)(lmax + 1) + l) ny + y.
bool load_coefficient_block(float* ws, int h0, int c, const Grid& g, int ncoef) {
  const std::size_t values = static_cast<std::size_t>(c) * (g.lmax + 1) * g.ny;
  std::fill(ws, ws + 2 * values, 0.0f);
  if (io::rewind_unit(coefficient_unit()) != io::kOk) return false;
  std::vector<std::byte> raw;
  int left = ncoef;
  while (left > 0) {
    if (io::read_record(coefficient_unit(), raw) != io::kOk || raw.size() < kCoefficientRecordBytes)
      return false;
    const int entries = std::min(left, kEntriesPerRecord);
    left -= entries;
    for (int e = 0; e < entries; ++e) {
      std::int32_t packed;
      float re, im;
      std::memcpy(&packed, raw.data() + 4 * e, 4);
      std::memcpy(&re, raw.data() + 400 + 8 * e, 4);
      std::memcpy(&im, raw.data() + 404 + 8 * e, 4);
      const int h = (packed >> 18) - 256;
      const int k = ((packed >> 9) & 511) - 256;
      const int l = (packed & 511) - 256;
      if (h < h0 || h >= h0 + c || l < 0 || l > g.lmax) continue;
      auto place = [&](int kk, float vr, float vi) {
        const std::size_t at =
            (static_cast<std::size_t>(h - h0) * (g.lmax + 1) + l) * g.ny + wrap_index(kk, g.ny);
        ws[2 * at] = vr;
        ws[2 * at + 1] = vi;
      };
      if (h == 0 && k == 0 && l == 0) {
        // F(0,0,0) is its own Friedel mate: only its real part has meaning
        // (an imaginary part would come out as a +-value alternating along z).
        place(0, re, 0.0f);
        continue;
      }
      place(k, re, im);
      if (h == 0 && l == 0) place(-k, re, -im);
    }
  }
  return true;
}

// The block's values for the chunks of y rows, one record per chunk, in
// the order h fastest, then y, then l.
bool write_partial_block(const float* ws, int c, int nblk2, const Grid& g,
                         mapio::RecordTable& table, std::vector<float>& buffer) {
  for (int y0 = 0; y0 < g.ny; y0 += nblk2) {
    const int e = std::min(nblk2, g.ny - y0);
    const std::size_t values = static_cast<std::size_t>(c) * e * (g.lmax + 1);
    buffer.resize(2 * values);
    std::size_t o = 0;
    for (int l = 0; l <= g.lmax; ++l)
      for (int y = y0; y < y0 + e; ++y)
        for (int hh = 0; hh < c; ++hh) {
          const std::size_t at = (static_cast<std::size_t>(hh) * (g.lmax + 1) + l) * g.ny + y;
          buffer[o++] = ws[2 * at];
          buffer[o++] = ws[2 * at + 1];
        }
    if (mapio::write_complex(transform_scratch_unit(), buffer, values) != io::kOk) return false;
    table.size.push_back(static_cast<int>(values));
    ++table.count;
  }
  return true;
}

// Chunk j of y rows: e sections of nx rows of nz/2 complex values, value
// (y, x, l) at ((y - y0) nx + x) nz/2 + l.
bool gather_section_block(float* ws, int j, int e, int nblk1, int nblk2, const Grid& g,
                          mapio::RecordTable& table, std::vector<std::byte>& raw,
                          std::vector<float>& buffer) {
  const int chunks = (g.ny + nblk2 - 1) / nblk2;
  const int m = g.half();
  if (mapio::skip_records(transform_scratch_unit(), raw, j) != io::kOk) return false;
  table.count += j;
  bool first = true;
  for (int h0 = -g.hmax; h0 <= g.hmax; h0 += nblk1) {
    if (!first) {
      if (mapio::skip_records(transform_scratch_unit(), raw, chunks - 1) != io::kOk) return false;
      table.count += chunks - 1;
    }
    first = false;
    const int c = std::min(nblk1, g.hmax - h0 + 1);
    const std::size_t values = static_cast<std::size_t>(c) * e * (g.lmax + 1);
    if (table.count >= static_cast<int>(table.size.size()) ||
        table.size[static_cast<std::size_t>(table.count)] != static_cast<int>(values))
      return false;
    if (mapio::read_complex(transform_scratch_unit(), raw, buffer, values) != io::kOk) return false;
    ++table.count;
    std::size_t o = 0;
    for (int l = 0; l <= g.lmax; ++l)
      for (int y = 0; y < e; ++y)
        for (int h = h0; h < h0 + c; ++h) {
          const int x = h >= 0 ? h : g.nx + h;
          const std::size_t at = (static_cast<std::size_t>(y) * g.nx + x) * m + l;
          ws[2 * at] = buffer[o++];
          ws[2 * at + 1] = buffer[o++];
        }
  }
  for (int y = 0; y < e; ++y) {
    float* section = ws + 2 * static_cast<std::size_t>(y) * g.nx * m;
    auto value = [&](int x, int l) { return section + 2 * (static_cast<std::size_t>(x) * m + l); };
    // Friedel's law in the plane l = 0.
    for (int i = 1; i <= g.hmax; ++i) {
      value(g.nx - i, 0)[0] = value(i, 0)[0];
      value(g.nx - i, 0)[1] = -value(i, 0)[1];
    }
    for (int x = g.hmax + 1; x <= g.nx - g.hmax - 1; ++x)
      std::fill(value(x, 0), value(x, 0) + 2 * (g.lmax + 1), 0.0f);
    for (int x = 0; x < g.nx; ++x) std::fill(value(x, g.lmax + 1), value(x, m), 0.0f);
  }
  return true;
}

// Prints sections of constant x (code 2) or z (code 3) of the whole map
// from the finished map section file, as many sections at a time as the
// workspace holds.  The printed values come from the file's integers.
bool print_from_map_file(float* ws, int space, const Grid& g) {
  const int code = section_layout.code;
  const MapSect& ms = mapsect;
  const int lx = std::min(static_cast<int>(g.nx * ms.fx) + 1, g.nx);
  const int ly = std::min(static_cast<int>(g.ny * ms.fy) + 1, g.ny);
  const int lz = std::min(static_cast<int>(g.nz * ms.fz) + 1, g.nz);
  const int sections = code == 2 ? lx : lz;
  const int rows = code == 2 ? lz : lx;
  const std::size_t per = static_cast<std::size_t>(rows) * ly;
  const int group = std::max<int>(1, static_cast<int>(static_cast<std::size_t>(space) / per));
  std::vector<float> spill;
  float* held = ws;
  if (static_cast<std::size_t>(space) < per) {  // never with a workspace that held a chunk
    spill.resize(per);
    held = spill.data();
  }
  std::vector<std::int32_t> row;
  for (int s0 = 0; s0 < sections; s0 += group) {
    const int count = std::min(group, sections - s0);
    if (io::rewind_unit(map_section_unit()) != io::kOk) return false;
    for (int y = 0; y < g.ny; ++y)
      for (int z = 0; z < g.nz; ++z) {
        if (io::read_words(map_section_unit(), row) != io::kOk ||
            row.size() != static_cast<std::size_t>(g.nx))
          return false;
        if (y >= ly) continue;
        for (int s = s0; s < s0 + count; ++s) {
          float* sec = held + static_cast<std::size_t>(s - s0) * per;
          if (code == 2) {
            if (z < lz) sec[static_cast<std::size_t>(z) * ly + y] = static_cast<float>(row[s]);
          } else if (z == s) {
            for (int x = 0; x < lx; ++x) sec[static_cast<std::size_t>(x) * ly + y] = static_cast<float>(row[x]);
          }
        }
      }
    for (int s = s0; s < s0 + count; ++s) {
      const float* sec = held + static_cast<std::size_t>(s - s0) * per;
      mapprint::print_section(ms.print_unit, code, s, code == 2 ? g.nx : g.nz,
                              {rows, code == 2 ? g.nz : g.nx}, {ly, g.ny},
                              [&](int r, int c) { return sec[static_cast<std::size_t>(r) * ly + c]; });
    }
  }
  mapsect.print_unit = 0;
  return true;
}

// Writes the chunk's rows to the map section file, keeps the extremes and
// prints the chunk's sections.  The workspace holds rho(z, x, y - y0) at
// ((y - y0) nx + x) nz + z.
bool outpuf(const float* ws, int y0, int e, bool whole_map, const Grid& g) {
  const float s = mapsect.scale;
  std::vector<std::int32_t> row(static_cast<std::size_t>(g.nx));
  auto rho = [&](int x, int y, int z) {
    return ws[(static_cast<std::size_t>(y - y0) * g.nx + x) * g.nz + z];
  };
  for (int y = y0; y < y0 + e; ++y)
    for (int z = 0; z < g.nz; ++z) {
      for (int x = 0; x < g.nx; ++x) {
        const std::int32_t v = mapio::round_to_word(s * rho(x, y, z));
        row[static_cast<std::size_t>(x)] = v;
        fftsym.map_max = std::max(fftsym.map_max, static_cast<float>(v));
        fftsym.map_min = std::min(fftsym.map_min, static_cast<float>(v));
      }
      if (io::write_words(map_section_unit(), row) != io::kOk) return false;
    }
  if (mapsect.print_unit == 0) return true;
  const MapSect& ms = mapsect;
  const int code = section_layout.code;
  const int lx = std::min(static_cast<int>(g.nx * ms.fx) + 1, g.nx);
  const int lz = std::min(static_cast<int>(g.nz * ms.fz) + 1, g.nz);
  auto value = [&](int x, int y, int z) { return static_cast<double>(s) * rho(x, y, z); };
  if (code != 2 && code != 3) {
    const int ly = std::min(static_cast<int>(g.ny * ms.fy) + 1, g.ny);
    for (int y = y0; y < y0 + e && mapsect.print_unit != 0; ++y) {
      mapprint::print_section(ms.print_unit, 1, y, g.ny, {lz, g.nz}, {lx, g.nx},
                              [&](int r, int c) { return value(c, y, r); });
      if (y + 1 == ly) mapsect.print_unit = 0;
    }
    return true;
  }
  // Sections of constant x or z need every y row: printed here when the
  // chunk is the whole map, else from the finished file.
  if (!whole_map) return true;
  const int ly = std::min(static_cast<int>(e * ms.fy) + 1, e);
  const int sections = code == 2 ? lx : lz;
  for (int i = 0; i < sections && mapsect.print_unit != 0; ++i) {
    if (code == 2)
      mapprint::print_section(ms.print_unit, 2, i, g.nx, {lz, g.nz}, {ly, g.ny},
                              [&](int r, int c) { return value(i, c, r); });
    else
      mapprint::print_section(ms.print_unit, 3, i, g.nz, {lx, g.nx}, {ly, g.ny},
                              [&](int r, int c) { return value(r, c, i); });
    if (i + 1 == sections) mapsect.print_unit = 0;
  }
  return true;
}

bool factors_235(int n) {
  FftFactorList f{};
  return fft_factor_length(n, FftConfig::Restricted, f) == 0;
}

}  // namespace

void fft_map(float* workspace, int space, int nx, int ny, int nz, int& status) {
  const Grid g{nx, ny, nz, mapsect.hmax, mapsect.kmax, mapsect.lmax};
  const long long per_block = 2LL * ny * (g.lmax + 1);
  const long long per_chunk = static_cast<long long>(nx) * nz;
  const int nblk1 = per_block > 0 ? static_cast<int>(space / per_block) : 0;
  const int nblk2 = per_chunk > 0 ? static_cast<int>(space / per_chunk) : 0;
  if (nblk1 < 1 || nblk2 < 1) {
    listing_line("");
    listing_line(std::string(8, ' ') + "request too large. space available is" + ff::i(space, 10) +
                 " and space requested is larger of" + ff::i(per_block, 10) + " and" +
                 ff::i(per_chunk, 10));
    status = -1;
    return;
  }
  // Lengths the restricted transforms refuse: nothing is read or written.
  if (!factors_235(nx) || !factors_235(ny) || nz % 2 != 0 || !factors_235(nz / 2)) {
    status = -1;
    return;
  }
  if (g.hmax < 0 || g.kmax < 0 || g.lmax < 0 || nx <= 2 * g.hmax || ny <= 2 * g.kmax ||
      nz / 2 <= g.lmax) {
    report_error("The map grid " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
                 std::to_string(nz) + " is too small for the index limits " +
                 std::to_string(g.hmax) + ", " + std::to_string(g.kmax) + ", " +
                 std::to_string(g.lmax) + ".");
    status = -1;
    return;
  }

  mapio::RecordTable table;
  io::rewind_unit(transform_scratch_unit());
  fftsym.map_max = -10000000.0f;
  fftsym.map_min = 10000000.0f;
  std::vector<float> buffer;
  std::vector<std::byte> raw;

  // First pass, along y.
  for (int h0 = -g.hmax; h0 <= g.hmax; h0 += nblk1) {
    const int c = std::min(nblk1, g.hmax - h0 + 1);
    if (!load_coefficient_block(workspace, h0, c, g, mapgrid.ncoef)) {
      read_error("coefficient file");
      status = -1;
      return;
    }
    const int rows = c * (g.lmax + 1);
    const int extent = 2 * ny * rows;
    complex_fft_235(workspace, workspace + 1, space, ny, {extent, 2, extent, extent, 2 * ny},
                    status);
    if (status == -1) return;
    if (!write_partial_block(workspace, c, nblk2, g, table, buffer)) {
      report_error("Writing error on the transform scratch file of the map transform.");
      status = -1;
      return;
    }
  }
  io::end_file(transform_scratch_unit());

  // Second pass, along x and z.  The map section file replaces the
  // coefficient file from its start.
  io::rewind_unit(map_section_unit());
  io::end_file(map_section_unit());
  io::rewind_unit(transform_scratch_unit());
  table.count = 0;
  const int chunks = (ny + nblk2 - 1) / nblk2;
  const int m = nz / 2;
  for (int j = 0; j < chunks; ++j) {
    const int y0 = j * nblk2;
    const int e = std::min(nblk2, ny - y0);
    if (!gather_section_block(workspace, j, e, nblk1, nblk2, g, table, raw, buffer)) {
      read_error("transform scratch file");
      status = -1;
      return;
    }
    if (j + 1 < chunks) {
      io::rewind_unit(transform_scratch_unit());
      table.count = 0;
    }
    const int extent = e * nx * nz;
    complex_fft_235(workspace, workspace + 1, space, nx,
                    {extent, nz, nx * nz, 2 * (g.lmax + 1), 2}, status);
    if (status == -1) return;
    hermitian_fft(workspace, workspace + 1, space, m, {extent, 2, extent, extent, nz}, status);
    if (status == -1) return;
    if (!outpuf(workspace, y0, e, chunks == 1, g)) {
      report_error("Writing error on the map section file.");
      status = -1;
      return;
    }
  }
  const int code = section_layout.code;
  if (chunks > 1 && mapsect.print_unit != 0 && (code == 2 || code == 3)) {
    if (!print_from_map_file(workspace, space, g)) {
      read_error("map section file");
      status = -1;
    }
  }
}

}  // namespace pulx
