// The atom choice dialog (see atom_choice.h).
#include "model/atom_choice.h"

#include <algorithm>
#include <cstdio>

#include "core/gui_text.h"
#include "core/message_box.h"
#include "model/display_model.h"
#include "model/geometry_readouts.h"
#include "model/pick_handlers.h"
#include "model/pick_state.h"
#include "model/structure_model.h"
#include "model/viewer_picking.h"
#include "store/atom_model.h"

namespace pulx {

namespace {
std::size_t ux(int i) { return static_cast<std::size_t>(i); }
// The explicit length 2 makes the NUL part of the search set; as a plain C string the set would
// end at the blank. A label of nothing but blanks and NULs gives "?".
std::string atom_label(int a) {
  std::string s(atomlabels[ux(a)].begin(), atomlabels[ux(a)].end());
  const auto e = s.find_last_not_of(" \0", std::string::npos, 2);
  return e == std::string::npos ? std::string("?") : s.substr(0, e + 1);
}
std::string padded(const std::string& s, std::size_t n) { return s.size() >= n ? s : s + std::string(n - s.size(), ' '); }
}  // namespace

// Fills three parallel lists (item, text, flag) by mode, shows them through guitext, then maps the
// ticks back to items by position. Since chosen is cleared at once, it must not be the same vector
// as list or preselected.
int choose_atoms(const std::string& title, int list_mode, const std::vector<int>& list,
                 const std::vector<int>& preselected, std::vector<int>& chosen, float b_limit) {
  chosen.clear();
  const DispModel& d = dispmodel;
  std::vector<int> items;
  std::vector<std::string> texts;
  std::vector<int> flags;
  char num[32];
  switch (list_mode) {
    case 0:
      // The pick list and the sphere distances share one index here, so pick k must still be
      // neighbour k of the last sphere search.
      for (int k = 1; k <= std::min(spherelist.count, kMaxPicks); ++k) {
        const int p = pickstate.pick[ux(k)];
        items.push_back(p);
        std::snprintf(num, sizeof num, "%6.3f", static_cast<double>(spherelist.distance[ux(k)]));
        texts.push_back(padded(point_label(p), 8) + " d=" + num);
        flags.push_back(std::find(preselected.begin(), preselected.end(), p) != preselected.end() ? 1 : 0);
      }
      break;
    case 1:
      for (int i = 1; i <= d.ndisp; ++i)
        if (d.radius[ux(i)] < -10.0f) {
          items.push_back(i);
          texts.push_back(point_label(i));
          flags.push_back(0);
        }
      if (items.empty()) {
        print_and_show_message("      W A R N I N G . . ", "No atom has been deleted !!!", msgarea.msg_warning);
        return 3;
      }
      break;
    case 2:
      for (int p : list) {
        // Numbers outside the current display are skipped silently, so the dialog can show fewer
        // entries than the list holds.
        if (p < 1 || p > d.ndisp) continue;
        items.push_back(p);
        texts.push_back(point_label(p));
        flags.push_back(0);
      }
      break;
    case 6: {
      std::vector<int> atoms;
      for (int a = 1; a <= std::min(static_cast<int>(natom()), kMaxAtoms); ++a) atoms.push_back(a);
      // The stable sort keeps atoms of equal B in atom-list order.
      std::stable_sort(atoms.begin(), atoms.end(), [](int a, int b) { return biso(a) > biso(b); });
      for (int a : atoms) {
        items.push_back(a);
        std::snprintf(num, sizeof num, "%8.2f", static_cast<double>(biso(a)));
        texts.push_back(padded(atom_label(a), 8) + " B=" + num);
        // Flag -1 marks an atom above the limit without ticking it, since only the value 1 counts
        // as ticked below.
        flags.push_back(biso(a) > b_limit ? -1 : 0);
      }
      break;
    }
    default: return 3;
  }
  // One guitext entry is kept back for the terminator, and items beyond that are dropped.
  const int n = std::min(static_cast<int>(items.size()), kGuiTextEntries - 1);
  if (n == 0) return 3;
  for (int k = 1; k <= n; ++k) guitext.entry[ux(k)] = guitext_entry(texts[ux(k - 1)]);
  guitext.entry[ux(n + 1)] = guitext_entry(std::string(1, '\0'));
  std::vector<int> choices(flags.begin(), flags.begin() + n);
  const int answer = choice_dialog(title, title, n, 1, choices.data());
  for (int k = 0; k < n; ++k) {
    // Answer 2 takes everything listed whatever the ticks. Answer 3 keeps ticks only in mode 0, so
    // cancelling there returns the vertices still ticked, and nothing in the other modes.
    const bool take = answer == 2 || ((answer == 1 || (answer == 3 && list_mode == 0)) && choices[ux(k)] == 1);
    if (take) chosen.push_back(items[ux(k)]);
  }
  return answer;
}

}  // namespace pulx
