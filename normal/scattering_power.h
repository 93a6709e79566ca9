// Scattering power of the cell content as a function of s = sin theta /
// lambda: the two 142-node tables of the normalisation (s = 0.00 .. 1.41
// in steps of 0.01) and the interpolation that gives the expected
// intensity of a reflection.
//
// Reflections beyond the table: the three-node parabola needs the nodes
// on both sides of the nearest node, which the table has up to s = 1.40.
// From s = 1.405 on the scattering power is evaluated directly from the
// form-factor coefficients of the content instead, so nothing is read past
// the table and the value stays exact at any s.
#pragma once

#include <array>
#include <vector>

namespace pulx {

inline constexpr int kPowerNodes = 142;  // s = 0.00, 0.01, ..., 1.41

// One species of the content as the tables need it.
struct PowerSpecies {
  std::array<double, 4> a{}, b{};  // X-ray form factor: c + sum a_i exp(-b_i s^2)
  double c = 0.0;
  double length = 0.0;             // neutron scattering length
  int atomic_number = 0;
  double count = 0.0;              // atoms of the species in the cell (n_j)
  double free_count = 0.0;         // atoms not in a known fragment (c_j)
};

// The species of the cell content as the store's `species` block holds
// them (counts and free counts both the number in the cell).
std::vector<PowerSpecies> power_species_from_block();

// X-ray form factor at s2 = s^2 (terms with b s^2 above 60 are left out);
// for neutrons the absolute scattering length.
double species_form_factor(const PowerSpecies& sp, double s2, bool neutron);

struct ScatteringPower {
  std::vector<PowerSpecies> species;
  bool neutron = false;
  std::array<double, kPowerNodes> cell{};  // sum n_j f_j^2
  std::array<double, kPowerNodes> norm{};  // sum c_j f_j^2
};

// Fills both tables from the species.
void build_scattering_power(ScatteringPower& p);

// sum c_j f_j(s)^2 computed directly at s2 (no table).
double normalisation_power_direct(const ScatteringPower& p, double s2);

// The normalisation power at s2: the parabola through the nearest node
// and its two neighbours (exact at the nodes), or the direct value where
// the table has no node beyond the nearest one.
double normalisation_power_at(const ScatteringPower& p, double s2);

// The same three-node interpolation on any 142-node table; returns false
// (and leaves `value` alone) when s2 lies beyond the interpolable range.
bool interpolate_power_table(const std::array<double, kPowerNodes>& t, double s2, double& value);

// Concentration ratio of a content: sum w_j Z_j^3 / (sum w_j Z_j^2)^(3/2)
// with Z the atomic number (X-rays) or scattering length (neutrons) and
// w the free (non-localized) counts.  Returns false when the content is
// empty (the denominator is 0).
bool non_localized_ratio(const ScatteringPower& p, double& ratio);

}  // namespace pulx
