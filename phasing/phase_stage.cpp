/*
 * Runs the phasing stage from the convergence map to the multisolution phases. The driver hands
 * the same directives and map objects to both steps, so the map has to succeed first, and a
 * failure in either ends the stage with status -1. Between the two it lists the phasing
 * reflections that pass the seminvariant test and leaves them in the shared phaseopts block.
 */
#include "phasing/phase_stage.h"

#include <string>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "phasing/convergence_map.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_directives.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_steps.h"
#include "phasing/relation_store.h"
#include "store/phasing_lists.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

namespace {

void print_phase_banner() {
  listing_routine_banner(" Pulvixan  : Phase routine" + std::string(39, ' ') + "Release  02.01");
  listing_line(std::string(20, ' ') + "***   converge / diverge  section   ***");
  listing_blank();
}

}  // namespace

int is_one_phase_seminvariant(int h, int k, int l) {
  for (int j = 0; j < 3; ++j) {
    const auto& row = symblock.sem_vectors[j];
    const int s = row[0] * h + row[1] * k + row[2] * l;
    // A multiple of 192 leaves remainder 0 whatever its sign, so -384 passes, while a sum of 96
    // rules the reflection out at once.
    if (s % 192 != 0) return 1;
  }
  return 0;
}

void collect_seminvariant_reflections(int nr) {
  PhaseOptions& o = phaseopts;
  o.one_phase_seminvariants.clear();
  for (int r = 1; r <= nr && r <= kMaxPhaseReflections; ++r) {
    int h = 0, k = 0, l = 0;
    reflection_indices(r, h, k, l);
    if (is_one_phase_seminvariant(h, k, l) == 0) o.one_phase_seminvariants.push_back(r);
  }
  o.n_one_phase_seminvariants = static_cast<int>(o.one_phase_seminvariants.size());
}

void phase_routine(int& status) {
  status = 0;
  show_progress(" Compute convergence map", 0, -1);
  setup_cell_metric();
  print_phase_banner();
  // Coordinates of an earlier model no longer belong to the new phases.
  delete_store_list(15);

  PhaseDirectives d;
  ConvergenceMap cm;
  if (compute_convergence_map(d, cm) != 0) {
    status = -1;
    return;
  }
  collect_seminvariant_reflections(invcount.nr);
  const int kept = phaseopts.n_one_phase_seminvariants;
  // Without rejection the equivalent-set test finds no seminvariant phase.
  if (d.reject_flag == 0) phaseopts.n_one_phase_seminvariants = 0;
  show_progress(" Assign phases to reflexions", 0, -1);
  const int result = multisolution_procedure(d, cm);
  // Only the count was set to 0, the list itself stayed filled. The count goes back before the
  // result is tested, so a failed procedure restores it too.
  if (d.reject_flag == 0) phaseopts.n_one_phase_seminvariants = kept;
  if (result != 0) {
    status = -1;
    return;
  }
  if (jobopts.reference_switch >= 1 && compare_with_known_phases() != 0) status = -1;
}

}  // namespace pulx
