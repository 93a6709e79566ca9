// The Rietveld window in process: a fixture fills `rietpar` (phase 1 of a
// small orthorhombic model, values with more than six decimals), the
// science calls are spies, and the window's real widgets are driven by
// their keys.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/view_blocks.h"
#include "gui/gfx_server.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "model/restraints.h"
#include "model/viewer_services.h"
#include "rietveld/rietveld_blocks.h"
#include "store/pattern_lists.h"
#include "rietveld/window/rietveld_dialogs.h"
#include "rietveld/window/rietveld_window.h"

namespace pulx {
namespace {

using testkit::GuiTest;
using testkit::later;
using testkit::shown_window;

// Fixture for the window tests. SetUp fills the global `rietpar` and installs counting hooks,
// open() builds the window over that block, and TearDown destroys what is left before it resets
// the globals. A test that needs other start values sets them between SetUp and open(), since the
// widgets are filled when the window opens.
class RietWindowTest : public GuiTest {
 protected:
  // Raised by the `go` and `end_session` hooks from SetUp. A test that installs its own `go` hook
  // must count for itself.
  int go_calls = 0, end_calls = 0;
  // Copy of the block taken by open() just before the window is built. It includes whatever the
  // test changed after SetUp, and it serves both as the reference for "unchanged" checks and as
  // the way back between rounds of a loop.
  RietPar before{};

  void SetUp() override {
    GuiTest::SetUp();
    // A return or a failed assertion in the base SetUp does not stop this one, so the state has to
    // be asked for here, before anything touches the widgets.
    if (HasFatalFailure() || IsSkipped()) return;
    // Window state, hooks, blocks and background dialog state are globals that outlive a test.
    // They go back to their start values first, and the model below is then written over the
    // defaults.
    reset_rietwin();
    reset_rietwin_hooks();
    reset_rietveld_blocks();
    rietveld_defaults();
    bgdialog = BackgroundDialogState{};
    RietPar& r = rietpar;
    r.crystal_system = 3;
    // The values carry more digits than the entries show. Reading a shown text back would
    // therefore change the stored number, which is what the bit-for-bit test relies on: 0.0001234
    // shown with six decimals would come back as 0.000123.
    const float cell[6] = {8.4823456f, 5.3981234f, 6.9587654f, 90.0f, 90.0f, 90.0f};
    // The block's accessors count from 1 and take the phase last, while the C array counts from 0.
    for (int k = 1; k <= 6; ++k) r.prof.cell(k, 1) = cell[k - 1];
    const float prof[8] = {1.2345678f, 0.0123456f, 0.0001234f, 0.0212345f, -0.0198765f, 0.0123456f, 0.1234567f,
                           0.00123456789f};
    for (int k = 1; k <= 8; ++k) r.prof.profile(k, 1) = prof[k - 1];
    r.glob.zero() = 0.0312345678f;
    r.glob.profile_code(1) = 4;
    r.glob.background_type = 1;
    r.glob.n_background_coeff = 6;
    r.opts.background_origin = 85.0f;
    // One plane with G1 = 1 and no refinement is the case that Go turns into "no preferred
    // orientation", so a plain go() on this model leaves the plane count at 0.
    r.prof.n_po_planes(1) = 1;
    r.prof.po_g1(1, 1) = 1.0f;
    r.prof.po_hkl(1, 1, 1) = 0, r.prof.po_hkl(2, 1, 1) = 0, r.prof.po_hkl(3, 1, 1) = 1;
    // Each atom and parameter gets its own value, so a mixed-up index shows: atom 1, parameter 1
    // holds 0.1334567 and atom 3, parameter 5 holds 0.4203701. Atoms past the sixth keep what the
    // defaults gave them.
    for (int a = 1; a <= 6; ++a)
      for (int m = 1; m <= 5; ++m) r.prof.atom_par(m, a, 1) = 0.1234567f * float(a) + 0.01f * float(m);
    // Both hooks capture the fixture, so they must be gone before it is. TearDown resets them for
    // that reason.
    rietwin_hooks().go = [this] { ++go_calls; };
    rietwin_hooks().end_session = [this] { ++end_calls; };
  }

  void TearDown() override {
    // The pointer is null when the test has closed the window itself. Tests that destroy the
    // window by hand must clear `rietwin.window`, or it would be destroyed a second time here.
    if (rietwin.window) gtk_widget_destroy(rietwin.window);
    if (atomic_parameters_dialog) gtk_widget_destroy(atomic_parameters_dialog);
    atomic_parameters_dialog = nullptr;
    forget_constraints_dialog();
    forget_restraints_dialog();
    viewopt.saved_picks = {};
    reset_rietwin();
    reset_rietwin_hooks();
    GuiTest::TearDown();
  }

  // Builds the text the window takes: n atom labels and then the space group, with "@" after each
  // item. With n = 1 this is "Pb1@P n m a@", with n = 0 just "P n m a@". Labels repeat after six,
  // so atoms 1, 7 and 13 are all Pb1. The call returns with the window up, unlike
  // create_rietveld_window, which stays in its own loop.
  void open(int n = 6, const std::string& sg = "P n m a") {
    static const char* const labels[6] = {"Pb1", "S1", "O1", "O2", "O3", "O4"};
    std::string text;
    for (int a = 0; a < n; ++a) text += std::string(labels[a % 6]) + "@";
    text += sg + "@";
    // Taken before the window exists, so that a change made while the widgets are being filled
    // would also show up in the comparisons.
    before = rietpar;
    open_rietveld_window_shell(main_window(), &rietpar, text, n);
    pump();
  }
  static GtkWidget* w(const char* key) { return riet_widget(key); }
  static std::string text(const char* key) { return entry_text(w(key)); }
  // Asks for the effective state, which counts the parents: a widget on a greyed page is
  // insensitive even when its own flag is on. A null widget counts as insensitive.
  static bool sensitive(GtkWidget* x) { return x && gtk_widget_is_sensitive(x); }
  void go() { rietveld_go_clicked(rietwin.window); }
  // Answers the next box titled `title` with button 1 and keeps its text.
  void answer(const std::string& title, std::string& out) {
    // Must be called before the action that raises the box, because that action does not return
    // until the box is answered. `out` is captured by reference and has to live until the timer
    // has run.
    later(50, [title, &out] {
      GtkWidget* box = shown_window(title);
      ASSERT_NE(box, nullptr) << title;
      // The text is read before the click, since the click closes the box.
      out = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
      // Line breaks become blanks, so the expected strings do not depend on where the message is
      // wrapped.
      for (char& c : out)
        if (c == '\n') c = ' ';
      click(widget_by_name(box, "button1"));
    });
  }
};

// Compares the stored bytes with no tolerance. A value that went through its shown text fails:
// 0.0312345678 and 0.031235 are close, but not the same bits.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(RietWindowTest, TheShellHoldsTheEightPagesAndShowsThePhase) {
  open();
  ASSERT_NE(rietwin.window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(rietwin.window)), "Rietveld Refinement");
  EXPECT_EQ(g_object_get_data(G_OBJECT(main_window()), "rietveld_window"), rietwin.window);
  GtkWidget* nb = w("notebook");
  ASSERT_NE(nb, nullptr);
  std::vector<std::string> tabs;
  for (int k = 0; k < gtk_notebook_get_n_pages(GTK_NOTEBOOK(nb)); ++k)
    tabs.push_back(gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(nb), gtk_notebook_get_nth_page(GTK_NOTEBOOK(nb), k)));
  EXPECT_EQ(tabs, (std::vector<std::string>{"General", "Cell", "Background", "Zero & scale", "Profile", "Structure",
                                             "P.O.", "Auto"}));
  for (const char* k : {"page0", "page1", "page2", "page3", "page4", "rietveld_go", "rietveld_cancel", "vbox"})
    EXPECT_NE(w(k), nullptr) << k;
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w("string_space"))), "Space Group: P n m a");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w("label_info"))), " 6 atoms in current model ");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w("infoback"))), "Function type: Polynomial\nNumber of coefficients: 6\n");
  // The first fill pads a cell length to twelve characters, while the zero shift and the profile
  // entries come without blanks. Damping factors have four decimals in a width of ten.
  EXPECT_EQ(text("a:"), "    8.482346");
  EXPECT_EQ(text("Zero"), "0.031235");
  EXPECT_EQ(text("entryprof7"), "0.001235");
  EXPECT_EQ(text("entrydamp2"), "    1.0000");
  // One plane row (the block holds one); the G2 widgets of plane 1 hidden.
  EXPECT_TRUE(gtk_widget_get_visible(w("oggetto10")));
  EXPECT_FALSE(gtk_widget_get_visible(w("oggetto20")));
  EXPECT_FALSE(gtk_widget_get_visible(w("entryG21")));
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(w("ncycles"))), 10);
  // `win_stack_depth` is the index of the topmost window, and 0 means that no window is on the
  // stack.
  EXPECT_EQ(winstack.win_stack[std::size_t(winstack.win_stack_depth)], rietwin.window);
  EXPECT_EQ(guirun.rietveld_window, 1);
  // Line search: the damping widgets grey.
  EXPECT_FALSE(sensitive(w("framedamp0")));
  EXPECT_FALSE(sensitive(w("entrydamp6")));
  shot_when_drawn(rietwin.window, "general");
  // Page 0 is already drawn above. A notebook draws just its current page, so the others have to
  // be selected before their picture is taken.
  for (int p = 1; p < 8; ++p) {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), p);
    shot_when_drawn(rietwin.window, fmt::format("page{}", p));
  }
}

