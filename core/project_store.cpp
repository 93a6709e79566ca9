/*
 * Prints the run banner and passes store calls on to the installed hooks, which are looked up at
 * each call, so a replaced hook takes effect at once.
 */
#include "core/project_store.h"

#include <string>

#include "core/host_services.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/run_hooks.h"

namespace pulx {

void print_run_banner() {
  std::string name = filenames.work[kSlotBin];
  std::size_t dot = name.find('.');
  // "pbso4.bin" is printed as "pbso4"; the stored file name is not changed.
  if (dot != std::string::npos) name.resize(dot);
  std::string date = date_text();
  listing_line((date.empty() ? std::string() : " " + date) + " Pulvixan runs on:   " + name);
  listing_blank();
  listing_blank();
}

void open_structure_file(int initialise, int& created, int& status) {
  project_store_hooks().open_structure_file(initialise, created, status);
}

void list_structure_file() { project_store_hooks().list_structure_file(); }

void close_project_store() { project_store_hooks().close_structure_file(); }

}  // namespace pulx
