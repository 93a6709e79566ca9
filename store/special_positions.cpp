/*
 * Finds the symmetry elements that pass through a position, moves the position exactly onto them
 * and derives which coordinates and displacement parameters stay free. setup_cell_metric must run
 * first, because the distances that decide whether an image coincides with its source come from
 * the metric in `specmet`. speclib then drives the work: site_symmetry collects the operators and
 * averages the images, and the two restriction routines turn those operators into parameter codes.
 * The remaining routines prepare the cell and symmetry data for maps, find polar axes and read
 * atom lines, taking missing occupancies from the site symmetry.
 */
#include "store/special_positions.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/fixed_format.h"
#include "core/plain_number.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/reflection_list.h"
#include "store/origin_translations.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"
#include "store/symmetry_tables.h"

namespace pulx {

SpecMet specmet{};
Polarity polarity{};
GridMet gridmet{};

// Setting setup_flag to -1 is what lets the next setup_cell_metric compute again. Without this
// call a changed cell or space group would go on using the old metric, centring count and polar
// axes.
void reset_specmet() {
  specmet = SpecMet{};
  specmet.setup_flag = -1;
  polarity = Polarity{};
  gridmet = GridMet{};
}

namespace {

// Resets the blocks at program start. The object stands after the three globals, so they are
// initialised before its constructor writes to them.
struct Init {
  Init() { reset_specmet(); }
} init;

// Nine parameters of five characters each; build_restriction_text keeps this width.
std::string g_restriction_text(45, ' ');

// Centring vectors of speclib per lattice number (p a b c i f r).  The R
// values are the program's 0.6666 and 0.3333.
const float kCentring[7][4][3] = {
    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0.5f, 0.5f}, {0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0.5f, 0, 0.5f}, {0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0.5f, 0.5f, 0}, {0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, {0, 0, 0}},
    {{0, 0, 0}, {0.5f, 0.5f, 0}, {0, 0.5f, 0.5f}, {0.5f, 0, 0.5f}},
    {{0, 0, 0}, {0.6666f, 0.3333f, 0.3333f}, {0.3333f, 0.6666f, 0.6666f}, {0, 0, 0}},
};

// Codes of the 32 proper rotations and their orders; 33..64 are the
// negated matrices with negated orders.
const int kElementCodes[32] = {273,   139537, 140563, 65697, 16545, 131857, 135961, 2132,
                               32852, 8977,   9498,   4875,  1290,  4362,   1291,   4378,
                               131338, 136458, 673,   8276,  43092, 82593,  140,    98,
                               33890, 6284,   17506,  69772, 49250, 67724,  139545, 131859};
const int kElementOrders[32] = {1, 2, 2, 4, 4, 2, 2, 4, 4, 2, 3, 3, 4, 4, 6, 6,
                                2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2};

// Packs a matrix of 0, 1 and -1 into 18 bits: bit e marks a non-zero element, counted row by row,
// and bit e+9 marks it negative. The identity sets bits 0, 4 and 8, giving 1+16+256 = 273. Other
// element values would be coded as if they were 0.
int matrix_code(const int m[3][3]) {
  int code = 0;
  for (int e = 0; e < 9; ++e) {
    const int v = m[e / 3][e % 3];
    if (v == 1) code += 1 << e;
    if (v == -1) code += (1 << e) + (1 << (e + 9));
  }
  return code;
}

// Unpacks, negates and packs again, so zeros gain no sign bit. The identity 273 becomes 273 + 512
// x 273 = 140049, the inversion.
int negated_code(int code) {
  int m[3][3];
  for (int e = 0; e < 9; ++e) {
    const bool set = code & (1 << e);
    const bool neg = code & (1 << (e + 9));
    m[e / 3][e % 3] = set ? (neg ? -1 : 1) : 0;
  }
  for (auto& row : m)
    for (int& v : row) v = -v;
  return matrix_code(m);
}

// Signed matrix of a recorded site operator (sign x operator number).
void signed_matrix(int signed_op, int m[3][3]) {
  const int k = std::abs(signed_op);
  const int s = signed_op < 0 ? -1 : 1;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = s * symblock.sym_rot[k - 1][i][j];
}

// Sends the weights 3, 11 and 13, standing for x, y and z, through the sum of the site's matrices,
// the identity included. What survives shows the form of the averaged coordinates. For a twofold
// axis along y the sums are 0, 22 and 0; divided by the order 2 they give 0, 11, 0, hence the
// codes 0, 2, 0: only y is free.
void coordinate_restrictions(const SiteOps& ops, int order, int codes[10]) {
  static const int D[3] = {3, 11, 13};
  int w[3] = {3, 11, 13};
  const bool general = ops.count == 1 && ops.op[0] == 1;
  if (!general)
    for (int n = 0; n < ops.count; ++n) {
      int m[3][3];
      signed_matrix(ops.op[n], m);
      for (int i = 0; i < 3; ++i) w[i] += 3 * m[i][0] + 11 * m[i][1] + 13 * m[i][2];
    }
  // The division is done for all three or for none, since dividing only some would destroy the
  // ratios compared below. For x,2x,z on a mirror the sums 11, 22, 26 stay as they are, because 11
  // is odd.
  bool divisible = true;
  for (int i = 0; i < 3; ++i)
    if (w[i] != 0 && w[i] % order != 0) divisible = false;
  if (divisible)
    for (int& v : w) v /= order;
  // A common sign carries no information, so the first non-zero sum is made positive before the
  // comparison.
  for (int i = 0; i < 3; ++i)
    if (w[i] != 0) {
      if (w[i] < 0)
        for (int& v : w) v = -v;
      break;
    }
  int t[3] = {0, 0, 0};
  static const int factors[3] = {-1, 1, 2};
  // Looks for coordinates tied by a factor of -1, 1 or 2 in either direction. An x,x,0 site gives
  // 7, 7, 0; both marks become 1 and the sums are rewritten as 3, 3, 0, so y is coded as x.
  for (int i = 0; i < 2; ++i) {
    if (t[i] != 0 || w[i] == 0) continue;
    bool related = false;
    for (int j = i + 1; j < 3; ++j)
      for (int f : factors) {
        if (w[j] == f * w[i]) {
          t[j] = f;
          t[i] = 1;
          related = true;
          break;
        }
        if (w[i] == f * w[j]) {
          t[i] = f;
          t[j] = 1;
          related = true;
          break;
        }
      }
    if (related) {
      // The reference is the coordinate with mark 1 (the first one): when
      // the first marked coordinate is the double of another (x = 2y),
      // taking it as the reference would code x as twice itself.
      int r = 0;
      while (r < 3 && t[r] != 1) ++r;
      for (int k = 0; k < 3; ++k)
        if (t[k] != 0) w[k] = D[r] * t[k];
    }
  }
  static const int allowed[10] = {0, 3, -3, 6, 11, -11, 22, 13, -13, 26};
  // A sum that matches no single coordinate, its negative or its double is treated as free.
  for (int i = 0; i < 3; ++i)
    if (std::find(std::begin(allowed), std::end(allowed), w[i]) == std::end(allowed)) w[i] = D[i];
  int c[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = 0;
    if (w[i] == 0) continue;
    for (int m = 0; m < 3; ++m) {
      if (w[i] == D[m]) { c[i] = m + 1; break; }
      if (w[i] == 2 * D[m]) { c[i] = 20 + m + 1; break; }
      if (w[i] == -D[m]) { c[i] = -(m + 1); break; }
    }
  }
  // A negative code needs a partner holding the matching positive code; alone it would refer to a
  // parameter that nobody carries, so it is made positive.
  for (int i = 0; i < 3; ++i)
    if (c[i] < 0) {
      bool has = false;
      for (int k = 0; k < 3; ++k)
        if (c[k] == -c[i]) has = true;
      if (!has) c[i] = -c[i];
    }
  // An undivided sum can leave a free z as 26 and so as code 23. In the mirror example above this
  // turns 1, 21, 23 into 1, 21, 3.
  if (c[2] == -3 || c[2] == 23) c[2] = 3;
  for (int i = 0; i < 3; ++i) codes[i] = c[i];
}

// Averages the displacement tensor over the site group symbolically: row p holds the weights with
// which the six original components enter component p. A zero row means the component must vanish,
// and proportional rows mean linked components. For a twofold axis along y the rows of U23 and U12
// cancel, giving the codes 4, 5, 6, 0, 8, 0.
void displacement_restrictions(const SiteOps& ops, int codes[10]) {
  // U11 U22 U33 U23 U13 U12 as tensor positions.
  static const int P[6][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
  std::vector<std::array<int, 9>> mats;
  mats.push_back({1, 0, 0, 0, 1, 0, 0, 0, 1});
  const bool general = ops.count == 1 && ops.op[0] == 1;
  if (!general)
    for (int n = 0; n < ops.count; ++n) {
      int m[3][3];
      signed_matrix(ops.op[n], m);
      std::array<int, 9> a;
      for (int e = 0; e < 9; ++e) a[e] = m[e / 3][e % 3];
      mats.push_back(a);
    }
  double row[6][6] = {};
  for (int p = 0; p < 6; ++p)
    for (int q = 0; q < 6; ++q) {
      const int a = P[p][0], b = P[p][1], r = P[q][0], s = P[q][1];
      long sum = 0;
      for (const auto& R : mats) {
        sum += R[3 * a + r] * R[3 * b + s];
        // The tensor is symmetric, so an off-diagonal component enters twice, once as rs and once
        // as sr.
        if (r != s) sum += R[3 * a + s] * R[3 * b + r];
      }
      row[p][q] = static_cast<double>(sum);
      if (symblock.crystal_system == 5 && q >= 3) row[p][q] *= 2.0;
    }
  int raw[6];
  for (int p = 0; p < 6; ++p) {
    bool zero = true;
    for (int q = 0; q < 6; ++q)
      if (row[p][q] != 0.0) zero = false;
    if (zero) {
      raw[p] = 0;
      continue;
    }
    raw[p] = p + 1;
    static const double factors[4] = {1.0, -1.0, 2.0, 0.5};
    bool done = false;
    // Only earlier, non-zero components serve as references, so a link points backwards and the
    // first match wins. The link is kept as k, -k, 20+k or 10+k for the factors 1, -1, 2 and 0.5.
    for (int q = 0; q < p && !done; ++q) {
      if (raw[q] == 0) continue;
      for (int fi = 0; fi < 4 && !done; ++fi) {
        bool prop = true;
        for (int c = 0; c < 6; ++c)
          if (std::fabs(row[p][c] - factors[fi] * row[q][c]) > 1e-9) prop = false;
        if (!prop) continue;
        const int k = q + 1;
        raw[p] = fi == 0 ? k : fi == 1 ? -k : fi == 2 ? 20 + k : 10 + k;
        done = true;
      }
    }
  }
  for (int p = 0; p < 6; ++p) {
    const int r = raw[p];
    // Moves the component numbers 1..6 behind the three coordinates, to 4..9, while keeping the
    // marks for sign, double and half. Half of U11 is 11 here and becomes 14.
    int code;
    if (r == 0) code = 0;
    else if (r >= 20) code = 20 + (r - 20) + 3;  // twice parameter r-20
    else if (r >= 10) code = 10 + (r - 10) + 3;  // half of parameter r-10
    else if (r < 0) code = r - 3;
    else code = r + 3;
    if (p == 5 && code >= 4 && code <= 6) code += 10;  // U12 is half of U11, U22 or U33
    codes[3 + p] = code;
  }
}

// The ranges are tested from the top down, as 20 and above also satisfies the test for 10. Code 21
// prints " x*2 ", 14 prints "11/2 " and -1 prints " -x  ".
void build_restriction_text(const int codes[10]) {
  static const char* names[9] = {" x", " y", " z", "11", "22", "33", "23", "13", "12"};
  std::string text;
  for (int p = 0; p < 9; ++p) {
    const int c = codes[p];
    std::string f;
    if (c == 0) {
      f = "  0  ";
    } else if (c >= 20) {
      f = std::string(names[c - 21]) + "*2 ";
    } else if (c >= 10) {
      f = std::string(names[c - 11]) + "/2 ";
    } else if (c < 0) {
      f = p < 3 ? std::string(" -") + names[-c - 1][1] + "  " : std::string("-") + names[-c - 1] + "  ";
    } else {
      f = std::string(" ") + names[c - 1] + "  ";
    }
    text += ff::pad(f, 5);
  }
  g_restriction_text = text;
}

}  // namespace

const std::string& restriction_text() { return g_restriction_text; }

// The vector number c counts from 1, with the zero vector first, and is not checked. A lattice
// number outside 1..7 falls back to primitive.
std::array<float, 3> speclib_centring(int lattice, int c) {
  const int l = (lattice >= 1 && lattice <= 7) ? lattice : 1;
  return {kCentring[l - 1][c - 1][0], kCentring[l - 1][c - 1][1], kCentring[l - 1][c - 1][2]};
}

// The sign acts on the rotation only, so -1 gives -Rx + t, the same form that setup_map_cell
// stores for inverted operators. Operator and centring numbers count from 1, and the result is not
// brought back into the cell.
void apply_symmetry_op(const float xyz[3], int k, int sign, float xyz_out[3], int centring) {
  const auto cv = speclib_centring(symblock.lattice, centring);
  for (int i = 0; i < 3; ++i) {
    float s = 0.0f;
    for (int j = 0; j < 3; ++j) s += static_cast<float>(symblock.sym_rot[k - 1][i][j]) * xyz[j];
    xyz_out[i] = symblock.sym_trn[k - 1][i] + cv[i] + static_cast<float>(sign) * s;
  }
}

// Finds the shortest vector from x to any lattice translate of y among eight candidates and
// returns its length in cell-edge units. Rounding each axis alone is not enough in an oblique
// cell: with a = b = 1 and gamma = 120 degrees, (0.4, -0.4) has squared length 0.48, but (0.4,
// 0.6) has 0.28.
float reduced_difference(const float x[3], const float y[3], float d[3]) {
  float cand[3][2];
  for (int i = 0; i < 3; ++i) {
    const float dd = y[i] - x[i];
    // A raw difference of 0.9 gives the two candidates -0.1 and 0.9.
    const float r = dd - std::nearbyint(dd) ;
    cand[i][0] = r;
    cand[i][1] = r > 0.0f ? r - 1.0f : r + 1.0f;
  }
  // The squared lengths are compared (one square root at the end; the
  // root is monotonic, so the shortest is the same).  The metric is read
  // once: d may point anywhere, so the compiler would read it again after
  // every store.
  const float g11 = specmet.g11, g22 = specmet.g22, g33 = specmet.g33;
  const float g12 = specmet.g12, g13 = specmet.g13, g23 = specmet.g23;
  float best = 99999.9f * 99999.9f;
  int ba = -1, bb = 0, bc = 0;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) {
        const float u = cand[0][a], v = cand[1][b], w = cand[2][c];
        // Rounding can push a tiny squared length below zero, which the square root would turn
        // into a NaN.
        const float q =
            std::max(g11 * u * u + g22 * v * v + g33 * w * w + g12 * u * v + g13 * u * w + g23 * v * w, 0.0f);
        if (q < best) {
          best = q;
          ba = a, bb = b, bc = c;
        }
      }
  // If no candidate beats the start value, as with NaN coordinates, d is left untouched and the
  // large start length is returned. Callers must look at the length before they use d.
  if (ba >= 0) {
    d[0] = cand[0][ba];
    d[1] = cand[1][bb];
    d[2] = cand[2][bc];
  }
  return std::sqrt(best);
}

