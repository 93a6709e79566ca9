/*
 * Prepares the input of a Fourier or Patterson map: it picks a grid, expands the independent
 * reflections by symmetry into one hemisphere, and writes them in fixed-size records to the
 * coefficient unit. set_map_grid must come before write_map_coefficients, which drops indices that
 * the grid cannot hold. The record count and scale are left in mapgrid and mapsect, where the
 * header printing picks them up. A Patterson lookup, once switched on, is filled along the way
 * through state kept here.
 */
#include "fourier/emap_coefficients.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/text_utils.h"
#include "numeric/map_blocks.h"
#include "numeric/map_section_transform.h"
#include "numeric/map_symmetry.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace pulx {

// The constant is 256 * 512 + 256, so k and l are each stored with 256 added and must lie in
// -256..255. Indices (1, -2, 3) give 262144 - 1024 + 3 + 131328 = 392451.
std::int32_t pack_map_code(int h, int k, int l) { return h * 262144 + k * 512 + l + 131328; }

// Undoes pack_map_code for h of 0 or more: 392451 leaves h = 1 and r = 130307, then k = 254 - 256
// = -2 and l = 3.
void unpack_map_code(std::int32_t code, int& h, int& k, int& l) {
  h = code / 262144;
  const int r = code - h * 262144;
  k = r / 512 - 256;
  l = r - k * 512 - 131328;
}

// Entry j is the sine of j * 30 degrees, and entry j + 3 is therefore its cosine. j must lie in
// 1..15, as there is no range check.
float shift_table(int j) {
  static const float t[15] = {0.5f, 0.8660254f, 1.0f, 0.8660254f, 0.5f, 0.0f, -0.5f, -0.8660254f,
                              -1.0f, -0.8660254f, -0.5f, 0.0f, 0.5f, 0.8660254f, 1.0f};
  return t[j - 1];
}

namespace {

// n must be at least 1, since 0 would divide without end; map_grid_count ensures this through 2
// hmax + 1.
bool only_235(int n) {
  for (int p : {2, 3, 5})
    while (n % p == 0) n /= p;
  return n == 1;
}

}  // namespace

// For an edge of 7, a spacing of 0.5 and hmax 10, the index rule gives 21 against 14 steps; z goes
// through 22 to 24.
int map_grid_count(float edge, float spacing, int hmax, bool z_axis) {
  int n = std::max(static_cast<int>(edge / spacing + 0.5f), 2 * hmax + 1);
  if (z_axis && n % 2 != 0) ++n;
  while (!only_235(n)) n += z_axis ? 2 : 1;
  return n;
}

int set_map_grid(const std::vector<MapCoefficient>& refl) {
  int hm = 0, km = 0, lm = 0;
  for (const MapCoefficient& r : refl) {
    hm = std::max(hm, std::abs(r.h));
    km = std::max(km, std::abs(r.k));
    lm = std::max(lm, std::abs(r.l));
  }
  // Equivalents can have larger indices along another axis: take the
  // largest over the operators.
  const MapSymmetry sym = current_map_symmetry();
  for (const MapCoefficient& r : refl)
    for (int j = 1; j <= sym.n_sym; ++j) {
      const int h[3] = {r.h, r.k, r.l};
      int o[3];
      apply_operator_to_indices(sym, j, h, o);
      hm = std::max(hm, std::abs(o[0]));
      km = std::max(km, std::abs(o[1]));
      lm = std::max(lm, std::abs(o[2]));
    }
  mapgrid.nx = map_grid_count(cellmet.a, mapgrid.grid_spacing, hm, false);
  mapgrid.ny = map_grid_count(cellmet.b, mapgrid.grid_spacing, km, false);
  mapgrid.nz = map_grid_count(cellmet.c, mapgrid.grid_spacing, lm, true);
  // The counts are already stored in mapgrid when this returns -1, so a caller must not take them
  // as accepted.
  if (mapgrid.nx > 150) {
    listing_blank();
    listing_line("  nx greater than 150. Increase array inut in subroutine outpuf of fft modul");
    listing_line("  or increase the grid value");
    return -1;
  }
  return 0;
}

namespace {

struct Lookup {
  bool on = false;
  int k_mult = 0, l_mult = 0;
};
Lookup lookup;

}  // namespace

