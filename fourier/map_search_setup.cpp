/*
 * Translates the space group in symblock and the cell in cellmet into the tables in mapsearch that
 * the peak search and its symmetry merge read. It must therefore run before the search, and again
 * whenever the symmetry, cell or merge distance changes. The half-map flag depends on symmetry
 * alone, while the metric and tolerances depend on the cell and merge distance.
 */
#include "fourier/map_search_setup.h"

#include <cmath>
#include <cstdlib>

#include "core/listing.h"
#include "core/run_blocks.h"
#include "fourier/fourier_blocks.h"
#include "numeric/map_blocks.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace pulx {

namespace {

// A row of an operator that keeps its own axis: one term, +-axis.
bool diagonal(int n) {
  for (int i = 1; i <= 3; ++i) {
    // A row such as x - y, with the codes 1 and -2, fails on its second term.
    if (std::abs(symblock.rows(1, i, n)) != i || symblock.rows(2, i, n) != 0) return false;
  }
  return true;
}

}  // namespace

void map_search_setup() {
  MapSearchSym& m = mapsearch;
  const int lattice = symblock.lattice;  // 1 p, 2 a, 3 b, 4 c, 5 i, 6 f, 7 r
  // apply_symmetry_operator divides by this count, so it must not be zero.
  const int n_sym = std::max(1, static_cast<int>(symblock.n_sym));

  // 1. The half-map flag.
  if (symblock.centric == 1) {
    m.half_map = -1;
  } else {
    // These lattices have a centring vector with y = 1/2, so the upper half of the map repeats the
    // lower one. The vector of lattice 3 leaves y unchanged.
    m.half_map = (lattice == 2 || lattice == 4 || lattice == 5 || lattice == 6) ? 1 : 0;
    for (int n = 2; n <= n_sym && m.half_map == 0; ++n) {
      if (!diagonal(n)) continue;
      const int y = symblock.rows(1, 2, n);
      const float t = symblock.trn_copy(2, n);
      // Both y -> -y and y -> y + 1/2 map the range 0 to 1/2 onto the other half. An operator y ->
      // 1/2 - y does not help, since it takes 0.1 to 0.4 within the same half.
      if (y == -2 && std::fabs(t) < 1.0e-6f) m.half_map = -1;
      else if (y == 2 && std::fabs(t - 0.5f) < 1.0e-6f) m.half_map = 1;
    }
  }

  // 2. Centring kinds and vectors, rotation matrices, N.
  for (auto& v : m.centring) v = {0.0f, 0.0f, 0.0f};
  const std::array<float, 3> a{0.0f, 0.5f, 0.5f}, b{0.5f, 0.0f, 0.5f}, c{0.5f, 0.5f, 0.0f}, i{0.5f, 0.5f, 0.5f};
  switch (lattice) {
    case 2: m.n_centring = 2; m.centring[1] = a; break;
    case 3: m.n_centring = 2; m.centring[1] = b; break;
    case 4: m.n_centring = 2; m.centring[1] = c; break;
    case 5: m.n_centring = 2; m.centring[1] = i; break;
    case 6:
      m.n_centring = 4;
      m.centring[1] = a;
      m.centring[2] = b;
      m.centring[3] = c;
      break;
    case 7:
      m.n_centring = 3;
      m.centring[1] = {1.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f};
      m.centring[2] = {2.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f};
      break;
    default: m.n_centring = 1; break;
  }
  m.n_sym = n_sym;
  for (int n = 1; n <= n_sym; ++n) {
    auto& r = m.rot[static_cast<std::size_t>(n - 1)];
    for (auto& row : r) row = {0.0f, 0.0f, 0.0f};
    for (int row = 1; row <= 3; ++row) {
      for (int s = 1; s <= 2; ++s) {
        const int code = symblock.rows(s, row, n);
        // Zero means no term, and would give the column index -1 below.
        if (code == 0) continue;
        r[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(std::abs(code) - 1)] = code > 0 ? 1.0f : -1.0f;
      }
      m.trn[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(row - 1)] = symblock.trn_copy(row, n);
    }
  }
  // This must agree with the block order in apply_symmetry_operator: 4 operators, an inversion
  // centre and 2 centring vectors give 16 points.
  m.n_ops = n_sym * (1 + (symblock.centric == 1 ? 1 : 0)) * m.n_centring;

  // 3. Metric and merge tolerances.
  const double d2r = 3.14159265358979 / 180.0;
  const double ca = std::cos(cellmet.alpha * d2r), cb = std::cos(cellmet.beta * d2r), cg = std::cos(cellmet.gamma * d2r);
  const double sa = std::sin(cellmet.alpha * d2r), sb = std::sin(cellmet.beta * d2r), sg = std::sin(cellmet.gamma * d2r);
  const double A = cellmet.a, B = cellmet.b, C = cellmet.c;
  const double v = A * B * C * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
  const double d = fouropts.merge_distance;
  // Each tolerance is the merge distance times a reciprocal cell length, the largest fractional
  // shift that a vector of length d can have along that axis. In an oblique cell d / A would be
  // too small and lose true matches. For a rectangular cell with A = 10 and d = 0.5 it is 0.05.
  m.tol = {static_cast<float>(d * B * C * sa / v), static_cast<float>(d * C * A * sb / v),
           static_cast<float>(d * A * B * sg / v)};
  m.d2 = static_cast<float>(d * d);
  m.g = {{{static_cast<float>(A * A), static_cast<float>(A * B * cg), static_cast<float>(A * C * cb)},
          {static_cast<float>(A * B * cg), static_cast<float>(B * B), static_cast<float>(B * C * ca)},
          {static_cast<float>(A * C * cb), static_cast<float>(B * C * ca), static_cast<float>(C * C)}}};

  // 4. The note.
  if (jobopts.print_level > 0 && m.half_map != 0) {
    listing_blank();
    listing_line("   ** since space group symmetry permits, only half the map will be searched **");
  }
}

}  // namespace pulx
