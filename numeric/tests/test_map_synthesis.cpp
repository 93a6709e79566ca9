// The in-memory synthesis with symmetry against direct sums, and its
// inversion back to the coefficients.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "numeric/density_truncation.h"
#include "numeric/map_blocks.h"
#include "numeric/map_synthesis.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

using C = std::complex<double>;
using Key = std::tuple<int, int, int>;

struct Reflections {
  std::vector<std::int32_t> hkl;
  std::vector<float> a1, a2;
  std::vector<std::int32_t> phase;
  int n() const { return static_cast<int>(a1.size()); }
};

void set_grid(int nx, int ny, int nz) {
  reset_map_blocks();
  mapgrid.nx = nx;
  mapgrid.ny = ny;
  mapgrid.nz = nz;
}

// The half-space coefficients the synthesis stores, in its order: for each
// reflection and operator the value at h R (l >= 0) or its conjugate at
// -h R (l <= 0).
std::map<Key, C> expand(const Reflections& r, bool zero_phases) {
  std::map<Key, C> half;
  for (int i = 0; i < r.n(); ++i) {
    const int h[3] = {r.hkl[3 * i], r.hkl[3 * i + 1], r.hkl[3 * i + 2]};
    const double amp = double(r.a1[i]) * r.a2[i];
    const C f = std::polar(amp, zero_phases ? 0.0 : r.phase[i] * M_PI / 180.0);
    for (int j = 1; j <= symblock.n_sym; ++j) {
      int e[3];
      apply_operator_to_indices(current_map_symmetry(), j, h, e);
      const double t = h[0] * symblock.trn_copy(1, j) + h[1] * symblock.trn_copy(2, j) +
                       h[2] * symblock.trn_copy(3, j);
      const C val = f * std::polar(1.0, -2 * M_PI * t);
      if (e[2] >= 0) half[{e[0], e[1], e[2]}] = val;
      if (e[2] <= 0) half[{-e[0], -e[1], -e[2]}] = std::conj(val);
    }
  }
  half.erase({0, 0, 0});
  return half;
}

// rho at every grid point by direct summation: l > 0 terms with their
// Friedel mates, l = 0 terms as stored (both members are there).
std::vector<double> direct_map(const std::map<Key, C>& half, int nx, int ny, int nz) {
  std::vector<double> rho(static_cast<std::size_t>(nx) * ny * nz, 0.0);
  for (const auto& [key, f] : half) {
    const auto [h, k, l] = key;
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          const C term = f * std::polar(1.0, -2 * M_PI * (double(h) * x / nx + double(k) * y / ny +
                                                           double(l) * z / nz));
          rho[(static_cast<std::size_t>(z) * ny + y) * nx + x] += l > 0 ? 2 * term.real() : term.real();
        }
  }
  return rho;
}

// The stored values of one reflection's orbit, or false when its
// equivalents disagree (a phase its zone does not allow, an absence) or
// fall outside the grid's index range.
bool orbit_of(const int h[3], double phase_deg, std::map<Key, C>& orbit) {
  orbit.clear();
  const C f = std::polar(1.0, phase_deg * M_PI / 180.0);
  for (int j = 1; j <= symblock.n_sym; ++j) {
    int e[3];
    apply_operator_to_indices(current_map_symmetry(), j, h, e);
    if (2 * std::abs(e[0]) >= mapgrid.nx || 2 * std::abs(e[1]) >= mapgrid.ny ||
        2 * std::abs(e[2]) >= mapgrid.nz)
      return false;
    const double t = h[0] * symblock.trn_copy(1, j) + h[1] * symblock.trn_copy(2, j) +
                     h[2] * symblock.trn_copy(3, j);
    const C val = f * std::polar(1.0, -2 * M_PI * t);
    for (int s : {1, -1}) {
      const Key key{s * e[0], s * e[1], s * e[2]};
      const C v = s > 0 ? val : std::conj(val);
      auto it = orbit.find(key);
      if (it != orbit.end() && std::abs(it->second - v) > 1e-6) return false;
      orbit[key] = v;
    }
  }
  return true;
}

