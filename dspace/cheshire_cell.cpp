/*
 * Works out how far a fragment has to be moved along each cell edge before positions repeat under
 * the permitted origin shifts. The crystal system selects trial edges and divisors, polar axes are
 * set to zero, and the result is kept in cheshire as lengths and as fractions of the cell. The
 * report is then printed from those stored values.
 */
#include "dspace/cheshire_cell.h"

#include <cctype>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "store/cell_blocks.h"
#include "store/origin_translations.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

Cheshire cheshire;
void reset_cheshire() { cheshire = Cheshire{}; }

namespace {

// A permissible origin shift of a third of a translation (the shift table
// holds 1/3 and 2/3 as 0.33 and 0.66).
bool origin_shift_of_a_third() {
  // The tolerance of 0.01 accepts the rounded table values; a shift of 0.5 does not match.
  for (int n = 0; n < originsh.count && n < 8; ++n)
    for (int a = 0; a < 3; ++a) {
      const float v = originsh.shift[a][n];
      if (std::fabs(v - 0.33f) < 0.01f || std::fabs(v - 0.66f) < 0.01f) return true;
    }
  return false;
}

}  // namespace

void cheshire_cell() {
  setup_cell_metric();
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(symblock.sg_symbol[0])));
  const int code = polarity.code;
  // The decimal digits of the code stand for a, b and c, and a digit 1 marks that axis as polar.
  // Code 1 gives q = (1, 1, 0), so the c edge of the domain becomes 0.
  const float q[3] = {code / 100 % 10 == 1 ? 0.0f : 1.0f, code / 10 % 10 == 1 ? 0.0f : 1.0f,
                      code % 10 == 1 ? 0.0f : 1.0f};
  const float a = cellmet.a, b = cellmet.b, c = cellmet.c;
  const float g = std::cos(cellmet.gamma * consts.deg_to_rad);
  float edge[3] = {a, b, c};
  float div[3] = {2.0f, 2.0f, 2.0f};
  bool polar_flags = true;
  bool divided = true;
  // The length of a + b when both edges equal a. At gamma = 120 degrees g is -0.5 and hex_a is a
  // itself.
  const float hex_a = std::sqrt(2.0f * a * a * (1.0f + g));
  switch (symblock.crystal_system) {
    case 1:
    case 2:
    case 3:
      break;
    case 4:
      edge[0] = edge[1] = a * std::sqrt(2.0f);
      break;
    case 5: {
      const bool polar_c = code % 10 == 1;
      if ((letter == 'r' && polar_c) || (letter != 'r' && origin_shift_of_a_third())) {
        edge[0] = hex_a;
        // At g = -0.5 the factor is sqrt(7), about 2.646, so after division by 3 the second edge
        // is about 0.882 a.
        edge[1] = hex_a * std::sqrt(5.0f - 4.0f * g);
        div[0] = div[1] = 3.0f;
      } else if (letter == 'r') {
        edge[0] = b;
        edge[1] = std::sqrt(2.0f * b * b * (1.0f + g));
        div[0] = div[1] = 1.0f;
      } else {
        div[0] = div[1] = 1.0f;
      }
      break;
    }
    case 6:
      polar_flags = false;
      // Letter f keeps the divisor 2 on all three axes; other letters keep the full edges.
      if (letter != 'f') div[0] = div[1] = div[2] = 1.0f;
      break;
    default:
      // Neither divisors nor polar flags apply here: the domain is the whole cell and each delta
      // is 1.
      divided = false;
      break;
  }
  // In system 4 with a = 10 the first edge is 14.14 / 2 = 7.07, which makes its delta 0.707.
  if (divided)
    for (int k = 0; k < 3; ++k) edge[k] = (polar_flags ? q[k] : 1.0f) * edge[k] / div[k];
  const float cell[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    cheshire.edge[static_cast<std::size_t>(k)] = edge[k];
    cheshire.delta[static_cast<std::size_t>(k)] = edge[k] / cell[k];
  }
  print_cheshire_cell();
}

void print_cheshire_cell() {
  std::string symbol(symblock.sg_symbol, 16);
  symbol[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(symbol[0])));
  auto three = [](float x, float y, float z) { return ff::f(x, 6, 2) + ff::f(y, 6, 2) + ff::f(z, 6, 2); };
  listing_line("   Space Group:  " + symbol);
  listing_line("          Cell: " + three(cellmet.a, cellmet.b, cellmet.c));
  listing_line(" Cheshire cell: " + three(cheshire.edge[0], cheshire.edge[1], cheshire.edge[2]));
  listing_line("         DELTA: " + three(cheshire.delta[0], cheshire.delta[1], cheshire.delta[2]));
  listing_line(" " + std::string(78, '+'));
  listing_line("");
}

}  // namespace pulx
