// The viewer's services for other windows' dialogs: the restraints
// dialog's OK and Cancel, a toolbar by its short name, segments each in its
// colour, and the colour chooser's answers as the selection commands read
// them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/interface_services.h"
#include "core/view_blocks.h"
#include "core/gui_text.h"
#include "model/dialog_services.h"
#include "model/pick_handlers.h"
#include "model/display_model.h"
#include "model/pick_state.h"
#include "model/restraints.h"
#include "model/structure_model.h"
#include "model/viewer_picking.h"
#include "model/viewer_services.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

std::string status_text() {
  const auto e = editstate.status.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : editstate.status.substr(0, e + 1);
}

class DialogServices : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_restrlist();
    reset_restraint_blocks();
    reset_display_model();
    reset_pick_state();
    viewer_services() = ViewerServices{};
    install_headless_interface();
    // Three labelled points and one distance restraint A1-A2 of 1.54 A.
    dispmodel.ndisp = 3;
    for (int i = 1; i <= 3; ++i) {
      dispmodel.label[static_cast<std::size_t>(i)].fill(' ');
      dispmodel.label[static_cast<std::size_t>(i)][0] = 'A';
      dispmodel.label[static_cast<std::size_t>(i)][1] = static_cast<char>('0' + i);
    }
    natom() = 3;
    const std::vector<float> words{1, 2, 0.01f, 1.54f, 1, 2};
    for (std::size_t k = 0; k < words.size(); ++k) restrlist.words[k + 1] = words[k];
    restrlist.count = 1;
    viewopt.restraints = 0;
    ASSERT_EQ(lsq_view_begin(), 0);
    ASSERT_EQ(viewopt.restraints, 1);
    set_pick_status(" something picked");
  }
  void TearDown() override {
    viewer_services() = ViewerServices{};
    install_headless_interface();
    natom() = 0;
  }
  // Runs f with stdout captured (the listing of the tests goes there).
  template <class F>
  std::string listing_of(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
};