// Each index triple gets one number, equal for a reflection and its Friedel mate because of the
// absolute value. With hmax 1, kmax 2 and lmax 3 the multipliers are 35 and 7, the table has 52
// entries, and (1, -2, 3) falls on 24.
void prepare_patterson_lookup(int hmax, int kmax, int lmax) {
  lookup.on = true;
  lookup.l_mult = 2 * lmax + 1;
  lookup.k_mult = (2 * kmax + 1) * lookup.l_mult;
  hkl_index_table.assign(static_cast<std::size_t>(hmax * lookup.k_mult + kmax * lookup.l_mult + lmax), 0);
}

void clear_patterson_lookup() { lookup = Lookup{}; }

// The second part is 0 because Patterson coefficients carry no phase. e and f must be as long as
// hkl where the kind uses them.
std::vector<MapCoefficient> patterson_coefficients(PattersonKind kind, const std::vector<std::array<int, 3>>& hkl,
                                                   const std::vector<float>& e, const std::vector<float>& f) {
  std::vector<MapCoefficient> out;
  for (std::size_t i = 0; i < hkl.size(); ++i) {
    float v = 0.0f;
    switch (kind) {
      case PattersonKind::ESquared: v = e[i] * e[i]; break;
      case PattersonKind::FSquared: v = f[i] * f[i]; break;
      case PattersonKind::EF: v = e[i] * f[i]; break;
    }
    out.push_back({hkl[i][0], hkl[i][1], hkl[i][2], v, 0.0f});
  }
  return out;
}

int write_map_coefficients(const std::vector<MapCoefficient>& refl) {
  const int unit = coefficient_unit();
  if (io::rewind_unit(unit) != io::kOk) return -1;
  const MapSymmetry sym = current_map_symmetry();
  int tr[kMaxStoredOps][3];
  // Translations become whole twelfths; the added 0.1 keeps a third stored as 0.3333 from being
  // cut to 3 instead of 4.
  for (int j = 0; j < sym.n_sym; ++j)
    for (int a = 0; a < 3; ++a) tr[j][a] = static_cast<int>(12.0f * sym.trn[j][a] + 0.1f);
  std::int32_t codes[100]{};
  float pairs[200]{};
  int in_record = 0, count = 0;
  double sum = 0.0;
  mapsect.hmax = mapsect.kmax = mapsect.lmax = 0;
  std::vector<std::byte> record(1200);
  auto flush = [&]() {
    std::memcpy(record.data(), codes, 400);
    std::memcpy(record.data() + 400, pairs, 800);
    return io::write_record(unit, record.data(), record.size()) == io::kOk;
  };
  const int half[3] = {mapgrid.nx / 2, mapgrid.ny / 2, mapgrid.nz / 2};
  int number = 0;
  for (const MapCoefficient& r : refl) {
    ++number;
    std::vector<std::int32_t> seen;
    for (int j = 1; j <= sym.n_sym; ++j) {
      const int h[3] = {r.h, r.k, r.l};
      int o[3];
      apply_operator_to_indices(sym, j, h, o);
      const int sigma = (o[2] < 0 || (o[2] == 0 && o[0] < 0) || (o[2] == 0 && o[0] == 0 && o[1] < 0)) ? -1 : 1;
      // Unlike pack_map_code, this offset also adds 256 to h, so unpack_map_code does not fit
      // these codes.
      const std::int32_t code = (o[0] * 262144 + o[1] * 512 + o[2]) * sigma + 67240192;
      if (lookup.on && j == 1) {
        const int at = std::abs(o[0] * lookup.k_mult + o[1] * lookup.l_mult + o[2]);
        // Filled before the grid test below, so dropped reflections are found too. The sign tells
        // whether the indices were inverted, and 0 marks an empty entry.
        if (at != 0 && at <= static_cast<int>(hkl_index_table.size()))
          hkl_index_table[static_cast<std::size_t>(at - 1)] = sigma * number;
      }
      if (std::abs(o[0]) >= half[0] || std::abs(o[1]) >= half[1] || std::abs(o[2]) >= half[2]) continue;
      // Operators can map a reflection onto itself or its Friedel mate; writing it twice would
      // double its share in the map.
      if (std::find(seen.begin(), seen.end(), code) != seen.end()) continue;
      seen.push_back(code);
      mapsect.hmax = std::max(mapsect.hmax, o[0]);
      mapsect.kmax = std::max(mapsect.kmax, o[1]);
      mapsect.lmax = std::max(mapsect.lmax, o[2]);
      // The shift is brought to 1..12 so that t + 3 stays inside the table: a product of 5
      // twelfths gives -5, then 7, a turn of 210 degrees.
      int t = -(r.h * tr[j - 1][0] + r.k * tr[j - 1][1] + r.l * tr[j - 1][2]) % 12;
      if (t <= 0) t += 12;
      const float s = shift_table(t), c = shift_table(t + 3);
      const float a2 = c * r.a - s * r.b;
      // Changing to the Friedel mate conjugates the coefficient, so the sign applies to this part
      // alone.
      const float b2 = static_cast<float>(sigma) * (s * r.a + c * r.b);
      sum += std::sqrt(static_cast<double>(a2) * a2 + static_cast<double>(b2) * b2);
      codes[in_record] = code;
      pairs[2 * in_record] = a2;
      pairs[2 * in_record + 1] = b2;
      ++count;
      if (++in_record == 100) {
        if (!flush()) return -1;
        in_record = 0;
      }
    }
  }
  // The last record is written at full length, with values of the previous record possibly left
  // behind its own; ncoef tells how many coefficients count.
  if (in_record > 0 && !flush()) return -1;
  mapgrid.ncoef = count;
  mapsect.scale = sum > 0.0 ? static_cast<float>(3000.0 / sum) : 1.0f;
  io::rewind_unit(unit);
  return 0;
}

