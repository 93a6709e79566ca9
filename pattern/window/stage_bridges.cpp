/*
 * Passes the space-group candidates to a dialog that the interface installs and brings back the
 * user's choice. The candidates are packed into one string of fixed-width slots with a parallel
 * list of merits, so a slot and its merit share the same index.
 */
#include "pattern/window/stage_bridges.h"

#include <algorithm>

#include <fmt/format.h>

#include "spacegroup/space_group_determination.h"

namespace pulx {

StageBridgeHooks& stage_bridge_hooks() {
  static StageBridgeHooks h;
  return h;
}

std::string space_group_candidate_slots(std::vector<float>& fom) {
  std::string slots;
  fom.clear();
  const int n = std::clamp(sgcand.count, 0, kMaxSgCandidates);
  for (int k = 1; k <= n; ++k) {
    const SgCandEntry& e = sgcand.entry[static_cast<std::size_t>(k)];
    std::string name = e.name.substr(0, std::min<std::size_t>(e.name.size(), 20));
    const auto b = name.find_first_not_of(' ');
    name = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of(' ') - b + 1);
    // A name cut to 20 characters plus the at sign fills at most 21, so the slots stay aligned; "P
    // 21/c" gets 14 blanks.
    slots += fmt::format("{:<21s}", name + "@");
    fom.push_back(e.fom);
  }
  return slots;
}

int show_space_group_candidates(int pseudo, int& chosen, std::string& symbol) {
  std::vector<float> fom;
  const std::string slots = space_group_candidate_slots(fom);
  int selection = pseudo;
  std::string result;
  int length = 0;
  // Without an installed dialog, chosen equals pseudo, symbol is 50 blanks and 0 is returned.
  if (stage_bridge_hooks().fill_space_group_lists)
    length = stage_bridge_hooks().fill_space_group_lists(slots, static_cast<int>(fom.size()), fom, selection, result);
  chosen = selection;
  symbol = result.substr(0, std::min<std::size_t>(result.size(), 50));
  symbol.resize(50, ' ');
  return std::min(length, 50);
}

int space_group_step_gui(int number) { return read_extinction_group_file(number); }

}  // namespace pulx