// Proper rotations get the elements 1..32. Their negatives get 33..64 with a negative order, so
// the inversion is 33 with order -1. When nothing matches, the outputs are not written.
bool element_code(const int m[3][3], int& element, int& signed_order) {
  const int code = matrix_code(m);
  for (int k = 0; k < 32; ++k) {
    if (kElementCodes[k] == code) {
      element = k + 1;
      signed_order = kElementOrders[k];
      return true;
    }
    if (negated_code(kElementCodes[k]) == code) {
      element = k + 33;
      signed_order = -kElementOrders[k];
      return true;
    }
  }
  return false;
}

// Applies the operators, with their inverted forms and centring vectors, and records those that
// bring the position back to itself within the tolerance. The position returned is the mean of the
// original and these images, which puts it exactly on the element.
void site_symmetry(const float position_in[11], float position_out[11], int codes[10], int& count, SiteOps& ops) {
  for (int i = 0; i < 11; ++i) position_out[i] = position_in[i];
  const float x[3] = {position_in[0], position_in[1], position_in[2]};
  float S[3] = {x[0], x[1], x[2]};
  count = 0;
  const int nc = std::max(1, specmet.n_centring);
  const int signs = symblock.centric == 1 ? 2 : 1;
  for (int b = 1; b <= nc; ++b)
    for (int si = 0; si < signs; ++si) {
      const int sign = si == 0 ? 1 : -1;
      for (int k = 1; k <= symblock.n_sym; ++k) {
        // The untouched position is already in S; counting it again would raise the site order by
        // one.
        if (k == 1 && b == 1 && sign == 1) continue;
        float y[3], d[3];
        apply_symmetry_op(x, k, sign, y, b);
        if (reduced_difference(x, y, d) <= kSamePositionTolerance && count < 48) {
          ops.op[count] = sign * k;
          ++count;
          // x + d is the image shifted by whole cells to lie next to x. For x = 0.49 and an
          // inversion at the origin, the image -0.49 counts as 0.51 and the mean is 0.5; the raw
          // image would have given 0.
          for (int i = 0; i < 3; ++i) S[i] += x[i] + d[i];
        }
      }
    }
  // A general position is recorded as the identity alone, while `count` stays 0. The restriction
  // routines recognise this form and do not add the identity twice.
  if (count == 0) {
    ops.count = 1;
    ops.op[0] = ops.element[0] = ops.order[0] = 1;
  } else {
    ops.count = count;
    for (int n = 0; n < count; ++n) {
      int m[3][3];
      signed_matrix(ops.op[n], m);
      // A matrix outside the element table ends the program, after it has been written to the
      // listing.
      if (!element_code(m, ops.element[n], ops.order[n])) {
        std::ostringstream os;
        os << " stop speclib - xdepac";
        for (auto& row : m)
          for (int v : row) os << ' ' << v;
        os << ' ' << matrix_code(m);
        listing_line(os.str());
        io::console_line("speclib - xdepac");
        std::exit(1);
      }
    }
    for (float& v : S) v /= static_cast<float>(count + 1);
  }
  position_out[0] = S[0];
  position_out[1] = S[1];
  position_out[2] = S[2];
  // Slot 10 receives the occupancy factor and codes[9] the site order: one coinciding image gives
  // 0.5 and 2.
  position_out[10] = 1.0f / static_cast<float>(count + 1);
  codes[9] = count + 1;
}

