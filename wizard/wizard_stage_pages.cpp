// The pages of the solution stages: Extraction, Normal (with the
// Patterson frame), Invariants, Phase and Fourier, and the map printing
// options the Patterson frame and the Fourier page share.
#include <string>

#include "gui/qx_buttons.h"
#include "gui/split_and_sensitivity.h"
#include "wizard/job_writer.h"
#include "wizard/wizard.h"
#include "wizard/wizard_widgets.h"

namespace pulx {
namespace {

GtkWidget* page_box() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, kWizardSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  return box;
}

GtkWidget* grid_new(int spacing) {
  GtkWidget* g = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(g), spacing);
  gtk_grid_set_column_spacing(GTK_GRID(g), spacing);
  return g;
}

// Read on each call, so the builders must run after build_wizard has stored the window.
GtkWidget* owner() { return wizardstate.window; }

// A null group starts a new radio group, and passing any member joins that member's group. A null
// name leaves the button unregistered, so wizard_widget cannot find it.
GtkWidget* radio(GtkWidget* group, const char* name, const char* label) {
  GtkWidget* r = group ? qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(group), label)
                       : qx_radio_button_new_with_label(nullptr, label);
  if (name) keep_widget(owner(), name, r);
  return r;
}

GtkWidget* check(const char* name, const char* label) {
  GtkWidget* c = qx_check_button_new_with_label(label);
  if (name) keep_widget(owner(), name, c);
  return c;
}

// Keeps a widget enabled in step with a toggle. The state is set once by hand because "toggled"
// fires on changes alone; without that the widget would stay enabled until the first click. With
// when_active false the relation is reversed.
void couple(GtkWidget* toggle, GtkWidget* dependent, bool when_active = true) {
  gtk_widget_set_sensitive(dependent, when_active ? gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle))
                                                  : !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)));
  g_signal_connect(toggle, "toggled", G_CALLBACK(when_active ? sensitive_if_active : sensitive_if_inactive), dependent);
}

// Uses two neighbouring columns, the label in col and the widget in col + 1. With col 2 the pair
// lands in columns 2 and 3, beside a pair placed with the default 0.
void row(GtkWidget* grid, int r, const char* label, GtkWidget* widget, int col = 0) {
  gtk_grid_attach(GTK_GRID(grid), plain_label(label), col, r, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), widget, col + 1, r, 1, 1);
}

}  // namespace

