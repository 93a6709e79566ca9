/*
 * Builds the symmetry operators of the seven R space groups on rhombohedral axes, and recognises a
 * cell given in that setting. The operators are made from the symbol in symblock and written back
 * there, with their number, the crystal system and the centric flag.
 */
#include "store/rhombohedral_operators.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cmath>
#include <cstring>
#include <string>

#include "store/symblock.h"

namespace pulx {

namespace {

void set_op(int n, const int m[3][3], float t) {
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) symblock.rot(n, i, j) = m[i - 1][j - 1];
    symblock.trn(n, i) = t;
  }
}

}  // namespace

int rhombohedral_axes_operators() {
  SymBlock& sb = symblock;
  std::string text(sb.sg_symbol, 16);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Case is normalised to match the table, so "r -3 M" becomes "R -3 m"; a blank symbol trims to
  // nothing and is refused.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  std::string trimmed = text.substr(0, text.find_last_not_of(' ') + 1);

  std::memset(sb.sym_rot, 0, sizeof sb.sym_rot);
  std::memset(sb.sym_trn, 0, sizeof sb.sym_trn);
  static const int identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  static const int yzx[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  static const int zxy[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  static const int two[3][3][3] = {{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}},   // (-y,-x,-z)
                                   {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},   // (-x,-z,-y)
                                   {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}};  // (-z,-y,-x)
  set_op(1, identity, 0.0f);
  sb.n_sym = 1;
  // Only the seven R groups: any other symbol ("R 32", "R 6", "R 3 m 1")
  // is refused rather than taken for a group of one operator.
  static const char* const kKnown[] = {"R 3", "R -3", "R 3 m", "R 3 c", "R 3 2", "R -3 m", "R -3 c"};
  // A refusal leaves the identity as the one operator, with crystal_system and centric unchanged.
  if (std::find(std::begin(kKnown), std::end(kKnown), trimmed) == std::end(kKnown)) return -1;
  const bool minus3 = text.rfind("R -3", 0) == 0;
  set_op(2, yzx, 0.0f);
  set_op(3, zxy, 0.0f);
  sb.crystal_system = 7;
  sb.centric = minus3 ? 1 : 0;
  // "R 3" and "R -3" have only the threefold operators; the inversion is given by centric, not
  // listed.
  const bool short_form = trimmed.size() == (minus3 ? 4u : 3u);
  if (short_form) {
    sb.n_sym = 3;
    return 0;
  }
  sb.n_sym = 6;
  const bool glide = minus3 ? text.rfind("R -3 c", 0) == 0 : text.rfind("R 3 c", 0) == 0;
  const bool negate = minus3 || text.rfind("R 3 2", 0) == 0;
  const float t = glide ? 0.5f : 0.0f;
  for (int k = 0; k < 3; ++k) {
    int m[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = negate ? two[k][i][j] : -two[k][i][j];
    set_op(4 + k, m, t);
  }
  return 0;
}

void is_rhombohedral_setting(std::string_view symbol, const float cell[6], int& flag) {
  if (symbol.empty()) return;
  if (std::tolower(static_cast<unsigned char>(symbol[0])) != 'r') return;
  // The flag is only ever set, so the caller must clear it first. A cell of 10, 10, 30, 90, 90,
  // 120 leaves it alone, since 10 and 30 differ.
  if (std::fabs(cell[1] - cell[2]) < 0.1f && std::fabs(cell[4] - cell[5]) < 0.1f) flag = 1;
}

}  // namespace pulx
