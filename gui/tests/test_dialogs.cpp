// Descriptor dialogs, the text-file window, the export options, the
// multi-choice list and the list routines, driven through their widgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/interface_services.h"
#include "gui/choice_dialog.h"
#include "gui/descriptor_dialogs.h"
#include "gui/dialog_helpers.h"
#include "gui/export_options.h"
#include "gui/gfx_server.h"
#include "gui/interface_utils.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/testkit/gui_test.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

using testkit::close_window;
using testkit::GuiTest;
using testkit::later;
using testkit::shown_window;

class DialogTest : public GuiTest {
 protected:
  std::string write_numbered_file(int lines) {
    const std::string path = config_folder_ + "/twenty.txt";
    std::ofstream out(path);
    for (int k = 1; k <= lines; ++k) {
      out << fmt::format("line {:02d}", k);
      if (k == 3) out << std::string(3000, 'x');  // a line longer than any buffer
      out << '\n';
    }
    return path;
  }
  GtkWidget* key(GtkWidget* window, const char* name) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), name));
  }
  // The height of a line as the text view lays it out.
  int view_line_height(GtkWidget* text) {
    GtkTextIter it;
    gtk_text_buffer_get_start_iter(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), &it);
    int y = 0, h = 0;
    gtk_text_view_get_line_yrange(GTK_TEXT_VIEW(text), &it, &y, &h);
    return h;
  }
};

TEST_F(DialogTest, TextWindowShowsTheLineLimitAndIsThreeLinesHigher) {
  const std::string file = write_numbered_file(20);
  DialogDescriptor d;
  d.title = "Listing";
  d.text = file;
  d.layout = 0;
  d.line_limit = 5;
  d.button_count = 1;
  d.button_pictures[0] = "ok.xpm";
  int closed = 0;
  d.handlers[0] = [&](GtkWidget* b, int code) {
    closed = code;
    dialog_close_by_code(b, code);
  };
  d.codes[0] = 10;
  GtkWidget* w = text_file_window(d, gfxserver.font_fixed);
  shot_when_drawn(w, "text-window");
  GtkWidget* text = key(w, "testo");
  ASSERT_NE(text, nullptr);
  std::string want;
  for (int k = 1; k <= 5; ++k) want += fmt::format("line {:02d}", k) + (k == 3 ? std::string(3000, 'x') : "") + "\n";
  EXPECT_EQ(text_view_text(text), want);
  EXPECT_EQ(std::string(static_cast<const char*>(g_object_get_data(G_OBJECT(w), "nome"))), file);
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(text)));
  // Eight lines of the view high, 85 "m" wide.
  const int line = view_line_height(text);
  ASSERT_GT(line, 5);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  EXPECT_EQ(height, 8 * line);
  EXPECT_EQ(width, 85 * text_width_in(w, gfxserver.font_fixed, "m"));
  // Closing the window clicks its last button.
  close_window(w);
  EXPECT_EQ(closed, 10);
}

TEST_F(DialogTest, TextWindowModes) {
  const std::string file = write_numbered_file(20);
  DialogDescriptor d;
  d.title = "Ruler";
  d.text = file;
  d.layout = 3;
  GtkWidget* w = text_file_window(d, gfxserver.font_fixed);
  GtkWidget* text = key(w, "testo");
  const std::string all = text_view_text(text);
  const std::string ruler = all.substr(0, all.find('\n'));
  EXPECT_EQ(ruler, "1234123");  // "line 01": a blank restarts the count
  EXPECT_EQ(ruler, column_ruler("line 01\n"));
  EXPECT_EQ(all.substr(ruler.size() + 1, 8), "line 01\n");
  // The ruler is in the highlight colour.
  GtkTextIter it;
  gtk_text_buffer_get_start_iter(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), &it);
  bool highlighted = false;
  GSList* tags = gtk_text_iter_get_tags(&it);
  for (GSList* t = tags; t; t = t->next) {
    GdkRGBA* bg = nullptr;
    gboolean set = FALSE;
    g_object_get(t->data, "background-rgba", &bg, "background-set", &set, nullptr);
    if (set && bg && gdk_rgba_equal(bg, &kHighlightColour)) highlighted = true;
    if (bg) gdk_rgba_free(bg);
  }
  g_slist_free(tags);
  EXPECT_TRUE(highlighted);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 21) << "every line without a limit";
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  EXPECT_EQ(height, 400);
  gtk_widget_destroy(w);

  d.layout = 12;  // editable, no file read
  w = text_file_window(d, gfxserver.font_fixed);
  EXPECT_EQ(text_view_text(key(w, "testo")), "");
  EXPECT_EQ(g_object_get_data(G_OBJECT(w), "nome"), nullptr);
  EXPECT_TRUE(gtk_text_view_get_editable(GTK_TEXT_VIEW(key(w, "testo"))));
  gtk_widget_destroy(w);
}

