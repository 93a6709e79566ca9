#include "store/space_group.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string_view>
#include <vector>

#include "core/fixed_format.h"
#include "core/message_box.h"
#include "store/rhombohedral_operators.h"
#include "store/symblock.h"
#include "store/symmetry_tables.h"

namespace pulx {

namespace {

using Mat = std::array<std::array<int, 3>, 3>;
using Vec = std::array<int, 3>;

// Parses an image such as "x-y,-x,z" into an integer matrix.
Mat parse_image(const char* text) {
  Mat m{};
  int row = 0;
  int sign = 1;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case ',': ++row; sign = 1; break;
      case '-': sign = -1; break;
      case '+': sign = 1; break;
      case 'x': m[row][0] = sign; sign = 1; break;
      case 'y': m[row][1] = sign; sign = 1; break;
      case 'z': m[row][2] = sign; sign = 1; break;
      default: break;
    }
  }
  return m;
}

const std::array<Mat, 24>& cubic_matrices() {
  static const std::array<Mat, 24> m = [] {
    const char* t[24] = {"x,y,z",   "x,-y,-z",  "-x,y,-z",  "-x,-y,z",  "z,x,y",    "-z,x,-y",
                         "-z,-x,y", "z,-x,-y",  "y,z,x",    "-y,-z,x",  "y,-z,-x",  "-y,z,-x",
                         "-y,-x,-z", "y,-x,z",  "-y,x,z",   "y,x,-z",   "-x,-z,-y", "-x,z,y",
                         "x,z,-y",  "x,-z,y",   "-z,-y,-x", "z,y,-x",   "z,-y,x",   "-z,y,x"};
    std::array<Mat, 24> r{};
    for (int i = 0; i < 24; ++i) r[i] = parse_image(t[i]);
    return r;
  }();
  return m;
}

const std::array<Mat, 12>& hexagonal_matrices() {
  static const std::array<Mat, 12> m = [] {
    const char* t[12] = {"x,y,z",     "x-y,x,z",   "-y,x-y,z", "-x,-y,z",   "-x+y,-x,z",  "y,-x+y,z",
                         "y,x,-z",    "x,x-y,-z",  "x-y,-y,-z", "-y,-x,-z", "-x,-x+y,-z", "-x+y,y,-z"};
    std::array<Mat, 12> r{};
    for (int i = 0; i < 12; ++i) r[i] = parse_image(t[i]);
    return r;
  }();
  return m;
}

struct PointGroup {
  int key;
  std::vector<int> rotations;  // matrix numbers (negative: negated), or empty for a centric entry
  int partner;                 // centric entries: the non-centric partner
  std::vector<int> generators; // operator indices
  int cls;                     // seminvariant class
};

const std::vector<int> kCubic23 = {1, 4, 2, 3, 5, 9, 7, 12, 8, 10, 6, 11};

