/*
 * Opens, runs and closes the Rietveld refinement window, which edits one RietPar block through the
 * shared state in rietwin. Widgets are registered on the window under string keys, and the same
 * keys serve to build, read and refresh them. Opening sets the block and the atom labels first,
 * because the pages read them while being built. Go checks the entries, copies them to the block,
 * hides the window, runs the refinement hook and shows the results. Cancelling closes the dialogs,
 * stores what can be read, destroys the window and ends the nested main loop, if one was started.
 */
#include "rietveld/window/rietveld_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "core/gui_run.h"
#include "gui/colour_table.h"
#include "gui/gfx_server.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/string_helpers.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "rietveld/window/rietveld_dialogs.h"

namespace pulx {

// A null `window` means that no Rietveld window is open; the lookups and handlers test it before
// doing anything.
RietWindow rietwin;

// Only forgets the state: widgets still alive are not destroyed by it.
void reset_rietwin() { rietwin = RietWindow{}; }

// Kept apart from rietwin, so reset_rietwin leaves installed hooks in place.
RietWindowHooks& rietwin_hooks() {
  static RietWindowHooks h;
  return h;
}
void reset_rietwin_hooks() { rietwin_hooks() = RietWindowHooks{}; }

GdkRGBA riet_colour(int index) {
  double r = 0, g = 0, b = 0;
  get_palette_colour(index, r, g, b);
  return GdkRGBA{r, g, b, 1.0};
}

// Gives the widget the style class of its colour, creating the class when an index is first used.
// The colour is read from the palette at that moment and kept for later calls.
void riet_text_colour(GtkWidget* widget, int index) {
  // One style class per colour on one screen-wide provider: a provider
  // per widget would cost a style recomputation each (400 atoms carry
  // 1200 coloured entries).
  static std::map<int, std::string> classes;
  static GtkCssProvider* provider = nullptr;
  static std::string rules;
  if (!widget) return;
  auto it = classes.find(index);
  if (it == classes.end()) {
    const GdkRGBA c = riet_colour(index);
    const std::string name = fmt::format("riet-colour-{}", index);
    // Adding 0.5 rounds to the nearest step instead of cutting off: 0.5 * 255 = 127.5 becomes 128.
    rules += fmt::format(".{} {{ color: rgb({},{},{}); }}\n", name, int(c.red * 255 + 0.5), int(c.green * 255 + 0.5),
                         int(c.blue * 255 + 0.5));
    if (!provider) {
      provider = gtk_css_provider_new();
      gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    // Loading replaces everything the provider held, so `rules` keeps the text of all classes so
    // far and is loaded whole each time.
    gtk_css_provider_load_from_data(provider, rules.c_str(), -1, nullptr);
    it = classes.emplace(index, name).first;
  }
  GtkStyleContext* ctx = gtk_widget_get_style_context(widget);
  // A widget left with two colour classes would show whichever rule comes later in the sheet, so
  // the others are taken off first.
  for (const auto& [i, n] : classes)
    if (i != index) gtk_style_context_remove_class(ctx, n.c_str());
  gtk_style_context_add_class(ctx, it->second.c_str());
}

// Null both when no window is open and when the key is unknown, so callers test the result.
GtkWidget* riet_widget(const char* key) {
  return rietwin.window ? find_widget_by_name(rietwin.window, key) : nullptr;
}

// GObject keeps its own copy of the key, so a temporary string from fmt::format will do. The
// widget is stored without a reference: the window's container tree keeps it alive.
void riet_register(GtkWidget* window, const char* key, GtkWidget* widget) {
  g_object_set_data(G_OBJECT(window), key, widget);
}

// Reads the number at the start of the text and ignores what follows: "1.5 A" gives 1.5. Blank
// text, a lone sign and a lone point are refused before `value` is touched.
bool leading_number(const std::string& text, double& value) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  // Only decimal numbers: strtod would also take "inf", "nan" and hex.
  const char* p = s;
  if (*p == '+' || *p == '-') ++p;
  if (!(std::isdigit(static_cast<unsigned char>(*p)) ||
        (*p == '.' && std::isdigit(static_cast<unsigned char>(p[1])))))
    return false;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    value = 0.0;  // "0x..." is the number 0 followed by text
    return true;
  }
  char* end = nullptr;
  value = std::strtod(s, &end);
  // A number too large for a double, such as "1e999", comes back as infinity and is refused;
  // `value` has then been overwritten, so use it only after a true result.
  return end != s && std::isfinite(value);
}

