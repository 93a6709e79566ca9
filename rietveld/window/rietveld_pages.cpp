// The pages General, Cell, Background, Zero & scale, Profile, P.O. and
// Auto of the Rietveld window, and their handlers that store at once.
#include <fmt/format.h>

#include <cmath>

#include "core/gui_run.h"
#include "gui/dialog_helpers.h"
#include "gui/gui_handlers.h"
#include "gui/qx_buttons.h"
#include "gui/widget_lookup.h"
#include "rietveld/window/rietveld_dialogs.h"
#include "rietveld/window/rietveld_window.h"

namespace pulx {

namespace {

// Builders and handlers read and write through this reference, so an assignment lands in the
// refinement's own data at once, with no Apply step. The global rietpar stands in while rietwin
// holds no block.
RietPar& block() { return rietwin.block ? *rietwin.block : rietpar; }

// The entry is registered on the window `w`, not on its page, because riet_widget looks it up
// there by key. Two widgets under one key would leave only the later one reachable. The text comes
// in already formatted; leading blanks from a padded format do no harm, since leading_number skips
// them on reading.
GtkWidget* entry(GtkWidget* w, const char* key, const std::string& text, int width = 90) {
  GtkWidget* e = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(e), 4);
  gtk_widget_set_size_request(e, width, 24);
  gtk_entry_set_text(GTK_ENTRY(e), text.c_str());
  riet_register(w, key, e);
  return e;
}

// Key and label are separate: a check that sits beside an entry passes no label and is known only
// by its key.
GtkWidget* check(GtkWidget* w, const char* key, const char* label = nullptr) {
  GtkWidget* c = label ? qx_check_button_new_with_label(label) : qx_check_button_new();
  riet_register(w, key, c);
  return c;
}

// A null title gives a frame without a heading, as on the Zero & scale page.
GtkWidget* framed(const char* title, GtkWidget* child, int border = 0) {
  GtkWidget* f = gtk_frame_new(title);
  if (border) gtk_container_set_border_width(GTK_CONTAINER(f), guint(border));
  gtk_container_add(GTK_CONTAINER(f), child);
  return f;
}

GtkWidget* grid(int border, int row_spacing, int column_spacing) {
  GtkWidget* g = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(g), guint(border));
  gtk_grid_set_row_spacing(GTK_GRID(g), guint(row_spacing));
  gtk_grid_set_column_spacing(GTK_GRID(g), guint(column_spacing));
  return g;
}

// Holds whole numbers from 1 to 1000 and starts at 10; rietveld_toggles_to_block reads the value
// back as an int.
GtkWidget* spin(GtkWidget* w, const char* key) {
  // A page size of 0: with another, the spin would stop short of its top.
  GtkAdjustment* adj = gtk_adjustment_new(10, 1, 1000, 1, 10, 0);
  GtkWidget* s = gtk_spin_button_new(adj, 1, 0);
  gtk_widget_set_size_request(s, 55, 24);
  riet_register(w, key, s);
  return s;
}

// `d` counts from 1 like block().damping, while the number in entry_key counts from 0: the Cell
// page passes "entrydamp1" with d = 2, and rietveld_entries_to_block writes entrydamp1 back to
// damping(2). The frame gets a key of its own so that set_damping_sensitivity can grey heading and
// entry together.
GtkWidget* damping_frame(GtkWidget* w, const char* title, const char* frame_key, const char* entry_key, int d) {
  GtkWidget* e = entry(w, entry_key, fmt::format("{:10.4f}", block().damping(d)));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_box_set_center_widget(GTK_BOX(box), e);
  GtkWidget* f = framed(title, box);
  riet_register(w, frame_key, f);
  return f;
}

// The order in which pages are appended fixes the index that page_sensitive takes: General is 0,
// Cell 1, Background 2. Moving a page means changing those indices too. A null tab_key leaves the
// tab label unregistered.
GtkWidget* append_page(GtkWidget* notebook, GtkWidget* window, GtkWidget* page, const char* tab,
                       const char* tab_key) {
  GtkWidget* label = gtk_label_new(tab);
  if (tab_key) riet_register(window, tab_key, label);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, label);
  return label;
}