// Go compares an entry with the stored value at the precision shown and writes it only when the
// two differ there. Without that, opening the window and pressing Go would round the whole cell
// and profile to six decimals.
TEST_F(RietWindowTest, AnEntryNotEditedOrRetypedLeavesItsFieldBitForBit) {
  open();
  set_value(w("b:"), text("b:"));  // the same six-decimal text typed again
  go();
  EXPECT_EQ(go_calls, 1);
  for (int k = 1; k <= 6; ++k) EXPECT_TRUE(same_bits(rietpar.prof.cell(k, 1), before.prof.cell(k, 1))) << k;
  for (int k = 1; k <= 8; ++k) EXPECT_TRUE(same_bits(rietpar.prof.profile(k, 1), before.prof.profile(k, 1))) << k;
  EXPECT_TRUE(same_bits(rietpar.glob.zero(), before.glob.zero()));
  // An edit reaches the block.
  set_value(w("a:"), "8.5");
  go();
  EXPECT_FLOAT_EQ(rietpar.prof.cell(1, 1), 8.5f);
  // The longest leading number.
  set_value(w("Zero"), "  0.05xyz");
  go();
  EXPECT_FLOAT_EQ(rietpar.glob.zero(), 0.05f);
}

// What the Cell page must tie or lock for one value of `crystal_system`.
struct CellCase {
  int system;
  std::vector<std::string> tied;       // length keys reading " = a"
  std::vector<int> editable_angles;    // 0 alpha, 1 beta, 2 gamma
};

TEST_F(RietWindowTest, TheCellPageFollowsTheCrystalSystem) {
  // Systems 4 and 5 tie b to a, and system 6 ties both b and c. System 1 leaves the three angles
  // free, system 2 just beta, and from 3 on the angles are locked.
  const CellCase cases[] = {
      {1, {}, {0, 1, 2}}, {2, {}, {1}}, {3, {}, {}}, {4, {"b:"}, {}}, {5, {"b:"}, {}}, {6, {"b:", "c:"}, {}}};
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.system);
    rietpar.crystal_system = c.system;
    // 7 is a value the check boxes do not write, so any store into b's flag would be noticed.
    rietpar.ref.flag(cell_slot(2), 1) = 7;  // b's flag: left alone when tied
    open();
    for (const char* k : {"b:", "c:"}) {
      const bool tied = std::find(c.tied.begin(), c.tied.end(), k) != c.tied.end();
      EXPECT_EQ(text(k) == " = a", tied) << k;
      EXPECT_EQ(gtk_editable_get_editable(GTK_EDITABLE(w(k))), !tied) << k;
    }
    static const char* const angles[3] = {"alpha:", "beta:", "gamma:"};
    for (int j = 0; j < 3; ++j) {
      const bool free = std::find(c.editable_angles.begin(), c.editable_angles.end(), j) != c.editable_angles.end();
      EXPECT_EQ(gtk_editable_get_editable(GTK_EDITABLE(w(angles[j]))), free) << angles[j];
      // The check boxes are numbered through: 0 to 2 belong to the lengths, 3 to 5 to the angles.
      EXPECT_EQ(sensitive(w(fmt::format("checkcell{}", 3 + j).c_str())), free) << angles[j];
    }
    if (!c.tied.empty()) {
      EXPECT_EQ(rietwin.length_colour[1], kRietBlue);
      // a turns blue together with the lengths that hang on it.
      EXPECT_EQ(rietwin.length_colour[0], kRietBlue);
      set_value(w("a:"), "8.0");
      // Ticking a's box also ticks the boxes of the lengths tied to it: b for systems 4 to 6, c
      // for system 6 alone.
      set_value(w("checkcell0"), "1");
      EXPECT_TRUE(toggle_on(w("checkcell1")));
      EXPECT_EQ(toggle_on(w("checkcell2")), c.system == 6);
      go();
      // b's entry reads " = a", which is no number. Go takes the new a for it instead, so typing
      // 8.0 into a gives b = 8.0 too.
      EXPECT_FLOAT_EQ(rietpar.prof.cell(2, 1), 8.0f);
      // The tie is shown in b's box but not stored: only a's flag becomes 1.
      EXPECT_EQ(rietpar.ref.flag(cell_slot(2), 1), 7) << "b's flag left alone";
      EXPECT_EQ(rietpar.ref.flag(cell_slot(1), 1), 1);
      if (c.system == 6) {
        EXPECT_FLOAT_EQ(rietpar.prof.cell(3, 1), 8.0f);
        shot_when_drawn(rietwin.window, "cubic");
      }
    }
    // The next round opens the window again within the same test, so the old one has to go
    // completely: widget, pointer and stack entry. The block is then put back to its state before
    // this round's edits.
    gtk_widget_destroy(rietwin.window);
    rietwin.window = nullptr;
    reset_winstack();
    rietpar = before;
  }
}

// Go drops the single plane only when both conditions hold: G1 is 1 and its refine box is off. A
// G1 of 1.2, or a ticked box at 1.0, keeps the plane.
TEST_F(RietWindowTest, OnePlaneOfG1OneNotRefinedIsNoPreferredOrientation) {
  struct Case {
    const char* g1;
    bool check;
    int planes;
  } cases[] = {{"1.0", false, 0}, {"1.2", false, 1}, {"1.0", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.g1);
    rietpar.prof.po_g1(1, 1) = float(std::stod(c.g1));
    open();
    set_value(w("checkG11"), c.check ? "1" : "0");
    go();
    EXPECT_EQ(rietpar.prof.n_po_planes(1), c.planes);
    gtk_widget_destroy(rietwin.window);
    rietwin.window = nullptr;
    reset_winstack();
    // The first case leaves no plane in the block. Restoring the copy brings the one plane back
    // for the next case.
    rietpar = before;
  }
}

TEST_F(RietWindowTest, ADampingAbove100IsCappedAndShownAgain) {
  open();
  // Damping entries count from 0 and the block from 1, so "entrydamp2" belongs to damping(3). 250
  // is stored as 100, and the entry is rewritten to show what was stored.
  set_value(w("entrydamp2"), "250");
  go();
  EXPECT_FLOAT_EQ(rietpar.damping(3), 100.0f);
  EXPECT_EQ(text("entrydamp2"), "  100.0000");
}