// Lays out the page on one grid: columns 0 to 3 hold two label and field pairs side by side, and
// column 4 holds the profile frame. Widgets are registered by name as they are created, and
// add_wizard_page comes last, when the box is complete.
void build_extraction_page() {
  GtkWidget* box = page_box();
  keep_widget(owner(), "zolta_page", box);
  GtkWidget* grid = grid_new(kWizardSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 5);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  // Intervals.
  GtkWidget* ivbox = grid_new(2);
  GtkWidget* automatic = radio(nullptr, "rb_intervals", "Automatic");
  // Joins the group of the automatic button, so one choice clears the other, and the interval
  // field is enabled only for the user's own value.
  GtkWidget* user = radio(automatic, "rb_intervals_user", "User supplied");
  GtkWidget* interval = wizard_spin(owner(), "sb_interval", 1, 1, 8);
  couple(user, interval);
  gtk_grid_attach(GTK_GRID(ivbox), automatic, 0, 0, 2, 1);
  gtk_grid_attach(GTK_GRID(ivbox), user, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(ivbox), interval, 1, 1, 1, 1);
  // The frame takes rows 0 and 1 of columns 0 and 1, which is why the labelled fields below begin
  // at row 2.
  gtk_grid_attach(GTK_GRID(grid), titled_frame("N. of Intervals", ivbox), 0, 0, 2, 2);
  row(grid, 2, "Back poly degree", wizard_spin(owner(), "sb_polinomial", 1, 1, 10));
  row(grid, 3, "2theta - zero ", wizard_entry(owner(), "zp_entry", 45, 2));
  row(grid, 4, "Peak width ", wizard_entry(owner(), "w_entry", 45, 2));
  // Starting at column 2 places this pair on the same row as the polynomial degree, which fills
  // columns 0 and 1.
  row(grid, 2, "Ncycles ", wizard_spin(owner(), "sb_ncycles", 60, 1, 100), 2);
  row(grid, 3, "Damping ", wizard_entry(owner(), "d_entry", 45, 2, "0.1"), 2);
  gtk_grid_attach(GTK_GRID(grid), check("skip1", "Skip standard peak fitting"), 0, 5, 2, 1);
  gtk_grid_attach(GTK_GRID(grid), check("skip2", "Skip cell refinement"), 2, 5, 2, 1);
  // Speed of the display.
  GtkWidget* speed = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* def = radio(nullptr, "rb_default", "Default");
  gtk_box_pack_start(GTK_BOX(speed), def, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(speed), radio(def, "rb_fast", "Fast"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(speed), radio(def, "rb_slow", "Slow"), FALSE, FALSE, 0);
  // Sits to the right of the intervals frame, in rows 0 and 1 of columns 2 and 3.
  gtk_grid_attach(GTK_GRID(grid), titled_frame("Graphic User Interface", speed), 2, 0, 2, 2);
  // Profile function.
  GtkWidget* prof = grid_new(2);
  GtkWidget* pearson = radio(nullptr, "rb_pearson", "Pearson VII (default)");
  gtk_grid_attach(GTK_GRID(prof), pearson, 0, 0, 2, 1);
  gtk_grid_attach(GTK_GRID(prof), radio(pearson, "rb_gaussian", "Gaussian"), 0, 1, 2, 1);
  gtk_grid_attach(GTK_GRID(prof), radio(pearson, "rb_lorent", "Lorentzian"), 0, 2, 2, 1);
  gtk_grid_attach(GTK_GRID(prof), radio(pearson, "rb_pseudo", "Pseudo-Voigt"), 0, 3, 2, 1);
  // This button belongs to the profile group, so choosing it clears the four named functions.
  GtkWidget* autos = radio(pearson, "rb_autos", "Auto\nselect");
  GtkWidget* abox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep_widget(owner(), "autoselect_box", abox);
  // Starts a separate group. If these buttons joined the profile group, picking a best-fit rule
  // would clear the auto-select button and so disable the box that holds them.
  GtkWidget* best1 = radio(nullptr, "rb_best1", "Best fit of standard\npeak");
  gtk_box_pack_start(GTK_BOX(abox), best1, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(abox), radio(best1, "rb_best2", "Best fit of first\ninterval"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(abox), radio(best1, "rb_best3", "Best fit of each\ninterval"), FALSE, FALSE, 0);
  couple(autos, abox);
  gtk_grid_attach(GTK_GRID(prof), autos, 0, 4, 1, 1);
  gtk_grid_attach(GTK_GRID(prof), abox, 1, 4, 1, 1);
  // Spans all six rows, 0 to 5, so the tall profile frame does not stretch any single row of
  // fields.
  gtk_grid_attach(GTK_GRID(grid), titled_frame("Profile function", prof), 4, 0, 1, 6);
  add_wizard_page(box, 2, "Extraction");
}

// Builds the check box and the options frame for printing a map; kind 1 is the Patterson map and
// other values give the E-map. Both variants can exist in one dialog because the names differ by
// prefix. The E-map check box is packed here, while the Patterson one is returned without a parent
// for the caller to place.
GtkWidget* build_map_print_frame(GtkWidget* box, int kind) {
  const bool patt = kind == 1;
  GtkWidget* print = check(nullptr, patt ? "Print Patterson Map" : "Print E-Map");
  if (!patt) gtk_box_pack_start(GTK_BOX(box), print, FALSE, FALSE, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 30);
  gtk_grid_attach(GTK_GRID(grid), plain_label("Limits"), 0, 1, 1, 1);
  // The limits are registered as "patt_lim_en1" to "patt_lim_en3" for the Patterson map and
  // "lim_en1" to "lim_en3" for the E-map.
  const std::string prefix = patt ? "patt_lim_en" : "lim_en";
  // Entry k goes in row k - 1, so the three fill rows 0 to 2 and the "Limits" label in row 1
  // stands beside the middle one.
  for (int k = 1; k <= 3; ++k)
    gtk_grid_attach(GTK_GRID(grid), wizard_entry(owner(), (prefix + std::to_string(k)).c_str(), 50, -1), 1, k - 1, 1, 1);
  const char* names[3] = {"lx_cb", "ly_cb", "lz_cb"};
  const char* labels[3] = {"X Sections", "Y Sections", "Z Sections"};
  GtkWidget* first = nullptr;
  // The first button opens the group and the next two join it through first. For kind 1 the name
  // "lx_cb" becomes "patt_lx_cb".
  for (int k = 0; k < 3; ++k) {
    const std::string n = (patt ? "patt_" : "") + std::string(names[k]);
    GtkWidget* r = radio(first, n.c_str(), labels[k]);
    if (!first) first = r;
    // Index 1 makes Y Sections the initial choice for both maps.
    if (k == 1) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(r), TRUE);
    gtk_grid_attach(GTK_GRID(grid), r, 2, k, 1, 1);
  }
  GtkWidget* frame = titled_frame("Printing Options", grid);
  keep_widget(owner(), patt ? "patt_map_frame" : "map_frame", frame);
  gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
  // The options stay insensitive until printing is ticked.
  couple(print, frame);
  // The check box was created without a name because its key depends on the kind, so it is
  // registered here.
  keep_widget(owner(), patt ? "patt_map_cb" : "map_cb", print);
  return print;
}

// Sets how the Normal page ends. With Inverse on, Continue is shown and unticked and stop_after is
// 0, so accepting the page can open Invariants. With it off, Continue is ticked and hidden and
// stop_after is 1, so accept_clicked returns before it opens a page or looks at Continue.
void inverse_toggled(GtkToggleButton* toggle) {
  const bool on = gtk_toggle_button_get_active(toggle);
  GtkWidget* cont = wizard_widget("continue3");
  // Changing the box also fires continue_toggled, which swaps the picture on "accept3": the go
  // picture when Inverse is off, the accept picture when it is on.
  if (cont) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(cont), !on);
  wizardjob.stop_after = on ? 0 : 1;
  if (cont) gtk_widget_set_visible(cont, on);
}

