// Opening the project store for job control: the store's own opening
// (store/store_file.h), then the lists the stages expect in memory, and
// the listing of what the store holds.
#include "app/project_store.h"

#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/run_hooks.h"
#include "pattern/crystal_link.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/store_file.h"
#include "store/symblock.h"
#include "store/workspace.h"

namespace pulx {
namespace {

bool present(int t) {
  int count = 0, start = 0, end = 0, head = 0, allocated = 0;
  store_get_entry(t, count, start, end, head, allocated);
  return count > 0 && start > 0;
}

// First words of a list's head (reals), read from the file.
float head_word(int t, int k) {
  int count = 0, start = 0, end = 0, head = 0, allocated = 0;
  store_get_entry(t, count, start, end, head, allocated);
  if (start <= 0) return 0.0f;
  float w = 0.0f;
  get_words(start + k - 1, &w, 1);
  return w;
}

void open_store(int initialise, int& created, int& status) {
  listloaded.flag.fill(0);
  status = open_project_store(filenames.work[kSlotBin], initialise, created);
  if (status < 0) {
    status = status == -2 ? -2 : -1;
    return;
  }
  if (created == 1) return;
  bind_pattern_store_links();
  data_load_stored_lists();
  if (present(12)) {
    int np = 0;
    if (open_counts_list(np) == 0) npoints = np;
  }
}

void list_store() {
  const std::string lead16(16, ' '), lead22(22, ' ');
  if (present(1)) listing_line(lead22 + " cell parameters ");
  if (present(2)) listing_line(lead16 + ff::i(static_cast<int>(head_word(2, 8)), 6) + " symmetry operators ");
  if (present(12)) listing_line(std::string(14, ' ') + ff::i(static_cast<int>(head_word(12, 8)), 8) + " counts ");
  if (present(7)) listing_line(lead16 + ff::i(static_cast<int>(head_word(7, 8)), 6) + " reflections ");
  if (present(3)) listing_line(lead16 + ff::i(static_cast<int>(head_word(3, 6)), 6) + " atomic species");
  if (present(16)) listing_line(lead22 + " sets of phases");
  if (present(15)) listing_line(lead22 + " coordinates ");
}

}  // namespace

void install_project_store() {
  ProjectStoreHooks& h = project_store_hooks();
  h.open_structure_file = open_store;
  h.list_structure_file = list_store;
  h.close_structure_file = [] { close_structure_file(); };
  h.clear_loaded_flags = [] { listloaded.flag.fill(0); };
}

}  // namespace pulx
