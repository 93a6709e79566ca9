// The viewer's state save, the plot-style preview and the restore: while
// the "Define Plot Style" dialog is open the viewer draws a fixed
// three-atom molecule (C1, O2, C3) into the dialog's 200 x 100 preview in
// the style, radius mode and probability the user picks; closing the
// dialog puts the saved state back and, on OK, applies the choice.
#pragma once

#include "core/plot_style_record.h"

namespace pulx {

inline constexpr int kPreviewWidth = 200, kPreviewHeight = 100;

// Saves what the preview overwrites, sets up the molecule; width and
// height of the preview (200, 100) and the current settings out.
void save_view_state(int& width, int& height, PlotStyleRecord& settings);
// Draws the preview for the settings (into the current drawing target).
void preview_plot_style(const PlotStyleRecord& settings);
// Restores the saved state; accept 1 takes the settings over (style 9
// enters the polyhedra mode and draws in style 3).
void restore_view_state(int accept, const PlotStyleRecord& settings);
// True between a save and its restore.
bool view_state_saved();

// The seven triangles of the Polyhedra preview: corners (indices into the
// points A-H) and colours.
struct PreviewTriangle {
  int a, b, c;
  int colour;
};
extern const PreviewTriangle kPolyhedronPreview[7];
extern const int kPolyhedronPreviewPoints[8][2];

}  // namespace pulx