// Collects the reflection counts, pseudo-translation, preferred orientation and Patterson choices
// in one grid. The Inverse handling at the end relies on widgets that add_wizard_page creates, so
// the order of the last steps matters.
void build_normal_page() {
  GtkWidget* box = page_box();
  GtkWidget* grid = grid_new(kWizardSpacing);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  GtkWidget* counts = grid_new(kWizardSpacing);
  row(counts, 0, "N. of large reflections", wizard_entry(owner(), "refl_entry", 50, 3));
  row(counts, 1, "N. of small reflections", wizard_entry(owner(), "nzro_entry", 50, 3));
  row(counts, 2, "Thermal Factor", wizard_entry(owner(), "tf_entry", 50, 3));
  gtk_grid_attach(GTK_GRID(grid), counts, 0, 0, 1, 1);
  // Pseudo-translation.
  GtkWidget* pseudo = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  GtkWidget* dm = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* pauto = radio(nullptr, "rb_pseudo_auto", "Auto");
  GtkWidget* pud = radio(pauto, "rb_ipseudo_ud", "User defined");
  GtkWidget* pbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  keep_widget(owner(), "pseudo_box", pbox);
  gtk_box_pack_start(GTK_BOX(pbox), plain_label("Pseudotranslational"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(pbox), wizard_entry(owner(), "pseudo_entry", 60, 3), FALSE, FALSE, 0);
  // The entry for a user-defined value is disabled while Auto is chosen.
  couple(pud, pbox);
  for (GtkWidget* w : {pauto, pud, pbox}) gtk_box_pack_start(GTK_BOX(dm), w, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(pseudo), titled_frame("In direct methods", dm), FALSE, FALSE, 0);
  GtkWidget* ex = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(ex), check("no_pseudo", "No pseudo"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(pseudo), titled_frame("In extraction", ex), FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), titled_frame("Pseudo translational effects", pseudo), 1, 0, 2, 1);
  // Preferred orientation.
  GtkWidget* pref = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* pa = radio(nullptr, "rb_preferred_auto", "Auto");
  GtkWidget* pn = radio(pa, "rb_no_preferred", "No Preferred");
  GtkWidget* pu = radio(pa, "rb_preferred_ud", "User defined");
  GtkWidget* nbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  keep_widget(owner(), "nplanes_box", nbox);
  gtk_box_pack_start(GTK_BOX(nbox), plain_label("Number of planes"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(nbox), wizard_spin(owner(), "sb_nplanes", 10, 1, 30), FALSE, FALSE, 0);
  GtkWidget* planes = grid_new(2);
  keep_widget(owner(), "plane_table", planes);
  const char* heads[4] = {"h", "k", "l", "G"};
  gtk_grid_attach(GTK_GRID(planes), plain_label("Plane"), 0, 1, 1, 1);
  // Column 0 is taken by the "Plane" label, so index k goes in column k + 1: "pent0" stands under
  // h in column 1 and "pent3" under G in column 4.
  for (int k = 0; k < 4; ++k) {
    gtk_grid_attach(GTK_GRID(planes), gtk_label_new(heads[k]), k + 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(planes), wizard_entry(owner(), ("pent" + std::to_string(k)).c_str(), 50, 3), k + 1, 1, 1, 1);
  }
  // Both the count and the table follow the User defined button, so the Auto and No Preferred
  // choices disable them together.
  couple(pu, nbox);
  couple(pu, planes);
  for (GtkWidget* w : {pa, pn, pu, nbox, planes}) gtk_box_pack_start(GTK_BOX(pref), w, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), titled_frame("Preferred Orientation", pref), 0, 1, 1, 1);
  // Patterson.
  GtkWidget* pfbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, kWizardSpacing);
  GtkWidget* patterson = check("patterson_cb", "Patterson");
  gtk_box_pack_start(GTK_BOX(pfbox), patterson, FALSE, FALSE, 0);
  GtkWidget* pin = gtk_box_new(GTK_ORIENTATION_VERTICAL, kWizardSpacing);
  GtkWidget* peaks = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  gtk_box_pack_start(GTK_BOX(peaks), plain_label("N. of peaks"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(peaks), wizard_entry(owner(), "patt_pea_entry", 50, -1), FALSE, FALSE, 0);
  GtkWidget* inverse = check("inverse_cb", "Inverse");
  gtk_box_pack_start(GTK_BOX(peaks), inverse, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(pin), peaks, FALSE, FALSE, 0);
  GtkWidget* coef = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  GtkWidget* c1 = radio(nullptr, "patters_rb1", "F**2");
  GtkWidget* c2 = radio(c1, "patters_rb2", "E**2");
  GtkWidget* c3 = radio(c1, "patters_rb3", "E*F");
  // This sets the GTK widget name, which is separate from the key used by wizard_widget; lookups
  // still go through "patters_rb1" and its neighbours.
  gtk_widget_set_name(c1, "f**2");
  gtk_widget_set_name(c2, "e**2");
  gtk_widget_set_name(c3, "e*f");
  for (GtkWidget* w : {c1, c2, c3}) gtk_box_pack_start(GTK_BOX(coef), w, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(pin), titled_frame("Coefficients", coef), FALSE, FALSE, 0);
  // Kind 1 adds its options frame to pin but leaves the check box unpacked, so it has to be packed
  // here or it would not appear.
  GtkWidget* print = build_map_print_frame(pin, 1);
  gtk_box_pack_end(GTK_BOX(pin), print, FALSE, FALSE, 0);
  // The peaks row, the coefficients frame and the printing frame are children 0 to 2. The check
  // box is added as child 3 and moved to position 1 in the list.
  gtk_box_reorder_child(GTK_BOX(pin), print, 1);
  GtkWidget* pframe = titled_frame("Patterson", pin);
  keep_widget(owner(), "patt_frame", pframe);
  gtk_box_pack_start(GTK_BOX(pfbox), pframe, FALSE, FALSE, 0);
  // Disabling the frame also disables everything inside it, including the Inverse box and the
  // printing options.
  couple(patterson, pframe);
  gtk_grid_attach(GTK_GRID(grid), titled_frame(nullptr, pfbox), 1, 1, 2, 1);
  g_signal_connect(inverse, "toggled", G_CALLBACK(+[](GtkToggleButton* t, gpointer) { inverse_toggled(t); }), nullptr);
  // Must come before Inverse is ticked: it creates "continue3", and inverse_toggled would
  // otherwise find no box to untick or show.
  add_wizard_page(box, 3, "Normal");
  // The change from unticked to ticked runs inverse_toggled, which brings Continue and stop_after
  // into their matching state.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(inverse), TRUE);
}