// Returns 1 for a general and -1 for a special position. The mode sets how far the work goes: up
// to 1 finds the site only and leaves the codes at 1..9, 2 adds the restrictions, and 3 or more
// also renews the text. At lower modes restriction_text() still shows an earlier position.
int speclib(SiteOps& ops, const float position_in[11], float position_out[11], int codes[10], int atom_type,
            int atom_serial, int header_flag, int mode) {
  (void)atom_type;
  (void)atom_serial;
  (void)header_flag;
  for (int i = 0; i < 9; ++i) codes[i] = i + 1;
  codes[9] = 1;
  int count = 0;
  site_symmetry(position_in, position_out, codes, count, ops);
  const int order = count + 1;
  if (order <= 1) {
    if (mode > 2) build_restriction_text(codes);
    return 1;
  }
  if (mode > 1) {
    coordinate_restrictions(ops, order, codes);
    displacement_restrictions(ops, codes);
  }
  if (mode > 2) build_restriction_text(codes);
  return -1;
}

PositionSite site_of_position(const float xyz[3], int mode) {
  PositionSite s;
  float in[11]{};
  for (int k = 0; k < 3; ++k) in[k] = xyz[k];
  in[10] = 1.0f;
  s.kind = speclib(s.ops, in, s.out, s.codes, 0, 0, 0, mode);
  return s;
}

