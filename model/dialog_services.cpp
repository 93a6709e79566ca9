#include "model/dialog_services.h"

#include <algorithm>
#include <array>

#include "core/interface_services.h"
#include "core/view_blocks.h"
#include "model/restraints.h"
#include "model/viewer_picking.h"
#include "model/viewer_services.h"

namespace pulx {

void accept_or_restore_restraints(int op, int n) {
  RestrGui& g = restrgui;
  if (op == 1) {
    bool changed = g.count != g.saved_count;
    const int last = std::clamp(n, 0, kRestraintWords);
    for (int k = 1; k <= last && !changed; ++k) changed = g.words[static_cast<std::size_t>(k)] != g.saved_words[static_cast<std::size_t>(k)];
    if (changed) print_restraints_list(1);
  } else {
    g.count = g.saved_count;
    g.words = g.saved_words;
    restrlist.count = g.saved_count;
    restrlist.words = g.saved_words;
  }
  std::array<float, 3> w = restrwgt.weight;
  if (viewer_services().restraint_weights && viewer_services().restraint_weights(w)) restrwgt.weight = w;
  viewopt.restraints = g.saved_switch;
  set_pick_status("");
  show_pick_status();
  if (viewer_services().pattern_redraw) viewer_services().pattern_redraw(0);
}

bool show_toolbar_by_name(const std::string& name) {
  std::string key = name.substr(0, std::min<std::size_t>(4, name.size()));
  key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
  if (key.empty() || !viewer_services().show_toolbar) return false;
  return viewer_services().show_toolbar(key);
}

void draw_segments_gui(std::span<const int> x1, std::span<const int> y1, std::span<const int> x2,
                       std::span<const int> y2, std::span<const int> colours, int n) {
  const auto& service = interface_services().draw_segment_list;
  const std::size_t count = std::min({static_cast<std::size_t>(std::max(n, 0)), x1.size(), y1.size(), x2.size(),
                                      y2.size(), colours.size()});
  if (!service || count == 0) return;
  service(x1.data(), y1.data(), x2.data(), y2.data(), colours.data(), static_cast<int>(count));
}

void choose_colour(int& colour, int& cancelled) {
  int result = -1, reset = 0;
  if (interface_services().select_colour_service) interface_services().select_colour_service(result, reset);
  cancelled = result < 0 ? 1 : 0;
  if (result >= 0) colour = result;
}

}  // namespace pulx
