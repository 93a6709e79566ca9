// The viewer's tools under the display: the menu's Distances tool with two
// presses on "areagrafica" near two atoms, the Complete tool's error box,
// a dialog's atom selection ended by Cancel, the + key before and after
// "Def V", Ctrl+L with configuration line 9, the sphere report window and
// a polygon being drawn (screenshots with PULX_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/gui_text.h"
#include "core/run_blocks.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/testkit/gui_test.h"
#include "gui/tool_toolbar.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "model/display_model.h"
#include "model/geometry_readouts.h"
#include "model/gui/viewer_interface.h"
#include "model/pick_handlers.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "model/viewer_picking.h"
#include "model/viewer_services.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

using testkit::GuiTest;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// The chain of the geometry fixture with torsion 60 degrees (gemmi's
// C1-C2 distance of the stored coordinates: 1.540002 A).
constexpr double kGemmiD12 = 1.540002;

class ViewerToolsTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    install_viewer_interface();
    reset_viewer_tools();
    reset_pick_state();
    reset_sphere_list();
    reset_guitext();
    testkit::ModelFixture fx;
    fx.cell = {7.13, 8.41, 9.27, 78.3, 96.9, 104.2};
    fx.symbol = "p 1";
    fx.content = {{"c", 4}, {"o", 2}};
    const double xyz[6][3] = {{0.310000, 0.420000, 0.370000}, {0.525989, 0.420000, 0.370000},
                              {0.649606, 0.598052, 0.370000}, {0.617032, 0.658975, 0.508878},
                              {0.20, 0.30, 0.55},           {0.75, 0.30, 0.20}};
    for (int i = 0; i < 6; ++i) fx.atoms.push_back({i < 4 ? 1 : 2, xyz[i][0], xyz[i][1], xyz[i][2]});
    std::string error;
    ASSERT_TRUE(testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    reset_display_model();
    reset_atom_extras();
    ASSERT_EQ(save_atom_model(natom(), 0), 0);
    guirun.window_mode = 1;
    show_structure_in_viewer(3);
    pump();
  }
  // A press on the drawing area 2 pixels right and 1 below point i.
  void press(int i) {
    GdkEventButton ev{};
    ev.type = GDK_BUTTON_PRESS;
    ev.window = gtk_widget_get_window(area());
    ev.button = 1;
    ev.x = screenpts.screen[ux(i)][0] + 2;
    ev.y = screenpts.screen[ux(i)][1] + 1;
    gboolean handled = FALSE;
    g_signal_emit_by_name(area(), "button-press-event", &ev, &handled);
    pump();
  }
  void key(guint keyval, GdkModifierType state = static_cast<GdkModifierType>(0)) {
    GdkEventKey ev{};
    ev.type = GDK_KEY_PRESS;
    ev.window = gtk_widget_get_window(main_window());
    ev.keyval = keyval;
    ev.state = state;
    area_hooks().key_press(main_window(), &ev);
    pump();
  }
  void activate(const char* item) {
    GtkWidget* w = menu_item(item);
    ASSERT_NE(w, nullptr) << item;
    gtk_menu_item_activate(GTK_MENU_ITEM(w));
    pump();
  }
  std::string line9() {
    std::istringstream in(testkit::read_file(config_file_in(config_folder_)));
    std::string line;
    for (int k = 0; k <= 9 && std::getline(in, line); ++k) {  // line 0 is the file's first
    }
    return line;
  }
};

TEST_F(ViewerToolsTest, DistancesByTwoPressesAgreeWithGemmi) {
  ASSERT_GT(screenpts.screen[1][2], 2);
  activate("Distances");
  EXPECT_EQ(pickstate.pickmode, 12);
  EXPECT_EQ(current_toolbar(), static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(main_window()), "toolbar_g1")));
  shot_when_drawn(main_window(), "distances_tool");
  press(1);
  EXPECT_EQ(pickstate.npick, 1);
  press(2);
  const std::string s = mainwin.status_text;
  ASSERT_EQ(s.rfind(" Distance C1- C2 = ", 0), 0u) << s;
  EXPECT_NEAR(std::stod(s.substr(19)), kGemmiD12, 1e-4) << s;
  EXPECT_EQ(viewertools.crosses, 2);
  // The picks are cleared and the tool starts again.
  EXPECT_EQ(pickstate.npick, 0);
  EXPECT_EQ(pickstate.pickmode, 12);
  EXPECT_EQ(pointermode.points, 2);
  EXPECT_EQ(pointermode.picked, 0);
}

TEST_F(ViewerToolsTest, SphereReportWindow) {
  activate("Sphere");
  shot_when_drawn(main_window(), "sphere_tool");
  viewopt.sphere_radius = 2.6f;
  press(2);
  GtkWidget* w = testkit::shown_window("Distances");
  ASSERT_NE(w, nullptr);
  shot_when_drawn(w, "sphere_report");
  // C1 and C3 lie 1.54 A from C2 (their order is that of the last digits).
  const std::set<std::string> lines{guitext_line(1), guitext_line(2)};
  EXPECT_EQ(lines, (std::set<std::string>{"Distance C2 - C1 = 1.5400", "Distance C2 - C3 = 1.5400"}));
  EXPECT_EQ(guitext_line(3).rfind("Distance C2 - ", 0), 0u);  // the oxygens within 2.6 A or the end
  EXPECT_EQ(dispmodel.ndisp, dispmodel.nmodel);  // back to the asymmetric unit
  gtk_widget_destroy(w);
}