PositionSite site_of_atom(int i, int mode) {
  const auto& c = atomlist.coord[static_cast<std::size_t>(i)];
  const float xyz[3] = {c[0], c[1], c[2]};
  return site_of_position(xyz, mode);
}

// Changes the stored atom: the averaged coordinates replace the old ones and slot 4 becomes the
// reciprocal of the site order, whatever it held before.
int place_atom_on_site(int i, int mode) {
  const PositionSite s = site_of_atom(i, mode);
  auto& c = atomlist.coord[static_cast<std::size_t>(i)];
  for (int k = 0; k < 3; ++k) c[static_cast<std::size_t>(k)] = s.out[k];
  c[4] = 1.0f / static_cast<float>(s.order());
  return s.order();
}

// An axis is polar when its matrix column, summed over the operators, equals their number. With a
// twofold axis along y the y column sums to 2 and the x and z columns to 0, so the code is 10. A
// centrosymmetric group has none, since inversion fixes the origin.
void find_polar_axes() {
  polarity = Polarity{};
  if (symblock.centric == 0) {
    for (int j = 0; j < 3; ++j) {
      int sum = 0;
      for (int k = 0; k < symblock.n_sym; ++k)
        for (int i = 0; i < 3; ++i) sum += symblock.sym_rot[k][i][j];
      polarity.axis[j] = (sum == symblock.n_sym) ? 1 : 0;
    }
  }
  polarity.code = 100 * polarity.axis[0] + 10 * polarity.axis[1] + polarity.axis[2];
}

