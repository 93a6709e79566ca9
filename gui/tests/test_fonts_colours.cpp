// Settings > Fonts & Colors: the font page, the palette panel, the visual
// panel, and the modal colour choosers, driven through their widgets with
// the configuration file read back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/colour_palette.h"
#include "gui/colour_table.h"
#include "gui/drawing_target.h"
#include "gui/fonts_dialog.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/testkit/gui_test.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

using testkit::GuiTest;
using testkit::later;
using testkit::shown_window;

TEST(FontLabels, FamilyOfEachNameForm) {
  struct Case {
    const char* name;
    const char* label;
  } cases[] = {
      {"*", "to be set"},
      {"", "to be set"},
      {"ab", "to be set"},
      {"-adobe-helvetica-medium-r-normal--12-*", "helvetica"},
      {"-misc-fixed%20wide-medium-r-normal--13-*", "fixed wide"},
      {"-nofamily", "(nil)"},
      {"DejaVu Sans Mono 12", "DejaVu Sans Mono"},
  };
  for (const Case& c : cases) EXPECT_EQ(font_family_label(c.name), c.label) << c.name;
}

class FontsColoursTest : public GuiTest {
 protected:
  std::vector<std::string> config() {
    std::vector<std::string> lines;
    EXPECT_TRUE(read_config_lines(lines));
    return lines;
  }
  GtkWidget* d(const char* key) { return find_widget_by_name(fontsdlg.dialog, key); }
  void open() {
    ASSERT_TRUE(find_gui_handler("fonts_colours_dialog"));
    (*find_gui_handler("fonts_colours_dialog"))(nullptr, nullptr);
    ASSERT_NE(fontsdlg.dialog, nullptr);
    ASSERT_TRUE(gtk_widget_get_visible(fontsdlg.dialog));
  }
  void page(GtkWidget* p) {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(fontsdlg.notebook),
                                  gtk_notebook_page_num(GTK_NOTEBOOK(fontsdlg.notebook), p));
  }
  std::string label(const char* key) { return gtk_label_get_text(GTK_LABEL(d(key))); }
  static std::string error_after(const std::function<void()>& action) {
    return testkit::box_text_after("Error", 1, action);
  }
  unsigned preview_pixel(int x, int y) {
    GtkWidget* area = palette_widget("drawingarea1");
    auto* s = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(area), "offscreen"));
    return surface_pixel(s, x, y);
  }
  static unsigned working_rgb(int colour) {
    const auto& c = palette.working[static_cast<std::size_t>(colour)];
    return (static_cast<unsigned>(c[0] / 257) << 16) | (static_cast<unsigned>(c[1] / 257) << 8) |
           static_cast<unsigned>(c[2] / 257);
  }
};

TEST_F(FontsColoursTest, ConfiguredNamesAreLabelledByTheirFamily) {
  cfgstate.font_fixed_name = "*";
  cfgstate.font_proportional_name = "-adobe-helvetica-medium-r-normal--12-*";
  open();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(fontsdlg.dialog)), "Pulvixan: Select Font");
  EXPECT_EQ(label("fnamen"), "to be set");
  EXPECT_EQ(label("fnamep"), "helvetica");
  EXPECT_STREQ(gtk_font_chooser_get_preview_text(GTK_FONT_CHOOSER(fontsdlg.chooser)), "Selected font for Pulvixan");
  shot_when_drawn(fontsdlg.dialog, "fonts-page");
}

TEST_F(FontsColoursTest, ApplyWithoutAFontChangesNothing) {
  open();
  const std::string fixed = cfgstate.font_fixed_name, prop = cfgstate.font_proportional_name;
  const std::vector<std::string> before = config();
  page(fontsdlg.font_page);
  gtk_font_chooser_set_font(GTK_FONT_CHOOSER(fontsdlg.chooser), "");
  EXPECT_EQ(error_after([&] { click(d("apply")); }), "You must specify a font name!");
  EXPECT_EQ(cfgstate.font_fixed_name, fixed);
  EXPECT_EQ(cfgstate.font_proportional_name, prop);
  EXPECT_EQ(config(), before);
  // OK with the refusal keeps the dialog open.
  EXPECT_EQ(error_after([&] { click(d("okay")); }), "You must specify a font name!");
  EXPECT_TRUE(gtk_widget_get_visible(fontsdlg.dialog));
}

