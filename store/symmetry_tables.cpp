/*
 * Derives tables from a space group's operators and shares them through the global symblock. A
 * seminvariant class is copied, then setup_seminvariants reduces it to a rank, moduli and axis
 * counts and adjusts these to the lattice. finish_symmetry_tables sets the operator count and
 * builds the sparse rows and translation copy; the absence test reads these, so they must be built
 * before any reflection is tested. is_systematically_absent joins the lattice conditions, the
 * operator list and that test. integer_inverse_3x3 stands apart and touches no shared state.
 */
#include "store/symmetry_tables.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace pulx {

// A row is reduced by dividing it by its smallest entry above 1; its modulus is 192 over that
// entry. Class 14, {64, 128, 32}, gives 2 4 1 with modulus 6. The index arrays below follow this
// order.
const SeminvariantClassTable kSeminvariantClasses = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},        // 1
    {{96, 0, 0}, {0, 1, 0}, {0, 0, 1}},       // 2
    {{1, 0, 0}, {0, 96, 0}, {0, 0, 1}},       // 3
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 96}},       // 4
    {{1, 0, 0}, {0, 96, 0}, {0, 0, 96}},      // 5
    {{96, 0, 0}, {0, 1, 0}, {0, 0, 96}},      // 6
    {{96, 0, 0}, {0, 96, 0}, {0, 0, 1}},      // 7
    {{96, 0, 0}, {0, 96, 0}, {0, 0, 96}},     // 8
    {{96, 96, 0}, {0, 0, 1}, {0, 0, 0}},      // 9
    {{96, 96, 0}, {0, 0, 96}, {0, 0, 0}},     // 10
    {{0, 0, 96}, {0, 0, 0}, {0, 0, 0}},       // 11
    {{96, 96, 96}, {0, 0, 0}, {0, 0, 0}},     // 12
    {{0, 0, 1}, {0, 0, 0}, {0, 0, 0}},        // 13
    {{64, 128, 32}, {0, 0, 0}, {0, 0, 0}},    // 14
    {{128, 64, 0}, {0, 0, 1}, {0, 0, 0}},     // 15
    {{128, 64, 0}, {0, 0, 96}, {0, 0, 0}},    // 16
    {{48, 48, 48}, {96, 0, 0}, {0, 96, 0}},   // 17
    {{96, 96, 0}, {0, 96, 48}, {0, 0, 96}},   // 18
};

namespace {

// Pattern and condition of each class.
constexpr int kClassPattern[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 11, 9, 10, 9, 10, 8, 10};
// Entries are 1-based slice numbers. Class 14 has pattern 10 and condition 4, so its texts start
// at characters 54 and 30: " h k g" and "2h+4k+g=6n".
constexpr int kClassCondition[18] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 3, 1, 4, 5, 5, 6, 7};
// The pattern texts as 6-character slices, the conditions as 10-character
// slices of two fixed strings.
constexpr const char* kPatterns =
    " 0 0 0" " g 0 0" " 0 g 0" " 0 0 g" " 0 g g" " g 0 g" " g g 0" " g g g" " h k 0" " h k g" " h k l";
constexpr const char* kConditions =
    "          " "h+k=2n    " "h+k+l=2n  " "2h+4k+g=6n" "2h+k=3n   " "h+k+l=4n  " "2h+2k+g=4n";

}  // namespace

// cls is 1-based and must lie in 1..18, as it indexes the tables directly. The vectors are stored
// undivided; setup_seminvariants does not read them but takes the class table as an argument.
void copy_seminvariant_class(int cls) {
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) symblock.sem_vectors[k][i] = kSeminvariantClasses[cls - 1][k][i];
  symblock.sem_rank = 3;
  std::memcpy(symblock.sem_pattern, kPatterns + 6 * (kClassPattern[cls - 1] - 1), 6);
  std::memcpy(symblock.sem_condition, kConditions + 10 * (kClassCondition[cls - 1] - 1), 10);
}