void setup_cell_metric() {
  // Later calls do nothing until reset_specmet lowers the flag.
  if (specmet.setup_flag > 0) return;
  const float ca = std::cos(cellmet.alpha * kDegToRad);
  const float cb = std::cos(cellmet.beta * kDegToRad);
  const float cg = std::cos(cellmet.gamma * kDegToRad);
  specmet.g11 = cellmet.a * cellmet.a;
  specmet.g22 = cellmet.b * cellmet.b;
  specmet.g33 = cellmet.c * cellmet.c;
  // The factor 2 of the cross terms is included here, so reduced_difference adds each product
  // once.
  specmet.g12 = 2.0f * cellmet.a * cellmet.b * cg;
  specmet.g13 = 2.0f * cellmet.a * cellmet.c * cb;
  specmet.g23 = 2.0f * cellmet.b * cellmet.c * ca;
  static const int centrings[7] = {1, 2, 2, 2, 2, 4, 3};
  specmet.n_centring = (symblock.lattice >= 1 && symblock.lattice <= 7) ? centrings[symblock.lattice - 1] : 1;
  find_polar_axes();
  // The flag is raised before origin_translations, so a call back into this routine would return
  // at once.
  specmet.setup_flag = 2;
  origin_translations();
}

void warn_floating_origin() {
  if (polarity.code == 0) return;
  std::string axes;
  for (int j = 0; j < 3; ++j) axes += polarity.axis[j] ? "xyz"[j] : ' ';
  listing_line(" *** warning *** freely floating origin along " + axes);
}

