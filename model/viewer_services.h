// The services the viewer's pick and view handlers need from routines that
// live above model/ or in later work (the interface's colour chooser and
// windows, the pattern window, the polyhedra, the model-edit dialogs).  Each member may be empty; the handlers then say so or fall
// back as documented at each member.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace pulx {

struct ViewerServices {
  // Shows the toolbar "toolbar_" + name; false when there is none.
  std::function<bool(const std::string& name)> show_toolbar;
  // The distance, angle and plane restraint weights of the Rietveld
  // parameters; false (weights kept) when there are none.
  std::function<bool(std::array<float, 3>& weights)> restraint_weights;
  // Shows the Distances window (the sphere report in `guitext`).
  std::function<void()> show_report_window;
  // The pattern window's pick, OK, rubber-band zoom, reset and redraw.
  std::function<int(int x, int y)> pattern_pick_info;
  std::function<int()> pattern_pick_action;
  std::function<void(int x, int y, int w, int h)> pattern_zoom_to_area;
  std::function<void()> pattern_reset_and_redraw;
  std::function<void(int code)> pattern_redraw;
  // Polyhedra: the preview of every polyhedron (pick mode 30) and leaving
  // the polyhedra mode (reset with n > 0).
  std::function<void()> polyhedra_preview;
  std::function<void()> leave_polyhedra_mode;
  // Tools whose routines belong to other work (move atoms, rings,
  // tetrahedron, add atom, change species, renumber): the pick mode and
  // the stage ("select", "complete", ...) -> status.  Empty: the tool
  // reports "not available in this build".
  std::function<int(int mode, const std::string& step)> model_edit_tool;
  // Processes pending interface events (the continuous rotation).  Empty:
  // a continuous rotation turns one step only (nothing could stop it).
  std::function<void()> pump_events;
  // The interface's label toggle set from the plot style and the label switch.
  std::function<void(int style, int labels)> set_label_toggle;
};
ViewerServices& viewer_services();

}  // namespace pulx
