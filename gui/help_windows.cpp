/*
 * Shows the help windows: two about boxes, the table of keyboard commands, and a short notice
 * while the help page opens in a web browser. Each window is built at the first request, kept in a
 * slot of helpwin and raised again on later ones. The slots are weak pointers, so a destroyed
 * window empties its slot and the next request builds a new one. The keyboard table is parsed from
 * a text file in the data folder. install_help_windows registers the show functions by name, which
 * is how menu and toolbar items reach them.
 */
#include "gui/help_windows.h"

#include <gio/gio.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/user_config.h"
#include "gui/descriptor_dialogs.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/widget_lookup.h"

namespace pulx {

// GObject holds the addresses of these slots as weak pointers, so this object must stay in place
// for as long as the windows exist.
HelpWindows helpwin;

namespace {

// Appended straight after kAboutText in the about box, with no separator added between them.
constexpr const char* kCredits =
    "the Pulvixan developers.\n\n"
    "Crystal structures from powder diffraction:\n"
    "cell and space group, intensity extraction,\n"
    "direct methods and direct space, Fourier maps,\n"
    "Rietveld refinement.\n\n"
    "Interface: GTK 3 and cairo.";

constexpr const char* kPolyhedraCredits =
    "Polyhedra Routine\n\n"
    "Coordination polyhedra of the structure model:\n"
    "central atoms, ligands within the distance limits,\n"
    "faces as convex hulls, drawn shaded in the viewer.\n\n"
    "Written for Pulvixan by its developers.";

// Columns of the list store, in the order of the types given to gtk_list_store_new. The first five
// values also index a KeyboardRow, with one difference: row[kIcon] is the picture's file name,
// while store column kIcon holds the loaded picture and kIconName the name.
enum KeyboardColumn { kCategory, kCommand, kKeys, kDescription, kIcon, kIconName, kColumns };

// Also drops a trailing carriage return, so the last field of a line ending in CR LF comes out
// without it. A text of blanks gives an empty string.
std::string trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

GtkWidget* about_dialog(const std::string& title, const std::string& text, const char* picture, int layout) {
  DialogDescriptor d;
  d.title = title;
  d.text = text;
  d.picture = picture;
  d.layout = layout;
  d.button_count = 1;
  d.button_pictures[0] = "ok.xpm";
  d.handlers[0] = [](GtkWidget* b, int code) { dialog_close_by_code(b, code); };
  d.codes[0] = 0;
  d.default_button = 1;
  return build_simple_dialog(mainwin.window, d);
}

// gtk_window_present shows only the window itself, so its contents are shown first. It also brings
// forward a window that is already open behind others.
void show_and_raise(GtkWidget* w) {
  gtk_widget_show_all(w);
  gtk_window_present(GTK_WINDOW(w));
}

gboolean hide_browser_info(gpointer) {
  // Returning G_SOURCE_REMOVE ends the timer, so its id is forgotten here; otherwise
  // show_online_help or reset_helpwin would try to remove a source that is gone.
  helpwin.browser_info_timer = 0;
  if (helpwin.browser_info) gtk_widget_hide(helpwin.browser_info);
  return G_SOURCE_REMOVE;
}

// The slot goes back to null by itself when the widget is destroyed, whoever destroys it. Since
// GObject stores the slot's address, pass only a member of helpwin or another variable that
// outlives the widget.
void keep(GtkWidget*& slot, GtkWidget* w) {
  slot = w;
  g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&slot));
}

}  // namespace

// The timer goes first, so that it cannot fire later and clear the timer id of a newer box. The
// loop runs over copies of the pointers, because each destroy sets its slot to null through the
// weak pointer. The state is cleared last: clearing it earlier would lose the windows still to be
// destroyed.
void reset_helpwin() {
  if (helpwin.browser_info_timer) g_source_remove(helpwin.browser_info_timer);
  for (GtkWidget* w : {helpwin.about, helpwin.polyhedra_about, helpwin.keyboard, helpwin.browser_info})
    if (w) gtk_widget_destroy(w);
  helpwin = HelpWindows{};
}

