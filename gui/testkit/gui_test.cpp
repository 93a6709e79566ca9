#include "gui/testkit/gui_test.h"

#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/gui_text.h"
#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/interface_services.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/colour_table.h"
#include "gui/continue_step.h"
#include "gui/run_job.h"
#include "gui/pattern_mouse.h"
#include "gui/view_bridges.h"
#include "gui/tool_toolbar.h"
#include "gui/file_dialog.h"
#include "gui/help_windows.h"
#include "gui/colour_palette.h"
#include "gui/fonts_dialog.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/gui_script.h"
#include "gui/install_gtk.h"
#include "gui/science_bridges.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/science_windows.h"
#include "gui/toolbar_stack.h"
#include "gui/widget_lookup.h"

namespace pulx::testkit {

namespace fs = std::filesystem;

std::string built_program() {
  const char* env = std::getenv("PULX_BINARY_DIR");
  fs::path dir = env && *env ? fs::path(env) : fs::path(PULX_BINARY_DIR);
  return (dir / "pulvixan").string();
}

namespace {

void reset_blocks() {
  reset_gfxserver();
  reset_mainwin();
  reset_winstack();
  reset_drawtarget();
  reset_colourtab();
  reset_pixmap_folders();
  reset_area_hooks();
  sensitivity_hooks() = SensitivityHooks{};
  reset_guirun();
  reset_runstate();
  reset_view_blocks();
  reset_cfgstate();
  reset_foldernames();
  reset_gfxpts();
  reset_viewerwin();
  reset_menubarstate();
  reset_toolbarstack();
  toolbar_stack_hooks() = ToolbarStackHooks{};
  reset_gui_handlers();
  gui_wait_hooks() = GuiWaitHooks{};
  reset_continuestep();
  quit_hooks() = QuitHooks{};
  reset_guitext();
  reset_runjobstate();
  reset_drawevents();
  pattern_mouse_hooks() = PatternMouseHooks{};
  viewer_bridge_hooks() = ViewerBridgeHooks{};
  reset_pointermode();
  tool_toolbar_hooks() = ToolToolbarHooks{};
  reset_science_bridge_hooks();
  reset_filedialog();
  reset_file_dialog_hooks();
  reset_helpwin();
  reset_fontsdlg();
  reset_palette();
}

// The console input of the tests: empty, so that a console wait ends at
// once.
std::FILE* empty_input() {
  static std::FILE* f = std::fopen("/dev/null", "r");
  return f;
}

// Closes what a test left open: its dialogs and the main window.
void close_display() {
  if (gfxserver.display_open) {
    int n = 0;
    interface_services().gfx_dispatch(n, 0, 0, 1, "");
  }
  stop_gui_script();
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_WINDOW(l->data) && gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL)
      gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(all);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

void GuiTest::SetUp() {
  static const bool display = start_toolkit(built_program());
  if (!display) {
    if (std::getenv("CI")) FAIL() << "no display can be opened (the GUI tests run under xvfb-run)";
    GTEST_SKIP() << "no display: the GUI tests run under xvfb-run (see test.sh)";
  }
  close_display();
  reset_blocks();
  const char* old = std::getenv("PULXCFGDIR");
  had_cfgdir_ = old != nullptr;
  if (old) saved_cfgdir_ = old;
  std::string tmpl = (fs::temp_directory_path() / "pulx_gui_XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  config_folder_ = buf.data();
  setenv("PULXCFGDIR", config_folder_.c_str(), 1);
  console_input() = empty_input();
  install_gtk_interface();
  prepare_configuration(config_folder_);

  runstate.gfxwanted = 1;
  gfx_pass_argument(1, built_program());
  int status = 0;
  gfx_open_display("  Pulvixan: test", status);
  ASSERT_EQ(status, 0) << "request 1 could not open the display";
  // The background of the configuration, as the start of graphics takes
  // it from request 1: the drawing styles read these words, the area's
  // own clear reads the setting, and both give the same colour.
  viewopt.background_colour = gfxpts.y[8];
  viewopt.marker_colour = 1 - viewopt.background_colour;
  gfx_realloc_colours();
  runstate.guiactive = 1;
  pump();
}

void GuiTest::TearDown() {
  if (start_toolkit()) close_display();
  reset_blocks();
  install_headless_interface();
  console_input() = stdin;
  if (had_cfgdir_)
    setenv("PULXCFGDIR", saved_cfgdir_.c_str(), 1);
  else
    unsetenv("PULXCFGDIR");
  if (!config_folder_.empty()) {
    std::error_code ec;
    fs::remove_all(config_folder_, ec);
  }
}

void GuiTest::prepare_configuration(const std::string& folder) {
  write_lines(folder + "/Pulvixanfonts.bu", {"Monospace 10", "Sans 10", "*"});
}

std::string GuiTest::config_file_in(const std::string& folder) {
  const std::string suffix = display_suffix(std::getenv("DISPLAY"));
  return folder + "/Pulvixan.cfg" + (suffix.empty() ? std::string() : "@" + suffix);
}

void GuiTest::write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const auto& l : lines) out << l << '\n';
}

GtkWidget* GuiTest::main_window() const { return mainwin.window; }
GtkWidget* GuiTest::area() const { return mainwin.area; }

GtkWidget* GuiTest::find(const char* key, GtkWidget* from) const {
  return widget_by_name(from ? from : mainwin.window, key);
}

void GuiTest::pump() {
  while (gtk_events_pending()) gtk_main_iteration();
}

void GuiTest::settle_area() const {
  GtkAllocation last{};
  gtk_widget_get_allocation(area(), &last);
  for (int same = 0, k = 0; same < 5 && k < 500; ++k) {
    pump();
    g_usleep(10000);
    GtkAllocation now{};
    gtk_widget_get_allocation(area(), &now);
    same = now.width == last.width && now.height == last.height ? same + 1 : 0;
    last = now;
  }
}

void GuiTest::click(GtkWidget* widget) {
  activate_widget(widget);
  pump();
}

bool GuiTest::press_with_pointer(GtkWidget* widget, int button) {
  if (!widget || !gtk_widget_get_mapped(widget)) return false;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  return press_with_pointer_at(widget, a.width / 2, a.height / 2, button);
}

namespace {

// The server's answer takes a round trip: sync, then run what came.
void settle_pointer(GdkDisplay* display) {
  for (int k = 0; k < 5; ++k) {
    gdk_display_sync(display);
    GuiTest::pump();
    g_usleep(4000);
  }
  GuiTest::pump();
}

Display* test_extension_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  int ev = 0, err = 0, major = 0, minor = 0;
  return XTestQueryExtension(xd, &ev, &err, &major, &minor) ? xd : nullptr;
}

}  // namespace

