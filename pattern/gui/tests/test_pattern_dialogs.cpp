// The pattern window's dialogs and edit modes in process under the
// display: the options dialog's availability and marker size, the
// space-group and cell choices (rows, selections, the user's symbol, the
// warnings), the limit markers' clamps.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/gui_run.h"
#include "core/message_box.h"
#include "core/gui_text.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "store/store_links.h"
#include "extraction/interval_background.h"
#include "pattern/module_arrays.h"
#include "pattern/tests/pattern_test_support.h"
#include "gui/list_routines.h"
#include "gui/toolbars.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/pattern_mouse.h"
#include "gui/testkit/gui_test.h"
#include "pattern/gui/choice_dialogs.h"
#include "pattern/gui/edit_modes.h"
#include "pattern/gui/pattern_dialogs.h"
#include "pattern/gui/pattern_gui_install.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "pattern/window/pattern_picks.h"
#include "pattern/window/pattern_picture.h"
#include "pattern/window/pattern_window_install.h"
#include "core/run_blocks.h"

namespace pulx {
namespace {

// Runs `act` from inside the dialog's nested loop (a timeout), until the
// dialog returns.
void during_dialog(std::function<void()> act) {
  auto* f = new std::function<void()>(std::move(act));
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(data);
        (*fn)();
        delete fn;
        return G_SOURCE_REMOVE;
      },
      f);
}

GtkWidget* shown_window(const char* title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::string(t) == title && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

GtkWidget* part(GtkWidget* w, const char* key) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), key)); }

// Answers the next question box "WARNING" with button n (1 Yes, 2 No).
void answer_warning_later(int n) {
  during_dialog([n] {
    GtkWidget* box = shown_window("WARNING");
    if (!box) return answer_warning_later(n);
    message_result(n);
  });
}

class PatternDialogs : public testkit::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    install_pattern_gui();
    guirun.stop_request = 0;
  }
  void TearDown() override {
    choice_dialog_hooks() = ChoiceDialogHooks{};
    reset_patedit();
    guirun.stop_request = 0;
    GuiTest::TearDown();
  }
};

