/*
 * Holds the stage's shared settings; a reset restores their declared defaults.
 */
#include "normal/normal_state.h"

namespace pulx {

NormValues normvals;
void reset_normvals() { normvals = NormValues{}; }

}  // namespace pulx
