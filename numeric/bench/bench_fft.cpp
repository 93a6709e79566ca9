// Three-dimensional map transforms side by side with FFTW (estimate mode)
// in the same run: the synthesis of a real map from its half-space
// coefficients and the transform of a real map back to them.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

#include "numeric/fft_kernels.h"

namespace {

std::vector<float> random_values(std::size_t n) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(gen);
  return v;
}

// The synthesis as the map library runs it: planar half-space planes,
// complex transforms along x and y, the Hermitian transform along z.
void BM_MapSynthesis(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0));
  const int ny = static_cast<int>(state.range(1));
  const int nz = static_cast<int>(state.range(2));
  const int n = nx * ny * nz;
  const std::vector<float> coefficients = random_values(static_cast<std::size_t>(n));
  std::vector<float> map(static_cast<std::size_t>(n));
  for (auto _ : state) {
    state.PauseTiming();
    map = coefficients;
    state.ResumeTiming();
    float* x = map.data();
    float* y = x + nx * ny;
    pulx::CMPLFT(x, y, nx, {n, 1, 2 * nx * ny, nx * ny, nx});
    pulx::CMPLFT(x, y, ny, {n, nx, 2 * nx * ny, nx, 1});
    pulx::hermitian_fft(x, y, nz / 2, {n, 2 * nx * ny, n, nx * ny, 1});
    benchmark::DoNotOptimize(map.data());
  }
  state.SetLabel("pulvixan");
}

void BM_MapSynthesisFftw(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0));
  const int ny = static_cast<int>(state.range(1));
  const int nz = static_cast<int>(state.range(2));
  const std::size_t half = static_cast<std::size_t>(nz / 2 + 1) * ny * nx;
  fftwf_complex* in = fftwf_alloc_complex(half);
  float* out = fftwf_alloc_real(static_cast<std::size_t>(nx) * ny * nz);
  // Row-major dimensions: the halved one (z) fastest, as FFTW needs.
  fftwf_plan plan = fftwf_plan_dft_c2r_3d(nx, ny, nz, in, out, FFTW_ESTIMATE);
  const std::vector<float> coefficients = random_values(2 * half);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(coefficients.begin(), coefficients.end(), reinterpret_cast<float*>(in));
    state.ResumeTiming();
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  state.SetLabel("FFTW estimate");
}

// The inversion: real transform along z, complex transforms along y and x.
void BM_MapInversion(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0));
  const int ny = static_cast<int>(state.range(1));
  const int nz = static_cast<int>(state.range(2));
  const int n = nx * ny * nz;
  const std::vector<float> values = random_values(static_cast<std::size_t>(n + 2 * nx * ny));
  std::vector<float> map(values.size());
  for (auto _ : state) {
    state.PauseTiming();
    map = values;
    state.ResumeTiming();
    float* x = map.data();
    float* y = x + nx * ny;
    pulx::real_fft(x, y, nz / 2, {n, 2 * nx * ny, n, nx * ny, 1});
    pulx::CMPLFT(x, y, ny, {n, nx, 2 * nx * ny, nx, 1});
    pulx::CMPLFT(x, y, nx, {n, 1, 2 * nx * ny, nx * ny, nx});
    benchmark::DoNotOptimize(map.data());
  }
  state.SetLabel("pulvixan");
}

void BM_MapInversionFftw(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0));
  const int ny = static_cast<int>(state.range(1));
  const int nz = static_cast<int>(state.range(2));
  const std::size_t half = static_cast<std::size_t>(nz / 2 + 1) * ny * nx;
  float* in = fftwf_alloc_real(static_cast<std::size_t>(nx) * ny * nz);
  fftwf_complex* out = fftwf_alloc_complex(half);
  fftwf_plan plan = fftwf_plan_dft_r2c_3d(nx, ny, nz, in, out, FFTW_ESTIMATE);
  const std::vector<float> values = random_values(static_cast<std::size_t>(nx) * ny * nz);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(values.begin(), values.end(), in);
    state.ResumeTiming();
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  state.SetLabel("FFTW estimate");
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({64, 64, 64})->Args({72, 90, 120})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_MapSynthesis)->Apply(sizes);
BENCHMARK(BM_MapSynthesisFftw)->Apply(sizes);
BENCHMARK(BM_MapInversion)->Apply(sizes);
BENCHMARK(BM_MapInversionFftw)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