TEST_F(PatternDialogs, OptionsAvailabilityAndMarkerSize) {
  struct Case {
    int stage, submode;
    std::array<int, 8> want;
  } cases[] = {
      {2, 1, {1, 0, 0, 0, 1, 1, 0, 0}},
      {2, 2, {1, 0, 0, 0, 1, 1, 0, 1}},
      {2, 3, {1, 0, 0, 0, 1, 1, 1, 1}},
      {3, 1, {1, 0, 1, 0, 1, 1, 0, 0}},
      {6, 1, {1, 1, 1, 1, 1, 1, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(option_availability(c.stage, c.submode), c.want) << c.stage << " " << c.submode;
  for (auto [spin, half] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {30, 15}})
    EXPECT_EQ(marker_half_size(spin), half) << spin;
}

TEST_F(PatternDialogs, ExtinctionRowsWithPseudoTranslation) {
  const std::vector<std::string> names = {"P - - -", "P - - - (pt)", "P 21 - -", "P 21 - - (pt)", "P n - a",
                                          "P n - a (pt)"};
  const std::vector<float> fom = {3.5f, 3.25f, 2.0f, 1.9f, 7.125f, 6.0f};
  const auto one = extinction_rows(names, fom, 1, 1), two = extinction_rows(names, fom, 1, 2);
  ASSERT_EQ(one.size(), 3u);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(one[2], "  3) P n - a          7.12");
  EXPECT_EQ(two[0], "  1) P - - - (pt)     3.25");
  EXPECT_EQ(extinction_group_number(2, 2, 1), 6);
  EXPECT_EQ(extinction_group_number(0, 1, 1), 1);
  EXPECT_EQ(extinction_group_number(4, 1, 0), 5);
  EXPECT_EQ(extinction_rows(names, fom, 0, 1)[0], "  1) P - - -             3.50");
}

TEST_F(PatternDialogs, FindSpaceGroupListsTheUsersSymbolAndTheWarnings) {
  std::vector<int> asked;
  choice_dialog_hooks().space_group_step = [&](int number) {
    asked.push_back(number);
    if (number == 6) return 0;  // an extinction group without space groups
    guitext.entry[1] = guitext_entry(std::string("P 21/c") + '\0');
    guitext.entry[2] = guitext_entry(std::string("P 21/n") + '\0');
    guitext.entry[3] = guitext_entry(std::string(1, '\0'));
    return 2;
  };
  choice_dialog_hooks().space_group_data_base = [] { return std::string("/nonexistent/Pulvixan.spg"); };
  std::string slots;
  for (const char* n : {"P - - -", "P - - - (pt)", "P 21 - -", "P 21 - - (pt)", "P n - a", "P n - a (pt)"})
    slots += fmt::format("{:<21s}", std::string(n) + "@");
  const std::vector<float> fom = {3.5f, 3.25f, 2.0f, 1.9f, 7.125f, 6.0f};
  bool first_unselected = false, warned = false, stayed = false;
  int selection = 1;
  std::string result;
  during_dialog([&] {
    GtkWidget* w = shown_window("Find space group");
    ASSERT_NE(w, nullptr);
    asked.clear();  // the groups asked for by the selections below
    GtkWidget* l1 = part(w, "extinctionlista1");
    GtkWidget* l2 = part(w, "extinctionlista2");
    EXPECT_EQ(clist_row_count(l1), 3);
    EXPECT_EQ(clist_row_count(l2), 3);
    clist_select_row(l1, 0);
    EXPECT_EQ(clist_row_count(part(w, "spacelista")), 2);
    clist_select_row(l2, 2);  // group 6: no space groups
    first_unselected = !clist_row_selected(l1, 0);
    EXPECT_EQ(clist_row_count(part(w, "spacelista")), 0);
    // OK without a space group: the warning, the dialog stays.
    during_dialog([&] {
      warned = shown_window("WARNING") != nullptr;
      message_result(1);
    });
    click(part(w, "ok"));
    stayed = shown_window("Find space group") != nullptr;
    // Cancel, then No: the dialog as it was.
    answer_warning_later(2);
    click(part(w, "cancel"));
    EXPECT_NE(shown_window("Find space group"), nullptr);
    EXPECT_EQ(guirun.stop_request, 0);
    screenshot(w, "find-space-group-pseudo");
    // The user's symbol (the data base absent: its list empty).
    set_value(part(w, "spacebutton"), "1");
    EXPECT_TRUE(gtk_widget_is_sensitive(part(w, "combo_space_user")));
    set_value(part(w, "entry_spacegroup"), "P 21/c");
    click(part(w, "ok"));
  });
  const int length = fill_space_group_lists(slots, 6, fom, selection, result);
  EXPECT_EQ(asked, (std::vector<int>{1, 6}));
  EXPECT_TRUE(first_unselected);
  EXPECT_TRUE(warned);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(result, "    P 21/c");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(selection, 0);
}

TEST_F(PatternDialogs, FindSpaceGroupRowChosenOrTheRunStopped) {
  choice_dialog_hooks().space_group_step = [](int) {
    guitext.entry[1] = guitext_entry(std::string("P n m a") + '\0');
    guitext.entry[2] = guitext_entry(std::string(1, '\0'));
    return 1;
  };
  const std::string slots = fmt::format("{:<21s}{:<21s}", "P n - a@", "P - - -@");
  int selection = 0;
  std::string result;
  during_dialog([&] {
    GtkWidget* w = shown_window("Find space group");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(part(w, "extinctionlista2"), nullptr);
    EXPECT_EQ(clist_text(part(w, "extinctionlista1"), 0), "  1) P n - a             7.12");
    clist_select_row(part(w, "extinctionlista1"), 0);
    clist_select_row(part(w, "spacelista"), 0);
    screenshot(w, "find-space-group");
    click(part(w, "ok"));
  });
  fill_space_group_lists(slots, 2, {7.125f, 1.0f}, selection, result);
  EXPECT_EQ(result, "   P n m a");
  EXPECT_EQ(selection, 1);
  // Cancel and Yes: the stop request.
  during_dialog([&] {
    answer_warning_later(1);
    click(part(shown_window("Find space group"), "cancel"));
  });
  EXPECT_EQ(fill_space_group_lists(slots, 2, {7.125f, 1.0f}, selection, result), 0);
  EXPECT_EQ(guirun.stop_request, 2);
}

TEST_F(PatternDialogs, SelectCellHandsTheShownTexts) {
  PlausibleCell c;
  c.a = 5.1234, c.b = 7.654, c.c = 9.876, c.alpha = 90, c.beta = 95.12, c.gamma = 90, c.m20_prime = 12.7, c.m20 = 20,
  c.shift = 0.01, c.nix = 0;
  const std::string row = cell_choice_row(1, c);
  EXPECT_EQ(row, "  1 5.12340  7.65400  9.87600   90.000   95.120   90.000      12    20    0.010   0");
  std::vector<std::array<std::string, 6>> handed;
  choice_dialog_hooks().apply_indexing_cell = [&](const std::array<std::string, 6>& cell) { handed.push_back(cell); };
  bool stayed = false;
  during_dialog([&] {
    GtkWidget* w = shown_window("    Plausible cell parameters    ");
    ASSERT_NE(w, nullptr);
    click(part(w, "ok"));  // no row: a beep, nothing handed over
    stayed = shown_window("    Plausible cell parameters    ") != nullptr && handed.empty();
    clist_select_row(part(w, "cell_list"), 0);
    screenshot(w, "select-cell");
    click(part(w, "ok"));
  });
  PlausibleCell d = c;
  d.a = 6.0;
  show_cell_choice_list({c, d});
  EXPECT_TRUE(stayed);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], (std::array<std::string, 6>{"5.12340", "7.65400", "9.87600", "90.000", "95.120", "90.000"}));
}

