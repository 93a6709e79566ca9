// The cell content of the normalisation: the listing of the species with
// their scattering-factor constants, the removal of the atoms of known
// fragments, the scattering-power tables and the ratio of the atoms that
// are not localized.
#pragma once

#include "normal/normal_state.h"
#include "normal/scattering_power.h"

namespace pulx {

// Lists the content (print level 1 or more) as the input section does.
void list_cell_content(const ScatteringPower& power, const NormValues& vals);

// From the species block and the fragments of `vals`: the counts of the
// content, the atoms of the fragments taken out of it (partial pass, or a
// translated fragment), the two scattering-power tables and, in the
// partial pass, the non-localized ratio.  first_pass_done: the fragment
// symbols were resolved in an earlier pass.  Returns 0 or -1 after the
// messages (unknown species, a fragment larger than the content, a content
// left empty).
int prepare_cell_content(NormValues& vals, ScatteringPower& power, bool first_pass_done);

}  // namespace pulx