TEST_F(FontsColoursTest, NonProportionalFontIsStoredAndUsed) {
  open();
  click(d("fspacingnp"));
  ASSERT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d("fspacingnp"))));
  gtk_font_chooser_set_font(GTK_FONT_CHOOSER(fontsdlg.chooser), "DejaVu Sans Mono 12");
  const int width_before = gfxserver.char_width_fixed;
  click(d("apply"));
  EXPECT_EQ(cfgstate.font_fixed_name, "DejaVu Sans Mono 12");
  const std::vector<std::string> lines = config();
  ASSERT_GT(lines.size(), 7u);
  EXPECT_EQ(lines[7], "DejaVu Sans Mono 12");
  const std::string backup = testkit::read_file(cfgstate.fonts_backup_path);
  EXPECT_EQ(backup.rfind("DejaVu Sans Mono 12\n", 0), 0u) << backup;
  EXPECT_EQ(label("fnamen"), "DejaVu Sans Mono");
  ASSERT_NE(gfxserver.font_fixed, nullptr);
  gchar* now = pango_font_description_to_string(gfxserver.font_fixed);
  EXPECT_STREQ(now, "DejaVu Sans Mono 12");
  g_free(now);
  // The drawing's fixed width is measured in the new font.
  PangoFontDescription* want = pango_font_description_from_string("DejaVu Sans Mono 12");
  PangoLayout* layout = gtk_widget_create_pango_layout(main_window(), "c");
  pango_layout_set_font_description(layout, want);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  pango_font_description_free(want);
  EXPECT_EQ(gfxserver.char_width_fixed, w) << "was " << width_before;
  EXPECT_TRUE(gtk_widget_get_visible(fontsdlg.dialog)) << "Apply leaves it open";
  click(d("cancel"));
  EXPECT_FALSE(gtk_widget_get_visible(fontsdlg.dialog));
}

TEST_F(FontsColoursTest, DisplayPageStoresTheVisualChoice) {
  palette.visuals_differ_override = 1;
  cfgstate.best_visual = 1;
  open();
  page(fontsdlg.display_page);
  GtkWidget* toggle = d("toggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_NE(std::string(gtk_button_get_label(GTK_BUTTON(toggle))).find("the best available one"), std::string::npos);
  click(toggle);
  EXPECT_NE(std::string(gtk_button_get_label(GTK_BUTTON(toggle))).find("system default visual!"), std::string::npos);
  click(d("okay"));
  EXPECT_FALSE(gtk_widget_get_visible(fontsdlg.dialog));
  EXPECT_EQ(cfgstate.change_code, 4);
  std::istringstream line9(config()[9]);
  std::vector<int> fields;
  for (int v; line9 >> v;) fields.push_back(v);
  ASSERT_GE(fields.size(), 5u);
  EXPECT_EQ(fields[4], 0);
}

TEST_F(FontsColoursTest, VisualPanelOnTheVirtualDisplay) {
  // The virtual display may offer a deeper visual than the system one:
  // the label case is shown here as when both are the same.
  palette.visuals_differ_override = 0;
  open();
  page(fontsdlg.display_page);
  EXPECT_EQ(label("visual_type"), "TRUE_COLOR");
  EXPECT_EQ(label("required"), "256");
  EXPECT_EQ(label("allocated"), "256");
  EXPECT_EQ(label("bestlabel"), "Your visual is best available visual!");
  shot_when_drawn(fontsdlg.dialog, "display-page");
}

TEST_F(FontsColoursTest, ApplyOnColoursWithTheFourthPalette) {
  ASSERT_EQ(cfgstate.current_scheme, 2);
  open();
  page(fontsdlg.colours_page);
  shot_when_drawn(fontsdlg.dialog, "colours-page");
  click(palette_widget("Palette n. 4"));
  EXPECT_EQ(palette.chosen_palette, 3);
  click(d("apply"));
  EXPECT_EQ(cfgstate.current_scheme, 3);
  EXPECT_EQ(config()[16], "3 2");
  const ColourScheme& s = cfgstate.schemes[3];
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(colourtab.entries[static_cast<std::size_t>(i)].red, s.base[static_cast<std::size_t>(i)][0] * 257) << i;
    EXPECT_EQ(colourtab.entries[static_cast<std::size_t>(i)].blue, s.base[static_cast<std::size_t>(i)][2] * 257) << i;
  }
  EXPECT_EQ(working_rgb(5), colourtab.entries[5].pixel) << "the panel shows the new scheme";
}

