#include "pattern/trial_store.h"

#include "pattern/pattern_blocks.h"

namespace pulx {

TrialSol trialsol;

void reset_trialsol() { trialsol = TrialSol{}; }

void reset_indexing_trials() {
  idxpeaks.trials = IndexingTrialStore{};
  idxpeaks.miss_count = 0;
  reset_trialsol();
}

}  // namespace pulx