// Prepares the cell, index limits, metric and atom count for the map routines. It copies from
// `cellmet`, `reflhead` and `species`, so these must be filled first.
void setup_map_cell() {
  build_symmetry_tables();
  cellpar.a = cellmet.a;
  cellpar.b = cellmet.b;
  cellpar.c = cellmet.c;
  cellpar.alpha = cellmet.alpha;
  cellpar.beta = cellmet.beta;
  cellpar.gamma = cellmet.gamma;
  // The index limits of the reflection set (list-7 head, `jobopts`).
  mapsect.hmax = reflhead.hmax;
  mapsect.kmax = reflhead.kmax;
  mapsect.lmax = reflhead.lmax;
  reciprocal_cell();
  // The angles are used here without kDegToRad, unlike in setup_cell_metric, so they must be in
  // radians by now. Keep this after reciprocal_cell.
  const float ca = std::cos(cellpar.alpha), cb = std::cos(cellpar.beta), cg = std::cos(cellpar.gamma);
  gridmet.metric[0] = cellpar.a * cellpar.a;
  gridmet.metric[1] = cellpar.b * cellpar.b;
  gridmet.metric[2] = cellpar.c * cellpar.c;
  gridmet.metric[3] = 2.0f * cellpar.a * cellpar.b * cg;
  gridmet.metric[4] = 2.0f * cellpar.a * cellpar.c * cb;
  gridmet.metric[5] = 2.0f * cellpar.b * cellpar.c * ca;
  gridmet.lattice_points = symblock.lattice_points;
  float z = 0.0f;
  // No group or no lattice in force: no count per asymmetric unit.
  if (symblock.n_sym > 0 && symblock.lattice_points > 0.0f)
    z = static_cast<float>(species.n_atoms_total) / equivalent_positions_per_cell();
  gridmet.atoms_per_asu = z;
  // The nearest integer to Z + 1/2, halves to the even neighbour: the map
  // interpretation looks for that many atoms, one more than Z for a
  // fractional Z and for an odd one (Z = 1 gives 2, 2.25 gives 3, 2 gives 2).
  symblock.n_asym_atoms = static_cast<int>(std::nearbyint(z + 0.5f));
  if (symblock.centric == 1) {
    const int ns = symblock.n_sym;
    // Appends -R with the same translation behind the n_sym stored operators, as far as the table
    // reaches. n_sym itself is unchanged, so a repeated call writes the same entries again.
    for (int k = 1; k <= ns && ns + k <= kMaxSymOps; ++k)
      for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) symblock.rot(ns + k, i, j) = -symblock.rot(k, i, j);
        symblock.trn(ns + k, i) = symblock.trn(k, i);
      }
  }
}

