#include "store/cell_lists.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/fixed_format.h"
#include "core/message_box.h"
#include "numeric/linear_algebra.h"
#include "store/cell_blocks.h"
#include "store/disc_routines.h"
#include "store/origin_translations.h"
#include "store/sg_database.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/symmetry_tables.h"
#include "store/scattering_factors.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx {

std::array<float, kCellListLength> build_cell_image(const float cell[6]) {
  std::array<float, kCellListLength> w{};
  w[0] = 11111.0f;
  w[1] = 1.0f;
  w[2] = 0.0f;
  w[3] = 0.0f;
  w[4] = -1.0f;
  float len[3] = {cell[0], cell[1], cell[2]};
  float ang[3], cs[3], sn[3];
  const bool degrees = cell[3] >= 1.5f;
  for (int i = 0; i < 3; ++i) {
    if (degrees) {
      const float r = cell[3 + i] * kDegToRad;
      cs[i] = std::cos(r);
      sn[i] = std::sin(r);
    } else {
      cs[i] = cell[3 + i];
      sn[i] = std::sqrt(std::max(0.0f, 1.0f - cs[i] * cs[i]));
    }
    ang[i] = std::atan2(sn[i], cs[i]);
  }
  float csr[3], snr[3], angr[3], lenr[3];
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    csr[k] = (cs[i] * cs[j] - cs[k]) / (sn[i] * sn[j]);
    snr[k] = std::sqrt(std::max(0.0f, 1.0f - csr[k] * csr[k]));
    angr[k] = std::atan2(snr[k], csr[k]);
  }
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    lenr[k] = 1.0f / (len[k] * sn[i] * snr[j]);
  }
  const float vstar = lenr[0] * lenr[1] * lenr[2] * snr[0] * snr[1] * sn[2];
  const float v = 1.0f / vstar;
  for (int i = 0; i < 3; ++i) {
    w[5 + i] = len[i];
    w[8 + i] = ang[i];
    w[12 + i] = lenr[i];
    w[15 + i] = angr[i];
  }
  w[11] = v;
  w[18] = vstar;
  // M: row i = Cartesian components of edge i, stored first index fastest.
  float M[9], N[9];
  auto put = [](float* m, int i, int j, float v) { m[(i - 1) + 3 * (j - 1)] = v; };
  put(M, 1, 1, len[0] * sn[1] * snr[2]);
  put(M, 1, 2, -len[0] * sn[1] * csr[2]);
  put(M, 1, 3, len[0] * cs[1]);
  put(M, 2, 1, 0.0f);
  put(M, 2, 2, len[1] * sn[0]);
  put(M, 2, 3, len[1] * cs[0]);
  put(M, 3, 1, 0.0f);
  put(M, 3, 2, 0.0f);
  put(M, 3, 3, len[2]);
  put(N, 1, 1, lenr[0]);
  put(N, 1, 2, 0.0f);
  put(N, 1, 3, 0.0f);
  put(N, 2, 1, lenr[1] * csr[2]);
  put(N, 2, 2, lenr[1] * snr[2]);
  put(N, 2, 3, 0.0f);
  put(N, 3, 1, lenr[2] * csr[1]);
  put(N, 3, 2, -lenr[2] * snr[1] * cs[0]);
  put(N, 3, 3, 1.0f / len[2]);
  float G[9], Gs[9];
  strided_matmul(M, M, G, 3, 3, 3, 3, 1, 3, 1);
  strided_matmul(N, N, Gs, 3, 3, 3, 3, 1, 3, 1);
  for (int e = 0; e < 9; ++e) {
    w[19 + e] = G[e];
    w[28 + e] = Gs[e];
    w[37 + e] = M[e];
    w[46 + e] = N[e];
  }
  return w;
}

