// The directives of a %changelabel command ("frag", "dwei", "dlig",
// "coord", "label") and the labelling dialog's record that replaces them
// when the labelling is started from the interface.  The atomic number of
// a species comes from lookup_atomic_number (store/atomic_number_lookup.h).
#pragma once

#include <string>
#include <vector>

namespace pulx {

// The record the peak-labelling dialog fills (one per program).  Rows
// count from the end of the species list (row 1 is the last species).
struct LabDialog {
  int species_count = 0;   // species set in the dialog; 0 until it ran
  int row1 = 0, row2 = 0;
  int n1 = 0, n2 = 0;
  int coord1 = 0, coord2 = 0;  // 0 none, 1 four neighbours, other six
  float hhd = 0.0f, hhd_tol = 0.0f;
  float hld = 0.0f, hld_tol = 0.0f;
};
extern LabDialog labdialog;
void reset_labdialog();

inline constexpr int kFragmentUnit = 41;  // the auxiliary unit of "frag"

// Reads the labelling values from the command's directive lines (from
// `lines` when given, else from the running command), or, with graphics
// on and a dialog record that has been filled, from the record.  fragment
// unit: 0, or -41 when "frag" opened a fragment file.  label_line: the
// whole "label" line (80 characters).  Returns 0 or -1 (with its message).
int read_labelling_directives(int& fragment_unit, std::string& label_line,
                              const std::vector<std::string>* lines = nullptr);

// The first of LABEL, DWEI, DLIG, COORD that was not given (its box), or
// two species with one coordination number ("Error in directive: coord").
int check_labelling_directives(bool label, bool dwei, bool dlig, bool coord);

}  // namespace pulx
