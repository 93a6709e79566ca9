// "Find space group" opened with 400 candidates (with pseudo-translation:
// two lists of 200 rows) and the user's list of the accepted settings of
// the data base, from the call until the dialog is first drawn; run by
// hand under a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/pattern/gui/bench_pattern_gui
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/testkit/bench_display.h"
#include "core/gfx_gateway.h"
#include "core/run_blocks.h"
#include "gui/install_gtk.h"
#include "pattern/gui/choice_dialogs.h"

namespace {

bool open_display() { return pulx::testkit::open_bench_display(); }

gboolean closed_when_drawn(GtkWidget* w, cairo_t*, gpointer) {
  // Drawn once: leave by clicking OK with the user's symbol.
  GtkWidget* user = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "spacebutton"));
  GtkWidget* ok = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "ok"));
  if (user && ok) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(user), TRUE);
    gtk_button_clicked(GTK_BUTTON(ok));
  }
  return FALSE;
}

void BM_FindSpaceGroup400(benchmark::State& state) {
  if (!open_display()) {
    state.SkipWithError("no display");
    return;
  }
  pulx::choice_dialog_hooks().space_group_data_base = [] {
    return std::string(PULX_BINARY_DIR) + "/pulxdir/Pulvixan.spg";
  };
  std::string slots;
  std::vector<float> fom;
  for (int k = 0; k < 400; ++k) {
    slots += fmt::format("{:<21s}", fmt::format("P n {} a@", k));
    fom.push_back(10.0f - 0.02f * k);
  }
  // The first draw of the window ends the dialog: a timer finds the
  // window and hooks its draw.
  guint timer = g_timeout_add(1, +[](gpointer) -> gboolean {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      const char* t = gtk_window_get_title(GTK_WINDOW(w));
      if (!t || std::string(t) != "Find space group" || g_object_get_data(G_OBJECT(w), "bench_hooked")) continue;
      g_object_set_data(G_OBJECT(w), "bench_hooked", GINT_TO_POINTER(1));
      g_signal_connect_after(w, "draw", G_CALLBACK(+[](GtkWidget* win, cairo_t*, gpointer) -> gboolean {
                               if (!g_object_get_data(G_OBJECT(win), "bench_closing")) {
                                 g_object_set_data(G_OBJECT(win), "bench_closing", GINT_TO_POINTER(1));
                                 g_idle_add(+[](gpointer p) -> gboolean {
                                   closed_when_drawn(static_cast<GtkWidget*>(p), nullptr, nullptr);
                                   return G_SOURCE_REMOVE;
                                 }, win);
                               }
                               return FALSE;
                             }), nullptr);
    }
    g_list_free(all);
    return G_SOURCE_CONTINUE;
  }, nullptr);
  for (auto _ : state) {
    int selection = 1;
    std::string result;
    pulx::fill_space_group_lists(slots, 400, fom, selection, result);
    benchmark::DoNotOptimize(result);
  }
  g_source_remove(timer);
}
BENCHMARK(BM_FindSpaceGroup400)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
