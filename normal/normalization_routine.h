// The %normal stage: Wilson plot, E values and their statistics, the
// reflections list sorted by E for the phasing stages.
#pragma once

namespace pulx {

// The whole stage; status 0 good, -1 after an error (reported).
void normalization_routine(int& status);

// The input section: defaults, lists 1, 2, 3 and the head of list 7, the
// directives of the running %normal command, the cell content and the
// scattering-power tables.  Called again (second_pass set) before the
// partial-structure pass.
void normal_input_section(int& status);

// Puts the stage in the executor's table (command %normal).
void register_normal_stage();

// The section that is not part of this build answers through this: it
// writes a line saying it is not available and does nothing.
void random_normalisation_not_available();

}  // namespace pulx