TEST_F(FontsColoursTest, PaletteRowsSpinsAndPreview) {
  gfxserver.object_count = 3;
  gfxserver.object_names = {"Pb", "S", "O"};
  open();
  GtkWidget* list = palette_widget("lista");
  ASSERT_EQ(clist_row_count(list), 17);
  EXPECT_EQ(clist_text(list, 3), "Ghost atoms");
  EXPECT_EQ(palette_row_slot(3, 3), 8);
  EXPECT_EQ(clist_text(list, 16), "Mark Peak");
  EXPECT_EQ(palette_row_slot(16, 3), 21);
  clist_select_row(list, 3);
  EXPECT_EQ(palette.selected_object, 8);

  // Base colours 0-2 are fixed: their spins are grey.
  for (int c = 0; c < 16; ++c) {
    click(palette_widget(std::to_string(c).c_str()));
    EXPECT_EQ(gtk_widget_get_sensitive(palette_widget("spinred")) != 0, c >= 3) << c;
  }
  // An edit of colour 3 changes the working colour.
  click(palette_widget("3"));
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(palette_widget("spinred")), 17);
  EXPECT_EQ(palette.working[3][0], 17 * 257);

  // "Plot Observed" (row 3 + 5) shows the pattern picture: the X axis in
  // slot 17's colour.
  for (int r = 0; r < clist_row_count(list); ++r)
    if (clist_text(list, r) == "Plot Observed") clist_select_row(list, r);
  EXPECT_EQ(palette.selected_object, 13);
  const unsigned axis = working_rgb(gfxserver.object_colours[17]);
  EXPECT_EQ(preview_pixel(10, 130), axis);
  EXPECT_EQ(preview_pixel(100, 130), axis);
  screenshot(palette_widget("drawingarea1"), "pattern-preview");
  // "Labels" goes back to the structure: the cell edge, no axis.
  for (int r = 0; r < clist_row_count(list); ++r)
    if (clist_text(list, r) == "Labels") clist_select_row(list, r);
  EXPECT_EQ(preview_pixel(47, 10), working_rgb(gfxserver.object_colours[11]));
  EXPECT_NE(preview_pixel(100, 130), axis == 0xffffffu ? 0u : axis);
}

TEST_F(FontsColoursTest, SelectNewColorGivesTheIndexResetOrCancel) {
  struct Case {
    const char* button;
    int toggle;
    int result;
  } cases[] = {{"ok.xpm", 5, 5}, {"reset.xpm", 5, -2}, {"cancel.xpm", 5, -1}};
  for (const Case& c : cases) {
    later(80, [&] {
      GtkWidget* w = shown_window("Select new color");
      ASSERT_NE(w, nullptr);
      click(widget_by_name(w, std::to_string(c.toggle).c_str()));
      if (std::string(c.button) == "ok.xpm") shot_when_drawn(w, "select-new-color");
      click(widget_by_name(w, c.button));
    });
    int result = 99, reset = 99;
    select_colour_service(result, reset);
    EXPECT_EQ(result, c.result) << c.button;
    EXPECT_EQ(reset, c.result == -2 ? 1 : 0) << c.button;
    EXPECT_EQ(shown_window("Select new color"), nullptr);
    EXPECT_EQ(winstack.win_stack_depth, 0);
  }
}

TEST_F(FontsColoursTest, ChooseObjectColoursCancelOrOk) {
  const std::array<int, 25> scheme_before = cfgstate.schemes[2].object_colours;
  std::array<int, 10> colours{4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const std::array<int, 10> original = colours;
  later(80, [&] {
    GtkWidget* w = shown_window("Select new color");
    ASSERT_NE(w, nullptr);
    GtkWidget* list = widget_by_name(w, "lista");
    EXPECT_EQ(clist_text(list, 0), "first");
    EXPECT_EQ(clist_text(list, 2), "Ghost atoms");
    click(widget_by_name(w, "9"));
    click(widget_by_name(w, "cancel.xpm"));
  });
  EXPECT_EQ(choose_object_colours("first@second", colours), 1);
  EXPECT_EQ(colours, original);
  EXPECT_EQ(cfgstate.schemes[2].object_colours, scheme_before);
  // OK: the first item takes colour 9; "Ghost atoms" (row 2) colour 14.
  later(80, [&] {
    GtkWidget* w = shown_window("Select new color");
    ASSERT_NE(w, nullptr);
    click(widget_by_name(w, "9"));
    clist_select_row(widget_by_name(w, "lista"), 2);
    click(widget_by_name(w, "14"));
    click(widget_by_name(w, "ok.xpm"));
  });
  EXPECT_EQ(choose_object_colours("first@second", colours), 0);
  EXPECT_EQ(colours[0], 9);
  EXPECT_EQ(colours[1], 5);
  EXPECT_EQ(cfgstate.schemes[2].object_colours[8], 14);
  EXPECT_EQ(viewopt.object_colours[8], 14);
}

}  // namespace
}  // namespace pulx