// Works in two stages: the class rows give moduli, rank and axis counts as for a primitive
// lattice, then the switch alters them for the centring and for some point groups. The reduced
// vectors in vec serve only to form the axis counts.
void setup_seminvariants(int point_group, int lattice_code, int acentric,
                         const SeminvariantClassTable& class_table, int cls) {
  SymBlock& s = symblock;
  const auto& row = class_table[cls - 1];
  int vec[3][3];
  int sum[3];
  for (int i = 0; i < 3; ++i) s.sem_axis_count[i] = 0;
  // 256 exceeds every entry of the class table, so it survives in a row with no entry above 1 and
  // turns into modulus 0 through 192 / 256.
  for (int r = 0; r < 3; ++r) s.sem_moduli[r] = 256;
  for (int r = 0; r < 3; ++r) {
    sum[r] = 0;
    for (int i = 0; i < 3; ++i) {
      int e = row[r][i];
      sum[r] += e;
      if (e > 1 && e < s.sem_moduli[r]) s.sem_moduli[r] = e;
      vec[r][i] = e;
    }
  }
  for (int r = 0; r < 3; ++r) {
    // Must come before the divisor is replaced by the modulus. {0, 96, 48} is divided by 48 to
    // give 0 2 1, then 192 / 48 leaves modulus 4.
    for (int i = 0; i < 3; ++i) vec[r][i] /= s.sem_moduli[r];
    s.sem_moduli[r] = 192 / s.sem_moduli[r];
  }
  s.n_sem = 3;
  if (sum[2] < 1) {
    s.n_sem = 2;
    if (sum[1] < 1) s.n_sem = sum[0] > 0 ? 1 : 0;
  }
  // The integer division turned entries of 1 into 0, so they are put back here; otherwise their
  // axes would be missing from the counts.
  for (int i = 0; i < 3; ++i)
    for (int r = 0; r < 3; ++r)
      if (row[r][i] == 1) vec[r][i] = 1;
  for (int i = 0; i < 3; ++i) s.sem_axis_count[i] = vec[0][i] + vec[1][i] + vec[2][i];

  int* mod = s.sem_moduli;  // 0-based: mod[t-1] is sem_moduli(t)
  int* cnt = s.sem_axis_count;
  switch (lattice_code) {
    case 1:  // P
      if (acentric == 1 && (point_group == 26 || point_group == 22 || point_group == 23)) {
        s.n_sem = 1;
        mod[0] = 6;
        mod[1] = 0;
        cnt[1] = 4;
        cnt[2] = 3;
      }
      break;
    case 2:  // A
    case 4:  // C
    case 6: {  // I
      // Centring takes one from the rank. Class 8 starts with rank 3 and moduli 2 2 2; lattice C
      // leaves rank 2, moduli 2 2 0 and axis counts 1 0 1.
      s.n_sem -= 1;
      if (s.n_sem < 1) {
        mod[0] = mod[1] = mod[2] = 1;
        break;
      }
      const bool is_i = lattice_code == 6;
      int t = (is_i && s.n_sem == 2) ? 1 : 2;
      if (mod[t - 1] != 0) {
        cnt[t - 1] = 0;
        mod[1] = 0;
      } else {
        t = (is_i && s.n_sem == 2) ? 2 : 1;
        if (mod[t - 1] != 0) {
          cnt[t - 1] = 0;
          mod[0] = 0;
        }
      }
      if (lattice_code == 2) break;
      if (is_i && (point_group == 12 || point_group == 16)) {
        s.n_sem = 1;
        mod[0] = 4;
        mod[1] = 0;
        mod[2] = 0;
        cnt[0] = 0;
        cnt[1] = 2;
        cnt[2] = -1;
        break;
      }
      if (s.n_sem == 1) {
        cnt[0] = 0;
        cnt[1] = 0;
      } else {
        mod[1] = mod[2];
        mod[2] = 0;
      }
      break;
    }
    case 3:  // B
      break;
    case 5:  // F
      s.n_sem = 1;
      mod[1] = 0;
      mod[2] = 0;
      if (point_group == 10) {
        cnt[0] = 0;
        cnt[1] = 0;
        mod[0] = 0;
      } else {
        cnt[0] = 1;
        cnt[1] = 1;
        mod[0] = acentric == 1 ? 4 : 2;
      }
      break;
    case 7:  // R
      if (acentric == 1 && (point_group == 18 || point_group == 19)) {
        s.n_sem = 1;
        cnt[2] = 0;
      }
      break;
    default:
      break;
  }
}

