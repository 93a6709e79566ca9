// Bond bands of the ball and ellipsoid styles: every bond is drawn as L
// parallel lines on the half of a thin cone that faces the viewer, from
// the surface of its first atom to the surface of its second.  Where an
// end lies behind its atom's contour plane it is cut back to the atom's
// outline (cap flag 0); a line hidden behind one of its own atoms shrinks
// to a point, and a bond whose lines are all hidden that way is left out.
//
// Bond band list (in `store`, `drawptr.band_*`): per bond the two atom
// numbers (reals; 0 as the first marks a bond not drawn), then L band
// lines of 8 reals: start x, y, z, start cap flag, end x, y, z, end cap
// flag.  A cap flag 1.0 allows the cap segment to the same end of the next
// band line.
#pragma once

#include <vector>

#include "drawing/drawing_geometry.h"
#include "drawing/ellipse_geometry.h"

namespace pulx {

struct BandLine {
  Vec3 start{};
  float start_cap = 1.0f;
  Vec3 end{};
  float end_cap = 1.0f;
};

// Builds the bond band list from the bond pair list.  A bond flag of -1
// on entry leaves the list empty; the flag becomes -1 when no bond
// survives.  0, or -1 after " no more room in store!!!".
int SAE2(int style, int& bond_flag);

// The L = bond lines + 1 band lines of one bond: starts relative to P1,
// ends relative to P2; h1 and h2 count the lines hidden behind atom 1 and
// atom 2.  E1, E2 the atoms' quadrics, R1, R2 their radii (1 / radius word).
std::vector<BandLine> bond_band_geometry(const Mat3& e1, const Mat3& e2, const Ellipse2& outline1,
                                         const Ellipse2& outline2, const Vec3& p1, const Vec3& p2, int overlap,
                                         float r1, float r2, int& h1, int& h2);

// Record k (1-based) of the bond band list and its band lines.
int band_record_index(int k);
void band_line_ends(int record, std::vector<Vec3>& starts, std::vector<Vec3>& ends);

}  // namespace pulx
