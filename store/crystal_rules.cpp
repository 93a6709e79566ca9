#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>

#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

float equivalent_positions_per_cell() {
  const int ops = std::max(1, static_cast<int>(symblock.n_sym)) * (symblock.centric == 1 ? 2 : 1);
  return static_cast<float>(ops) * std::max(1.0f, symblock.lattice_points);
}

bool neutron_species() { return species.radiation_mode == 3; }

float species_scattering_weight(int s) {
  return neutron_species() ? std::fabs(species.scat_length[s - 1]) : static_cast<float>(species.atomic_number[s - 1]);
}

int first_countable_species() {
  return (!neutron_species() && species.n_species >= 2 && species.atomic_number[0] == 1) ? 2 : 1;
}

bool laboratory_xrays(int neutron_flag, int datamode) { return neutron_flag != 1 && datamode == 0; }

double lorentz_polarisation(double tth_deg, bool laboratory, double tiny) {
  const double two = tth_deg * (M_PI / 180.0);
  const double c = std::cos(two);
  const double pol = laboratory ? 1.0 + 0.8 * c * c : 1.0;
  const double l = std::sin(two) * std::sin(0.5 * two);
  return std::fabs(l) <= tiny ? 1.0 : pol / l;
}

CellCheck check_cell_values(const float* cell) {
  for (int k = 0; k < 3; ++k)
    if (!(cell[k] > 0.0f)) return CellCheck::NoCell;
  for (int k = 0; k < 3; ++k)
    if (cell[k] < kShortestCellEdge || cell[k] > kLongestCellEdge) return CellCheck::EdgeOutOfRange;
  for (int k = 3; k < 6; ++k)
    if (!(cell[k] > 0.0f && cell[k] < 180.0f)) return CellCheck::NoCell;
  // Angles that cannot close a cell (5 5 5 150 150 150).
  const double deg = M_PI / 180.0;
  const double ca = std::cos(cell[3] * deg), cb = std::cos(cell[4] * deg), cg = std::cos(cell[5] * deg);
  if (!(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg > 0.0)) return CellCheck::NoCell;
  return CellCheck::Valid;
}

}  // namespace pulx
