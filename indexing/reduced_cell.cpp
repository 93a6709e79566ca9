// Reduced and conventional cell: the search for a reduced cell over the
// unimodular matrices with small entries, the special conditions, the 44
// reduced forms with their metric symmetry, the conventional cell and the
// bookkeeping of the plausible-cell list.
#include "indexing/reduced_cell.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "indexing/kaldo_state.h"
#include "indexing/lattice_checks.h"
#include "indexing/solution_table.h"
#include "indexing/stored_trial_refinement.h"
#include "pattern/pattern_blocks.h"
#include "pattern/trial_store.h"

namespace pulx {

namespace {

constexpr double kRadToDeg = 57.29577951308232;
enum { iA = 0, iD = 1, iB = 2, iE = 3, iC = 4, iF = 5 };

bool near(double x, double y, double t) { return std::fabs(x - y) <= t; }

// The unimodular matrices in the search order, built once.
const std::vector<IntMatrix3>& unimodular_matrices() {
  static const std::vector<IntMatrix3> list = [] {
    std::vector<IntMatrix3> out;
    const int diag[] = {1, 2, -2};
    const int off[] = {0, 1, -1, 2, -2, 3, -3};
    for (int m11 : diag)
      for (int m22 : diag)
        for (int m33 : diag)
          for (int m12 : off)
            for (int m13 : off)
              for (int m21 : off)
                for (int m23 : off)
                  for (int m31 : off)
                    for (int m32 : off) {
                      const int det = m11 * (m22 * m33 - m23 * m32) - m12 * (m21 * m33 - m23 * m31) +
                                      m13 * (m21 * m32 - m22 * m31);
                      if (det == 1 || det == -1) out.push_back({m11, m12, m13, m21, m22, m23, m31, m32, m33});
                    }
    return out;
  }();
  return list;
}

void swap_axes(CellMetric& m, int x, int y) {
  // Rows of the permutation exchanging axes x and y (0 a, 1 b, 2 c).
  IntMatrix3 p{};
  for (int r = 0; r < 3; ++r) {
    const int col = r == x ? y : (r == y ? x : r);
    p[static_cast<std::size_t>(3 * r + col)] = 1;
  }
  m = transform_metric(m, p);
}

}  // namespace

CellMetric cell_to_metric(const std::array<double, 6>& c) {
  const double r = 1.0 / kRadToDeg;
  return {c[0] * c[0], c[1] * c[2] * std::cos(c[3] * r), c[1] * c[1], c[0] * c[2] * std::cos(c[4] * r),
          c[2] * c[2], c[0] * c[1] * std::cos(c[5] * r)};
}

double metric_volume(const CellMetric& m) {
  const double a = std::sqrt(m[iA]), b = std::sqrt(m[iB]), c = std::sqrt(m[iC]);
  const double ca = m[iD] / (b * c), cb = m[iE] / (a * c), cg = m[iF] / (a * b);
  const double f = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
  return std::sqrt(m[iA] * m[iB] * m[iC] * std::max(0.0, f));
}

std::array<double, 6> metric_to_cell(const CellMetric& m, int code) {
  double a = std::sqrt(m[iA]), b = std::sqrt(m[iB]), c = std::sqrt(m[iC]);
  auto angle = [](double cosine) {
    if (std::fabs(cosine) < 0.0001) return 90.0;
    const double ratio = std::sqrt(std::max(0.0, 1.0 - cosine * cosine)) / cosine;
    double v = std::atan(ratio) * kRadToDeg;
    if (ratio < 0) v += 180.0;
    return v;
  };
  double al = angle(m[iD] / (b * c)), be = angle(m[iE] / (a * c)), ga = angle(m[iF] / (a * b));
  if (code == 9) {
    if (al != 90.0) {
      std::swap(a, c);
      std::swap(al, ga);
    } else if (be != 90.0) {
      std::swap(b, c);
      std::swap(be, ga);
    }
  } else if (code == 7 || code == 14) {
    if (al == 90.0 && ga != 90.0 && be == 90.0) {
      std::swap(b, c);
      std::swap(be, ga);
    } else if (al != 90.0 && be == 90.0 && ga == 90.0) {
      std::swap(a, b);
      std::swap(al, be);
    }
  }
  return {a, b, c, al, be, ga};
}

void normalise_metric_signs(CellMetric& m, int& type) {
  const double lens[3][2] = {{m[iB], m[iC]}, {m[iA], m[iC]}, {m[iA], m[iB]}};
  const int idx[3] = {iD, iE, iF};
  for (int k = 0; k < 3; ++k) {
    double& x = m[static_cast<std::size_t>(idx[k])];
    if (std::fabs(x / std::sqrt(lens[k][0] * lens[k][1])) <= 0.0001) x = 0.0001;
  }
  for (int k : idx)
    if (std::fabs(m[static_cast<std::size_t>(k)]) < 0.001) m[static_cast<std::size_t>(k)] = 0.0;
  const bool zero = m[iD] == 0.0 || m[iE] == 0.0 || m[iF] == 0.0;
  int negative = 0;
  for (int k : idx) negative += m[static_cast<std::size_t>(k)] < 0.0;
  if (zero || negative == 1) {
    for (int k : idx) m[static_cast<std::size_t>(k)] = -std::fabs(m[static_cast<std::size_t>(k)]);
    type = 2;
  } else if (negative == 0) {
    type = 1;
  } else if (negative == 3) {
    type = 2;
  } else {
    for (int k : idx) m[static_cast<std::size_t>(k)] = std::fabs(m[static_cast<std::size_t>(k)]);
    type = 1;
  }
}

void sort_metric(CellMetric& m) {
  auto swap_ab = [&] { std::swap(m[iA], m[iB]); std::swap(m[iD], m[iE]); };
  auto swap_bc = [&] { std::swap(m[iB], m[iC]); std::swap(m[iE], m[iF]); };
  if (m[iA] > m[iB]) swap_ab();
  if (m[iB] > m[iC]) swap_bc();
  if (m[iA] > m[iB]) swap_ab();
}

bool is_reduced(const CellMetric& m, int type, double t) {
  const double D = std::fabs(m[iD]), E = std::fabs(m[iE]), F = std::fabs(m[iF]);
  if (D > m[iB] / 2 + t || E > m[iA] / 2 + t || F > m[iA] / 2 + t) return false;
  if (type == 2 && D + E + F > (m[iA] + m[iB]) / 2 + t) return false;
  return true;
}

CellMetric transform_metric(const CellMetric& m, const IntMatrix3& M) {
  const double G[3][3] = {{m[iA], m[iF], m[iE]}, {m[iF], m[iB], m[iD]}, {m[iE], m[iD], m[iC]}};
  double R[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
          s += M[static_cast<std::size_t>(3 * i + k)] * G[k][l] * M[static_cast<std::size_t>(3 * j + l)];
      R[i][j] = R[j][i] = s;
    }
  return {R[0][0], R[1][2], R[1][1], R[0][2], R[2][2], R[0][1]};
}

std::size_t unimodular_matrix_count() { return unimodular_matrices().size(); }

void search_reduced_cell(CellMetric& m, int& type, double t, int& steps, bool& stopped,
                         std::vector<std::string>* notes) {
  steps = 0;
  stopped = false;
  for (;;) {
    for (const IntMatrix3& mat : unimodular_matrices()) {
      CellMetric x = transform_metric(m, mat);
      int ty = 0;
      normalise_metric_signs(x, ty);
      sort_metric(x);
      if (is_reduced(x, ty, t)) {
        m = x;
        type = ty;
        return;
      }
    }
    if (steps >= kMaxSpaceDiagonalSteps) {
      // No reduced cell after the bound: the cell is kept as it is.
      stopped = true;
      normalise_metric_signs(m, type);
      sort_metric(m);
      return;
    }
    sort_metric(m);
    const double A = m[iA], B = m[iB], C = m[iC], D = m[iD], E = m[iE], F = m[iF];
    m[iC] = A + B + C + 2.0 * (D + E + F);
    m[iD] = F + B + D;
    m[iE] = F + A + E;
    ++steps;
    if (notes) notes->push_back(" SPACE DIAGONAL TEST ");
  }
}

void apply_special_conditions(CellMetric& m, int& type, double t) {
  for (int guard = 0; guard < 50; ++guard) {
    double &A = m[iA], &B = m[iB], &C = m[iC], &D = m[iD], &E = m[iE], &F = m[iF];
    const double aD = std::fabs(D), aE = std::fabs(E), aF = std::fabs(F);
    if (near(A, B, t) && aD - aE > t) { std::swap(D, E); continue; }
    if (near(B, C, t) && aE - aF > t) { std::swap(E, F); continue; }
    if (type == 2) {
      if (near(aD, B / 2, t) && aF > t) { D = aD; E = aE + aF; F = aF; type = 1; continue; }
      if (near(aE, A / 2, t) && aF > t) { D = aD + aF; E = aE; F = aF; type = 1; continue; }
      if (near(aF, A / 2, t) && aE > t) { D = aD + aE; E = aE; F = aF; type = 1; continue; }
      if (near(aD + aE + aF, (A + B) / 2, t) && A - 2 * aE - aF > t) { D = aF + aD - B; E = aF + aE - A; continue; }
      return;
    }
    if (near(aD, B / 2, t) && aF - 2 * aE > t) { E = F - E; continue; }
    if (near(aE, A / 2, t) && aF - 2 * aD > t) { D = F - D; continue; }
    if (near(aF, A / 2, t) && aE - 2 * aD > t) { D = E - D; continue; }
    return;
  }
}

void reduced_form_number(const CellMetric& m, int type, double t, int& form, int& code) {
  const double A = m[iA], B = m[iB], C = m[iC], D = m[iD], E = m[iE], F = m[iF];
  const double aD = std::fabs(D), aE = std::fabs(E), aF = std::fabs(F);
  auto nr = [t](double x, double y) { return near(x, y, t); };
  auto set = [&](int f, int c) { form = f; code = c; };
  enum Group { kABC, kAB, kAB2, kBC, kGeneral } g;
  if (B - A > t) {
    g = C - B <= t ? kBC : kGeneral;
  } else if (C - A <= t) {
    if (type == 2) g = kABC;
    else if (nr(F, A / 2) && nr(D, A / 2) && nr(E, A / 2)) return set(1, 1);
    else if (nr(E, D) && nr(F, D)) return set(2, 2);
    else g = kABC;
  } else {
    g = kAB;
  }
  if (g == kABC) {
    if (aD + aE + aF <= t) return set(3, 3);
    if (nr(F, -A / 3) && nr(D, -A / 3) && nr(E, -A / 3)) return set(5, 4);
    if (nr(aD, aE)) return set(4, 2);
    const double h = (A - aF) / 2;
    if (nr(D, -h) && nr(E, -h)) return set(6, 5);
    const double k = (A - aD) / 2;
    if (nr(D, -aD) && nr(E, -k) && nr(F, -k)) return set(7, 5);
    if (std::fabs(A - aD - aE + F) <= t) return set(8, 6);
    g = kAB;
  }
  if (g == kAB) {
    if (type == 1) {
      if (nr(F, A / 2) && nr(E, A / 2) && nr(D, A / 2)) return set(9, 2);
      if (nr(D, E)) return set(10, 7);
    }
    g = kAB2;
  }
  if (g == kAB2) {
    if (aD + aE + aF <= t) return set(11, 8);
    if (aD + aE <= t) {
      if (nr(F, -A / 2)) return set(12, 9);
      if (nr(F, -aF)) return set(13, 10);
    }
    if (aF <= t && nr(D, -A / 2) && nr(E, -A / 2)) return set(15, 5);
    if (nr(E, -aD)) {
      if (std::fabs(A - 2 * aD + F) <= t) return set(16, 12);
      if (nr(F, -aF)) return set(14, 7);
    }
    if (nr(D, -aD) && std::fabs(A - aD - aE + F) <= t) return set(17, 7);
    g = kBC;
  }
  if (g == kBC) {
    if (type == 1) {
      if (nr(F, A / 2) && nr(D, A / 4) && nr(E, A / 2)) return set(18, 5);
      if (nr(E, A / 2) && nr(F, A / 2)) return set(19, 6);
      if (nr(aE, aF)) return set(20, 7);
    }
    if (aD + aE + aF <= t) return set(21, 8);
    if (aE + aF <= t && nr(D, -B / 2)) return set(22, 9);
    if (aE + aF == 0.0 && nr(D, -aD)) return set(23, 10);
    if (nr(F, -A / 3) && nr(E, -A / 3) && nr(D, -(B - A / 3) / 2)) return set(24, 2);
    if (nr(F, -aE)) return set(25, 7);
  }
  if (type == 1) {
    if (nr(F, A / 2) && nr(D, A / 4) && nr(E, A / 2)) return set(26, 12);
    if (nr(E, A / 2) && nr(F, A / 2)) return set(27, 7);
    if (nr(D, F / 2) && nr(E, A / 2)) return set(28, 7);
    if (nr(D, E / 2) && nr(F, A / 2)) return set(29, 7);
    if (nr(D, B / 2) && nr(E, F / 2)) return set(30, 7);
    return set(31, 11);
  }
  if (aF > t) {
    if (aD + aE <= t) {
      if (nr(F, -A / 2)) return set(38, 10);
      if (nr(F, -aF)) return set(34, 14);
    }
    if (aE <= t && nr(D, -aD) && nr(F, -A / 2)) return set(39, 7);
    if (nr(F, -aF / 2) && nr(D, -(B - aF) / 2) && nr(E, -(A - aF) / 2)) return set(43, 7);
    if (nr(D, -aD) && nr(E, -aE) && nr(F, -aF)) return set(44, 11);
  }
  if (aD <= t && aE <= t) return set(32, 13);
  if (aE <= t) {
    if (nr(D, -B / 2)) return set(40, 10);
    if (nr(D, -aD)) return set(35, 14);
  }
  if (aD <= t && nr(E, -A / 2)) return set(36, 10);
  if (aD <= t && nr(E, -aE)) return set(33, 14);
  if (nr(D, -B / 2) && nr(E, -A / 2)) return set(42, 6);
  if (nr(E, -aE) && nr(D, -B / 2)) return set(41, 7);
  if (nr(D, -aD) && nr(E, -A / 2)) return set(37, 7);
  return set(44, 11);
}

const IntMatrix3& reduced_form_matrix(int form) {
  static const IntMatrix3 table[45] = {
      {1, 0, 0, 0, 1, 0, 0, 0, 1},
      {1, -1, 1, 1, 1, -1, -1, 1, 1},     // 1
      {1, -1, 0, -1, 0, 1, -1, -1, -1},   // 2
      {1, 0, 0, 0, 1, 0, 0, 0, 1},        // 3
      {1, -1, 0, -1, 0, 1, -1, -1, -1},   // 4
      {1, 0, 1, 1, 1, 0, 0, 1, 1},        // 5
      {0, 1, 1, 1, 0, 1, 1, 1, 0},        // 6
      {1, 0, 1, 1, 1, 0, 0, 1, 1},        // 7
      {-1, -1, 0, -1, 0, -1, 0, -1, -1},  // 8
      {1, 0, 0, -1, 1, 0, -1, -1, 3},     // 9
      {1, 1, 0, 1, -1, 0, 0, 0, -1},      // 10
      {1, 0, 0, 0, 1, 0, 0, 0, 1},        // 11
      {1, 0, 0, 0, 1, 0, 0, 0, 1},        // 12
      {1, 1, 0, -1, 1, 0, 0, 0, 1},       // 13
      {1, 1, 0, -1, 1, 0, 0, 0, 1},       // 14
      {1, 0, 0, 0, 1, 0, 1, 1, 2},        // 15
      {-1, -1, 0, 1, -1, 0, 1, 1, 2},     // 16
      {-1, 0, -1, -1, -1, 0, 0, 1, 1},    // 17
      {0, -1, 1, 1, -1, -1, 1, 0, 0},     // 18
      {-1, 0, 0, 0, -1, 1, -1, 1, 1},     // 19
      {0, 1, 1, 0, 1, -1, -1, 0, 0},      // 20
      {0, 1, 0, 0, 0, 1, 1, 0, 0},        // 21
      {0, 1, 0, 0, 0, 1, 1, 0, 0},        // 22
      {0, 1, 1, 0, -1, 1, 1, 0, 0},       // 23
      {1, 2, 1, 0, -1, 1, 1, 0, 0},       // 24
      {0, 1, 1, 0, -1, 1, 1, 0, 0},       // 25
      {1, 0, 0, -1, 2, 0, -1, 0, 2},      // 26
      {0, -1, 1, -1, 0, 0, 1, -1, -1},    // 27
      {-1, 0, 0, -1, 0, 2, 0, 1, 0},      // 28
      {1, 0, 0, 1, -2, 0, 0, 0, -1},      // 29
      {0, 1, 0, 0, 1, -2, -1, 0, 0},      // 30
      {1, 0, 0, 0, 1, 0, 0, 0, 1},        // 31
      {1, 0, 0, 0, 1, 0, 0, 0, 1},        // 32
      {1, 0, 0, 0, 1, 0, 0, 0, 1},        // 33
      {-1, 0, 0, 0, 0, -1, 0, -1, 0},     // 34
      {0, -1, 0, -1, 0, 0, 0, 0, -1},     // 35
      {1, 0, 0, -1, 0, -2, 0, 1, 0},      // 36
      {1, 0, 2, 1, 0, 0, 0, 1, 0},        // 37
      {-1, 0, 0, 1, 2, 0, 0, 0, -1},      // 38
      {-1, -2, 0, -1, 0, 0, 0, 0, -1},    // 39
      {0, -1, 0, 0, 1, 2, -1, 0, 0},      // 40
      {0, -1, -2, 0, -1, 0, -1, 0, 0},    // 41
      {-1, 0, 0, 0, -1, 0, 1, 1, 2},      // 42
      {-1, 0, 0, -1, -1, -2, 0, -1, 0},   // 43
      {1, 0, 0, 0, 1, 0, 0, 0, 1},        // 44
  };
  return table[std::clamp(form, 0, 44)];
}

void fix_monoclinic_setting(CellMetric& m) {
  const double aD = std::fabs(m[iD]), aE = std::fabs(m[iE]), aF = std::fabs(m[iF]);
  if (aD > aE) {
    if (aD > aF) swap_axes(m, 0, 1);
    else if (aD < aF) swap_axes(m, 1, 2);
  } else if (aE < aF) {
    swap_axes(m, 1, 2);
  }
  if (m[iA] < m[iC]) swap_axes(m, 0, 2);
  const int s = m[iE] > 0 ? 1 : -1;
  m = transform_metric(m, {s, 0, -1, 0, 1, 0, 0, 0, 1});
}

void final_axis_order(CellMetric& m, int code, int type) {
  static const IntMatrix3 minus_b_minus_c_a{0, -1, 0, 0, 0, -1, 1, 0, 0};
  static const IntMatrix3 b_c_a{0, 1, 0, 0, 0, 1, 1, 0, 0};
  static const IntMatrix3 minus_c_b_a{0, 0, -1, 0, -1, 0, -1, 0, 0};
  if (code == 11) m = transform_metric(m, type == 1 ? minus_b_minus_c_a : b_c_a);
  else if (code == 14) m = transform_metric(m, minus_c_b_a);
  else if (code == 6 || code == 12 || code == 13) m = transform_metric(m, b_c_a);
}

int metric_code_system(int code) {
  static const int sys[15] = {6, 1, 4, 1, 1, 2, 3, 5, 2, 4, 3, 6, 3, 3, 5};
  return sys[std::clamp(code, 0, 14)];
}
char metric_code_letter(int code) {
  static const char let[15] = {'P', 'F', 'R', 'P', 'I', 'I', 'I', 'C', 'P', 'P', 'C', 'P', 'F', 'P', 'P'};
  return let[std::clamp(code, 0, 14)];
}
std::string metric_code_line(int code) {
  static const char* name[15] = {"      Triclinic ", "      Cubic ", "      Rhombohedral ", "      Cubic ",
                                 "      Cubic ", "      Tetragonal ", "      Orthorhombic ", "      Monoclinic ",
                                 "      Tetragonal ", "      Hexagonal ", "      Orthorhombic ", "      Triclinic ",
                                 "      Orthorhombic ", "      Orthorhombic ", "      Monoclinic "};
  return std::string(name[std::clamp(code, 0, 14)]) + metric_code_letter(code);
}

CellReduction reduce_cell(const std::array<double, 6>& cell, int start_code) {
  (void)start_code;
  CellReduction r;
  const double t = kReductionTolerance;
  r.input = cell;
  CellMetric m = cell_to_metric(cell);
  int type = 0;
  normalise_metric_signs(m, type);
  r.input_volume = metric_volume(m);
  search_reduced_cell(m, type, t, r.steps, r.stopped);
  apply_special_conditions(m, type, t);
  normalise_metric_signs(m, type);
  sort_metric(m);
  apply_special_conditions(m, type, t);
  r.reduced = metric_to_cell(m, start_code);
  r.reduced_volume = metric_volume(m);
  if (r.stopped) {
    r.form = 44;
    r.code = 11;
  } else {
    reduced_form_number(m, type, t, r.form, r.code);
  }
  CellMetric conv = r.stopped ? m : transform_metric(m, reduced_form_matrix(r.form));
  if (r.form == 17 || r.form == 27 || r.form == 43) fix_monoclinic_setting(conv);
  int ctype = 0;
  normalise_metric_signs(conv, ctype);
  final_axis_order(conv, r.code, ctype);
  r.conventional = metric_to_cell(conv, r.code);
  r.conventional_volume = metric_volume(conv);
  auto& c = r.conventional;
  if (r.code == 14 && std::fabs(c[4] - 120.0) < 1.0 && std::fabs(c[0] - c[2]) < 0.1) {
    r.hexagonal_warning = true;
    r.hex_a = std::sqrt(c[0] * c[2] * std::sin(c[4] / kRadToDeg) / std::sin(120.0 / kRadToDeg));
    r.hex_c = c[1];
  }
  const float beta = static_cast<float>(c[4]);
  if ((r.code == 7 || r.code == 14) && beta > 90.0f && beta < 90.1f) {
    c[4] = 90.0;
    r.code = r.code == 7 ? 10 : 13;
  }
  return r;
}

void reduce_trial_cell(int unit1, int unit2, float& a, float& b, float& c, float& alpha, float& beta, float& gamma,
                       float reduction_tol, int m20, int& system, int unindexed) {
  KaldoCom& kc = kaldocom;
  auto& ts = idxpeaks.trials;
  const int T = std::clamp(ts.trial, 1, kTrialStoreTrials);
  const auto uT = static_cast<std::size_t>(T);
  int n = std::clamp(ts.solutions[uT], 1, kKaldoSolutions);
  const auto un = static_cast<std::size_t>(n);
  if (system == kMonoclinic) kc.metric_code = 14;
  else if (system == kHexagonal) kc.metric_code = 9;
  // The unreduced copy of the entry.
  kc.unreduced_unindexed[un] = ts.unindexed[un];
  kc.unreduced_observed[un] = ts.observed[un];
  kc.unreduced_calculated[un] = ts.calculated[un];
  kc.unreduced_cell[un] = {a, alpha, b, beta, c, gamma};
  kc.unreduced_volume[un] = ts.volume[un];
  kc.unreduced_mprime20[un] = ts.figure[uT][un];
  kc.unreduced_m20[un] = m20;

  auto out = [&](const std::string& s) {
    io::write_line(unit2, s);
    io::write_line(unit1, s);
  };
  auto cell_lines = [&](const std::array<double, 6>& x, int angle_width, int angle_decimals) {
    out(ff::x(5) + " A=" + ff::f(x[0], 9, 5) + " B=" + ff::f(x[1], 9, 5) + " C=" + ff::f(x[2], 9, 5));
    out(ff::x(5) + " ALFA=" + ff::f(x[3], angle_width, angle_decimals) + " BETA=" +
        ff::f(x[4], angle_width, angle_decimals) + " GAMMA=" + ff::f(x[5], angle_width, angle_decimals));
  };
  for (const char* s : {" The following unit cell reduction is ONLY valid if,", " and ONLY IF the unit cell found is PRIMITIVE.",
                        " If the unit cell found is not primitive, you have to",
                        " convert the cell to a primitive one and run a cell ", " reduction program separately. "})
    out(s);
  out("");
  out(ff::x(6) + " *** Input cell *** ");
  const std::array<double, 6> in{a, b, c, alpha, beta, gamma};
  cell_lines(in, 7, 3);
  out(ff::x(5) + " TOLERANCE=" + ff::f(kReductionTolerance, 6, 4));
  out("");
  const CellReduction r = reduce_cell(in, kc.metric_code);
  out(ff::x(5) + " Volume of input cell=" + ff::f(r.input_volume, 10, 2) + " A3");
  out("");
  for (int s = 0; s < r.steps; ++s) io::write_line(unit1, " SPACE DIAGONAL TEST ");
  if (r.stopped) out(" Reduction stopped after 10 space-diagonal steps");
  out(ff::x(6) + " *** Reduced cell *** ");
  cell_lines(r.reduced, 8, 4);
  out("");
  out(ff::x(5) + " Volume of the reduced cell=" + ff::f(r.reduced_volume, 10, 2) + " A3");
  out("");
  out(ff::x(6) + "Reduced form number =" + ff::i(r.form, 3) + " Int.TAB.1,Sect. 5.1");
  out("");
  kc.metric_code = r.code;
  out(ff::x(6) + " *** Conventional cell  (Metric symmetry) *** ");
  if (r.hexagonal_warning) {
    const std::string w1 = " WARNING: Probable hexagonal cell ";
    const std::string w2 = "     A =" + ff::f(r.hex_a, 8, 4) + "     C =" + ff::f(r.hex_c, 8, 4);
    listing_line(w1);
    listing_line(w2);
    out(w1);
    out(w2);
  }
  out(metric_code_line(r.code));
  cell_lines(r.conventional, 8, 4);
  out(ff::x(5) + " Volume of the conventional cell=" + ff::f(r.conventional_volume, 10, 2) + " A3");
  out("");

  const int new_system = metric_code_system(r.code);
  const char letter = metric_code_letter(r.code);
  const bool remark = letter != 'P';
  if (remark) {
    kc.remark[un] = ff::pad(std::string("  -  ") + letter + "-centred cell", 40);
    kc.remark_flag[un] = 1;
  }
  const auto& cv = r.conventional;
  a = static_cast<float>(cv[0]);
  b = static_cast<float>(cv[1]);
  c = static_cast<float>(cv[2]);
  alpha = static_cast<float>(cv[3]);
  beta = static_cast<float>(cv[4]);
  gamma = static_cast<float>(cv[5]);
  const int mprime = m20 * mprime_factor(new_system);
  int same = 0;
  same_cell_permuted({static_cast<float>(in[0]), static_cast<float>(in[1]), static_cast<float>(in[2]),
                      static_cast<float>(in[3]), static_cast<float>(in[4]), static_cast<float>(in[5])},
                     {a, b, c, alpha, beta, gamma}, same);
  const int old_system = kc.system_per_solution[un];
  bool different = true;
  if (same == 1) {
    if (new_system == old_system) {
      different = false;
    } else if (new_system < old_system) {
      different = false;
      kc.reduced_flag[un] = 2;
      ts.figure[uT][un] = mprime;
      kc.system_per_solution[un] = new_system;
      ts.unindexed[un] = unindexed;
    }
  }
  if (different && mprime >= ts.figure[uT][un]) {
    ts.volume[un] = static_cast<float>(r.conventional_volume);
    ts.figure[uT][un] = mprime;
    kc.system_per_solution[un] = new_system;
    ts.unindexed[un] = unindexed;
    const IndexingCell conv{a, alpha, b, beta, c, gamma};
    for (int v = 0; v < 6; ++v) ts.cell[uT][static_cast<std::size_t>(v + 1)][un] = conv[static_cast<std::size_t>(v)];
    kc.reduced_flag[un] = 1;
  }
  system = new_system;
  kc.lattice_letter[uT] = letter;
  if (r.code == 7 || r.code == 14)
    rhombohedral_check(unit1, unit2, a, b, c, beta, reduction_tol, m20, mprime, n);
}

}  // namespace pulx
