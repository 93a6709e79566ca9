// The weights of the pattern's points and the check of a preferred-
// orientation plane.
#pragma once

namespace pulx {

// The weight column by rietpar.weight_scheme: 1 unit weights (every row),
// 2 1/Y for Y > 1 else 0, 3 1/Y^2 for Y > 0 else 0; another scheme leaves
// the weights.  With standard deviations of the counts
// (rietphase.have_sigma = 1, rietwork.riet_count_sigma) 1/s^2 where
// s^2 > 0.001, else 0, whatever the scheme.
void set_point_weights();
// Plane `plane` of phase p: status 0 when its indices are parallel or
// antiparallel to a reflection of the phase (a list-directed line names
// the first), -1 for indices 0 0 0 or no such reflection (the warning box
// "Error on Preferred Orientation Plane").
void check_po_plane(int p, int plane, int& status);
// The angle in degrees between two index triples in the metric G (column
// order), the cosine limited to -1 .. 1.
float plane_angle(const int h1[3], const int h2[3], const float G[9]);

}  // namespace pulx