TEST_F(RietWindowTest, ATextThatIsNotANumberIsNeverStored) {
  // "0" and "-1" do read as numbers, but a cell length must be greater than 0, so they are refused
  // with the same message as "abc".
  for (const char* bad : {"abc", "0", "-1"}) {
    SCOPED_TRACE(bad);
    open();
    set_value(w("a:"), bad);
    // A valid edit next to the bad one. Go checks the entries before it stores anything, so this
    // value must not reach the block either as long as a: is wrong.
    set_value(w("Zero"), "0.5");
    std::string box;
    answer("Error", box);
    go();
    EXPECT_EQ(box, "You must specify a numeric value for a:");
    EXPECT_EQ(go_calls, 0);
    EXPECT_EQ(std::memcmp(&rietpar, &before, sizeof rietpar), 0) << "the block unchanged";
    EXPECT_TRUE(gtk_widget_get_visible(rietwin.window));
    // Cancel: the field keeps its value, the others reach the block, the stage ends.
    rietveld_window_cancel();
    EXPECT_TRUE(same_bits(rietpar.prof.cell(1, 1), before.prof.cell(1, 1)));
    EXPECT_FLOAT_EQ(rietpar.glob.zero(), 0.5f);
    EXPECT_EQ(end_calls, 1);
    // Each round ends one session. The counter goes back to 0 so that the check above holds for
    // the next text as well.
    end_calls = 0;
    rietpar = before;
  }
}

// Entries are stored on Cancel, while the cell and zero check boxes are read only by Go. The
// profile check boxes write their flag at the moment they are toggled, so theirs survives.
TEST_F(RietWindowTest, CancelLosesAToggleButKeepsAnEntry) {
  open();
  set_value(w("checkcell0"), "1");
  set_value(w("check_zero"), "1");
  set_value(w("c:"), "7.1");
  // "m1" is the second profile parameter: widget keys count from 0, slots from 1.
  set_value(w("m1"), "1");  // a profile check stores at once
  EXPECT_EQ(rietpar.ref.flag(profile_slot(2), 1), 1);
  rietveld_window_cancel();
  EXPECT_EQ(rietpar.ref.flag(cell_slot(1), 1), 0);
  EXPECT_EQ(rietpar.glob.refine_zero, 0);
  EXPECT_FLOAT_EQ(rietpar.prof.cell(3, 1), 7.1f);
  EXPECT_EQ(rietpar.ref.flag(profile_slot(2), 1), 1);
  EXPECT_EQ(end_calls, 1);
  EXPECT_EQ(rietwin.window, nullptr);
  EXPECT_EQ(winstack.win_stack_depth, 0);
  EXPECT_EQ(g_object_get_data(G_OBJECT(main_window()), "rietveld_window"), nullptr);
}

// Needs no window, so it runs without the fixture. The parser skips leading blanks, takes sign,
// fraction and exponent, and ignores the rest: "1.5e3x" gives 1500. "inf" and "nan" are refused,
// and "0x1A" stops at the x and gives 0.
TEST(RietWindowNumbers, TheLongestLeadingNumber) {
  struct Case {
    const char* text;
    bool number;
    double value;
  } cases[] = {{"  8.48", true, 8.48},   {"1.5e3x", true, 1500.0}, {"-.5", true, -0.5}, {"+2", true, 2.0},
               {"7 = a", true, 7.0},     {"abc", false, 0},        {"", false, 0},      {" = a", false, 0},
               {"inf", false, 0},        {"nan", false, 0},        {".", false, 0},     {"0x1A", true, 0.0}};
  for (const Case& c : cases) {
    double v = -99;
    EXPECT_EQ(leading_number(c.text, v), c.number) << c.text;
    if (c.number) EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
  // Both sides are compared as they look with six decimals. 8.4823456 shows as 8.482346, so that
  // number counts as equal and 8.482347 as an edit.
  EXPECT_FALSE(differs_at_precision(8.4823456f, 8.482346));
  EXPECT_TRUE(differs_at_precision(8.4823456f, 8.482347));
}

TEST_F(RietWindowTest, ThePatternWindowAndBack) {
  open();
  // The window is hidden and taken off the stack but not destroyed. rietveld_back() can therefore
  // show the same widget again, with its entries as they were, and put it back on the stack.
  show_pattern_window_clicked(nullptr, GINT_TO_POINTER(1));
  EXPECT_FALSE(gtk_widget_get_visible(rietwin.window));
  EXPECT_EQ(winstack.win_stack_depth, 0);
  rietveld_back();
  EXPECT_TRUE(gtk_widget_get_visible(rietwin.window));
  EXPECT_EQ(winstack.win_stack[std::size_t(winstack.win_stack_depth)], rietwin.window);
  // "Modify Background" waits for the pattern window's background editing.
  std::string box;
  answer("Pulvixan", box);
  click(w("Modify Background"));
  EXPECT_EQ(box, "Modify Background: not available in this build");
  EXPECT_TRUE(gtk_widget_get_visible(rietwin.window));
}

TEST_F(RietWindowTest, CancelClosesTheDialogsAboveFirst) {
  open();
  // The constraints dialog replaces the window on top of the stack. Cancel has to take it off
  // first, or the stack would not come down to 0.
  constraints_clicked(nullptr, rietwin.window);
  ASSERT_EQ(winstack.win_stack[std::size_t(winstack.win_stack_depth)], constraints_dialog());
  rietveld_window_cancel();
  // The dialog is hidden, not destroyed, so it can still be asked for its state here. The print
  // options dialog below is destroyed together with the window.
  EXPECT_FALSE(gtk_widget_get_visible(constraints_dialog()));
  EXPECT_EQ(winstack.win_stack_depth, 0);
  EXPECT_EQ(end_calls, 1);
  // A greying dialog goes with the window.
  open();
  print_options_clicked();
  rietveld_window_cancel();
  EXPECT_EQ(print_options_dialog, nullptr);
  EXPECT_EQ(end_calls, 2);
}

TEST_F(RietWindowTest, CancelLeavesTheNestedLoop) {
  std::string labels = "Pb1@P n m a@";
  // create_rietveld_window runs a loop of its own and returns only when the window is closed, so
  // the click on Cancel must be scheduled before the call.
  later(100, [] { click(riet_widget("rietveld_cancel")); });
  create_rietveld_window(main_window(), &rietpar, labels, 1);
  EXPECT_EQ(end_calls, 1);
  EXPECT_EQ(rietwin.window, nullptr);
  EXPECT_EQ(winstack.win_stack_depth, 0);
  // The level must be back at 0, which shows that the nested loop has ended and left no mark
  // behind.
  EXPECT_EQ(rietwin.loop_level, 0);
}

// The radio buttons write `le_bail` at once, without Go. Page index 5 is the Structure page, and
// its switch on the Auto page goes grey with it and comes back when the first radio is chosen
// again.
TEST_F(RietWindowTest, LeBailGreysTheStructurePageAndItsAutoSwitch) {
  open();
  set_value(w("radioleb1"), "1");
  EXPECT_EQ(rietpar.prof.le_bail(1), 1);
  GtkWidget* nb = w("notebook");
  EXPECT_FALSE(sensitive(gtk_notebook_get_nth_page(GTK_NOTEBOOK(nb), 5)));
  EXPECT_FALSE(gtk_widget_get_sensitive(w("page4")));
  EXPECT_FALSE(sensitive(w("Refinement of structure")));
  set_value(w("radioleb0"), "1");
  EXPECT_TRUE(sensitive(w("Refinement of structure")));
}

TEST_F(RietWindowTest, TheAutoPageShowsTheBlock) {
  // Set before open(), so this checks that the page reads the block. The toggles further down
  // check the other direction.
  rietpar.auto_profile = 1;
  open();
  EXPECT_TRUE(toggle_on(w("Refinement of profile")));
  GtkWidget* nb = w("notebook");
  // With an automatic refinement on, pages 1 to 6 are grey, and so is the cycles frame on the
  // General page. "frameFC" stays usable.
  for (int p = 1; p <= 6; ++p) EXPECT_FALSE(sensitive(gtk_notebook_get_nth_page(GTK_NOTEBOOK(nb), p))) << p;
  EXPECT_FALSE(sensitive(w("frame_cycles")));
  EXPECT_TRUE(sensitive(w("frameFC")));
  // The two switches may be on together. The pages stay grey until both are off, so switching off
  // just one of them changes its own field and nothing else.
  set_value(w("Refinement of structure"), "1");
  EXPECT_FALSE(sensitive(w("frame_cycles")));
  set_value(w("Refinement of profile"), "0");  // the other is still on: nothing changes
  EXPECT_FALSE(sensitive(w("frame_cycles")));
  EXPECT_EQ(rietpar.auto_profile, 0);
  EXPECT_EQ(rietpar.auto_structure, 1);
}

TEST_F(RietWindowTest, NoAtomInThePhase) {
  // With no labels the text starts directly with the space group, which must still be found.
  open(0);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w("label_info"))), " 0 atoms in current model ");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w("string_space"))), "Space Group: P n m a");
  EXPECT_EQ(clist_row_count(w("SelAtoms")), 0);
}

