// The lists of the direct-methods stages: structure invariants (lists 8 to
// 11 and 18 to 24; the writer accepts 8-12 and 18-33), the sets of phases
// (list 16) and the normalisation list (19).
//
// An invariant list is a 19-word head (list head, then s, a, 19.0, the
// number of relations r, four counts of the caller, zeros) followed by r
// records of s words, the first s words of each a-word slot of the
// caller's array, bit for bit.  Room is allocated for r + 1 records and
// the directory's head length is 19, so a fetch reads only the head.
//
// List 16 holds N set records of 11 descriptor words and m phase words;
// a phase word packs weight and code as round(min(w, 1) * 1000000) * 512
// + c.  Its head (15 + 2N words) carries two per-set tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pulx {

// `invcount`: the counters of the invariants and phasing stages; its first
// word is the number m of reflections taking part in the phasing (the
// phases per set of list 16).
// The invariants stage keeps its super-index constants here as well (the
// phase stage lays its own counters over the same block).
struct InvCount {
  std::int32_t nr = 0;
  // Super-index of h, k, l: h * h_mult + k * k_mult + l.
  std::int32_t h_mult = 0;             // (2 kmax + 1)(2 lmax + 1)
  std::int32_t k_mult = 0;             // 2 lmax + 1
  std::int32_t max_super = 0;          // hmax h_mult + kmax k_mult + lmax
  std::int32_t isr_size = 100000;      // capacity of the super-index table
  std::int32_t refl_limit = 1000;      // strongest plus weakest reflections
  std::int32_t packing_unit = 268435456;  // 2^28
  std::int32_t special_flag = 134217728;  // 2^27
  std::int32_t e_unit = 32768;            // 2^15
  std::int32_t hmax = 0, kmax = 0, lmax = 0;  // index limits of the super-index
};
extern InvCount invcount;
void reset_invcount();

// Words stored per relation (s) and per slot of the caller's array (a) for
// invariant list type t; false when t is not an invariant list type.
bool invariant_list_words(int t, int& s, int& a);

// Writes invariant list t: r relations from `relations` (slots of a words,
// slot i at words (i-1)a .. (i-1)a+s-1), c1..c4 into head words 10-13.
// With mode below 0 only the head and the directory entry are written; the
// caller writes the records from the list's start + 19.
int store_invariant_list(int mode, int t, int r, int c1, int c2, int c3, int c4,
                         std::span<const std::int32_t> relations);
// Reads the head of list t at the workspace base (r, c1..c4); with mode 0
// or above also the r records, record i into slot i (its first s words).
// An absent list is reported and nothing is returned.
int read_invariant_list(int mode, int t, int& r, int& c1, int& c2, int& c3, int& c4,
                        std::span<std::int32_t> relations);

// One phase word and its inverse.
std::int32_t pack_phase_word(float weight, int code);
void unpack_phase_word(std::int32_t word, float& weight, int& code);

int create_phase_sets_list(int n_sets);
// Set k (1-based): 11 descriptors, m weights (values above 1.0 are set to
// 1.0 in the caller's array) and m codes 0..511.
int put_phase_set(int k, std::span<const std::int32_t> descriptors, std::span<float> weights,
                  std::span<const std::int32_t> codes);
int get_phase_set(int k, std::span<std::int32_t> descriptors, std::span<float> weights,
                  std::span<std::int32_t> codes);
// The per-set tables: n words of A, then n words of B, into the head.
int put_phase_set_info(std::span<const std::int32_t> a, std::span<const std::int32_t> b, int n);
int update_phase_sets_head(std::span<const std::int32_t> a, std::span<const std::int32_t> b, int n);
int load_phase_sets(std::span<std::int32_t> a, std::span<std::int32_t> b, int& n);
int read_phase_sets(std::span<std::int32_t> a, std::span<std::int32_t> b, int& n);

// List 19: twelve integers and two reals of the normalisation.
int store_normalisation_list(const std::array<std::int32_t, 12>& ints, float x, float y);
// Returns 1 when list 19 was loaded, 0 when it is absent (nothing changed),
// -1 on a failure.
int load_normalisation_list(std::array<std::int32_t, 12>& ints, float& x, float& y);

}  // namespace pulx
