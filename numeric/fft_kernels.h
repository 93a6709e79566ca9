// Mixed-radix discrete Fourier transforms for the map stages.
//
// One call transforms one index of a multi-dimensional array of complex
// single-precision values, in place and without scaling:
//
//     X_k + iY_k  <-  sum_j (X_j + iY_j) exp(-2 pi i jk / n),  k = 0..n-1.
//
// Real and imaginary parts live in two float arrays X and Y addressed with
// the same positions.  Interleaved storage passes Y = X + 1 (successive
// complex values two positions apart); planar storage passes Y = X + one
// plane.  A five-word stride record says where the values lie:
//
//   d1  the last position the outer loop may reach (the extent of the data)
//   d2  the distance between successive values of the transformed index
//   d3  the step of the outer loop
//   d4  the extent of the inner loop
//   d5  the step of the inner loop
//
// Positions count from 1.  The values with transformed index j lie at
// I1 = j*d2 + 1, then I2 = I1, I1 + d3, ... and I = I2, I2 + d5, ... while
// I <= I2 + d4 - 1.  The outer offsets I2 - I1 are those reached from
// j = 0 (I2 <= d1); every offset pair (I2 - I1, I - I2) is one transform of
// length n, and a call transforms all of them.
//
// Two configurations share the engine:
//  - restricted (complex_fft_235 and the restricted real wrappers): lengths
//    whose prime factors are 2, 3 and 5; a bad length sets status -1 and
//    prints nothing;
//  - full (CMPLFT): prime factors up to 19; a bad length is reported on the
//    listing (unit 6) and nothing is transformed.
// In both at most 14 prime factors (with multiplicity) are accepted.
#pragma once

#include <array>
#include <cstdint>

namespace pulx {

struct StrideRecord {
  std::int32_t d1 = 0;
  std::int32_t d2 = 0;
  std::int32_t d3 = 0;
  std::int32_t d4 = 0;
  std::int32_t d5 = 0;
};

// Factor list: the radices applied one after the other, ending with 0
// (at most 14 entries and the terminator).  Entries of 1 are skipped.
using FftFactorList = std::array<std::int32_t, 15>;

enum class FftConfig { Restricted, Full };

// Factors n for the configuration: the factors 2 grouped into radix 8
// (full) or 4 (restricted), then the odd primes in ascending order.
// Returns 0 when n can be transformed, 1 when it has more than 14 prime
// factors (counted as trial division from 2 upwards meets them), 2 when it
// has a prime factor above the configuration's largest (5 or 19).  n <= 1
// gives an empty list.
int fft_factor_length(int n, FftConfig config, FftFactorList& factors);

// Restricted complex transform.  `workspace_size` is the declared extent of
// X and Y (not used for addressing).  A length with a prime factor above 5
// (or more than 14 factors) sets status to -1 and leaves the data as they
// are; otherwise status is left as it was.  n = 1 changes nothing.
void complex_fft_235(float* x, float* y, int workspace_size, int n, const StrideRecord& d,
                     int& status);

// Full complex transform.  n <= 1 returns at once.  A length that cannot be
// factored is reported on the listing and nothing is transformed.
void CMPLFT(float* x, float* y, int n, const StrideRecord& d);

// Applies the butterflies of `factors` in list order (decimation in
// frequency) without the final reordering: the results stay in
// digit-reversed order.  A factor the full configuration has no butterfly
// for (6, or any even factor other than 2, 4 and 8) is reported with
// "0TRANSFER ERROR DETECTED IN MDFTKD" and the remaining factors are not
// applied.
void MDFTKD(int n, const FftFactorList& factors, const StrideRecord& d, float* x, float* y);

// Hermitian-to-real transform.  Input per transform: terms 0..m-1 of a
// Hermitian sequence of length 2m, with the real value of term m held in
// the imaginary slot of term 0.  Output: the 2m real values of its
// transform, the even-numbered ones in X and the odd-numbered ones in Y.
// Full form: a bad m is reported like CMPLFT.
void hermitian_fft(float* x, float* y, int m, const StrideRecord& d);
// Restricted form: a bad m sets status -1 and changes nothing.
void hermitian_fft(float* x, float* y, int workspace_size, int m, const StrideRecord& d,
                   int& status);

// Real-to-half-complex transform, the reverse of hermitian_fft.  Input per
// transform: 2m real values, even-numbered in X, odd-numbered in Y.  Output:
// terms 0..m-1 in X and Y, and the real part of term m at the position
// m*d2 beyond term 0 (whose imaginary slot is set to 0): the data need room
// for one further complex value per transform.  The imaginary parts of
// terms 0 and m are 0.
// Full form: a bad m is reported like CMPLFT.
void real_fft(float* x, float* y, int m, const StrideRecord& d);
// Restricted form: its callers pass only lengths with prime factors 2, 3
// and 5; any other m leaves the data as they are, without a report.
void real_fft(float* x, float* y, int workspace_size, int m, const StrideRecord& d);

// i modulo n in 0..n-1, also for negative i.
int wrap_index(int i, int n);

}  // namespace pulx
