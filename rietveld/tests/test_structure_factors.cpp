// Structure factors: the table rules, the centric sums, the floor, the
// second line beyond 90 degrees, and every derivative of |F|^2 against a
// central difference of the routine's own |F|^2.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "model/structure_model.h"
#include "rietveld/phase_setup.h"
#include "rietveld/preferred_orientation.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/structure_factors.h"
#include "rietveld/tests/riet_test_setup.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/symblock.h"

namespace pulx {
namespace {

using rtest::PhaseAtom;

TEST(StructureFactorTable, IndexRule) {
  ensure_sine_table();
  struct Case {
    double u;
    int k;
    const char* why;
  };
  const Case cases[] = {
      {1000.0, 1, "an exact integer uses entry 1"},
      {1000.0 - 1e-9, 1, "just below an integer ends at entry 1, not 36001"},
      {1000.25, 9001, "a quarter turn"},
      {1000.5 - 1.0 / 72000.0 + 1e-9, 18001, "rounds to the nearest entry"},
      {-0.25, 27002, "a negative fraction wraps by +36000"},
      {-1e-12, 1, "a negative fraction near 0 stays at entry 1"},
  };
  for (const Case& c : cases) {
    const int k = sine_table_index(c.u);
    EXPECT_EQ(k, c.k) << c.why;
    EXPECT_GE(k, 1);
    EXPECT_LE(k, 36000);
  }
  // An argument that is not finite (from a NaN or infinite position) has
  // no entry: entry 1, and the fault noted for the stage to end in error.
  for (double u : {std::nan(""), static_cast<double>(INFINITY), -static_cast<double>(INFINITY)}) {
    clear_kernel_fault();
    const int k = sine_table_index(u);
    EXPECT_EQ(k, 1) << u;
    EXPECT_TRUE(kernel_fault_noted()) << u;
    EXPECT_EQ(kernel_fault_text(), "an atom position that is not a finite number reached the structure factors");
  }
  clear_kernel_fault();
  sine_table_index(1000.25);
  EXPECT_FALSE(kernel_fault_noted());
  // Entry k is sin((k - 1) 0.01 degree), the cosine 9000 entries on.
  EXPECT_NEAR(consts.sine_table[9000], 1.0f, 1e-7);
  EXPECT_NEAR(consts.sine_table[27001 - 1], -1.0f, 1e-7);
}

std::vector<PhaseAtom> pbso4_atoms() {
  return {{"pb", 0.1882, 0.25, 0.167, 1.5, 0.5, 90.0},
          {"s", 0.437, 0.75, 0.186, 0.8, 0.5, 40.0},
          {"o", 0.595, 0.75, 0.100, 1.2, 0.5, 20.0},
          {"o", 0.319, 0.75, 0.043, 1.2, 0.5, 20.0},
          {"o", 0.415, 0.974, 0.306, 1.2, 1.0, 20.0}};
}

std::vector<std::array<int, 3>> some_reflections(int hmax) {
  std::vector<std::array<int, 3>> hkl;
  for (int h = 0; h <= hmax; ++h)
    for (int k = 0; k <= 4; ++k)
      for (int l = -4; l <= 5; ++l)
        if ((h + 2 * k + 3 * l) % 4 == 1) hkl.push_back({h, k, l});
  return hkl;
}

TEST(StructureFactorTable, CentricSumsFloorAndTheSecondLine) {
  std::string error;
  ASSERT_TRUE(rtest::set_up_crystal("p n m a", {8.4798, 5.3979, 6.9596, 90, 90, 90}, {{"pb", 4}, {"s", 4}, {"o", 16}}, 0,
                                    error))
      << error;
  rtest::make_phase({{1, 2, 1}, {2, 1, 3}}, pbso4_atoms());
  // A centric group: no sine sum, no dB entries.
  const auto ops = operator_records(2, 1, 3);
  ASSERT_EQ(static_cast<int>(ops.size()), symblock.n_sym);
  sfwork = SfWork{};
  double qc = 0, qs = 0;
  atom_symmetry_sum(ops, 5, qc, qs, 3.0, 0.0, 3);
  EXPECT_EQ(qs, 0.0);
  EXPECT_NE(qc, 0.0);
  for (int j = 1; j <= 3; ++j) {
    EXPECT_EQ(sfwork.dB(j, 5), 0.0);
    EXPECT_EQ(sfwork.dB2(j, 5), 0.0);
  }
  EXPECT_NE(sfwork.dA(1, 5), 0.0);

  // Two like atoms half a cell apart in P 1: F(1 0 0) vanishes, F(2 0 0) not.
  ASSERT_TRUE(rtest::set_up_crystal("p 1", {5.0, 6.0, 7.0, 90, 90, 90}, {{"c", 2}}, 0, error)) << error;
  rtest::make_phase({{1, 0, 0}, {2, 0, 0}}, {{"c", 0.1, 0.2, 0.3, 1.0, 1.0}, {"c", 0.6, 0.2, 0.3, 1.0, 1.0}});
  phase_structure_factors(1, 0);
  EXPECT_EQ(phrefl(1, 1, 1), 0.0f) << "|F|^2 at most 1e-6 gives 0";
  EXPECT_GT(phrefl(2, 1, 1), 1.0f);

  // The alpha2 line of a reflection beyond its reach: cos theta2 = 0, no error.
  rietagree.n_wavelengths = 2.0f;
  rietphase.lambda2 = 6.0f;  // lambda2^2 s2 > 1 for (2 0 0) of a = 5
  ASSERT_GT(36.0 * phrefl(2, 3, 1), 1.0);
  structure_factor_derivatives(1, 3);
  EXPECT_TRUE(std::isfinite(rietwork.rn_refl7(2, 4, 1)));
  EXPECT_EQ(rietwork.rn_refl7(2, 5, 1), 0.0f);
  EXPECT_EQ(two_theta_second_wavelength(phrefl(2, 3, 1)), 180.0f);
  // With the single line the second column stays 0.
  rietagree.n_wavelengths = 0.0f;
  structure_factor_derivatives(1, 3);
  EXPECT_EQ(rietwork.rn_refl7(1, 5, 1), 0.0f);
  EXPECT_NE(rietwork.rn_refl7(2, 4, 1), 0.0f);
}

// |F|^2 of every reflection with atom a's parameter m moved by d.
std::vector<double> f2_moved(int a, int m, double d) {
  float& v = rietprof.atom_par(m, a, 1);
  const float keep = v;
  v = static_cast<float>(keep + d);
  phase_to_atom_list(1);
  phase_structure_factors(1, 0);
  std::vector<double> f2;
  for (int i = 1; i <= rietphase.nrefl(1); ++i) f2.push_back(double(phrefl(i, 1, 1)) * phrefl(i, 1, 1));
  v = keep;
  phase_to_atom_list(1);
  return f2;
}

void check_derivatives_against_differences(const char* group) {
  const int n = rietphase.nrefl(1), na = rietcnt.natoms(1);
  rietphase.category(kCatAtoms, 1) = 1;
  rietagree.struct_refl = n;
  rietagree.struct_atoms = na;
  alloc_gesref(1);
  structure_factor_derivatives(1, 3);
  // Coordinate steps of a whole number of table entries (18 / 36000):
  // both sides of the difference then read the table at the same grid.
  // B and occupancy: steps large enough for the single-precision |F|.
  const double step[5] = {18.0 / 36000.0, 18.0 / 36000.0, 18.0 / 36000.0, 1e-2, 1e-2};
  const char* names[5] = {"x", "y", "z", "B", "occupancy"};
  for (int m = 1; m <= 5; ++m) {
    double largest = 0.0, worst = 0.0;
    for (int a = 1; a <= na; ++a)
      for (int i = 1; i <= n; ++i) largest = std::max(largest, std::fabs(double(rietwork.gr_fatom[m - 1](i, a, 1))));
    ASSERT_GT(largest, 0.0) << names[m - 1];
    for (int a = 1; a <= na; ++a) {
      const auto up = f2_moved(a, m, step[m - 1]);
      const auto down = f2_moved(a, m, -step[m - 1]);
      for (int i = 1; i <= n; ++i) {
        const double fd = (up[i - 1] - down[i - 1]) / (2.0 * step[m - 1]);
        worst = std::max(worst, std::fabs(rietwork.gr_fatom[m - 1](i, a, 1) - fd));
      }
    }
    EXPECT_LT(worst, 1e-3 * largest) << group << ", " << names[m - 1];
    std::printf("[ figures  ] %s d|F|^2/d%s: largest difference %.2e of the column's largest value\n", group,
                names[m - 1], worst / largest);
  }
}

TEST(StructureFactorDerivatives, AgreeWithCentralDifferencesInPnma) {
  std::string error;
  ASSERT_TRUE(rtest::set_up_crystal("p n m a", {8.4798, 5.3979, 6.9596, 90, 90, 90}, {{"pb", 4}, {"s", 4}, {"o", 16}}, 0,
                                    error))
      << error;
  rtest::make_phase(some_reflections(9), pbso4_atoms());
  check_derivatives_against_differences("P n m a");
}

TEST(StructureFactorDerivatives, AgreeWithCentralDifferencesInP21c) {
  std::string error;
  ASSERT_TRUE(rtest::set_up_crystal("p 1 21/c 1", {7.25, 9.5, 8.125, 90, 101.25, 90}, {{"cl", 4}, {"c", 12}, {"n", 8}}, 0,
                                    error))
      << error;
  rtest::make_phase(some_reflections(7),
                    {{"cl", 0.1234, 0.2345, 0.3456, 2.5, 1.0, 60.0},
                     {"c", 0.4321, 0.1111, 0.2222, 1.5, 1.0, 20.0},
                     {"c", 0.6123, 0.3987, 0.0789, 1.8, 1.0, 20.0},
                     {"c", 0.8765, 0.5432, 0.6789, 2.0, 0.75, 20.0},
                     {"n", 0.2468, 0.1357, 0.9753, 1.2, 1.0, 25.0},
                     {"n", 0.0, 0.5, 0.5, 3.0, 0.5, 25.0}});
  check_derivatives_against_differences("P 1 21/c 1");
}

// The decision on shared sites: coupling +1 / -1 set by the bookkeeping and
// read, not reset, by the structure-factor routines; the occupancy
// derivatives summed over the site are those of the constrained pair.
TEST(StructureFactorDerivatives, ASharedSiteMovesItsOccupanciesTogether) {
  std::string error;
  ASSERT_TRUE(rtest::set_up_crystal("p 1 21/c 1", {7.25, 9.5, 8.125, 90, 101.25, 90}, {{"cl", 4}, {"c", 12}}, 0, error))
      << error;
  rtest::make_phase(some_reflections(5), {{"cl", 0.1234, 0.2345, 0.3456, 2.0, 1.0, 60.0},
                                          {"c", 0.1234, 0.2345, 0.3456, 2.0, 1.0, 20.0},
                                          {"c", 0.4321, 0.1111, 0.2222, 1.5, 1.0, 20.0}});
  find_shared_sites(1);
  ASSERT_EQ(rietsites.count(1, 1), 2);
  ASSERT_EQ(rietsites.count(2, 1), 0);
  rietprof.atom_par(kAtomOcc, 1, 1) = 0.6f;
  rietprof.atom_par(kAtomOcc, 2, 1) = 0.4f;
  phase_to_atom_list(1);
  rietsites.coupling(1, 1) = 1.0f;  // as the parameter bookkeeping sets them
  rietsites.coupling(2, 1) = -1.0f;
  const int n = rietphase.nrefl(1);
  rietphase.category(kCatAtoms, 1) = 1;
  rietagree.struct_refl = n;
  rietagree.struct_atoms = 3;
  alloc_gesref(1);
  phase_structure_factors(1, 0);
  structure_factor_derivatives(1, 3);
  EXPECT_EQ(rietsites.coupling(2, 1), -1.0f) << "the routines keep the coefficients";
  const double d = 1e-3;
  auto f2 = [&](double shift) {
    rietprof.atom_par(kAtomOcc, 1, 1) = static_cast<float>(0.6 + shift);
    rietprof.atom_par(kAtomOcc, 2, 1) = static_cast<float>(0.4 - shift);
    phase_to_atom_list(1);
    phase_structure_factors(1, 0);
    std::vector<double> v;
    for (int i = 1; i <= n; ++i) v.push_back(double(phrefl(i, 1, 1)) * phrefl(i, 1, 1));
    return v;
  };
  const auto up = f2(d), down = f2(-d);
  double largest = 0.0, worst = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double site = double(rietwork.gr_fatom[4](i, 1, 1)) + rietwork.gr_fatom[4](i, 2, 1);
    const double fd = (up[i - 1] - down[i - 1]) / (2.0 * d);
    largest = std::max(largest, std::fabs(fd));
    worst = std::max(worst, std::fabs(site - fd));
  }
  ASSERT_GT(largest, 0.0);
  EXPECT_LT(worst, 1e-3 * largest);
}

}  // namespace
}  // namespace pulx