std::vector<int> cat(std::vector<int> a, std::initializer_list<int> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<PointGroup>& point_groups() {
  static const std::vector<PointGroup> t = {
      {111, {1}, 0, {1}, 1},
      {711, {1, -2}, 0, {2}, 2},
      {171, {1, -3}, 0, {2}, 3},
      {117, {1, -4}, 0, {2}, 4},
      {211, {1, 2}, 0, {2}, 5},
      {121, {1, 3}, 0, {2}, 6},
      {112, {1, 4}, 0, {2}, 7},
      {277, {1, 2, -3, -4}, 0, {3, 4}, 5},
      {727, {1, 3, -2, -4}, 0, {3, 4}, 6},
      {772, {1, 4, -2, -3}, 0, {3, 4}, 7},
      {222, {1, 4, 2, 3}, 0, {3, 4}, 8},
      {-389, {1, 4, -15, -14}, 0, {3}, 10},
      {411, {1, 4, 15, 14}, 0, {3}, 9},
      {477, {1, 4, 15, 14, -2, -3, -13, -16}, 0, {5, 7}, 9},
      {-373, {1, 4, 2, 3, -13, -16, -14, -15}, 0, {5, 3}, 10},
      {-328, {1, 4, 13, 16, -2, -3, -14, -15}, 0, {5, 3}, 10},
      {422, {1, 4, 2, 3, 13, 16, 14, 15}, 0, {3, 5}, 10},
      {311, {1, 3, 5}, 0, {2}, 15},
      {371, {1, 3, 5, -9, -11, -7}, 0, {4, 2}, 15},
      {317, {1, 3, 5, -10, -8, -12}, 0, {4, 2}, 13},
      {321, {1, 3, 5, 9, 11, 7}, 0, {4, 2}, 11},
      {312, {1, 3, 5, 10, 8, 12}, 0, {4, 2}, 16},
      {-589, {1, 3, 5, -4, -2, -6}, 0, {5}, 16},
      {611, {1, 4, 3, 5, 2, 6}, 0, {5}, 13},
      {677, {1, 4, 3, 5, 2, 6, -9, -11, -7, -10, -8, -12}, 0, {7, 10}, 13},
      {-528, {1, 3, 5, 10, 8, 12, -9, -11, -7, -4, -2, -6}, 0, {7, 4}, 16},
      {-573, {1, 3, 5, 9, 11, 7, -10, -8, -12, -4, -2, -6}, 0, {7, 4}, 11},
      {622, {1, 4, 3, 5, 2, 6, 9, 11, 7, 10, 8, 12}, 0, {7, 10}, 11},
      {231, kCubic23, 0, {2, 5}, 12},
      {-363, cat(kCubic23, {-13, -16, -14, -15, -17, -21, -19, -24, -20, -22, -18, -23}), 0, {5, 14}, 12},
      {432, cat(kCubic23, {13, 16, 14, 15, 17, 21, 19, 24, 20, 22, 18, 23}), 0, {5, 14}, 12},
      {-89, {}, 1, {2}, 8},
      {218, {}, 5, {4, 2}, 8},
      {128, {}, 6, {4, 2}, 8},
      {119, {}, 7, {4, 2}, 8},
      {777, {}, 11, {7, 8, 6}, 8},
      {-289, {}, 18, {5}, 11},
      {418, {}, 13, {6, 3}, 10},
      {484, {}, 17, {10, 11, 13}, 10},
      {-229, {}, 21, {10, 8}, 11},
      {-283, {}, 22, {10, 8}, 11},
      {684, {}, 28, {14, 19, 22}, 11},
      {618, {}, 24, {8, 5}, 11},
      {737, {}, 31, {26, 37, 5}, 12},
      {731, {}, 29, {14, 5}, 12},
  };
  return t;
}

// Glide codes per letter (m a b c n d -> -7..-2) and axis position.
int glide_code(int letter, int axis, int system) {
  static const int first[6][3] = {{1, 1, 1}, {0, 2, 2}, {3, 0, 3}, {4, 4, 0}, {5, 6, 7}, {9, 10, 11}};
  static const int second[6][3] = {{1, 1, 1}, {2, 0, 0}, {3, 3, 0}, {0, 4, 4}, {7, 5, 8}, {11, 0, 12}};
  const int li = letter + 7;  // m 0, a 1, b 2, c 3, n 4, d 5
  if (li < 0 || li > 5) return 0;
  return system <= 3 ? first[li][axis - 1] : second[li][axis - 1];
}

// Translation vectors in 24ths.
const Vec kV[34] = {{0, 0, 0},   {12, 0, 0},  {0, 12, 0},  {0, 0, 12},  {0, 12, 12}, {12, 0, 12}, {12, 12, 0},
                    {12, 12, 12}, {0, 6, 6},  {6, 0, 6},   {6, 6, 0},   {6, 6, 6},   {18, 6, 6},  {0, 0, 4},
                    {0, 0, 6},   {0, 0, 8},   {0, 0, 12},  {0, 0, 16},  {0, 0, 18},  {0, 0, 20},  {18, 6, 0},
                    {18, 12, 6}, {18, 6, 3},  {18, 6, 9},  {0, 18, 0},  {0, 6, 0},   {0, 6, 3},   {6, 0, 0},
                    {0, 12, 6},  {9, 9, 0},   {9, 0, 9},   {0, 9, 9},   {6, 18, 18}, {0, 18, 9}};

const Vec& V(int code) { return kV[code - 1]; }

// Origin-correction table: translation key -> translation code.
int origin_correction(int key) {
  static const int table[78][2] = {
      {2, 26},      {6, 11},      {5, 15},      {7, 26},      {435, 28},    {603, 1},     {453, 28},
      {645, 15},    {747, 26},    {771, 15},    {2287, 30},   {2383, 32},   {2299, 31},   {1622, 11},
      {899, 9},     {1319, 10},   {1209, 10},   {1749, 11},   {954, 9},     {1601, 11},   {898, 9},
      {1221, 10},   {1770, 11},   {955, 9},     {1307, 10},   {2401, 13},   {2547, 13},   {2421, 13},
      {5105, 16},   {7303, 15},   {7205, 15},   {29187, 12},  {29687, 12},  {31662, 12},  {13721, 21},
      {13202, 11},  {13210, 21},  {13691, 22},  {17219, 21},  {17221, 15},  {17223, 23},  {17227, 13},
      {17229, 15},  {17231, 24},  {17721, 24},  {14137, 21},  {14147, 11},  {14164, 21},  {14170, 21},
      {14638, 3},   {14689, 25},  {14692, 26},  {15183, 15},  {15160, 21},  {15185, 13},  {16229, 15},
      {16228, 11},  {16230, 12},  {16729, 15},  {15708, 34},  {17122, 3},   {17149, 3},   {17102, 21},
      {17129, 21},  {17120, 11},  {17148, 11},  {17155, 3},   {17132, 3},   {17135, 21},  {17112, 11},
      {17153, 11},  {17131, 11},  {17603, 3},   {17659, 29},  {17662, 15},  {5204, 14},   {5104, 14},
      {5205, 16}};
  for (const auto& e : table)
    if (e[0] == key) return e[1];
  return 0;
}

// Centring vectors per generator lattice code (a b c f i = 2 3 4 5 6).
const Vec kCentring[5][4] = {
    {{0, 0, 0}, {0, 12, 12}, {0, 0, 0}, {0, 0, 0}},    // a
    {{0, 0, 0}, {12, 0, 12}, {0, 0, 0}, {0, 0, 0}},    // b
    {{0, 0, 0}, {12, 12, 0}, {0, 0, 0}, {0, 0, 0}},    // c
    {{0, 0, 0}, {0, 12, 12}, {12, 0, 12}, {12, 12, 0}}, // f
    {{0, 0, 0}, {12, 12, 12}, {0, 0, 0}, {0, 0, 0}},   // i
};

int mod24(int v) { return ((v % 24) + 24) % 24; }

Mat mul(const Mat& a, const Mat& b) {
  Mat c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

Vec apply(const Mat& r, const Vec& t) {
  Vec v{};
  for (int i = 0; i < 3; ++i) v[i] = r[i][0] * t[0] + r[i][1] * t[1] + r[i][2] * t[2];
  return v;
}


// The centring vectors of a generator lattice code (the zero vector first),
// R on hexagonal axes included.
std::vector<Vec> lattice_centrings(int L) {
  std::vector<Vec> c{{0, 0, 0}};
  if (L >= 2 && L <= 6)
    for (int v = 1; v < 4; ++v)
      if (kCentring[L - 2][v] != Vec{0, 0, 0}) c.push_back(kCentring[L - 2][v]);
  if (L == 7) {
    c.push_back({16, 8, 8});
    c.push_back({8, 16, 16});
  }
  return c;
}

bool is_lattice_translation(const Vec& d, const std::vector<Vec>& centrings) {
  for (const Vec& c : centrings)
    if (mod24(d[0] - c[0]) == 0 && mod24(d[1] - c[1]) == 0 && mod24(d[2] - c[2]) == 0) return true;
  return false;
}

// Every product of two operators is the operator of its rotation, up to a
// lattice translation.
bool closes_modulo_lattice(const std::vector<Mat>& R, const std::vector<Vec>& t, const std::vector<int>& mult,
                           int L) {
  const std::vector<Vec> cen = lattice_centrings(L);
  const int n = static_cast<int>(R.size());
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const int k = mult[a * n + b];
      const Vec rt = apply(R[a], t[b]);
      const Vec d{rt[0] + t[a][0] - t[k][0], rt[1] + t[a][1] - t[k][1], rt[2] + t[a][2] - t[k][2]};
      if (!is_lattice_translation(d, cen)) return false;
    }
  return true;
}

const Mat kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

Mat negated(Mat m) {
  for (auto& row : m)
    for (int& e : row) e = -e;
  return m;
}

int det(const Mat& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Smallest k <= 6 with m^k = 1, 0 when there is none.
int rotation_order(const Mat& m) {
  Mat p = m;
  for (int k = 1; k <= 6; ++k) {
    if (p == kIdentity) return k;
    p = mul(p, m);
  }
  return 0;
}

// A proper rotation of order o about u, turning anticlockwise seen from
// the tip of u (the sense that 31, 41, 61 ... refer to).
bool is_rotation_about(const Mat& m, const Vec& u, int o) {
  if (det(m) != 1 || apply(m, u) != u || rotation_order(m) != o) return false;
  if (o <= 2) return true;
  for (int i = 0; i < 3; ++i) {
    Vec v{0, 0, 0};
    v[i] = 1;
    const Vec w = apply(m, v);
    const Mat cols{{{u[0], v[0], w[0]}, {u[1], v[1], w[1]}, {u[2], v[2], w[2]}}};
    const int d = det(cols);
    if (d != 0) return d > 0;
  }
  return false;
}

// A reflection in the plane perpendicular to u.
bool is_mirror_normal_to(const Mat& m, const Vec& u) {
  const Vec mu = apply(m, u);
  return det(m) == -1 && mul(m, m) == kIdentity && m != negated(kIdentity) && mu == Vec{-u[0], -u[1], -u[2]};
}

// The screw component s of rotation k (order o, about u): the o-th power
// of the operator translates by s times the shortest lattice vector along
// u, up to the translations that a lattice shift of the operator adds.
bool has_screw(const Mat& r, const Vec& t, const Vec& u, int o, int s, const std::vector<Vec>& cen) {
  auto power_sum = [&](const Vec& v) {
    Vec w{0, 0, 0};
    Vec p = v;
    for (int q = 0; q < o; ++q) {
      for (int i = 0; i < 3; ++i) w[i] += p[i];
      p = apply(r, p);
    }
    return w;
  };
  int idx = 0;
  while (u[idx] == 0) ++idx;
  auto along = [&](const Vec& w) { return w[idx] * u[idx]; };  // u has entries 0, 1, -1
  int g = 0;
  for (int i = 0; i < 3; ++i) {
    Vec e{0, 0, 0};
    e[i] = 24;
    g = std::gcd(g, std::abs(along(power_sum(e))));
  }
  for (const Vec& c : cen) g = std::gcd(g, std::abs(along(power_sum(c))));
  int m = 1;
  for (int d : {2, 3})
    if (is_lattice_translation({24 * u[0] / d, 24 * u[1] / d, 24 * u[2] / d}, cen)) m = d;
  const int target = 24 * s / m;
  return g > 0 && (along(power_sum(t)) - target) % g == 0;
}

// The glide of the plane letter (m -7, a -6, b -5, c -4, n -3, d -2):
// twice the glide vector, taken over the lattice shifts of the operator.
bool has_glide(const Mat& r, const Vec& t, int letter, const std::vector<Vec>& cen) {
  for (const Vec& c : cen)
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j)
        for (int k = -1; k <= 1; ++k) {
          const Vec tt{t[0] + c[0] + 24 * i, t[1] + c[1] + 24 * j, t[2] + c[2] + 24 * k};
          const Vec rt = apply(r, tt);
          const Vec g{rt[0] + tt[0], rt[1] + tt[1], rt[2] + tt[2]};
          int zero = 0, full = 0, half = 0;
          for (int v : g) {
            if (v == 0) ++zero;
            else if (std::abs(v) == 24) ++full;
            else if (std::abs(v) == 12) ++half;
          }
          bool ok = false;
          switch (letter) {
            case -7: ok = zero == 3; break;
            case -6: ok = std::abs(g[0]) == 24 && g[1] == 0 && g[2] == 0; break;
            case -5: ok = g[0] == 0 && std::abs(g[1]) == 24 && g[2] == 0; break;
            case -4: ok = g[0] == 0 && g[1] == 0 && std::abs(g[2]) == 24; break;
            case -3: ok = full >= 2 && zero + full == 3; break;
            case -2: ok = half >= 2 && zero + half == 3; break;
            default: break;
          }
          if (ok) return true;
        }
  return false;
}

// Reads each axis symbol back from the operators: the rotation (or screw,
// or rotoinversion) and the plane it names must be in the group along the
// symmetry direction of its position.  Two axis symbols name a cubic group
// only (the second is the threefold axis); elsewhere a symbol names the
// main axis alone or all three directions.
bool symbol_names_group(const int S[17][8], int axes, int system, int L, const std::vector<Mat>& R,
                        const std::vector<Vec>& t) {
  // How many axis symbols a name has, and where a "1" may stand: one axis
  // symbol (triclinic, short monoclinic, a main axis alone); two only in
  // the cubic groups and the R groups of the trigonal system; three with
  // exactly one non-"1" in a full monoclinic name, exactly one "1" after a
  // trigonal main axis of a P lattice, and no "1" elsewhere.
  auto is_one = [&](int j) { return S[j][0] == 1 && S[j][4] == 0; };
  const int main_order = std::abs(S[1][0]);
  const bool r_trigonal = L == 7 && system == 5;
  if (axes == 2 && system != 6 && !r_trigonal) return false;
  // R groups: a plain 3 or -3, then a twofold axis or a plane.
  if (r_trigonal && ((S[1][0] > 0 && S[1][2] != 0) || (axes == 2 && is_one(2)))) return false;
  if (axes == 3) {
    const int ones = is_one(1) + is_one(2) + is_one(3);
    if (system == 1 || r_trigonal) return false;
    if (system == 2 && ones != 2) return false;
    if (system == 5 && main_order == 3 && (ones != 1 || is_one(1))) return false;
    if (system != 2 && !(system == 5 && main_order == 3) && ones != 0) return false;
  }
  // The lattices of each system: triclinic P; monoclinic (its cell
  // choices included) and orthorhombic any but R; tetragonal P and I;
  // trigonal P and R; hexagonal P; cubic P, I and F.
  switch (system) {
    case 1: if (L != 1) return false; break;
    case 2:
    case 3: if (L == 7) return false; break;
    case 4: if (L != 1 && L != 6) return false; break;
    case 5: if (L != 1 && !(L == 7 && main_order == 3)) return false; break;
    case 6: if (L != 1 && L != 5 && L != 6) return false; break;
    default: break;
  }
  // The cubic names: a plain threefold axis second, and at the first place
  // the planes m, n, a or d of the standard symbols.
  if (system == 6 && (S[2][2] != 0 || S[1][4] == -5 || S[1][4] == -4)) return false;
  static const Vec kDirections[7][3] = {
      {{0, 0, 1}, {0, 1, 0}, {0, 0, 1}},   // (unused)
      {{0, 0, 1}, {0, 1, 0}, {0, 0, 1}},   // triclinic: only -1 or 1
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   // monoclinic
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   // orthorhombic
      {{0, 0, 1}, {1, 0, 0}, {1, -1, 0}},  // tetragonal
      {{0, 0, 1}, {1, 0, 0}, {1, -1, 0}},  // trigonal and hexagonal
      {{0, 0, 1}, {1, 1, 1}, {1, -1, 0}},  // cubic
  };
  const std::vector<Vec> cen = lattice_centrings(L);
  const int n = static_cast<int>(R.size());
  auto plane = [&](const Vec& u, int letter) {
    for (int k = 0; k < n; ++k)
      if (is_mirror_normal_to(R[k], u)) return has_glide(R[k], t[k], letter, cen);
    return false;
  };
  for (int j = 1; j <= 3; ++j) {
    const Vec& u = kDirections[system][j - 1];
    const int order = S[j][0];
    const int letter = S[j][4] < -1 ? S[j][4] : 0;
    if (order >= 2 && order <= 6) {
      bool found = false;
      for (int k = 0; k < n && !found; ++k)
        if (is_rotation_about(R[k], u, order)) found = has_screw(R[k], t[k], u, order, S[j][2], cen);
      if (!found) return false;
    } else if (order == -2) {
      if (!plane(u, -7)) return false;
    } else if (order < 0) {
      bool found = false;
      for (int k = 0; k < n && !found; ++k) found = is_rotation_about(negated(R[k]), u, -order);
      if (!found) return false;
    }
    if (letter != 0 && !plane(u, letter)) return false;
  }
  return true;
}

int g_last_point_group = 0;

void illegal_symbol(const std::string& work) {
  std::string shown(ff::rtrim(work));
  if (!shown.empty()) shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
  print_and_show_message("ERROR", "Illegal Space Group Symbol: " + shown + " !!!", msgarea.msg_error);
}

}  // namespace

