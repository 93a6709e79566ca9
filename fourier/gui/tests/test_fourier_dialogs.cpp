// The Fourier Synthesis, Tables and Restart dialogs under the display,
// driven by their widgets on a PbSO4 store written from the structure
// fixture (exact structure factors) and opened in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/view_blocks.h"
#include "fourier/display_map.h"
#include "fourier/gui/fourier_dialogs.h"
#include "fourier/tests/display_map_store.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbar_stack.h"
#include "gui/widget_lookup.h"
#include "model/stage_dialog_services.h"
#include "model/geometry_tables.h"
#include "model/info_services.h"
#include "model/structure_model.h"
#include "labelling/cluster_service.h"
#include "model/regroup.h"
#include "gui/toolbars.h"
#include "model/display_model.h"
#include "model/structure_drawing.h"
#include "model/gui/viewer_interface.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include <cstring>

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::GuiTest;
using testkit::later;
using testkit::shown_window;
using testkit::when_shown;

class FourierDialogsTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    reset_fourier_dialogs();
    install_fourier_dialogs();
    dir_ = fs::temp_directory_path() / ("pulx_fourier_dialogs_" + std::to_string(::getpid()));
    ASSERT_EQ(fouriertest::open_fixture_store("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4", dir_, fx_),
              "");
    here_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) {
      fs::current_path(here_);
      reset_fourier_dialogs();
      fourierservice = FourierService{};
      fouriertest::close_fixture_store();
      fs::remove_all(dir_);
    }
    GuiTest::TearDown();
  }
  std::string listing() {
    io::flush_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  GtkWidget* key(GtkWidget* w, const char* name) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), name)); }
  void activate(const char* item) {
    GtkWidget* w = menu_item(item);
    ASSERT_NE(w, nullptr) << item;
    gtk_menu_item_activate(GTK_MENU_ITEM(w));
    pump();
  }
  double distance(const std::array<float, 5>& p, const testkit::FixtureAtom& a) {
    const float s[3] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
    const float q[3] = {p[0], p[1], p[2]};
    return testkit::nearest_image_distance(q, s);
  }
  testkit::StructureFixture fx_;
  fs::path dir_, here_;
};

// Refine > Fourier on PbSO4 without O3: "Fobs - Fcalc", 3 peaks, Go; the
// choice answered All.  The first peak offered is O3.
TEST_F(FourierDialogsTest, DifferenceMapFromTheDialogFindsO3) {
  fouriertest::set_fixture_model(fx_, {2});
  install_viewer_interface();
  guirun.window_mode = 1;
  reset_display_model();
  show_structure_in_viewer(3);
  pump();
  activate("Fourier");
  GtkWidget* w = shown_window("Fourier Synthesis");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(key(w, "info"))), " 4 atoms in current model");
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(key(w, "add"))), 5);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(key(w, "radiof[2]")), "QxRadioButton");
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(key(w, "check_weight")), "QxCheckButton");
  set_value(key(w, "radiof[2]"), "1");
  set_value(key(w, "add"), "3");
  shot_when_drawn(w, "fourier-dialog");
  bool answered = false;
  when_shown("Select peaks to accept", [&](GtkWidget* c) {
    shot_when_drawn(c, "new-peaks-choice");
    answered = true;
    click(key(c, "all"));
  });
  click(key(w, "button1"));
  pump();
  EXPECT_TRUE(answered);
  EXPECT_FALSE(gtk_widget_get_visible(w));
  EXPECT_EQ(fourierrec.map_type, 3);
  EXPECT_EQ(fourierrec.peaks, 3);
  ASSERT_FALSE(displaymap.offered.empty());
  const double d = distance(displaymap.offered[0], fx_.atoms[2]);
  EXPECT_LT(d, 0.35);
  for (const auto& p : displaymap.offered)
    for (std::size_t a = 0; a < fx_.atoms.size(); ++a)
      if (a != 2) EXPECT_GE(distance(p, fx_.atoms[a]), 0.6);
  const std::string text = listing();
  EXPECT_NE(text.find("***   A Fourier map with (Fo - Fc) coefficients   ***"), std::string::npos);
  EXPECT_NE(text.find(" ***   has been required   ***"), std::string::npos);
  EXPECT_NE(text.find("Number of used reflections: "), std::string::npos);
  EXPECT_NE(text.find("  new peak(s) found"), std::string::npos);
  EXPECT_EQ(toolbarstack.slots[static_cast<std::size_t>(toolbarstack.depth)], "toolbar_four");
  EXPECT_EQ(natom(), 4 + static_cast<int>(displaymap.offered.size()));
  pump();
  screenshot(area(), "new-peaks-stars");
  // The toolbar's OK: the unlabelled peaks are asked about; Cancel stays,
  // OK discards them and goes back to the main toolbar.
  install_cluster_service();
  GtkWidget* ok = toolbar_item(find("toolbar_four"), "OK");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(testkit::box_text_after("Warning", 2, [&] { click(ok); }),
            "3 new peaks not labelled.  OK to discard them?");
  EXPECT_EQ(natom(), 7);
  EXPECT_EQ(toolbarstack.slots[static_cast<std::size_t>(toolbarstack.depth)], "toolbar_four");
  EXPECT_EQ(testkit::box_text_after("Warning", 1, [&] { click(ok); }),
            "3 new peaks not labelled.  OK to discard them?");
  EXPECT_EQ(natom(), 4);
  EXPECT_EQ(toolbarstack.depth, 0);
  clusterservice = ClusterService{};
  std::cout << "From the dialog: the first new peak " << d << " A from O3\n";
}

