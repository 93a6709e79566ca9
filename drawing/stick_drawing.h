// The stick style: every bond a single line between the projected centres
// of its atoms, interrupted where it passes behind a nearer bond (the part
// of it inside the nearer bond's rectangle of half-width g times that
// bond's length, g = 0.1), so that the drawing reads in depth.  The cell
// edges of the stick style are drawn the same way.
//
// Points are plot coordinates (x, y in cm on the drawing) with the depth
// z, larger z nearer to the viewer.  A hidden interval is a pair of bond
// parameters (t = 0 at the bond's first end, 1 at its second).
#pragma once

#include "drawing/drawing_geometry.h"

namespace pulx {

// The bond pair list from the work copy's bond section (kinds 0 or more)
// and the stick parameters; the longest bond word.  Status 1, or -1 for
// an empty walked list (" Error on directive (SKETCH): ") or a full store.
void SKETCH(int scene_mode, int& status);

// Draws every pair of the bond pair list with its hidden parts left out;
// one "bond: " comment per bond, in list order.  0, or -1 after " no more
// room in store!!!" when the hidden intervals do not fit (the picture is
// then incomplete and must not be closed as if it were whole).
int draw_sticks();

// Whether bond B (atoms c, d; P3-P4) hides part of bond A (atoms a, b;
// P1-P2): hidden = 1 with the interval [lo, hi] of A's parameter.  Both
// bonds are first put in their canonical direction (x increasing, for
// equal x y decreasing) in the caller's points.  Bonds that share an atom,
// and bonds seen end-on, never hide each other.
void bond_crossing_test(int a, int b, int c, int d, Vec3& p1, Vec3& p2, Vec3& p3, Vec3& p4, float& lo, float& hi,
                        int& hidden);
// The part of A's line (crossing B's line at t on A, u on B) inside B's
// rectangle; lo = hi = t when there is none.  `angle` gets the crossing
// angle of the two lines.
void crossing_gap(const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& p4, float t, float u, float& angle,
                  float& lo, float& hi);
// Two bonds on one line in projection: the part of A that B covers in
// front of it, as parameters of A.  False when B covers none of A.
bool collinear_overlap(const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& p4, float& lo, float& hi);
// The case table of the collinear overlap, on the common line (x) with
// the depths (z): A from (xa1, za1) to (xa2, za2), B likewise.  `code` 1-4
// says whether A's and B's x increase; [x_lo, x_hi] is the x range where
// B overlaps A and lies nearer, bounded by the ends and the crossing.
bool collinear_overlap_cases(int code, float xa1, float za1, float xa2, float za2, float xb1, float zb1, float xb2,
                             float zb2, float& x_lo, float& x_hi);
// The per-bond interval list of `words` words at `index` (pairs, the first
// (0, 0), the last (1, 1)): starts and ends each sorted, then wherever an
// end is not smaller than the following start both are removed.  Returns
// the words left; `merges` counts the removals.  The visible pieces are
// (end k, start k + 1).
int merge_hidden_intervals(int words, int index, int& merges);
// dy/dx, or 3000.0 when |dx| < 0.001.
float segment_slope(const Vec3& p, const Vec3& q);
// The angle between two lines of slopes m1, m2 folded into (0, pi]; left
// unchanged when it cannot be formed.
void crossing_angle(float m1, float m2, float& angle);
void swap_points(Vec3& p, Vec3& q);

}  // namespace pulx