// Compares at the six decimals that the entries show. 10.1234561 and 10.1234564 both round to
// 10123456 millionths and count as equal, so an untouched entry does not replace the finer value
// in the block.
bool differs_at_precision(double a, double b) { return std::llround(a * 1.0e6) != std::llround(b * 1.0e6); }

// Rounds to the same six decimals as differs_at_precision, so a value shown and read back
// unchanged compares equal. The value times a million has to fit a long long.
std::string precise_text(const char* format, double value) {
  const double v = static_cast<double>(std::llround(value * 1.0e6)) / 1.0e6;
  return fmt::format(fmt::runtime(format), v);
}

// A null or a widget of another kind reads as empty text, which leading_number refuses.
std::string entry_text(GtkWidget* entry) {
  return entry && GTK_IS_ENTRY(entry) ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
}

void set_entry_text(GtkWidget* entry, const std::string& text) {
  if (entry && GTK_IS_ENTRY(entry)) gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
}

// GTK emits "toggled" only if the state changes, so setting the present state runs no handler.
void set_toggle(GtkWidget* toggle, bool on) {
  if (toggle && GTK_IS_TOGGLE_BUTTON(toggle)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), on);
}

bool toggle_on(GtkWidget* toggle) {
  return toggle && GTK_IS_TOGGLE_BUTTON(toggle) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle));
}

void refuse_text(const std::string& name) {
  message_box("Error", fmt::format("You must specify a numeric value for {}", name), 8);
}

// Escape is turned into a "delete-event", so it takes the same path as the window's close button.
// The event passed is null, so a delete handler of such a dialog must not look into it. Returning
// TRUE ends the handling of the key.
void riet_escape_closes(GtkWidget* dialog) {
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* e, gpointer) -> gboolean {
                     if (e->keyval != GDK_KEY_Escape) return FALSE;
                     gboolean handled = FALSE;
                     g_signal_emit_by_name(w, "delete-event", nullptr, &handled);
                     return TRUE;
                   }),
                   nullptr);
}

namespace {

RietPar& block() { return rietwin.block ? *rietwin.block : rietpar; }

void set_sensitive(const char* key, bool on) {
  if (GtkWidget* w = riet_widget(key)) gtk_widget_set_sensitive(w, on);
}

GtkWidget* rietveld_toolbar() {
  // Null without a main window; toolbar_items_sensitive then does nothing.
  return rietwin.main ? find_widget_by_name(rietwin.main, "toolbar_Rietveld") : nullptr;
}

void toolbar_items_sensitive(const std::vector<const char*>& names, bool on) {
  GtkWidget* bar = rietveld_toolbar();
  if (!bar) return;
  for (const char* n : names)
    if (GtkWidget* item = toolbar_item(bar, n)) gtk_widget_set_sensitive(item, on);
}

// rietveld_window_cancel destroys the window itself; TRUE keeps GTK's default handler from
// destroying it as well.
gboolean window_delete(GtkWidget*, GdkEvent*, gpointer) {
  rietveld_window_cancel();
  return TRUE;
}

// One pending entry: its field and the value read.
struct Pending {
  // Points into the block, so the list must be used up before the block goes away.
  float* field;
  double value;
  bool always;  // written without the change test
};

// Reads an entry into `out`; false (after the box when strict) when its
// text is not a number.
bool read_entry(const char* key, const std::string& name, bool strict, double& out) {
  // A missing widget gives false without a box, even when strict; rietveld_entries_to_block
  // therefore tests for the widget first and passes over absent ones.
  GtkWidget* e = riet_widget(key);
  if (!e) return false;
  if (leading_number(entry_text(e), out)) return true;
  if (strict) refuse_text(name);
  return false;
}

}  // namespace