int last_point_group() { return g_last_point_group; }

// ---------------------------------------------------------------------------
// The grammar.

void normalize_sg_symbol(char* text, int length, int& n, int& status) {
  const bool check = n != 0;
  std::string out;
  out.reserve(length);
  bool in_blank = false;
  for (int i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\0') c = ' ';
    if (c == ' ') {
      if (!in_blank) out.push_back(' ');
      in_blank = true;
    } else {
      out.push_back(c);
      in_blank = false;
    }
  }
  if (check && out.size() > 16) out.resize(16);
  std::string padded = out;
  padded.resize(length, ' ');
  std::memcpy(text, padded.data(), length);
  std::size_t last = out.find_last_not_of(' ');
  const int limit = n;
  n = last == std::string::npos ? 0 : static_cast<int>(last + 1);
  status = 0;
  if (!check) return;

  status = -1;
  if (out.size() < 2) {
    // A lone lattice letter is no symbol.
    return;
  }
  if (std::string_view("pabcifr").find(out[0]) == std::string_view::npos || out[1] != ' ') return;
  static constexpr std::string_view kAlphabet = "mabcnd-123456/";
  int blanks = 0;
  int state = 0, count = 0, order = 0;
  // Trailing blanks start no axis symbol: the check ends at the last
  // character that is not blank (or at the caller's limit).
  const int end = std::min(limit > 0 ? limit : n, n);
  for (int i = 1; i < end; ++i) {
    const char c = out[i];
    if (c == ' ') {
      ++blanks;
      state = 0;
      count = 0;
      continue;
    }
    const std::size_t pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) return;
    if (blanks > 3) return;
    const int code = static_cast<int>(pos) + 1;
    const bool letter = code <= 6;
    const bool digit = code >= 8 && code <= 13;
    if (state == 3 && letter) {
      state = 4;
    } else if (state == 0 && letter) {
      state = 4;
    } else if (code == 7 && state == 0) {
      count = 1;
      state = 1;
    } else if (digit && (state == 0 || state == 1)) {
      order = code - 7;
      if (order == 5) return;
      state = 2;
      if (++count > 2) return;
    } else if (digit && state == 2) {
      if (code - 7 >= order) return;
      if (++count > 2) return;
    } else if (code == 14 && state == 2) {
      state = 3;
    } else {
      return;
    }
  }
  // A last axis symbol of a single "-", or a "/" with no letter after it.
  if (state == 1 || state == 3) return;
  status = 0;
}

