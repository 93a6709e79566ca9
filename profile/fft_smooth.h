// Low-pass smoothing of a short run of equally spaced values in Fourier
// space, with the two transforms it uses.  The background step of the
// extraction smooths the reflection-free stretches of the counts with it,
// and the peak search a nine-point window around each peak.
//
// These transforms serve the smoothing only; the map transforms of the
// numerical library have their own contract.
#pragma once

namespace pulx {

// Smooths values[0 .. n-1] in place: the straight line through the first
// and last value is removed, the rest is padded with zeros to the smallest
// power of two m >= n + 2*pts (at least 2), transformed, multiplied by the
// parabolic window max(0, 1 - (k*pts/m)^2) (the zero-frequency term passes
// unchanged, the Nyquist term only for pts < 2), transformed back, and the
// line is added again.  The padding lives in work storage of its own that
// grows to m, so nothing beyond values[n-1] is ever written, and the
// smoothing never stops to wait for an operator.  pts = 0 leaves the
// values unchanged apart from rounding; fewer than two values are left as
// they are.
void fft_smooth(float* values, int n, float pts);

// Padded length fft_smooth uses for n values and the width pts.
int fft_smooth_length(int n, float pts);

// In-place transform of 2N reals (N complex values, N a power of two) in
// the packed layout: data[0] the zero-frequency term, data[1] the real
// Nyquist term (frequency N), data[2k], data[2k+1] the real and imaginary
// parts of term k, k = 1 .. N-1.  direction 1 forward (exponent
// +2 pi i jk / 2N), -1 inverse, which returns the 2N reals multiplied by N.
void real_fft(float* data, int N, int direction);

// In-place complex transform of N complex values stored as (re, im) pairs,
// N a power of two: data_k = sum_j data_j exp(direction 2 pi i jk / N),
// unnormalised.
void complex_fft(float* data, int N, int direction);

}  // namespace pulx