// Marks each species that occurs, however many atoms have it, then counts the marks. Indices 0, 2,
// 2 and -1 mark slots 0 and 2, so n_present is 2; -1 stands for an atom without a species.
void count_present_species() {
  rietwin.present.fill(0);
  for (int s : rietwin.species_index)
    if (s >= 0 && s < 8) rietwin.present[static_cast<std::size_t>(s)] = 1;
  rietwin.n_present = static_cast<int>(std::count(rietwin.present.begin(), rietwin.present.end(), 1));
}

// Only the value 1 enables. Greying a frame greys the entry inside it; the two damping entries of
// the Zero & scale page have no frame and are named directly.
void set_damping_sensitivity(int on) {
  for (const char* k : {"framedamp0", "framedamp1", "framedamp2", "framedamp3", "framedamp4", "entrydamp6",
                        "entrydamp7"})
    set_sensitive(k, on == 1);
}

void fill_selected_atoms_list() {
  GtkWidget* list = riet_widget("SelAtoms");
  if (!list) return;
  static const char* const names[5] = {"x", "y", "z", "B[iso]", "Occ."};
  std::vector<std::string> lines;
  // Atoms beyond kFlaggedAtoms are not looked at, whatever the size of the model.
  const int n = std::min(rietwin.n_atoms, kFlaggedAtoms);
  for (int a = 1; a <= n; ++a) {
    std::string flagged;
    for (int m = 1; m <= 5; ++m) {
      // Both 1 and -1 count as flagged. An atom with x and B[iso] flagged gives its label followed
      // by ": x, B[iso]"; an atom with none gets no line.
      if (std::abs(block().ref.flag(atom_slot(a, m), 1)) != 1) continue;
      if (!flagged.empty()) flagged += ", ";
      flagged += names[m - 1];
    }
    if (!flagged.empty()) lines.push_back(rietwin.labels[static_cast<std::size_t>(a - 1)] + ": " + flagged);
  }
  clist_fill_strings(list, lines, true);
}

GtkWidget* build_rietveld_window() {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Rietveld Refinement");
  gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_MOUSE);
  // Set before any page is built, because picture_button registers on it and handlers that fire
  // during the building look their widgets up through it.
  rietwin.window = w;
  if (rietwin.main) g_object_set_data(G_OBJECT(rietwin.main), "rietveld_window", w);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 2);
  gtk_container_add(GTK_CONTAINER(w), vbox);
  riet_register(w, "vbox", vbox);
  GtkWidget* notebook = gtk_notebook_new();
  riet_register(w, "notebook", notebook);
  gtk_box_pack_start(GTK_BOX(vbox), notebook, TRUE, TRUE, 0);
  // This order gives the pages their numbers in the notebook, and page_sensitive relies on them:
  // Structure must be page 5. Auto comes last because setting its checks may grey the pages before
  // it.
  build_rietveld_general_page(notebook, w);
  build_cell_page(notebook, w);
  build_background_page(notebook, w);
  build_zero_scale_page(notebook, w);
  build_profile_page(notebook, w);
  build_structure_page(notebook, w);
  build_po_page(notebook, w);
  build_auto_page(notebook, w);
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(bbox), GTK_BUTTONBOX_SPREAD);
  gtk_box_pack_start(GTK_BOX(vbox), bbox, FALSE, FALSE, 0);
  GtkWidget* go = new_pixmap_button("gobutt.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  riet_register(w, "rietveld_go", go);
  riet_register(w, "rietveld_cancel", cancel);
  gtk_container_add(GTK_CONTAINER(bbox), go);
  gtk_container_add(GTK_CONTAINER(bbox), cancel);
  // Connected swapped, so the handler receives the window as its first argument instead of the
  // button.
  g_signal_connect_swapped(go, "clicked", G_CALLBACK(rietveld_go_clicked), w);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer) { rietveld_window_cancel(); }), nullptr);
  g_signal_connect(w, "delete-event", G_CALLBACK(window_delete), nullptr);
  return w;
}