// Random reflections, one member of each orbit, every equivalent inside the
// grid's index range.  Where the random phase is not allowed (a centric
// zone), the first allowed multiple of 15 degrees is taken; absences are
// left out.
Reflections random_reflections(int hmax, int kmax, int lmax, int count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> hd(-hmax, hmax), kd(-kmax, kmax), ld(0, lmax);
  std::uniform_real_distribution<float> amp(0.5f, 3.0f);
  std::uniform_int_distribution<int> ph(0, 359);
  Reflections r;
  std::map<Key, bool> covered;
  std::map<Key, C> orbit;
  for (int tries = 0; r.n() < count && tries < 100000; ++tries) {
    const int h[3] = {hd(gen), kd(gen), ld(gen)};
    if (h[0] == 0 && h[1] == 0 && h[2] == 0) continue;
    int phase = ph(gen);
    bool ok = orbit_of(h, phase, orbit);
    for (int p = 0; !ok && p < 360; p += 15) {
      phase = p;
      ok = orbit_of(h, phase, orbit);
    }
    if (!ok) continue;
    bool seen = false;
    for (const auto& kv : orbit) seen = seen || covered.count(kv.first) > 0;
    if (seen) continue;
    for (const auto& kv : orbit) covered[kv.first] = true;
    r.hkl.insert(r.hkl.end(), {h[0], h[1], h[2]});
    r.a1.push_back(amp(gen));
    r.a2.push_back(1.0f);
    r.phase.push_back(phase);
  }
  return r;
}

std::vector<float> synthesise(const Reflections& r, int switch_, std::size_t extra = 0) {
  std::vector<float> map(static_cast<std::size_t>(mapgrid.nx) * mapgrid.ny * mapgrid.nz + extra);
  std::vector<float> u(r.a1.size()), v(r.a1.size());
  fft_real_map(r.hkl, r.a1, r.phase, r.a2, r.n(), switch_, map, u, v);
  return map;
}

TEST(MapSynthesis, SingleReflectionAlongYInP1) {
  ASSERT_EQ(set_space_group("p 1"), 0);
  struct Case {
    int k;
    float amplitude;
    int phase;
  };
  const int nx = 6, ny = 20, nz = 8;
  for (const Case& c : {Case{1, 10.0f, 0}, Case{3, 2.5f, 60}, Case{7, 1.0f, 250}}) {
    set_grid(nx, ny, nz);
    Reflections r;
    r.hkl = {0, c.k, 0};
    r.a1 = {c.amplitude};
    r.a2 = {1.0f};
    r.phase = {c.phase};
    std::vector<float> u(1), v(1), map(nx * ny * nz);
    mapgrid.ncoef = 77;
    fft_real_map(r.hkl, r.a1, r.phase, r.a2, 1, 0, map, u, v);
    EXPECT_EQ(mapgrid.ncoef, 0);
    const double phi = c.phase * M_PI / 180.0;
    EXPECT_NEAR(u[0], c.amplitude * std::cos(phi), 1e-5);
    EXPECT_NEAR(v[0], c.amplitude * std::sin(phi), 1e-5);
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
          ASSERT_NEAR(map[(static_cast<std::size_t>(z) * ny + y) * nx + x],
                      2 * c.amplitude * std::cos(2 * M_PI * c.k * y / ny - phi), 1e-4)
              << "k=" << c.k << " x=" << x << " y=" << y << " z=" << z;
  }
}

TEST(MapSynthesis, MatchesDirectSummationWithSymmetry) {
  struct Case {
    const char* group;
    int nx, ny, nz, hmax, kmax, lmax;
  };
  // Centric, non-centric with screw axes, centred, and hexagonal axes.
  for (const Case& c : {Case{"p 1", 12, 10, 16, 5, 4, 7}, Case{"p 21/c", 16, 12, 18, 7, 5, 8},
                        Case{"p 21 21 21", 10, 12, 20, 4, 5, 9}, Case{"c 2/c", 18, 16, 12, 8, 7, 5},
                        Case{"p 63/m m c", 18, 18, 14, 8, 8, 6}}) {
    SCOPED_TRACE(c.group);
    ASSERT_EQ(set_space_group(c.group), 0);
    set_grid(c.nx, c.ny, c.nz);
    Reflections r = random_reflections(c.hmax, c.kmax, c.lmax, 40, 5);
    ASSERT_EQ(r.n(), 40);
    std::vector<float> map = synthesise(r, 0);
    std::vector<double> want = direct_map(expand(r, false), c.nx, c.ny, c.nz);
    double top = 0, mean = 0;
    for (double w : want) top = std::max(top, std::fabs(w));
    for (std::size_t p = 0; p < map.size(); ++p) {
      ASSERT_NEAR(map[p], want[p], 1e-5 * top) << "point " << p;
      mean += map[p];
    }
    EXPECT_NEAR(mean / map.size(), 0.0, 1e-5 * top) << "F(000) is left out";
  }
}

TEST(MapSynthesis, PositivePhaseSwitchIgnoresThePhases) {
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  set_grid(12, 10, 12);
  Reflections r = random_reflections(5, 4, 5, 15, 9);
  std::vector<float> with_phases_zero = synthesise(r, 1);
  for (auto& p : r.phase) p = (p + 97) % 360;
  EXPECT_EQ(synthesise(r, 2), with_phases_zero);
  std::vector<double> want = direct_map(expand(r, true), 12, 10, 12);
  for (std::size_t p = 0; p < want.size(); ++p) ASSERT_NEAR(with_phases_zero[p], want[p], 1e-4);
}