TEST_F(PatternDialogs, ReflectionsWindowBuiltOnceAndHidden) {
  show_reflection_label(" num.   h    k    l     2-theta \n\n  1)    1    1    1      20.79");
  GtkWidget* w = shown_window("Reflections");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(part(w, "hkl_label")))).substr(0, 6), " num. ");
  shot_when_drawn(w, "reflections");
  click(part(w, "cancel"));
  EXPECT_FALSE(gtk_widget_get_visible(w));
  show_reflection_label("again");
  EXPECT_EQ(shown_window("Reflections"), w);
  gtk_widget_destroy(w);
}

TEST_F(PatternDialogs, LimitMarkersClampedToTheModesLimits) {
  guirun.x_scale = 10.0f, guirun.x_offset = -10.0f;  // 2-theta t at column 10 (t - 10)
  PatternEdit& e = patedit;
  e.low_limit = 12.0, e.high_limit = 60.0;
  e.low_pixel = 20.0, e.high_pixel = 500.0;
  e.n = 3;
  struct Case {
    int index, x;
    bool upper;
    int marker;      // the marker's column afterwards (-1: as dragged)
    double value;    // the 2-theta stored
  } cases[] = {
      {2, 5, false, 20, 12.0},      // beyond the lower limit
      {2, 100, false, -1, 20.0},    // inside
      {1, 100, false, 20, 12.0},    // interval 1: on the lower limit
      {2, 600, true, 500, 60.0},    // beyond the upper limit
      {2, 300, true, -1, 40.0},
      {3, 300, true, 500, 60.0},    // interval n: on the upper limit
  };
  for (const Case& c : cases) {
    guirun.edit_index = c.index;
    drawevents.marker_low = drawevents.marker_high = c.x;
    if (c.upper)
      clamp_spin_high(c.x);
    else
      clamp_spin_low(c.x);
    const float stored = c.upper ? guirun.edit_high[static_cast<std::size_t>(c.index)]
                                 : guirun.edit_low[static_cast<std::size_t>(c.index)];
    EXPECT_NEAR(stored, c.value, 1e-4) << c.index << " " << c.x;
    EXPECT_EQ(c.upper ? drawevents.marker_high : drawevents.marker_low, c.marker < 0 ? c.x : c.marker) << c.x;
  }
  EXPECT_EQ(round_nearest(2.5), 3);
  EXPECT_EQ(round_nearest(-2.5), -3);
  EXPECT_EQ(two_theta_column(12.34), 23);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The interval mode over a table of one interval, then of three: the
// spins' sensitivity, the choice of a position, and Cancel leaving the
// table as it was; the peak mode of a later peak-list step.
TEST_F(PatternDialogs, IntervalModeSpinsAndCancelAndThePeakMode) {
  guirun.x_scale = 5.0f, guirun.x_offset = -5.0f;
  reset_intervals();
  Intervals& t = intervals;
  t.count = 3;  // the standard peak, one interval, the whole range
  t.start[1] = 15.0f, t.end[1] = 17.5f, t.start[2] = 13.5f, t.end[2] = 80.0f, t.start[3] = 13.5f, t.end[3] = 80.0f;
  const Intervals before = t;
  show_intervals_toolbar(nullptr, nullptr);
  pump();
  ASSERT_NE(patedit.intervals_low, nullptr);
  EXPECT_EQ(patedit.n, 1);
  EXPECT_FALSE(gtk_widget_get_sensitive(patedit.intervals_low));
  EXPECT_TRUE(gtk_widget_get_sensitive(patedit.intervals_high));
  EXPECT_NEAR(gtk_spin_button_get_value(GTK_SPIN_BUTTON(patedit.intervals_high)), 80.0, 1e-6);  // the top reachable
  EXPECT_EQ(drawevents.marker_low, two_theta_column(13.5));
  screenshot(main_window(), "intervals-toolbar");
  intervals_cancel(nullptr, nullptr);
  EXPECT_EQ(guirun.edit_markers, 0);
  EXPECT_EQ(std::memcmp(&before, &t, sizeof t), 0) << "the interval table changed";

  t.count = 5;  // three intervals
  t.start[3] = 30.0f, t.end[3] = 50.0f, t.start[4] = 48.0f, t.end[4] = 80.0f, t.end[2] = 32.0f;
  t.start[5] = 13.5f, t.end[5] = 80.0f;
  show_intervals_toolbar(nullptr, nullptr);
  EXPECT_EQ(patedit.n, 3);
  choose_interval(3);
  EXPECT_TRUE(gtk_widget_get_sensitive(patedit.intervals_low));
  EXPECT_FALSE(gtk_widget_get_sensitive(patedit.intervals_high));
  EXPECT_NEAR(gtk_spin_button_get_value(GTK_SPIN_BUTTON(patedit.intervals_low)), 48.0, 1e-6);
  // Typing a value in the lower spin moves its marker to that column.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(patedit.intervals_low), 47.0);
  EXPECT_EQ(drawevents.marker_low, two_theta_column(47.0));
  EXPECT_NEAR(guirun.edit_low[3], 47.0f, 1e-5);
  // The same position again changes nothing.
  gtk_widget_set_sensitive(patedit.intervals_high, TRUE);
  choose_interval(3);
  EXPECT_TRUE(gtk_widget_get_sensitive(patedit.intervals_high));
  choose_interval(2);
  EXPECT_TRUE(gtk_widget_get_sensitive(patedit.intervals_low));
  EXPECT_TRUE(gtk_widget_get_sensitive(patedit.intervals_high));
  intervals_cancel(nullptr, nullptr);

  guirun.sub_step = 2;
  show_peaks_toolbar(nullptr, nullptr);
  GtkWidget* bar = find("toolbar_Peaks");
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(toolbar_item(bar, "New Search")));
  peaks_done(nullptr, GINT_TO_POINTER(1));
  guirun.sub_step = 0;
  reset_intervals();
}