namespace {

// The words a cell list derives from its cell (volume, reciprocal cell,
// metric tensors, orthogonalisation matrices) agree with those the cell
// gives now, to 0.1 % of each group's largest value: a damaged word (a
// metric component made huge, say) is not used as a metric.
bool derived_words_agree(const float* image) {
  float cell[6];
  for (int k = 0; k < 3; ++k) {
    cell[k] = image[5 + k];
    cell[3 + k] = image[8 + k] * kRadToDeg;
  }
  const auto fresh = build_cell_image(cell);
  static const int groups[][2] = {{11, 12}, {12, 15}, {15, 18}, {18, 19}, {19, 28}, {28, 37}, {37, 46}, {46, 55}};
  for (const auto& g : groups) {
    float scale = 0.0f;
    for (int k = g[0]; k < g[1]; ++k) scale = std::max(scale, std::fabs(fresh[static_cast<std::size_t>(k)]));
    for (int k = g[0]; k < g[1]; ++k)
      if (!(std::fabs(image[k] - fresh[static_cast<std::size_t>(k)]) <= 1.0e-3f * scale)) return false;
  }
  return true;
}

}  // namespace

std::array<float, 15> derived_cell_sections(const float* image) {
  std::array<float, 15> s{};
  const float* gs = image + 28;  // G*(i,j) at gs[(i-1) + 3 (j-1)]
  auto G = [gs](int i, int j) { return gs[(i - 1) + 3 * (j - 1)]; };
  const float as = image[12], bs = image[13], cs = image[14];
  s[0] = -kTwoPiSquared * G(1, 1);
  s[1] = -kTwoPiSquared * G(2, 2);
  s[2] = -kTwoPiSquared * G(3, 3);
  s[3] = -2.0f * kTwoPiSquared * bs * cs;
  s[4] = -2.0f * kTwoPiSquared * as * cs;
  s[5] = -2.0f * kTwoPiSquared * as * bs;
  s[6] = std::cos(image[15]);
  s[7] = std::cos(image[16]);
  s[8] = std::cos(image[17]);
  s[9] = 0.25f * G(1, 1);
  s[10] = 0.5f * G(1, 2);
  s[11] = 0.5f * G(1, 3);
  s[12] = 0.25f * G(2, 2);
  s[13] = 0.5f * G(2, 3);
  s[14] = 0.25f * G(3, 3);
  return s;
}

void fill_cellmet(const float* image) {
  const float* gs = image + 28;
  auto G = [gs](int i, int j) { return gs[(i - 1) + 3 * (j - 1)]; };
  cellmet.metric[0] = 0.25f * G(1, 1);
  cellmet.metric[1] = 0.25f * G(2, 2);
  cellmet.metric[2] = 0.25f * G(3, 3);
  cellmet.metric[3] = 0.5f * G(1, 2);
  cellmet.metric[4] = 0.5f * G(1, 3);
  cellmet.metric[5] = 0.5f * G(2, 3);
  cellmet.a = image[5];
  cellmet.b = image[6];
  cellmet.c = image[7];
  cellmet.alpha = image[8] * kRadToDeg;
  cellmet.beta = image[9] * kRadToDeg;
  cellmet.gamma = image[10] * kRadToDeg;
  cellmet.sin_alpha = std::sin(image[8]);
  cellmet.sin_beta = std::sin(image[9]);
  cellmet.sin_gamma = std::sin(image[10]);
  cellmet.angle_factor = kDegToRad;
}

}  // namespace pulx

// ---------------------------------------------------------------------------
// The lists in the project store.

