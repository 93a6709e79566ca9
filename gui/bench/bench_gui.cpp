// Drawing speed of the server, run by hand under a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/gui/bench_gui
// A 60,000-point pattern drawn with draw_polyline_range and shown with
// gfx_flush, 10,000 request-3 lines, and the multi-choice list of 3000
// rows from the call until its list is first drawn; request 1 (the main
// window opened and drawn) with the menu bar and the seventeen toolbars
// (argument 1) and without them (0); the file dialog on a folder of
// 10,000 files until its list is drawn.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <cstdlib>
#include <vector>

#include "gui/testkit/bench_display.h"
#include "core/gfx_gateway.h"
#include "core/run_blocks.h"
#include "gui/choice_dialog.h"
#include "gui/file_dialog.h"
#include "gui/widget_lookup.h"
#include "gui/gfx_server.h"
#include "gui/install_gtk.h"
#include "core/gui_run.h"
#include "gui/main_window.h"
#include "gui/pattern_mouse.h"
#include "gui/science_services.h"

namespace {

bool open_display() { return pulx::testkit::open_bench_display(); }

void BM_PatternPolylineAndFlush(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  const int n = 60000;
  const int w = pulx::mainwin.last_width, h = pulx::mainwin.last_height;
  std::vector<float> x(n), y(n);
  for (int k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / n;
    x[static_cast<std::size_t>(k)] = static_cast<float>(10 + t * (w - 20));
    const double peaks = std::exp(-std::pow(std::fmod(t * 40, 1.0) - 0.5, 2) / 0.002);
    y[static_cast<std::size_t>(k)] = static_cast<float>(h - 20 - (h - 60) * (0.1 + 0.9 * peaks));
  }
  for (auto _ : state) {
    pulx::draw_polyline_gui(1, n, 13, x, y);
    pulx::gfx_flush();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PatternPolylineAndFlush)->Unit(benchmark::kMillisecond);

void BM_TenThousandLines(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    for (int k = 0; k < 10000; ++k) pulx::gfx_line(k % 700, (k * 7) % 500, (k * 13) % 700, (k * 3) % 500, k % 16);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_TenThousandLines)->Unit(benchmark::kMillisecond);

// The science side's multi-choice list of 3000 rows (every tenth
// highlighted, every seventh chosen): from the call until the list has
// been drawn once; then Cancel.
struct ChoiceTiming {
  gint64 drawn = 0;
  bool connected = false;
};

gboolean list_drawn(GtkWidget*, cairo_t*, gpointer data) {
  auto* t = static_cast<ChoiceTiming*>(data);
  if (!t->drawn) t->drawn = g_get_monotonic_time();
  return FALSE;
}

gboolean watch_choice(gpointer data) {
  auto* t = static_cast<ChoiceTiming*>(data);
  GtkWidget* dialog = pulx::choicestate.dialog;
  if (!dialog) return G_SOURCE_CONTINUE;
  if (!t->connected) {
    g_signal_connect_after(g_object_get_data(G_OBJECT(dialog), "scelte"), "draw", G_CALLBACK(list_drawn), t);
    t->connected = true;
  }
  if (!t->drawn) return G_SOURCE_CONTINUE;
  gtk_button_clicked(GTK_BUTTON(g_object_get_data(G_OBJECT(dialog), "cancel")));
  return G_SOURCE_REMOVE;
}

void BM_ChoiceListOf3000Rows(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  std::string text;
  std::vector<int> choices(pulx::kChoiceRows);
  for (int k = 0; k < pulx::kChoiceRows; ++k) {
    text += "C" + std::to_string(k + 1) + (k + 1 < pulx::kChoiceRows ? "@" : "");
    choices[static_cast<std::size_t>(k)] = k % 10 == 0 ? -1 : k % 7 == 0 ? 1 : 0;
  }
  for (auto _ : state) {
    ChoiceTiming t;
    const guint id = g_timeout_add(1, watch_choice, &t);
    const gint64 start = g_get_monotonic_time();
    int result = 0;
    std::vector<int> c = choices;
    pulx::run_choice_dialog("Atoms", text, 0, 1, c, result, "Select atoms");
    if (GSource* s = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(s);
    state.SetIterationTime(static_cast<double>(t.drawn - start) / 1e6);
    while (gtk_events_pending()) gtk_main_iteration();
  }
}
BENCHMARK(BM_ChoiceListOf3000Rows)->UseManualTime()->Unit(benchmark::kMillisecond);

// The file dialog opened on a folder of 10,000 job files: from the call
// until its file list is first drawn.
gboolean file_list_drawn(GtkWidget*, cairo_t*, gpointer data) {
  auto* t = static_cast<gint64*>(data);
  if (*t == 0) *t = g_get_monotonic_time();
  return FALSE;
}

void BM_FileDialogOf10000Files(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  char dir[] = "/tmp/pulx_bench_files_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no folder");
    return;
  }
  for (int k = 0; k < 10000; ++k)
    if (FILE* f = std::fopen((std::string(dir) + "/job" + std::to_string(k) + ".pvx").c_str(), "w")) std::fclose(f);
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (auto _ : state) {
    gint64 drawn = 0;
    const gint64 start = g_get_monotonic_time();
    pulx::file_dialog(0, 0);
    GtkWidget* list = pulx::find_widget_by_name(pulx::filedialog.dialog, "filsel");
    const gulong id = g_signal_connect_after(list, "draw", G_CALLBACK(file_list_drawn), &drawn);
    while (drawn == 0) gtk_main_iteration();
    state.SetIterationTime(static_cast<double>(drawn - start) / 1e6);
    g_signal_handler_disconnect(list, id);
    gtk_button_clicked(GTK_BUTTON(pulx::find_widget_by_name(pulx::filedialog.dialog, "cancel_filesel")));
    while (gtk_events_pending()) gtk_main_iteration();
  }
  std::filesystem::current_path(back);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FileDialogOf10000Files)->UseManualTime()->Unit(benchmark::kMillisecond);

// Request 0 closes the window, request 1 builds and shows it again, the
// events run until its drawing area is drawn.  Registered last: the
// window it leaves has the menus of its argument.
void BM_RequestOne(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  const int with_menus = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int n = 0;
    pulx::gfx_request(n, 0, "", 0, 1);
    pulx::mainwin.menubar_on = pulx::mainwin.toolbars_on = pulx::mainwin.toolbars_enabled = with_menus;
    int status = 0;
    pulx::gfx_open_display("  Pulvixan: bench", status);
    if (status < 0) {
      state.SkipWithError("request 1 failed");
      return;
    }
    while (gtk_events_pending()) gtk_main_iteration();
  }
  pulx::mainwin.menubar_on = pulx::mainwin.toolbars_on = pulx::mainwin.toolbars_enabled = 1;
}
BENCHMARK(BM_RequestOne)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1,000 pointer motions over the pattern with the cursor read-out on and
// the low range marker grabbed (the marker redrawn each time); the time
// is per 1,000 events.
void BM_PatternMotionWithReadOutAndMarker(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  GtkWidget* area = pulx::mainwin.area;
  gtk_widget_realize(area);
  pulx::guirun.window_mode = 2;
  pulx::guirun.cursor_readout = 1;
  pulx::guirun.x_scale = 4.0f;
  pulx::guirun.y_scale = 2.0f;
  pulx::guirun.y_offset = 700.0f;
  pulx::mark_two_theta_range(50, 600);
  pulx::drawevents.grab_low = 1;
  GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
  e->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
  e->motion.send_event = TRUE;
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k) {
      e->motion.x = 60 + k % 400;
      e->motion.y = 100 + k % 300;
      gtk_widget_event(area, e);
    }
  }
  gdk_event_free(e);
  pulx::drawevents.grab_low = 0;
  pulx::guirun.window_mode = 0;
}
BENCHMARK(BM_PatternMotionWithReadOutAndMarker)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
