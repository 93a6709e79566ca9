// Message boxes under the display: the kinds, the formats, the answers and
// the window stack; the fatal kind; the science side's boxes; the fonts
// warning of request 1; the configuration read by request 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/gfx_gateway.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/stop_run.h"
#include "core/user_config.h"
#include "gui/gfx_server.h"
#include "gui/gui_script.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/testkit/gui_test.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

using testkit::close_window;
using testkit::GuiTest;
using testkit::image_shows;
using testkit::later;
using testkit::shown_window;

class MessageBoxTest : public GuiTest {};

TEST_F(MessageBoxTest, KindsAsATable) {
  struct Case {
    int kind;
    const char* text;
    const char* label;       // the text shown
    const char* icon;
    std::vector<const char*> pictures;
    int focus;               // the button with the focus, 0 none
    int press;               // the button pressed, 0: the window closed
    int answer;
    std::vector<const char*> tooltips;
  } cases[] = {
      {1, "Done.", "Done.", "infoico.xpm", {"ok.xpm"}, 1, 1, 1, {}},
      {3, "Go on?", "Go on?", "question.xpm", {"ok.xpm", "cancel.xpm"}, 2, 2, 2, {}},
      {5, "Save?", "Save?", "question.xpm", {"yes.xpm", "no.xpm"}, 2, 1, 1, {}},
      {6, "Shift?", "Shift?", "question.xpm", {"yes.xpm", "contbut.xpm", "stopbut.xpm"}, 0, 3, 3,
       {"", "To apply theta-zero shift for a new indexing run", "Stop NKaldo"}},
      {7, "Careful.", "Careful.", "warning.xpm", {"ok.xpm"}, 1, 1, 1, {}},
      {8, "Broken.", "Broken.", "error.xpm", {"ok.xpm"}, 1, 1, 1, {}},
      {170, "x y", "Incorrect filename x y", "infoico.xpm", {"ok.xpm"}, 1, 1, 1, {}},
      {13, "a.pvx", "Error in open file: a.pvx", "question.xpm", {"ok.xpm", "cancel.xpm"}, 2, 1, 1, {}},
      {4, "Quit?", "Quit?", "question.xpm", {"yes.xpm", "no.xpm"}, 1, 0, 2, {}},
  };
  for (const auto& c : cases) {
    const std::string title = fmt::format("Kind {}", c.kind);
    bool seen = false;
    later(50, [&] {
      GtkWidget* box = shown_window(title);
      ASSERT_NE(box, nullptr) << title;
      seen = true;
      EXPECT_EQ(winstack.win_stack_depth, 1) << title;
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
      auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "label"));
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(gtk_label_get_text(GTK_LABEL(label)), std::string(c.label)) << title;
      EXPECT_TRUE(image_shows(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "pixmap")), c.icon))
          << title;
      for (std::size_t k = 0; k < 3; ++k) {
        auto* b = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), fmt::format("button{}", k + 1).c_str()));
        if (k >= c.pictures.size()) {
          EXPECT_EQ(b, nullptr) << title << " button " << k + 1;
          continue;
        }
        ASSERT_NE(b, nullptr) << title;
        EXPECT_TRUE(image_shows(gtk_bin_get_child(GTK_BIN(b)), c.pictures[k])) << title << " " << c.pictures[k];
        if (k < c.tooltips.size()) {
          gchar* tip = gtk_widget_get_tooltip_text(b);
          EXPECT_EQ(tip ? std::string(tip) : std::string(), c.tooltips[k]) << title;
          g_free(tip);
        }
      }
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(box));
      GtkWidget* want =
          c.focus ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), fmt::format("button{}", c.focus).c_str()))
                  : nullptr;
      if (c.focus) {
        EXPECT_EQ(focus, want) << title << ": focus";
        EXPECT_TRUE(gtk_widget_has_default(want)) << title;
      } else {
        for (int k = 1; k <= 3; ++k)
          EXPECT_FALSE(gtk_widget_has_default(widget_by_name(box, fmt::format("button{}", k).c_str())))
              << title << ": no default button";
      }
      shot_when_drawn(box, fmt::format("kind{}", c.kind));
      if (c.press)
        click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), fmt::format("button{}", c.press).c_str())));
      else
        close_window(box);
    });
    const int answer = message_box(title, c.text, c.kind);
    EXPECT_TRUE(seen) << title;
    EXPECT_EQ(answer, c.answer) << title;
    EXPECT_EQ(winstack.win_stack_depth, 0) << title;
    EXPECT_EQ(shown_window(title), nullptr) << title << ": the box is gone";
  }
}