// Info > Summary: the browser "General informations" on the store.
TEST_F(FourierDialogsTest, BrowserShowsTheSummary) {
  fouriertest::set_fixture_model(fx_, {});
  bool seen = false;
  when_shown("General informations", [&](GtkWidget* b) {
    seen = true;
    shot_when_drawn(b, "browser-summary");
    testkit::close_window(b);
  });
  EXPECT_EQ(BrowserV2(1), 0);
  for (int i = 0; i < 100 && !seen; ++i) {
    pump();
    g_usleep(20000);
  }
  EXPECT_TRUE(seen);
  std::ifstream in(dir_ / "tmp.tmp");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" Space Group Symbol : P n m a"), std::string::npos) << text;
}

// Go without touching the radios, the first time: a 2Fo - Fc map.
TEST_F(FourierDialogsTest, FirstGoMakesTwoFoMinusFc) {
  fouriertest::set_fixture_model(fx_, {});
  activate("Fourier");
  GtkWidget* w = shown_window("Fourier Synthesis");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(key(w, "add"))), 5);
  // The map may offer no peak (no dialog): the poll then ends by itself.
  when_shown("Select peaks to accept", [this](GtkWidget* c) { click(key(c, "cancel")); }, 250);
  click(key(w, "button1"));
  pump();
  EXPECT_EQ(fourierrec.map_type, 2);
  EXPECT_NE(listing().find("***   A Fourier map with (2Fo - Fc) coefficients   ***"), std::string::npos);
}

// The Fourier types as shown: each radio label is given at least its
// text's Pango width, and its text ends clear of the frame around the
// types ("2*Fobs - Fcalc" was drawn flush against the frame's line).
TEST_F(FourierDialogsTest, EachFourierTypeHasRoomInsideItsFrame) {
  fouriertest::set_fixture_model(fx_, {});
  activate("Fourier");
  GtkWidget* w = shown_window("Fourier Synthesis");
  ASSERT_NE(w, nullptr);
  shot_when_drawn(w, "fourier-types");
  GtkWidget* frame = key(w, "frame1");
  ASSERT_NE(frame, nullptr);
  const int frame_width = gtk_widget_get_allocated_width(frame);
  const char* texts[3] = {"Observed", "2*Fobs - Fcalc", "Fobs - Fcalc"};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "radiof[" + std::to_string(i) + "]";
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(key(w, name.c_str())));
    ASSERT_TRUE(GTK_IS_LABEL(label)) << name;
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), texts[i]);
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), &ink, &logical);
    EXPECT_GT(logical.width, 20) << texts[i];
    EXPECT_GE(gtk_widget_get_allocated_width(label), logical.width) << texts[i] << ": the label is cut";
    // The text starts at the label's left (x-align 0): its end in the
    // frame's coordinates, and the room left before the frame's line.
    int x = 0, y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(label, frame, 0, 0, &x, &y));
    const int room = frame_width - (x + std::max(ink.x + ink.width, logical.width));
    EXPECT_GE(room, 4) << texts[i] << " ends " << room << " px from the frame's right edge";
  }
}

