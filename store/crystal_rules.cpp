#include "store/crystal_rules.h"

#include <algorithm>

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

}  // namespace pulx
