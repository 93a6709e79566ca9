/*
 * Holds the single instances of the refinement's shared blocks, clears them on request, and
 * registers a hook that puts the settings back to their defaults when the program state is
 * initialised.
 */
#include "rietveld/rietveld_blocks.h"

#include "core/run_hooks.h"
#include "model/restraints.h"
#include "store/pattern_lists.h"

namespace pulx {

RietPar rietpar;
RietAgree rietagree;
RietCtl rietctl;
RietCnt rietcnt;
RietPhase rietphase;
BackPts backpts;
RietSites rietsites;

void reset_rietveld_blocks() {
  // Assigning in place keeps the references rietref, rietglob, rietprof, rietopts and rietcons
  // valid.
  rietpar = RietPar{};
  rietagree = RietAgree{};
  rietctl = RietCtl{};
  rietcnt = RietCnt{};
  rietphase = RietPhase{};
  backpts = BackPts{};
  rietsites = RietSites{};
}

// Sets only the fields named here; the cell, the atoms and the refinement flags stay as they are.
void rietveld_defaults() {
  RietPar& r = rietpar;
  r.conv_eps = 0.1f;
  rietctl.params_saved = 0;
  const float step_damping[10] = {0.1f, 0.01f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  for (int k = 1; k <= 10; ++k) rietphase.step_damping(k) = step_damping[k - 1];
  rietglob.n_global = kRietGlobals;
  rietglob.n_profile = 8;
  rietglob.n_po = 6;
  rietglob.n_cell = 6;
  // 2050 - 51 + 1 = 2000 slots, five for each of 400 atoms.
  rietglob.n_atom_slots = kLastAtomSlot - kFirstAtomSlot + 1;
  rietglob.n_aniso = kProfileWords - 8;
  r.weight_scheme = 2;
  for (int k = 1; k <= 10; ++k) r.damping(k) = 1.0f;
  rietctl.listing_unit = 6;
  rietopts.stop_on_chi2_increase = 0;
  r.auto_profile = 0;
  r.auto_structure = 0;
  rietopts.print_all_parameters = 0;
  rietopts.print_correlation = 0;
  rietopts.print_restraints = 0;
  rietopts.print_ls_matrices = 0;
  restrwgt.weight = {10000.0f, 10000.0f, 10000.0f};
  // The weights exist in two blocks, so both copies are set to the same values.
  for (int k = 1; k <= 3; ++k) rietprof.restraint_weights(k) = restrwgt.weight[static_cast<std::size_t>(k - 1)];
  rietopts.ls_method = 3;
  restrlist.count = 0;
  rietprof.auto_restraint_weights = 0;
  rietcons.n_groups = 0;
  rietcons.group_size = {};
  rietcons.group_atom = {};
}

void install_rietveld_state() {
  add_init_state_hook([](int) { rietveld_defaults(); });
}

}  // namespace pulx