// Each row becomes up to two signed 1-based column numbers, with 0 for an empty slot: x-y, stored
// as (1, -1, 0), becomes 1 and -2. Rows must hold no more than two nonzero entries.
void build_symmetry_tables(const std::int32_t rot[][3][3], const float trn[][3], int n,
                           std::int32_t rows[][3][2], float trn_copy[][3]) {
  if (n > kMaxStoredOps) n = kMaxStoredOps;
  for (int op = 0; op < n; ++op) {
    for (int i = 0; i < 3; ++i) {
      rows[op][i][0] = 0;
      rows[op][i][1] = 0;
      bool first = true;
      for (int j = 0; j < 3; ++j) {
        int e = rot[op][i][j];
        if (e == 0) continue;
        if (first) {
          rows[op][i][0] = (j + 1) * e;
          first = false;
        } else {
          rows[op][i][1] = (j + 1) * e;
        }
      }
      trn_copy[op][i] = trn[op][i];
    }
  }
}

void finish_symmetry_tables(int count, int acentric) {
  SymBlock& s = symblock;
  s.centric = 1 - acentric;
  // With an inversion only half the operators are kept; the absence test covers the rest by its
  // second pass. n_sym has to be set before the tables are built, since it is the count they use.
  s.n_sym = acentric == 1 ? count : count / 2;
  // The lattice number is found by the interpreter from the lattice letter.
  s.lattice = static_cast<unsigned char>(s.sg_symbol[0]);
  build_symmetry_tables();
}

const LatticeConditions& standard_lattice_conditions() {
  static const LatticeConditions table = [] {
    LatticeConditions t{};
    auto put = [&t](int kind, std::initializer_list<std::array<int, 4>> conds) {
      int c = 0;
      for (const auto& q : conds) {
        // With c and w counted from 0 here, this slot formula matches LatticeConditions::word,
        // which counts from 1. Both must change together.
        for (int w = 0; w < 4; ++w) t.cond[1 + 4 * c + w][kind - 1] = q[w];
        ++c;
      }
      t.cond[0][kind - 1] = c;
    };
    put(1, {{0, 1, 1, 2}});                                // A
    put(2, {{1, 0, 1, 2}});                                // B
    put(3, {{1, 1, 0, 2}});                                // C
    put(4, {{1, 1, 1, 2}});                                // I
    put(5, {{0, 1, 1, 2}, {1, 0, 1, 2}, {1, 1, 0, 2}});    // F
    put(6, {{-1, 1, 1, 3}});                               // R (obverse, hexagonal axes)
    return t;
  }();
  return table;
}