namespace pulx {

CellPtr cellptr{};
SymPtr symptr{};
SpeciesPtr specptr{};

void reset_list_pointers() {
  cellptr = CellPtr{};
  symptr = SymPtr{};
  specptr = SpeciesPtr{};
}

namespace {

std::size_t ux(int k) { return static_cast<std::size_t>(k); }

// list code <- lattice: p 1, a 5, b 6, c 7, i 2, f 4, r 3.
const int kLatticeToList[8] = {0, 1, 5, 6, 7, 2, 4, 3};
const int kListToLattice[8] = {0, 1, 5, 7, 6, 2, 3, 4};
int g_last_list_code = 1;

// Sections 7-9 of a cell image at `first` of an array, written at `at`.
void append_sections(WordArray& a, int first, int at) {
  std::array<float, kCellListLength> image{};
  for (int k = 0; k < kCellListLength; ++k) image[ux(k)] = a.r(ux(first + k));
  const auto s = derived_cell_sections(image.data());
  a.reserve_words(ux(at + 15));
  for (int k = 0; k < 15; ++k) a.r(ux(at + k)) = s[ux(k)];
}

// One character per word: the character, then three blanks.
std::int32_t char_word(char c) {
  const char w[4] = {c, ' ', ' ', ' '};
  std::int32_t v;
  std::memcpy(&v, w, 4);
  return v;
}
char word_char(std::int32_t v) {
  char w[4];
  std::memcpy(w, &v, 4);
  return w[0];
}
// Two characters in a word, blank padded.
std::int32_t pair_word(const char* two) {
  const char w[4] = {two[0], two[1], ' ', ' '};
  std::int32_t v;
  std::memcpy(&v, w, 4);
  return v;
}
void word_pair(std::int32_t v, char* two) {
  char w[4];
  std::memcpy(w, &v, 4);
  two[0] = w[0];
  two[1] = w[1];
}

// Lattice points and family of the loaded group, by the interpreter's
// rules (list 2 does not store the family).
void derive_family() {
  SymBlock& sb = symblock;
  bool row1_z = false, row1_y = false;
  for (int op = 1; op <= sb.n_sym && op <= kMaxStoredOps; ++op) {
    const int a = std::abs(sb.rows(1, 1, op)), b = std::abs(sb.rows(2, 1, op));
    if (a == 3 || b == 3) row1_z = true;
    if (a == 2 || b == 2) row1_y = true;
  }
  if (row1_z) {
    sb.crystal_family = sb.crystal_system == 7 ? 7 : 8;
  } else if (row1_y) {
    if (sb.n_sym == 4 || sb.n_sym == 8) {
      sb.crystal_family = 4;
    } else {
      sb.crystal_family = 5;
      for (int op = 2; op <= sb.n_sym; ++op)
        if (std::abs(sb.rows(1, 1, op)) <= 1 && std::abs(sb.rows(2, 1, op)) <= 1 &&
            std::abs(sb.rows(1, 2, op)) != 1 && std::abs(sb.rows(2, 2, op)) != 1)
          sb.crystal_family = 6;
    }
  } else {
    sb.crystal_family = std::min(sb.n_sym, 3);
  }
}

// Every word of list 2 that a stage uses as a count, an index, a table
// position or a small flag, checked on the image held in `a` from word
// `first` (`words` long).  Empty when sound, else why not.
std::string symmetry_list_fault(const WordArray& a, int first, long long words) {
  auto R = [&](int word) { return a.r(ux(first + word - 1)); };
  auto I = [&](int word) { return a.i(ux(first + word - 1)); };
  auto T = [&](int word) { return real_to_count(R(word)); };
  const int ns = T(8);
  const int centric = T(7) == kBadWord ? -1 : T(7) - 1;
  if (words < 16 || ns < 1 || ns > kMaxStoredOps || centric < 0 || centric > 1)
    return "its operator count is out of range.";
  // Every section the loader reads must lie inside the image, and the
  // operators must be rotations with translations that are fractions of
  // the cell (the stages take them in 24ths as integers).
  const long long rec = T(11), sym = T(13);
  const long long n = static_cast<long long>(ns) * (1 + centric);
  bool sound = rec >= 0 && rec + 12LL * ns <= words && sym >= 0 && sym + 40 + ns + n * n <= words;
  for (int op = 1; op <= ns && sound; ++op) {
    const int w = static_cast<int>(rec) + 1 + 12 * (op - 1);
    for (int k = 0; k < 12 && sound; ++k) sound = std::fabs(R(w + k)) <= 1.0f;
  }
  if (!sound) return "its operator records do not fit in it.";
  // The lattice code and crystal system index tables; the number of
  // seminvariants is at most three; the two flags are small integers and
  // the lattice words finite.
  auto small = [](float v) { return std::fabs(v) <= 1000.0f; };
  if (T(6) < 1 || T(6) > 7 || T(9) < 1 || T(9) > 7 || T(10) < 0 || T(10) > 3 || !small(R(14)) || !small(R(15)) ||
      !small(R(6)) || !small(R(7)))
    return "its lattice, crystal system or flags are out of range.";
  // The seminvariant vectors and moduli are small integers (the phase
  // stage multiplies them by indices).
  const int s0 = static_cast<int>(sym) + 1;
  sound = I(s0 + 25) >= 0 && I(s0 + 25) <= 3;
  for (int k = 0; k < 3; ++k) {
    sound = sound && I(s0 + 34 + k) >= 0 && I(s0 + 34 + k) <= 1000;
    for (int i = 0; i < 3; ++i) sound = sound && std::abs(static_cast<long long>(I(s0 + 16 + k + 3 * i))) <= 1000;
  }
  if (!sound) return "its seminvariant vectors are out of range.";
  // The inverse and multiplication tables hold operator numbers.
  for (int k = 0; k < ns && sound; ++k) sound = I(s0 + 40 + k) >= 1 && I(s0 + 40 + k) <= ns;
  for (long long k = 0; k < n * n && sound; ++k) {
    const std::int32_t v = I(s0 + 40 + ns + static_cast<int>(k));
    sound = v >= 1 && v <= n;
  }
  if (!sound) return "its operator tables hold numbers of no operator.";
  return {};
}

}  // namespace

int lattice_to_list_code(int lattice) {
  if (lattice >= 1 && lattice <= 7) g_last_list_code = kLatticeToList[lattice];
  return g_last_list_code;
}
int list_code_to_lattice(int code) { return (code >= 1 && code <= 7) ? kListToLattice[code] : 0; }

int store_cell_list(const float cell[6]) {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(ux(base + kCellListLength));
  const auto image = build_cell_image(cell);
  for (int k = 0; k < kCellListLength; ++k) workspace.r(ux(base + k)) = image[ux(k)];
  return store_put_list(1, kCellListLength);
}

int load_cell_list() {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  if (!store_entry(1).present()) return 1;
  int count = 0, first = 0, last = 0;
  if (store_load_list(1, count, first, last) != 0) return -1;
  // A cell is finite, with positive lengths and angles between 0 and 180
  // degrees (kept in radians).
  bool sound = last - first + 1 >= kCellListLength;
  for (int k = 5; k < kCellListLength && sound; ++k) sound = std::isfinite(workspace.r(ux(first + k)));
  for (int k = 0; k < 3 && sound; ++k)
    sound = workspace.r(ux(first + 5 + k)) > 0.0f && workspace.r(ux(first + 8 + k)) > 0.0f &&
            workspace.r(ux(first + 8 + k)) < 3.1416f;
  if (!sound) {
    report_damaged_list(1, "its cell is not a cell (a length or an angle out of range).");
    return -1;
  }
  {
    std::array<float, kCellListLength> stored{};
    for (int k = 0; k < kCellListLength; ++k) stored[ux(k)] = workspace.r(ux(first + k));
    if (!derived_words_agree(stored.data())) {
      report_damaged_list(1, "its metric or reciprocal cell does not belong to its cell.");
      return -1;
    }
  }
  static const int offs[6] = {5, 12, 19, 28, 37, 46};
  for (int k = 0; k < 6; ++k) cellptr.section[k] = first + offs[k];
  cellptr.section[6] = last + 1;
  cellptr.section[7] = cellptr.section[6] + 6;
  cellptr.section[8] = cellptr.section[7] + 3;
  wsptr.free_ptr = cellptr.section[8] + 6;
  append_sections(workspace, first, cellptr.section[6]);
  store_register_list(1, count, first, wsptr.free_ptr - 1);
  std::array<float, kCellListLength> image{};
  for (int k = 0; k < kCellListLength; ++k) image[ux(k)] = workspace.r(ux(first + k));
  fill_cellmet(image.data());
  specmet.setup_flag = -1;  // the cell may have changed
  return 0;
}

int load_cell_into_store() {
  const int c = listptr.list_index;
  int count = 0, length = 0;
  const int status = store_fetch_list(1, count, 1, length);
  static const int offs[6] = {5, 12, 19, 28, 37, 46};
  for (int k = 0; k < 6; ++k) cellptr.section[k] = c + offs[k];
  const int n = length < 0 ? -length : length;
  cellptr.section[6] = c + n + 1;
  cellptr.section[7] = cellptr.section[6] + 6;
  cellptr.section[8] = cellptr.section[7] + 3;
  if (status != 0) return -1;
  store.reserve_words(ux(cellptr.section[8] + 6));
  std::memcpy(store.at(ux(c)), workspace.at(1), 4 * ux(n));
  append_sections(store, c, cellptr.section[6]);
  listptr.list_index = cellptr.section[8] + 6;
  store_register_list(1, count, c, listptr.list_index - 1);
  return 0;
}

int store_symmetry_list() {
  const SymBlock& sb = symblock;
  const int ns = sb.n_sym;
  const int n = ns * (1 + sb.centric);
  if (ns < 1 || ns > kMaxStoredOps || n > kMaxSymOps) {
    report_error(" No space group to store in the symmetry list");
    return -1;
  }
  const int length = 16 + 12 * ns + 40 + ns + n * n;
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(ux(base + length));
  std::fill(workspace.at(ux(base)), workspace.at(ux(base + length)), 0);
  put_list_head(workspace, base, 2);
  auto W = [&](int word) { return workspace.r(ux(base + word - 1)); };
  auto I = [&](int word) -> std::int32_t& { return workspace.i(ux(base + word - 1)); };
  W(6) = static_cast<float>(lattice_to_list_code(sb.lattice));
  W(7) = static_cast<float>(1 + sb.centric);
  W(8) = static_cast<float>(ns);
  W(9) = static_cast<float>(sb.crystal_system);
  W(10) = static_cast<float>(sb.n_sem);
  W(11) = 16.0f;
  W(12) = 0.0f;
  W(13) = static_cast<float>(12 * ns + 16);
  W(14) = static_cast<float>(sb.sg_special_flag);
  W(15) = static_cast<float>(originsh.origin_flag);
  W(16) = 0.0f;
  for (int op = 1; op <= ns; ++op) {
    const int w = 17 + 12 * (op - 1);
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) W(w + 3 * (i - 1) + (j - 1)) = static_cast<float>(sb.rot(op, i, j));
      W(w + 9 + i - 1) = sb.trn(op, i);
    }
  }
  const int sym = 1 + 12 * ns + 16;  // word number of the symbol section
  for (int k = 0; k < 16; ++k) I(sym + k) = char_word(sb.sg_symbol[k]);
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 3; ++i) I(sym + 16 + (k - 1) + 3 * (i - 1)) = sb.sem_vectors[k - 1][i - 1];
  I(sym + 25) = sb.sem_rank;
  for (int k = 0; k < 3; ++k) I(sym + 26 + k) = pair_word(sb.sem_pattern + 2 * k);
  for (int k = 0; k < 5; ++k) I(sym + 29 + k) = pair_word(sb.sem_condition + 2 * k);
  for (int k = 0; k < 3; ++k) I(sym + 34 + k) = sb.sem_moduli[k];
  for (int k = 0; k < 3; ++k) I(sym + 37 + k) = sb.sem_axis_count[k];
  I(sym + 40) = 1;
  for (int op = 2; op <= ns; ++op) {
    float a[9];
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) a[(i - 1) + 3 * (j - 1)] = static_cast<float>(sb.rot(op, i, j));
    std::int32_t inv[9];
    integer_inverse_3x3(a, inv);
    int found = 0;
    for (int m = 1; m <= ns && !found; ++m) {
      bool eq = true;
      for (int i = 1; i <= 3 && eq; ++i)
        for (int j = 1; j <= 3 && eq; ++j) eq = sb.rot(m, i, j) == inv[(i - 1) + 3 * (j - 1)];
      if (eq) found = m;
    }
    if (!found) {
      // Such a group is not closed: storing it would leave a broken table.
      report_error(" The inverse of symmetry operator" + ff::i(op, 3) + " is not among the operators");
      return -1;
    }
    I(sym + 40 + op - 1) = found;
  }
  const int mt = sym + 40 + ns;
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) I(mt + (a - 1) * n + (b - 1)) = sb.mult(a, b);
  if (store_put_list(2, length) != 0) return -1;
  if (store_entry(1).present()) {
    int status = 0;
    lookup_space_group(status);
  }
  return 0;
}