// Tables: the distance frame follows Distances and Angles; OK with
// Distances 1.0-1.8 shows the S-O bonds in the browser "Tables".
TEST_F(FourierDialogsTest, TablesDialog) {
  fouriertest::set_fixture_model(fx_, {});
  activate("Tables");
  GtkWidget* w = shown_window("Select Tables to produce");
  ASSERT_NE(w, nullptr);
  GtkWidget* frame = key(w, "frameDist");
  EXPECT_FALSE(gtk_widget_get_sensitive(frame));
  set_value(key(w, "Atoms"), "1");
  EXPECT_FALSE(gtk_widget_get_sensitive(frame));
  set_value(key(w, "Distances"), "1");
  EXPECT_TRUE(gtk_widget_get_sensitive(frame));
  set_value(key(w, "Angles"), "1");
  set_value(key(w, "Distances"), "0");
  EXPECT_TRUE(gtk_widget_get_sensitive(frame));
  set_value(key(w, "Angles"), "0");
  EXPECT_FALSE(gtk_widget_get_sensitive(frame));
  EXPECT_DOUBLE_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(key(w, "minspin"))), 0.2);
  EXPECT_DOUBLE_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(key(w, "maxspin"))), 1.7);
  set_value(key(w, "Atoms"), "0");
  set_value(key(w, "Distances"), "1");
  set_value(key(w, "minspin"), "1.0");
  set_value(key(w, "maxspin"), "1.8");
  shot_when_drawn(w, "tables-dialog");
  std::string title, text;
  interface_services().text_window_service = [&](const char* t, const char* file, int) {
    title = t;
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return 0;
  };
  click(key(w, "ok_button"));
  pump();
  EXPECT_FALSE(gtk_widget_get_visible(w));
  EXPECT_EQ(title, "Tables");
  EXPECT_NE(text.find("S1"), std::string::npos) << text;
  EXPECT_NE(text.find("O1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pb1"), std::string::npos) << "no Pb-O bond within 1.8 A";
  // The next opening resets the choices.
  activate("Tables");
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(key(w, "Distances"))));
  EXPECT_DOUBLE_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(key(w, "maxspin"))), 1.7);
}

// Tables OK with Distances 1.0-1.8 on alpha-quartz: the browser "Tables"
// holds the two Si-O bond lengths gemmi gives
// (tools/oracles/quartz_si_o_bonds.py: 1.604 and 1.613 A).
TEST_F(FourierDialogsTest, TablesOfQuartzHoldItsSiOBonds) {
  ASSERT_EQ(set_space_group("p 31 2 1"), 0);
  cellmet.a = cellmet.b = 4.9134f;
  cellmet.c = 5.4052f;
  cellmet.alpha = cellmet.beta = 90.0f;
  cellmet.gamma = 120.0f;
  specmet.setup_flag = -1;
  setup_cell_metric();
  testkit::StructureFixture q;
  q.atoms = {{"s", 0.4697, 0.0, 0.0}, {"o", 0.4135, 0.2669, 0.1191}};
  fouriertest::set_fixture_model(q, {});
  for (std::size_t i = 1; i <= 2; ++i) atomlabels[i].fill(' ');
  std::memcpy(atomlabels[1].data(), "Si1", 3);
  std::memcpy(atomlabels[2].data(), "O1", 2);
  activate("Tables");
  GtkWidget* w = shown_window("Select Tables to produce");
  ASSERT_NE(w, nullptr);
  set_value(key(w, "Distances"), "1");
  set_value(key(w, "minspin"), "1.0");
  set_value(key(w, "maxspin"), "1.8");
  std::string title, text;
  interface_services().text_window_service = [&](const char* t, const char* file, int) {
    title = t;
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return 0;
  };
  click(key(w, "ok_button"));
  pump();
  EXPECT_EQ(title, "Tables");
  EXPECT_NE(text.find("1.604"), std::string::npos) << text;
  EXPECT_NE(text.find("1.613"), std::string::npos) << text;
  EXPECT_NE(text.find("Si1"), std::string::npos) << text;
}

