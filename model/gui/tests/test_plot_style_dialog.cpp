// "Define Plot Style" under the display: the widgets driven by name, the
// sensitivities of each style, the probability codes of the scale, a
// style clicked then Cancel (configuration line 9 and the main picture's
// pixels), the close box as Cancel, OK on Polyhedra, and a screenshot of
// each style's preview (PULX_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/main_window.h"
#include "gui/testkit/gui_test.h"
#include "gui/widget_lookup.h"
#include "model/display_model.h"
#include "model/gui/plot_style_dialog.h"
#include "model/gui/viewer_interface.h"
#include "model/pick_state.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/gui/tests/viewer_fixture.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

using testkit::GuiTest;

// Drives the plot style dialog as a user would and reads the outcome from shared state: the
// dialog's working copy in plotstyledlg, the applied values in viewopt and polyset, the
// configuration file and the cairo surfaces. SetUp puts a five-atom model in the viewer, because
// the picture comparisons need something drawn. Each test opens the dialog before it looks up a
// widget, and pumps the main loop after an action so that handlers and redraws have run before the
// checks. TearDown clears the shared state so that no test inherits another's style or mode.
class PlotStyleDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    install_viewer_interface();
    reset_pick_state();
    reset_polyhedra();
    testkit::ModelFixture fx;
    fx.cell = {7.13, 8.41, 9.27, 78.3, 96.9, 104.2};
    fx.symbol = "p 1";
    fx.content = {{"c", 4}, {"o", 2}};
    const double xyz[5][3] = {{0.31, 0.42, 0.37}, {0.526, 0.42, 0.37}, {0.65, 0.598, 0.37},
                              {0.617, 0.659, 0.509}, {0.20, 0.30, 0.55}};
    for (int i = 0; i < 5; ++i) fx.atoms.push_back({i < 4 ? 1 : 2, xyz[i][0], xyz[i][1], xyz[i][2]});
    // A fatal failure inside the helper ends only the helper; this macro makes it end SetUp too.
    ASSERT_NO_FATAL_FAILURE(testkit::show_fixture_in_viewer(fx));
    pump();
  }
  void TearDown() override {
    // Cancel has to run while the window still exists. It hides the window without destroying it,
    // hence the separate destroy below.
    if (plotstyledlg.open) plotstyle_cancel(nullptr, nullptr);
    if (plotstyledlg.window) gtk_widget_destroy(plotstyledlg.window);
    plotstyledlg = PlotStyleDialog{};
    reset_polyhedra();
    viewopt.map_model = 0;
    GuiTest::TearDown();
  }
  GtkWidget* w(const char* name) { return find_widget_by_name(plotstyledlg.window, name); }
  // Style buttons are named from zero, so style 6 is the widget "5". GTK emits "toggled" only on a
  // change: choosing the style already active runs no handler.
  void choose(int style) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(std::to_string(style - 1).c_str())), TRUE);
    pump();
  }
  bool sensitive(const char* name) { return gtk_widget_get_sensitive(w(name)); }
  std::string line9() {
    std::istringstream in(testkit::read_file(config_file_in(config_folder_)));
    std::string line;
    for (int k = 0; k <= 9 && std::getline(in, line); ++k) {
    }
    return line;
  }
  // Returns a copy, so a picture taken earlier can be compared after a redraw. The flush completes
  // pending cairo drawing before the memory is read; no surface gives an empty vector.
  static std::vector<unsigned char> surface_bytes(GtkWidget* a) {
    auto* s = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(a), "offscreen"));
    if (!s) return {};
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    return std::vector<unsigned char>(
        d, d + static_cast<std::size_t>(cairo_image_surface_get_stride(s) * cairo_image_surface_get_height(s)));
  }
};

TEST_F(PlotStyleDialogTest, SensitivitiesFollowTheStyle) {
  show_plotstyle_dialog();
  pump();
  ASSERT_NE(plotstyledlg.window, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(plotstyledlg.window));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(plotstyledlg.window)), "Define Plot Style");
  GtkRequisition req{};
  gtk_widget_get_preferred_size(w("draw_area"), &req, nullptr);
  EXPECT_EQ(req.width, 200);
  EXPECT_EQ(req.height, 100);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w("2"))));  // Simple
  struct Row {
    int style;
    bool radius, probability;
  };
  for (const Row& r : {Row{8, false, true}, Row{6, true, false}, Row{1, false, false}, Row{4, true, false}}) {
    choose(r.style);
    EXPECT_EQ(plotstyledlg.work.style, r.style);
    EXPECT_EQ(sensitive("fRadius"), r.radius) << r.style;
    EXPECT_EQ(sensitive("fProbability"), r.probability) << r.style;
  }
  EXPECT_TRUE(sensitive("8"));
  plotstyle_cancel(nullptr, nullptr);
  // Set while the dialog is closed, so the second opening must pick it up and grey out the
  // polyhedra button.
  viewopt.map_model = 5;
  show_plotstyle_dialog();
  pump();
  EXPECT_FALSE(sensitive("8"));
}