// Cuts the text into pieces of at most 279 characters, line end included, and makes a row of each.
// A line of 300 characters therefore gives two rows, from its first 279 characters and from the
// remaining 21.
std::vector<KeyboardRow> parse_keyboard_help(std::string_view text) {
  constexpr std::size_t kPiece = 279;
  std::vector<KeyboardRow> rows;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // One piece: up to the line end (included) or 279 characters.
    std::size_t end = pos;
    while (end < text.size() && end - pos < kPiece && text[end] != '\n') ++end;
    // The line end joins the piece only if it fits. After a line of exactly 279 characters it is
    // left as a piece of its own, which the length test below drops.
    if (end < text.size() && text[end] == '\n' && end - pos < kPiece) ++end;
    std::string piece(text.substr(pos, end - pos));
    pos = end;
    // The length counts the line end: "a" and its newline are skipped, "ab" and its newline are
    // kept. An empty line ending in CR LF has length 2 and is skipped too.
    if (piece.size() <= 2) continue;
    std::erase(piece, '\n');
    KeyboardRow row{};
    // The picture used when a line has no fifth field.
    row[kIcon] = "void.xpm";
    int field = 0;
    std::size_t p = 0;
    while (field < 5 && p < piece.size()) {
      const std::size_t comma = piece.find(',', p);
      const std::size_t stop = comma == std::string::npos ? piece.size() : comma;
      // Commas in a row count as one separator: "a,,b" puts b in field 1. A field of blanks does
      // take its place: "a, ,b" leaves field 1 empty and puts b in field 2. Text after the fifth
      // field is ignored.
      if (stop > p) {
        // The fifth field names the picture; an empty one keeps "void.xpm".
        std::string value = trim_blanks(std::string_view(piece).substr(p, stop - p));
        if (field < 4 || !value.empty()) row[static_cast<std::size_t>(field)] = value;
        ++field;
      }
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string keyboard_help_path() { return foldernames.data_folder + "/Pulvixan.kbd"; }

void show_about_box(GtkWidget*, gpointer) {
  if (!helpwin.about) keep(helpwin.about, about_dialog("About Pulvixan", std::string(kAboutText) + kCredits,
                                                      "image_about.xpm", 2));
  show_and_raise(helpwin.about);
}

void show_polyhedra_about_box(GtkWidget*, gpointer) {
  if (!helpwin.polyhedra_about)
    keep(helpwin.polyhedra_about, about_dialog("About Polyhedra Routine", kPolyhedraCredits, "credit.xpm", 1));
  show_and_raise(helpwin.polyhedra_about);
}

// Returns false, after an error box, only when the file cannot be opened. The file is read while
// the window is built, so changes to it show up only when the window is built again.
bool build_keyboard_help() {
  const std::string path = keyboard_help_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    message_box("Error", fmt::format("Error in open file: {}", path), 8);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  const std::vector<KeyboardRow> rows = parse_keyboard_help(all.str());

  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Help keyboard");
  gtk_window_set_default_size(GTK_WINDOW(dialog), 200, 300);
  g_object_set_data(G_OBJECT(dialog), "Help keyboard", dialog);
  if (mainwin.window) {
    g_object_set_data(G_OBJECT(dialog), "mainwindow", mainwin.window);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(mainwin.window));
  }
  GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
  // There is no sideways scrolling, so the natural width of the table is passed on to the window
  // to keep the columns in view.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(sw), TRUE);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(sw), 300);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), sw, TRUE, TRUE, 0);

  GtkListStore* store = gtk_list_store_new(kColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                           GDK_TYPE_PIXBUF, G_TYPE_STRING);
  for (const KeyboardRow& r : rows) {
    // May be null; the row then simply has no picture.
    GdkPixbuf* pb = load_picture(dialog, r[kIcon]);
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    gtk_list_store_set(store, &it, kCategory, r[0].c_str(), kCommand, r[1].c_str(), kKeys, r[2].c_str(),
                       kDescription, r[3].c_str(), kIcon, pb, kIconName, r[kIcon].c_str(), -1);
    // The store holds its own reference to the picture, so ours is released.
    if (pb) g_object_unref(pb);
  }
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view keeps the store alive from here on, which is why the store can still be used further
  // down to set the sort order.
  g_object_unref(store);
  g_object_set_data(G_OBJECT(dialog), "lista", view);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_NONE);
  // Rows as high as "XXXXXX" in the proportional font, and 10 more.
  int row_height = 0;
  {
    PangoLayout* layout = gtk_widget_create_pango_layout(view, "XXXXXX");
    // Without the server's font the layout keeps the view's own one, so the height is still a
    // usable measure.
    if (gfxserver.font_proportional) pango_layout_set_font_description(layout, gfxserver.font_proportional);
    int w = 0;
    pango_layout_get_pixel_size(layout, &w, &row_height);
    g_object_unref(layout);
  }
  const char* titles[] = {"Category", "Command", "Keys", "Description"};
  for (int c = 0; c < 4; ++c) {
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    // A width of -1 leaves the width to the text; only the height is fixed. A text 17 pixels high
    // gives cells of 27.
    gtk_cell_renderer_set_fixed_size(r, -1, row_height + 10);
    // The loop index serves as title index, store column and sort column at once, which works
    // because the four text columns come first in KeyboardColumn.
    GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(titles[c], r, "text", c, nullptr);
    gtk_tree_view_column_set_sort_column_id(col, c);
    gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_AUTOSIZE);
    g_object_set_data(G_OBJECT(dialog), titles[c], col);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
  }
  GtkCellRenderer* pr = gtk_cell_renderer_pixbuf_new();
  GtkTreeViewColumn* icon = gtk_tree_view_column_new_with_attributes("Icon", pr, "pixbuf", kIcon, nullptr);
  g_object_set_data(G_OBJECT(dialog), "Icon", icon);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), icon);
  gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(view), TRUE);
  // Must follow the call above, which makes every header clickable; the icon column has no sort
  // column to click for.
  gtk_tree_view_column_set_clickable(icon, FALSE);
  // Set after the rows are in, so the list is sorted once instead of at each insertion.
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(store), kCategory, GTK_SORT_ASCENDING);
  gtk_container_add(GTK_CONTAINER(sw), view);

  GtkWidget* ok = new_pixmap_button("ok.xpm");
  g_object_set_data(G_OBJECT(dialog), "button1", ok);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), ok, GTK_RESPONSE_OK);
  gtk_widget_set_can_default(ok, TRUE);
  gtk_widget_grab_default(ok);
  connect_dialog_button(ok, [](GtkWidget* b, int code) { dialog_close_by_code(b, code); }, 0);
  close_clicks_button(dialog, ok);
  keep(helpwin.keyboard, dialog);
  helpwin.keyboard_list = view;
  // The list is destroyed together with the dialog, so its pointer needs a weak reference of its
  // own to become null as well.
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&helpwin.keyboard_list));
  return true;
}