TEST_F(ViewerToolsTest, CompleteWithSixPicksShowsTheErrorAndKeepsTheTool) {
  activate("Complete");
  for (int i = 1; i <= 6; ++i) pickstate.pick[ux(i)] = i;
  pickstate.npick = 6;
  std::string text;
  testkit::later(50, [&] {
    GtkWidget* box = testkit::shown_window("Error");
    if (!box) return;
    text = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
    click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "button1")));
  });
  click(toolbar_item(find("toolbar_g1"), "OK"));
  pump();
  EXPECT_NE(text.find("You must click on three atoms at least!"), std::string::npos) << text;
  // The tool is still active: it starts again for new clicks.
  EXPECT_EQ(pickstate.pickmode, 8);
  EXPECT_EQ(viewertools.tool, "Complete");
  EXPECT_EQ(current_toolbar(), find("toolbar_g1"));
}

TEST_F(ViewerToolsTest, DialogSelectionEndedByCancel) {
  GtkWidget* dlg = gtk_window_new(GTK_WINDOW_TOPLEVEL);  // the stand-in "lsq_dlg"
  g_object_set_data(G_OBJECT(main_window()), "lsq_dlg", dlg);
  begin_atom_selection(main_window(), 2, 2);
  EXPECT_FALSE(gtk_widget_get_sensitive(dlg));
  EXPECT_EQ(viewertools.selection_kind, 2);
  EXPECT_EQ(pickstate.pickmode, 23);
  press(3);
  EXPECT_EQ(pickstate.npick, 1);
  click(toolbar_item(find("toolbar_g1"), "Cancel"));
  pump();
  EXPECT_EQ(viewertools.selection_kind, 0);
  EXPECT_TRUE(gtk_widget_get_sensitive(dlg));
  g_object_set_data(G_OBJECT(main_window()), "lsq_dlg", nullptr);
  gtk_widget_destroy(dlg);
}

TEST_F(ViewerToolsTest, PlusKeyOnlyAfterDefV) {
  const Mat3 v0 = viewxform.matrix;
  key(GDK_KEY_plus);
  EXPECT_EQ(viewxform.matrix, v0);
  push_toolbar(main_window(), "Rotate");
  click(toolbar_item(find("toolbar_Rotate"), "Def V"));
  EXPECT_EQ(pickstate.pickmode, 22);
  press(2);
  press(3);
  EXPECT_EQ(viewertools.vector_defined, 1);
  EXPECT_EQ(pickstate.vector_atoms[0], 2);
  EXPECT_EQ(pickstate.vector_atoms[1], 3);
  const auto s2 = screenpts.screen[2], s3 = screenpts.screen[3], s1 = screenpts.screen[1];
  key(GDK_KEY_plus);
  EXPECT_NE(viewxform.matrix, v0);
  EXPECT_LE(std::hypot(screenpts.screen[2][0] - s2[0], screenpts.screen[2][1] - s2[1]), 1.0);
  EXPECT_LE(std::hypot(screenpts.screen[3][0] - s3[0], screenpts.screen[3][1] - s3[1]), 1.0);
  for (int k = 0; k < 20; ++k) key(GDK_KEY_plus);
  EXPECT_GT(std::hypot(screenpts.screen[1][0] - s1[0], screenpts.screen[1][1] - s1[1]), 3.0);
}

TEST_F(ViewerToolsTest, CtrlLTogglesTheLabelsIntoLine9) {
  const int before = viewopt.labels;
  key(GDK_KEY_l, GDK_CONTROL_MASK);
  EXPECT_EQ(viewopt.labels, 1 - before);
  std::istringstream in(line9());
  std::vector<int> f;
  for (int v; in >> v;) f.push_back(v);
  ASSERT_EQ(f.size(), 7u) << line9();
  EXPECT_EQ(f[6], 1 - before);
  // BeepTog rewrites line 9 with seven numbers.
  GtkWidget* beep = find_widget_by_name(main_window(), "BeepTog");
  ASSERT_NE(beep, nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(beep), !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(beep)));
  pump();
  std::istringstream in2(line9());
  f.clear();
  for (int v; in2 >> v;) f.push_back(v);
  ASSERT_EQ(f.size(), 7u) << line9();
  EXPECT_EQ(f[3], cfgstate.beep);
}

TEST_F(ViewerToolsTest, PolygonBeingDrawnHidesTheEnclosedAtoms) {
  activate("To hide");
  EXPECT_EQ(pickstate.polyactive, 1);
  // A square around point 1 only.
  const int x = screenpts.screen[1][0], y = screenpts.screen[1][1];
  for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{-6, -6}, {6, -6}, {6, 6}, {-6, 6}}) {
    GdkEventButton ev{};
    ev.type = GDK_BUTTON_PRESS;
    ev.window = gtk_widget_get_window(area());
    ev.button = 1;
    ev.x = x + dx;
    ev.y = y + dy;
    gboolean handled = FALSE;
    g_signal_emit_by_name(area(), "button-press-event", &ev, &handled);
  }
  pump();
  EXPECT_EQ(pickstate.npoly, 4);
  screenshot(area(), "polygon_drawn");
  click(toolbar_item(find("toolbar_g1"), "Close Polygon"));
  pump();
  EXPECT_LT(dispmodel.radius[1], 0.0f);
  for (int i = 2; i <= 6; ++i) EXPECT_GT(dispmodel.radius[ux(i)], 0.0f) << i;
}

}  // namespace
}  // namespace pulx