// Answers the warning box titled `title` with OK once it is shown (polled
// for at most ten seconds); `seen` tells whether it was.
void dismiss_warning_later(const char* title, bool& seen, int tries = 200) {
  during_dialog([title, &seen, tries] {
    if (shown_window(title)) {
      seen = true;
      message_result(1);
    } else if (tries > 0) {
      dismiss_warning_later(title, seen, tries - 1);
    }
  });
}

// Intervals OK on a synthetic pattern of 1401 points (10 to 80 degrees,
// step 0.05) with three intervals: interval 2 narrowed to 8 degrees is
// refused (the warning, its limits and spins back, the toolbar kept), and
// the second OK, with the limits put back, is accepted.
TEST_F(PatternDialogs, IntervalsOkRefusedAtEightDegreesThenAccepted) {
  testing_support::TempDir dir;
  testing_support::ListingCapture listing(dir);
  guirun.x_scale = 5.0f, guirun.x_offset = -5.0f;
  reset_module_arrays();
  npoints = 1401;
  alloc_conteggi(1);
  for (int i = 1; i <= npoints; ++i) {
    tth(i) = tth_corr(i) = 10.0f + 0.05f * static_cast<float>(i - 1);
    obs(i) = 100.0f;
  }
  patrange.first_tth() = 10.0f, patrange.last_tth() = 80.0f, patrange.step() = 0.05f;
  datasets.datamode = 0, datasets.neutron_data = 0;
  bind_extraction_link();
  reset_intervals();
  Intervals& t = intervals;
  t.count = 5;
  const float lo[] = {0, 15.0f, 10.0f, 30.0f, 48.0f, 10.0f}, hi[] = {0, 17.5f, 32.0f, 50.0f, 80.0f, 80.0f};
  for (int e = 1; e <= 5; ++e) {
    const auto j = static_cast<std::size_t>(e);
    t.start[j] = lo[e], t.end[j] = hi[e];
    // The points the limits fall on, as the edit turns limits into points.
    const double step = 0.05f;
    t.first_point[j] = static_cast<int>(std::trunc((double(lo[e]) - 10.0) / step + 1.5));
    t.last_point[j] = static_cast<int>(std::trunc((double(hi[e]) - 10.0) / step + 1.0));
  }
  const Intervals before = t;
  show_intervals_toolbar(nullptr, nullptr);
  pump();
  ASSERT_EQ(patedit.n, 3);
  choose_interval(2);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(patedit.intervals_high), 38.0);
  EXPECT_NEAR(guirun.edit_high[2], 38.0f, 1e-5);
  bool warned = false;
  dismiss_warning_later("warning", warned);
  intervals_ok(nullptr, nullptr);
  pump();
  EXPECT_TRUE(warned) << "no warning box";
  EXPECT_NE(std::string(msgarea.msg_text).find("You have selected the interval   2 whose range is less than    8.00 degrees : modify again"),
            std::string::npos)
      << msgarea.msg_text;
  EXPECT_TRUE(listing.has("modify again")) << "the box in the listing";
  EXPECT_EQ(guirun.edit_markers, 1) << "the Intervals toolbar stays";
  EXPECT_NEAR(guirun.edit_high[2], 50.0f, 1e-5) << "its limits put back";
  EXPECT_NEAR(gtk_spin_button_get_value(GTK_SPIN_BUTTON(patedit.intervals_high)), 50.0, 1e-5) << "the spin reloaded";
  EXPECT_EQ(t.last_point[3], before.last_point[3]);
  bool warned_again = false;
  dismiss_warning_later("warning", warned_again, 20);
  intervals_ok(nullptr, nullptr);
  pump();
  EXPECT_FALSE(warned_again) << msgarea.msg_text;
  EXPECT_EQ(guirun.edit_markers, 0) << "the second OK accepted";
  EXPECT_EQ(t.count, 5);
  for (int e = 1; e <= 5; ++e) {
    EXPECT_EQ(t.first_point[std::size_t(e)], before.first_point[std::size_t(e)]) << e;
    EXPECT_EQ(t.last_point[std::size_t(e)], before.last_point[std::size_t(e)]) << e;
  }
  reset_intervals();
  reset_module_arrays();
  bind_extraction_link();
}

