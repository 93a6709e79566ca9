#include "dspace/search/search_stage_support.h"

#include "core/fixed_format.h"
#include "core/message_box.h"
#include "dspace/fit_data.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"

namespace pulx {

int search_error_box(const std::string& text) {
  msgarea.msg_text = ff::pad(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return -1;
}

bool restore_search_model(int& n) {
  int bonds = 0;
  const int rc = restore_atom_model(n, 1, bonds);
  if (rc != 0) {
    if (rc < 0 || !store_entry(15).present()) return false;
    if (load_coordinates_list(n, 1, bonds) != 0) return false;
  }
  natom() = n;
  mapgrid.peak_count = n;
  return true;
}

void renew_search_arrays() {
  alloc_calcfig(2);
  alloc_calcfig(1);
  alloc_catena1(2);
  alloc_catena1(1);
  alloc_catena2(2);
  alloc_catena2(1);
}

void release_search_arrays() {
  release_fit_data();
  alloc_calcfig(2);
  alloc_catena1(2);
  alloc_catena2(2);
}

}  // namespace pulx
