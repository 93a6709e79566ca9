// The phase reflection table: loading it from the reflections list, and the
// reflection code word that gives back h, k, l and E.
//
// The code word of a phasing reflection is (s + code_offset) + 500000 e100,
// with s = h Mh + k Mk + l the super index and e100 = trunc((E + 0.005) 100).
// The index part is kept shifted by code_offset = hmax Mh + kmax Mk + lmax so
// that it is never negative: a reflection with h = 0 and k < 0 (or h = k = 0,
// l < 0), or with h < 0, has a negative super index, which would otherwise
// borrow from the E part of the word.  Callers use reflection_indices /
// reflection_e, or take the word modulo 500000 and decode it with
// decode_code_index.
#pragma once

#include <cstdint>
#include <span>

namespace pulx {

// One record of the reflections list as the phase stage reads it: h, k, l,
// E, the two partial-structure values of word 4 (already divided by 1000)
// and word 5 (restriction code, reference phase, partial-structure phase).
struct PhaseReflectionRecord {
  int h = 0, k = 0, l = 0;
  float e = 0.0f;
  float a = 0.0f, b = 0.0f;
  std::int32_t word5 = 0;
};

// Sets the limits and the super-index constants of `phasecodes`.  Returns
// false when the index part, up to (2 hmax + 1) Mh, would not fit below
// 500000 (the limits are set all the same).
bool set_phase_index_limits(int hmax, int kmax, int lmax);

// s = h Mh + k Mk + l.
int phase_super_index(int h, int k, int l);
// The inverse: h, k, l of a super index s (which may be negative).
void decode_super_index(int s, int& h, int& k, int& l);
// h, k, l of the index part of a code word (code word modulo 500000).
void decode_code_index(std::int64_t t, int& h, int& k, int& l);

// 100 E rounded to two decimals: trunc((E + 0.005) 100).
int e100_of(float e);
std::int64_t make_code_word(int h, int k, int l, float e);

// h, k, l and E (two decimals) of phasing reflection r.
void reflection_indices(int r, int& h, int& k, int& l);
float reflection_e(int r);

// The three fields of word 5: restriction code (with the sign of the word),
// reference phase and partial-structure phase.
void split_reflection_word5(std::int32_t w, int& code, int& reference_phase, int& partial_phase);

// Fills the table from records in list order.  Full mode (mode != 2):
// records 1..nr give code words, restriction codes, reference phases and,
// when `partial` is set, the partial-structure phase and values.  Compact
// mode (mode 2): records 1..nr and the last nw records fill `compactrefl`.
// nr above the table's 500 places, or more than `records` holds, gives a
// message and -1; so do index limits that do not fit the code word.
int fill_phase_table(int mode, int nr, int nw, bool partial,
                     std::span<const PhaseReflectionRecord> records);

// Reads the reflections list and fills the table (full or compact mode) for
// its first nr reflections; the weak-reflection count and the index limits
// come from the list head, the partial-structure flag from `jobopts`.
int load_phase_reflections(int mode, int nr);

}  // namespace pulx
