// The shaded primitives drawn on the drawing target: the shaded atom made
// of concentric discs, the per-pixel shaded disc of its highlight, and the
// star marker.  Every pixel is clipped to the configured window size.
#pragma once

namespace pulx {

class Painter;

// The science side's shaded atom: nothing when (x, y) lies right of or
// below the configured window, or more than 2 radii left of or above it.
void draw_shaded_sphere(int x, int y, int radius, int colour);
void shaded_sphere_kernel(Painter& p, int cx, int cy, double r, int base, int rows, int stride, int highlight);
void shaded_disc_kernel(Painter& p, int cx, int cy, int r, int base, int rows, int stride, int offset);
// A five-pointed star 13 pixels wide centred on (x, y), filled with the
// background entry and outlined in `colour`.
void draw_star_marker(Painter& p, int x, int y, int colour);

}  // namespace pulx