int load_symmetry_list() {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  if (!store_entry(2).present()) return 1;
  int count = 0, first = 0, last = 0;
  if (store_load_list(2, count, first, last) != 0) return -1;
  wsptr.free_ptr = base;
  auto R = [&](int word) { return workspace.r(ux(first + word - 1)); };
  auto I = [&](int word) { return workspace.i(ux(first + word - 1)); };
  auto T = [&](int word) { return real_to_count(R(word)); };
  SymBlock& sb = symblock;
  const int ns = T(8);
  const int centric = T(7) - 1;
  const long long words = static_cast<long long>(last) - first + 1;
  if (const std::string why = symmetry_list_fault(workspace, first, words); !why.empty()) {
    report_damaged_list(2, why);
    return -1;
  }
  sb.n_sym = ns;
  sb.crystal_system = T(9);
  sb.n_sem = T(10);
  sb.sg_special_flag = static_cast<int>(std::lround(R(14)));
  originsh.origin_flag = static_cast<int>(std::lround(R(15)));
  sb.centric = centric;
  const int code = T(6);
  if (code >= 1 && code <= 7) sb.lattice = list_code_to_lattice(code);
  const float w6 = R(6);
  sb.lattice_points = w6 <= 4.5f ? w6 : 2.0f;
  if (w6 < 0.1f) sb.lattice_points = 1.0f;
  const int first_rec = T(11);
  std::memset(sb.sym_rot, 0, sizeof sb.sym_rot);
  std::memset(sb.sym_trn, 0, sizeof sb.sym_trn);
  for (int op = 1; op <= ns; ++op) {
    const int w = first_rec + 1 + 12 * (op - 1);
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) sb.rot(op, i, j) = static_cast<int>(R(w + 3 * (i - 1) + (j - 1)));
      sb.trn(op, i) = R(w + 9 + i - 1);
    }
  }
  // The inverted half, as the group holds it.
  for (int op = 1; op <= ns && centric == 1; ++op)
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) sb.rot(ns + op, i, j) = -sb.rot(op, i, j);
      sb.trn(ns + op, i) = sb.trn(op, i);
    }
  const int sym = T(13) + 1;
  for (int k = 0; k < 16; ++k) sb.sg_symbol[k] = word_char(I(sym + k));
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 3; ++i) sb.sem_vectors[k - 1][i - 1] = I(sym + 16 + (k - 1) + 3 * (i - 1));
  sb.sem_rank = I(sym + 25);
  for (int k = 0; k < 3; ++k) word_pair(I(sym + 26 + k), sb.sem_pattern + 2 * k);
  for (int k = 0; k < 5; ++k) word_pair(I(sym + 29 + k), sb.sem_condition + 2 * k);
  for (int k = 0; k < 3; ++k) sb.sem_moduli[k] = I(sym + 34 + k);
  for (int k = 0; k < 3; ++k) sb.sem_axis_count[k] = I(sym + 37 + k);
  const int n = ns * (1 + centric);
  const int mt = sym + 40 + ns;
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) sb.mult(a, b) = I(mt + (a - 1) * n + (b - 1));

  symptr = SymPtr{};
  symptr.inversion = T(7);
  symptr.lattice_code = code;
  symptr.lattice_multiplicity = sb.lattice_points * R(7);
  symptr.crystal_system = T(9);
  symptr.spare_code = T(12);
  symptr.first_record = first + T(11);
  symptr.record_length = 12;
  symptr.n_ops = ns;
  symptr.symbol_section[0] = symptr.symbol_section[1] = first + T(13);
  symptr.reserved_area = last + 1;
  symptr.reserved_per_op = 10;
  symptr.n_ops2 = ns;
  symptr.matrix_dim = 3;
  static const int points[8] = {0, 1, 2, 3, 4, 2, 2, 2};
  symptr.lattice_points = (code >= 1 && code <= 7) ? points[code] : 1;
  symptr.mult_table = first + T(13) + 40 + ns;
  symptr.sem_vectors = first + T(13) + 16;
  symptr.sem_text = first + T(13) + 26;
  symptr.sem_moduli = first + T(13) + 34;
  symptr.inverse_table = first + T(13) + 40;
  store_register_list(2, count, first, last + 10 * ns);

  build_symmetry_tables();
  derive_family();
  specmet.setup_flag = -1;
  if (store_entry(1).present()) {
    if (!store_entry(14).present()) {
      int status = 0;
      lookup_space_group(status);
    }
    if (load_space_group_list() != 0) return -1;  // list 14 damaged: reported
  }
  listloaded.flag[2] = 1;
  return 0;
}

