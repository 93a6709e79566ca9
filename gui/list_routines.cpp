#include "gui/list_routines.h"

#include <algorithm>

#include "gui/main_window.h"
#include "gui/string_helpers.h"
#include "gui/widget_lookup.h"

namespace pulx {

namespace {

// What a list keeps beside its store.
struct ClistInfo {
  int columns = 1;
  RowCallback callback;
  int sort_column = -1;
  bool descending = false;
};

// The store's columns after the texts.
int data_column(int n) { return n; }
int foreground_column(int n) { return n + 1; }
int background_column(int n) { return n + 2; }
int selectable_column(int n) { return n + 3; }
// The state the row callback was last told (the select function is asked
// twice for one change in single selection: once to check, once to do).
int notified_column(int n) { return n + 4; }

ClistInfo* info(GtkWidget* list) {
  return list ? static_cast<ClistInfo*>(g_object_get_data(G_OBJECT(list), "pulx-clist")) : nullptr;
}

GtkListStore* store_of(GtkWidget* list) {
  return GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(list)));
}

bool row_iter(GtkWidget* list, int row, GtkTreeIter& it) {
  if (row < 0) return false;
  return gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_of(list)), &it, nullptr, row);
}

int path_row(GtkTreePath* path) {
  const int* idx = gtk_tree_path_get_indices(path);
  return idx ? idx[0] : -1;
}

gboolean select_function(GtkTreeSelection*, GtkTreeModel* model, GtkTreePath* path, gboolean selected,
                         gpointer data) {
  auto* list = static_cast<GtkWidget*>(data);
  ClistInfo* ci = info(list);
  if (!ci) return TRUE;
  GtkTreeIter it;
  if (!gtk_tree_model_get_iter(model, &it, path)) return TRUE;
  gboolean selectable = TRUE, notified = FALSE;
  gtk_tree_model_get(model, &it, selectable_column(ci->columns), &selectable, notified_column(ci->columns),
                     &notified, -1);
  const bool to = !selected;
  if (to && !selectable) return FALSE;
  if (static_cast<bool>(notified) != to) {
    gtk_list_store_set(GTK_LIST_STORE(model), &it, notified_column(ci->columns), to ? TRUE : FALSE, -1);
    if (ci->callback) ci->callback(list, path_row(path), to);
  }
  return TRUE;
}

void free_info(gpointer p) { delete static_cast<ClistInfo*>(p); }

void title_clicked(GtkTreeViewColumn* column, gpointer data) {
  auto* list = static_cast<GtkWidget*>(data);
  clist_sort_clicked(list, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), "pulx-column")));
}

// A list view of n text columns.
GtkWidget* new_clist(int n, const std::vector<std::string>& titles) {
  std::vector<GType> types(static_cast<std::size_t>(n), G_TYPE_STRING);
  types.push_back(G_TYPE_INT);
  types.push_back(GDK_TYPE_RGBA);
  types.push_back(GDK_TYPE_RGBA);
  types.push_back(G_TYPE_BOOLEAN);
  types.push_back(G_TYPE_BOOLEAN);
  GtkListStore* store = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  auto* ci = new ClistInfo;
  ci->columns = n;
  g_object_set_data_full(G_OBJECT(view), "pulx-clist", ci, free_info);
  bool any_title = false;
  for (int c = 0; c < n; ++c) {
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    const std::string title = static_cast<std::size_t>(c) < titles.size() ? titles[static_cast<std::size_t>(c)] : "";
    any_title |= !title.empty();
    GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(
        title.c_str(), r, "text", c, "foreground-rgba", foreground_column(n), "cell-background-rgba",
        background_column(n), nullptr);
    gtk_tree_view_column_set_resizable(col, TRUE);
    g_object_set_data(G_OBJECT(col), "pulx-column", GINT_TO_POINTER(c));
    g_signal_connect(col, "clicked", G_CALLBACK(title_clicked), view);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
  }
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), any_title);
  gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(view), FALSE);
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  gtk_tree_selection_set_mode(sel, GTK_SELECTION_SINGLE);
  gtk_tree_selection_set_select_function(sel, select_function, view, nullptr);
  return view;
}

GtkWidget* scrolled(GtkPolicyType h, GtkPolicyType v) {
  GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), h, v);
  return sw;
}

