// The pick handlers of the structure viewer and the small entries of the
// model-edit dialogs (least-squares selection, labels for the constraints
// dialog, the multi-choice dialog, the save on exit).
#include "model/pick_handlers.h"
#include "model/polyhedra_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/gui_text.h"
#include "core/interface_services.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/geometry_readouts.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/view_commands.h"
#include "model/viewer_picking.h"
#include "model/viewer_services.h"

namespace pulx {

// One table of optional hooks for the whole program, created at the first call. A hook may be
// empty, so the callers here test it before use.
ViewerServices& viewer_services() {
  static ViewerServices services;
  return services;
}

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

bool pattern_shown() { return guirun.window_mode == 2; }

void draw(int refit) { draw_structure(refit); }

// The saved pick list of the least-squares and polyhedra tools: cleared
// over all its words, then the picks, ended by 0.
void save_pick_list() {
  // The picks move from places 1..npick to 0-based places. One word is held back, so a 0 still
  // ends the list when it is full, and npick = 0 leaves the viewer ready for a new selection.
  viewopt.saved_picks.fill(0);
  const int n = std::min(pickstate.npick, static_cast<int>(viewopt.saved_picks.size()) - 1);
  for (int k = 1; k <= n; ++k) viewopt.saved_picks[ux(k - 1)] = pickstate.pick[ux(k)];
  pickstate.npick = 0;
}

// A tool whose routines are not part of this build.
int model_edit(int mode, const std::string& step) {
  // Without a hook the user gets a message and the caller -1, which do_pick_action turns into 0
  // and finish_pick_command into 1.
  if (viewer_services().model_edit_tool) return viewer_services().model_edit_tool(mode, step);
  char text[96];
  std::snprintf(text, sizeof text, "%s (pick mode %d): not available in this build", step.c_str(), mode);
  report_error(text);
  return -1;
}

}  // namespace

// Codes without a prompt of their own, such as 25 to 27, give an empty text.
std::string pick_mode_prompt(int code) {
  switch (code) {
    case 1: return "Info on selected atoms: Click on Atoms ";
    case 2: return "Delete atoms: Click on atoms to delete";
    case 3: return "Change species: Click on atoms to change the atomic species";
    case 4: return "ReNumber: Click on atoms to renumber";
    case 5: return "Add Bonds: Click on couples of atoms";
    case 6: return "Delete Bonds: Click on couples of atoms";
    case 7: return "Move Atoms: Select atom to minimize distances";
    case 8: return "Complete: Click on 3, 4 or 5 atoms of the ring";
    case 9: return "Regularize: Click on the 6 atoms of the ring";
    case 10: return "Now click on two vertices of the tetrahedron to complete";
    case 11: return "Add one atom:  Click on 3 atoms. New atom will be bonded to the first one";
    case 12: return "Distances: Click on 2 atoms";
    case 13: return "Angles: Click on 3 atoms";
    case 14: return "Torsion angles: Click on 4 atoms";
    case 21: return "Click on 3 atoms to define a plane";
    case 22: return "Click on two atoms to define vector";
    case 23: return "Click on atom(s) to be selected";
    case 24: return "Info on selected atoms: Click on Atoms ";
    case 30: return "Click on central atom of the polyhedron";
    case 31: return "Rename: Click on atom to rename and enter new name";
    case 40: return " Click to Delete peaks";
    case 41: return " Click to add peaks";
    case 42: return " Click to Delete points";
    case 43: return " Click to Add points";
    case 44: return " Click ";
    case 50: return "Drag Labels in the preferred position";
    case 110: return "Tetrahedron: Click on central atom";
    default: return "";
  }
}

// Starts a pick mode with an empty pick list and polygon input off. Most of the steps depend on
// the new code, but the history test needs the old one.
void set_pick_mode(int code) {
  PickState& p = pickstate;
  p.npick = 0;
  // Looks at the mode being left, so it must stand before pickmode is overwritten: the history
  // survives a change out of distances, angles or torsions and is cleared after any other mode.
  if (p.pickmode != 12 && p.pickmode != 13 && p.pickmode != 14) p.nhistory = 0;
  p.pickmode = code;
  // The commit may renumber atoms. It comes after the pick list was emptied, so no pick carries an
  // old number into the new mode.
  if (code == 11) commit_structure_model(0);
  p.singlepick = (code == 5 || code == 6 || code == 23) ? 0 : 1;
  if (code == 25) editstate.submode = 6;
  if (code == 26) p.pickmode = 0;
  // Code 26 is not kept as a mode: pickmode goes back to 0.
  if (code == 27) editstate.submode = 8;
  p.polyactive = 0;
  if (code == 30 && viewer_services().polyhedra_preview) viewer_services().polyhedra_preview();
}