TEST_F(RietWindowTest, GoRunsTheScienceAndReloadsTheWidgets) {
  open();
  // Runs inside go(), in the place of the calculation. While it runs the window is hidden, the
  // `rietveld_window` flag is 0, and in the toolbar Stop is usable and BACK is not.
  rietwin_hooks().go = [this] {
    ++go_calls;
    EXPECT_FALSE(gtk_widget_get_visible(rietwin.window));
    EXPECT_EQ(guirun.rietveld_window, 0);
    GtkWidget* bar = find("toolbar_Rietveld");
    // The toolbar checks apply only when the main window has this toolbar.
    if (bar) {
      EXPECT_TRUE(gtk_widget_get_sensitive(toolbar_item(bar, "Stop")));
      EXPECT_FALSE(gtk_widget_get_sensitive(toolbar_item(bar, "BACK")));
    }
    // Stands for refined results. Go must fill the widgets from the block again after the hook
    // returns, so these values have to appear in the entry, the check box and the atom list.
    rietpar.prof.cell(1, 1) = 8.4799f;
    rietpar.ref.flag(cell_slot(1), 1) = 1;
    rietpar.ref.flag(atom_slot(1, 1), 1) = 1;
    rietpar.ref.flag(atom_slot(1, 4), 1) = 1;
    // A flag of -1 still lists the parameter as refined: what counts is that it is not 0.
    rietpar.ref.flag(atom_slot(3, 5), 1) = -1;
  };
  go();
  EXPECT_EQ(go_calls, 1);
  EXPECT_EQ(text("a:"), "8.479900");
  EXPECT_TRUE(toggle_on(w("checkcell0")));
  GtkWidget* list = w("SelAtoms");
  // Atoms without a flag get no row, so two of the six are listed: atom 1 with parameters 1 and 4,
  // and atom 3 with parameter 5.
  ASSERT_EQ(clist_row_count(list), 2);
  EXPECT_EQ(clist_text(list, 0), "Pb1: x, B[iso]");
  EXPECT_EQ(clist_text(list, 1), "O1: Occ.");
  EXPECT_TRUE(gtk_widget_get_visible(rietwin.window));
  EXPECT_EQ(guirun.rietveld_window, 1);
  if (GtkWidget* bar = find("toolbar_Rietveld")) EXPECT_FALSE(gtk_widget_get_sensitive(toolbar_item(bar, "Stop")));
}

TEST_F(RietWindowTest, ProfileFunctionGreysTheMixingRow) {
  open();
  // A Gaussian peak has no mixing parameter, so its entry, check box and labels go grey. The
  // function's code is stored as soon as the radio button is set.
  set_value(w("Gaussian"), "1");
  EXPECT_EQ(rietpar.glob.profile_code(1), 2);
  for (const char* k : {"entryprof0", "m0", "labelmix2", "Mixing: "}) EXPECT_FALSE(sensitive(w(k))) << k;
  set_value(w("Pearson VII"), "1");
  EXPECT_EQ(rietpar.glob.profile_code(1), 1);
  EXPECT_TRUE(sensitive(w("entryprof0")));
}

// Dialogs.

TEST_F(RietWindowTest, PrintOptions) {
  // The value 2 shows as both the row and its second check box being on. With the row off, the
  // second box is cleared and greyed, and 0 is stored.
  rietpar.opts.print_correlation = 2;
  rietpar.opts.print_all_parameters = 1;
  open();
  print_options_clicked();
  GtkWidget* d = print_options_dialog;
  ASSERT_NE(d, nullptr);
  // The options dialogs leave the window visible but grey, in contrast to the constraints and
  // restraints dialogs, which hide it.
  EXPECT_FALSE(gtk_widget_get_sensitive(rietwin.window));
  GtkWidget* row = find_widget_by_name(d, "Print correlation matrix");
  GtkWidget* last = find_widget_by_name(d, "lastprint1");
  EXPECT_TRUE(toggle_on(row));
  EXPECT_TRUE(toggle_on(last));
  shot_when_drawn(d, "print_options");
  set_value(row, "0");
  EXPECT_FALSE(toggle_on(last));
  EXPECT_FALSE(gtk_widget_get_sensitive(last));
  // Code 1 accepts and 2 cancels. The block is written only on accept, so until then the toggles
  // change just the dialog.
  print_options_close(nullptr, 1);
  EXPECT_EQ(rietpar.opts.print_correlation, 0);
  EXPECT_EQ(rietpar.opts.print_all_parameters, 1);
  EXPECT_TRUE(gtk_widget_get_sensitive(rietwin.window));
  // Cancel, and Escape as Cancel, leave the switches.
  print_options_clicked();
  set_value(find_widget_by_name(print_options_dialog, "Print all parameters"), "0");
  print_options_close(nullptr, 2);
  EXPECT_EQ(rietpar.opts.print_all_parameters, 1);
  print_options_clicked();
  set_value(find_widget_by_name(print_options_dialog, "Print all parameters"), "0");
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.keyval = GDK_KEY_Escape;
  // gdk_event_free() drops a reference on the event's window. The event therefore needs one of its
  // own, or the dialog's window would lose a reference it still needs.
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(print_options_dialog)));
  gboolean handled = FALSE;
  g_signal_emit_by_name(print_options_dialog, "key-press-event", key, &handled);
  gdk_event_free(key);
  EXPECT_EQ(print_options_dialog, nullptr);
  EXPECT_EQ(rietpar.opts.print_all_parameters, 1);
  EXPECT_TRUE(gtk_widget_get_sensitive(rietwin.window));
}