// Needs no main loop of its own and returns with the window shown. The steps depend on each other:
// labels and block come before the building, the texts and toggles after it, and the hiding after
// the show.
void open_rietveld_window_shell(GtkWidget* main, RietPar* blk, const std::string& labels, int n_atoms) {
  // 1.
  gfxserver.viewer_tools_active = 0;
  guirun.rietveld_window = 1;
  // 2.
  rietwin.n_atoms = std::max(0, n_atoms);
  rietwin.labels = split_at_at_sign(labels);
  // The space group follows the atom labels at index n_atoms. A text with too few parts is padded
  // with empty ones, so that this index exists: 3 atoms need 4 parts.
  if (static_cast<int>(rietwin.labels.size()) < rietwin.n_atoms + 1) rietwin.labels.resize(std::size_t(rietwin.n_atoms) + 1);
  // -1 means no species, which count_present_species passes over.
  rietwin.species_index.assign(std::size_t(rietwin.n_atoms), -1);
  if (rietwin.n_atoms > 0) {
    std::vector<std::string> names(rietwin.labels.begin(), rietwin.labels.begin() + rietwin.n_atoms);
    species_indices(rietwin.n_atoms, names, rietwin.species_index);
  }
  count_present_species();
  // 3.
  rietwin.block = blk ? blk : &rietpar;
  rietwin.main = main;
  // Read through block(), so it must come after the block is chosen.
  rietwin.global_slots = block().glob.n_profile + block().glob.n_cell + block().glob.n_aniso;
  // 4-5.
  build_rietveld_window();
  // Method 3 is the one that leaves the damping factors greyed.
  set_damping_sensitivity(block().opts.ls_method != 3 ? 1 : 0);
  // 6.
  static const char* const types[] = {"Polynomial", "Chebyshev", "Cosine Fourier series"};
  // A type outside 1 to 3 is shown with an empty name instead of indexing past the table.
  const int type = block().glob.background_type;
  if (GtkWidget* l = riet_widget("string_space"))
    gtk_label_set_text(GTK_LABEL(l), fmt::format("Space Group: {}", rietwin.labels[std::size_t(rietwin.n_atoms)]).c_str());
  if (GtkWidget* l = riet_widget("infoback"))
    gtk_label_set_text(GTK_LABEL(l), fmt::format("Function type: {}\nNumber of coefficients: {}\n",
                                                 type >= 1 && type <= 3 ? types[type - 1] : "",
                                                 block().glob.n_background_coeff)
                                         .c_str());
  if (GtkWidget* l = riet_widget("label_info"))
    gtk_label_set_text(GTK_LABEL(l), fmt::format(" {} atoms in current model ", rietwin.n_atoms).c_str());
  // 7.
  set_toggle(riet_widget(block().prof.le_bail(1) == 1 ? "radioleb1" : "radioleb0"), true);
  fill_selected_atoms_list();
  // 8.
  if (main) push_toolbar(main, "Rietveld");
  // Shows every child, so whatever is to stay hidden has to be hidden after this call.
  gtk_widget_show_all(rietwin.window);
  // The widgets the pages keep hidden.
  for (int k = 1; k <= 3; ++k) {
    // The G2 column goes for all three planes, the other widgets of a row only for planes beyond
    // po_planes.
    for (const char* f : {"entryG2{}", "checkG2{}"})
      if (GtkWidget* x = riet_widget(fmt::format(fmt::runtime(f), k).c_str())) gtk_widget_hide(x);
    if (k > rietwin.po_planes) {
      for (const char* f : {"oggetto{}0", "entryG1{}", "checkG1{}"})
        if (GtkWidget* x = riet_widget(fmt::format(fmt::runtime(f), k).c_str())) gtk_widget_hide(x);
      for (int j = 1; j <= 3; ++j)
        if (GtkWidget* x = riet_widget(fmt::format("entryHKL{}{}", k, j).c_str())) gtk_widget_hide(x);
    }
  }
  if (GtkWidget* f = riet_widget("Fraction")) gtk_widget_hide(f);
  win_stack_push(rietwin.window);
}