// OK lists the restraints only when the dialog changed them; Cancel puts
// the copy taken at the start back.  Both give the weights of the
// Rietveld parameters, the old "Draw Restraints" switch, an empty status
// line and a redrawn pattern.
TEST_F(DialogServices, RestraintsDialogOkAndCancel) {
  int redrawn = 0;
  viewer_services().pattern_redraw = [&](int) { ++redrawn; };
  viewer_services().restraint_weights = [](std::array<float, 3>& w) {
    w = {2.5f, 0.5f, 7.0f};
    return true;
  };
  struct Case {
    const char* what;
    int op;
    float new_target;  // the dialog's edit of the target distance (0: none)
    bool listed;
    float stored_target;
  };
  const Case cases[] = {
      {"OK, nothing changed", 1, 0.0f, false, 1.54f},
      {"OK, target changed", 1, 1.50f, true, 1.50f},
      {"Cancel after a change", 2, 1.50f, false, 1.54f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    viewer_services().pattern_redraw = [&](int) { ++redrawn; };
    viewer_services().restraint_weights = [](std::array<float, 3>& w) {
      w = {2.5f, 0.5f, 7.0f};
      return true;
    };
    redrawn = 0;
    if (c.new_target > 0.0f) {
      restrgui.words[4] = c.new_target;
      restrlist.words[4] = c.new_target;  // the dialog's own store, as lsq_view_end leaves it
    }
    const std::string out = listing_of([&] { accept_or_restore_restraints(c.op, 6); });
    EXPECT_EQ(out.find("List of restraints") != std::string::npos, c.listed) << out;
    EXPECT_FLOAT_EQ(restrlist.words[4], c.stored_target);
    EXPECT_FLOAT_EQ(restrgui.words[4], c.stored_target);
    EXPECT_EQ(restrlist.count, 1);
    EXPECT_EQ(restrwgt.weight, (std::array<float, 3>{2.5f, 0.5f, 7.0f}));
    EXPECT_EQ(viewopt.restraints, 0);
    EXPECT_EQ(status_text(), "");
    EXPECT_EQ(redrawn, 1);
  }
}

// A restraint added in the dialog counts as a change even when the words
// compared are the same; Cancel takes it away again.
TEST_F(DialogServices, RestraintAddedThenCancelled) {
  restrgui.count = 2;
  const std::vector<float> more{2, 3, 0.5f, 109.5f, 1, 2, 3};
  for (std::size_t k = 0; k < more.size(); ++k) restrgui.words[7 + k] = more[k];
  std::string out = listing_of([] { accept_or_restore_restraints(1, 6); });
  EXPECT_NE(out.find("List of restraints"), std::string::npos) << out;
  EXPECT_EQ(restrlist.count, 2);
  SetUp();
  restrgui.count = 2;
  for (std::size_t k = 0; k < more.size(); ++k) restrgui.words[7 + k] = more[k];
  out = listing_of([] { accept_or_restore_restraints(3, 6); });
  EXPECT_EQ(out.find("List of restraints"), std::string::npos) << out;
  EXPECT_EQ(restrlist.count, 1);
  EXPECT_EQ(restrgui.count, 1);
  EXPECT_FLOAT_EQ(restrlist.words[7], 0.0f);
  // Without the Rietveld parameters the weights stay.
  EXPECT_EQ(restrwgt.weight, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
}

TEST_F(DialogServices, ToolbarByItsShortName) {
  std::vector<std::string> asked;
  EXPECT_FALSE(show_toolbar_by_name("four"));  // no interface
  viewer_services().show_toolbar = [&](const std::string& n) {
    asked.push_back(n);
    return n == "four" || n == "poly";
  };
  EXPECT_TRUE(show_toolbar_by_name("four"));
  EXPECT_TRUE(show_toolbar_by_name("polyhedra"));  // the first four characters
  EXPECT_FALSE(show_toolbar_by_name("g1  "));      // blanks cut; the service answers
  EXPECT_FALSE(show_toolbar_by_name("    "));      // nothing to show: not asked
  EXPECT_EQ(asked, (std::vector<std::string>{"four", "poly", "g1"}));
}

TEST_F(DialogServices, SegmentsEachInItsColour) {
  const std::array<int, 3> x1{1, 2, 3}, y1{4, 5, 6}, x2{7, 8, 9}, y2{10, 11, 12}, col{3, 5, 7};
  draw_segments_gui(x1, y1, x2, y2, col, 3);  // headless: nothing, no crash
  std::vector<std::array<int, 5>> drawn;
  interface_services().draw_segment_list = [&](const int* a, const int* b, const int* c, const int* d, const int* e,
                                               int n) {
    for (int k = 0; k < n; ++k) drawn.push_back({a[k], b[k], c[k], d[k], e[k]});
  };
  draw_segments_gui(x1, y1, x2, y2, col, 2);
  EXPECT_EQ(drawn, (std::vector<std::array<int, 5>>{{1, 4, 7, 10, 3}, {2, 5, 8, 11, 5}}));
  drawn.clear();
  draw_segments_gui(x1, y1, x2, y2, col, 9);  // never past the arrays
  EXPECT_EQ(drawn.size(), 3u);
  drawn.clear();
  draw_segments_gui(x1, y1, x2, y2, col, -1);
  EXPECT_TRUE(drawn.empty());
}

TEST_F(DialogServices, ColourChooserAnswers) {
  struct Case {
    int result;
    int colour, cancelled;
  };
  const Case cases[] = {{13, 13, 0}, {0, 0, 0}, {-1, 6, 1}, {-2, 6, 1}};
  for (const Case& c : cases) {
    interface_services().select_colour_service = [&](int& result, int& reset) {
      result = c.result;
      reset = c.result == -2 ? 1 : 0;
    };
    int colour = 6, cancelled = -5;
    choose_colour(colour, cancelled);
    EXPECT_EQ(colour, c.colour) << c.result;
    EXPECT_EQ(cancelled, c.cancelled) << c.result;
  }
  install_headless_interface();  // no display: cancelled
  int colour = 6, cancelled = 0;
  choose_colour(colour, cancelled);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(colour, 6);
}

// The multi-choice dialog gets the "@"-separated list of the entries, the
// title and prompt cut to their areas without trailing blanks, and hands
// back the button and the choices.
TEST_F(DialogServices, ChoiceDialogPassesTheListAndTheAnswer) {
  reset_guitext();
  guitext.entry[1] = guitext_entry("C1@");
  guitext.entry[2] = guitext_entry("O12@");
  guitext.entry[3] = guitext_entry(std::string("S3") + '\0');
  std::string title, list, prompt;
  int rows = 0;
  interface_services().choice_dialog_service = [&](const char* t, const char* l, int, int, std::span<int> ch, int& result,
                                                   const char* p) {
    title = t, list = l, prompt = p;
    rows = static_cast<int>(ch.size());
    ch[1] = 1;
    result = 1;
  };
  std::array<int, 3> choices{};
  const std::string long_title = "Atoms deleted" + std::string(70, ' ') + "TAIL";
  EXPECT_EQ(choice_dialog(long_title, "Select atoms to undelete   ", 3, 1, choices.data()), 1);
  EXPECT_EQ(title, "Atoms deleted");  // the 80 characters hold no more than blanks after it
  EXPECT_EQ(prompt, "Select atoms to undelete");
  EXPECT_EQ(list, "C1@O12@S3");
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(choices, (std::array<int, 3>{0, 1, 0}));
  // Nothing to choose from: Cancel, the dialog not shown.
  rows = -1;
  EXPECT_EQ(choice_dialog("T", "P", 0, 1, choices.data()), 3);
  EXPECT_EQ(rows, -1);
}

}  // namespace
}  // namespace pulx