bool GuiTest::pointer_down_at(GtkWidget* widget, int wx, int wy, int button) {
  if (!widget || !gtk_widget_get_mapped(widget)) return false;
  Display* xd = test_extension_display();
  if (!xd) return false;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(widget, top, wx, wy, &x, &y)) return false;
  GdkWindow* window = gtk_widget_get_window(top);
  gdk_window_raise(window);
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  GdkDisplay* display = gdk_window_get_display(window);
  settle_pointer(display);
  // The pointer moved there and the button pressed by the server's test
  // extension: the press reaches whatever window lies there, as a user's
  // press does.
  XTestFakeMotionEvent(xd, -1, ox + x, oy + y, CurrentTime);
  settle_pointer(display);
  XTestFakeButtonEvent(xd, static_cast<unsigned>(button), True, CurrentTime);
  settle_pointer(display);
  return true;
}

bool GuiTest::pointer_up(int button) {
  Display* xd = test_extension_display();
  if (!xd) return false;
  XTestFakeButtonEvent(xd, static_cast<unsigned>(button), False, CurrentTime);
  settle_pointer(gdk_display_get_default());
  return true;
}

bool GuiTest::press_with_pointer_at(GtkWidget* widget, int wx, int wy, int button) {
  return pointer_down_at(widget, wx, wy, button) && pointer_up(button);
}