TEST_F(RietWindowTest, LeastSquaresOptions) {
  // Line search and stopping on a chi2 increase do not go together: the dialog opens with the stop
  // box cleared and grey, and accepting it turns the stored 1 into 0.
  rietpar.opts.ls_method = 3;
  rietpar.opts.stop_on_chi2_increase = 1;
  open();
  lsq_options_clicked();
  GtkWidget* d = lsq_options_dialog;
  ASSERT_NE(d, nullptr);
  GtkWidget* stop = find_widget_by_name(d, "check_stopconv");
  EXPECT_TRUE(toggle_on(find_widget_by_name(d, "Line search")));
  EXPECT_FALSE(toggle_on(stop));
  EXPECT_FALSE(gtk_widget_get_sensitive(stop));
  shot_when_drawn(d, "lsq_options");
  lsq_options_close(nullptr, 1);
  EXPECT_EQ(rietpar.opts.stop_on_chi2_increase, 0);
  EXPECT_EQ(rietpar.opts.ls_method, 3);
  // Levenberg-Marquardt.
  lsq_options_clicked();
  set_value(find_widget_by_name(lsq_options_dialog, "Levenberg-Marquardt Method"), "1");
  // The inner choices belong to Gauss-Newton, so their frame goes grey. The method becomes 2, and
  // the damping widgets on the window wake up once the dialog is accepted.
  EXPECT_FALSE(gtk_widget_get_sensitive(find_widget_by_name(lsq_options_dialog, "frame_lsq_options")));
  lsq_options_close(nullptr, 1);
  EXPECT_EQ(rietpar.opts.ls_method, 2);
  EXPECT_TRUE(sensitive(w("framedamp0")));
  EXPECT_TRUE(sensitive(w("entrydamp7")));
  // Gauss-Newton with "Line search" the active inner radio: 1; "Line search" again: 3.
  lsq_options_clicked();
  d = lsq_options_dialog;
  set_value(find_widget_by_name(d, "Line search"), "1");
  set_value(find_widget_by_name(d, "Gauss-Newton Method"), "1");
  EXPECT_EQ(rietwin.lsq_method, 1);
  // A radio button reports only a change of state. Choosing the other one first makes "Line
  // search" a real change again, and the method then goes from 1 to 3.
  set_value(find_widget_by_name(d, "Use damping factors"), "1");
  set_value(find_widget_by_name(d, "Line search"), "1");
  EXPECT_EQ(rietwin.lsq_method, 3);
  lsq_options_close(nullptr, 2);
  // `rietwin.lsq_method` is the dialog's working value. It reached 3, but Cancel leaves the 2 that
  // was accepted before.
  EXPECT_EQ(rietpar.opts.ls_method, 2) << "Cancel";
}

// Adds helpers for the constraints dialog to the window fixture. The dialog must be open before
// either is used.
class ConstraintsTest : public RietWindowTest {
 protected:
  GtkWidget* cd(const char* key) { return find_widget_by_name(constraints_dialog(), key); }
  // Takes list rows, which count from 0, so row 2 is atom 3. The selected rows become one group.
  void add(const std::vector<int>& rows) {
    GtkWidget* list = cd("listaatomi");
    for (int r : rows) clist_select_row(list, r);
    add_constraint_clicked();
  }
};

TEST_F(ConstraintsTest, GroupsAddDeleteAndCancel) {
  open();
  constraints_clicked(nullptr, rietwin.window);
  ASSERT_NE(constraints_dialog(), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(rietwin.window));
  add({2, 3, 4});
  GtkWidget* cl = cd("listaconstr");
  ASSERT_EQ(clist_row_count(cl), 1);
  EXPECT_EQ(clist_text(cl, 0), "B(O1) = B(O2) = B(O3)");
  shot_when_drawn(constraints_dialog(), "constraints");
  // A grouped atom cannot be selected again.
  clist_select_row(cd("listaatomi"), 2);
  EXPECT_FALSE(clist_row_selected(cd("listaatomi"), 2));
  clist_select_row(cl, 0);
  delete_constraint_clicked();
  EXPECT_EQ(clist_row_count(cl), 0);
  add({0, 1});
  add({2, 3});
  add({4, 5});
  // Deletes the middle one of three groups. Those behind it move up, so group 2 in the block must
  // hold atoms 5 and 6, with no gap left.
  clist_select_row(cl, 1);
  delete_constraint_clicked();
  constraints_close(nullptr, 1);
  EXPECT_TRUE(gtk_widget_get_visible(rietwin.window));
  ASSERT_EQ(rietpar.cons.n_groups, 2);
  EXPECT_EQ(rietpar.cons.group_atom(1, 1), 1);
  EXPECT_EQ(rietpar.cons.group_atom(1, 2), 2);
  EXPECT_EQ(rietpar.cons.group_atom(2, 1), 5);
  EXPECT_EQ(rietpar.cons.group_atom(2, 2), 6);
  // Cancel leaves the block.
  const RietCons kept = rietpar.cons;
  constraints_clicked(nullptr, rietwin.window);
  // `cl` is still valid here because closing hides the dialog and the next opening fills the same
  // list again from the block.
  EXPECT_EQ(clist_row_count(cl), 2);
  clist_select_row(cl, 0);
  delete_constraint_clicked();
  constraints_close(nullptr, 0);
  EXPECT_EQ(std::memcmp(&kept, &rietpar.cons, sizeof kept), 0);
}

// Fills the table with 50 pairs, atoms 1-2 up to 99-100. Rows 100 and 101 are atoms 101 and 102,
// which belong to no group, so the full table is the one reason left to refuse them.
TEST_F(ConstraintsTest, AFiftyFirstGroupIsRefused) {
  rietpar.cons.n_groups = 50;
  for (int g = 1; g <= 50; ++g) {
    rietpar.cons.group_size(g) = 2;
    rietpar.cons.group_atom(g, 1) = 2 * g - 1, rietpar.cons.group_atom(g, 2) = 2 * g;
  }
  // 120 atoms, so that there are free ones beyond the hundred already in groups.
  open(120);
  constraints_clicked(nullptr, rietwin.window);
  std::string box;
  answer("Error", box);
  add({100, 101});
  EXPECT_EQ(box, "No more constraints: the table holds 50 groups");
  EXPECT_EQ(clist_row_count(cd("listaconstr")), 50);
  constraints_close(nullptr, 1);
  EXPECT_EQ(rietpar.cons.n_groups, 50);
}

// Colours are indexed by coordinate and then atom. Red coordinates cannot be ticked, and ticking
// one blue coordinate ticks the blue ones of the same atom with it.
TEST_F(RietWindowTest, AtomicParametersFollowTheColours) {
  // Atom 1: x, y tied (blue), z fixed (red); atom 2: x, y, z tied.
  rietpar.opts.coord_colour(1, 1) = kRietBlue, rietpar.opts.coord_colour(2, 1) = kRietBlue;
  rietpar.opts.coord_colour(3, 1) = kRietRed;
  for (int m = 1; m <= 3; ++m) rietpar.opts.coord_colour(m, 2) = kRietBlue;
  for (int a = 3; a <= 6; ++a)
    for (int m = 1; m <= 3; ++m) rietpar.opts.coord_colour(m, a) = kRietBlack;
  open();
  select_action_clicked(nullptr, GINT_TO_POINTER(0));
  GtkWidget* d = atomic_parameters_dialog;
  ASSERT_NE(d, nullptr);
  // Check boxes are named by atom and parameter, both from 0, with the parameter as the last
  // digit.
  auto c = [d](int a, int m) { return find_widget_by_name(d, fmt::format("checkstru{}{}", a, m).c_str()); };
  // The button with the atom's label ticks its whole row except the fixed z, which gives "x, y,
  // B[iso], Occ." in the window's list at the end.
  set_value(find_widget_by_name(d, "buttonlabel0"), "1");
  EXPECT_TRUE(toggle_on(c(0, 0)));
  EXPECT_TRUE(toggle_on(c(0, 1)));
  EXPECT_FALSE(toggle_on(c(0, 2)));
  EXPECT_TRUE(toggle_on(c(0, 3)));
  EXPECT_TRUE(toggle_on(c(0, 4)));
  set_value(c(1, 0), "1");
  EXPECT_TRUE(toggle_on(c(1, 1)));
  EXPECT_TRUE(toggle_on(c(1, 2)));
  shot_when_drawn(d, "atomic_parameters");
  // "entrystru30" is atom 4, parameter 1. Its neighbour, parameter 2, was not edited and must keep
  // its exact bits when the dialog is accepted.
  set_value(find_widget_by_name(d, "entrystru30"), "0.25");
  atomic_parameters_close(nullptr, 1);
  EXPECT_EQ(atomic_parameters_dialog, nullptr);
  EXPECT_FLOAT_EQ(rietpar.prof.atom_par(1, 4, 1), 0.25f);
  EXPECT_TRUE(same_bits(rietpar.prof.atom_par(2, 4, 1), before.prof.atom_par(2, 4, 1)));
  EXPECT_EQ(rietpar.ref.flag(atom_slot(1, 1), 1), 1);
  EXPECT_EQ(rietpar.ref.flag(atom_slot(1, 3), 1), 0);
  EXPECT_EQ(rietpar.ref.flag(atom_slot(2, 3), 1), 1);
  EXPECT_EQ(clist_text(w("SelAtoms"), 0), "Pb1: x, y, B[iso], Occ.");
}