// A reflection is absent when a lattice condition fails, or when an operator leaves its indices
// unchanged but its translation gives a fractional phase. For 0 1 0 and (-x, y+1/2, -z) the phase
// is 0.5, so the result is 1.
int test_systematic_absence(int h, int k, int l, const LatticeConditions& conditions, int kind,
                            int n_ops, const int* op_list) {
  if (h == 0 && k == 0 && l == 0) return 1;
  if (kind != 0) {
    for (int c = 1; c <= conditions.count(kind); ++c) {
      int v = conditions.word(kind, c, 1) * h + conditions.word(kind, c, 2) * k +
              conditions.word(kind, c, 3) * l;
      // A negative v is no problem: its remainder may be negative, but it is zero exactly when v
      // is a multiple.
      if (v % conditions.word(kind, c, 4) != 0) return 1;
    }
  }
  if (n_ops == 0) return 0;
  const SymBlock& s = symblock;
  const int hkl[3] = {h, k, l};
  const int passes = s.centric == 1 ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int sign = pass == 0 ? 1 : -1;
    for (int m = 0; m < n_ops; ++m) {
      const int op = op_list[m];
      bool fixes = true;
      for (int i = 1; i <= 3 && fixes; ++i) {
        // Column i of the rotation, rebuilt from the sparse rows.
        int dot = 0;
        for (int r = 1; r <= 3; ++r) {
          int e = 0;
          for (int slot = 1; slot <= 2; ++slot) {
            int c = s.rows(slot, r, op);
            if (std::abs(c) == i) e = c > 0 ? 1 : -1;
          }
          dot += sign * e * hkl[r - 1];
        }
        if (dot != hkl[i - 1]) fixes = false;
      }
      if (!fixes) continue;
      const float p = static_cast<float>(h) * s.trn_copy(1, op) + static_cast<float>(k) * s.trn_copy(2, op) +
                      static_cast<float>(l) * s.trn_copy(3, op);
      // Compares to three decimals, so rounding in the stored translations does no harm: 0.9999
      // gives 1000 and passes, 0.5 gives 500 and is absent. The absolute value also makes the sign
      // of the second pass irrelevant to the phase.
      const long q = static_cast<long>((std::fabs(p) + 0.0005f) * 1000.0f);
      if (q % 1000 != 0) return 1;
    }
  }
  return 0;
}

int absence_operator_list(int op_list[kMaxStoredOps]) {
  int n = 0;
  // The second bound keeps the list within its array and within the operators that
  // build_symmetry_tables copies.
  for (int op = 2; op <= symblock.n_sym && op <= kMaxStoredOps; ++op) {
    bool shifted = false;
    for (int i = 1; i <= 3; ++i)
      if (std::fabs(symblock.trn(op, i)) > 0.00001f) shifted = true;
    if (shifted) op_list[n++] = op;
  }
  return n;
}

bool is_systematically_absent(int h, int k, int l) {
  int ops[kMaxStoredOps];
  const int n = absence_operator_list(ops);
  const int kind = symblock.lattice >= 2 && symblock.lattice <= 7 ? symblock.lattice - 1 : 0;
  return test_systematic_absence(h, k, l, standard_lattice_conditions(), kind, n, ops) == 1;
}

// Divides the transposed cofactors by the determinant. For a rotation with integer entries and
// determinant 1 or -1 the quotients are whole, so the truncation loses nothing.
void integer_inverse_3x3(const float a[9], std::int32_t b[9]) {
  // a(i,j) at a[(i-1) + 3 (j-1)].
  auto A = [a](int i, int j) { return a[(i - 1) + 3 * (j - 1)]; };
  float cof[3][3];
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      // Picks the two rows and columns other than i and j in rising order, which the checkerboard
      // sign below relies on.
      int r0 = i == 1 ? 2 : 1, r1 = i == 3 ? 2 : 3;
      int c0 = j == 1 ? 2 : 1, c1 = j == 3 ? 2 : 3;
      float minor = A(r0, c0) * A(r1, c1) - A(r0, c1) * A(r1, c0);
      cof[i - 1][j - 1] = ((i + j) % 2 == 0) ? minor : -minor;
    }
  const float det = A(1, 1) * cof[0][0] + A(1, 2) * cof[0][1] + A(1, 3) * cof[0][2];
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      b[(i - 1) + 3 * (j - 1)] = det == 0.0f ? 0 : static_cast<std::int32_t>(cof[j - 1][i - 1] / det);
}

}  // namespace pulx