// Restart: no stored set gives the warning only; Go without a row (or
// after unselecting it) does nothing; row 2 with 0 cycles runs restart(2, 0).
TEST_F(FourierDialogsTest, RestartDialog) {
  std::string notice;
  interface_services().timed_message = [&](const char*, const char* t, int, int) { notice = t; };
  activate("Explore other trials");
  EXPECT_EQ(notice, "Cannot restart. No trials stored");
  EXPECT_EQ(shown_window("Restart conditions"), nullptr);

  std::vector<std::pair<int, int>> runs;
  fourierservice.run = [&](int trial, int cycles) {
    runs.push_back({trial, cycles});
    return 0;
  };
  const float fom[5] = {1.0f, 0.9f, 0.8f, 0.2f, 3.0f};
  const std::string text = restart_trial_line(1, 11, fom, 7, false) + restart_trial_line(2, 12, fom, 8, true);
  interface_services().restart_trials_dialog(text, 20, 2);
  GtkWidget* w = shown_window("Restart conditions");
  ASSERT_NE(w, nullptr);
  GtkWidget* list = key(w, "listaTrials");
  ASSERT_EQ(clist_row_count(list), 2);
  EXPECT_EQ(clist_text(list, 1).substr(0, 9), "2  (   12");
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(key(w, "ncycl"))), 20);
  shot_when_drawn(w, "restart-dialog");
  click(key(w, "button1"));
  EXPECT_TRUE(gtk_widget_get_visible(w));
  clist_select_row(list, 0);
  pump();
  EXPECT_EQ(selected_trial(), 1);
  clist_unselect_row(list, 0);
  pump();
  click(key(w, "button1"));
  EXPECT_TRUE(gtk_widget_get_visible(w));
  EXPECT_TRUE(runs.empty());
  clist_select_row(list, 1);
  set_value(key(w, "ncycl"), "0");
  pump();
  click(key(w, "button1"));
  pump();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::pair<int, int>{2, 0}));
  EXPECT_FALSE(gtk_widget_get_visible(w));
  EXPECT_EQ(guirun.menu_state, 5);
  EXPECT_TRUE(gtk_widget_get_sensitive(menu_item("Fourier")));
}

// A stage code ending in 1 gives 100 cycles, shown as given.
TEST_F(FourierDialogsTest, RestartDefaultOfAHundredCycles) {
  const float fom[5] = {1.0f, 0.9f, 0.8f, 0.2f, 3.0f};
  show_restart_dialog(main_window(), restart_trial_line(1, 11, fom, 7, false), 100, 1);
  GtkWidget* w = shown_window("Restart conditions");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(key(w, "ncycl"))), 100);
}

}  // namespace
}  // namespace pulx

#include "core/testkit/job_run.h"
#include <unistd.h>

