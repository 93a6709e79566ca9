/*
 * Builds a small PbSO4 phase in the shared Rietveld blocks without any measured pattern. The cell
 * and space group come first, because the absence test that filters the generated reflections
 * depends on them; the reflection list then gives the counts set before the tables are allocated,
 * and the atoms are filled in last. Only one pattern point is set up, so a caller needing a
 * profile must allocate again for its own points.
 */
#include "rietveld/bench/pbso4_phase.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "model/testkit/model_fixture.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/symmetry_tables.h"

namespace pulx {

bool set_up_pbso4() {
  reset_rietveld_work();
  reset_rietveld_blocks();
  testkit::ModelFixture fx;
  fx.cell = {8.4798, 5.3979, 6.9596, 90, 90, 90};
  fx.symbol = "p n m a";
  fx.content = {{"pb", 4}, {"s", 4}, {"o", 16}};
  fx.store_model = false;
  std::string error;
  if (!testkit::set_up_model(fx, std::string(PULX_BINARY_DIR) + "/pulxdir", error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  // Limits of sin(theta) / lambda for 2-theta 10 to 160, about 0.057 to 0.639.
  const double lambda = 1.5406, smax = std::sin(80.0 * M_PI / 180.0) / lambda, smin = std::sin(5.0 * M_PI / 180.0) / lambda;
  std::vector<std::array<int, 3>> hkl;
  // Non-negative indices suffice for an orthorhombic cell, where sign changes give equivalent
  // reflections. The loops reach past the limit: h can be at most 2 * 0.639 * 8.4798, so 10.
  for (int h = 0; h <= 20; ++h)
    for (int k = 0; k <= 14; ++k)
      for (int l = 0; l <= 16; ++l) {
        if (h + k + l == 0 || is_systematically_absent(h, k, l)) continue;
        // This is 1 / (2d), valid only for right angles: 0 2 0 gives 0.5 * 2 / 5.3979 = 0.185.
        const double s = 0.5 * std::sqrt(h * h / (8.4798 * 8.4798) + k * k / (5.3979 * 5.3979) + l * l / (6.9596 * 6.9596));
        if (s <= smax && s >= smin) hkl.push_back({h, k, l});
      }
  const int n = static_cast<int>(hkl.size());
  rietphase.n_phases = 1;
  rietphase.npts = 1;
  rietphase.lambda1 = static_cast<float>(lambda);
  rietagree.extr_refl = n;
  rietagree.struct_refl = n;
  rietagree.struct_atoms = 5;
  rietglob.n_profile = 8;
  rietglob.n_aniso = 36;
  alloc_rietnew(1);
  alloc_gesref(1);
  rietphase.nrefl(1) = n;
  for (int i = 1; i <= n; ++i)
    for (int c = 1; c <= 3; ++c) phhkl(i, c, 1) = hkl[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c - 1)];
  const float cell[6] = {cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma};
  for (int k = 1; k <= 6; ++k) rietprof.cell(k, 1) = cell[k - 1];
  set_phase_cell(1);
  const struct { int species; float x, y, z, b, occ; } atoms[5] = {
      {3, 0.1882f, 0.25f, 0.167f, 1.5f, 0.5f}, {2, 0.437f, 0.75f, 0.186f, 0.8f, 0.5f},
      {1, 0.595f, 0.75f, 0.1f, 1.2f, 0.5f},    {1, 0.319f, 0.75f, 0.043f, 1.2f, 0.5f},
      {1, 0.415f, 0.974f, 0.306f, 1.2f, 1.0f}};
  rietcnt.natoms(1) = 5;
  for (int a = 1; a <= 5; ++a) {
    const auto& t = atoms[a - 1];
    rietphase.atom_code(a, 1) = t.species * 100 + a;
    rietprof.atom_par(kAtomX, a, 1) = t.x;
    rietprof.atom_par(kAtomY, a, 1) = t.y;
    rietprof.atom_par(kAtomZ, a, 1) = t.z;
    rietprof.atom_par(kAtomB, a, 1) = t.b;
    rietprof.atom_par(kAtomOcc, a, 1) = 1.0f;
    // Half for atoms on the mirror planes at y = 0.25 and 0.75: eight operators times 0.5 make 4
    // atoms per cell. The oxygens give 4 + 4 + 8 = 16, as in the content.
    rietphase.site_factor(a, 1) = t.occ;
    rietphase.atom_height(a, 1) = 10.0f;
    rietsites.coupling(a, 1) = 1.0f;
  }
  rietphase.species[0] = species;
  phase_to_atom_list(1);
  rietphase.category(kCatAtoms, 1) = 1;
  return true;
}

}  // namespace pulx
