// The restrictions on a phase's atoms: shared sites, special positions,
// the floating origin and hydrogen atoms; and the per-phase preparations
// before the first cycle.
#include <cmath>
#include <cstdlib>

#include "core/run_blocks.h"
#include "model/structure_model.h"
#include "pattern/pattern_blocks.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/special_positions.h"

namespace pulx {

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
// The viewer's named colours of the check boxes: free items black, fixed
// items red.
constexpr int kColourFree = 240;
constexpr int kColourFixed = 253;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// Distance in A between two fractional positions in phase p's direct cell.
double direct_distance(int p, const double d[3]) {
  const double a = rietprof.cell(1, p), b = rietprof.cell(2, p), c = rietprof.cell(3, p);
  const double ca = std::cos(rietprof.cell(4, p) * kDeg), cb = std::cos(rietprof.cell(5, p) * kDeg),
               cg = std::cos(rietprof.cell(6, p) * kDeg);
  const double q = a * a * d[0] * d[0] + b * b * d[1] * d[1] + c * c * d[2] * d[2] + 2.0 * a * b * cg * d[0] * d[1] +
                   2.0 * a * c * cb * d[0] * d[2] + 2.0 * b * c * ca * d[1] * d[2];
  return std::sqrt(std::max(0.0, q));
}

void set_colour(int p, int a, int coord, int code) {
  if (p == 1 && a <= kRietAtoms) rietopts.coord_colour(coord, a) = code == 0 ? kColourFixed : kColourFree;
}

}  // namespace

void find_shared_sites(int p) {
  const int n = rietcnt.natoms(p);
  for (int a = 1; a <= n; ++a) {
    rietsites.count(a, p) = 1;
    rietsites.coupling(a, p) = 1.0f;
    rietsites.record(5, a, p) = a;
  }
  for (int i = 1; i <= n; ++i) {
    if (rietsites.count(i, p) == 0) continue;
    for (int j = i + 1; j <= n; ++j) {
      double d[3];
      for (int k = 0; k < 3; ++k) d[k] = rietprof.atom_par(k + 1, j, p) - rietprof.atom_par(k + 1, i, p);
      if (direct_distance(p, d) < 1.0e-9) {
        ++rietsites.count(i, p);
        rietsites.count(j, p) = 0;
        rietsites.record(5, j, p) = i;
        rietsites.record(5, i, p) = j;
      }
    }
  }
}

void apply_site_symmetry(int p) {
  // The phase cell becomes the cell of the special-position library.
  float cell[6];
  for (int k = 1; k <= 6; ++k) cell[k - 1] = rietprof.cell(k, p);
  const auto image = build_cell_image(cell);
  fill_cellmet(image.data());
  specmet.setup_flag = -1;
  setup_cell_metric();
  const int n = rietcnt.natoms(p);
  for (int a = 1; a <= n; ++a) {
    const float xyz[3] = {rietprof.atom_par(kAtomX, a, p), rietprof.atom_par(kAtomY, a, p),
                          rietprof.atom_par(kAtomZ, a, p)};
    const PositionSite site = site_of_position(xyz, 2);
    for (int k = 1; k <= 3; ++k) {
      rietprof.atom_par(k, a, p) = site.out[k - 1];
      atomlist.coord[uz(a)][uz(k - 1)] = site.out[k - 1];
      rietsites.record(k, a, p) = site.codes[k - 1];
      set_colour(p, a, k, site.codes[k - 1]);
    }
  }
  // A freely floating origin: the first atom's coordinate along each
  // floating axis is fixed (code: hundreds x, tens y, units z).
  const int polar = polarity.code;
  if (n >= 1) {
    const int axes[3] = {polar / 100 % 10, polar / 10 % 10, polar % 10};
    for (int k = 1; k <= 3; ++k) {
      if (axes[k - 1] == 0) continue;
      rietsites.record(k, 1, p) = 0;
      set_colour(p, 1, k, 0);
    }
  }
  const Species& sp = rietphase.species[uz(p - 1)];
  const bool neutron = datasets.neutron_data == 1;
  for (int a = 1; a <= n; ++a) {
    const int s = std::abs(rietphase.atom_code(a, p)) / 100;
    const bool hydrogen = s >= 1 && s <= kMaxSpecies && sp.atomic_number[s - 1] == 1;
    if (!neutron && hydrogen) {
      for (int m = 1; m <= 5; ++m) rietsites.record(m, a, p) = 0;
      for (int k = 1; k <= 3; ++k) set_colour(p, a, k, 0);
      continue;
    }
    rietsites.record(kAtomB, a, p) = 1;
  }
  for (int a = 1; a <= n; ++a) {
    const int count = rietsites.count(a, p);
    if (count == 0) {
      for (int m = 1; m <= 4; ++m) rietsites.record(m, a, p) = 0;
      for (int k = 1; k <= 3; ++k) set_colour(p, a, k, 0);
      const int first = rietsites.record(5, a, p);
      if (first >= 1 && first <= n && rietsites.count(first, p) > 2) rietsites.record(5, a, p) = 0;
    }
    if (count > 2) rietsites.record(5, a, p) = 0;
  }
}

void prepare_phases() {
  for (int p = 1; p <= rietphase.n_phases; ++p) {
    find_shared_sites(p);
    apply_site_symmetry(p);
    run_restraint_setup(p);
    rietagree.n_coord_constraints = 0;
  }
  const int mode = rietphase.mode_word;
  rietphase.mode_word = 2;
  run_structure_r_values();
  rietphase.mode_word = mode;
  print_rf_table();
  run_save_previous_parameters();
  build_reflection_markers();
}

}  // namespace pulx