int load_symmetry_into_store() {
  const int c = listptr.list_index;
  int count = 0, length = 0;
  const int status = store_fetch_list(2, count, 1, length);
  const int n = length < 0 ? -length : length;
  auto T = [&](int word) { return real_to_count(workspace.r(ux(word))); };
  if (status == 0) {
    if (const std::string why = symmetry_list_fault(workspace, 1, n); !why.empty()) {
      report_damaged_list(2, why);
      return -1;
    }
  }
  symptr = SymPtr{};
  symptr.inversion = T(7) - 1;
  symptr.lattice_code = T(6);
  symptr.crystal_system = T(9);
  symptr.spare_code = T(12);
  symptr.first_record = c + T(11);
  symptr.record_length = 12;
  symptr.n_ops = T(8);
  symptr.symbol_section[0] = symptr.symbol_section[1] = c + T(13);
  symptr.reserved_area = c + n + 1;
  symptr.reserved_per_op = 10;
  symptr.n_ops2 = T(8);
  symptr.mult_table = c + T(13) + 40 + T(8);
  symptr.sem_vectors = c + T(13) + 16;
  symptr.sem_text = c + T(13) + 26;
  symptr.sem_moduli = c + T(13) + 34;
  symptr.inverse_table = c + T(13) + 37;
  symptr.inverse_table2 = c + T(13) + 40;
  symptr.n_sem = T(10);
  if (status != 0) return -1;
  const int ns = std::max(0, T(8));
  const float w6 = workspace.r(6);
  symptr.lattice_multiplicity = (w6 <= 4.5f ? (w6 < 0.1f ? 1.0f : w6) : 2.0f) * workspace.r(7);
  store.reserve_words(ux(symptr.reserved_area + 10 * ns));
  std::memcpy(store.at(ux(c)), workspace.at(1), 4 * ux(n));
  for (int k = 0; k < 16; ++k) {
    std::int32_t& w = store.i(ux(symptr.symbol_section[0] + k));
    w = char_word(static_cast<char>(std::tolower(static_cast<unsigned char>(word_char(w)))));
  }
  listptr.list_index = symptr.reserved_area + 10 * ns;
  store_register_list(2, count, c, listptr.list_index - 1);
  return 0;
}

