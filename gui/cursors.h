// The server's six cursors: the toolkit's arrow and question arrow, and
// four 16 x 16 two-colour pictures drawn in code (blue on a yellowish
// background): a crosshair (hot spot 8, 8), a box and a dashed box (hot
// spot 0, 15) and an hourglass (hot spot 0, 0).
#pragma once

#include <gtk/gtk.h>

namespace pulx {

// Builds the cursors of gfxserver on a display (the old ones released).
void build_cursors(GdkDisplay* display);
void release_cursors();
// The picture of a drawn cursor: 0 crosshair, 1 box, 2 dashed box, 3
// hourglass (a new reference).
GdkPixbuf* cursor_picture(int kind);

}  // namespace pulx