void put_in(GtkWidget* parent, GtkWidget* child) {
  if (!parent) return;
  if (GTK_IS_BOX(parent))
    gtk_box_pack_start(GTK_BOX(parent), child, TRUE, TRUE, 0);
  else if (GTK_IS_CONTAINER(parent))
    gtk_container_add(GTK_CONTAINER(parent), child);
}

}  // namespace

GtkWidget* add_scrolled_text(GtkWidget* box) {
  GtkWidget* sw = scrolled(GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  put_in(box, sw);
  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(text), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD);
  gtk_container_add(GTK_CONTAINER(sw), text);
  gtk_widget_show_all(sw);
  return text;
}

GtkWidget* add_unwrapped_text(GtkWidget* box) {
  GtkWidget* text = add_scrolled_text(box);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_NONE);
  return text;
}

GtkWidget* add_text_with_scrollbars(GtkWidget* box) {
  GtkWidget* grid = gtk_grid_new();
  put_in(box, grid);
  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_NONE);
  gtk_widget_set_hexpand(text, TRUE);
  gtk_widget_set_vexpand(text, TRUE);
  gtk_grid_attach(GTK_GRID(grid), text, 0, 0, 1, 1);
  GtkWidget* v = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(text)));
  GtkWidget* h =
      gtk_scrollbar_new(GTK_ORIENTATION_HORIZONTAL, gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(text)));
  gtk_grid_attach(GTK_GRID(grid), v, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), h, 0, 1, 1, 1);
  gtk_widget_show_all(grid);
  return text;
}

void text_insert_coloured(GtkWidget* text, const PangoFontDescription* font, const GdkRGBA* foreground,
                          const GdkRGBA* background, const std::string& string, int length) {
  if (!text || !GTK_IS_TEXT_VIEW(text)) return;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
  GtkTextTag* tag = gtk_text_buffer_create_tag(buffer, nullptr, nullptr);
  if (font) g_object_set(tag, "font-desc", font, nullptr);
  if (foreground) g_object_set(tag, "foreground-rgba", foreground, nullptr);
  if (background) g_object_set(tag, "background-rgba", background, nullptr);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  const int n = length < 0 ? static_cast<int>(string.size()) : std::min(length, static_cast<int>(string.size()));
  gtk_text_buffer_insert_with_tags(buffer, &end, string.data(), n, tag, nullptr);
}

std::string text_view_text(GtkWidget* text) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(buffer, &a, &b);
  gchar* t = gtk_text_buffer_get_text(buffer, &a, &b, TRUE);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

GtkWidget* add_scrolled_clist(GtkWidget* container) {
  GtkWidget* sw = scrolled(GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  if (container) gtk_container_add(GTK_CONTAINER(container), sw);
  GtkWidget* list = new_clist(1, {});
  gtk_container_add(GTK_CONTAINER(sw), list);
  gtk_widget_show_all(sw);
  return list;
}

GtkWidget* new_scrolled_clist(GtkWidget* owner, GtkWidget* parent, const char* title, const char* name,
                              int column_width) {
  GtkWidget* sw = scrolled(GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_OUT);
  put_in(parent, sw);
  GtkWidget* list = new_clist(1, {});
  if (owner && name) g_object_set_data(G_OBJECT(owner), name, list);
  if (name) gtk_widget_set_name(list, name);
  g_object_set_data(G_OBJECT(list), "scw", sw);
  GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(list), 0);
  if (column_width != 0) {
    gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(col, column_width);
  } else {
    gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_AUTOSIZE);
  }
  if (title) {
    GtkWidget* label = gtk_label_new(title);
    gtk_widget_show(label);
    gtk_tree_view_column_set_widget(col, label);
    g_object_set_data(G_OBJECT(list), "titolo", label);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), TRUE);
  } else {
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
  }
  gtk_container_add(GTK_CONTAINER(sw), list);
  gtk_widget_show_all(sw);
  return list;
}

GtkWidget* new_scrolled_multi_clist(GtkWidget* owner, GtkWidget* parent, const std::vector<std::string>& titles,
                                    const char* name, int columns) {
  GtkWidget* sw = scrolled(GTK_POLICY_ALWAYS, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_OUT);
  put_in(parent, sw);
  bool all_titled = !titles.empty();
  for (int c = 0; c < columns; ++c)
    all_titled &= static_cast<std::size_t>(c) < titles.size() && !titles[static_cast<std::size_t>(c)].empty();
  GtkWidget* list = new_clist(std::max(columns, 1), titles);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), all_titled);
  if (owner && name) g_object_set_data(G_OBJECT(owner), name, list);
  if (name) gtk_widget_set_name(list, name);
  g_object_set_data(G_OBJECT(list), "scw", sw);
  gtk_container_add(GTK_CONTAINER(sw), list);
  gtk_widget_show_all(sw);
  return list;
}