TEST(MapSynthesis, OriginTermDoesNotReachTheMap) {
  ASSERT_EQ(set_space_group("p 1"), 0);
  set_grid(8, 8, 8);
  Reflections r = random_reflections(3, 3, 3, 10, 3);
  std::vector<float> without = synthesise(r, 0);
  for (int phase : {0, 40}) {
    Reflections with = r;
    with.hkl.insert(with.hkl.end(), {0, 0, 0});
    with.a1.push_back(50.0f);
    with.a2.push_back(1.0f);
    with.phase.push_back(phase);
    std::vector<float> map = synthesise(with, 0);
    for (std::size_t p = 0; p < map.size(); ++p) ASSERT_NEAR(map[p], without[p], 1e-4) << "phase " << phase;
  }
}

TEST(MapSynthesis, InversionGivesBackTheCoefficients) {
  struct Case {
    const char* group;
    int nx, ny, nz, hmax, kmax, lmax;
  };
  for (const Case& c : {Case{"p 1", 12, 10, 16, 5, 4, 7}, Case{"p 21/c", 16, 12, 18, 7, 5, 8},
                        Case{"p 21 21 21", 10, 12, 20, 4, 5, 9}, Case{"c 2/c", 18, 16, 12, 8, 7, 5},
                        Case{"p 63/m m c", 18, 18, 14, 8, 8, 6}}) {
    SCOPED_TRACE(c.group);
    ASSERT_EQ(set_space_group(c.group), 0);
    set_grid(c.nx, c.ny, c.nz);
    Reflections r = random_reflections(c.hmax, c.kmax, c.lmax, 40, 21);
    ASSERT_EQ(r.n(), 40);
    std::vector<float> map = synthesise(r, 0, 2 * c.nx * c.ny);
    std::vector<std::int32_t> codes(r.a1.size(), 1), phases(r.a1.size(), -1);
    std::vector<float> amps(r.a1.size(), -1.0f);
    invert_map(map, r.hkl, codes, phases, amps, r.n());
    for (int i = 0; i < r.n(); ++i) {
      ASSERT_NEAR(amps[i], r.a1[i] * r.a2[i], 1e-4) << "reflection " << i;
      // The stored phase drops the fraction: the computed one may lie just
      // below the given integer.
      const int d = ((phases[i] - r.phase[i]) % 360 + 360) % 360;
      ASSERT_TRUE(d == 0 || d == 359) << "reflection " << i << ": " << phases[i] << " for " << r.phase[i];
    }
  }
}

