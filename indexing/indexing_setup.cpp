/*
 * Registers reset_indexing_trials among the data resets.
 */
#include "indexing/indexing_setup.h"

#include "pattern/data_directives.h"
#include "pattern/trial_store.h"

namespace pulx {

void install_indexing_resets() { register_data_reset(reset_indexing_trials); }

}  // namespace pulx
