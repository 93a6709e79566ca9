// The relation store of the %phase stage and its per-reflection index.
//
// Every word has the relation-word layout ((a + 2048) 4096 + (b + 2048)) 32
// + (c + 1); c = -1 marks a word after which the relation goes on.
//   triplet:                 (r1, r2, -1) (r3, value, shift)
//   two-phase seminvariant:  (r1, r2, -1) (700 or more, value, shift)
//   quartet:                 (r1, r2, -1) (r3, r4, -1) (0, value, shift)
// A negative reflection number stands for the Friedel opposite; value is
// 100 kappa (negative for negative triplets and quartets) and the shift is
// in 24ths of a cycle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "phasing/phase_blocks.h"

namespace pulx {

inline constexpr int kNoThirdReflection = 700;  // a-field of a two-phase seminvariant

// Empties the store (the index too).
void clear_relation_store();
// Appends one relation of 2 or 3 words.  Returns false, with a message,
// when the store's 25000 words are full (nothing is appended then).
bool append_triplet(int r1, int r2, int r3, int value, int shift);
bool append_two_phase_seminvariant(int r1, int r2, int value, int shift);
bool append_quartet(int r1, int r2, int r3, int r4, int value, int shift);

// Builds the index of the relations of every reflection 1..nr, and each
// index entry's relation unpacked relative to its reflection (`relative`).
// A reflection number outside 1..nr in the store is reported; -1 then.
int build_relation_index(int nr);

// Unpacks the relation that starts at word k.  With ref 0 the slots hold
// every reflection with its sign; otherwise the partners of ref, each with
// ref's sign folded in (-s times the stored number, s the sign of ref in the
// relation), the shift likewise (-s shift, plus 24 when negative).  A word k
// that does not start a relation, or a ref that is not in the relation,
// means a corrupt store or index: the error is listed and false returned.
bool depacc(int ref, int k, UnpackedRelation& out);

// Word positions of the relations of reflection r: index entries
// first[r] + 1 .. first[r + 1] of relstore.position.
inline int relation_index_begin(int r) { return relstore.first[static_cast<std::size_t>(r)] + 1; }
inline int relation_index_end(int r) { return relstore.first[static_cast<std::size_t>(r) + 1]; }
// The word position of index entry i.
inline int relation_at(int i) { return relstore.position[static_cast<std::size_t>(i)]; }
// Index entry i of reflection r unpacked relative to r: what depacc(r,
// relation_at(i)) gives, taken once when the index was built.
inline const UnpackedRelation& relation_relative(int i) { return relstore.relative[static_cast<std::size_t>(i)]; }

}  // namespace pulx
