// The drawing driver: one run of the drawing package for the scene the
// structure viewer shows.  It plans the passes of a device/pass code,
// rebuilds `store` for each pass (cell, symmetry and species lists, the
// drawing lists), fits the scene to the device, runs the pipeline of the
// drawing style, the cell box and the labels, and closes the picture.
//
// Device/pass codes: -1 the viewer's label placement (nothing drawn, the
// label position table filled), 0 screen, 1 PostScript file, 2 HPGL file,
// 11 / 12 the screen preview only, 21 / 22 the file, then the preview.
// Drawing styles: 1 sticks, 2 balls, 3 ellipsoids.
#pragma once

namespace pulx {

// status: 1 (or 0 when nothing ran), -1 when the drawing failed: the
// reason is on the listing, and a plot file being written is closed
// incomplete (the caller removes it).  `code` is reduced to -1..2.
void drawing_main(int input_unit, int& status, int scene_mode, int& code, int label_switch);

// The drawing style the picture export draws for a viewer plot style:
// Sticks, Simple and Polyhedra draw sticks, Sticks & Balls, Bubbles and
// Shading balls, Ellipsoids ellipsoids; 0 for Rods, Van der Waals and any
// other code.
int picture_style(int plot_style);
// The drawing style of the viewer's label placement for a plot style
// (Rods and Van der Waals place as balls); 0 for an unknown code.
int screen_style(int plot_style);

// The picture export of the viewer's scene into the plot file the caller
// opened on the export unit (codes 1, 2, 11, 12, 21, 22).  A plot style
// the export does not draw returns 0 at once, drawing nothing.  Returns
// 0, or -1 when the drawing failed (reason on the listing).
int draw_view_to_plot_file(int code);
// The viewer's label placement for its current style: fills the label
// position table; nothing is written to a file or the listing.  0 or -1.
int draw_view_on_screen();
// Opens the preview window for device code 1 ("Postscript Pre-View") or
// 2 ("HPGL Pre-View"); no effect without a display.
void preview_plot_file(int device_code);

}  // namespace pulx