int load_species_into_store() {
  specptr = SpeciesPtr{};
  specptr.scale = 1.0f;
  const int c = listptr.list_index;
  int count = 0, length = 0;
  if (store_fetch_list(3, count, 1, length) != 0) return -1;
  const int n = length < 0 ? -length : length;
  const int nsp = real_to_count(workspace.r(6));
  const int first_record = real_to_count(workspace.r(7));
  const int record_length = real_to_count(workspace.r(8));
  if (nsp < 0 || nsp > kMaxSpecies || first_record < 0 || record_length < kSpeciesRecord || n < 22 ||
      21 + 2LL * nsp * nsp > n || static_cast<long long>(first_record) + static_cast<long long>(nsp) * record_length > n) {
    report_damaged_list(3, "its species count or records are out of range.");
    return -1;
  }
  if (!species_values_sound(workspace.reals(1), nsp, first_record, record_length)) {
    report_damaged_list(3, "a count, a radius or a scattering factor of a species is out of range.");
    return -1;
  }
  specptr.first = c;
  specptr.first_record = c + first_record;
  specptr.record_length = record_length;
  specptr.count = nsp;
  specptr.length = n;
  store.reserve_words(ux(c + n + 2 * std::max(0, nsp) + 2));
  std::memcpy(store.at(ux(c)), workspace.at(1), 4 * ux(n));
  for (int s = 0; s < nsp; ++s) {
    std::int32_t& w = store.i(ux(specptr.first_record + s * specptr.record_length));
    char t[4];
    std::memcpy(t, &w, 4);
    for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::memcpy(&w, t, 4);
  }
  specptr.reserved1 = c + n + 1;
  specptr.reserved2 = specptr.reserved1 + nsp;
  listptr.list_index = specptr.reserved2 + nsp;
  store_register_list(3, count, c, listptr.list_index - 1);
  return 0;
}

}  // namespace pulx