int clist_columns(GtkWidget* list) {
  ClistInfo* ci = info(list);
  return ci ? ci->columns : 0;
}

int clist_row_count(GtkWidget* list) {
  return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store_of(list)), nullptr);
}

void clist_clear(GtkWidget* list) { gtk_list_store_clear(store_of(list)); }

int clist_append(GtkWidget* list, const std::vector<std::string>& texts) {
  ClistInfo* ci = info(list);
  if (!ci) return -1;
  GtkListStore* store = store_of(list);
  GtkTreeIter it;
  gtk_list_store_append(store, &it);
  for (int c = 0; c < ci->columns; ++c) {
    const std::string t = static_cast<std::size_t>(c) < texts.size() ? texts[static_cast<std::size_t>(c)] : "";
    gtk_list_store_set(store, &it, c, t.c_str(), -1);
  }
  gtk_list_store_set(store, &it, selectable_column(ci->columns), TRUE, notified_column(ci->columns), FALSE, -1);
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(store), &it);
  const int row = path_row(path);
  gtk_tree_path_free(path);
  return row;
}

std::string clist_text(GtkWidget* list, int row, int column) {
  GtkTreeIter it;
  if (!row_iter(list, row, it) || column < 0 || column >= clist_columns(list)) return {};
  gchar* t = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(store_of(list)), &it, column, &t, -1);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

void clist_set_row_data(GtkWidget* list, int row, int data) {
  GtkTreeIter it;
  if (row_iter(list, row, it)) gtk_list_store_set(store_of(list), &it, data_column(clist_columns(list)), data, -1);
}

int clist_row_data(GtkWidget* list, int row) {
  GtkTreeIter it;
  int v = 0;
  if (row_iter(list, row, it))
    gtk_tree_model_get(GTK_TREE_MODEL(store_of(list)), &it, data_column(clist_columns(list)), &v, -1);
  return v;
}

void clist_set_colours(GtkWidget* list, int row, const GdkRGBA* foreground, const GdkRGBA* background) {
  GtkTreeIter it;
  if (!row_iter(list, row, it)) return;
  const int n = clist_columns(list);
  gtk_list_store_set(store_of(list), &it, foreground_column(n), foreground, background_column(n), background, -1);
}

bool clist_row_background(GtkWidget* list, int row, GdkRGBA& colour) {
  GtkTreeIter it;
  if (!row_iter(list, row, it)) return false;
  GdkRGBA* c = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(store_of(list)), &it, background_column(clist_columns(list)), &c, -1);
  if (!c) return false;
  colour = *c;
  gdk_rgba_free(c);
  return true;
}

void clist_set_selectable(GtkWidget* list, int row, bool selectable) {
  GtkTreeIter it;
  if (row_iter(list, row, it))
    gtk_list_store_set(store_of(list), &it, selectable_column(clist_columns(list)), selectable ? TRUE : FALSE, -1);
}

void clist_set_multiple(GtkWidget* list, bool multiple) {
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)),
                              multiple ? GTK_SELECTION_MULTIPLE : GTK_SELECTION_SINGLE);
}

void clist_select_row(GtkWidget* list, int row) {
  GtkTreeIter it;
  if (row_iter(list, row, it)) gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), &it);
}

void clist_unselect_row(GtkWidget* list, int row) {
  GtkTreeIter it;
  if (row_iter(list, row, it))
    gtk_tree_selection_unselect_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), &it);
}

void clist_unselect_all(GtkWidget* list) {
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)));
}

bool clist_row_selected(GtkWidget* list, int row) {
  GtkTreeIter it;
  return row_iter(list, row, it) &&
         gtk_tree_selection_iter_is_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), &it);
}

void clist_set_row_callback(GtkWidget* list, RowCallback callback) {
  if (ClistInfo* ci = info(list)) ci->callback = std::move(callback);
}