TEST_F(RietWindowTest, AtomicParametersHeightAndSpecies) {
  gfxserver.object_count = 2;
  gfxserver.object_names = {"Pb", "S"};
  gfxserver.species_names = {"Pb", "S"};
  open(13);
  // Counts the species that occur both in the model and in the legend.
  EXPECT_EQ(rietwin.n_present, 2);  // Pb and S (O is not in this legend)
  select_action_clicked(nullptr, GINT_TO_POINTER(0));
  GtkWidget* d = atomic_parameters_dialog;
  int wdt = 0, hgt = 0;
  gtk_widget_get_size_request(GTK_WIDGET(g_object_get_data(G_OBJECT(d), "scrolled")), &wdt, &hgt);
  // With thirteen rows the scrolled area asks for this fixed size and does not grow with the list.
  EXPECT_EQ(hgt, 500);
  EXPECT_EQ(wdt, 750);
  // The Pb check ticks every Pb atom (atoms 1, 7, 13).
  set_value(find_widget_by_name(d, "species0"), "1");
  for (int a : {0, 6, 12}) EXPECT_TRUE(toggle_on(find_widget_by_name(d, fmt::format("checkstru{}3", a).c_str()))) << a;
  // Row 1 is S1, so the Pb check must leave it alone.
  EXPECT_FALSE(toggle_on(find_widget_by_name(d, "checkstru13")));
  atomic_parameters_close(nullptr, 2);
}

TEST_F(RietWindowTest, AtomsBeyondTheFlagTableHaveNoChecks) {
  for (int a = 1; a <= 401; ++a)
    for (int m = 1; m <= 3; ++m) rietpar.opts.coord_colour(m, a) = kRietBlack;
  open(401);
  select_action_clicked(nullptr, GINT_TO_POINTER(0));
  GtkWidget* d = atomic_parameters_dialog;
  ASSERT_NE(d, nullptr);
  // Row 399, parameter 4 is the last box, for atom 400. Atom 401 has entries but no boxes, because
  // the flag table ends at 400 atoms while the parameter table goes on.
  EXPECT_NE(find_widget_by_name(d, "checkstru3994"), nullptr);
  EXPECT_EQ(find_widget_by_name(d, "checkstru4000"), nullptr);
  ASSERT_NE(find_widget_by_name(d, "entrystru4003"), nullptr);
  // The column button ticks every atom that has flags, and nothing past them.
  const RietPar prior = rietpar;
  set_value(find_widget_by_name(d, "Occ."), "1");
  set_value(find_widget_by_name(d, "entrystru4003"), "2.5");
  atomic_parameters_close(nullptr, 1);
  EXPECT_EQ(rietpar.ref.flag(atom_slot(400, 5), 1), 1);
  // A tick written past atom 400 would land in slots that belong to other parameters. The
  // preferred orientation flags must therefore be the same as before.
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(rietpar.ref.flag(po_g1_slot(1) + k - 1, 1), prior.ref.flag(po_g1_slot(1) + k - 1, 1)) << k;
  EXPECT_FLOAT_EQ(rietpar.prof.atom_par(4, 401, 1), 2.5f);
}

TEST_F(RietWindowTest, PickingAtomsHandsOverToTheStructureView) {
  open();
  std::vector<std::pair<int, int>> asked;
  // Records what the window asks for: the two buttons differ in the mode, 2 or 3, and share kind
  // 1. The restraints dialog asks with kind 2.
  rietwin_hooks().begin_atom_selection = [&asked](int mode, int kind) { asked.push_back({mode, kind}); };
  click(w("Select by Mouse Click"));
  click(w("Select by Polygon"));
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{2, 1}, {3, 1}}));
  EXPECT_EQ(g_object_get_data(G_OBJECT(main_window()), "lsq_dlg"), rietwin.window);
  // Without the view's selection the buttons say so and change nothing.
  rietwin_hooks().begin_atom_selection = nullptr;
  std::string box;
  answer("Pulvixan", box);
  click(w("Select by Polygon"));
  EXPECT_EQ(box, "Select by Polygon: not available in this build");
}

TEST_F(RietWindowTest, SetUnsetSetsOnlyTheTickedFlagsOfThePickedAtoms) {
  open();
  rietpar.ref.flag(atom_slot(5, 3), 1) = 1;  // already set, unticked below: kept
  viewopt.saved_picks = {};
  // The picks are a list of atom numbers ended by 0, so these are atoms 3 and 7.
  viewopt.saved_picks[0] = 3, viewopt.saved_picks[1] = 7, viewopt.saved_picks[2] = 0;
  const RietPar prior = rietpar;
  GtkWidget* d = set_unset_parameters_dialog();
  shot_when_drawn(d, "set_unset");
  // Boxes count from 0: these two stand for parameters 1 and 4.
  set_value(find_widget_by_name(d, "checkframe0"), "1");
  set_value(find_widget_by_name(d, "checkframe3"), "1");
  set_unset_parameters_close(nullptr, 1);
  int changed = 0;
  for (int s = 1; s <= kPhaseSlots; ++s) changed += rietpar.ref.flag(s, 1) != prior.ref.flag(s, 1);
  // Two atoms times two ticked parameters, counted over the phase's whole flag table, so a stray
  // write elsewhere would also show.
  EXPECT_EQ(changed, 4);
  for (int a : {3, 7})
    for (int m : {1, 4}) EXPECT_EQ(rietpar.ref.flag(atom_slot(a, m), 1), 1);
  EXPECT_EQ(rietpar.ref.flag(atom_slot(5, 3), 1), 1);
  EXPECT_EQ(winstack.win_stack[std::size_t(winstack.win_stack_depth)], rietwin.window);
  // Atom 401 has no flag slot: refused, nothing written.
  viewopt.saved_picks[0] = 3, viewopt.saved_picks[1] = 401, viewopt.saved_picks[2] = 0;
  const RietPar prior2 = rietpar;
  d = set_unset_parameters_dialog();
  set_value(find_widget_by_name(d, "checkframe4"), "1");
  std::string box;
  answer("Error", box);
  set_unset_parameters_close(nullptr, 1);
  EXPECT_NE(box.find("at most 400 atoms"), std::string::npos) << box;
  EXPECT_EQ(std::memcmp(&prior2.ref, &rietpar.ref, sizeof prior2.ref), 0);
  // A refused accept leaves the dialog open, so it still has to be cancelled.
  set_unset_parameters_close(nullptr, 0);
  viewopt.saved_picks = {};
}

class BackgroundDialogTest : public RietWindowTest {
 protected:
  // The dialog in use. Tests that close it themselves set this back to null, which tells TearDown
  // that there is nothing left to cancel.
  GtkWidget* d = nullptr;
  GtkWidget* bd(const std::string& key) { return find_widget_by_name(d, key.c_str()); }
  // The dialog is cancelled before the base class destroys the window and resets the state that
  // the cancel handler works with.
  void TearDown() override {
    if (d && GTK_IS_WIDGET(d)) background_function_cancel(nullptr);
    RietWindowTest::TearDown();
  }
};

