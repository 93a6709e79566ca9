// The science side's answers to the New Project wizard: the reading of a
// typed space-group symbol, the check that a text is one number, and the
// current job's directive lines and file names.  Texts go back through
// `guitext` in its single-line form (entry 1, 2, ... each ending in NUL).
#pragma once

#include <array>
#include <string>
#include "core/gui_text.h"

namespace pulx {

// The cell constraints of a space group, 15 integers (0-based here):
//   0-5   a, b, c, alpha, beta, gamma: -100 free, -1 equal to a, 90 or 120
//         an angle fixed in degrees
//   6-11  their companion codes: -100 free, -7 tied to a, 0 fixed
//   12    -100
//   13    crystal system of the group (2 monoclinic, 3 orthorhombic,
//         4 tetragonal, 5 trigonal and hexagonal, 6 cubic)
//   14    -100
using CellConstraints = std::array<int, 15>;
inline constexpr int kConstraintFree = -100;

// Checks and interprets a typed symbol.  The symbol is cleaned (control
// characters to blanks, left-adjusted, lower case, blanks collapsed) in
// place.  status 0 and the record filled; status < 0 when the symbol is
// illegal (the message "Error in Space Group Symbol:" and the symbol, in
// an error box) or the generator refuses it; the record is then left as
// it was.  The current space group of the science side is left as it was
// before the call: the wizard only asks what the symbol fixes.
void check_space_group_symbol(int& status, std::string& symbol, CellConstraints& record);

// The trimmed length of the text when it reads as one number (0 for a
// blank text); -1 when it does not.
int parse_number_string(const std::string& text);

// Entry 1 of guitext := the rest of the first directive line of the job's
// %data section that begins with the word (its first four letters),
// trimmed; only a NUL when there is none.
void copy_text_to_gui(const std::string& word);

// Flushes the listing; entry 1 := the job file's name, entry 2 := the
// listing's name (work-file slots 11 and 15), each trimmed and whole.
void job_names_to_gui();

// The cell typed into the interface's cell fields: guitext entries 1-6
// (a, b, c, alpha, beta, gamma, each up to its NUL) read as plain
// numbers, checked with the rule of %data's cell, stored as the cell list,
// then the space-group determination asked for and run as %data's
// "finds" runs it.  Entry 1 := the resulting space-group symbol (16
// characters) and a NUL.  Returns 0; -1 when a value is no number or the
// values are no cell (an error box says which; nothing is stored), or the
// status of a storing or a determination that failed.
int set_cell_from_text();


}  // namespace pulx