// Does nothing when there is no window, notebook or page of that index, so a handler may fire
// while the window is still being built. The tab label is greyed separately because it is not a
// child of the page.
void page_sensitive(int index, bool on) {
  GtkWidget* nb = riet_widget("notebook");
  if (!nb) return;
  GtkWidget* page = gtk_notebook_get_nth_page(GTK_NOTEBOOK(nb), index);
  if (!page) return;
  gtk_widget_set_sensitive(page, on);
  if (GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(nb), page)) gtk_widget_set_sensitive(tab, on);
}

// Registers on rietwin.window instead of taking a window argument, so build_rietveld_window has to
// set that field before it builds the General page. The picture's file name doubles as the key.
void picture_button(GtkWidget* grid_, int row, const char* picture, GCallback cb, gpointer data) {
  GtkWidget* b = new_pixmap_button(picture);
  riet_register(rietwin.window, picture, b);
  g_signal_connect(b, "clicked", cb, data);
  gtk_grid_attach(GTK_GRID(grid_), b, 0, row, 1, 1);
}

// In the order of profile parameters 1 to 7. Each name is both the text of a label and the key of
// the refine check, so a change here must also reach the key lists in rietveld_block_to_window.
const char* const kProfileNames[7] = {"m0", "m1", "m2", "W", "V", "U", "asym"};

// Greys the whole Mixing row: for each of the three parameters its entry, its check and its label,
// then the row heading. Lookups go through riet_widget, so rietwin.window must be the window that
// holds them.
void mixing_sensitive(bool on) {
  for (int k = 0; k < 3; ++k) {
    for (const std::string& key :
         {fmt::format("entryprof{}", k), std::string(kProfileNames[k]), fmt::format("labelmix{}", k)})
      if (GtkWidget* x = riet_widget(key.c_str())) gtk_widget_set_sensitive(x, on);
  }
  if (GtkWidget* x = riet_widget("Mixing: ")) gtk_widget_set_sensitive(x, on);
}

}  // namespace

// General.
void build_rietveld_general_page(GtkWidget* notebook, GtkWidget* w) {
  // Must be the first page built, as page_sensitive counts it as page 0. Its entries and spins
  // reach the block only on Go or on closing, whereas the Model and Le Bail radios store at once.
  GtkWidget* g = grid(15, 10, 20);
  GtkWidget* conv = entry(w, "entry_conv", precise_text("{:12.6f}", block().conv_eps), 120);
  gtk_grid_attach(GTK_GRID(g), framed("Criterium of Convergence", conv), 1, 0, 2, 1);
  GtkWidget* fc = framed("Number of Cycles", spin(w, "ncycles"));
  riet_register(w, "frame_cycles", fc);
  gtk_grid_attach(GTK_GRID(g), fc, 1, 1, 1, 1);
  GtkWidget* wf = gtk_frame_new("Weighting Scheme");
  // weight_choice counts from 1 and the combo's rows from 0, hence the minus one: choice 3 selects
  // row 2. The combo is given the address of rietwin.weight_choice, and rietveld_toggles_to_block
  // takes the scheme from that field, not from the widget.
  GtkWidget* combo = new_string_combo(wf, {"#  1 : W=1.0", "#  2 : W=1.0/Count", "#  3 : W=1.0/Count^2"},
                                      rietwin.weight_choice - 1, &rietwin.weight_choice);
  if (rietwin.weight_choice == 1) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
  riet_register(w, "pesi_riet", combo);
  gtk_grid_attach(GTK_GRID(g), wf, 2, 1, 1, 1);
  GtkWidget* rbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  GtkWidget* model = qx_radio_button_new_with_label(nullptr, "Model");
  GtkWidget* lebail = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(model), "Le Bail");
  riet_register(w, "radioleb0", model);
  riet_register(w, "radioleb1", lebail);
  gtk_box_pack_start(GTK_BOX(rbox), model, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(rbox), lebail, FALSE, FALSE, 0);
  // The number passed with each radio is the very value that the handler stores in le_bail(1): 0
  // for Model, 1 for Le Bail.
  g_signal_connect(model, "toggled", G_CALLBACK(on_refinement_mode_toggled), GINT_TO_POINTER(0));
  g_signal_connect(lebail, "toggled", G_CALLBACK(on_refinement_mode_toggled), GINT_TO_POINTER(1));
  GtkWidget* ffc = framed("Structure Factor Calculation Procedure", rbox);
  riet_register(w, "frameFC", ffc);
  gtk_grid_attach(GTK_GRID(g), ffc, 1, 2, 2, 1);
  picture_button(g, 0, "pattern_window.xpm", G_CALLBACK(show_pattern_window_clicked), GINT_TO_POINTER(1));
  picture_button(g, 1, "output1.xpm", G_CALLBACK(+[](GtkWidget* b, gpointer) {
                   // An installed output_file hook takes precedence; without one the click goes to
                   // the handler registered by name.
                   if (rietwin_hooks().output_file)
                     rietwin_hooks().output_file();
                   else
                     run_gui_handler("tables_browser_bridge", b, GINT_TO_POINTER(5), "View output file");
                 }),
                 nullptr);
  picture_button(g, 2, "print_options.xpm", G_CALLBACK(+[](GtkWidget*, gpointer) { print_options_clicked(); }),
                 nullptr);
  picture_button(g, 3, "least_sq.xpm", G_CALLBACK(+[](GtkWidget*, gpointer) { lsq_options_clicked(); }), nullptr);
  GtkWidget* vo = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Redraw plot after "), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), spin(w, "pcycles"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(" cycle(s)"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vo), row, FALSE, FALSE, 0);
  GtkWidget* rwp = check(w, "view_graph", "Rpw graphic");
  // This switch lives in guirun and not in the refinement block, so it is shared by whichever
  // block the window edits.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(rwp), guirun.rwp_graph != 0);
  gtk_box_pack_start(GTK_BOX(vo), rwp, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(g), framed("View options", vo), 1, 3, 2, 1);
  append_page(notebook, w, g, "General", "page0");
}

