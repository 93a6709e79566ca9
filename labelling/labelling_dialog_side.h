// The science side of the peak-labelling dialog: its start values (the
// heavy species of the content, last first, and the model's atom count)
// and the labelling run from its Go button.
#pragma once

#include <string>
#include <vector>

namespace pulx {

struct LabellingDialogData {
  int heavy = 0;                   // heavy species of the content
  int atoms = 0;                   // atoms of the current model
  std::vector<std::string> names;  // the heavy species, the last species first (row 1)
};
extern LabellingDialogData labellingdata;

// Fills `labellingdata` from the content and the model.
void labelling_dialog_data();

// Commits the viewer's model and runs the labelling stage on the dialog's
// record; a negative status gives "Error" / " Programming error in
// labelling\n Check output".  Returns the stage's status.
int run_labelling_from_gui();

}  // namespace pulx
