// The colour palette panel (a page of the Fonts and Colours dialog), the
// modal colour choosers "Select new color", and the visual information
// panel.
//
// Every drawable kind has a colour index into the 16 base colours of the
// current scheme: the object colours' slots 0..7 are the kinds announced by
// request 18, slots 8-21 the fixed kinds (`kFixedObjectNames`).  The panel
// edits a working copy of the base colours (entries 0-15 of the colour
// table) and of the object colours; the Fonts and Colours dialog applies
// them.  Base colours 0, 1 and 2 cannot be edited (only 3-15 are applied).
//
// Panel widgets (object data on the panel's window): "hbox1", "table1",
// the toggles "0".."15", "Palette n. 1".."Palette n. 4", "drawingarea1",
// "spinred", "spingreen", "spinblue", "bg", "resetta", "lista".
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <string_view>

namespace pulx {

inline constexpr std::array<const char*, 14> kFixedObjectNames{
    "Ghost atoms", "Bonds", "Labels", "Cell edges", "Restraints", "Plot Observed", "Plot Background",
    "Plot Computed", "Plot Difference", "Plot X Axis", "Mark Reflections", "Mark Background",
    "Mark Interval", "Mark Peak"};

struct PaletteState {
  GtkWidget* panel = nullptr;                      // the panel's box ("hbox1")
  std::array<std::array<int, 3>, 16> working{};    // 16-bit components
  int selected_object = -1;
  int preview_object = 0;
  int chosen_palette = -1;
  int reset_requested = 0;
  int preview_background = 1;
  int preview_mode = 1;
  int active_colour = -1;                          // the active toggle
  std::array<int, 3> edited{};                     // 16-bit
  // The choosers.
  int chooser_result = -1;
  std::array<int, 10> caller_colours{};
  int caller_item_count = 0;
  int caller_item = -1;
  bool chooser_done = true;
  GtkWidget* chooser = nullptr;
  // The visual panel, and its best-visual choice.
  GtkWidget* visual_panel = nullptr;
  int best_visual_choice = 1;
  // Tests: compare the visuals as if they differed (1) or not (0); -1 the
  // real comparison.
  int visuals_differ_override = -1;
};
extern PaletteState palette;
void reset_palette();

// The object slot of row r of the panel's list (announced kinds first,
// then the 14 fixed names).
int palette_row_slot(int row, int object_count);

// Builds the panel once into the container (refreshed on later calls)
// and shows it, with the preview in mode 0 (a plain swatch) or 1.
GtkWidget* open_palette_dialog(GtkWidget* container, int preview_mode);
// Reloads the working colours and object colours, selects row 0.
void refresh_palette_dialog();
// Draws the preview into the drawing area's surface.
void draw_palette_preview();
// The panel's window widget of a name (null when none).
GtkWidget* palette_widget(const char* name);

// Unless mode is 2, the colour table's base colours become the current
// scheme's; the scheme's object colours go to the viewer options; the
// colours are reallocated (and the scheme lines written).
void apply_colour_palette(int mode);

// The modal "Select new color": the base colour chosen, -1 for Cancel,
// -2 for Reset.
int select_colour_dialog();
// The science side's entry: reset := 1 when the result is -2.
void select_colour_service(int& result, int& reset);
// The modal colour chooser of the caller's items ("@"-separated) and the
// objects: 1 when cancelled (nothing changed), else 0 with the colours
// written back and applied.
int choose_object_colours(std::string_view items, std::array<int, 10>& colours);

// The visual information panel, built once into the container.
GtkWidget* open_visual_info_dialog(GtkWidget* container);
// The name of a visual type ("TRUE_COLOR", ...).
const char* visual_type_name(GdkVisualType type);

}  // namespace pulx
