#include "gui/area_callbacks.h"

#include <algorithm>

#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/drawing_target.h"
#include "gui/main_window.h"

namespace pulx {

gboolean main_area_resized(GtkWidget* area, GdkEventConfigure* event, gpointer) {
  const int w = std::max(event ? event->width : gtk_widget_get_allocated_width(area), 1);
  const int h = std::max(event ? event->height : gtk_widget_get_allocated_height(area), 1);
  if (auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(area), "offscreen"))) {
    cairo_t* cr = cairo_create(surface);
    const double v = cfgstate.background == 1 ? 1.0 : 0.0;
    cairo_set_source_rgb(cr, v, v, v);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_t* save = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  g_object_set_data_full(G_OBJECT(area), "savescreen", save,
                         reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
  // The science side's size words follow the allocation from the first
  // configure on, also when no redraw follows it: a model shown before the
  // next resize is mapped onto the area as it is, not onto the start size.
  runstate.winwidth = w;
  runstate.winheight = h;
  plotwin.rect = {1, 1, w, h};
  if (mainwin.skip_first_configure) {
    mainwin.skip_first_configure = 0;
    return TRUE;
  }
  if (area_hooks().view_resize_redraw) area_hooks().view_resize_redraw(w, h);
  if (guirun.window_mode == 0 && drawtarget.gc_created) draw_logo();
  return TRUE;
}

}  // namespace pulx
