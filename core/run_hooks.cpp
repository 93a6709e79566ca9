/*
 * Keeps the hook tables through which other libraries join the run. Each table is a function-local
 * static, built at first use, so hooks can be registered even during static initialisation.
 */
#include "core/run_hooks.h"

#include <vector>

#include "core/io_units.h"
#include "core/message_box.h"
#include "core/run_blocks.h"

namespace pulx {
namespace {

ProjectStoreHooks make_default() {
  ProjectStoreHooks h;
  h.open_structure_file = [](int, int& created, int& status) {
    created = 0;
    print_and_show_message("ERROR", " The project store (binary structure file) is not available in this build",
                           msgarea.msg_error);
    status = -2;
  };
  h.list_structure_file = [] {};
  h.close_structure_file = [] { io::close_unit(iounits.store_unit); };
  h.clear_loaded_flags = [] {};
  // Answering 0 lets a run without a store go on as if the lock were held.
  h.lock_structure_file = [](const std::string&, std::string&) { return 0; };
  return h;
}

ProjectStoreHooks& hooks() {
  static ProjectStoreHooks h = make_default();
  return h;
}

std::vector<std::function<void(int)>>& init_hooks() {
  static std::vector<std::function<void(int)>> v;
  return v;
}

}  // namespace

JobHooks& job_hooks() {
  // These start empty, unlike the store hooks, and calling an empty std::function throws, so test
  // one before calling it.
  static JobHooks h;
  return h;
}

ProjectStoreHooks& project_store_hooks() { return hooks(); }
void reset_project_store_hooks() { hooks() = make_default(); }

void add_init_state_hook(std::function<void(int mode)> hook) { init_hooks().push_back(std::move(hook)); }
void run_init_state_hooks(int mode) {
  // Hooks run in order of registration and must not register others meanwhile, as growing the
  // vector would invalidate this loop.
  for (auto& h : init_hooks()) h(mode);
}
void clear_init_state_hooks() { init_hooks().clear(); }

}  // namespace pulx