// Switching a radio group emits "toggled" on both the radio going off and the one going on; only
// the latter may store its mode. Le Bail (1) greys the Structure page, which is page 5, and the
// automatic structure refinement; Model (0) frees both again.
void on_refinement_mode_toggled(GtkToggleButton* radio, gpointer mode) {
  if (!gtk_toggle_button_get_active(radio)) return;
  const int m = GPOINTER_TO_INT(mode);
  block().prof.le_bail(1) = m;
  page_sensitive(5, m != 1);
  if (GtkWidget* c = riet_widget("Refinement of structure")) gtk_widget_set_sensitive(c, m != 1);
}

// Cell.
void prepare_cell_labels() {
  // Has to run before the Cell page creates its entries, which take their texts, colours and
  // editability from what is stored here. Crystal system codes 4, 5 and 6 tie b to a, and code 6
  // ties c as well; the other codes leave all three lengths independent.
  const int sys = block().crystal_system;
  const bool b_tied = sys == 4 || sys == 5 || sys == 6, c_tied = sys == 6;
  for (int i = 0; i < 3; ++i) {
    const bool tied = (i == 1 && b_tied) || (i == 2 && c_tied);
    // The text " = a" is a marker as well as a display: rietveld_toggles_to_block,
    // rietveld_entries_to_block and rietveld_block_to_window compare against it exactly, blank
    // included, to leave a tied length alone.
    rietwin.cell_text[std::size_t(i)] = tied ? " = a" : precise_text("{:12.6f}", block().prof.cell(i + 1, 1));
  }
  for (int j = 0; j < 3; ++j) rietwin.cell_text[std::size_t(3 + j)] = precise_text("{:12.6f}", block().prof.cell(4 + j, 1));
  // Blue marks the members of a tied group, a itself included, so that on_cell_check_toggled can
  // find them by colour. For code 4 a and b are blue and c is black; for code 6 all three are
  // blue.
  rietwin.length_colour = {b_tied ? kRietBlue : kRietBlack, b_tied ? kRietBlue : kRietBlack,
                           c_tied ? kRietBlue : kRietBlack};
  // In the order alpha, beta, gamma: code 1 frees all three, code 2 only beta, and the others
  // none.
  rietwin.angle_free = {sys == 1, sys == 1 || sys == 2, sys == 1};
}

