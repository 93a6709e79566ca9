/*
 * Builds in the program's global blocks the small crystal and phase that the Rietveld tests
 * compute on. set_up_crystal must run before make_phase, which copies the cell from cellmet and
 * looks its elements up in `species`. Both overwrite global state, so a test holds one such set-up
 * at a time.
 */
#include "rietveld/tests/riet_test_setup.h"

#include <unistd.h>

#include <filesystem>

#include "core/text_utils.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "pattern/pattern_blocks.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"

namespace pulx::rtest {

namespace fs = std::filesystem;

std::string data_dir() { return std::string(PULX_BINARY_DIR) + "/pulxdir"; }

std::string scratch_dir(const std::string& name) {
  // The process id keeps test programs running side by side apart; within one process, a second
  // call with the same name empties the first folder.
  const fs::path dir = fs::temp_directory_path() / ("pulx_rietveld_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

bool set_up_crystal(const std::string& symbol, const std::array<double, 6>& cell,
                    const std::vector<std::pair<std::string, int>>& content, int neutron, std::string& error) {
  // The resets come before anything can fail, so after a false return no phase of an earlier test
  // is left in these blocks.
  reset_rietveld_work();
  reset_rietveld_blocks();
  reset_rietveld_services();
  reset_pattern_blocks();
  testkit::ModelFixture fx;
  fx.cell = cell;
  fx.symbol = symbol;
  fx.content = content;
  fx.neutron = neutron;
  fx.store_model = false;
  if (!testkit::set_up_model(fx, data_dir(), error)) return false;
  datasets.neutron_data = neutron;
  return true;
}

int species_number(const std::string& element) {
  for (int s = 0; s < species.n_species; ++s)
    if (lower_case(species.symbol(s)) == lower_case(element)) return s + 1;
  return 0;
}

void make_phase(const std::vector<std::array<int, 3>>& hkl, const std::vector<PhaseAtom>& atoms, double wavelength,
                int npts) {
  const int n = static_cast<int>(hkl.size());
  rietphase.n_phases = 1;
  rietphase.npts = npts;
  rietphase.lambda1 = static_cast<float>(wavelength);
  rietagree.extr_refl = n;
  rietglob.n_profile = 8;
  rietglob.n_aniso = 36;
  alloc_rietnew(1);
  rietphase.nrefl(1) = n;
  for (int i = 1; i <= n; ++i) {
    // The blocks count from 1 and the vectors from 0, hence the - 1 on each index.
    for (int c = 1; c <= 3; ++c) phhkl(i, c, 1) = hkl[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c - 1)];
    phhkl(i, 4, 1) = 1;
  }
  const float c[6] = {cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma};
  for (int k = 1; k <= 6; ++k) rietprof.cell(k, 1) = c[k - 1];
  // Phase 1 is index 0 here, unlike the 1-based accessors around it.
  rietphase.species[0] = species;
  set_phase_cell(1);
  const int na = static_cast<int>(atoms.size());
  rietcnt.natoms(1) = na;
  std::array<int, 10> serial{};
  for (int a = 1; a <= na; ++a) {
    const PhaseAtom& t = atoms[static_cast<std::size_t>(a - 1)];
    const int s = species_number(t.element);
    // Species number times 100 plus a running number within the species: two atoms of species 1
    // get 101 and 102, a first one of species 2 gets 201. This needs species numbers below 10, the
    // size of `serial`, and at most 99 atoms of a species to keep the codes distinct.
    rietphase.atom_code(a, 1) = s * 100 + (++serial[static_cast<std::size_t>(s)]);
    rietprof.atom_par(kAtomX, a, 1) = static_cast<float>(t.x);
    rietprof.atom_par(kAtomY, a, 1) = static_cast<float>(t.y);
    rietprof.atom_par(kAtomZ, a, 1) = static_cast<float>(t.z);
    rietprof.atom_par(kAtomB, a, 1) = static_cast<float>(t.b);
    // The occupancy parameter starts at 1 for every atom; the caller's occupancy goes into
    // site_factor instead.
    rietprof.atom_par(kAtomOcc, a, 1) = 1.0f;
    rietphase.site_factor(a, 1) = static_cast<float>(t.occupancy);
    rietphase.atom_height(a, 1) = static_cast<float>(t.height);
    rietsites.coupling(a, 1) = 1.0f;
  }
  // These two calls come last because the phase's species, atom count and parameters must be in
  // place first.
  phase_to_species(1);
  phase_to_atom_list(1);
}

}  // namespace pulx::rtest