// Holds two independent blocks, the invariants settings and the psi-zero search, and the second is
// enabled by its own check box.
void build_invariants_page() {
  GtkWidget* box = page_box();
  GtkWidget* grid = grid_new(kWizardSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 5);
  GtkWidget* formula = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* p10 = radio(nullptr, "P10", "P10 Formula");
  gtk_box_pack_start(GTK_BOX(formula), p10, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(formula), radio(p10, "Cochran", "Cochran Formula"), FALSE, FALSE, 0);
  // The frame fills column 0 over five rows, so the fields beside it are placed with col 1: labels
  // in column 1 and entries in column 2.
  gtk_grid_attach(GTK_GRID(grid), titled_frame("Evaluate triplets by:", formula), 0, 0, 1, 5);
  row(grid, 0, "N. of Triplets", wizard_entry(owner(), "inv_ent0", 45, 4), 1);
  row(grid, 1, "Minimum G", wizard_entry(owner(), "inv_ent1", 45, 4, "0.6"), 1);
  row(grid, 2, "Minimum E", wizard_entry(owner(), "inv_ent2", 45, 4, "1.0"), 1);
  GtkWidget* quart = check("equart", "Evaluate Quartets");
  // Quartets start ticked. wizard_defaults does not touch this box, so a change made here is not
  // undone by it.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(quart), TRUE);
  gtk_grid_attach(GTK_GRID(grid), quart, 1, 3, 2, 1);
  gtk_box_pack_start(GTK_BOX(box), titled_frame("Invariants", grid, 10), FALSE, FALSE, 0);
  GtkWidget* psi = check("psi0_cb", "Enable psi-0 search");
  gtk_box_pack_start(GTK_BOX(box), psi, FALSE, FALSE, 0);
  GtkWidget* pg = grid_new(kWizardSpacing);
  const char* labels[3] = {"N. of small reflections", "N. of large reflections", "Max E-value"};
  // Entries are numbered from 1 and rows from 0, so "psi_e1" is in row 0 and takes labels[0].
  for (int k = 1; k <= 3; ++k) row(pg, k - 1, labels[k - 1], wizard_entry(owner(), ("psi_e" + std::to_string(k)).c_str(), 60, 4));
  gtk_container_set_border_width(GTK_CONTAINER(pg), 4);
  GtkWidget* pframe = titled_frame("Psi-zero search", pg, 10);
  keep_widget(owner(), "psi0_frame", pframe);
  couple(psi, pframe);
  gtk_box_pack_start(GTK_BOX(box), pframe, FALSE, FALSE, 0);
  add_wizard_page(box, 4, "Invariants");
}

