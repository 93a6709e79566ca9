#include "gui/menu_table.h"

#include <array>

namespace pulx {

namespace {

constexpr int N = kByName;
constexpr const char* none = nullptr;

// A separator (level 1).
#define SEP {1, "", none, 0, none, 1, "", ""}

const MenuRecord kMenu[] = {
    {0, "_File", none, N, none, 1, "File Operations", ""},
    {1, "_New", "new.xpm", N, "open_new_project", 1, "Create a new Project", ""},
    {1, "_Load & Go", "openvel.xpm", 0, "file_dialog", 1, "Load input (.pvx) file and start the run", ""},
    {1, "_Old Project", "openbin.xpm", 1, "file_dialog", 1, "Load Project (.bin) file", ""},
    {1, "_Recent Projects", "void.xpm", N, none, 1, "Load 1 of 5 projects", ""},
    {2, "_1", none, N, none, 1, "",
     "Select one of the 5 most recent project (i.e. a .bin file) and start the program."},
    {2, "_2", none, N, none, 1, "", "Load this project"},
    {2, "_3", none, N, none, 1, "", "Load this project"},
    {2, "_4", none, N, none, 1, "", "Load this project"},
    {2, "_5", none, N, none, 1, "", "Load this project"},
    SEP,
    {1, "_Import", "void.xpm", 3, "file_dialog", 0, "Import Pulx Fragment", ""},
    {1, "_Export", "void.xpm", N, none, 0, "File Export", ""},
    {2, "_Shelx (*.res)", none, 1, "export_menu_handler", 1, "Shelx", ""},
    {2, "_Crystals (*.cry)", none, 2, "export_menu_handler", 1, "Crystals", ""},
    {2, "P_ostscript (*.ps)", none, 7, "export_menu_handler", 1, "PostScript", ""},
    {2, "_HPGL (*.hpg)", none, 8, "export_menu_handler", 1, "HPGL", ""},
    {2, "S_hakal (*.sha)", none, 9, "export_menu_handler", 1, "Shakal", ""},
    {2, "_Moldraw (*.mol)", none, 10, "export_menu_handler", 1, "Moldraw", ""},
    {2, "_XYZ format (*.xyz)", none, 11, "export_menu_handler", 1, "XYZ format", ""},
    {2, "Pov_Ray format (*.pov)", none, 12, "export_menu_handler", 1, "PovRay format",
     "Produce a file in PovRay format."},
    SEP,
    {1, "_Save", "save.xpm", N, "save_project_bridge", 0, "Save project file", ""},
    {1, "Res_tore", "restore.xpm", 2, "restore_project_bridge", 1, "Restore project file", ""},
    {1, "_View output file", "output.xpm", 5, "tables_browser_bridge", 1, "View output file",
     "View output file when the tool bar is insensitive."},
    SEP,
    {1, "E_xit", "exit.xpm", N, "confirm_quit", 1, "Exit Pulvixan", "Exit program"},

    {0, "_Pattern", none, N, none, 0, "Modify the pattern", ""},
    {1, "_Range", none, N, "show_range_toolbar", 1, "Modify 2-theta Range", ""},
    {1, "_Intervals", none, N, "show_intervals_toolbar", 1, "Modify Intervals", ""},
    {1, "_Background", none, N, "show_background_toolbar", 1, "Modify Background", ""},
    {1, "_Peaks", none, N, "show_peaks_toolbar", 1, "Modify Background", ""},
    {1, "_Options", none, N, "show_pattern_options", 0, "Set Pattern Options", ""},

    {0, "_Modify", none, N, none, 0, "Modify", ""},
    {1, "_Delete Atoms", "delete.xpm", N, "select_viewer_tool", 1, "Delete selected atom(s)", ""},
    {1, "_Undelete", "undelete.xpm", N, "undelete_bridge", 1, "Undelete atoms", ""},
    {1, "Re_Name", "rename_ico.xpm", N, "select_viewer_tool", 1, "Rename", "Click on atoms to change their name."},
    {1, "C_hange species", "relabel.xpm", N, "select_viewer_tool", 1, "Change atomic species",
     "Click on atoms to change their species."},
    {1, "Re_Number", "renumber.xpm", N, "select_viewer_tool", 1, "Renumber", ""},
    {1, "_Sort by Species", "sort.xpm", N, "sort_by_species_bridge", 1, "Sort by Label", ""},
    {1, "_Add Bonds", "bondon.xpm", N, "select_viewer_tool", 1, "Add Bonds", ""},
    {1, "Del _Bonds", "bondoff.xpm", N, "select_viewer_tool", 1, "Delete Bonds", ""},
    {1, "_Move Atoms", "moveatoms.xpm", N, "select_viewer_tool", 1, "Move Atoms", ""},
    {1, "Re_Group", "regroup.xpm", N, "regroup_bridge", 1, "Regroup Atoms", ""},
    SEP,
    {1, "_Complete", "complete.xpm", N, "select_viewer_tool", 1, "Complete 6-membered ring", ""},
    {1, "_Regularize", "regularize.xpm", N, "select_viewer_tool", 1, "Regularize 6-membered ring", ""},
    {1, "_Tetrahedron", "tetrahedron.xpm", N, "select_viewer_tool", 1, "Complete Tetrahedron", ""},
    {1, "Add At_om", "add1atom.xpm", N, "select_viewer_tool", 1, "Add one Atom related to 3 existing atoms", ""},
    SEP,
    {1, "_Enant.", "enan.xpm", N, "change_enantiomorph_bridge", 1, "Change Enantiomorph", "Change Enantiomorph"},

    {0, "_Settings", none, N, none, 1, "Settings", ""},
    {1, "_Fonts & Colors", "font_ico.xpm", N, "fonts_colours_dialog", 1, "Select Windows Colors and Fonts", ""},
    {1, "Drawing _Options", "draw_ico.xpm", N, "drawing_options_menu", 0, "Select Drawing Options", ""},
    {1, "_Build", "build.xpm", N, none, 0, "Build", ""},
    {2, "_Automatic", none, N, "automatic_build_cb", 1, "Automatic", "Automatic"},
    {2, "A_ided", none, N, "aided_build_cb", 1, "Aided building", "Aided building"},
    {2, "_Reset", none, N, "reset_build_cb", 1, "Reset to asymmetric unit", "Reset to asymmetric unit"},
    {1, "Plot _Style", "plot_ico.xpm", N, "show_plotstyle_dialog", 0, "Select plot style", ""},

    {0, "_View", none, N, none, 0, "View", ""},
    {1, "_Select", "sel_ico.xpm", N, none, 1, "Select part of the model", ""},
    {2, "To _delete", "selectdel.xpm", N, "select_viewer_tool", 1, "Delete selected atoms", ""},
    {2, "To _hide", "selecthide.xpm", N, "select_viewer_tool", 1, "Hide selected atoms", ""},
    {2, "To d_isplay", "selectshow.xpm", N, "select_viewer_tool", 1, "Display only selected atoms", ""},
    {2, "Show _all", "showall.xpm", N, "show_all_atoms", 1, "Show all atoms", ""},
    {2, "To _change color", "selectcol.xpm", N, "select_viewer_tool", 1, "Change the color of selected atoms", ""},
    SEP,
    {1, "_Rotate", "rotate.xpm", N, "push_toolbar", 1, "Rotate the model", ""},
    {1, "_Translate", "translate.xpm", N, "push_toolbar", 1, "Translate the model", ""},
    SEP,
    {1, "Zoom _In", "zoomin.xpm", 15, "view_command_button", 1, "Zoom In", ""},
    {1, "Zoom _Out", "zoomout.xpm", 16, "view_command_button", 1, "Zoom Out", ""},
    SEP,
    {1, "Reset _View", "reset.xpm", 17, "view_command_button", 1, "Reset the view", ""},
    SEP,
    {1, "View _Plane", "viewplane.xpm", N, none, 1, "Select View Plane", ""},
    {2, "_Least Square P.", "least.xpm", 18, "view_command_button", 1, "Least Square Plane ", ""},
    {2, "_Norm. to L.& M.", "void.xpm", 19, "view_command_button", 1, "Normal to Least Square Plane ", ""},
    {2, "_Most Square P.", "void.xpm", 20, "view_command_button", 1, "Most Square Plane ", ""},
    {2, "Normal to _A", "alonga.xpm", 21, "view_command_button", 1, "Plane Normal to A", ""},
    {2, "Normal to _B", "alongb.xpm", 22, "view_command_button", 1, "Plane Normal to B", ""},
    {2, "Normal to _C", "alongc.xpm", 23, "view_command_button", 1, "Plane Normal to C", ""},
    {2, "_3-atoms Plane", "void.xpm", N, "select_viewer_tool", 1, "User-defined Plane ", ""},

    {0, "_Restart", none, N, none, 0, "Execute", ""},
    {1, "_Explore other trials", none, N, "explore_trials_cb", 1, "Restart Fourier/Least-Squares refinement", ""},
    {1, "_Recycle in zolta", none, N, "recycle_in_extraction_cb", 1,
     "Recycle the fragment information in extraction", ""},

    {0, "R_efine", none, N, none, 0, "Refine the structure", ""},
    {1, "_Tables", "tables_ico.xpm", N, "tables_menu_cb", 1, "Publication Tables", ""},
    {1, "_Rietveld", "lsq1_ico.xpm", 0, "rietveld_menu_bridge", 1, "Rietveld Analysis", ""},
    {1, "_Fourier", "fourier_ico.xpm", N, "fourier_menu_cb", 1, "Fourier synthesis", ""},

    {0, "_Direct", none, N, none, 0, "Direct Space Procedure", ""},
    {1, "_TENTA", none, N, "polyhedra_menu_bridge", 1, "Polyhedra Procedure", ""},
    {1, "Pea_k labelling", none, N, "labelling_dialog", 1, "Peak Labelling Procedure", ""},

    {0, "_Info", none, N, none, 0, "Informations on the structure", ""},
    {1, "_Geometry", "geometry.xpm", N, none, 1, "Distances and Angles calculation", ""},
    {2, "_Distances", "distances.xpm", N, "select_viewer_tool", 1, "Distances", ""},
    {2, "_Sphere", "dist_sfe.xpm", N, "select_viewer_tool", 1, "Distances around one atom",
     "Compute distances around a atom in a spherical volume."},
    {2, "_Angles", "angles.xpm", N, "select_viewer_tool", 1, "Angles", ""},
    {2, "_Torsion Angles", "tangles.xpm", N, "select_viewer_tool", 1, "Torsion Angles", ""},
    SEP,
    {1, "_Atoms Table", "numtab.xpm", 3, "tables_browser_bridge", 1, "Atoms Table", ""},
    {1, "_Bar Chart", "barchart.xpm", N, "bar_chart_bridge", 1, "Intensity bar chart", ""},
    {1, "_Find", "find.xpm", N, "select_viewer_tool", 1, "Find atoms", ""},
    {1, "_Who", "who.xpm", N, "select_viewer_tool", 1, "Info on selected atoms", ""},
    {1, "_HKL ", "hkl.xpm", N, "select_viewer_tool", 1, "Modify Background", ""},
    {1, "_Profile", "void.xpm", N, "show_profile_toolbar", 1, "Modify Background", ""},
    {1, "_Summary", "summary.xpm", 1, "tables_browser_bridge", 1, "Summary of results", ""},
    {1, "_Output", "output.xpm", 5, "tables_browser_bridge", 1, "View output file", ""},

    {0, "_Help", none, N, none, 1, "Help", ""},
    {1, "_Content", "content_ico.xpm", N, "show_online_help", 1, "Help on Content",
     "Navigate the On Line help of Pulvixan."},
    {1, "_Keyboard", "keyb_ico.xpm", N, "show_keyboard_help", 1, "Help on Keyboard", "Inform about the use of keys."},
    {1, "_About", "about_ico.xpm", N, "show_about_box", 1, "Help About Pulvixan", "Information about Pulvixan program."},
    {1, "_On Item", none, N, "on_item_toggled", 1, "On Item Help", "On Item Help"},
};

#undef SEP

}  // namespace

std::span<const MenuRecord> menu_table() { return kMenu; }

}  // namespace pulx