int normalize_sg_symbol(std::string& text, bool check) {
  if (text.empty()) text = " ";
  int n = check ? 16 : 0;
  int status = 0;
  normalize_sg_symbol(text.data(), static_cast<int>(text.size()), n, status);
  return status;
}

// ---------------------------------------------------------------------------
// The generator.

namespace {

struct GroupWork {
  std::vector<Mat> R;
  std::vector<Vec> t;
  std::vector<int> mult;
  int system = 0, g = 0, L = 0, cls = 0;
  bool centric = false;
};

// The symbols the interpreter accepts: the settings that gemmi's and
// cctbx's tables both list, in the program's spelling.  Many other
// grammar-valid symbols give a group too ("i 2 2 21", "f a 3", the
// monoclinic cell choices on A, B, F and I lattices), but no table says
// which group their writer meant, so they are refused with the box.
bool is_listed_setting(const std::string& work) {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v = {
#include "store/space_group_names.inc"
    };
    std::sort(v.begin(), v.end());
    return v;
  }();
  // Lower case, single blanks, none at the ends.
  std::string key;
  for (char c : work) {
    if (c == ' ' || c == '\0') {
      if (!key.empty() && key.back() != ' ') key.push_back(' ');
    } else {
      key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  if (!key.empty() && key.back() == ' ') key.pop_back();
  return std::binary_search(names.begin(), names.end(), std::string_view(key));
}

}  // namespace

namespace {

// Steps 1-15 of the generator on a lower-case work copy of the symbol,
// with the checks that the result is the group the symbol names.  false:
// the symbol is no space group (the caller shows the box).
bool build_group(std::string work, int shift_flag, const int shift[3], GroupWork& out) {
  // 1. Work copy.
  for (char& c : work) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Vec origin{0, 0, 0};

  // 2. Generator lattice code.
  const std::size_t lpos = std::string_view("pabcfir").find(work[0]);
  if (lpos == std::string_view::npos) {
    return false;
  }
  const int L = static_cast<int>(lpos) + 1;

  // 3. Axis symbols.  S[j][q], j = 1..3 used (more axes are ignored).
  int S[17][8] = {};
  for (int j = 1; j <= 3; ++j) S[j][0] = 1;
  int system = 2;
  int axes = 0;  // axis symbols typed
  {
    int j = 1, q = 1;
    static constexpr std::string_view kValues = "mabcnd-0123456/";
    for (int i = 2; i < 16; ++i) {
      const char c = work[i];
      if (c == ' ') {
        ++j;
        q = 1;
        continue;
      }
      if (c == '3' || c == '6') system = 5;
      const std::size_t v = kValues.find(c);
      if (v == std::string_view::npos || j > 16 || q > 7) {
        return false;
      }
      if (q == 1) ++axes;
      S[j][q] = static_cast<int>(v) - 7;
      ++q;
    }
  }

  // 4. Crystal system.
  if (S[1][1] == 4 || (S[1][1] == -1 && S[1][2] == 4)) system = 4;
  if (S[2][1] == 3) system = 6;
  if ((S[1][1] == -1 && S[1][2] == 1) || (S[1][1] == 1 && S[1][2] == 0 && S[2][1] == 0)) system = 1;
  if (system == 2 && S[2][1] == 0) {
    for (int q = 1; q < 8; ++q) {
      S[2][q] = S[1][q];
      S[1][q] = 0;
      S[3][q] = 0;
    }
    S[1][1] = 1;
    S[3][1] = 1;
  } else if (system == 2 && S[1][1] != 1 && S[2][1] != 1 && S[3][1] != 1) {
    system = 3;
  }

  // 5. Order, screw, "/" and letter per axis.
  for (int j = 1; j <= 3; ++j) {
    if (S[j][1] != 0) S[j][0] = S[j][1];
    if (S[j][0] == -1) S[j][0] = -S[j][2];
    if (S[j][1] < -1) {
      S[j][0] = 7;
      S[j][4] = S[j][1];
      S[j][1] = 1;
    }
    if (S[j][2] == 7) {
      S[j][4] = S[j][3];
      S[j][3] = 7;
      S[j][2] = 0;
    }
  }

  // 6. Twofold trio.
  const bool trio = (S[2][1] == 2 || S[2][1] == 3) && S[3][1] == 2;

  // 7. Point group from the key.
  const int key = 100 * S[1][0] + 10 * S[2][0] + S[3][0] + S[1][3] + S[2][3] + S[3][3];
  const auto& pgs = point_groups();
  int g = 0;
  for (std::size_t i = 0; i < pgs.size(); ++i)
    if (pgs[i].key == key) g = static_cast<int>(i) + 1;
  if (g == 0) {
    return false;
  }
  const PointGroup& pg = pgs[g - 1];
  const int rot_group = pg.partner != 0 ? pg.partner : g;
  const bool centric = pg.partner != 0;
  const std::vector<int>& rotations = pgs[rot_group - 1].rotations;

  // 8. Rotations.
  const int m = static_cast<int>(rotations.size());
  const int n = centric ? 2 * m : m;
  std::vector<Mat> R(n);
  // A checksum shared by symbols of different systems can name a rotation
  // group whose matrices the system's set does not hold (a cubic group read
  // with the hexagonal set): such a symbol is no group.
  const int set_size = system == 5 ? 12 : 24;
  for (int num : rotations)
    if (std::abs(num) < 1 || std::abs(num) > set_size) {
      return false;
    }
  for (int i = 0; i < m; ++i) {
    const int num = rotations[i];
    const Mat& base = system == 5 ? hexagonal_matrices()[std::abs(num) - 1] : cubic_matrices()[std::abs(num) - 1];
    Mat r = base;
    if (num < 0)
      for (auto& row : r)
        for (int& e : row) e = -e;
    R[i] = r;
    if (centric) {
      Mat neg = r;
      for (auto& row : neg)
        for (int& e : row) e = -e;
      R[m + i] = neg;
    }
  }

  // 9. Multiplication table.
  std::vector<int> mult(n * n, -1);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const Mat p = mul(R[a], R[b]);
      for (int k = 0; k < n; ++k)
        if (R[k] == p) {
          mult[a * n + b] = k;
          break;
        }
      if (mult[a * n + b] < 0) {
        return false;
      }
    }