// Arranges the origin and random blocks on the top row and the permutation and negatives blocks on
// the bottom row. Random and Permutations are alternatives, and each one's button enables its own
// fields.
void build_phase_page() {
  GtkWidget* box = page_box();
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kWizardSpacing);
  gtk_box_pack_start(GTK_BOX(box), top, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), bottom, FALSE, FALSE, 0);
  GtkWidget* origin = grid_new(kWizardSpacing);
  gtk_grid_attach(GTK_GRID(origin), gtk_label_new("n(i)"), 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(origin), gtk_label_new("phi(i)"), 2, 0, 1, 1);
  for (int i = 1; i <= 3; ++i) {
    gtk_grid_attach(GTK_GRID(origin), gtk_label_new(std::to_string(i).c_str()), 0, i, 1, 1);
    for (int j = 1; j <= 2; ++j) {
      // The name carries the row and then the column: i 2 and j 1 give "or_ent21", the n(i) entry
      // of the second line.
      const std::string n = "or_ent" + std::to_string(i) + std::to_string(j);
      gtk_grid_attach(GTK_GRID(origin), wizard_entry(owner(), n.c_str(), 40, 5), j, i, 1, 1);
    }
  }
  gtk_box_pack_start(GTK_BOX(top), titled_frame("Origin", origin, 5), FALSE, FALSE, 0);
  // Random starting sets, or permutations.
  GtkWidget* rbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* random = radio(nullptr, "RandomButton", "Random");
  GtkWidget* rgrid = grid_new(2);
  row(rgrid, 0, "Random phases\nstarting sets", wizard_entry(owner(), "random_entry", 60, 5));
  row(rgrid, 1, "Seed", wizard_entry(owner(), "seed_entry", 60, 5, "67543"));
  row(rgrid, 2, "Maxtrials", wizard_entry(owner(), "maxtrials_entry", 60, 5, "100"));
  GtkWidget* mgrid = grid_new(2);
  row(mgrid, 0, "X", wizard_entry(owner(), "min_entry1", 40, 5, "1.00"));
  row(mgrid, 1, "N", wizard_entry(owner(), "min_entry2", 40, 5, "10"));
  gtk_grid_attach(GTK_GRID(rgrid), titled_frame("Minfom", mgrid), 0, 3, 2, 1);
  // A frame without label or shadow is not drawn as a border; it gathers the fields into one
  // widget that can be registered and disabled as a whole.
  GtkWidget* rframe = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(rframe), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(rframe), rgrid);
  keep_widget(owner(), "RandomFrame", rframe);
  gtk_box_pack_start(GTK_BOX(rbox), random, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(rbox), rframe, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(top), titled_frame(nullptr, rbox), FALSE, FALSE, 0);
  GtkWidget* pbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Joins the group of the Random button although it sits in another frame, so the two exclude
  // each other. wizard_defaults activates this one on every reset, which also clears Random.
  GtkWidget* permut = radio(random, "PermutButton", "Permutations");
  GtkWidget* pgrid = grid_new(2);
  row(pgrid, 0, "Symbols", wizard_spin(owner(), "sym_sb", 5, 1, 12));
  row(pgrid, 1, "Permute", wizard_entry(owner(), "permute_entry", 45, 5));
  row(pgrid, 2, "Specials", wizard_spin(owner(), "spec_sb", 1, 1, 12));
  GtkWidget* pframe = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(pframe), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(pframe), pgrid);
  keep_widget(owner(), "PermutFrame", pframe);
  gtk_box_pack_start(GTK_BOX(pbox), permut, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(pbox), pframe, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bottom), titled_frame(nullptr, pbox), FALSE, FALSE, 0);
  // Both buttons are coupled, so a switch between them fires two signals and swaps which set of
  // fields is enabled.
  couple(random, rframe);
  couple(permut, pframe);
  GtkWidget* neg = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(neg), check("yneg_cb", "Use negative triplets (YNEG)"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(neg), check("yngq_cb", "Use negative quartets (YNGQ)"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bottom), titled_frame("Negatives", neg), FALSE, FALSE, 0);
  add_wizard_page(box, 5, "Phase");
}