void clist_append_column_rows(GtkWidget* list, const std::vector<std::string>& texts) {
  ClistInfo* ci = info(list);
  if (!ci || texts.empty()) return;
  // Detached from the view while it grows, so that the view measures the
  // rows once rather than once per row.
  GtkListStore* store = store_of(list);
  g_object_ref(store);
  gtk_tree_view_set_model(GTK_TREE_VIEW(list), nullptr);
  for (const auto& t : texts)
    gtk_list_store_insert_with_values(store, nullptr, -1, 0, t.c_str(), selectable_column(ci->columns), TRUE,
                                      notified_column(ci->columns), FALSE, -1);
  gtk_tree_view_set_model(GTK_TREE_VIEW(list), GTK_TREE_MODEL(store));
  g_object_unref(store);
}

void clist_fill_strings(GtkWidget* list, const std::vector<std::string>& strings, bool clear) {
  if (clear) clist_clear(list);
  for (const auto& s : strings) clist_append(list, {s});
}

int clist_fill_at_separated(GtkWidget* list, std::string_view text) {
  clist_clear(list);
  // Every piece gives a row, an empty one too: a row's number is its
  // position in the science side's list.
  int rows = 0;
  std::size_t p = 0;
  while (true) {
    const std::size_t q = text.find('@', p);
    std::string_view piece = text.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p);
    const std::size_t a = piece.find_first_not_of(' ');
    const std::size_t b = piece.find_last_not_of(' ');
    clist_append(list, {a == std::string_view::npos ? std::string() : std::string(piece.substr(a, b - a + 1))});
    ++rows;
    if (q == std::string_view::npos) break;
    p = q + 1;
    if (p >= text.size()) break;  // a closing "@" ends the list
  }
  return rows;
}

void clist_sort_clicked(GtkWidget* list, int column) {
  ClistInfo* ci = info(list);
  if (!ci || column < 0 || column >= ci->columns) return;
  if (ci->sort_column == column) {
    ci->descending = !ci->descending;
  } else {
    ci->sort_column = column;
    ci->descending = false;
  }
  const GtkSortType order = ci->descending ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING;
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(store_of(list)), column, order);
  for (int c = 0; c < ci->columns; ++c) {
    GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(list), c);
    gtk_tree_view_column_set_sort_indicator(col, c == column);
    if (c == column) gtk_tree_view_column_set_sort_order(col, order);
  }
}

void clist_make_sortable(GtkWidget* list) { gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(list), TRUE); }

int clist_sort_column(GtkWidget* list, bool* descending) {
  ClistInfo* ci = info(list);
  if (!ci) return -1;
  if (descending) *descending = ci->descending;
  return ci->sort_column;
}

void clist_append_unselectable(GtkWidget* list, const GdkRGBA* foreground, const GdkRGBA* background,
                               const std::string& text, int row) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.back() = ' ';
  clist_append(list, {t});
  clist_set_colours(list, row, foreground, background);
  clist_set_selectable(list, row, false);
  gtk_widget_set_can_focus(list, FALSE);
}

GtkWidget* list_chooser_dialog(const std::string& title, const std::string& name,
                               const std::vector<std::string>& items, bool multiple, ChooserRowHandler row_handler,
                               DialogHandler button_handler, int button_data) {
  GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_object_set_data(G_OBJECT(dialog), title.c_str(), dialog);
  const int height = std::min(30 * static_cast<int>(items.size()) + 100, 350);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 100, height);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_MOUSE);
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(mainwin.window));
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(dialog), column);
  GtkWidget* list = new_scrolled_clist(dialog, column, name.c_str(), name.c_str(), 80);
  clist_fill_strings(list, items, true);
  clist_set_multiple(list, multiple);
  clist_set_row_callback(list, [row_handler, name](GtkWidget* l, int row, bool selected) {
    if (row_handler) row_handler(l, row, name + (selected ? "sel" : "unsel"));
  });
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_box_pack_start(GTK_BOX(column), bbox, FALSE, FALSE, 0);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  g_object_set_data(G_OBJECT(dialog), "ok", ok);
  g_object_set_data(G_OBJECT(dialog), "cancel", cancel);
  gtk_container_add(GTK_CONTAINER(bbox), ok);
  gtk_container_add(GTK_CONTAINER(bbox), cancel);
  connect_dialog_button(ok, button_handler, button_data);
  connect_dialog_button(cancel, button_handler, button_data);
  close_clicks_button(dialog, cancel);
  gtk_widget_show_all(dialog);
  win_stack_push(dialog);
  return list;
}

}  // namespace pulx