  // 10. Translation codes.
  int G[8] = {1, 1, 1, 1, 1, 1, 1, 1};  // G[1..]
  int c = (g == 30 || g == 31) ? 1 : 0;
  for (int j = 1; j <= 3; ++j) {
    if (S[j][4] < -1) {
      ++c;
      G[c] = glide_code(S[j][4], j, system);
    }
  }
  if (S[3][4] == -2 && g == 30) G[c] = 13;
  if (c < 2) {
    for (int j = 1; j <= 3; ++j) {
      if (S[j][1] != 2) continue;
      ++c;
      if (system <= 3)
        G[c] = S[j][2] * j + 1;
      else if (system <= 5)
        G[c] = S[j][2] + 1;
      else
        G[c] = S[j][2] * 5 + 1;
    }
    if (S[1][1] >= 3 && S[1][1] <= 6 && S[1][2] > 0 && c + 1 < 8)
      G[c + 1] = (10 * S[1][2]) / S[1][1] - (2 * S[1][2]) / S[1][1] + 13;
  }

  // 11. Reference code.
  int R3 = G[3];
  if (g == 31) {
    const int s = S[1][2];
    R3 = (10 * s * s - 42 * s + (L % 5) + 43) * s + 7 * (s / 2) + (s / 3) + 1;
  }
  const bool r3_valid = R3 >= 1 && R3 <= 34;

