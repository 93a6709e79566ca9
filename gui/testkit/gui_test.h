// The in-process fixture of the interface's tests.  SetUp resets the
// server state, the main window, the window stack, the colour table,
// `guirun`, `runstate`, `viewopt` and the configuration state, then opens
// the display through the real requests 1000, 1 and 83 with a fresh
// configuration folder; TearDown closes it with request 0.  A binary of
// these tests passes whole and shuffled.
//
// Without a display the tests are skipped with a message, or fail when
// the environment variable CI is set.  With PULX_SCREENSHOT_DIR set every
// surface or window a test reads pixels of is saved there as a PNG.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pulx::testkit {

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:

  GtkWidget* main_window() const;
  GtkWidget* area() const;
  // widget_by_name from the main window (or `from`).
  GtkWidget* find(const char* key, GtkWidget* from = nullptr) const;

  // Runs the pending events.
  static void pump();
  // Lets a layout change (a toolbar pushed or popped resizes the drawing
  // area, and the viewer refits on the resize) reach the area before a
  // test reads pixel positions: pumps until the main area's allocation has
  // stayed the same for five rounds of 10 ms (five seconds at most).
  void settle_area() const;
  // Clicks a button (activates a menu item); sets an entry's text, a spin
  // button's value, a toggle (0/1) or a combo's text.
  static void click(GtkWidget* widget);
  static void set_value(GtkWidget* widget, const std::string& value);
  // A press and a release of the pointer's button at the centre of a
  // shown widget, made by the X server's test extension (XTest: the
  // pointer moves there and the server delivers the press to the window
  // under it, as a user's press arrives), then the events run.  False
  // when the widget is not mapped or the server has no test extension.
  static bool press_with_pointer(GtkWidget* widget, int button = 1);
  // The same at (x, y) of the widget's own allocation.
  static bool press_with_pointer_at(GtkWidget* widget, int x, int y, int button = 1);
  // Its two halves: the pointer moved to (x, y) of the widget and the
  // button pressed; the button released where the pointer is.
  static bool pointer_down_at(GtkWidget* widget, int x, int y, int button = 1);
  static bool pointer_up(int button = 1);
  // Sends one request through the gateway with points 1.. (the science
  // side's numbering) set first; returns n as the gateway left it.
  static int request(int code, const std::vector<std::pair<int, int>>& points = {}, int n = 0, int colour = 0,
                     int colour2 = 0, const std::string& text = " ");
  // Runs a nested main loop and, from a timeout after `ms`, `during`
  // inside it.  False when the loop did not end within `seconds` (it is
  // then left).
  static bool run_nested_loop(const std::function<void()>& during, int ms = 20, int seconds = 10);

  // A pixel of an area's surface (the main area by default), 0xRRGGBB.
  unsigned int pixel(int x, int y, GtkWidget* area = nullptr);
  // The RGB of a colour-table entry, 0xRRGGBB.
  static unsigned int entry_rgb(int index);
  // A grab of a widget's window as shown on the screen (a new reference).
  GdkPixbuf* grab_window(GtkWidget* widget);
  static unsigned int pixbuf_pixel(GdkPixbuf* pb, int x, int y);
  // Clears the main area's surface to a colour-table entry.
  void clear_area(int entry);
  // Saves a PNG of the widget (a drawing area's surface, else its window)
  // when PULX_SCREENSHOT_DIR is set.
  void screenshot(GtkWidget* widget, const std::string& label = "");
  // Lets a window be mapped and drawn, then saves a grab of it as above.
  void shot_when_drawn(GtkWidget* window, const std::string& label);

  // Writes the configuration folder's files before request 1000.
  virtual void prepare_configuration(const std::string& folder);
  // The configuration file's name in a folder under this display.
  static std::string config_file_in(const std::string& folder);
  // Writes lines into a file.
  static void write_lines(const std::string& path, const std::vector<std::string>& lines);

  std::string config_folder_;

 private:
  int shots_ = 0;
  std::vector<GtkWidget*> shot_widgets_;
  std::string saved_cfgdir_;
  bool had_cfgdir_ = false;
};

// The path of the built program.
std::string built_program();

// Runs `fn` once from a timeout after `ms`: a test answers a modal dialog,
// whose nested loop the call under test runs, this way.
void later(int ms, std::function<void()> fn);
// The shown top-level window with this title (or this key on the main
// window); null when none.
GtkWidget* shown_window(const std::string& title);
// Runs fn(window) once the window titled `title` is shown, polling every
// 40 ms for up to a minute: a dialog that a long computation opens (with
// events pumped on the way) may show well after any fixed delay, and a
// fixed-delay answer that comes too early leaves its loop waiting.
void when_shown(const std::string& title, std::function<void(GtkWidget*)> fn, int tries = 1500);
// Runs the action while the box titled `title` that it shows is answered
// with button n; returns the box's text with its line breaks as blanks
// ("" when no box showed).
std::string box_text_after(const std::string& title, int button, const std::function<void()>& action);
// The window gets "delete-event" as from its frame's close button.
void close_window(GtkWidget* window);
// True when an image widget shows the picture file (pixel for pixel).
bool image_shows(GtkWidget* image, const std::string& picture);
// The whole text of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace pulx::testkit