// Works in place, since the write index never passes the read index. "a b c" becomes "abc"
// followed by two blanks, and 3 is returned.
int remove_blanks(char* text, int length) {
  int n = 0;
  for (int i = 0; i < length; ++i)
    if (text[i] != ' ') text[n++] = text[i];
  for (int i = n; i < length; ++i) text[i] = ' ';
  return n;
}

// Reads atom lines until the input ends (1), a first word longer than two characters appears (0)
// or a value is bad (-1). In the last two cases next_line stays on the line that stopped the
// reading, and the atoms already added remain in the list.
int read_partial_atoms(const std::vector<std::string>& lines, std::size_t& next_line,
                       std::vector<PartialAtom>& atoms) {
  while (next_line < lines.size()) {
    std::string line = lines[next_line];
    for (char& c : line)
      if (c == ',') c = ' ';
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) {
      ++next_line;
      continue;
    }
    if (word.size() > 2) return 0;
    // x, y, z within +-10 (fractions: any real atom lies within) and an
    // optional occupancy from 0 to 1, each a plain decimal number.
    std::vector<float> v;
    std::string tok;
    while (in >> tok) {
      double f = 0.0;
      if (!read_plain_number(tok, f)) return -1;
      const double limit = v.size() < 3 ? 10.0 : 1.0;
      // The count of values read so far selects the range: the first three are coordinates, later
      // ones must lie in 0..1. A fifth value passes here but fails the size test below.
      if (f < (v.size() < 3 ? -limit : 0.0) || f > limit) return -1;
      v.push_back(static_cast<float>(f));
    }
    if (v.size() != 3 && v.size() != 4) return -1;
    PartialAtom a{ff::pad(word, 2), v[0], v[1], v[2], 1.0f};
    if (v.size() == 4) {
      a.occupancy = v[3];
    } else {
      float in11[11] = {a.x, a.y, a.z}, out11[11];
      int codes[10];
      SiteOps ops;
      // Mode 1 is enough for the occupancy. An atom on an inversion centre alone gets 0.5; the
      // averaged position is dropped and the coordinates stay as read.
      speclib(ops, in11, out11, codes, 0, 0, 0, 1);
      a.occupancy = out11[10];
    }
    atoms.push_back(a);
    ++next_line;
  }
  return 1;
}

}  // namespace pulx
