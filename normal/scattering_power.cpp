/*
 * Models how strongly the cell content scatters at a given resolution. The species list is the
 * source of everything: build_scattering_power samples it into tables, and normalisation_power_at
 * reads the norm table or, beyond its range, sums over the species directly. The tables start at
 * zero and do not follow later changes, so they must be built again whenever species, counts or
 * the neutron switch change.
 */
#include "normal/scattering_power.h"

#include <cmath>

#include "store/scattering_factors.h"

namespace pulx {

std::vector<PowerSpecies> power_species_from_block() {
  std::vector<PowerSpecies> out;
  for (int i = 0; i < species.n_species && i < kMaxSpecies; ++i) {
    PowerSpecies p;
    for (int q = 0; q < 4; ++q) {
      p.a[static_cast<std::size_t>(q)] = species.ff_a[i][q];
      p.b[static_cast<std::size_t>(q)] = species.ff_b[i][q];
    }
    // The block keeps the constant c of the X-ray form factor, or the
    // scattering length for neutron data, in the same word.
    p.c = species.scat_length[i];
    p.length = species.scat_length[i];
    p.atomic_number = species.atomic_number[i];
    p.count = species.n_in_cell[i];
    p.free_count = species.n_in_cell[i];
    out.push_back(p);
  }
  return out;
}

double species_form_factor(const PowerSpecies& sp, double s2, bool neutron) {
  if (neutron) return std::fabs(sp.length);
  double f = sp.c;
  for (int i = 0; i < 4; ++i) {
    double arg = sp.b[i] * s2;
    // exp(-60) is about 1e-26, so the dropped terms cannot be noticed in the sum.
    if (arg <= 60.0) f += sp.a[i] * std::exp(-arg);
  }
  return f;
}

void build_scattering_power(ScatteringPower& p) {
  for (int j = 0; j < kPowerNodes; ++j) {
    double s = j / 100.0;
    double s2 = s * s;
    double cell = 0.0, norm = 0.0;
    for (const PowerSpecies& sp : p.species) {
      double f = species_form_factor(sp, s2, p.neutron);
      cell += sp.count * f * f;
      norm += sp.free_count * f * f;
    }
    p.cell[static_cast<std::size_t>(j)] = cell;
    p.norm[static_cast<std::size_t>(j)] = norm;
  }
}

double normalisation_power_direct(const ScatteringPower& p, double s2) {
  double sum = 0.0;
  for (const PowerSpecies& sp : p.species) {
    double f = species_form_factor(sp, s2, p.neutron);
    sum += sp.free_count * f * f;
  }
  return sum;
}

bool interpolate_power_table(const std::array<double, kPowerNodes>& t, double s2, double& value) {
  double u = 100.0 * std::sqrt(std::max(s2, 0.0));
  if (!(u < kPowerNodes)) return false;  // beyond the table (or not a number): no node to convert
  int i = static_cast<int>(u + 1.5);
  // Below s = 0.005 the nearest node is 0, which has no left neighbour, so node 1 is used instead.
  // At s = 0 this gives x = -1 and the parabola returns t[0] exactly.
  if (i < 2) i = 2;
  int j = i - 1;  // nearest node
  if (j + 1 > kPowerNodes - 1) return false;
  // Offset from the node in steps: s = 0.253 gives u = 25.3, j = 25 and x = 0.3.
  double x = u - j;
  double tm = t[static_cast<std::size_t>(j - 1)];
  double t0 = t[static_cast<std::size_t>(j)];
  double tp = t[static_cast<std::size_t>(j + 1)];
  value = t0 + x * (tp - tm) / 2.0 + x * x * ((tp + tm) / 2.0 - t0);
  return true;
}

double normalisation_power_at(const ScatteringPower& p, double s2) {
  double v = 0.0;
  if (interpolate_power_table(p.norm, s2, v)) return v;
  return normalisation_power_direct(p, s2);
}

// For N equal atoms the ratio is 1 / sqrt(N), e.g. 0.1 for 100 atoms. Scattering lengths enter
// with their sign, so for neutrons the ratio can be negative.
bool non_localized_ratio(const ScatteringPower& p, double& ratio) {
  double s2 = 0.0, s3 = 0.0;
  for (const PowerSpecies& sp : p.species) {
    double z = p.neutron ? sp.length : static_cast<double>(sp.atomic_number);
    s2 += sp.free_count * z * z;
    s3 += sp.free_count * z * z * z;
  }
  if (!(s2 > 0.0)) return false;
  ratio = s3 / std::pow(s2, 1.5);
  return true;
}

}  // namespace pulx