// Builds the last page, with the peak search settings above the E-map printing options.
void build_fourier_page() {
  GtkWidget* box = page_box();
  GtkWidget* grid = grid_new(2);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 3);
  GtkWidget* set = wizard_spin(owner(), "set_sb", 1, 1, 10);
  // Aligning to the start keeps the spin button at its natural width instead of stretching it
  // across the column.
  gtk_widget_set_halign(set, GTK_ALIGN_START);
  row(grid, 0, "Set", set);
  row(grid, 1, "N. of peaks", wizard_entry(owner(), "pea_entry", 0, -1));
  row(grid, 2, "FWHM", wizard_entry(owner(), "fwh_entry", 0, -1, "0.9"));
  row(grid, 3, "N. of cycles", wizard_spin(owner(), "recycle_sb", 20, 1, 20));
  gtk_box_pack_start(GTK_BOX(box), titled_frame("Fourier Strategy", grid, 3), FALSE, FALSE, 0);
  // Any kind but 1 packs its own check box into the page, so the returned widget is not needed
  // here.
  build_map_print_frame(box, 0);
  // Index 6 gives the page the go picture and no Continue box, and its accept button passes 7 to
  // accept_clicked.
  add_wizard_page(box, 6, "Fourier");
}

}  // namespace pulx
