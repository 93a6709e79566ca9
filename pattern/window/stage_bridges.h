// The science side of the "Find space group" dialog: the space-group
// determination's candidates handed to the interface and the space groups
// of the extinction group the user picks.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The candidates of `sgcand` as 21-character slots (the trimmed name, an
// at sign, blanks) and their figures of merit.
std::string space_group_candidate_slots(std::vector<float>& fom);
// The dialog: `chosen` in the default entry, out the choice; `symbol` the
// chosen symbol blank-padded to 50 characters; returns its length.
int show_space_group_candidates(int pseudo, int& chosen, std::string& symbol);
// The space groups of candidate n (the symbols in the GUI text lines);
// their number.
int space_group_step_gui(int number);

// The interface's dialog (installed by the interface).
struct StageBridgeHooks {
  std::function<int(const std::string& slots, int n, const std::vector<float>& fom, int& selection,
                    std::string& result)>
      fill_space_group_lists;
};
StageBridgeHooks& stage_bridge_hooks();

}  // namespace pulx