TEST_F(MessageBoxTest, ALongPathStaysWholeInTheWrappedText) {
  const std::string path = "/" + std::string(60, 'p') + "/quartz.dat";
  later(50, [&] {
    GtkWidget* box = shown_window("Path");
    ASSERT_NE(box, nullptr);
    const std::string text =
        gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
    EXPECT_NE(text.find("\n" + path), std::string::npos) << text;
    for (std::size_t p = 0, q; p < text.size(); p = q + 1) {
      q = text.find('\n', p);
      if (q == std::string::npos) q = text.size();
      const std::string line = text.substr(p, q - p);
      if (line.find('/') == std::string::npos) EXPECT_LE(line.size(), 40u) << line;
    }
    click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "button1")));
  });
  EXPECT_EQ(message_box("Path", "The pattern file " + path + " cannot be read by the program now", 8), 1);
}

TEST_F(MessageBoxTest, NestedBoxesAnswerEachTheirOwn) {
  int inner = 0;
  later(50, [&] {
    // A box opened while another waits: its answer is its own.
    later(50, [&] { click(widget_by_name(shown_window("Inner"), "button2")); });
    inner = message_box("Inner", "Second?", 2);
    EXPECT_EQ(winstack.win_stack_depth, 1);
    click(widget_by_name(shown_window("Outer"), "button1"));
  });
  EXPECT_EQ(message_box("Outer", "First?", 4), 1);
  EXPECT_EQ(inner, 2);
  EXPECT_EQ(winstack.win_stack_depth, 0);
}

TEST_F(MessageBoxTest, TheScienceSideAsksThroughItsMessageRoutine) {
  // print_and_show_message reaches the box through the interface services.
  later(50, [&] {
    GtkWidget* box = shown_window("Question");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")))),
              "Use the pseudo-translation?");
    click(widget_by_name(box, "button2"));
  });
  int answer = 0;
  print_and_show_message("Question", "Use the pseudo-translation?", msgarea.msg_yesno_yes, answer);
  EXPECT_EQ(answer, 2);
  // An error box stops the busy animation and resets the status.
  busy_start();
  later(50, [&] {
    EXPECT_EQ(mainwin.busy_timer, 0u);
    click(widget_by_name(shown_window("ERROR"), "button1"));
  });
  print_and_show_message("ERROR", "Broken.", msgarea.msg_error, answer);
  EXPECT_EQ(answer, 1);
}

TEST_F(MessageBoxTest, TheScriptAnswersByTitle) {
  struct Case {
    int kind;
    int asked;
    int answer;
  } cases[] = {{4, 1, 1}, {4, 2, 2}, {2, 3, 2}, {1, 2, 1}, {6, 3, 3}};
  for (const auto& c : cases) {
    start_gui_script_text(fmt::format("answer \"Asked\" {}\n", c.asked));
    EXPECT_EQ(message_box("Asked", "?", c.kind), c.answer) << c.kind << " " << c.asked;
    EXPECT_FALSE(gui_script_running());
  }
}

TEST_F(MessageBoxTest, NowaitBoxesAreNotOnTheStack) {
  GtkWidget* box = message_box_nowait("Notice", "Saved.", 2);
  ASSERT_NE(box, nullptr);
  pump();
  EXPECT_TRUE(gtk_widget_get_visible(box));
  EXPECT_EQ(winstack.win_stack_depth, 0);
  EXPECT_NE(widget_by_name(box, "button2"), nullptr);
  g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&box));
  click(widget_by_name(box, "button1"));
  pump();
  EXPECT_EQ(box, nullptr) << "its button destroys it";
  EXPECT_EQ(winstack.win_stack_depth, 0);
}