// Lattice translations the operators leave out (symblock.lattice).
std::vector<std::array<double, 3>> centring_vectors() {
  switch (symblock.lattice) {
    case 2: return {{0, 0, 0}, {0, 0.5, 0.5}};
    case 3: return {{0, 0, 0}, {0.5, 0, 0.5}};
    case 4: return {{0, 0, 0}, {0.5, 0.5, 0}};
    case 5: return {{0, 0, 0}, {0.5, 0.5, 0.5}};
    case 6: return {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    case 7: return {{0, 0, 0}, {2.0 / 3, 1.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3, 2.0 / 3}};
    default: return {{0, 0, 0}};
  }
}

// The structure factors of point atoms at every position the group's
// operators (rotations and translations in real space, the inversion and
// the centring included) generate, F(h) = sum exp(+2 pi i h.x); the map
// synthesised from one reflection per orbit must equal the plain sum over
// all reflections.  This ties the expansion in reciprocal space to the
// operators as they act on coordinates.
TEST(MapSynthesis, PointAtomMapFromUniqueReflectionsEqualsTheFullSum) {
  struct Case {
    const char* group;
    int nx, ny, nz, hmax, kmax, lmax;
  };
  for (const Case& c : {Case{"p 21/c", 16, 12, 18, 7, 5, 8}, Case{"p 21 21 21", 12, 12, 16, 5, 5, 7},
                        Case{"c 2/c", 18, 16, 12, 8, 7, 5}, Case{"p 63/m m c", 18, 18, 14, 4, 4, 6},
                        Case{"i 41/a", 16, 16, 20, 7, 7, 9}, Case{"p n m a", 16, 12, 14, 7, 5, 6},
                        // Screws of a third, a quarter and a sixth: translations
                        // whose sign matters.
                        Case{"p 31", 18, 18, 16, 4, 4, 7}, Case{"p 41 21 2", 16, 16, 20, 7, 7, 9},
                        Case{"p 61", 18, 18, 18, 4, 4, 8}}) {
    SCOPED_TRACE(c.group);
    ASSERT_EQ(set_space_group(c.group), 0);
    set_grid(c.nx, c.ny, c.nz);
    const double atoms[3][3] = {{0.1123, 0.2311, 0.3712}, {0.4431, 0.0713, 0.8123}, {0.7012, 0.6231, 0.1517}};
    std::vector<std::array<double, 3>> sites;
    for (const auto& a : atoms)
      for (int op = 1; op <= symblock.n_ops(); ++op)
        for (const auto& cv : centring_vectors()) {
          std::array<double, 3> x{};
          for (int i = 1; i <= 3; ++i) {
            x[i - 1] = symblock.trn(op, i) + cv[i - 1];
            for (int j = 1; j <= 3; ++j) x[i - 1] += symblock.rot(op, i, j) * a[j - 1];
          }
          sites.push_back(x);
        }
    auto structure_factor = [&](int h, int k, int l) {
      C f = 0;
      for (const auto& x : sites) f += std::polar(1.0, 2 * M_PI * (h * x[0] + k * x[1] + l * x[2]));
      return f;
    };
    // Every reflection of the box whose equivalents all fit the grid.
    std::map<Key, C> all;
    Reflections unique;
    std::map<Key, bool> covered;
    for (int l = 0; l <= c.lmax; ++l)
      for (int k = -c.kmax; k <= c.kmax; ++k)
        for (int h = -c.hmax; h <= c.hmax; ++h) {
          if (h == 0 && k == 0 && l == 0) continue;
          const int hkl[3] = {h, k, l};
          bool fits = true;
          std::vector<Key> orbit;
          for (int j = 1; j <= symblock.n_sym; ++j) {
            int e[3];
            apply_operator_to_indices(current_map_symmetry(), j, hkl, e);
            fits = fits && 2 * std::abs(e[0]) < c.nx && 2 * std::abs(e[1]) < c.ny && 2 * std::abs(e[2]) < c.nz;
            orbit.push_back({e[0], e[1], e[2]});
            orbit.push_back({-e[0], -e[1], -e[2]});
          }
          if (!fits || covered.count({h, k, l})) continue;
          for (const Key& key : orbit) {
            covered[key] = true;
            const auto [a, b, d] = key;
            all[key] = structure_factor(a, b, d);
          }
          const C f = structure_factor(h, k, l);
          if (std::abs(f) < 1e-6) continue;  // absent
          unique.hkl.insert(unique.hkl.end(), {h, k, l});
          unique.a1.push_back(static_cast<float>(std::abs(f)));
          unique.a2.push_back(1.0f);
          unique.phase.push_back(static_cast<std::int32_t>(std::lround(std::arg(f) * 180 / M_PI)));
        }
    ASSERT_GT(unique.n(), 30);
    // The full sum over the half space l >= 0 as the synthesis counts it.
    std::map<Key, C> half;
    for (const auto& [key, f] : all)
      if (std::get<2>(key) >= 0) half[key] = f;
    std::vector<double> want = direct_map(half, c.nx, c.ny, c.nz);
    std::vector<float> map = synthesise(unique, 0, 2 * c.nx * c.ny);
    double top = 0;
    for (double w : want) top = std::max(top, std::fabs(w));
    // Phases are passed in whole degrees: 0.5 degree of rounding each.
    for (std::size_t p = 0; p < want.size(); ++p) ASSERT_NEAR(map[p], want[p], 0.01 * top) << "point " << p;

    std::vector<std::int32_t> codes(unique.a1.size(), 1), phases(unique.a1.size());
    std::vector<float> amps(unique.a1.size());
    invert_map(map, unique.hkl, codes, phases, amps, unique.n());
    for (int i = 0; i < unique.n(); ++i) ASSERT_NEAR(amps[i], unique.a1[i], 1e-3 * top / 100) << i;
  }
}

TEST(MapSynthesis, ArraysShorterThanTheGridAreRefused) {
  ASSERT_EQ(set_space_group("p 1"), 0);
  set_grid(8, 8, 8);
  Reflections r = random_reflections(3, 3, 3, 5, 3);
  std::vector<float> map(8 * 8 * 8 - 1, 7.0f), u(5), v(5);
  mapgrid.ncoef = 5;
  fft_real_map(r.hkl, r.a1, r.phase, r.a2, r.n(), 0, map, u, v);
  EXPECT_EQ(map, std::vector<float>(8 * 8 * 8 - 1, 7.0f));
  EXPECT_EQ(mapgrid.ncoef, 5);
}

}  // namespace
}  // namespace pulx