TEST_F(DialogTest, SimpleDialogLayouts) {
  DialogDescriptor d;
  d.title = "About";
  d.text = "Pulvixan";
  d.picture = "logopulx.xpm";
  d.layout = 2;
  d.button_count = 2;
  d.button_pictures = {"ok.xpm", "cancel.xpm", ""};
  d.default_button = 2;
  std::vector<int> clicks;
  d.handlers[0] = d.handlers[1] = [&](GtkWidget*, int code) { clicks.push_back(code); };
  d.codes = {7, 8, 0};
  d.tooltips[0] = "Accept";
  GtkWidget* w = build_simple_dialog(main_window(), d);
  gtk_widget_show(w);
  pump();
  EXPECT_EQ(key(w, "About"), w) << "stored on itself under its title";
  EXPECT_EQ(key(w, "mainwindow"), main_window());
  // Layout 2: the row holds the picture and the column; the column the
  // message, the separator and the buttons.
  EXPECT_EQ(gtk_widget_get_parent(key(w, "box2")), w);
  EXPECT_EQ(gtk_widget_get_parent(key(w, "box1")), key(w, "box2"));
  EXPECT_EQ(gtk_widget_get_parent(key(w, "label")), key(w, "box1"));
  EXPECT_EQ(gtk_widget_get_parent(key(w, "pixmap")), key(w, "box2"));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(w)), key(w, "button2"));
  gchar* tip = gtk_widget_get_tooltip_text(key(w, "button1"));
  EXPECT_STREQ(tip, "Accept");
  g_free(tip);
  EXPECT_EQ(gtk_widget_get_tooltip_text(key(w, "button2")), nullptr);
  click(key(w, "button1"));
  close_window(w);  // the last button
  EXPECT_EQ(clicks, (std::vector<int>{7, 8}));
  gtk_widget_destroy(w);
}

TEST_F(DialogTest, OkCancelDialog) {
  DialogDescriptor d;
  d.title = "Sure?";
  d.text = "Delete the block?";
  d.button_count = 2;
  d.default_button = 1;
  int code = 0;
  d.handlers[0] = d.handlers[1] = [&](GtkWidget*, int c) { code = c; };
  d.codes = {1, 2, 0};
  GtkWidget* w = build_ok_cancel_dialog(nullptr, d);
  gtk_widget_show(w);
  pump();
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(key(w, "button1"))), "OK");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(key(w, "button2"))), "Cancel");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(key(w, "label"))), "Delete the block?");
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(w)), key(w, "button1"));
  close_window(w);
  EXPECT_EQ(code, 2) << "closing clicks Cancel";
  click(key(w, "button1"));
  EXPECT_EQ(code, 1);
  gtk_widget_destroy(w);
}

TEST_F(DialogTest, ExportOptions) {
  struct Case {
    const char* what;
    std::vector<const char*> set;  // radio buttons switched on
    const char* press;             // "ok", "cancel", or "" to close the window
    int kind;
    const char* title;
    int result;
  } cases[] = {
      {"file only, black and white", {"2", "5"}, "ok", 1, "PostScript export", 21},
      {"the defaults", {}, "ok", 2, "HPGL export", 10},
      {"both in colour", {"3", "4"}, "ok", 1, "PostScript export", 30},
      {"cancelled", {"2"}, "cancel", 1, "PostScript export", -1},
      {"closed", {"2", "5"}, "", 2, "HPGL export", -1},
  };
  for (const auto& c : cases) {
    later(50, [&] {
      GtkWidget* w = shown_window(c.title);
      ASSERT_NE(w, nullptr) << c.what;
      EXPECT_EQ(winstack.win_stack_depth, 1);
      EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(key(w, "1"))));
      EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(key(w, "4"))));
      EXPECT_STREQ(G_OBJECT_TYPE_NAME(key(w, "1")), "QxRadioButton");
      for (const char* k : c.set) set_value(key(w, k), "1");
      if (c.set.size() == 2) shot_when_drawn(w, "export-options");
      if (*c.press)
        click(key(w, c.press));
      else
        close_window(w);
    });
    EXPECT_EQ(export_options_dialog(c.kind), c.result) << c.what;
    EXPECT_EQ(winstack.win_stack_depth, 0) << c.what;
    EXPECT_EQ(shown_window(c.title), nullptr) << c.what;
  }
}

