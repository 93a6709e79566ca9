// The %normal stage: Wilson plot, E values and their statistics, the
// reflections list sorted by E for the phasing stages.
#pragma once

namespace pulx {

// The whole stage; status 0 good, -1 after an error (reported).
void normalization_routine(int& status);

// One normalisation run.  for_spacegroup: the pass that the space-group
// determination runs (no directives, no data-kind or earlier-run checks,
// no preferred orientation, partial structure or random normalisation, no
// rerun, no rewriting of the extraction information); otherwise the
// %normal stage itself.
void normalisation_pass(bool for_spacegroup, int& status);

// The input section: defaults, lists 1, 2, 3 and the head of list 7, the
// directives of the running %normal command, the cell content and the
// scattering-power tables.  Called again (second_pass set) before the
// partial-structure pass.
void normal_input_section(int& status);
// The same without directives: defaults only (the space-group pass).
void spacegroup_input_section(int& status);

// Puts the stage in the executor's table (command %normal).
void register_normal_stage();

}  // namespace pulx
