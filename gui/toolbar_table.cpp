/*
 * Holds the contents of the program's toolbars as constant data: one array of records per toolbar,
 * and a list that ties each array to its widget name. A record gives a kind, a picture, an item
 * name, a handler argument, a handler named by text, a flag, a short tip and a longer help text.
 * Handlers and toolbars are joined to the rest of the program by these strings alone, so the
 * compiler does not notice a misspelt one. Records stand in the arrays in toolbar order, and
 * toolbar_table() gives read access to the whole list.
 */
#include "gui/toolbar_table.h"

namespace pulx {

namespace {

// The other arguments in the tables are 0 or more, and 0 is a real one ("Load" passes 0 to
// file_dialog, "Old Project" 1), so the marker has to be negative. With it the item name becomes
// data: renaming such an item changes what its handler receives.
constexpr int N = -1;  // the handler receives the item's name
// A null handler, not an empty string, marks records that do nothing when used, such as labels,
// icons and gaps.
constexpr const char* none = nullptr;
// Fills the help text column for items that have a short tip at most and no longer explanation.
constexpr const char* P = "Private";

// Both macros expand to one complete braced record without the comma, so they are written like any
// other entry. They are undefined after the last table.
#define SPACE {0, "", "", 0, none, 0, "", ""}
#define SEPARATOR {4, "", "", 0, none, 0, "", ""}

// This is slot 0 of the toolbar stack, so it has no back button. For the items handled by
// push_toolbar the item name is the short name of the toolbar to open: "Modify Model" leads to
// "toolbar_Modify Model". Those names must match the list at the end, spaces and case included.
const ToolbarRecord kMain[] = {
    {1, "exit.xpm", "Exit", N, "confirm_quit", 1, "Leave Pulvixan",
     "Leave Pulvixan and save all informations in the .bin project file"},
    {1, "new.xpm", "New", N, "open_new_project", 1, "New Project",
     "Tool to create a new project (i.e. a Pulvixan input file) and start the program"},
    {1, "openvel.xpm", "Load", 0, "file_dialog", 1, "Load input (.pvx) file and start the run",
     "Select a . pvx program. It is possible to edit it and start Pulvixan."},
    {1, "openbin.xpm", "Old Project", 1, "file_dialog", 1, "Load Project (.bin) file",
     "Select an old project (i.e. a .bin file) and start the program."},
    {1, "save.xpm", "Save", N, "save_project_bridge", 0, "Save project file",
     "Save project file in a .sav file. It is possible to restore it using the RESTORE tool"},
    {1, "restore.xpm", "Restore", 2, "restore_project_bridge", 1, "Restore project file",
     "Restore project file (.sav file) previously saved."},
    SEPARATOR,
    {1, "modify_model.xpm", "Modify Model", N, "push_toolbar", 0, "Modify the model",
     "You can modify the model by means of different tools"},
    SEPARATOR,
    {1, "occhio.xpm", "View", N, "push_toolbar", 0, "View",
     "Many different views of the model are possible using the VIEW TOOLS"},
    {1, "area.xpm", "Area", N, "begin_area_zoom", 0, "Select area to zoom", "Select a rectangular area to magnify"},
    {1, "showall.xpm", "NoArea", N, "show_all_atoms", 0, "Show all atoms",
     "Unselect any restricted area and show all atoms of the model."},
    {1, "zoomin.xpm", "Zoom In", 15, "view_command_button", 0, "Zoom In", "Magnify the model"},
    {1, "zoomout.xpm", "Zoom Out", 16, "view_command_button", 0, "Zoom Out", "Un-magnify the model"},
    {1, "reset.xpm", "Reset View", 17, "view_command_button", 0, "Reset the View", "Let the model fit the drawing window."},
    {10, "cellon.xpm celloff.xpm 0", "CellOn", N, "toggle_cell", 0, "Cell On/Off", "Draw or hide the cell hedges."},
    {10, "labon.xpm laboff.xpm 0", "LabTog", N, "toggle_labels", 0, "Labels On/Off",
     "Make it possible to switch on or off the labels"},
    {1, "movelab.xpm", "Move Labels", N, "select_viewer_tool", 0, "Move Labels", "Move labels in a better position"},
    SEPARATOR,
    {1, "info.xpm", "Info", N, "push_toolbar", 0, "Info on the structure",
     "Some info about the model are available using these tools."},
    {1, "geometry.xpm", "Geometry", N, "push_toolbar", 0, "Distances and Angles calculation",
     "Distances and Angles calculation"},
    SEPARATOR,
    {10, "beepon.xpm beepoff.xpm 0", "BeepTog", N, "toggle_beep", 1, "Beep On/Off",
     "Make it possible to switch on or off the beep"},
    {10, "onitemoff.xpm onitemon.xpm -1", "On Item", N, "on_item_toggled", 1, "Help On Item  On/Off",
     "Make it possible to switch on or off the Help on item"},
    {50, "void.xpm", "icon", 0, none, 0, "", P},
};

// Rotate and Translate open on top of this one: from the main toolbar the depth goes 0, 1, 2, and
// two presses of Cancel lead back. push_toolbar finds "togbg" by name to set it from the
// background setting. The lower-case tool names matter, as edit_mode_toolbar compares case:
// "delete" here is not the "Delete" of "Delete Atoms". Codes 15 to 17 repeat those of the main
// toolbar for the same commands.
const ToolbarRecord kView[] = {
    SPACE,
    {50, "occhio.xpm", "", 0, none, 1, "View", P},
    SPACE,
    {2, "", "View", 0, none, 1, "", P},
    SEPARATOR,
    SPACE,
    {10, "bbackgon.xpm bbackgoff.xpm 0", "togbg", N, "toggle_black_background", 1, "Black / White background", P},
    {1, "selectdel.xpm", "delete", N, "select_viewer_tool", 1, "Select atoms to delete", P},
    {1, "selecthide.xpm", "hide", N, "select_viewer_tool", 1, "Select atoms to hide", P},
    {1, "selectshow.xpm", "display", N, "select_viewer_tool", 1, "Select atoms to display", P},
    {1, "selectcol.xpm", "change color", N, "select_viewer_tool", 1, "Select atoms to change color", P},
    {1, "showall.xpm", "show all", N, "show_all_atoms", 1, "Display all atoms ", P},
    SPACE,
    SEPARATOR,
    SPACE,
    {1, "rotate.xpm", "Rotate", N, "push_toolbar", 1, "Rotate the structure", P},
    {1, "translate.xpm", "Translate", N, "push_toolbar", 1, "Translate the structure", P},
    {1, "zoomin.xpm", "Zoom In", 15, "view_command_button", 1, "Zoom In", P},
    {1, "zoomout.xpm", "Zoom Out", 16, "view_command_button", 1, "Zoom Out", P},
    {1, "reset.xpm", "Reset View", 17, "view_command_button", 1, "Reset the View", P},
    SPACE,
    SEPARATOR,
    SPACE,
    {1, "least.xpm", "", 18, "view_command_button", 1, "Least Squares Plane", P},
    {1, "alonga.xpm", "", 21, "view_command_button", 1, "Normal to A", P},
    {1, "alongb.xpm", "", 22, "view_command_button", 1, "Normal to B", P},
    {1, "alongc.xpm", "", 23, "view_command_button", 1, "Normal to C", P},
    {7, "back.xpm", "Cancel", N, "toolbar_back", 1, "Back to previous Toolbar", P},
};

// The codes come in pairs, odd for minus and even for plus: X is 1 and 2, Y 3 and 4, Z 5 and 6, V
// 7 and 8. The buttons share view_step_button with the translate toolbar, so a code must not be
// used in both.
const ToolbarRecord kRotate[] = {
    SPACE,
    {50, "rotate.xpm", "", 0, none, 1, "Rotate the model", P},
    SPACE,
    {2, "", "Rotate the model: ", 0, none, 1, "", P},
    SEPARATOR,
    SPACE,
    {2, "", "Angle", 0, none, 1, "", P},
    SPACE,
    {5, "0, 5, 1, 90, 1, 5", "spin", 0, none, 1, "", P},
    {1, "xminus.xpm", "RXminus", 1, "view_step_button", 1, "Xminus", P},
    {1, "xplus.xpm", "RXplus", 2, "view_step_button", 1, "Xplus", P},
    {1, "yminus.xpm", "RYminus", 3, "view_step_button", 1, "Yminus", P},
    {1, "yplus.xpm", "RYplus", 4, "view_step_button", 1, "Yplus", P},
    {1, "zminus.xpm", "RZminus", 5, "view_step_button", 1, "Zminus", P},
    {1, "zplus.xpm", "RZplus", 6, "view_step_button", 1, "Zplus", P},
    SPACE,
    {1, "vminus.xpm", "RVminus", 7, "view_step_button", 1, "Vminus", P},
    {1, "vplus.xpm", "RVplus", 8, "view_step_button", 1, "Vplus", P},
    SPACE,
    {8, "defv.xpm", "Def V", N, "define_vector_cb", 1, "Define vector", P},
    SPACE,
    {7, "back.xpm", "Cancel", N, "toolbar_back", 1, "Back to previous Toolbar", P},
};

// Codes carry on from the rotate toolbar, 9 to 14, again odd for minus and even for plus; 15 and
// up belong to view_command_button. The step field is called "spin" here, on the rotate toolbar
// and on "toolbar_g1", so it can only be told apart by looking it up within its own toolbar.
const ToolbarRecord kTranslate[] = {
    SPACE,
    {50, "translate.xpm", "", 0, none, 1, "Translate the model", P},
    SPACE,
    {2, "", "Translate the model: ", 0, none, 1, "", P},
    SEPARATOR,
    SPACE,
    {2, "", "Shift", 0, none, 1, "", P},
    SPACE,
    {5, "0, 1, 0, 40, 1, 10", "spin", 0, none, 1, "", P},
    {1, "left.xpm", "TXminus", 9, "view_step_button", 1, "Xminus", P},
    {1, "right.xpm", "TXplus", 10, "view_step_button", 1, "Xplus", P},
    {1, "down.xpm", "TYminus", 11, "view_step_button", 1, "Yminus", P},
    {1, "up.xpm", "TYplus", 12, "view_step_button", 1, "Yplus", P},
    {1, "backward.xpm", "TZminus", 13, "view_step_button", 1, "Zminus", P},
    {1, "forward.xpm", "TZplus", 14, "view_step_button", 1, "Zplus", P},
    SPACE,
    {7, "back.xpm", "Cancel", N, "toolbar_back", 1, "Back to previous Toolbar", P},
};

// Two sorts of item are mixed here. Those with select_viewer_tool start a tool that then waits for
// clicks in the drawing, and their name selects the tool; Undelete, Sort and ReGroup call their
// own bridge and need no picking. "ReName" is one of the two tools that read a label typed into
// the entry of "toolbar_g1".
const ToolbarRecord kModifyModel[] = {
    SPACE,
    {50, "modify_model.xpm", "icon", 0, none, 1, "Modify the model", P},
    SPACE,
    {2, "", "Modify the model ", 0, none, 1, "label", P},
    SEPARATOR,
    SPACE,
    {101, "delete.xpm", "Delete Atoms", N, "select_viewer_tool", 1, "Delete Atoms", "Delete Atoms"},
    {1, "undelete.xpm", "Undelete", N, "undelete_bridge", 1, "Undelete Atoms", P},
    {101, "rename_ico.xpm", "ReName", N, "select_viewer_tool", 1, "Rename Atoms", "Click on atoms to change their name."},
    {101, "relabel.xpm", "Change species", N, "select_viewer_tool", 1, "Change atomic species",
     "Click on atoms to change their species."},
    {101, "renumber.xpm", "ReNumber", N, "select_viewer_tool", 1, "ReNumber Atoms", "ReNumber atoms"},
    {1, "sort.xpm", "Sort", N, "sort_by_species_bridge", 1, "Sort by Label", P},
    {101, "bondon.xpm", "Add Bonds", N, "select_viewer_tool", 1, "Add Bonds", "Add Bonds"},
    {101, "bondoff.xpm", "Del Bonds", N, "select_viewer_tool", 1, "Del Bonds", "Delete Bonds"},
    {101, "moveatoms.xpm", "Move Atoms", N, "select_viewer_tool", 1, "Move Atoms", "Move Atoms"},
    {1, "regroup.xpm", "ReGroup", N, "regroup_bridge", 1, "Regroup Atoms", P},
    {101, "complete.xpm", "Complete", N, "select_viewer_tool", 1, "Complete 6-membered ring", "Complete"},
    {101, "regularize.xpm", "Regularize", N, "select_viewer_tool", 1, "Regularize 6-membered ring", "Regularize"},
    {101, "tetrahedron.xpm", "Tetrahedron", N, "select_viewer_tool", 1, "Complete Tetrahedron",
     "Tetrahedron: Click on central atom"},
    {101, "add1atom.xpm", "Add Atom", N, "select_viewer_tool", 1, "Add one Atom", "Add an atom related to 3 existing atoms."},
    SPACE,
    {7, "back.xpm", "Cancel", N, "toolbar_back", 1, "Back to main Toolbar", "Back to main Toolbar"},
};

// tables_browser_bridge serves three buttons and tells them apart by the argument: 3 for the atoms
// table, 1 for the summary, 5 for the output file. "Find" takes its label from the entry of
// "toolbar_g1", the way "ReName" does.
const ToolbarRecord kInfo[] = {
    SPACE,
    {50, "info.xpm", "", 0, none, 1, "Info", P},
    SPACE,
    {2, "", "Info ", 0, none, 1, "label", P},
    SEPARATOR,
    SPACE,
    {1, "numtab.xpm", "Atoms Table", 3, "tables_browser_bridge", 1, "Numeric Table", P},
    {1, "barchart.xpm", "Bar Chart", N, "bar_chart_bridge", 1, "Intensity bar chart", P},
    {101, "find.xpm", "Find", N, "select_viewer_tool", 1, "Find atoms", ""},
    {101, "who.xpm", "Who", N, "select_viewer_tool", 1, "Info on selected atoms", "Info on selected atoms"},
    {1, "summary.xpm", "Summary", 1, "tables_browser_bridge", 1, "Summary of results", P},
    {1, "output.xpm", "Output", 5, "tables_browser_bridge", 1, "View output file", P},
    {7, "back.xpm", "Cancel", N, "toolbar_back", 1, "Back to main Toolbar", P},
};

// "Torsion Angles" also contains "Angles", and edit_mode_toolbar takes the first entry of its own
// table found within the name. The torsion entry therefore has to come before the plain one there,
// and a new tool name should be checked for the same overlap.
const ToolbarRecord kGeometry[] = {
    SPACE,
    {50, "geometry.xpm", "icon", 0, none, 1, "Geometry", P},
    SPACE,
    {2, "", "Geometry ", 0, none, 1, "label", P},
    SEPARATOR,
    SPACE,
    {101, "distances.xpm", "Distances", N, "select_viewer_tool", 1, "Distances", "Distances"},
    {101, "dist_sfe.xpm", "Sphere", N, "select_viewer_tool", 1, "Distances around one atom",
     "Compute distances around one atom in a spherical volume."},
    {101, "angles.xpm", "Angles", N, "select_viewer_tool", 1, "Angles", "Angles"},
    {101, "tangles.xpm", "Torsion Angles", N, "select_viewer_tool", 1, "Torsion Angles", "Torsion angles"},
    {7, "back.xpm", "Cancel", N, "toolbar_back", 1, "Back to main Toolbar", P},
};

// "FourDist" has the picture and tip of "Who" on the info toolbar; only the name tells the two
// tools apart. The way out is fourier_peaks_ok rather than toolbar_back, so leaving the new peaks
// runs a handler of its own.
const ToolbarRecord kFour[] = {
    SPACE,
    {50, "fourier.xpm", "", 0, none, 1, "Info", P},
    SPACE,
    {2, "", "Manage new peaks ", 0, none, 1, "label", P},
    SEPARATOR,
    SPACE,
    {101, "who.xpm", "FourDist", N, "select_viewer_tool", 1, "Info on selected atoms", "Info on selected atoms "},
    {1, "plotstyle.xpm", "Plot Style", N, "show_plotstyle_dialog", 1, "Plot Style", "Change plot style"},
    {101, "relabel.xpm", "Change species", N, "select_viewer_tool", 1, "Relabel Atoms", "Assign/change atom species."},
    {7, "back.xpm", "OK", N, "fourier_peaks_ok", 1, "Back to Main Toolbar.", "Back to Main Toolbar."},
};

// The "poly" in this toolbar's name steers the stack: push_toolbar then sets "CellOnP" and
// "BallOn" from the viewer's switches, and pop_toolbar resets the pick modes with 1, which also
// ends the polyhedra mode. Opening View from here and going back pops "toolbar_View", which resets
// with 0, so the mode survives the detour. The back button has its own handler, polyhedra_back.
const ToolbarRecord kPoly[] = {
    SPACE,
    {50, "tetrahedron.xpm", "", 0, none, 1, "Info", P},
    SPACE,
    {2, "", "Polyhedra ", 0, none, 1, "label", P},
    SEPARATOR,
    SPACE,
    {101, "addpol.xpm", "AddPol", N, "select_viewer_tool", 1, "Add a PolyHedron", "Add a polyhedron"},
    SPACE,
    {1, "delpol.xpm", "DelPol", N, "delete_polyhedra_bridge", 1, "Delete a PolyHedron", P},
    SPACE,
    {1, "paint.xpm", "SetPolyC", N, "polyhedra_colour_bridge", 1, "Change the polyhedra colors", P},
    SPACE,
    {1, "drawpoly.xpm", "DrawPoly", N, "draw_polyhedra_bridge", 1, "Draw polyhedra", P},
    SPACE,
    {10, "cellon.xpm celloff.xpm 0", "CellOnP", N, "toggle_cell", 1, "Cell On/Off", P},
    SPACE,
    {1, "prospon.xpm", "ProspOn", 0, "perspective_button", 1, "Set Perspective", P},
    SPACE,
    {10, "ballpolon.xpm ballpoloff.xpm 0", "BallOn", 0, "toggle_polyhedra_atoms", 1, "Draw Atoms On/Off", P},
    SPACE,
    {1, "occhio.xpm", "View", N, "push_toolbar", 1, "View", P},
    SPACE,
    SPACE,
    SEPARATOR,
    SPACE,
    {1, "info.xpm", "Info", N, "show_polyhedra_about_box", 1, "About the Polyhedra routine", P},
    {7, "back.xpm", "", 0, "polyhedra_back", 1, "Abandon polyhedra & back to main Toolbar", P},
};

// One toolbar serves many tools, so it carries the controls of all of them: entry, radius field,
// OK and Close Polygon; edit_mode_toolbar sets it up for the tool at hand. It is the one table
// with an item called "entry", the name set_toolbar_prompt looks for. pop_toolbar compares against
// "toolbar_g1" literally, so that name cannot change here alone.
const ToolbarRecord kG1[] = {
    SPACE,
    {50, "void.xpm", "icon", 0, none, 1, "", P},
    SEPARATOR,
    SPACE,
    {2, "", "label", 0, none, 1, "", P},
    SPACE,
    {3, "", "entry", 0, none, 1, "", P},
    {5, "3, 1.5, 0.85, 4, 0.05, 1", "spin", 0, "sphere_radius_changed", 1, "", P},
    SPACE,
    SPACE,
    {1, "void.xpm", "icon", 0, none, 0, "", P},
    {7, "back.xpm", "Cancel", N, "toolbar_back", 1, "Back to previous toolbar", P},
    {7, "ok.xpm", "OK", N, "edit_toolbar_ok", 1, "OK", P},
    {7, "closep.xpm", "Close Polygon", N, "close_polygon_cb", 1, "Close Polygon", P},
};

// The zoom buttons the pattern toolbars share.
#define ZOOM_AREA                                                                                         \
  {1, "zoom_patt.xpm", "toolbar_continue", N, "begin_area_zoom", 1, "Select area to zoom",                \
   "Select a rectangular area to magnify"}
// Has the item name "NoArea" in common with the main toolbar's button, but calls
// show_whole_pattern instead of show_all_atoms, so the name alone does not say which view is
// reset.
#define WHOLE_PATTERN                                                                                     \
  {1, "spettro1.xpm", "NoArea", N, "show_whole_pattern", 1, "Show all pattern",                           \
   "Unselect any restricted area and show all atoms of the model."}
// Uses the item name "Reset View" and code 17 like the model's reset button; the handler is what
// makes it act on the pattern.
#define AUTOSCALE                                                                                         \
  {1, "autoscale.xpm", "Reset View", 17, "autoscale_bridge", 1, "Autoscale", "Let the model fit the drawing window."}
// The buttons made this way, and the autoscale one, are all named "Reset View", so a lookup by
// name cannot single one out. The code does the work: 1 left, 2 right, 3 high, 4 low.
#define ZOOM_STEP(picture, code, tip) \
  {1, picture, "Reset View", code, "pattern_zoom_bridge", 1, tip, "Let the model fit the drawing window."}

// The "hbox_range" record has neither picture nor handler: its kind, 56, appears in this table
// alone and its name is what other code can find it by. OK and Cancel have separate handlers here,
// so neither needs an argument.
const ToolbarRecord kRange[] = {
    SPACE,
    {50, "rotate.xpm", "", 0, none, 1, "Rotate the model", P},
    SPACE,
    {2, "", "Modify the range: ", 0, none, 1, "", P},
    {56, "", "hbox_range", 0, none, 1, "", P},
    SPACE,
    {8, "default.xpm", "Default", N, "range_default", 1, "Default", P},
    SPACE,
    ZOOM_AREA,
    SPACE,
    WHOLE_PATTERN,
    SPACE,
    AUTOSCALE,
    {7, "ok.xpm", "OK", N, "range_ok", 1, "OK", P},
    {7, "cancel.xpm", "Cancel", N, "range_cancel", 1, "Cancel rotation", P},
};

// OK and Cancel share peaks_done and differ only in the argument, 1 to accept and 0 to cancel.
// Here 0 is a meaningful value, so it must not be replaced by N, which would send the item name
// instead.
const ToolbarRecord kPeaks[] = {
    SPACE,
    {50, "rotate.xpm", "", 0, none, 1, "Rotate the model", P},
    SPACE,
    {2, "", "Modify the range: ", 0, none, 1, "", P},
    SEPARATOR,
    ZOOM_AREA,
    SPACE,
    WHOLE_PATTERN,
    SPACE,
    AUTOSCALE,
    ZOOM_STEP("zoom_left.xpm", 1, "zoom left"),
    ZOOM_STEP("zoom_right.xpm", 2, "zoom right"),
    SEPARATOR,
    {1, "delpeak.xpm", "Delete Peaks", N, "select_viewer_tool", 1, "Delete Peaks", "Delete: Click on peaks"},
    SPACE,
    {1, "addpeak.xpm", "Add Peaks", N, "select_viewer_tool", 1, "Add Peaks", "Add: Click on peaks"},
    SPACE,
    {8, "new_search.xpm", "New Search", N, "new_peak_search_cb", 1, "New Search", P},
    SPACE,
    {7, "ok.xpm", "OK", 1, "peaks_done", 1, "OK", P},
    {7, "cancel.xpm", "Cancel", 0, "peaks_done", 1, "Cancel peaks", P},
};

// "combo_back" is the only record of kind 54 and, like the range box, has no handler of its own.
// "Delete Point" and "Add Point" go through select_viewer_tool, the same route as the atom tools,
// so their names must stay distinct from "Delete Atoms" and "Add Atom".
const ToolbarRecord kBackground[] = {
    SPACE,
    {50, "rotate.xpm", "", 0, none, 1, "Modify background", P},
    SPACE,
    {2, "", "Modify the Background: ", 0, none, 1, "", P},
    {54, "", "combo_back", 0, none, 1, "", P},
    SPACE,
    ZOOM_AREA,
    SPACE,
    WHOLE_PATTERN,
    SPACE,
    AUTOSCALE,
    ZOOM_STEP("zoom_left.xpm", 1, "zoom left"),
    ZOOM_STEP("zoom_right.xpm", 2, "zoom right"),
    {8, "function.xpm", "Function", N, "background_function_cb", 1, "Select function", P},
    SPACE,
    {101, "delete.xpm", "Delete Point", N, "select_viewer_tool", 1, "Delete Point", "Delete: Click on peaks"},
    SPACE,
    {101, "add.xpm", "Add Point", N, "select_viewer_tool", 1, "Add Point", "Add: Click on peaks"},
    SPACE,
    {8, "fit.xpm", "Fit", N, "background_fit_cb", 1, "Fit background", P},
    SPACE,
    {7, "ok.xpm", "OK", N, "background_ok", 1, "OK", P},
    {7, "cancel.xpm", "Cancel", N, "background_cancel", 1, "Cancel background", P},
};

// Laid out like the range toolbar, but with "hbox_intervals" of kind 55 in place of the range box
// and without a Default button. Its OK and Cancel handlers are separate from those of the range,
// as each edit mode finishes its own data.
const ToolbarRecord kIntervals[] = {
    SPACE,
    {50, "rotate.xpm", "", 0, none, 1, "Rotate the model", P},
    SPACE,
    {2, "", "Modify the intervals: ", 0, none, 1, "", P},
    {55, "", "hbox_intervals", 0, none, 1, "", P},
    SPACE,
    ZOOM_AREA,
    SPACE,
    WHOLE_PATTERN,
    SPACE,
    AUTOSCALE,
    {7, "ok.xpm", "OK", N, "intervals_ok", 1, "OK", P},
    {7, "cancel.xpm", "Cancel", N, "intervals_cancel", 1, "Cancel rotation", P},
};

// Offers zooming and a Cancel button but no OK. Two of the four zoom steps are present, left and
// right, with the same codes as on the other pattern toolbars.
const ToolbarRecord kProfile[] = {
    SPACE,
    {50, "rotate.xpm", "", 0, none, 1, "Rotate the model", P},
    SPACE,
    {2, "", "Select with zoom: ", 0, none, 1, "", P},
    SPACE,
    ZOOM_AREA,
    SPACE,
    WHOLE_PATTERN,
    SPACE,
    AUTOSCALE,
    {7, "cancel.xpm", "Cancel", N, "profile_cancel", 1, "Cancel background", P},
    ZOOM_STEP("zoom_left.xpm", 1, "zoom left"),
    ZOOM_STEP("zoom_right.xpm", 2, "zoom right"),
};

// "continue" in the toolbar's name is tested by the stack: on a push "legendTog" is set from the
// legend switch, on a pop the pick modes are left alone, and on coming back to it the last menu
// state is applied again. Cycle and Continue share continue_clicked: Cycle sends 1, while Continue
// sends its item name through N.
const ToolbarRecord kContinue[] = {
    SPACE,
    ZOOM_AREA,
    SPACE,
    WHOLE_PATTERN,
    SPACE,
    AUTOSCALE,
    ZOOM_STEP("zoom_left.xpm", 1, "zoom left"),
    ZOOM_STEP("zoom_right.xpm", 2, "zoom right"),
    ZOOM_STEP("zoom_high.xpm", 3, "zoom high"),
    ZOOM_STEP("zoom_low.xpm", 4, "zoom low"),
    SEPARATOR,
    {1, "hkl.xpm", "HKL", N, "select_viewer_tool", 1, "View hkl", P},
    {1, "output.xpm", "Output", 5, "tables_browser_bridge", 1, "View output file", P},
    {10, "legendaon.xpm legendaoff.xpm 0", "legendTog", N, "legend_toggled", 1, "Display Legend On/Off",
     "Make it possible to switch on or off the display legend"},
    {8, "cycle.xpm", "Cycle", 1, "continue_clicked", 1, "Improve refinement", P},
    {27, "next_tb.xpm", "continue", N, "continue_clicked", 1, "Continue", P},
};

// Writes its zoom records out instead of using the shared macros, which gives each button a name
// of its own, such as "Zoom_left", that can be looked up. The codes are still 1 to 4 and 17, so
// the same handlers serve both sets. Stop passes 2 to stop_or_skip.
const ToolbarRecord kRietveld[] = {
    SPACE,
    {1, "zoom_patt.xpm", "zoom_patt", N, "begin_area_zoom", 1, "Select area to zoom", "Select a rectangular area to magnify"},
    SPACE,
    WHOLE_PATTERN,
    SPACE,
    {1, "autoscale.xpm", "Autoscale", 17, "autoscale_bridge", 1, "Autoscale", "Let the model fit the drawing window."},
    {1, "zoom_left.xpm", "Zoom_left", 1, "pattern_zoom_bridge", 1, "zoom left", "Let the model fit the drawing window."},
    {1, "zoom_right.xpm", "Zoom_right", 2, "pattern_zoom_bridge", 1, "zoom right", "Let the model fit the drawing window."},
    {1, "zoom_high.xpm", "Zoom_high", 3, "pattern_zoom_bridge", 1, "zoom high", "Let the model fit the drawing window."},
    {1, "zoom_low.xpm", "Zoom_low", 4, "pattern_zoom_bridge", 1, "zoom low", "Let the model fit the drawing window."},
    SEPARATOR,
    {1, "hkl.xpm", "HKL", N, "select_viewer_tool", 1, "View hkl", P},
    {1, "output.xpm", "Output", 5, "tables_browser_bridge", 1, "View output file", P},
    {10, "legendaoff.xpm legendaon.xpm 0", "legendTog", N, "legend_toggled", 1, "Display Legend On/Off",
     "Make it possible to switch on or off the display legend"},
    SPACE,
    {8, "back.xpm", "BACK", N, "rietveld_back", 1, "return to Rietveld", P},
    {7, "stop.xpm", "Stop", 2, "stop_or_skip", 0, "Stop the run", P},
    {7, "histogram.xpm", "Histogram", N, "trials_histogram", 0, "Trials histogram", P},
};

#undef SPACE
#undef SEPARATOR
#undef ZOOM_AREA
#undef WHOLE_PATTERN
#undef AUTOSCALE
#undef ZOOM_STEP

// push_toolbar puts "toolbar_" before the short name it is given and searches for the result, so a
// new toolbar needs an entry here spelt exactly that way: "four" finds "toolbar_four", "Four"
// would find nothing. An array left out of this list is not reachable through toolbar_table().
const ToolbarList kToolbars[] = {
    {"toolbar_main", kMain},           {"toolbar_View", kView},         {"toolbar_Rotate", kRotate},
    {"toolbar_Translate", kTranslate}, {"toolbar_Modify Model", kModifyModel}, {"toolbar_Info", kInfo},
    {"toolbar_Geometry", kGeometry},   {"toolbar_four", kFour},         {"toolbar_poly", kPoly},
    {"toolbar_g1", kG1},               {"toolbar_Range", kRange},       {"toolbar_Peaks", kPeaks},
    {"toolbar_Background", kBackground}, {"toolbar_Intervals", kIntervals}, {"toolbar_Profile", kProfile},
    {"toolbar_continue", kContinue},   {"toolbar_Rietveld", kRietveld},
};

}  // namespace

// Returns a view of static constant data, not a copy, so it stays valid for the whole run and
// costs nothing to call repeatedly.
std::span<const ToolbarList> toolbar_table() { return kToolbars; }

}  // namespace pulx
