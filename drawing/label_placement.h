// Atom labels beside the atoms of a drawing, placed where the label's box
// crosses no bond near the atom: the box starts to the right of the atom
// and turns counterclockwise in 2-degree steps until it is clear (after a
// full turn it is placed all the same).  `plot_label` then draws the text
// or, for the viewer's screen, stores the position in the label position
// table.  This file holds the stick variant and the helpers that the cell
// box and the ball and ellipsoid variant share.
//
// Placement mode: 0 the viewer holds the positions (nothing is computed,
// the text goes where the table says), 1 store the positions for the
// viewer, -1 draw the text.
#pragma once

#include <array>

#include "drawing/drawing_geometry.h"

namespace pulx {

// Corners c1 (the lower-left of the first box), c2, c3, c4.
using LabelBox = std::array<Vec3, 4>;

// The record's 16-character label into the label text buffer (printable
// characters only, left-adjusted, trimmed; a blank label counts as one
// character) with the end mark after it.  length := characters + 1.
void atom_label_text(int record, int& length);
// Adds 1 to count when the segments P1-P2 and Q1-Q2 cross (x and y only;
// parallel segments that overlap on one line count as crossing, whichever
// holds the other).
void segments_cross(const Vec3& p1, const Vec3& p2, const Vec3& q1, const Vec3& q2, int& count);
// The box of height h and width w to the right of a circle of radius r:
// c1 = (x + r + h, y), each corner with the centre's z.
void first_label_box(const Vec3& centre, float h, float w, float r, LabelBox& box);
// The box at angle theta around the centre, its anchor at distance h + r
// (balls and ellipsoids) or h / 2 (sticks), h the text height of `plotdev`.
void turn_label_box(const Vec3& centre, LabelBox& box, float theta, float w, float r);
void turn_stick_label_box(const Vec3& centre, LabelBox& box, float theta, float w);
// The corner from which the text is written: the box's lower-left corner
// for the quadrant of theta.
Vec3 label_anchor(const LabelBox& box, float theta);
// The index in the label position table of the record at walked-list
// position p: the viewer's display point it was made from (record word
// 49), so that a label follows its atom when hidden points leave the file
// pass with fewer records than the viewer has points; p for a record
// made from no point.
int label_index(int position);
void mark_all_atoms(float v);
void unmark_atoms(float v);

// The stick variant: every record of the walked list except the cell
// corners gets its label, clear of the bonds near it and of the label
// boxes stored on those bonds' atoms.  status 1, or -1 after " no more room
// in store" when the candidate bonds do not fit.
void labels_for_sticks(int scene_mode, int& status, int placement_mode);
void place_stick_labels(int placement_mode, int& status);

}  // namespace pulx