// Returns -1 when no atom or label was hit, and also for every polygon vertex; otherwise the first
// atom of the pick list.
int pick_info(int& x, int& y) {
  if (pattern_shown()) return viewer_services().pattern_pick_info ? viewer_services().pattern_pick_info(x, y) : -1;
  PickState& p = pickstate;
  if (p.polyactive == 1) {
    // A vertex beyond the 98 the polygon holds is refused with a beep.
    if (p.npoly >= kMaxPolygonVertices) {
      gfx_beep(0, 0);
      return -1;
    }
    ++p.npoly;
    p.xpoly[ux(p.npoly)] = x;
    p.ypoly[ux(p.npoly)] = y;
    // The first vertex has no predecessor, so its line starts and ends at the same point; later
    // ones join the previous click.
    const int fx = p.npoly == 1 ? x : p.last_x, fy = p.npoly == 1 ? y : p.last_y;
    gfx_dashed_line(x, y, fx, fy, viewopt.marker_colour);
    gfx_flush();
    p.last_x = x;
    p.last_y = y;
    return -1;
  }
  // Modes 40 and 50 work on labels, the others on atoms.
  const int hit = (p.pickmode == 50 || p.pickmode == 40) ? pick_nearest_label(x, y) : pick_nearest_atom(x, y);
  if (hit < 0) return -1;
  // Taken before the branches below, which may empty the pick list; it is the first pick and not
  // necessarily the point just hit.
  const int result = p.pick[1];
  if (p.pickmode == 1) {
    AtomLabel l = dispmodel.label[ux(hit)];
    bool blank = std::all_of(l.begin(), l.end(), [](char c) { return c == ' ' || c == '\0'; });
    if (blank) {
      l.fill(' ');
      std::copy_n("XXXXX", 5, l.begin());
    }
    const std::string label(l.begin(), l.end());
    const int a = dispmodel.source[ux(hit)];
    // A label that begins with a blank is shown as a peak, otherwise as an atom.
    std::string text = (label[0] == ' ' ? "Peak #" : "Atom ") + label + "(x,y,z,Occ,Height,B)=(";
    // The coordinates come from the atom the display point was made from, while the number at the
    // end of the text is that of the display point. With a source out of range the text stops
    // after the opening bracket.
    if (a >= 1 && a <= kMaxAtoms) {
      const auto& c = atomlist.coord[ux(a)];
      text += ff::f(c[0], 6, 3) + "," + ff::f(c[1], 6, 3) + "," + ff::f(c[2], 6, 3) + "," + ff::f(c[4], 5, 3) + "," +
              ff::i(std::lround(c[3]), 5) + "," + ff::f(biso(a), 6, 2) + ")" + ff::i(hit, 5);
    }
    set_pick_status(text);
    // Emptying the list makes the next click start a new query instead of adding to this one.
    p.npick = 0;
  } else if (p.pickmode == 31) {
    // The present label goes into entry 1 for the rename dialog; the lone NUL in entry 2 ends the
    // list.
    guitext.entry[1] = guitext_entry(point_label(hit) + '\0');
    guitext.entry[2] = guitext_entry(std::string(1, '\0'));
  } else if (p.pickmode == 24) {
    picked_distances(2);
    p.npick = 0;
  }
  show_pick_status();
  return result;
}

// Runs the action of the current mode on the collected picks. The result is 0 when nothing more is
// to be reported, 5 when no atom was picked, 2 for a wrong number of ring atoms, or a positive
// code from the edit tool.
int do_pick_action() {
  if (pattern_shown()) {
    if (viewer_services().pattern_pick_action) viewer_services().pattern_pick_action();
    return 0;
  }
  PickState& p = pickstate;
  const int mode = p.pickmode;
  if (p.npick < 1) return mode == 1 ? 0 : 5;
  if (mode < 2) return 0;
  switch (mode) {
    case 2:
      delete_picked_atoms();
      rescale_view();
      return 0;
    case 5:
    case 6:
      add_delete_bonds(mode, dispmodel.nmodel);
      return 0;
    case 8:
      if (p.npick < 3 || p.npick > 5) return 2;
      // A negative result has already been reported to the user by model_edit when the tool is
      // absent, so it is passed on as 0.
      return std::max(0, model_edit(mode, "Complete"));
    case 3:
    case 4:
    case 7:
    case 9:
    case 10:
    case 11: {
      const int rc = model_edit(mode, "model edit");
      return rc < 0 ? 0 : rc;
    }
    case 12:
      picked_distances(1);
      return 0;
    case 13:
      picked_angle();
      return 0;
    case 14:
      picked_torsion();
      return 0;
    case 21:
      view_command(25, 0);
      return 0;
    case 22:
      // Centring left from an earlier vector is undone first, before the new vector is defined
      // from the picks.
      if (viewopt.vector_state == 4) {
        restore_vector_centring();
        viewopt.vector_state = 0;
      }
      if (p.npick >= 2) {
        p.vector_atoms = {p.pick[1], p.pick[2]};
        define_user_vector();
      }
      return 0;
    case 23:
    case 25:
    case 27:
    case 30:
      // These modes hand their picks on through saved_picks; the submode set by set_pick_mode ends
      // here.
      save_pick_list();
      editstate.submode = 0;
      return 0;
    case 110:
      // Takes the latest pick, so clicking again before the action replaces the centre.
      editstate.tetra_centre = p.pick[ux(p.npick)];
      return 0;
    default:
      return 0;
  }
}