namespace {

std::string row(std::string_view content) { return "  I" + fixed_text(content, 74) + "I"; }
std::string empty_row() { return row(""); }

}  // namespace

// The index limits printed here come from write_map_coefficients, so that must have run before.
void print_map_header_top(int n_reflections) {
  std::string symbol = fixed_text(symblock.symbol(), 16);
  to_upper_case(symbol, 16);
  listing_line("  +" + std::string(74, '-') + "+");
  listing_line(row("  Space group symbol" + std::string(26, ' ') + symbol));
  listing_line(empty_row());
  listing_line(row("  Unit cell parameters                      " + ff::f(cellmet.a, 8, 3) + ff::f(cellmet.b, 8, 3) +
                   ff::f(cellmet.c, 8, 3)));
  listing_line(row(std::string(44, ' ') + ff::f(cellmet.alpha, 8, 3) + ff::f(cellmet.beta, 8, 3) +
                   ff::f(cellmet.gamma, 8, 3)));
  listing_line(empty_row());
  // The spacing of the grid the map uses: the counts follow the indices
  // and the 2, 3, 5 rule, so the largest edge / count, not the step asked.
  const double used = std::max({mapgrid.nx > 0 ? cellmet.a / mapgrid.nx : 0.0, mapgrid.ny > 0 ? cellmet.b / mapgrid.ny : 0.0,
                                mapgrid.nz > 0 ? cellmet.c / mapgrid.nz : 0.0});
  listing_line(row("  Grid spacing (in angstrom) is approximately   " + std::string(9, ' ') +
                   ff::f(used > 0.0 ? used : mapgrid.grid_spacing, 6, 3)));
  listing_line(empty_row());
  listing_line(row("  Maximum h, k, l value                      " + ff::i(mapsect.hmax, 7) + ff::i(mapsect.kmax, 8) +
                   ff::i(mapsect.lmax, 8)));
  listing_line(empty_row());
  listing_line(row("  Number of grid points along X, Y, Z        " + ff::i(mapgrid.nx, 7) + ff::i(mapgrid.ny, 8) +
                   ff::i(mapgrid.nz, 8)));
  listing_line(empty_row());
  listing_line(row("  Number of independent reflections input" + std::string(13, ' ') + ff::i(n_reflections, 6)));
  listing_line(empty_row());
}

void print_map_header_bottom() {
  listing_line(row("  Number of reflections in one hemisphere" + std::string(13, ' ') + ff::i(mapgrid.ncoef, 6)));
  listing_line(empty_row());
  listing_line(row("  Scale                                      " + std::string(9, ' ') + ff::f(mapsect.scale, 6, 3)));
  listing_line("  +" + std::string(74, '-') + "+");
}

}  // namespace pulx