// Background: Fit on interval 1 of a synthetic pattern (its six points on
// a straight line, three coefficients) changes its polynomial; Cancel puts
// the points and every polynomial back as they were on entry.
// A pattern of 1401 points from 10 to 80 degrees (a straight line of
// counts), the standard peak and two intervals (10-40 and 38-80 degrees,
// entries 2 and 3) and six background points of the first.
void background_fixture() {
  guirun.x_scale = 5.0f, guirun.x_offset = -5.0f;
  reset_module_arrays();
  npoints = 1401;
  alloc_conteggi(1);
  for (int i = 1; i <= npoints; ++i) {
    tth(i) = tth_corr(i) = 10.0f + 0.05f * static_cast<float>(i - 1);
    obs(i) = 100.0f + 2.0f * (tth(i) - 10.0f);
  }
  patrange.first_tth() = 10.0f, patrange.last_tth() = 80.0f, patrange.step() = 0.05f;
  bind_extraction_link();
  reset_intervals();
  reset_extrbgpts();
  extrbgpoly = ExtrBgPoly{};
  Intervals& t = intervals;
  t.count = 4;  // the standard peak, two intervals, the whole range
  t.start[1] = 15.0f, t.end[1] = 17.5f, t.start[2] = 10.0f, t.end[2] = 40.0f, t.start[3] = 38.0f, t.end[3] = 80.0f;
  t.start[4] = 10.0f, t.end[4] = 80.0f;
  t.first_point[2] = 1, t.last_point[2] = 601, t.first_point[3] = 561, t.last_point[3] = 1401;
  for (int b = 1; b <= 6; ++b) {
    const auto j = static_cast<std::size_t>(b);
    extrbgpts.tth[j] = 12.0f + 5.0f * static_cast<float>(b - 1);
    extrbgpts.count[j] = 100.0f + 2.0f * (extrbgpts.tth[j] - 10.0f);
    extrbgpts.entry[j] = 2;
    extrbgpts.weight[j] = 1.0f;
  }
  extrbgpts.number = 6;
  extrbgpoly.ncoef[2] = extrbgpoly.ncoef[3] = 3;
  extrbgpoly.origin[2] = 25.0f, extrbgpoly.origin[3] = 59.0f;
  extrbgpoly.coef[3][1] = 7.0f;
}

