// The windows of the reflections' profiles and the reflection curves of
// the pattern window.
//
// A reflection's window is its FWHM times its window factor F (rn_refl5
// column 5, starting from the extraction's peak-range factor) times its
// relative-intensity multiplier (rn_refl9 column 7).  The adaptation keeps
// the share of the profile's area inside the window between 99.5 % and
// 99.99 %: F grows by (100 - area) up to 20 when less is inside, and
// shrinks by 1 down to 3 when more is.
#pragma once

#include <functional>
#include <vector>

namespace pulx {

// The area (per cent) of every reflection's alpha1 profile inside its
// window, by the trapezoidal rule; below pass 5 the window factors are
// adapted.  One routine serves the four profile codes.
void check_profile_window(int p, int pass);
// check_profile_window for passes first .. last of phases 1, 2, ... up to
// the first inactive phase.
void adapt_profile_windows(int first, int last);
// The area (per cent) check_profile_window measures for reflection i.
double profile_window_area(int i, int p);

// The curves of phase 1's reflections whose alpha1 position lies in
// [low, high), each over its window and on the background, in colour entry
// (k mod 10) + 1 of the ten reflection colours.
void plot_reflection_profiles(float low, float high);
void plot_profile_curve(int p, int first, int last, const int colours[10]);

// Where a curve goes: the points j1 .. j2 of the pixel arrays (indexed by
// pattern point) as one polyline.  Without an installed drawing a curve is
// drawn only while graphics is wanted, one gateway line per segment.
struct ProfileCurveDrawing {
  std::function<void(int j1, int j2, int colour, const std::vector<int>& columns, const std::vector<int>& rows)>
      polyline;
};
extern ProfileCurveDrawing curvedraw;
void reset_curvedraw();

}  // namespace pulx
