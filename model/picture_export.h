// The picture export of File > Export (codes 7 "Postscript" and 8 "HPGL"):
// the plot file "<base>ps" or "<base>hpg" opened on the export unit, the
// viewer's scene drawn into it by the drawing package, the preview.  The
// package builds on this library, so it is reached through
// `drawingservice`, which the program installs (drawing/drawing_service.h);
// without it the pictures are not available in this build.
#pragma once

#include <functional>

namespace pulx {

struct DrawingService {
  // The drawing style the export draws for a viewer plot style (0: none).
  std::function<int(int plot_style)> picture_style;
  // Draws the scene for a device/pass code (1, 2, 11, 12, 21, 22) into
  // the plot file open on the export unit; 0, or -1 when it failed.
  std::function<int(int code)> draw_view_to_plot_file;
};
extern DrawingService drawingservice;

// Code 7 or 8; option = output choice x 10 + colour choice (output 1 the
// preview only, 2 the file, 3 the file and the preview; colour 1 draws in
// one colour).  Returns 0, or -1 (not available, a plot style the export
// does not draw, an open error, a failed drawing: its incomplete file is
// removed and no notice is shown).
int export_picture(int code, int option);

}  // namespace pulx
