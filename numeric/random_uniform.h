// Uniform random numbers shared by every trial-based stage (random
// normalisation, intensity extraction, direct-space solution, polyhedra).
//
// The generator is the multiplicative congruential one with multiplier
// 65539 on 31-bit seeds.  Each stage keeps its own pair of seed words and
// copies the new seed into the old one after every draw, so that a run
// repeats exactly from its start seed (67543 in every stage).
#pragma once

#include <cstdint>

namespace pulx {

// new seed = seed_in * 65539 in wrap-around 32-bit arithmetic; when the
// wrapped product has its sign bit set, 2^31 is added (again wrapping),
// which clears that bit.  seed_out receives the new seed (never negative;
// an odd seed stays odd) and value = new seed * 2^-31 as a 4-byte real.
//
// Range of the value: always 0 <= value < 1.  The exact quotient is below
// 1, but rounding it to single precision gives exactly 1.0 for the few
// seeds within 64 of 2^31; those get the largest float below 1
// (1 - 2^-24) instead.  Callers that turn the value into an index, such as
// trunc(n * u) + 1, can then never step past n.  The seed sequence itself
// is not affected.
//
// seed_in is taken by value, so seed_in and seed_out may be one variable.
void random_uniform(std::int32_t seed_in, std::int32_t& seed_out, float& value);

}  // namespace pulx
