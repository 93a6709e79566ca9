// The current space group of the run: operators, derived tables and the
// seminvariant data.  Filled by the symbol interpreter (space_group.cpp) or
// by the symmetry-list loader, read by nearly every stage.
//
// Storage is 0-based C arrays; the science side speaks 1-based indices, so
// the inline accessors below take 1-based operator, row and column numbers:
//   rot(n,i,j)      row i, column j of operator n's rotation:
//                   x'(i) = sum_j rot(n,i,j) x(j) + trn(n,i)
//   trn(n,i)        translation of operator n along axis i, in [0,1)
//   mult(a,b)       index of the operator whose rotation is R(a) R(b)
//   rows(s,i,n)     sparse row slot s (1 or 2) of row i of operator n: the
//                   column number times the matrix entry of the first
//                   (s = 1) and the last further (s = 2) non-zero entry,
//                   0 when there is none
//   trn_copy(i,n)   translation component i of operator n (first n_sym)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pulx {

inline constexpr int kMaxSymOps = 48;     // all operators of a group
inline constexpr int kMaxStoredOps = 24;  // the non-centric half

struct SymBlock {
  std::int32_t sym_rot[kMaxSymOps][3][3];  // [n-1][i-1][j-1]
  float sym_trn[kMaxSymOps][3];            // [n-1][i-1]
  char sg_symbol[16];                      // one character per word, blank padded
  std::int32_t crystal_system;             // 1 triclinic .. 6 cubic, 7 rhombohedral builder
  std::int32_t sg_special_flag;            // non-zero: operators from the rhombohedral builder
  std::int32_t sym_mult[kMaxSymOps][kMaxSymOps];  // [a-1][b-1]
  std::int32_t sem_vectors[3][3];          // [k-1][i-1]: entry i of seminvariant row k
  std::int32_t sem_rank;                   // always 3
  char sem_pattern[6];                     // three 2-character fields, e.g. " h k 0"
  char sem_condition[10];                  // e.g. "h+k=2n    "
  std::int32_t n_sem;                      // number of seminvariant vectors
  std::int32_t sem_moduli[3];              // modulus per vector (0: must vanish)
  std::int32_t sem_axis_count[3];          // per index h, k, l
  std::int32_t sym_rows[kMaxStoredOps][3][2];  // [n-1][i-1][s-1]
  float sym_trn_copy[kMaxStoredOps][3];        // [n-1][i-1]
  std::int32_t n_sym;                      // stored operators (non-centric half), <= 24
  float lattice_points;                    // 1, 2, 3 or 4 lattice points per cell
  std::int32_t crystal_family;             // 1 triclinic .. 8 cubic
  std::int32_t centric;                    // 1: inversion at the origin
  std::int32_t lattice;                    // 1 p, 2 a, 3 b, 4 c, 5 i, 6 f, 7 r
  float n_origin_fix;                      // origin-fixing count of the phasing stages
  std::int32_t n_asym_atoms;               // atoms per asymmetric unit (map set-up)

  std::int32_t& rot(int n, int i, int j) { return sym_rot[n - 1][i - 1][j - 1]; }
  std::int32_t rot(int n, int i, int j) const { return sym_rot[n - 1][i - 1][j - 1]; }
  float& trn(int n, int i) { return sym_trn[n - 1][i - 1]; }
  float trn(int n, int i) const { return sym_trn[n - 1][i - 1]; }
  std::int32_t& mult(int a, int b) { return sym_mult[a - 1][b - 1]; }
  std::int32_t mult(int a, int b) const { return sym_mult[a - 1][b - 1]; }
  std::int32_t& rows(int s, int i, int n) { return sym_rows[n - 1][i - 1][s - 1]; }
  std::int32_t rows(int s, int i, int n) const { return sym_rows[n - 1][i - 1][s - 1]; }
  float& trn_copy(int i, int n) { return sym_trn_copy[n - 1][i - 1]; }
  float trn_copy(int i, int n) const { return sym_trn_copy[n - 1][i - 1]; }

  // All operators of the group held in sym_rot (n_sym, doubled when centric).
  int n_ops() const { return n_sym * (1 + centric); }
  // The symbol without trailing blanks, e.g. "p 21/c".
  std::string symbol() const;
  // Puts a text (at most 16 characters used) into sg_symbol, blank padded.
  void set_symbol(std::string_view text);
};

extern SymBlock symblock;
// Clears every field (no space group in force, n_sym 0).
void reset_symblock();

}  // namespace pulx