void forget_background_fixture() {
  reset_intervals();
  reset_extrbgpts();
  extrbgpoly = ExtrBgPoly{};
  reset_module_arrays();
  bind_extraction_link();
}

TEST_F(PatternDialogs, BackgroundFitThenCancelRestoresPointsAndPolynomials) {
  background_fixture();
  Intervals& t = intervals;
  const ExtrBgPts points_before = extrbgpts;
  const auto coef_before = extrbgpoly.coef;
  const auto ncoef_before = extrbgpoly.ncoef;
  show_background_toolbar(nullptr, nullptr);
  pump();
  choose_background_interval(0);
  background_fit_cb(nullptr, nullptr);
  pump();
  // The polynomial follows the line through the points.
  for (double at : {12.0, 25.0, 37.0})
    EXPECT_NEAR(background_polynomial(extrbgpoly.coef[2].data(), 3, at, 25.0), 100.0 + 2.0 * (at - 10.0), 0.05)
        << "the fit at " << at;
  screenshot(main_window(), "background-toolbar");
  background_cancel(nullptr, nullptr);
  pump();
  EXPECT_EQ(std::memcmp(&points_before, &extrbgpts, sizeof extrbgpts), 0) << "the background points changed";
  EXPECT_EQ(extrbgpoly.coef, coef_before) << "the polynomials changed";
  EXPECT_EQ(extrbgpoly.ncoef, ncoef_before);
  EXPECT_EQ(t.count, 4);
  forget_background_fixture();
}