void create_rietveld_window(GtkWidget* main, RietPar* blk, const std::string& labels, int n_atoms) {
  open_rietveld_window_shell(main, blk, labels, n_atoms);
  // The stage waits for its window: the job goes on once it is closed.
  ++rietwin.loop_level;
  // Returns when rietveld_window_cancel calls gtk_main_quit. loop_level is raised beforehand so
  // that the cancel, which runs inside this loop, knows there is one to end.
  gtk_main();
}

// Returns after the hook is done, so the caller can show results straight away. It sets
// rietwin.block itself and can therefore be called without a window; a null `blk` selects the
// global rietpar.
void run_rietveld_go(RietPar* blk) {
  GtkWidget* bar = rietwin.main ? find_widget_by_name(rietwin.main, "toolbar_main") : nullptr;
  (void)bar;
  busy_start();
  rietwin.block = blk ? blk : &rietpar;
  if (rietwin_hooks().go) rietwin_hooks().go();
  busy_stop();
  set_toolbar_sensitivity("toolbar_main", 1);
}

void rietveld_go_clicked(GtkWidget* window) {
  if (!rietwin.window || window != rietwin.window) return;
  // 1-2.  Nothing runs while an entry holds no number.
  double eps = 0;
  // Read before anything is stored, so a refusal here needs nothing undone.
  if (!read_entry("entry_conv", "Criterium of Convergence", true, eps)) return;
  // A copy of the whole block, because the convergence limit and the toggles are stored before the
  // remaining entries have been checked. If one of those is refused, the copy takes the block back
  // to its state before the click.
  RietPar saved = block();
  block().conv_eps = static_cast<float>(eps);
  rietveld_toggles_to_block();
  if (!rietveld_entries_to_block(true)) {
    block() = saved;
    return;
  }
  // 3-5.
  gtk_widget_hide(rietwin.window);
  // The top of the stack is at index win_stack_depth, and 0 means empty. It is popped only if it
  // is this window, so that another window's place is not taken.
  if (winstack.win_stack_depth > 0 && winstack.win_stack[std::size_t(winstack.win_stack_depth)] == rietwin.window)
    win_stack_pop();
  toolbar_items_sensitive({"Stop", "Histogram"}, true);
  toolbar_items_sensitive({"zoom_patt", "NoArea", "Autoscale", "Zoom_left", "Zoom_right", "Zoom_high", "Zoom_low",
                           "HKL", "Output", "legendTog", "BACK"},
                          false);
  guirun.rietveld_window = 0;
  // 6.
  run_rietveld_go(rietwin.block);
  if (!rietwin.window) return;  // closed meanwhile (the program's stop path)
  // 7.
  win_stack_push(rietwin.window);
  // Before the window is shown, so that it reappears with the refined values.
  rietveld_block_to_window();
  toolbar_items_sensitive({"Stop", "Histogram"}, false);
  gtk_widget_show(rietwin.window);
  guirun.rietveld_window = 1;
}