void show_keyboard_help(GtkWidget*, gpointer) {
  // When building fails, the error box has already been shown and there is no window to raise.
  if (!helpwin.keyboard && !build_keyboard_help()) return;
  show_and_raise(helpwin.keyboard);
}

std::string online_help_uri() {
  const std::string path = foldernames.data_folder + "/pulvixanhelp/geninfo.htm";
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    if (err) g_error_free(err);
    return "";
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

// The notice is shown and its timer started before the browser is tried, so it appears, and hides
// itself again, even when the page cannot be opened.
void show_online_help(GtkWidget*, gpointer) {
  const std::string page = foldernames.data_folder + "/pulvixanhelp/geninfo.htm";
  const std::string info = fmt::format("Starting Internet Browser on:\n {}", page);
  if (!helpwin.browser_info) {
    DialogDescriptor d;
    d.title = "Browser Info";
    d.text = info;
    d.picture = "helponline.xpm";
    d.layout = 1;
    d.button_count = 1;
    d.button_pictures[0] = "ok.xpm";
    d.handlers[0] = [](GtkWidget* b, int code) { dialog_close_by_code(b, code); };
    d.codes[0] = 0;
    d.default_button = 1;
    keep(helpwin.browser_info, build_simple_dialog(mainwin.window, d));
  }
  show_and_raise(helpwin.browser_info);
  // One shot: a second click starts the 12 seconds again.
  if (helpwin.browser_info_timer) g_source_remove(helpwin.browser_info_timer);
  // The callback hides the box instead of destroying it, so the next request reuses it.
  helpwin.browser_info_timer = g_timeout_add(12000, hide_browser_info, nullptr);
  const std::string uri = online_help_uri();
  if (uri.empty()) {
    message_box("Error", fmt::format("The help page cannot be named as a URI: {}", page), 8);
    return;
  }
  show_url_in_browser(uri);
}

// Uses the configured command when it is found as a program, otherwise the desktop's default
// application for the URI. The command is looked up as one name: "browser --new" counts as not
// found and leads to the default. True means only that the launch succeeded; what the browser does
// afterwards is not seen here.
bool show_url_in_browser(const std::string& uri) {
  GError* err = nullptr;
  bool ok = false;
  const std::string command = cfgstate.browser_command;
  gchar* program = command.empty() ? nullptr : g_find_program_in_path(command.c_str());
  if (program) {
    // The URI is passed as one argument with no shell in between, so its characters need no
    // quoting.
    gchar* argv[] = {program, const_cast<gchar*>(uri.c_str()), nullptr};
    ok = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    g_free(program);
  } else {
    ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err);
  }
  if (!ok) {
    // The message belongs to err, so it is copied before err is freed below.
    const std::string why = err && err->message ? err->message : "unknown error";
    message_box("Error", fmt::format("The web browser could not be started: {}", why), 8);
  }
  if (err) g_error_free(err);
  return ok;
}

// Must run before a menu or toolbar item is activated: run_gui_handler answers an unregistered
// name with the "not available" box. The strings have to match those in the menu and toolbar
// tables exactly. Calling it again just replaces the entries, and it is needed again after
// reset_gui_handlers, which empties the registry.
void install_help_windows() {
  register_gui_handler("show_about_box", show_about_box);
  register_gui_handler("show_polyhedra_about_box", show_polyhedra_about_box);
  register_gui_handler("show_keyboard_help", show_keyboard_help);
  register_gui_handler("show_online_help", show_online_help);
}

}  // namespace pulx
