#include "gui/testkit/bench_display.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/gfx_gateway.h"
#include "core/run_blocks.h"
#include "gui/install_gtk.h"

namespace pulx::testkit {

bool open_bench_display(const std::function<void()>& install_more) {
  static const int status = [&install_more] {
    char dir[] = "/tmp/pulx_bench_XXXXXX";
    if (!mkdtemp(dir)) return -1;
    setenv("PULXCFGDIR", dir, 1);
    if (FILE* f = std::fopen((std::string(dir) + "/Pulvixanfonts.bu").c_str(), "w")) {
      std::fputs("Monospace 10\nSans 10\n*\n", f);
      std::fclose(f);
    }
    install_gtk_interface();
    if (install_more) install_more();
    runstate.gfxwanted = 1;
    gfx_pass_argument(1, std::string(PULX_BINARY_DIR) + "/pulvixan");
    int s = 0;
    gfx_open_display("  Pulvixan: bench", s);
    if (s < 0) return s;
    gfx_realloc_colours();
    runstate.guiactive = 1;
    while (gtk_events_pending()) gtk_main_iteration();
    return 0;
  }();
  return status == 0;
}

}  // namespace pulx::testkit