// Tied lengths are refined together, so a change of one blue check is copied to the others.
// Setting a check emits "toggled" again and re-enters this handler; the comparison with the
// present state ends that recursion. With code 6, ticking a sets b, whose handler sets c, whose
// handler finds nothing left to change.
void on_cell_check_toggled(GtkToggleButton* check_, gpointer) {
  const bool s = gtk_toggle_button_get_active(check_);
  for (int i = 0; i < 3; ++i) {
    if (rietwin.length_colour[std::size_t(i)] != kRietBlue) continue;
    GtkWidget* c = riet_widget(fmt::format("checkcell{}", i).c_str());
    if (c && toggle_on(c) != s) set_toggle(c, s);
  }
}

void build_cell_page(GtkWidget* notebook, GtkWidget* w) {
  prepare_cell_labels();
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 20);
  // Left empty here; open_rietveld_window_shell writes the space group into it once the window is
  // built.
  GtkWidget* space = gtk_label_new("");
  riet_register(w, "string_space", space);
  gtk_box_pack_start(GTK_BOX(page), framed("Info", space), FALSE, FALSE, 0);
  GtkWidget* g = grid(25, 6, 6);
  static const char* const keys[6] = {"a:", "b:", "c:", "alpha:", "beta:", "gamma:"};
  for (int i = 0; i < 6; ++i) {
    // Each parameter takes three grid columns: label, entry, check. For beta, i = 4 gives row 1
    // and column 3, so its entry is in column 4 and its check in column 5.
    const int row = i / 3, col = (i % 3) * 3;
    gtk_grid_attach(GTK_GRID(g), gtk_label_new(keys[i]), col, row, 1, 1);
    GtkWidget* e = entry(w, keys[i], rietwin.cell_text[std::size_t(i)]);
    gtk_entry_set_width_chars(GTK_ENTRY(e), 11);
    gtk_grid_attach(GTK_GRID(g), e, col + 1, row, 1, 1);
    GtkWidget* c = check(w, fmt::format("checkcell{}", i).c_str());
    gtk_grid_attach(GTK_GRID(g), c, col + 2, row, 1, 1);
    if (i < 3) {
      riet_text_colour(e, rietwin.length_colour[std::size_t(i)]);
      // Only the tied lengths are locked. The a entry is blue too, but it holds a number and stays
      // editable, since the others follow it.
      if (rietwin.cell_text[std::size_t(i)] == " = a") gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
      if (rietwin.length_colour[std::size_t(i)] == kRietBlue)
        g_signal_connect(c, "toggled", G_CALLBACK(on_cell_check_toggled), GINT_TO_POINTER(i));
    } else {
      // An angle that the crystal system fixes is shown in red, cannot be edited and cannot be
      // refined. Its entry still holds a number and is still read back with the rest.
      if (!rietwin.angle_free[std::size_t(i - 3)]) {
        riet_text_colour(e, kRietRed);
        gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
        gtk_widget_set_sensitive(c, FALSE);
      }
      // An angle is free only for codes 1 and 2, where no length is blue, so clicking its check
      // moves no other check.
      g_signal_connect(c, "toggled", G_CALLBACK(on_cell_check_toggled), GINT_TO_POINTER(i));
    }
  }
  gtk_box_pack_start(GTK_BOX(page), framed("Edit Cell", g), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), damping_frame(w, "Cell Damping", "framedamp0", "entrydamp1", 2), FALSE, FALSE, 0);
  append_page(notebook, w, page, "Cell", "page1");
}

// Background.
void build_background_page(GtkWidget* notebook, GtkWidget* w) {
  GtkWidget* g = grid(10, 40, 10);
  riet_register(w, "table1", g);
  // The function type and the number of coefficients are filled in by open_rietveld_window_shell,
  // after the pages exist.
  GtkWidget* info = gtk_label_new("");
  gtk_label_set_justify(GTK_LABEL(info), GTK_JUSTIFY_LEFT);
  riet_register(w, "infoback", info);
  gtk_grid_attach(GTK_GRID(g), framed("Info", info), 0, 0, 2, 1);
  GtkWidget* c = check(w, "check_background", "Refine Background");
  gtk_container_set_border_width(GTK_CONTAINER(c), 10);
  gtk_grid_attach(GTK_GRID(g), c, 0, 1, 1, 1);
  GtkWidget* mb = gtk_button_new_with_label("Modify Background");
  riet_register(w, "Modify Background", mb);
  gtk_widget_set_margin_start(mb, 60);
  gtk_widget_set_margin_end(mb, 60);
  g_signal_connect(mb, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { modify_background_clicked(b); }), nullptr);
  gtk_grid_attach(GTK_GRID(g), mb, 1, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), damping_frame(w, "Background Damping", "framedamp4", "entrydamp5", 6), 0, 2, 2, 1);
  append_page(notebook, w, g, "Background", "page2");
}