// The multi-choice list on five rows through the science side's service.
class ChoiceTest : public DialogTest {
 protected:
  int run(std::vector<int>& choices, int multiple, const std::function<void(GtkWidget*, GtkWidget*)>& user) {
    later(50, [&] {
      GtkWidget* w = shown_window("Atoms");
      ASSERT_NE(w, nullptr);
      user(w, key(w, "scelte"));
    });
    int result = 0;
    interface_services().choice_dialog_service("Atoms", "C1@ C2 @N3@O4@H5", 0, multiple, choices, result,
                                               "Select atoms");
    EXPECT_EQ(winstack.win_stack_depth, 0);
    return result;
  }
  void cursor(GtkWidget* list, int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(list), path, nullptr, FALSE);
    gtk_tree_path_free(path);
    pump();
  }
};

TEST_F(ChoiceTest, PreselectedAndHighlightedRows) {
  std::vector<int> choices = {1, -1, 0, 1, 0};
  const int result = run(choices, 1, [&](GtkWidget* w, GtkWidget* list) {
    ASSERT_EQ(clist_row_count(list), 5);
    EXPECT_EQ(clist_text(list, 1), "C2");
    GdkRGBA bg;
    EXPECT_TRUE(clist_row_background(list, 1, bg));
    EXPECT_TRUE(gdk_rgba_equal(&bg, &kHighlightColour)) << "row 2 highlighted";
    EXPECT_FALSE(clist_row_background(list, 0, bg));
    for (int r = 0; r < 5; ++r) EXPECT_EQ(clist_row_selected(list, r), r == 0 || r == 3) << "row " << r + 1;
    shot_when_drawn(w, "choice-dialog");
    click(key(w, "ok"));
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(choices, (std::vector<int>{1, -1, 0, 1, 0}));
}

TEST_F(ChoiceTest, SingleSelectionRunsTheUnselectCallback) {
  std::vector<int> choices(5, 0);
  const int result = run(choices, 0, [&](GtkWidget* w, GtkWidget* list) {
    cursor(list, 2);
    EXPECT_EQ(choicestate.choices[2], 1);
    cursor(list, 3);
    EXPECT_EQ(choicestate.choices[2], 0) << "the unselect callback ran";
    EXPECT_EQ(choicestate.choices[3], 1);
    close_window(w);
  });
  EXPECT_EQ(result, 3) << "closing is Cancel";
  EXPECT_EQ(choices, (std::vector<int>{0, 0, 0, 1, 0})) << "the choices as the user left them";
}

TEST_F(ChoiceTest, OkAndAll) {
  std::vector<int> choices = {0, 0, 1, 0, 0};
  EXPECT_EQ(run(choices, 1,
                [&](GtkWidget* w, GtkWidget* list) {
                  clist_select_row(list, 4);
                  click(key(w, "all"));
                }),
            2);
  EXPECT_EQ(choices, (std::vector<int>{0, 0, 1, 0, 1}));
  EXPECT_EQ(run(choices, 1,
                [&](GtkWidget* w, GtkWidget* list) {
                  clist_unselect_row(list, 2);
                  click(key(w, "ok"));
                }),
            1);
  EXPECT_EQ(choices, (std::vector<int>{0, 0, 0, 0, 1}));
}

TEST_F(DialogTest, ListsFillSortAndRefuse) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkWidget* one = new_scrolled_clist(win, box, "Names", "names", 0);
  EXPECT_EQ(clist_fill_at_separated(one, "A@ B @C"), 3);
  EXPECT_EQ(clist_text(one, 0), "A");
  EXPECT_EQ(clist_text(one, 1), "B");
  EXPECT_EQ(clist_text(one, 2), "C");
  EXPECT_EQ(key(win, "names"), one);
  EXPECT_NE(g_object_get_data(G_OBJECT(one), "titolo"), nullptr);

  GtkWidget* two = new_scrolled_multi_clist(win, box, {"Key", "Action"}, "keys", 2);
  for (auto row : std::vector<std::vector<std::string>>{{"b", "2"}, {"a", "3"}, {"c", "1"}}) clist_append(two, row);
  clist_make_sortable(two);
  gtk_widget_show_all(win);
  pump();
  auto column0 = [&] {
    std::string s;
    for (int r = 0; r < clist_row_count(two); ++r) s += clist_text(two, r);
    return s;
  };
  GtkTreeViewColumn* key_title = gtk_tree_view_get_column(GTK_TREE_VIEW(two), 0);
  GtkTreeViewColumn* action_title = gtk_tree_view_get_column(GTK_TREE_VIEW(two), 1);
  gtk_tree_view_column_clicked(key_title);
  EXPECT_EQ(column0(), "abc") << "a title sorts ascending first";
  gtk_tree_view_column_clicked(key_title);
  EXPECT_EQ(column0(), "cba") << "then descending";
  gtk_tree_view_column_clicked(action_title);
  EXPECT_EQ(column0(), "cba") << "another title sorts ascending by its column (1, 2, 3)";
  EXPECT_EQ(clist_text(two, 0, 1), "1");
  gtk_tree_view_column_clicked(action_title);
  EXPECT_EQ(column0(), "abc");

  // A row that must not be selected is refused, and its callback never runs.
  // (A list that takes the focus selects its first row: start from none.)
  clist_unselect_all(one);
  std::vector<std::string> calls;
  clist_set_row_callback(one, [&](GtkWidget*, int row, bool on) { calls.push_back(fmt::format("{}{}", row, on)); });
  const GdkRGBA red{1, 0, 0, 1};
  clist_append_unselectable(one, &red, nullptr, "preview line\n", 3);
  EXPECT_EQ(clist_text(one, 3), "preview line ");
  EXPECT_FALSE(gtk_widget_get_can_focus(one));
  clist_select_row(one, 3);
  EXPECT_FALSE(clist_row_selected(one, 3));
  clist_select_row(one, 1);
  clist_select_row(one, 0);
  EXPECT_TRUE(clist_row_selected(one, 0));
  // One call per row whose state changed (the new row is asked first).
  EXPECT_EQ(calls, (std::vector<std::string>{"1true", "0true", "1false"}));
  clist_set_multiple(one, true);
  clist_select_row(one, 2);
  clist_unselect_all(one);
  EXPECT_EQ(calls, (std::vector<std::string>{"1true", "0true", "1false", "2true", "0false", "2false"}));
  gtk_widget_destroy(win);
}

TEST_F(DialogTest, ListChooserCallsItsHandlers) {
  std::vector<std::string> rows;
  std::vector<int> buttons;
  GtkWidget* list = list_chooser_dialog(
      "Choose", "species", {"Si", "O", "Al"}, true, [&](GtkWidget*, int row, const std::string& data) {
        rows.push_back(fmt::format("{} {}", row, data));
      },
      [&](GtkWidget* b, int data) {
        buttons.push_back(data);
        dialog_close_by_code(b, 11);
      },
      42);
  GtkWidget* w = gtk_widget_get_toplevel(list);
  EXPECT_EQ(winstack.win_stack_depth, 1);
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(w), &width, &height);
  EXPECT_EQ(height, 190);
  clist_select_row(list, 0);
  clist_select_row(list, 2);
  clist_unselect_row(list, 0);
  EXPECT_EQ(rows, (std::vector<std::string>{"0 speciessel", "2 speciessel", "0 speciesunsel"}));
  close_window(w);
  EXPECT_EQ(buttons, std::vector<int>{42});
  EXPECT_EQ(winstack.win_stack_depth, 0);
}

