// The viewer's model-building commands on the display model and the atom
// list: ring completion, ring regularisation and the tetrahedron.  The
// constructions themselves are model/model_constructions.h; the dialogs
// they ask (the ring case, the bond length) come through
// `model_edit_dialogs()`, which the interface fills (model/gui).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/display_model.h"

namespace pulx {

struct ModelEditDialogs {
  // "Select the case" and "Set Bond length": n = 6 - picks (3, 2, 1), -1
  // for the bond length only; the template result code, 0 when cancelled.
  std::function<int(int n)> choose_ring_case;
  // "ReLabel": the species number (1-based), -1 when cancelled.
  std::function<int()> relabel_dialog;
  // "ReNumber": the initial sequence number, -1 when cancelled; prefix
  // receives the user-defined string (empty for the species form).
  std::function<int(std::string& prefix)> renumber_dialog;
  // "Add one atom": the first pick's species, the longest cell edge; 1 OK,
  // 0 Cancel.  The dialog calls `place_new_atom` on every change.
  std::function<int(int species, float dmax)> add_atom_window;
};
ModelEditDialogs& model_edit_dialogs();

// Ring completion on the picks 1..6-u of `pickstate` (case 1..6, bond
// length in angstrom).  Status 0 done, 1 the picks do not fit the case, 2
// refused (the display holds symmetry copies, a pick is a copy, or there
// is no room), with `why` saying which; on 1 and 2 nothing changed.
void complete_ring(int ring_case, double length, int& status, std::string& why);

// The ring of the six picks made a regular hexagon of edge L (display and
// atom list).  0 done, else refused with `why` (six different atoms of
// the asymmetric unit are needed, the first not at the ring's centre).
int regularize_ring(double length, std::string& why);

// The Tetrahedron command: the central atom `editstate.tetra_centre`, the
// last two picks.  Status 0, or -1 after the warning.  A new corner within
// 0.6 A of a displayed atom is dropped; `added` counts the atoms kept.
void complete_tetrahedron(int& status, int* added = nullptr);

// Move Atoms.  Mode 1: the visible points inside the closed selection
// polygon of `pickstate` (at most 100) become the group; -7 when none.
// Other modes: the group moves to the symmetry image (operators,
// centrings, cell translations -2..2) that brings its first atom nearest
// to the last picked atom, anisotropic atoms with their ellipsoids turned;
// the connectivity is rebuilt and the model committed.  1 when moved, or
// a negative message number (-7 no group, -8 refused: `why`).
int move_selected_atoms(int mode, std::string* why = nullptr);
// The ellipsoid form (`atomextras.aniso`) atom a carried out of the last
// move, before the commit reloaded the model.
Mat3 last_moved_ellipsoid(int a);
// The group the polygon selected (display points).
const std::vector<int>& move_group();

// The pick modes of the model-edit tools (8 Complete, 9 Regularize,
// 10 Tetrahedron, 3 Change species, 4 ReNumber): the interface's
// `viewer_services().model_edit_tool`.  Returns 0, or a pick-handler
// message number; a mode not built here says so.
int model_edit_tool(int mode, const std::string& step);
// Installs `model_edit_tool` into the viewer services.
void install_model_edit_tools();

}  // namespace pulx
