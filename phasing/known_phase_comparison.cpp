// The last step of the phase stage in the reference-structure mode: every
// stored set of phases against the reference phases, one row of the phase
// error table per set, written by the Fourier stage's phase-difference
// synthesis (best permitted origin and hand).  Changes nothing later
// stages use.
#include <cstdint>
#include <vector>

#include "core/listing.h"
#include "core/run_blocks.h"
#include "fourier/diagnostic_synthesis.h"
#include "pattern/later_module_arrays.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_steps.h"
#include "store/phasing_lists.h"

namespace pulx {

int compare_with_known_phases() {
  if (phaseopts.n_one_phase_seminvariants <= 0) return 0;
  std::vector<std::int32_t> a(400), b(400);
  int n_sets = 0;
  if (load_phase_sets(a, b, n_sets) != 0) return -1;
  const int nr = invcount.nr;
  if (nr < 0 || nr > kMaxPhaseReflections) return -1;
  std::vector<int> hkl(3 * static_cast<std::size_t>(nr)), ref(nr), cur(nr);
  std::vector<float> w(nr);
  for (int r = 1; r <= nr; ++r) {
    int h = 0, k = 0, l = 0;
    decode_code_index(phasetab.code[r] % kCodeWordScale, h, k, l);
    hkl[3 * (r - 1)] = h;
    hkl[3 * (r - 1) + 1] = k;
    hkl[3 * (r - 1) + 2] = l;
    ref[r - 1] = phasetab.reference_phase[r];
  }
  listing_blank();
  listing_line(kDiagnosticHeader);
  if (jobopts.reference_switch == 1) alloc_teststuff(1);
  std::vector<std::int32_t> desc(11), codes(nr);
  int status = 0;
  for (int s = 0; s < n_sets && s < static_cast<int>(b.size()); ++s) {
    if (get_phase_set(b[s], desc, w, codes) != 0) {
      status = -1;
      break;
    }
    for (int r = 0; r < nr; ++r) cur[r] = codes[r];
    float area[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    diagnostic_fft_synthesis(s + 1, hkl.data(), ref.data(), cur.data(), nr, 0, w.data(), area, 1);
  }
  if (jobopts.reference_switch == 1) alloc_teststuff(2);
  return status;
}

}  // namespace pulx