// The order matters: dialogs close while the window still exists, the entries are read while their
// widgets live, and only then is the window forgotten and destroyed. A second call returns at
// once, as rietwin.window is null by then.
void rietveld_window_cancel() {
  if (!rietwin.window) return;
  GtkWidget* w = rietwin.window;
  // 1. A dialog stacked above closes first.
  for (int guard = 0; guard < 8 && winstack.win_stack_depth > 0; ++guard) {
    // Each stacked dialog is asked to close through its own delete handler, which is expected to
    // pop it. If the depth stays the same the loop stops, and it makes at most eight rounds in any
    // case.
    GtkWidget* top = winstack.win_stack[std::size_t(winstack.win_stack_depth)];
    if (top == w || !top) break;
    const int depth = winstack.win_stack_depth;
    gboolean handled = FALSE;
    g_signal_emit_by_name(top, "delete-event", nullptr, &handled);
    if (winstack.win_stack_depth == depth) break;  // it would not close
  }
  // The dialogs that grey the window instead of stacking close too.
  if (print_options_dialog) print_options_close(nullptr, 2);
  if (lsq_options_dialog) lsq_options_close(nullptr, 2);
  if (atomic_parameters_dialog) atomic_parameters_close(nullptr, 2);
  // 2.
  if (winstack.win_stack_depth > 0 && winstack.win_stack[std::size_t(winstack.win_stack_depth)] == w) win_stack_pop();
  if (rietwin.main) {
    pop_toolbar(rietwin.main);
    set_menubar_state(rietwin.main, 5);
  }
  set_toolbar_sensitivity("toolbar_main", 1);
  gfxserver.viewer_tools_active = 1;
  guirun.rietveld_window = 0;
  // 3.
  rietveld_entries_to_block(false);
  // 4.
  if (rietwin_hooks().end_session) rietwin_hooks().end_session();
  // 5.
  rietwin.window = nullptr;
  if (rietwin.main) g_object_set_data(G_OBJECT(rietwin.main), "rietveld_window", nullptr);
  // rietwin.window is already null here, so a handler that fires during the destruction finds no
  // widgets through riet_widget.
  gtk_widget_destroy(w);
  // A window opened by open_rietveld_window_shell alone has no loop of its own; quitting then
  // would end the caller's main loop.
  if (rietwin.loop_level > 0) {
    --rietwin.loop_level;
    gtk_main_quit();
  }
}

// Brings back the window that show_pattern_window_clicked hid, entries as they were. It is pushed
// only if it is not on top already, which keeps it from being stacked twice.
void rietveld_back() {
  if (!rietwin.window) return;
  gtk_widget_show(rietwin.window);
  if (winstack.win_stack[std::size_t(winstack.win_stack_depth)] != rietwin.window) win_stack_push(rietwin.window);
}

// Hides the window without storing anything: texts not yet copied to the block stay in their
// entries.
void show_pattern_window_clicked(GtkWidget*, gpointer) {
  if (!rietwin.window) return;
  gtk_widget_hide(rietwin.window);
  if (winstack.win_stack_depth > 0 && winstack.win_stack[std::size_t(winstack.win_stack_depth)] == rietwin.window)
    win_stack_pop();
  set_toolbar_sensitivity("toolbar_Rietveld", 1);
  if (rietwin.main) set_menubar_state(rietwin.main, 7);
}

// Copies the widgets that cannot hold invalid input, so unlike rietveld_entries_to_block it has
// nothing to refuse. The profile and scale flags are absent because their handler stores them on
// the click.
void rietveld_toggles_to_block() {
  RietPar& b = block();
  b.weight_scheme = rietwin.weight_choice;
  if (GtkWidget* s = riet_widget("ncycles")) b.n_cycles = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(s));
  if (GtkWidget* s = riet_widget("pcycles")) b.prof.redraw_cycles = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(s));
  if (GtkWidget* c = riet_widget("view_graph")) guirun.rwp_graph = toggle_on(c) ? 1 : 0;
  static const char* const lengths[3] = {"a:", "b:", "c:"};
  for (int i = 0; i < 6; ++i) {
    // A tied length is skipped, so its flag in the block stays as it was.
    if (i < 3 && entry_text(riet_widget(lengths[i])) == " = a") continue;
    if (GtkWidget* c = riet_widget(fmt::format("checkcell{}", i).c_str())) b.ref.flag(cell_slot(i + 1), 1) = toggle_on(c);
  }
  b.glob.refine_zero = toggle_on(riet_widget("check_zero"));
  b.glob.refine_background = toggle_on(riet_widget("check_background"));
  for (int k = 1; k <= rietwin.po_planes; ++k) {
    b.ref.flag(po_g1_slot(k), 1) = toggle_on(riet_widget(fmt::format("checkG1{}", k).c_str()));
    b.ref.flag(po_g2_slot(k), 1) = toggle_on(riet_widget(fmt::format("checkG2{}", k).c_str()));
  }
  // One plane of G1 = 1 not refined is no preferred orientation.
  if (rietwin.po_planes == 1 && !toggle_on(riet_widget("checkG11")) && std::fabs(b.prof.po_g1(1, 1) - 1.0f) < 0.0001f)
    b.prof.n_po_planes(1) = 0;
  else
    b.prof.n_po_planes(1) = rietwin.po_planes;
}