// From here on pick_info collects polygon vertices instead of atoms, until polyactive is cleared.
void begin_pick_command(int code) {
  pickstate.polyactive = 1;
  pickstate.polycmd = code;
  pickstate.npoly = 0;
}

// Closes the polygon and runs the command it was drawn for. It returns 0 on success, 6 for fewer
// than three vertices, or the negated error of the move tool.
int finish_pick_command() {
  PickState& p = pickstate;
  // Command 4 needs no polygon, so it is handled before the vertex count is tested.
  if (p.polycmd == 4) {
    int cmd = 4;
    select_hide_show_colour(cmd);
    draw(viewopt.refit);
    p.polycmd = 0;
    return 0;
  }
  if (p.npoly < 3) {
    draw(0);
    p.polycmd = 0;
    return 6;
  }
  // The first vertex is repeated to close the outline and a pair of -1 marks its end. Three
  // vertices thus fill five places.
  p.xpoly[ux(p.npoly + 1)] = p.xpoly[1];
  p.ypoly[ux(p.npoly + 1)] = p.ypoly[1];
  p.xpoly[ux(p.npoly + 2)] = -1;
  p.ypoly[ux(p.npoly + 2)] = -1;
  if (p.polycmd == 7) {
    const int r = model_edit(7, "Move Atoms");
    if (r >= 0) return 0;
    draw(0);
    return -r;
  }
  if (p.polycmd == 8) {
    // The selection fills the pick list and save_pick_list then moves it to saved_picks; the order
    // cannot be exchanged.
    SelectLSQ();
    save_pick_list();
  } else {
    int cmd = p.polycmd;
    select_hide_show_colour(cmd);
  }
  draw(viewopt.refit);
  p.polycmd = 0;
  p.polyactive = 0;
  return 0;
}

// Turns the rectangle into a four-vertex polygon and runs it as command 3, the same path as a
// drawn outline.
void zoom_to_area(int x, int y, int w, int h) {
  if (pattern_shown()) {
    if (viewer_services().pattern_zoom_to_area) viewer_services().pattern_zoom_to_area(x, y, w, h);
    return;
  }
  PickState& p = pickstate;
  // The corners are inclusive: x = 10 and w = 100 give a right edge of 109.
  const int x1 = x + w - 1, y1 = y + h - 1;
  p.xpoly[1] = x;
  p.ypoly[1] = y;
  p.xpoly[2] = x1;
  p.ypoly[2] = y;
  p.xpoly[3] = x1;
  p.ypoly[3] = y1;
  p.xpoly[4] = x;
  p.ypoly[4] = y1;
  p.npoly = 4;
  p.polycmd = 3;
  finish_pick_command();
}

// The history, label flag and submode are cleared for both kinds of window, before the pattern
// window branches off.
void reset_pick_and_redraw(int n) {
  pickstate.nhistory = 0;
  viewxform.label_flag = 0;
  editstate.submode = 0;
  if (pattern_shown()) {
    if (viewer_services().pattern_reset_and_redraw) viewer_services().pattern_reset_and_redraw();
    return;
  }
  if (n > 0 && viewer_services().leave_polyhedra_mode) viewer_services().leave_polyhedra_mode();
  else draw(0);
}

