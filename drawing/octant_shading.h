// The octant shading of the thermal ellipsoids: every ellipsoid except
// hydrogen gets its three principal semi-axes drawn from the centre and
// the three quarter sections between them hatched, in its own pen and a
// line width of 0.1.  Every semi-axis and hatch line is first cut where
// bonds or nearer atoms hide it; only the visible pieces are drawn.
//
// Hatching, for the triples (i, p, j) = (2, 1, 3), (3, 2, 1), (1, 3, 2):
// lines parallel to semi-axis p, spaced along semi-axis i by its projected
// length / 5 (at most 0.3), from semi-axis i to the principal section S_j.
// A section seen edge-on bounds no quarter section: its triple draws no
// hatch lines.  A section that coincides with the outline is the outline.
#pragma once

#include <vector>

#include "drawing/drawing_geometry.h"
#include "drawing/hiding_tests.h"

namespace pulx {

// Style 3; bond flag -1 when the scene has no bonds; pass 1 the plot file,
// otherwise the screen.
void SAE7(int style, int bond_flag, int pass);

// What hides a straight line of the shading: the bands of the drawn bonds
// (their frames and lines) and the other atoms' outlines.
struct ShadingObstacles {
  struct Band {
    Quad frame;                  // first and last band line lengthened by 15 %
    std::vector<Vec3> u, v;      // the band lines
  };
  struct Atom {
    int atom = 0;                // walked-list position
    Vec3 centre{};
    Ellipse2 outline{};
    float reach = 0.0f;          // the larger outline semi-axis
  };
  std::vector<Band> bands;
  std::vector<Atom> atoms;
};
// The bands (unless the bond flag is -1) and the ellipse list's outlines.
ShadingObstacles shading_obstacles(int style, int bond_flag);

// The hidden parts of P -> Q, a line of atom `self` (centre o, reach r):
// `hidden` gets the intervals (t pairs) hidden by bonds and by nearer
// atoms' outlines (as many as there are: the list grows); `whole` counts
// the atoms whose outline holds the whole line.  False when a bond in
// front covers the whole line (both ends inside its frame, the frame's
// start nearer than P): the line is left out.
bool shading_line_hidden(const ShadingObstacles& obstacles, int self, const Vec3& o, float reach, const Vec3& p,
                         const Vec3& q, std::vector<float>& hidden, int& whole);

}  // namespace pulx