  // 12. Generators.
  std::vector<Vec> t(n, Vec{0, 0, 0});
  std::vector<int> list;
  for (int k = 1; k <= 3; ++k) {
    if (G[k] == 0 || G[k] > 34) {
      return false;
    }
    if (k > static_cast<int>(pg.generators.size())) break;
    const int op = pg.generators[k - 1] - 1;
    Vec v = V(G[k]);
    if (k == 2 && trio) {
      if (!r3_valid) {
        return false;
      }
      const int sign = system <= 5 ? 1 : -1;
      for (int i = 0; i < 3; ++i) v[i] -= sign * V(R3)[i];
    }
    t[op] = v;
    if (std::find(list.begin(), list.end(), op) == list.end()) list.push_back(op);
    if (!trio && system < 4 && L != 5)
      for (int i = 0; i < 3; ++i) origin[i] += V(G[k])[i] / 2;
  }

  // 13. Closure.
  std::vector<bool> in_list(n, false);
  for (int op : list) in_list[op] = true;
  while (static_cast<int>(list.size()) < n) {
    const std::size_t before = list.size();
    for (std::size_t ia = 0; ia < list.size() && static_cast<int>(list.size()) < n; ++ia)
      for (std::size_t ib = 0; ib < list.size() && static_cast<int>(list.size()) < n; ++ib) {
        const int a = list[ia], b = list[ib];
        const int k = mult[a * n + b];
        if (in_list[k]) continue;
        const Vec rt = apply(R[a], t[b]);
        for (int i = 0; i < 3; ++i) t[k][i] = mod24(rt[i] + t[a][i] + 48);
        in_list[k] = true;
        list.push_back(k);
      }
    if (list.size() == before) {
      // The generators do not give the whole group: a fault of the tables.
      return false;
    }
  }

