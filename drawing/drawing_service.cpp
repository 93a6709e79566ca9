/*
 * Stores two function addresses in the shared `drawingservice`; a second call stores the same
 * ones.
 */
#include "drawing/drawing_service.h"

#include "drawing/drawing_driver.h"
#include "model/picture_export.h"

namespace pulx {

void install_drawing_service() {
  drawingservice.picture_style = &picture_style;
  drawingservice.draw_view_to_plot_file = &draw_view_to_plot_file;
}

}  // namespace pulx
