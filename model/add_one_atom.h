// The "Add one atom" tool on the viewer's model: the provisional atom
// shown while the dialog is open (`begin_add_atom`, `place_added_atom`,
// `remove_added_atom`), the preview of each change (`place_new_atom`) and
// the run of the dialog with the final placement by
// `add_atom_by_internal_coordinates` (`add_atom_dialog`).
#pragma once

#include <array>
#include <string>

namespace pulx {

struct AddOneAtom {
  std::array<int, 3> picks{};   // display points A1, A2, A3
  int species = 1;              // of the new atom (1-based)
  int point = 0;                // the provisional display point, 0 none
  float distance = 1.35f, angle = 120.0f, torsion = 0.0f;
  std::array<int, 10> counters{};  // the next serial of each species
  std::string label;            // the provisional label
  int saved_style = 3, saved_labels = 0;
};
extern AddOneAtom addoneatom;

// The tool's OK on three picks: the model committed (each pick follows
// its atom), every other atom hidden, the provisional point inserted after
// the model atoms, then the dialog (`add_atom_dialog`).  0, or 1 refused
// (fewer than three picks, a copy or a deleted atom picked: a message).
int begin_add_atom();
// The provisional atom at distance D from A1 in the screen plane, at the
// bond angle from the direction to A2, at A1's depth.
void place_added_atom(float distance);
// Removes the provisional point (the points after it move down).
void remove_added_atom();
// One change of the dialog: the values stored, the provisional label and
// colour, the four lines of `guitext`, the atom re-placed and the preview
// drawn at w x h (with the D, B, T annotations).
void place_new_atom(int width, int height, float angle, float torsion, float distance, int species);
// Runs the dialog: 1 accepted (the atom added to the model, labelled and
// bonded), 0 cancelled (the model as before), -1 no dialog in this build.
int add_atom_dialog();

}  // namespace pulx