void GuiTest::set_value(GtkWidget* widget, const std::string& value) {
  set_widget_value(widget, value);
  pump();
}

int GuiTest::request(int code, const std::vector<std::pair<int, int>>& points, int n, int colour, int colour2,
                     const std::string& text) {
  for (std::size_t k = 0; k < points.size(); ++k) {
    gfxpts.x[k + 1] = points[k].first;
    gfxpts.y[k + 1] = points[k].second;
  }
  gfx_request(n, code, text, colour, colour2);
  return n;
}

namespace {
struct LoopCall {
  std::function<void()> during;
  bool timed_out = false;
};
gboolean run_during(gpointer data) {
  static_cast<LoopCall*>(data)->during();
  return G_SOURCE_REMOVE;
}
gboolean leave_loop(gpointer data) {
  static_cast<LoopCall*>(data)->timed_out = true;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}
}  // namespace

bool GuiTest::run_nested_loop(const std::function<void()>& during, int ms, int seconds) {
  LoopCall call{during};
  guint a = g_timeout_add(static_cast<guint>(ms), run_during, &call);
  guint b = g_timeout_add_seconds(static_cast<guint>(seconds), leave_loop, &call);
  gtk_main();
  if (GSource* s = g_main_context_find_source_by_id(nullptr, a)) g_source_destroy(s);
  if (GSource* s = g_main_context_find_source_by_id(nullptr, b)) g_source_destroy(s);
  return !call.timed_out;
}

unsigned int GuiTest::pixel(int x, int y, GtkWidget* a) {
  GtkWidget* w = a ? a : area();
  screenshot(w);
  auto* surface = w ? static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(w), "offscreen")) : nullptr;
  return surface_pixel(surface, x, y);
}

unsigned int GuiTest::entry_rgb(int index) {
  double r, g, b;
  get_palette_colour(index, r, g, b);
  auto c = [](double v) { return static_cast<unsigned int>(v * 255.0 + 0.5); };
  return (c(r) << 16) | (c(g) << 8) | c(b);
}

GdkPixbuf* GuiTest::grab_window(GtkWidget* widget) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw) return nullptr;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int x = a.x, y = a.y;
  // A widget with a window of its own (a window, a drawing area) starts at
  // its window's corner; the others lie in their parent's window.
  if (GTK_IS_WINDOW(widget) || gtk_widget_get_has_window(widget)) x = y = 0;
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, x, y, a.width, a.height);
  if (pb && std::getenv("PULX_SCREENSHOT_DIR")) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "-grab" +
                       std::to_string(++shots_) + ".png";
    gdk_pixbuf_save(pb, (fs::path(std::getenv("PULX_SCREENSHOT_DIR")) / name).c_str(), "png", nullptr, nullptr);
  }
  return pb;
}

unsigned int GuiTest::pixbuf_pixel(GdkPixbuf* pb, int x, int y) {
  if (!pb || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pb) || y >= gdk_pixbuf_get_height(pb)) return 0xff000000u;
  const guchar* p = gdk_pixbuf_read_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return (static_cast<unsigned int>(p[0]) << 16) | (static_cast<unsigned int>(p[1]) << 8) | p[2];
}

void GuiTest::clear_area(int entry) {
  Painter p;
  p.colour(entry);
  p.fill_rect(0, 0, drawtarget.width, drawtarget.height);
}