// Replaces the pick list by the model points inside the polygon. False means that clean_polygon
// left no vertices; an outline containing no atom still returns true with npick = 0.
bool SelectLSQ() {
  PickState& p = pickstate;
  const int n = clean_polygon();
  p.npick = 0;
  if (n == 0) {
    print_and_show_message("Error", "Errore in SelectLSQ", msgarea.msg_error);
    return false;
  }
  const DispModel& d = dispmodel;
  // Goes through the drawing order from its end, so when more than kMaxPicks points lie inside,
  // those late in the order are kept.
  for (int k = std::min(kMaxDisplay, d.ndisp + d.nboxpt); k >= 1 && p.npick < kMaxPicks; --k) {
    const int i = d.order[ux(k)];
    // Skips points beyond ndisp and those with a radius of zero or below.
    if (i < 1 || i > d.ndisp || d.radius[ux(i)] <= 0.0f) continue;
    const auto& s = screenpts.screen[ux(i)];
    // The point one pixel above is tried as well, so an atom just at the outline can still be
    // caught.
    if (point_in_polygon(s[0], s[1], n) == -2 || point_in_polygon(s[0], s[1] - 1, n) == -2) p.pick[ux(++p.npick)] = i;
  }
  return true;
}

// The species are written at the atom's own number, so element 0 stays untouched and species_out
// needs n + 1 places to receive all of them. It may be null when just the labels are wanted.
int atom_labels_for_dialog(int* species_out, int capacity) {
  for (int k = 1; k <= kGuiTextEntries; ++k) guitext.entry[ux(k)] = guitext_entry(" ");
  // One entry is held back for the NUL that ends the list at n + 1.
  const int n = std::min({natom(), kMaxAtoms, kGuiTextEntries - 1});
  for (int i = 1; i <= n; ++i) {
    const AtomLabel& l = atomlabels[ux(i)];
    std::string s(l.begin(), l.end());
    // The length 2 is needed: without it the string would end at the NUL and trailing NULs would
    // not be cut.
    const auto e = s.find_last_not_of(std::string(" \0", 2));
    s = e == std::string::npos ? std::string() : s.substr(0, e + 1);
    guitext.entry[ux(i)] = guitext_entry(s + '\0');
    if (species_out && i < capacity) species_out[i] = std::abs(atomlist.code[ux(i)]) / 100;
  }
  guitext.entry[ux(n + 1)] = guitext_entry(std::string(1, '\0'));
  return n;
}

// Counts from 1, with 0 for no match: "C" in "ABC" gives 3. An empty needle is found at 1.
int substring_position(const std::string& text, const std::string& needle) {
  const auto at = text.find(needle);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// Joins the first n text entries into one list and hands it to the dialog service; choices must
// have room for n values. The result is the button, or 3 when no dialog could be shown.
int choice_dialog(const std::string& title, const std::string& prompt, int n, int multiple, int* choices) {
  std::string list;
  for (int k = 1; k <= std::min(n, kGuiTextEntries); ++k) {
    std::string t = guitext_line(k);
    // A trailing "@" is cut along with the blanks, because the separator is added anew and a
    // doubled one would make an empty choice.
    const auto e = t.find_last_not_of(" @");
    list += (e == std::string::npos ? std::string() : t.substr(0, e + 1)) + "@";
  }
  // The last separator becomes the end mark: "C1" and "O2" give C1@O2 followed by a NUL.
  if (!list.empty()) list.back() = '\0';
  // The title and the prompt as their message areas hold them (80 and 256
  // characters), trailing blanks cut.
  auto trimmed = [](const std::string& t, std::size_t width) {
    std::string c = t.substr(0, std::min(width, t.size()));
    const auto e = c.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : c.substr(0, e + 1);
  };
  const std::string t = trimmed(title, 80), q = trimmed(prompt, 256);
  int button = 3;
  const auto& service = interface_services().choice_dialog_service;
  n = std::min(n, kGuiTextEntries);
  if (service && n > 0 && choices) service(t.c_str(), list.c_str(), 0, multiple, std::span<int>(choices, ux(n)), button, q.c_str());
  return button;
}

// Commits the edits still held by the display and stores the model in the project. A return of -1
// means that one of the two steps failed.
int finalise_model_on_exit() {
  const int n = std::min({natom(), kMaxAtoms, kMaxDisplay});
  // The radius of -100 makes commit_structure_model drop these atoms even when changelabelflag
  // keeps it from acting on a zero code.
  for (int i = 1; i <= n; ++i)
    if (atomlist.code[ux(i)] == 0) dispmodel.radius[ux(i)] = -100.0f;
  // With the polyhedra mode on, the model atoms come back first.
  finalise_polyhedra_on_exit();
  // Without a snapshot or displayed model atoms there is nothing to commit, and the exit counts as
  // successful.
  if (modelsnap.first_length > 0 && dispmodel.nmodel > 0) {
    runstate.stagecode = 12;
    if (commit_structure_model(0) != 0) return -1;
    // natom() is read after the commit, so the count is that of the compacted list.
    if (store_coordinates_list(natom(), 1) != 0) {
      report_error("The edited model could not be stored in the project store");
      return -1;
    }
  }
  return 0;
}

}  // namespace pulx
