// Seminvariant vectors, phase restrictions and the search for a set of
// reflections that fixes the origin.
//
// From the operators of `symblock` the stage derives the number of
// origin-fixing reflections (symblock.n_origin_fix), the three seminvariant
// moduli (originmod.m; 0 marks a polar direction), the general count
// (phasecount.general: how many general reflections an origin set may
// hold), the restriction code and the seminvariant vector of every phasing
// reflection.  A vector (x, y, z) is packed as x 262144 + (y + 256) 512 +
// (z + 256), so the zero vector is 131328.
#pragma once

#include <array>
#include <cstdint>

namespace pulx {

inline constexpr std::int32_t kZeroSemVector = 131328;

std::int32_t pack_sem_vector(int x, int y, int z);
void unpack_sem_vector(std::int32_t code, int& x, int& y, int& z);

// 0 when the origin shift (a, b, c) / m is permitted by every operator of
// the group (the vector is a structure-seminvariant vector modulo m);
// non-zero otherwise.
int test_seminvariant(int a, int b, int c, int m);

// 1 unless the nonzero values among x, y, z share a divisor from 2 up to
// their smallest magnitude (then the smallest such divisor).  All zero
// gives 2: no divisor test can fail.
int smallest_common_divisor(int x, int y, int z);

// Fills the results listed above for phasing reflections 1..phasetab.nr.
// May set symblock.centric to -1: the space group fixes the enantiomorph.
void seminvariant_vectors();

// Searches a set of symblock.n_origin_fix reflections whose seminvariant
// vectors are independent modulo the moduli: candidates in reflection
// order (with a partial structure, in `iorde` order), active ones only,
// never a zero vector, at most phasecount.general general reflections.
// required: 0, or a reflection the set must contain.  Returns 0 when a set
// exists (written into `list` when store is non-zero, the rest of the list
// cleared), -1 when none does.  An origin-fixing count of 0 succeeds at
// once.
int find_origin_set(int store, int required, std::array<int, 3>& list);

}  // namespace pulx