TEST_F(MessageBoxTest, TheFatalKindEndsTheProgramInError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        stop_closing_routine = [] { std::fputs(" Pulvixan ends in error\n", stderr); };
        later(50, [] { activate_widget(widget_by_name(shown_window("Fatal"), "button1")); });
        message_box("Fatal", "The disc is full", 9);
        std::exit(0);  // never reached: the button ends the program
      },
      ::testing::ExitedWithCode(kExitStopped), "fatal error(.|\n)*Pulvixan ends in error");
}

// ------------------------------------------------------------ request 1

// A configuration whose fonts are not set: the warning once at start.
class FontsNotSet : public GuiTest {
 protected:
  void prepare_configuration(const std::string& folder) override {
    rec_ = folder + "/rec.txt";
    start_gui_script_text("record \"Warning\" label > " + rec_ + "\nanswer \"Warning\" 1\n");
  }
  std::string rec_;
};

TEST_F(FontsNotSet, TheWarningIsShownOnceAndAnswered) {
  const std::string rec = testkit::read_file(rec_);
  EXPECT_EQ(rec,
            "label=You must set fonts!\nClick on Settings->Fonts&Colors->Font,\nselect Proportional and Non "
            "Proportional\nand click on Apply\n");
  EXPECT_EQ(gfxserver.fonts_missing, 1);
  EXPECT_EQ(winstack.win_stack_depth, 0);
  EXPECT_FALSE(gui_script_running());
  // The display is open: request 1 again shows nothing more.
  GuiTest::request(1);
  pump();
  EXPECT_EQ(shown_window("Warning"), nullptr);
  EXPECT_EQ(testkit::read_file(rec_), rec);
  // The fonts are the style's.
  EXPECT_NE(gfxserver.font_fixed, nullptr);
  EXPECT_GT(gfxserver.char_width_fixed, 0);
}

// A configuration file of 800 x 600 with a black background and plot
// style 5.
class ConfiguredWindow : public GuiTest {
 protected:
  void prepare_configuration(const std::string& folder) override {
    GuiTest::prepare_configuration(folder);
    ASSERT_EQ(init_config(testkit::built_program()), 0);
    std::vector<std::string> lines;
    ASSERT_TRUE(read_config_lines(lines));
    ASSERT_EQ(lines.size(), 85u);
    lines[9] = "5 800 600 1 1 0 0";
    lines[10] = "2 3 4 1";
    write_lines(config_file_in(folder), lines);
    reset_cfgstate();
    reset_foldernames();
  }
  std::vector<std::string> file_lines() {
    std::vector<std::string> lines;
    read_config_lines(lines);
    return lines;
  }
};

TEST_F(ConfiguredWindow, RequestOneTakesSizeBackgroundAndStyleFromTheFile) {
  GtkWidget* a = area();
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(main_window()), &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(gfxpts.x[1], gtk_widget_get_allocated_width(a));
  EXPECT_EQ(gfxpts.y[1], gtk_widget_get_allocated_height(a));
  EXPECT_EQ(gfxpts.x[1], 800);
  EXPECT_LT(gfxpts.y[1], 600);
  EXPECT_EQ(gfxpts.x[8], 5) << "x(8): the plot style";
  EXPECT_EQ(gfxpts.y[8], 0) << "y(8): the background";
  EXPECT_EQ(gfxpts.x[9], 2);
  EXPECT_EQ(gfxpts.y[10], 1);
  EXPECT_EQ(pixel(10, 10), 0x000000u) << "the background is black";
  EXPECT_EQ(pixel(gfxpts.x[1] - 1, gfxpts.y[1] - 1), 0x000000u);
  EXPECT_EQ(file_lines()[9], "5 800 600 1 1 0 0") << "the same size is not written again";
  // A new size is written by the configure handler.
  gtk_window_resize(GTK_WINDOW(main_window()), 900, 650);
  for (int k = 0; k < 200 && file_lines()[9] != "5 900 650 1 1 0 0"; ++k) {
    pump();
    g_usleep(5000);
  }
  EXPECT_EQ(file_lines()[9], "5 900 650 1 1 0 0");
  EXPECT_EQ(cfgstate.change_code, 2);
  EXPECT_EQ(file_lines().size(), 85u);
}

}  // namespace
}  // namespace pulx
