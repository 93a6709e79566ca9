/*
 * Fills the start values of the peak-labelling dialog, and runs the labelling stage for its Go
 * button after saving the viewer's model.
 */
#include "labelling/labelling_dialog_side.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/message_box.h"
#include "labelling/labelling_results.h"
#include "labelling/labelling_routine.h"
#include "model/restraints.h"
#include "model/structure_model.h"
#include "store/scattering_factors.h"

namespace pulx {

LabellingDialogData labellingdata;

void labelling_dialog_data() {
  LabellingDialogData& d = labellingdata;
  d.atoms = std::max(0, natom());
  d.heavy = count_heavy_species();
  d.names.clear();
  const int ns = std::clamp(species.n_species, 0, kMaxSpecies);
  // As the species legend writes them: the element symbol, first letter
  // upper case.
  for (int r = 1; r <= std::min(d.heavy, ns); ++r) {
    // With 3 species and 2 heavy ones the loop takes indices 2 and 1, so the names are right only
    // when the heavy species stand last in the content.
    std::string name = species.symbol(ns - r);
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    d.names.push_back(name);
  }
}

int run_labelling_from_gui() {
  int status = 0;
  // The save comes first because labelling_routine restores its atoms from the store.
  save_structure_model(status);
  status = 0;
  labelling_routine(status);
  if (status < 0) print_and_show_message("Error", " Programming error in labelling\n Check output", msgarea.msg_error);
  return status;
}

}  // namespace pulx
