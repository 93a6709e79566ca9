/*
 * Turns the name of a chosen tool into a ready toolbar and pointer. edit_mode_toolbar looks the
 * name up in a table, sets the instruction text and the visible controls, and starts the pick or
 * selection command through the hooks. The state this leaves in pointermode is read later, when
 * Enter is pressed in the entry or a selection is applied. "Move Labels" is handled apart from the
 * table because it can be refused. A selection command has to be started with set_edit_mode_bridge
 * before apply_selection_bridge finishes it.
 */
#include "gui/tool_toolbar.h"

#include <cstdio>

#include <fmt/format.h>

#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/pattern_mouse.h"
#include "gui/science_services.h"
#include "gui/toolbars.h"

namespace pulx {

PointerMode pointermode;
void reset_pointermode() { pointermode = PointerMode{}; }

// The one set of hooks, built at the first call. Any of them may be unset, so the code here tests
// each before calling it and goes on without it.
ToolToolbarHooks& tool_toolbar_hooks() {
  static ToolToolbarHooks h;
  return h;
}

namespace {

// Bits to be combined in ToolRow::controls. A control with no bit in the row is left as it was,
// neither shown nor hidden.
enum Show : unsigned { kNone = 0, kShowEntry = 1, kHideOk = 2, kShowClose = 4, kHideClose = 8, kShowSpin = 16 };

struct ToolRow {
  const char* substring;
  const char* instruction;
  unsigned controls;
  int pick;       // pick command, 0 none
  int selection;  // selection command, 0 none
  int points, action;  // points -1: unchanged
};

// In the order they are tested: the first substring the name holds decides.
constexpr ToolRow kTools[] = {
    {"Find", "Enter the atom to locate", kShowEntry | kHideOk, 0, 0, -1, 0},
    {"Who", "Info on selected atoms: Click on Atoms ", kHideOk, 1, 0, 1, 0},
    {"Delete Atoms", "Delete atoms: Click on atoms to delete", kNone, 2, 0, 1, 0},
    {"ReName", "Rename: Click on atom to rename and enter new name", kShowEntry | kHideOk, 31, 0, 1, 2},
    {"Change species", "Change species: Click on atoms to change the atomic species", kNone, 3, 0, 1, 0},
    {"ReNumber", "ReNumber: Click on atoms to renumber", kNone, 4, 0, 1, 0},
    {"Add Bonds", "Add Bonds: Click on couples of atoms", kHideOk, 5, 0, 2, 1},
    {"Del Bonds", "Delete Bonds: Click on couples of atoms", kHideOk, 6, 0, 2, 1},
    {"Move Atomsp2", "Move Atoms: Select atom to minimize distances", kHideClose, 7, 0, 1, 1},
    {"Move Atoms", "Enclose in a polygon the atoms to be moved", kShowClose | kHideOk, 0, 7, 1, 0},
    {"Complete", "Complete: Click on 3, 4 or 5 atoms of the ring", kNone, 8, 0, 5, 1},
    {"Regularize", "Regularize: Click on the 6 atoms of the ring", kHideOk, 9, 0, 6, 1},
    {"Tetrahedronp2", "Now click on two vertices of the tetrahedron to complete", kNone, 10, 0, 2, 0},
    {"Tetrahedron", "Tetrahedron: Click on central atom", kNone, 110, 0, 1, 0},
    {"Add Atom", "Add one atom:  Click on 3 atoms. New atom will be bonded to the first one", kHideOk, 11, 0, 3, 1},
    {"Distances", "Distances: Click on 2 atoms", kHideOk, 12, 0, 2, 1},
    {"Torsion Angles", "Torsion angles: Click on 4 atoms", kHideOk, 14, 0, 4, 1},
    {"Angles", "Angles: Click on 3 atoms", kHideOk, 13, 0, 3, 1},
    {"Sphere", "Sphere: Click on atom(s). Radius of the sphere:", kHideOk | kShowSpin, 12, 0, 1, 1},
    {"FourDist", "Info on selected atoms: Click on Atoms ", kHideOk, 24, 0, 1, 0},
    {"delete", "Enclose in a polygon the atoms to delete", kShowClose | kHideOk, 0, 1, 1, 0},
    {"hide", "Enclose in a polygon the atoms to hide", kShowClose | kHideOk, 0, 2, 1, 0},
    {"display", "Enclose in a polygon the atoms to display", kShowClose | kHideOk, 0, 3, 1, 0},
    {"change", "Enclose in a polygon the atoms to assign a color", kShowClose | kHideOk, 0, 5, 1, 0},
    {"3-atoms Plane", "Click on 3 atoms to define a plane", kHideClose | kHideOk, 21, 0, 3, 1},
    {"AddPol", "Click on central atom of the polyhedron", kHideOk, 30, 0, 1, 1},
    {"Delete Peaks", " Click to Delete peaks", kNone, 40, 0, 1, 0},
    {"Add Peaks", " Click to add peaks", kNone, 41, 0, 1, 0},
    {"Delete Point", " Click to Delete points", kNone, 42, 0, 1, 0},
    {"Add Point", " Click to Add points", kNone, 43, 0, 1, 0},
    {"HKL", " Click ", kHideOk, 44, 0, 1, 0},
};

// A null toolbar or an item the toolbar lacks is passed over, so a table row may name controls
// that not every toolbar has.
void show(GtkWidget* toolbar, const char* name, bool on) {
  GtkWidget* w = toolbar ? toolbar_item(toolbar, name) : nullptr;
  if (!w) return;
  if (on)
    gtk_widget_show(w);
  else
    gtk_widget_hide(w);
}

void set_pick(int code) {
  if (tool_toolbar_hooks().set_pick_mode) tool_toolbar_hooks().set_pick_mode(code);
}

// Makes Enter in the toolbar's entry call find_or_rename_entry with the tool's name.
void connect_entry_handler(GtkWidget* toolbar, const std::string& tool) {
  GtkWidget* entry = toolbar ? toolbar_item(toolbar, "entry") : nullptr;
  if (!entry) return;
  // Without this, choosing a tool again on the same toolbar would add a second connection, and one
  // Enter would find or rename twice.
  if (pointermode.entry_handler) {
    g_signal_handler_disconnect(entry, pointermode.entry_handler);
    pointermode.entry_handler = 0;
  }
  // The signal keeps only an address, so the name must live in pointermode; the tool argument may
  // be gone by the time Enter is pressed.
  pointermode.entry_tool = tool;
  pointermode.entry_handler =
      g_signal_connect(entry, "activate", G_CALLBACK(find_or_rename_entry), &pointermode.entry_tool);
}

}  // namespace

// Starts a fresh round of clicks by setting picked to 0. The cursor follows drawevents.label_drag,
// so a caller must set that flag first. Before the area has a GdkWindow, only the numbers are
// stored.
void set_pointer_mode(GtkWidget*, int points, int action) {
  pointermode.points = points;
  pointermode.action = action;
  pointermode.picked = 0;
  GdkWindow* gw = mainwin.area ? gtk_widget_get_window(mainwin.area) : nullptr;
  if (gw) gdk_window_set_cursor(gw, drawevents.label_drag ? gfxserver.cursor_box : gfxserver.cursor_crosshair);
}

// Clears label_drag first, so that a tool chosen after "Move Labels" gets the crosshair again. A
// missing label is reported on stdout and the tool is set up without its text.
int edit_mode_toolbar(GtkWidget* toolbar, const std::string& tool) {
  drawevents.label_drag = 0;
  GtkWidget* label = toolbar ? toolbar_item(toolbar, "label") : nullptr;
  if (!label) std::fputs("attenzione: labchild = NULL\n", stdout);
  auto say = [&](const char* text) {
    if (label && GTK_IS_LABEL(label)) gtk_label_set_text(GTK_LABEL(label), text);
  };
  if (tool.find("Move Labels") != std::string::npos) {
    const int shown = tool_toolbar_hooks().prepare_labels ? tool_toolbar_hooks().prepare_labels() : 0;
    // An unset prepare_labels hook counts as 0 labels and so leads to the warning. Nothing but
    // label_drag has changed by then.
    if (!shown) return message_box("Warning", "Impossible to move labels !", 7);
    drawevents.label_moving = 1;
    gfxserver.viewer_tools_active = 1;
    say("Drag Labels in the preferred position");
    show(toolbar, "OK", false);
    // This has to come before set_pointer_mode, which chooses the box cursor by this flag.
    drawevents.label_drag = 1;
    set_pick(50);
    set_pointer_mode(toolbar, 1, 100);
    return 0;
  }
  for (const ToolRow& r : kTools) {
    // The match is case-sensitive and the first hit wins, so a longer name must stand before one
    // it contains: "Torsion Angles" before "Angles", "Move Atomsp2" before "Move Atoms". "Delete
    // Atoms" and "delete" are different tools.
    if (tool.find(r.substring) == std::string::npos) continue;
    say(r.instruction);
    if (r.controls & kShowEntry) show(toolbar, "entry", true);
    if (r.controls & kHideOk) show(toolbar, "OK", false);
    if (r.controls & kShowClose) show(toolbar, "Close Polygon", true);
    if (r.controls & kHideClose) show(toolbar, "Close Polygon", false);
    if (r.controls & kShowSpin) show(toolbar, "spin", true);
    if (r.controls & kShowEntry) connect_entry_handler(toolbar, tool);
    if (r.pick) set_pick(r.pick);
    if (r.selection) set_edit_mode_bridge(r.selection);
    // The -1 of "Find" keeps points, action and picked as the previous tool left them.
    if (r.points >= 0) set_pointer_mode(toolbar, r.points, r.action);
    return 0;
  }
  // A name that matches no row also gives 0, so the result does not tell a caller whether the tool
  // was known.
  return 0;
}

// tool_name is the address of a std::string, here pointermode.entry_tool. Empty text does nothing,
// so an atom cannot be renamed to a blank name.
void find_or_rename_entry(GtkWidget* entry, gpointer tool_name) {
  const std::string text = entry && GTK_IS_ENTRY(entry) ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
  if (text.empty() || !tool_name) return;
  const std::string& tool = *static_cast<const std::string*>(tool_name);
  if (tool.find("Find") != std::string::npos) {
    if (tool_toolbar_hooks().find_atom) tool_toolbar_hooks().find_atom(text);
  }
  if (tool.find("ReName") != std::string::npos) {
    if (mainwin.statusbar_on)
      statusbar_message(fmt::format("Old name: {}          New name: {}", pointermode.current_label, text));
    if (tool_toolbar_hooks().rename_atom) tool_toolbar_hooks().rename_atom(text, pointermode.picked_atom);
    // Stored only after the message has used the old label: renaming C1 to C2 shows "Old name:
    // C1", and a further rename then starts from C2.
    pointermode.current_label = text;
  }
}

// Keeps the code for apply_selection_bridge to read and drops the points picked so far, then tells
// the hook.
void set_edit_mode_bridge(int code) {
  pointermode.selection_command = code;
  pointermode.picked = 0;
  if (tool_toolbar_hooks().begin_pick_command) tool_toolbar_hooks().begin_pick_command(code);
}

int apply_selection_bridge() {
  // Decided once, before the hook runs, so busy_start and busy_stop stay paired even if
  // selection_command changes meanwhile. Code 4, used by show_all_atoms, runs without the busy
  // state.
  const bool busy = pointermode.selection_command != 4;
  if (busy) busy_start();
  const int status = tool_toolbar_hooks().finish_pick_command ? tool_toolbar_hooks().finish_pick_command() : 0;
  if (busy) busy_stop();
  return status;
}

// Starts command 4 and finishes it at once, with no clicks from the user in between.
void show_all_atoms() {
  set_edit_mode_bridge(4);
  apply_selection_bridge();
}

// Makes show_all_atoms available under its handler name; the widget and data of the signal are not
// needed.
void install_tool_toolbar() {
  register_gui_handler("show_all_atoms", [](GtkWidget*, gpointer) { show_all_atoms(); });
}

}  // namespace pulx