// Zero & scale.
void build_zero_scale_page(GtkWidget* notebook, GtkWidget* w) {
  GtkWidget* g = grid(40, 40, 20);
  gtk_grid_attach(GTK_GRID(g), gtk_label_new("Damping"), 3, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), gtk_label_new("Zero"), 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), entry(w, "Zero", precise_text("{:.6f}", block().glob.zero())), 1, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), check(w, "check_zero"), 2, 1, 1, 1);
  // The two damping entries of this page have no frame, so set_damping_sensitivity greys them by
  // their own keys, entrydamp6 and entrydamp7. They hold damping factors 7 and 8.
  GtkWidget* d6 = entry(w, "entrydamp6", fmt::format("{:10.4f}", block().damping(7)));
  gtk_widget_set_margin_start(d6, 50);
  gtk_grid_attach(GTK_GRID(g), d6, 3, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(g), gtk_label_new("Scale"), 0, 2, 1, 1);
  // The scale is stored as profile parameter 8, which is why its entry is numbered entryprof7 and
  // its check passes 7 to the handler shared with the Profile page.
  gtk_grid_attach(GTK_GRID(g), entry(w, "entryprof7", precise_text("{:.6f}", block().prof.profile(8, 1))), 1, 2, 1, 1);
  GtkWidget* sc = check(w, "Scale");
  // Set before the signal is connected, so that showing the flag does not write it back.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(sc), block().ref.flag(profile_slot(8), 1) != 0);
  g_signal_connect(sc, "toggled", G_CALLBACK(on_profile_flag_toggled), GINT_TO_POINTER(7));
  gtk_grid_attach(GTK_GRID(g), sc, 2, 2, 1, 1);
  GtkWidget* d7 = entry(w, "entrydamp7", fmt::format("{:10.4f}", block().damping(8)));
  gtk_widget_set_margin_start(d7, 50);
  gtk_grid_attach(GTK_GRID(g), d7, 3, 2, 1, 1);
  GtkWidget* f = framed(nullptr, g, 20);
  append_page(notebook, w, f, "Zero & scale", nullptr);
}

// Profile.
void on_profile_function_toggled(GtkToggleButton* radio, gpointer k) {
  // The radio going off is ignored. The radios count from 0 and profile_code from 1, so
  // Pseudo-Voigt, radio 3, is stored as 4. Only Pearson VII and Pseudo-Voigt use the mixing
  // parameters; for the other two the row is greyed.
  if (!gtk_toggle_button_get_active(radio)) return;
  const int code = GPOINTER_TO_INT(k);
  block().glob.profile_code(1) = code + 1;
  mixing_sensitive(code == 0 || code == 3);
}

// `k` counts from 0, with 7 for the scale. The flag is stored on the click itself, which is why
// rietveld_toggles_to_block does not visit these checks.
void on_profile_flag_toggled(GtkToggleButton* c, gpointer k) {
  block().ref.flag(profile_slot(GPOINTER_TO_INT(k) + 1), 1) = gtk_toggle_button_get_active(c) ? 1 : 0;
}