TEST_F(PlotStyleDialogTest, ScaleGivesTheCodeShown) {
  show_plotstyle_dialog();
  pump();
  choose(8);
  GtkWidget* scale = w("hscale");
  // The code is 1000 plus the percentage, which must be rounded: in double precision 0.29 * 100 is
  // just below 29, and truncating would give 1028 instead of 1029.
  for (const auto& [v, code] : std::vector<std::pair<double, int>>{{0.55, 1055}, {0.57, 1057}, {0.29, 1029},
                                                                    {0.58, 1058}, {0.5, 1050}}) {
    gtk_range_set_value(GTK_RANGE(scale), v);
    pump();
    EXPECT_EQ(plotstyledlg.work.probability, code) << v;
  }
  // The radius buttons set the radius mode.
  choose(5);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w("10")), TRUE);
  pump();
  EXPECT_EQ(plotstyledlg.work.radius_mode, 2);
  EXPECT_EQ(plotstyledlg.work.style, 5);
}

TEST_F(PlotStyleDialogTest, CancelKeepsTheClickedStyleInLineNineAndThePicture) {
  const auto before = surface_bytes(area());
  ASSERT_FALSE(before.empty());
  show_plotstyle_dialog();
  pump();
  choose(6);
  choose(1);
  EXPECT_EQ(line9().substr(0, 1), "1");
  click(w("cancel"));
  EXPECT_FALSE(plotstyledlg.open);
  EXPECT_FALSE(gtk_widget_get_visible(plotstyledlg.window));
  EXPECT_EQ(viewopt.plot_style, kStyleSimple);
  EXPECT_EQ(surface_bytes(area()), before);

  // The close box acts as Cancel.
  show_plotstyle_dialog();
  pump();
  choose(7);
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops a reference on the event's window, so the event needs its own; otherwise
  // the dialog's would be lost.
  ev->any.window = static_cast<GdkWindow*>(g_object_ref(gtk_widget_get_window(plotstyledlg.window)));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
  pump();
  EXPECT_FALSE(plotstyledlg.open);
  EXPECT_EQ(viewopt.plot_style, kStyleSimple);
  EXPECT_EQ(surface_bytes(area()), before);
  // Read after the close, this shows that cancelling restores viewopt but leaves the clicked style
  // in the file.
  EXPECT_EQ(line9().substr(0, 1), "7");
}

TEST_F(PlotStyleDialogTest, OkAppliesAndPolyhedraStartTheMode) {
  show_plotstyle_dialog();
  pump();
  choose(4);
  click(w("ok"));
  EXPECT_FALSE(plotstyledlg.open);
  EXPECT_EQ(viewopt.plot_style, kStyleSticksBalls);
  show_plotstyle_dialog();
  pump();
  choose(9);
  click(w("ok"));
  // The first OK left sticks and balls, so Simple here was set by choosing polyhedra and is no
  // leftover.
  EXPECT_EQ(viewopt.plot_style, kStyleSimple);
  EXPECT_EQ(polyset.polyhedra_mode, 1);
  EXPECT_EQ(viewopt.polyhedra, 1);
}

// A screenshot of the dialog with each style's preview; the preview area
// is not blank for any style.
TEST_F(PlotStyleDialogTest, EachStylesPreview) {
  show_plotstyle_dialog();
  pump();
  for (int style = 1; style <= 9; ++style) {
    choose(style);
    const auto bytes = surface_bytes(w("draw_area"));
    ASSERT_FALSE(bytes.empty());
    std::size_t differing = 0;
    // Pixels are four bytes; the first one serves as background and only three bytes are compared,
    // leaving out the fourth, which holds no colour.
    for (std::size_t k = 4; k < bytes.size(); k += 4)
      if (std::memcmp(&bytes[k], &bytes[0], 3) != 0) ++differing;
    EXPECT_GT(differing, 50u) << style;
    shot_when_drawn(plotstyledlg.window, "plot_style_" + std::to_string(style));
  }
}

}  // namespace
}  // namespace pulx