  // 14. Origin.
  if (shift_flag != 0) origin = {shift[0], shift[1], shift[2]};
  int tkey = 0;
  if (system == 3)
    tkey = 49 * S[1][4] + 400 * L + 7 * S[2][4] + S[3][4] + 399;
  else if (system == 4 || system == 6)
    tkey = 1000 * rot_group + 100 * L + 25 * ((S[3][4] + 7) / 2) + 5 * S[1][4] + S[2][4] + 4 * S[1][2] +
           2 * S[2][2] + 42;
  else if (system == 5)
    tkey = 100 * g + S[1][2] + S[2][1] + S[3][1] + 3000;
  if (g == 11) tkey = 4 * S[1][2] + 2 * S[2][2] + S[3][2];
  if (system == 1 || system == 2) tkey = (g == 11) ? tkey : 0;
  if (tkey != 0) {
    const int code = origin_correction(tkey);
    if (code != 0)
      for (int i = 0; i < 3; ++i) origin[i] += V(code)[i];
  }
  for (int op = 0; op < n; ++op) {
    const Vec ro = apply(R[op], origin);
    for (int i = 0; i < 3; ++i) t[op][i] = mod24(t[op][i] + ro[i] - origin[i] + 48);
  }

  // 15. Centring reduction.
  if (L >= 2 && L <= 6) {
    const Vec* cv = kCentring[L - 2];
    for (int op = 0; op < n; ++op) {
      int best = 72;
      for (int v = 0; v < 4; ++v) {
        Vec cand;
        for (int i = 0; i < 3; ++i) cand[i] = mod24(t[op][i] + cv[v][i]);
        const int sum = cand[0] + cand[1] + cand[2];
        if (sum < best) {
          t[op] = cand;
          best = sum;
        }
      }
    }
  }

  // The operators must form a group modulo the lattice translations, and
  // every axis symbol must name an element the group has: a symbol that
  // fails is no space group, whatever its checksum.
  if (!closes_modulo_lattice(R, t, mult, L) || !symbol_names_group(S, axes, system, L, R, t)) return false;

  out.R = R;
  out.t = t;
  out.mult = mult;
  out.system = system;
  out.g = g;
  out.L = L;
  out.cls = pg.cls;
  out.centric = centric;
  return true;
}

}  // namespace

void generate_sg_operators(int shift_flag, const int shift[3], int& status) {
  SymBlock& sb = symblock;
  g_last_point_group = 0;
  const std::string work(sb.sg_symbol, 16);
  GroupWork w;
  if (!is_listed_setting(work) || !build_group(work, shift_flag, shift, w)) {
    illegal_symbol(work);
    status = -1;
    return;
  }
  const std::vector<Mat>& R = w.R;
  const std::vector<Vec>& t = w.t;
  const std::vector<int>& mult = w.mult;
  const int n = static_cast<int>(R.size()), system = w.system, g = w.g, L = w.L;
  const bool centric = w.centric;
  struct { int cls; } pg{w.cls};

  // 16. Seminvariant class, crystal system.
  int cls = pg.cls;
  if (L == 5 && system == 6) cls = 8;
  if (L == 5 && (g == 11 || g == 29 || g == 30)) cls = 17;
  if (L == 6 && (g == 12 || g == 16)) cls = 18;
  if (L == 7 && (g == 40 || g == 37 || g == 21)) cls = 14;
  copy_seminvariant_class(cls);
  sb.crystal_system = system;

  // 17. Operators into symblock.
  for (int op = 0; op < n; ++op)
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) sb.sym_rot[op][i][j] = R[op][i][j];
      sb.sym_trn[op][i] = static_cast<float>(t[op][i]) / 24.0f;
    }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) sb.sym_mult[a][b] = mult[a * n + b] + 1;

  // 18. Derived tables and seminvariants.
  const int acentric = centric ? 0 : 1;
  finish_symmetry_tables(n, acentric);
  setup_seminvariants(g, L, acentric, kSeminvariantClasses, cls);
  g_last_point_group = g;
  status = 0;
}