// Entering the Background mode shows the interval it edits, a choice in
// its combo the interval chosen, and OK the whole pattern: each time
// afresh, a zoom made before left.
TEST_F(PatternDialogs, BackgroundModeShowsItsIntervalThenTheWholePattern) {
  background_fixture();
  install_pattern_window();
  // The plot's view of the intervals table, as the program binds it.
  const PlotHooks saved_hooks = plothooks;
  bind_extraction_store_links();
  // A toolbar that widens the window resizes the area: the pattern is
  // drawn again at the new size, as the program's resize route does.
  area_hooks().view_resize_redraw = [](int, int) { pattern_view_redraw(); };
  const PlotState saved_plot = plotstate;
  const DispFlags saved_flags = dispflags;
  dispflags.flags = {1, 0, 3, 0};  // a line plot, no legend
  runstate.winwidth = gtk_widget_get_allocated_width(area());
  runstate.winheight = gtk_widget_get_allocated_height(area());
  pksearch.view_first = 1, pksearch.view_last = npoints;
  plotstate.interval_view = 200;
  pattern_plot_mode(3, 1);
  pump();
  // A zoom on 50-60 degrees, as the band leaves it.
  const int H = runstate.winheight;
  const int c50 = two_theta_column(50.0), c60 = two_theta_column(60.0);
  pattern_zoom_to_area(c50, 0, c60 - c50 + 1, H);
  pump();
  ASSERT_EQ(plotstate.frozen_scale, 1);
  // The counts are a straight line and so is their background: the
  // background curve covers the observed one.
  const unsigned observed = entry_rgb(plot_colour(kPlotObserved));
  const unsigned background = entry_rgb(plot_colour(kPlotBackground));
  // The columns with the curves' colours, as 2-theta by the mapping the
  // plot drew with.
  auto drawn_range = [&](double& low, double& high) {
    int first = -1, last = -1;
    for (int x = 0; x < runstate.winwidth; ++x)
      for (int y = 0; y < runstate.winheight; ++y)
        if (pixel(x, y) == observed || pixel(x, y) == background) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    low = column_two_theta(first), high = column_two_theta(last);
    return first >= 0;
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    double low, high;  // the 2-theta range the curve must cover, no more
  } cases[] = {
      {"entry", [] { show_background_toolbar(nullptr, nullptr); }, 10.0, 40.0},
      {"interval 2 chosen", [] { gtk_combo_box_set_active(GTK_COMBO_BOX(patedit.background_combo), 1); }, 38.0, 80.0},
      {"interval 1 chosen", [] { gtk_combo_box_set_active(GTK_COMBO_BOX(patedit.background_combo), 0); }, 10.0, 40.0},
      {"OK", [] { background_ok(nullptr, nullptr); }, 10.0, 80.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    pump();
    EXPECT_EQ(plotstate.frozen_scale, 0) << "the zoom is left";
    screenshot(area(), std::string("background-") + c.what);
    double low = 0, high = 0;
    ASSERT_TRUE(drawn_range(low, high));
    // The curve's ends within two columns of the range's, 5 % of the
    // range shown beyond each end.
    const double column = 1.0 / guirun.x_scale;
    EXPECT_NEAR(low, c.low, 2 * column);
    EXPECT_NEAR(high, c.high, 2 * column);
    EXPECT_NEAR(column_two_theta(0), c.low - (c.high - c.low) / 20.0, 2 * column);
  }
  plothooks = saved_hooks;
  reset_storelinks();
  plotstate = saved_plot;
  dispflags = saved_flags;
  forget_background_fixture();
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The options dialog: Apply sends, a later Cancel keeps what it sent;
// Line leaves no marker to choose; a plot type chosen before Cancel is
// chosen again at the next opening.  The search conditions' ranges.
TEST_F(PatternDialogs, OptionsApplyCancelAndTheSearchRanges) {
  plotstate.show_observed = 1, plotstate.show_computed = 0, plotstate.show_axis = 1;
  guirun.plot_stage = 6;
  plotstate.submode = 1;
  GtkWidget* w = open_pattern_options();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(gtk_widget_get_sensitive(part(w, "check2")));
  set_value(part(w, "check2"), "1");  // Plot Computed Profile
  click(part(w, "apply"));
  EXPECT_EQ(plotstate.show_computed, 1);
  set_value(part(w, "check5"), "0");  // Plot X Axis, then Cancel
  set_value(part(w, "combo_plot_type"), "Scatter");
  EXPECT_TRUE(gtk_widget_get_sensitive(part(w, "frame_marker")));
  set_value(part(w, "marker3"), "1");
  EXPECT_EQ(gtk_frame_get_shadow_type(GTK_FRAME(gtk_widget_get_parent(part(w, "marker3")))), GTK_SHADOW_IN);
  set_value(part(w, "marker5"), "1");  // the previous one goes off and loses its frame
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(part(w, "marker3"))));
  EXPECT_EQ(gtk_frame_get_shadow_type(GTK_FRAME(gtk_widget_get_parent(part(w, "marker3")))), GTK_SHADOW_NONE);
  shot_when_drawn(w, "drawing-options");
  click(part(w, "cancel"));
  EXPECT_EQ(plotstate.show_computed, 1) << "what Apply sent stays";
  EXPECT_EQ(plotstate.show_axis, 1) << "Cancel sends nothing";
  w = open_pattern_options();
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(part(w, "combo_plot_type"))), 1);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(part(w, "marker5"))));
  set_value(part(w, "combo_plot_type"), "Line");
  EXPECT_FALSE(gtk_widget_get_sensitive(part(w, "frame_marker")));
  EXPECT_FALSE(gtk_widget_get_sensitive(part(w, "hbox_marker_size")));
  set_value(part(w, "spinsize"), "30");
  click(part(w, "ok"));
  EXPECT_EQ(patdialogs.half_size, 15);
  EXPECT_EQ(patdialogs.plot_type, 1);
  w = open_pattern_options();
  for (int m = 0; m < 6; ++m)
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(part(w, ("marker" + std::to_string(m)).c_str()))));
  click(part(w, "cancel"));
  // At stage 2 only the observed profile, the axis and the reflection marks.
  guirun.plot_stage = 2;
  w = open_pattern_options();
  for (int k = 1; k <= 8; ++k)
    EXPECT_EQ(gtk_widget_get_sensitive(part(w, ("check" + std::to_string(k)).c_str())), k == 1 || k == 5 || k == 6)
        << k;
  click(part(w, "cancel"));
  guirun.plot_stage = 0;
  reset_patdialogs();

  // "Set Search Condition" on a pattern of 5-80 degrees.
  patrange.first_tth() = 5.0f, patrange.last_tth() = 80.0f;
  w = open_search_conditions();
  ASSERT_NE(w, nullptr);
  auto range = [&](const char* key) {
    double lo = 0, hi = 0;
    gtk_spin_button_get_range(GTK_SPIN_BUTTON(part(w, key)), &lo, &hi);
    return std::pair<double, double>(lo, hi);
  };
  EXPECT_EQ(range("spinbutton1"), (std::pair<double, double>(5.0, 80.0)));
  EXPECT_EQ(range("spinbutton2"), (std::pair<double, double>(5.0, 80.0)));
  EXPECT_EQ(range("spinbutton3"), (std::pair<double, double>(0.0, 99.0)));
  EXPECT_EQ(range("spinbutton4"), (std::pair<double, double>(1.0, 150.0)));
  set_value(part(w, "spinbutton2"), "95");
  EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(part(w, "spinbutton2"))), 80.0);
  shot_when_drawn(w, "search-conditions");
  click(part(w, "cancel"));
  // "Polynomial Coefficients": 1-11.
  w = open_polynomial_coefficients();
  ASSERT_NE(w, nullptr);
  double lo = 0, hi = 0;
  gtk_spin_button_get_range(GTK_SPIN_BUTTON(part(w, "spinbutton")), &lo, &hi);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 11.0);
  shot_when_drawn(w, "polynomial");
  click(part(w, "cancel"));
}

}  // namespace
}  // namespace pulx