TEST_F(BackgroundDialogTest, TypeChangeClearsAndCancelRestores) {
  for (int i = 1; i <= 6; ++i) rietpar.glob.background_coeff(i) = float(i) * 1.5f;
  open();
  d = background_function_dialog();
  gtk_widget_show(d);
  EXPECT_TRUE(gtk_widget_get_visible(bd("hbox_origin")));
  shot_when_drawn(d, "modify_function");
  // The dialog writes into the block straight away. A new type makes the old coefficients
  // meaningless, so all 36 are cleared, while their number stays 6. The origin row belongs to the
  // polynomial and disappears.
  set_value(bd("Chebyshev"), "1");
  EXPECT_EQ(rietpar.glob.background_type, 2);
  EXPECT_FALSE(gtk_widget_get_visible(bd("hbox_origin")));
  for (int i = 1; i <= 36; ++i) EXPECT_EQ(rietpar.glob.background_coeff(i), 0.0f) << i;
  EXPECT_EQ(rietpar.glob.n_background_coeff, 6);
  background_function_cancel(nullptr);
  d = nullptr;
  // Cancel has to undo those direct writes, so type, coefficients and count must all come back
  // from the state at opening.
  EXPECT_EQ(rietpar.glob.background_type, 1);
  for (int i = 1; i <= 6; ++i) EXPECT_FLOAT_EQ(rietpar.glob.background_coeff(i), float(i) * 1.5f) << i;
  EXPECT_EQ(rietpar.glob.n_background_coeff, 6);
}

TEST_F(BackgroundDialogTest, AChebyshevOfTwentyOpensWithTwenty) {
  rietpar.glob.background_type = 2;
  rietpar.glob.n_background_coeff = 20;
  open();
  d = background_function_dialog();
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(bd("add_back"))), 20);
  EXPECT_EQ(rietpar.glob.n_background_coeff, 20);
  // Entries count from 0: "entry19" is the twentieth coefficient and the last one shown, while
  // "entry20" exists but is hidden.
  EXPECT_TRUE(gtk_widget_get_visible(bd("entry19")));
  EXPECT_FALSE(gtk_widget_get_visible(bd("entry20")));
}

// Cancel restores the switch from what it was at opening. It has to work both when the box was not
// touched, with nothing to undo, and after a toggle.
TEST_F(BackgroundDialogTest, AnUntouchedFitSwitchSurvivesCancel) {
  open();
  d = background_function_dialog();
  background_function_cancel(nullptr);
  d = nullptr;
  EXPECT_EQ(bgdialog.fit_switch, 1);
  d = background_function_dialog();
  set_value(bd("check_fit"), "0");
  background_function_cancel(nullptr);
  d = nullptr;
  EXPECT_EQ(bgdialog.fit_switch, 1) << "back to its state before the toggle";
}

TEST_F(BackgroundDialogTest, AutomaticGreysTheSpinAndApplyShowsTheCount) {
  open();
  int fits = 0;
  // Plays the automatic fit, which chooses the number of coefficients itself. Apply must read the
  // count and the values back from the block afterwards.
  rietwin_hooks().fit_background = [&fits](int mode) {
    ++fits;
    EXPECT_EQ(mode, 1);
    rietpar.glob.n_background_coeff = 9;
    for (int i = 1; i <= 9; ++i) rietpar.glob.background_coeff(i) = 10.0f * float(i);
  };
  d = background_function_dialog();
  gtk_widget_show(d);
  set_value(bd("check_back"), "1");
  EXPECT_FALSE(gtk_widget_get_sensitive(bd("add_back")));
  EXPECT_EQ(rietpar.glob.background_mode, 1);
  background_function_apply(nullptr, 2);
  EXPECT_EQ(fits, 1);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(bd("add_back"))), 9);
  // "entry8" holds the ninth coefficient, 10 * 9 = 90. It was hidden while there were six and must
  // now be visible.
  EXPECT_EQ(entry_text(bd("entry8")), "90.000");
  EXPECT_TRUE(gtk_widget_get_visible(bd("entry8")));
}

TEST_F(BackgroundDialogTest, AnOriginOfZeroIsRefused) {
  open();
  int fits = 0;
  rietwin_hooks().fit_background = [&fits](int) { ++fits; };
  d = background_function_dialog();
  // The origin is checked before the fit is started: the hook is not called, and the 85 in the
  // block stays.
  set_value(bd("entry_origin"), "0");
  std::string box;
  answer("Error", box);
  background_function_apply(nullptr, 2);
  EXPECT_EQ(box, "The origin of the polynomial must be greater than 0");
  EXPECT_EQ(fits, 0);
  EXPECT_FLOAT_EQ(rietpar.opts.background_origin, 85.0f);
}


// Adds the restraints dialog's helpers. `restrlist` is the stored list and `restrgui` the copy the
// dialog works on, and SetUp clears both so that the records start at word 1.
class RestraintsTest : public RietWindowTest {
 protected:
  int selections = 0;
  GtkWidget* rdw(const char* key) { return find_widget_by_name(restraints_dialog(), key); }
  void SetUp() override {
    RietWindowTest::SetUp();
    if (IsSkipped()) return;
    reset_restrlist();
    restrgui = RestrGui{};
    rietwin_hooks().begin_atom_selection = [this](int, int kind) {
      ++selections;
      EXPECT_EQ(kind, 2);
    };
    // The weights' way back, as app/main.cpp installs it.
    viewer_services().restraint_weights = [](std::array<float, 3>& w) {
      for (int k = 1; k <= 3; ++k) w[std::size_t(k - 1)] = rietpar.prof.restraint_weights(k);
      return true;
    };
  }
  // Acts as the structure view does when a selection is finished: it writes the picks, leaves
  // zeros behind them as the end mark, and reports back. set_restraint_action must come first,
  // since it decides what the atoms are used for.
  void pick(const std::vector<int>& atoms) {
    viewopt.saved_picks = {};
    for (std::size_t k = 0; k < atoms.size(); ++k) viewopt.saved_picks[k] = atoms[k];
    restraint_atoms_selected();
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    GtkWidget* l = rdw("listaRestr");
    for (int r = 0; r < clist_row_count(l); ++r) out.push_back(clist_text(l, r));
    return out;
  }
  // Distances 1-2, an angle 1-2-3, a plane 1-2-3-4, a distance 3-4.
  void define_four() {
    set_restraint_action(0, 0);
    pick({1, 2});
    on_restraint_values_accepted(nullptr, nullptr);
    set_restraint_action(1, 0);
    pick({1, 2, 3});
    on_restraint_values_accepted(nullptr, nullptr);
    set_restraint_action(2, 0);
    pick({1, 2, 3, 4});
    on_restraint_values_accepted(nullptr, nullptr);
    set_restraint_action(0, 0);
    pick({3, 4});
    on_restraint_values_accepted(nullptr, nullptr);
  }
};