void build_profile_page(GtkWidget* notebook, GtkWidget* w) {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  static const char* const functions[4] = {"Pearson VII", "Gaussian", "Lorentian", "Pseudo-Voigt"};
  GtkWidget* fbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  GtkWidget* radios[4] = {};
  for (int k = 0; k < 4; ++k) {
    // The first radio founds the group that the other three join, so it has to be created first.
    radios[k] = k == 0 ? qx_radio_button_new_with_label(nullptr, functions[k])
                       : qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(radios[0]), functions[k]);
    riet_register(w, functions[k], radios[k]);
    gtk_box_pack_start(GTK_BOX(fbox), radios[k], FALSE, FALSE, 0);
  }
  const int code = block().glob.profile_code(1);
  // A code outside 1 to 4 selects nothing here. The handlers are connected only afterwards, so the
  // stored code is not rewritten by showing it.
  if (code >= 1 && code <= 4) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radios[code - 1]), TRUE);
  for (int k = 0; k < 4; ++k)
    g_signal_connect(radios[k], "toggled", G_CALLBACK(on_profile_function_toggled), GINT_TO_POINTER(k));
  gtk_box_pack_start(GTK_BOX(page), framed("Function Type", fbox), FALSE, FALSE, 0);
  GtkWidget* g = grid(5, 5, 6);
  static const char* const rows[3] = {"Mixing: ", "FWHM: ", "Asymmetry: "};
  for (int r = 0; r < 3; ++r) {
    GtkWidget* l = gtk_label_new(rows[r]);
    riet_register(w, rows[r], l);
    gtk_grid_attach(GTK_GRID(g), l, 0, r, 1, 1);
  }
  for (int k = 0; k < 7; ++k) {
    // Parameters 0 to 2 fill row 0, 3 to 5 row 1, and the asymmetry stands alone in row 2, each
    // taking three columns. For V, k = 4 gives row 1 and column 4, so label, entry and check fall
    // in columns 4, 5 and 6.
    const int r = k < 3 ? 0 : k < 6 ? 1 : 2, c = 1 + 3 * (k < 3 ? k : k < 6 ? k - 3 : 0);
    GtkWidget* l = gtk_label_new(kProfileNames[k]);
    // The plain name is the key of the check, so the label needs a different one to be greyed with
    // it.
    if (k < 3) riet_register(w, fmt::format("labelmix{}", k).c_str(), l);
    gtk_grid_attach(GTK_GRID(g), l, c, r, 1, 1);
    gtk_grid_attach(GTK_GRID(g),
                    entry(w, fmt::format("entryprof{}", k).c_str(), precise_text("{:12.6f}", block().prof.profile(k + 1, 1))),
                    c + 1, r, 1, 1);
    GtkWidget* ch = check(w, kProfileNames[k]);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ch), block().ref.flag(profile_slot(k + 1), 1) != 0);
    g_signal_connect(ch, "toggled", G_CALLBACK(on_profile_flag_toggled), GINT_TO_POINTER(k));
    gtk_grid_attach(GTK_GRID(g), ch, c + 2, r, 1, 1);
  }
  gtk_box_pack_start(GTK_BOX(page), framed("Profile parameters", g), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), damping_frame(w, "Damping Profile Parameters", "framedamp1", "entrydamp0", 1),
                     FALSE, FALSE, 0);
  append_page(notebook, w, page, "Profile", "page3");
  // The radio was set before its handler was connected, so nothing has greyed the Mixing row yet.
  // Codes 2 and 3 are the stored forms of Gaussian and Lorentian.
  if (code == 2 || code == 3) {
    // The widgets are registered on the window only now: set them through it.
    GtkWidget* keep = rietwin.window;
    rietwin.window = w;
    mixing_sensitive(false);
    rietwin.window = keep;
  }
}