void GuiTest::screenshot(GtkWidget* widget, const std::string& label) {
  const char* dir = std::getenv("PULX_SCREENSHOT_DIR");
  if (!dir || !widget) return;
  // One picture per widget and test unless a label asks for another.
  if (label.empty()) {
    for (auto* w : shot_widgets_)
      if (w == widget) return;
    shot_widgets_.push_back(widget);
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + "-" +
                     (label.empty() ? std::to_string(++shots_) : label) + ".png";
  save_widget_png(widget, (fs::path(dir) / name).string());
}

void GuiTest::shot_when_drawn(GtkWidget* window, const std::string& label) {
  if (!window) return;
  gtk_widget_show(window);
  for (int k = 0; k < 5000 && !gtk_widget_get_mapped(window); ++k) {
    pump();
    g_usleep(2000);
  }
  // A frame or two for the window to draw itself; more when the picture is
  // saved, so that text views finish their layout first.
  const int frames = std::getenv("PULX_SCREENSHOT_DIR") ? 30 : 5;
  for (int k = 0; k < frames; ++k) {
    pump();
    g_usleep(10000);
  }
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_sync(d);
  screenshot(window, label);
}

namespace {
struct LaterCall {
  std::function<void()> fn;
};
gboolean run_later(gpointer data) {
  auto* call = static_cast<LaterCall*>(data);
  call->fn();
  delete call;
  return G_SOURCE_REMOVE;
}
}  // namespace

void later(int ms, std::function<void()> fn) {
  g_timeout_add(static_cast<guint>(ms), run_later, new LaterCall{std::move(fn)});
}

GtkWidget* shown_window(const std::string& title) { return script_window(title); }

void when_shown(const std::string& title, std::function<void(GtkWidget*)> fn, int tries) {
  later(40, [title, fn = std::move(fn), tries]() mutable {
    if (GtkWidget* w = shown_window(title)) {
      fn(w);
      return;
    }
    if (tries > 0) when_shown(title, std::move(fn), tries - 1);
  });
}

std::string box_text_after(const std::string& title, int button, const std::function<void()>& action) {
  std::string seen;
  auto alive = std::make_shared<bool>(true);
  // Polled until the box shows (or the action has returned): the box may
  // come late on a loaded machine.
  std::shared_ptr<std::function<void()>> poll = std::make_shared<std::function<void()>>();
  *poll = [&seen, title, button, alive, poll_weak = std::weak_ptr<std::function<void()>>(poll)] {
    if (!*alive) return;
    if (GtkWidget* box = shown_window(title)) {
      if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "label")))
        seen = gtk_label_get_text(GTK_LABEL(label));
      if (auto* b = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), ("button" + std::to_string(button)).c_str())))
        gtk_button_clicked(GTK_BUTTON(b));
      return;
    }
    if (auto again = poll_weak.lock()) later(20, [again] { (*again)(); });
  };
  later(60, [poll] { (*poll)(); });
  action();
  // A box that did not show leaves the timer pending: let it run here.
  g_usleep(100000);
  while (gtk_events_pending()) gtk_main_iteration();
  *alive = false;
  std::replace(seen.begin(), seen.end(), '\n', ' ');
  return seen;
}

void close_window(GtkWidget* window) {
  if (!window) return;
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  if (GdkWindow* gw = gtk_widget_get_window(window)) event->any.window = GDK_WINDOW(g_object_ref(gw));
  gboolean handled = FALSE;
  g_signal_emit_by_name(window, "delete-event", event, &handled);
  gdk_event_free(event);
  if (!handled) gtk_widget_destroy(window);
}

bool image_shows(GtkWidget* image, const std::string& picture) {
  if (!image || !GTK_IS_IMAGE(image)) return false;
  GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(image));
  GdkPixbuf* file = load_picture(nullptr, picture);
  bool same = shown && file && gdk_pixbuf_get_width(shown) == gdk_pixbuf_get_width(file) &&
              gdk_pixbuf_get_height(shown) == gdk_pixbuf_get_height(file) &&
              gdk_pixbuf_get_n_channels(shown) == gdk_pixbuf_get_n_channels(file);
  if (same) {
    const int h = gdk_pixbuf_get_height(file);
    const int row = gdk_pixbuf_get_width(file) * gdk_pixbuf_get_n_channels(file);
    const guchar* a = gdk_pixbuf_read_pixels(shown);
    const guchar* b = gdk_pixbuf_read_pixels(file);
    for (int y = 0; y < h && same; ++y)
      same = std::equal(a + y * gdk_pixbuf_get_rowstride(shown), a + y * gdk_pixbuf_get_rowstride(shown) + row,
                        b + y * gdk_pixbuf_get_rowstride(file));
  }
  if (file) g_object_unref(file);
  return same;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace pulx::testkit