// Completes what the rhombohedral builder leaves open: the inverted half,
// the multiplication table, the lattice word, the sparse rows and the
// seminvariants of the seven groups on rhombohedral axes.
static void complete_rhombohedral_group() {
  SymBlock& sb = symblock;
  const int ns = sb.n_sym;
  const int n = ns * (1 + sb.centric);
  for (int op = 1; op <= ns && sb.centric == 1; ++op)
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) sb.rot(ns + op, i, j) = -sb.rot(op, i, j);
      sb.trn(ns + op, i) = sb.trn(op, i);
    }
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) {
      sb.mult(a, b) = 0;
      for (int k = 1; k <= n; ++k) {
        bool eq = true;
        for (int i = 1; i <= 3 && eq; ++i)
          for (int j = 1; j <= 3 && eq; ++j) {
            int p = 0;
            for (int q = 1; q <= 3; ++q) p += sb.rot(a, i, q) * sb.rot(b, q, j);
            eq = p == sb.rot(k, i, j);
          }
        if (eq) {
          sb.mult(a, b) = k;
          break;
        }
      }
    }
  sb.lattice = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(sb.sg_symbol[0])));
  build_symmetry_tables();
  // Origins of R groups on rhombohedral axes: (0,0,0) and (1/2,1/2,1/2)
  // for the groups with a centre or twofold axes, any (x,x,x) for the polar
  // ones; the seminvariant is h+k+l modulo 2, or h+k+l = 0.
  copy_seminvariant_class(12);
  const int pg = sb.centric == 1 ? 37 : (ns == 3 ? 18 : 19);
  setup_seminvariants(pg, 1, 1 - sb.centric, kSeminvariantClasses, 12);
  const bool polar = sb.centric == 0 && !(ns == 6 && sb.rot(4, 1, 1) + sb.rot(4, 1, 2) + sb.rot(4, 1, 3) < 0);
  if (polar) sb.sem_moduli[0] = 0;
}

void interpret_sg_symbol(int shift_flag, const int shift[3], int& status) {
  SymBlock& sb = symblock;
  std::memset(sb.sym_rot, 0, sizeof sb.sym_rot);
  std::memset(sb.sym_trn, 0, sizeof sb.sym_trn);
  status = 0;
  if (sb.sg_special_flag == 0) {
    generate_sg_operators(shift_flag, shift, status);
  } else {
    if (rhombohedral_axes_operators() < 0) {
      illegal_symbol(std::string(sb.sg_symbol, 16));
      status = -1;
      return;
    }
    complete_rhombohedral_group();
  }
  if (status < 0) return;

  // Lattice number and points.
  sb.lattice_points = 1.0f;
  const char letter = static_cast<char>(sb.lattice);
  const std::size_t pos = std::string_view("pabcifr").find(letter);
  if (pos == std::string_view::npos) {
    // The generator accepts only these letters; anything else means the
    // block was filled by some other route.  Refuse it instead of going on.
    print_and_show_message("ERROR", std::string("Illegal Space Group Symbol: ") + sb.symbol() + " !!!",
                           msgarea.msg_error);
    status = -1;
    return;
  }
  sb.lattice = static_cast<int>(pos) + 1;
  bool row1_z = false, row1_z_first = false, row1_y = false;
  for (int op = 1; op <= sb.n_sym && op <= kMaxStoredOps; ++op) {
    const int a = sb.rows(1, 1, op), b = sb.rows(2, 1, op);
    if (std::abs(a) == 3) row1_z_first = true;
    if (std::abs(a) == 3 || std::abs(b) == 3) row1_z = true;
    if (std::abs(a) == 2 || std::abs(b) == 2) row1_y = true;
  }
  if (sb.lattice >= 2 && sb.lattice <= 5) sb.lattice_points = 2.0f;
  if (sb.lattice == 6) sb.lattice_points = 4.0f;
  if (sb.lattice == 7) sb.lattice_points = row1_z_first ? 1.0f : 3.0f;

  // Family.
  if (row1_z) {
    sb.crystal_family = 8;
    if (sb.lattice == 7) {
      sb.crystal_family = 7;
      sb.lattice = 1;
    }
  } else if (row1_y) {
    if (sb.n_sym == 4 || sb.n_sym == 8) {
      sb.crystal_family = 4;
    } else {
      sb.crystal_family = 5;
      for (int op = 2; op <= sb.n_sym; ++op) {
        const bool only_x = std::abs(sb.rows(1, 1, op)) <= 1 && std::abs(sb.rows(2, 1, op)) <= 1;
        const bool row2_no_one = std::abs(sb.rows(1, 2, op)) != 1 && std::abs(sb.rows(2, 2, op)) != 1;
        if (only_x && row2_no_one) sb.crystal_family = 6;
      }
    }
  } else {
    sb.crystal_family = std::min(sb.n_sym, 3);
  }
}

int set_space_group(std::string_view symbol, int special_flag) {
  std::string text(symbol);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t first = text.find_first_not_of(' ');
  text = first == std::string::npos ? std::string() : text.substr(first);
  if (text.size() < 16) text.resize(16, ' ');
  if (normalize_sg_symbol(text, true) != 0) return -1;
  symblock.set_symbol(std::string_view(text).substr(0, 16));
  symblock.sg_special_flag = special_flag;
  int status = 0;
  const int shift[3] = {0, 0, 0};
  interpret_sg_symbol(0, shift, status);
  return status;
}

}  // namespace pulx