TEST_F(RestraintsTest, PicksMakeRecordsOrSayWhatIsWrong) {
  open();
  open_restraints_dialog(main_window());
  ASSERT_NE(restraints_dialog(), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(rietwin.window));
  set_restraint_action(0, 0);
  EXPECT_EQ(selections, 1);
  // Five atoms cannot be split into pairs, so the selection is refused and the values stay grey.
  // Four atoms make two distances, 1-2 and 3-4.
  std::string box;
  answer("Error", box);
  pick({1, 2, 3, 4, 5});
  EXPECT_EQ(box, "You should select couples of atoms!");
  EXPECT_FALSE(gtk_widget_get_sensitive(rdw("frame_val")));
  pick({1, 2, 3, 4});
  EXPECT_TRUE(gtk_widget_get_sensitive(rdw("frame_val")));
  // While picked atoms wait for their values the dialog cannot be accepted.
  EXPECT_FALSE(gtk_widget_get_sensitive(rdw("ok_button")));
  on_restraint_values_accepted(nullptr, nullptr);
  EXPECT_EQ(restrgui.count, 2);
  // Words count from 1. A record is four words followed by its atoms: kind first, the 0.01 third,
  // the target value fourth. A distance thus takes six words, and the second record starts at word
  // 7.
  EXPECT_EQ(restrgui.words[1], 1.0f);
  EXPECT_EQ(restrgui.words[5], 1.0f);
  EXPECT_EQ(restrgui.words[6], 2.0f);
  EXPECT_EQ(restrgui.words[11], 3.0f);
  EXPECT_EQ(restrgui.words[12], 4.0f);
  EXPECT_FLOAT_EQ(restrgui.words[4], 1.25f);
  EXPECT_FLOAT_EQ(restrgui.words[3], 0.01f);
  set_restraint_action(1, 0);
  pick({1, 2, 3, 4, 5, 6});
  on_restraint_values_accepted(nullptr, nullptr);
  ASSERT_EQ(restrgui.count, 4);
  // The two distances fill words 1 to 12, so the first angle starts at 13 with its atoms in 17 to
  // 19. It takes seven words, the second starts at 20, and the vertex is the middle atom: words 18
  // and 25.
  EXPECT_EQ(restrgui.words[13], 2.0f);
  EXPECT_EQ(restrgui.words[18], 2.0f) << "the first vertex";
  EXPECT_EQ(restrgui.words[25], 5.0f) << "the second vertex";
  const std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], "D 0.01000 1.2500    Pb1     S1      ");
  EXPECT_EQ(r[2].substr(0, 20), "A 0.01000 120.00    ");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(rdw("info"))),
               "2 Distance restraints\n2 Angle restraints\n0 Planar restraints\n0 Sum restraints\n");
  shot_when_drawn(restraints_dialog(), "restraints");
  // "All" empties the list.
  set_restraint_action(3, 4);
  EXPECT_TRUE(rows().empty());
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(rdw("info"))),
               "0 Distance restraints\n0 Angle restraints\n0 Planar restraints\n0 Sum restraints\n");
  on_restraints_dialog_closed(nullptr, 0);
}

TEST_F(RestraintsTest, DeletingPlanesKeepsTheOthersInOrder) {
  open();
  open_restraints_dialog(main_window());
  define_four();
  ASSERT_EQ(rows().size(), 4u);
  // Action 3 deletes: 2 the planes, 3 by List, 4 the whole list. The plane is the third of four
  // records, so the distance behind it must move forward without losing its atoms.
  set_restraint_action(3, 2);
  const std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0][0], 'D');
  EXPECT_EQ(r[1][0], 'A');
  EXPECT_EQ(r[2][0], 'D');
  EXPECT_NE(r[2].find("O1      O2"), std::string::npos) << r[2];
  // A row without "by List" stays unselected.
  clist_select_row(rdw("listaRestr"), 1);
  EXPECT_FALSE(clist_row_selected(rdw("listaRestr"), 1));
  EXPECT_FALSE(gtk_widget_get_sensitive(rdw("delete")));
  set_restraint_action(3, 3);
  clist_select_row(rdw("listaRestr"), 1);
  EXPECT_TRUE(gtk_widget_get_sensitive(rdw("delete")));
  click(rdw("delete"));
  EXPECT_EQ(rows().size(), 2u);
  on_restraints_dialog_closed(nullptr, 0);
}

TEST_F(RestraintsTest, CancelRestoresTheListAndKeepsTheWeights) {
  open();
  open_restraints_dialog(main_window());
  define_four();
  // Code 1 accepts and 0 cancels. Accepting copies the working list into `restrlist`.
  on_restraints_dialog_closed(nullptr, 1);
  EXPECT_EQ(restrlist.count, 4);
  // Sorted by kind: distances first.
  EXPECT_EQ(restrlist.words[1], 1.0f);
  // In the order of definition word 7 would start the angle, kind 2. After sorting it starts the
  // second distance.
  EXPECT_EQ(restrlist.words[7], 1.0f);
  EXPECT_TRUE(gtk_widget_get_visible(rietwin.window));
  const RestrList kept = restrlist;
  open_restraints_dialog(main_window());
  EXPECT_EQ(rows().size(), 4u);
  set_restraint_action(3, 4);
  set_value(rdw("wdis"), "55.5");
  on_restraints_dialog_closed(nullptr, 0);
  EXPECT_EQ(restrlist.count, kept.count);
  EXPECT_EQ(restrlist.words, kept.words);
  // The weights do not belong to the list: they are stored although the dialog is cancelled, both
  // in the block and in `restrwgt`.
  EXPECT_FLOAT_EQ(rietpar.prof.restraint_weights(1), 55.5f);
  EXPECT_FLOAT_EQ(restrwgt.weight[0], 55.5f);
}

TEST_F(RestraintsTest, AutoweightGreysTheWeights) {
  open();
  open_restraints_dialog(main_window());
  // Expanding one branch of the action tree collapses the one before.
  GtkTreeView* tree = GTK_TREE_VIEW(rdw("action_tree"));
  GtkTreePath* first = gtk_tree_path_new_from_indices(0, -1);
  GtkTreePath* last = gtk_tree_path_new_from_indices(3, -1);
  gtk_tree_view_expand_row(tree, first, FALSE);
  EXPECT_TRUE(gtk_tree_view_row_expanded(tree, first));
  gtk_tree_view_expand_row(tree, last, FALSE);
  EXPECT_FALSE(gtk_tree_view_row_expanded(tree, first));
  EXPECT_TRUE(gtk_tree_view_row_expanded(tree, last));
  gtk_tree_path_free(first);
  gtk_tree_path_free(last);
  set_value(rdw("Autoweight"), "1");
  EXPECT_FALSE(gtk_widget_is_sensitive(rdw("wdis")));
  EXPECT_EQ(rietpar.prof.auto_restraint_weights, 1);
  on_restraints_dialog_closed(nullptr, 0);
}

TEST_F(RestraintsTest, ARecordPastTheTableIsRefused) {
  // 999 distance records of 6 words: 5994 of the 6000 words in use.
  restrlist.count = 999;
  for (int r = 0; r < 999; ++r) {
    // A distance record in the layout of the list: kind 1, atoms 1 and 2 at the end. The last one,
    // r = 998, ends at word 6 * 998 + 5 + 1 = 5994.
    const float rec[6] = {1, 2, 0.01f, 1.5f, 1, 2};
    for (int k = 0; k < 6; ++k) restrlist.words[std::size_t(6 * r + k + 1)] = rec[k];
  }
  open();
  open_restraints_dialog(main_window());
  // A plane of three atoms takes 7 words: one past the table.
  set_restraint_action(2, 0);
  pick({3, 4, 5});
  std::string box;
  answer("Error", box);
  on_restraint_values_accepted(nullptr, nullptr);
  EXPECT_EQ(box, "No more restraints: the table holds 6000 words");
  EXPECT_EQ(restrgui.count, 999);
  // The room is checked before writing, so not even the first word of the refused record may be
  // there.
  EXPECT_EQ(restrgui.words[5995], 0.0f);
  on_restraints_dialog_closed(nullptr, 0);
}

TEST_F(RestraintsTest, SpinsReachTheirTops) {
  open();
  open_restraints_dialog(main_window());
  for (auto [key, top] : {std::pair<const char*, double>{"distance", 3.0}, {"angle", 180.0}}) {
    GtkWidget* sp = rdw(key);
    // A spin button limits what it is given to its range, so a top set too low would show as a
    // smaller value than the one asked for.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(sp), top);
    EXPECT_DOUBLE_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(sp)), top) << key;
  }
  on_restraints_dialog_closed(nullptr, 0);
}

}  // namespace
}  // namespace pulx
