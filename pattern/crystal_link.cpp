#include "pattern/crystal_link.h"

#include <string>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"

namespace pulx {
namespace {

int not_available(const char* what) {
  report_error(std::string(" The ") + what + " is not available in this build");
  return -1;
}

}  // namespace

int data_store_cell(const float cell[6]) {
  // Until the list writer is in the build the cell metric is set from the
  // image directly, and the list is reported as not stored.
  auto image = build_cell_image(cell);
  fill_cellmet(image.data());
  auto derived = derived_cell_sections(image.data());
  (void)derived;
  return not_available("cell parameters list (list 1) writer");
}

int data_load_cell() { return 0; }

int data_store_symmetry() { return not_available("symmetry operators list (list 2) writer"); }

void data_load_stored_lists() {}

int data_lookup_space_group() { return not_available("space-group data base look-up (list 14)"); }

int data_read_scattering_factors(const CellContent& content, int neutron, float wavelength) {
  int status = 0;
  SpeciesImage image =
      build_species_image(filenames.data_path[kDataXen], content, neutron, wavelength, status);
  if (status < 0) return -1;
  load_species_from_image(image);
  return not_available("atomic species list (list 3) writer");
}

int data_store_species() { return not_available("atomic species list (list 3) writer"); }

int data_store_reflections(int, int) { return not_available("reflections list (list 7) writer"); }

}  // namespace pulx