// Works in two passes: everything is read into lists first, and the block is written afterwards.
// When strict, a bad entry brings up a box and the block is left unchanged. Otherwise bad entries
// are passed over silently, the rest are written, and the result is still false.
bool rietveld_entries_to_block(bool strict) {
  RietPar& b = block();
  std::vector<Pending> todo;
  bool ok = true;
  // An absent widget is no error. With `positive` set, as for the cell, zero and negative values
  // are refused just like text.
  auto take = [&](const char* key, const std::string& name, float* field, bool always, bool positive) {
    double v = 0;
    if (!riet_widget(key)) return;
    if (!read_entry(key, name, strict, v)) {
      ok = false;
      return;
    }
    if (positive && v <= 0.0) {
      if (strict) refuse_text(name);
      ok = false;
      return;
    }
    todo.push_back({field, v, always});
  };
  static const char* const cell_keys[6] = {"a:", "b:", "c:", "alpha:", "beta:", "gamma:"};
  for (int i = 0; i < 6; ++i) {
    // Stops after the first refused cell entry, so the user does not get a box for each of the
    // six.
    if (!ok && strict) return false;
    if (i < 3 && entry_text(riet_widget(cell_keys[i])) == " = a") continue;
    take(cell_keys[i], cell_keys[i], &b.prof.cell(i + 1, 1), false, true);
  }
  static const char* const prof_names[8] = {"m0", "m1", "m2", "W", "V", "U", "asym", "Scale"};
  for (int k = 0; k < 8 && (ok || !strict); ++k)
    take(fmt::format("entryprof{}", k).c_str(), prof_names[k], &b.prof.profile(k + 1, 1), false, false);
  if (ok || !strict) take("Zero", "Zero", &b.glob.zero(), false, false);
  // Miller indices: integers, always written.
  std::vector<std::pair<std::int32_t*, int>> hkl;
  for (int k = 1; k <= rietwin.po_planes && (ok || !strict); ++k) {
    for (int j = 1; j <= 3; ++j) {
      double v = 0;
      const std::string key = fmt::format("entryHKL{}{}", k, j);
      if (!riet_widget(key.c_str())) continue;
      if (!read_entry(key.c_str(), fmt::format("plane {} index {}", k, j), strict, v)) {
        ok = false;
        if (strict) break;
        continue;
      }
      // The conversion cuts off decimals: "2.7" is stored as 2.
      hkl.push_back({&b.prof.po_hkl(j, 1, k), static_cast<int>(v)});
    }
    // G1 and G2 are written even when equal at six decimals, unlike the cell and profile values.
    take(fmt::format("entryG1{}", k).c_str(), fmt::format("G1 of plane {}", k), &b.prof.po_g1(k, 1), true, false);
    take(fmt::format("entryG2{}", k).c_str(), fmt::format("G2 of plane {}", k), &b.prof.po_g2(k, 1), true, false);
  }
  std::vector<std::pair<int, double>> damp;
  // Keys count from 0 and damping factors from 1. Numbers for which the window has no entry are
  // skipped.
  for (int d = 0; d < 9 && (ok || !strict); ++d) {
    double v = 0;
    const std::string key = fmt::format("entrydamp{}", d);
    if (!riet_widget(key.c_str())) continue;
    if (!read_entry(key.c_str(), fmt::format("damping factor {}", d + 1), strict, v)) {
      ok = false;
      continue;
    }
    damp.push_back({d, v});
  }
  if (strict && !ok) return false;
  // Everything read: now the block.
  for (const Pending& p : todo)
    if (p.always || differs_at_precision(p.value, *p.field)) *p.field = static_cast<float>(p.value);
  for (auto& [field, v] : hkl) *field = v;
  for (auto [d, v] : damp) {
    // Damping is capped at 100, and the entry is rewritten to match: 150 is stored as 100 and
    // shown as 100.0000.
    if (v > 100.0) {
      v = 100.0;
      set_entry_text(riet_widget(fmt::format("entrydamp{}", d).c_str()), fmt::format("{:10.4f}", v));
    }
    b.damping(d + 1) = static_cast<float>(v);
  }
  // Lengths tied to a take the block's a.
  for (int i = 1; i < 3; ++i)
    if (entry_text(riet_widget(cell_keys[i])) == " = a") b.prof.cell(i + 1, 1) = b.prof.cell(1, 1);
  // When not strict, false means that some entry was passed over, although the others have been
  // stored.
  return ok;
}