namespace pulx {
namespace {

// The headline's road end to end: the measured PbSO4 road in batch leaves
// pbso4.bin (skipped without ../shared/data/real); its model less the
// oxygen on the general position is stored; the program under the
// display waits in %menu; Refine > Fourier, "Fobs - Fcalc", 3 peaks, Go,
// the choice answered All, the new-peaks toolbar's OK answered OK (the
// unlabelled peaks discarded), Exit.  (Where the offered peaks lie is
// checked in process: DisplayMapStore.MeasuredPbSO4DifferenceMap....)
TEST(FourierEndToEnd, DifferenceMapOfTheMeasuredStoreFromTheMenus) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here";
  const std::string road =
      testkit::pattern_job_start("pbso4",
                                 "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\n"
                                 "rang 10 160 0.025\njump\nalph\n",
                                 pattern) +
      "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%menu\n%end\n";
  const testkit::JobRun r = testkit::run_job(road);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  std::vector<std::uint8_t> bytes = r.file_bytes("pbso4.bin");
  const fs::path dir = fs::temp_directory_path() / ("pulx_fourier_e2e_" + std::to_string(::getpid()));
  float site[3] = {0, 0, 0};
  int model_atoms = 0;
  {
    fs::remove_all(dir);
    ASSERT_EQ(fouriertest::open_store_bytes(bytes, "pbso4", dir), "");
    int n = 0, bonds = 0;
    ASSERT_EQ(load_coordinates_list(n, 1, bonds), 0);
    const int oxygen = fouriertest::species_number("o");
    int kept = 0;
    bool removed = false;
    for (int i = 1; i <= n; ++i) {
      const std::size_t from = static_cast<std::size_t>(i);
      const auto& c = atomlist.coord[from];
      const float y = c[1] - std::floor(c[1]);
      const bool general = std::fabs(y - 0.25f) > 0.05f && std::fabs(y - 0.75f) > 0.05f;
      if (atomlist.code[from] == 0) continue;  // a peak the viewer's commit drops
      if (!removed && std::abs(atomlist.code[from]) / 100 == oxygen && general) {
        site[0] = c[0], site[1] = c[1], site[2] = c[2];
        removed = true;
        continue;
      }
      const std::size_t to = static_cast<std::size_t>(++kept);
      atomlist.coord[to] = c;
      atomlist.code[to] = atomlist.code[from];
      atomlist.serial[to] = atomlist.serial[from];
      atomlist.disp[to] = atomlist.disp[from];
      atomlabels[to] = atomlabels[from];
    }
    ASSERT_TRUE(removed);
    model_atoms = kept;
    natom() = kept;
    ASSERT_EQ(save_atom_model(kept, 0), 0);
    ASSERT_EQ(store_coordinates_list(kept, 0), 0);
    fouriertest::close_fixture_store();
    std::ifstream in(dir / "pbso4.bin", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  testkit::RunOptions g;
  g.binary_files["pbso4.bin"] = bytes;
  g.keep_display = true;
  g.timeout_seconds = 120;
  g.config_files["Pulvixanfonts.bu"] = "Monospace 10\nSans 10\n*\n";
  g.gui_script =
      "timeout 60\n"
      "continue-until userwait\n"
      "click mainwindow Fourier\n"
      "wait \"Fourier Synthesis\"\n"
      "set \"Fourier Synthesis\" radiof[2] 1\n"
      "set \"Fourier Synthesis\" add 3\n"
      "click \"Fourier Synthesis\" button1\n"
      "wait \"Select peaks to accept\"\n"
      "click \"Select peaks to accept\" all\n"
      "click mainwindow toolbar_four/OK\n"
      "answer \"Warning\" 1\n"
      "sleep 300\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const testkit::JobRun gui = testkit::run_job("%job pbso4\n%structure pbso4\n%menu\n%end\n", g);
  ASSERT_FALSE(gui.timed_out) << gui.console;
  EXPECT_GE(gui.find_listing("***   A Fourier map with (Fo - Fc) coefficients   ***"), 0) << gui.listing_text();
  EXPECT_GE(gui.find_listing(" ***   has been required   ***"), 0);
  EXPECT_GE(gui.find_listing("Number of used reflections: "), 0);
  EXPECT_GE(gui.find_listing("  new peak(s) found"), 0);
  EXPECT_GE(gui.find_listing("  new peak(s) accepted"), 0);
  EXPECT_GE(gui.find_listing("FINAL RESULTS"), 0);
  EXPECT_EQ(gui.exit_status, 0) << gui.console;
  EXPECT_EQ(gui.last_listing_line(), "  Pulvixan ends ok      ");
  fs::remove_all(dir);
  std::cout << "End to end: the difference map of the " << model_atoms << "-atom model from the menus, the peaks kept "
            << "and discarded by the toolbar (site of the deleted oxygen " << site[0] << " " << site[1] << " " << site[2]
            << ")\n";
}

}  // namespace
}  // namespace pulx