// P.O.
void build_po_page(GtkWidget* notebook, GtkWidget* w) {
  // At least one plane is offered even if the block has none, so that a first one can be entered.
  // All three rows are built regardless; open_rietveld_window_shell hides those beyond po_planes.
  rietwin.po_planes = std::max(1, std::min(3, static_cast<int>(block().prof.n_po_planes(1))));
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  GtkWidget* g = grid(5, 10, 6);
  riet_register(w, "tableOP", g);
  static const char* const head[3] = {"h", "k", "l"};
  for (int j = 0; j < 3; ++j) gtk_grid_attach(GTK_GRID(g), gtk_label_new(head[j]), 1 + j, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), gtk_label_new("G factor"), 4, 0, 1, 1);
  GtkWidget* fraction = gtk_label_new("Fraction");
  riet_register(w, "Fraction", fraction);
  gtk_grid_attach(GTK_GRID(g), fraction, 6, 0, 1, 1);
  for (int k = 1; k <= 3; ++k) {
    GtkWidget* l = gtk_label_new(fmt::format("plane {}", k).c_str());
    riet_register(w, fmt::format("oggetto{}0", k).c_str(), l);
    gtk_widget_set_margin_end(l, 20);
    gtk_grid_attach(GTK_GRID(g), l, 0, k, 1, 1);
    for (int j = 1; j <= 3; ++j)
      gtk_grid_attach(GTK_GRID(g),
                      entry(w, fmt::format("entryHKL{}{}", k, j).c_str(), fmt::format("{}", block().prof.po_hkl(j, 1, k)), 40),
                      j, k, 1, 1);
    GtkWidget* g1 = entry(w, fmt::format("entryG1{}", k).c_str(), precise_text("{:.6f}", block().prof.po_g1(k, 1)));
    gtk_widget_set_margin_start(g1, 50);
    gtk_grid_attach(GTK_GRID(g), g1, 4, k, 1, 1);
    gtk_grid_attach(GTK_GRID(g), check(w, fmt::format("checkG1{}", k).c_str()), 5, k, 1, 1);
    // The G2 widgets are hidden after the window is shown, yet rietveld_entries_to_block still
    // reads them for the planes in use, so they need a valid number from the start.
    gtk_grid_attach(GTK_GRID(g), entry(w, fmt::format("entryG2{}", k).c_str(), precise_text("{:.6f}", block().prof.po_g2(k, 1))),
                    6, k, 1, 1);
    gtk_grid_attach(GTK_GRID(g), check(w, fmt::format("checkG2{}", k).c_str()), 7, k, 1, 1);
  }
  gtk_box_pack_start(GTK_BOX(page), framed("March-Dollase Preferential Orientation", g), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(page), damping_frame(w, "Damping Preferential Orientation", "framedamp3", "entrydamp8", 9),
                     FALSE, FALSE, 0);
  append_page(notebook, w, page, "P.O.", nullptr);
}

// Auto.
void on_auto_refinement_toggled(GtkToggleButton* c, gpointer which) {
  // Each check stores its own flag first. If the other one is on, the pages are already grey and
  // must stay so, whichever way this one went, hence the early return.
  const bool s = gtk_toggle_button_get_active(c);
  const int k = GPOINTER_TO_INT(which);
  if (k == 0) {
    block().auto_profile = s;
    if (toggle_on(riet_widget("Refinement of structure"))) return;
  } else {
    block().auto_structure = s;
    if (toggle_on(riet_widget("Refinement of profile"))) return;
  }
  // Pages 1 to 6 are all but General and Auto itself, which must stay usable so that the check can
  // be cleared again.
  for (int p = 1; p <= 6; ++p) page_sensitive(p, !s);
  // Le Bail keeps the Structure page grey.
  if (block().prof.le_bail(1) == 1) page_sensitive(5, false);
  if (GtkWidget* f = riet_widget("frame_cycles")) gtk_widget_set_sensitive(f, !s);
  if (k == 1)
    if (GtkWidget* f = riet_widget("frameFC")) gtk_widget_set_sensitive(f, !s);
}

// Has to be the last page built: setting the checks at the end runs the handler, which can grey
// only pages already in the notebook.
void build_auto_page(GtkWidget* notebook, GtkWidget* w) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget* p = check(w, "Refinement of profile", "Refinement of profile");
  GtkWidget* s = check(w, "Refinement of structure", "Refinement of structure");
  gtk_box_pack_start(GTK_BOX(box), p, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), s, FALSE, FALSE, 0);
  g_signal_connect(p, "toggled", G_CALLBACK(on_auto_refinement_toggled), GINT_TO_POINTER(0));
  g_signal_connect(s, "toggled", G_CALLBACK(on_auto_refinement_toggled), GINT_TO_POINTER(1));
  GtkWidget* f = framed("Automatic Procedures", box, 10);
  append_page(notebook, w, f, "Auto", nullptr);
  // The checks show the block (the window is not yet the current one:
  // the greying runs once the window is registered, see below).
  const int ap = block().auto_profile, as = block().auto_structure;
  // The handler finds its widgets through rietwin.window, so that points to `w` while the checks
  // are set and is put back afterwards. A check that is already in the wanted state emits nothing.
  GtkWidget* keep = rietwin.window;
  rietwin.window = w;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p), ap == 1);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s), as == 1);
  rietwin.window = keep;
}

}  // namespace pulx
