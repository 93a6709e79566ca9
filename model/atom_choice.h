// The atom choice dialog of the model-edit tools (`choose_atoms`): a list
// of atoms in `guitext` handed to the interface's multi-choice dialog.
// List modes: 0 the Sphere command's neighbours ("d=" and the distance,
// the preselected vertices ticked), 1 the deleted display points, 2 the
// given display points, 6 the model atoms by decreasing B ("B=" and the
// value; those above the B limit marked).
#pragma once

#include <string>
#include <vector>

namespace pulx {

// Returns the dialog's answer: 1 the ticked entries, 2 all listed, 3
// cancelled (for mode 0 `chosen` is then the preselection still ticked);
// mode 1 with nothing deleted gives the warning and 3.  `chosen` receives
// display points (modes 0, 1, 2) or atom-list indices (mode 6) in list
// order.
int choose_atoms(const std::string& title, int list_mode, const std::vector<int>& list,
                 const std::vector<int>& preselected, std::vector<int>& chosen, float b_limit = 0.0f);

}  // namespace pulx