TEST_F(DialogTest, StringComboAndStyles) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  int position = 0;
  GtkWidget* empty = new_string_combo(box, {"Line", "Symbols", "Both"}, 0, &position);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(empty)), -1) << "initial 0 leaves it empty";
  GtkWidget* combo = new_string_combo(box, {"Line", "Symbols", "Both"}, 2, &position);
  EXPECT_EQ(gtk_widget_get_parent(combo), box);
  gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  EXPECT_STREQ(t, "Both");
  g_free(t);
  EXPECT_FALSE(gtk_combo_box_get_has_entry(GTK_COMBO_BOX(combo)));
  set_value(combo, "Symbols");
  EXPECT_EQ(position, 2);
  GtkWidget* grid = gtk_grid_new();
  EXPECT_EQ(gtk_widget_get_parent(new_string_combo(grid, {"a"}, 0, nullptr)), nullptr);

  // Colours and font of one label, each kept when another is set.
  GtkWidget* label = gtk_label_new("Cell");
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_widget_show_all(win);
  set_widget_text_colour(label, GdkRGBA{1, 0, 0, 1});
  PangoFontDescription* font = pango_font_description_from_string("Monospace Bold 14");
  set_widget_font(label, font);
  pango_font_description_free(font);
  pump();
  GdkRGBA colour;
  GtkStyleContext* ctx = gtk_widget_get_style_context(label);
  gtk_style_context_get_color(ctx, gtk_style_context_get_state(ctx), &colour);
  const GdkRGBA red_text{1, 0, 0, 1};
  EXPECT_TRUE(gdk_rgba_equal(&colour, &red_text));
  PangoFontDescription* used = nullptr;
  gtk_style_context_get(ctx, gtk_style_context_get_state(ctx), "font", &used, nullptr);
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(pango_font_description_get_size(used), 14 * PANGO_SCALE);
  EXPECT_EQ(pango_font_description_get_weight(used), PANGO_WEIGHT_BOLD);
  pango_font_description_free(used);

  GtkWidget* frame = wrapped_label_frame("A text longer than thirty columns is wrapped");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(frame)))),
               "A text longer than thirty\ncolumns is wrapped");
  gtk_widget_destroy(frame);
  gtk_widget_destroy(grid);
  gtk_widget_destroy(win);
}

}  // namespace
}  // namespace pulx