// The counterpart of the two functions above, run after a refinement. Changing a toggle here runs
// its handler as a click would.
void rietveld_block_to_window() {
  RietPar& b = block();
  static const char* const cell_keys[6] = {"a:", "b:", "c:", "alpha:", "beta:", "gamma:"};
  for (int i = 0; i < 6; ++i) {
    set_toggle(riet_widget(fmt::format("checkcell{}", i).c_str()), b.ref.flag(cell_slot(i + 1), 1) != 0);
    GtkWidget* e = riet_widget(cell_keys[i]);
    // The marker of a tied length must survive the refresh, or the length would later be read as
    // an independent number.
    if (e && entry_text(e) != " = a") set_entry_text(e, precise_text("{:.6f}", b.prof.cell(i + 1, 1)));
  }
  static const char* const prof_keys[8] = {"m0", "m1", "m2", "W", "V", "U", "asym", "Scale"};
  for (int k = 0; k < 8; ++k) {
    set_toggle(riet_widget(prof_keys[k]), b.ref.flag(profile_slot(k + 1), 1) != 0);
    set_entry_text(riet_widget(fmt::format("entryprof{}", k).c_str()), precise_text("{:.6f}", b.prof.profile(k + 1, 1)));
  }
  set_toggle(riet_widget("check_background"), b.glob.refine_background != 0);
  set_entry_text(riet_widget("Zero"), precise_text("{:.6f}", b.glob.zero()));
  set_toggle(riet_widget("check_zero"), b.glob.refine_zero != 0);
  for (int k = 1; k <= rietwin.po_planes; ++k) {
    set_entry_text(riet_widget(fmt::format("entryG1{}", k).c_str()), precise_text("{:.6f}", b.prof.po_g1(k, 1)));
    set_toggle(riet_widget(fmt::format("checkG1{}", k).c_str()), b.ref.flag(po_g1_slot(k), 1) != 0);
    // G2 is refreshed only from the second plane on.
    if (k >= 2) {
      set_entry_text(riet_widget(fmt::format("entryG2{}", k).c_str()), precise_text("{:.6f}", b.prof.po_g2(k, 1)));
      set_toggle(riet_widget(fmt::format("checkG2{}", k).c_str()), b.ref.flag(po_g2_slot(k), 1) != 0);
    }
  }
  fill_selected_atoms_list();
  set_toggle(riet_widget("view_graph"), guirun.rwp_graph != 0);
}

}  // namespace pulx
