#include "rietveld/convergence.h"

#include <algorithm>
#include <cmath>

#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"

namespace pulx {

void clear_refinement_flags() {
  rietglob.refine_background = 0;
  rietglob.refine_zero = 0;
  rietglob.spare_switch_1 = 0;
  rietglob.spare_switch_2 = 0;
  for (int p = 1; p <= kRietPhases; ++p)
    for (int s = 1; s <= kPhaseSlots; ++s) rietref.flag(s, p) = 0;
}

void convergence_test(int nref) {
  const RietWork& w = rietwork;
  if (nref < 1 || !w.rm_shift.allocated() || !w.rm_slot.allocated()) return;
  const int n = std::min({nref, w.rm_shift.extent(1), w.rm_slot.extent(1)});
  const int nglobal = rietglob.refine_background * rietglob.n_background_coeff + rietglob.refine_zero;
  int converged = 0;
  for (int j = 1; j <= n; ++j) {
    const int id = w.rm_slot(j);
    double esd = 0.0;
    if (j <= nglobal) {
      if (id >= 1 && id <= kRietGlobals) esd = rietphase.global_esd(id);
    } else if (id >= 1 && (id - 1) / kPhaseSlots + 1 <= w.rn_par[3].extent(2)) {
      esd = paresd((id - 1) % kPhaseSlots + 1, (id - 1) / kPhaseSlots + 1);
    }
    if (std::fabs(w.rm_shift(j)) <= rietpar.conv_eps * esd) ++converged;
  }
  if (converged == nref) clear_refinement_flags();
}

}  // namespace pulx
