// The thermal-ellipsoid model: every atom with an anisotropic displacement
// tensor becomes its probability ellipsoid v^T U^-1 v = c^2 (c = 1.5382,
// the 50 % probability surface), every other atom the sphere of its
// isotropic displacement, in the quadric form the projected-ellipse step
// reads; the stored bonds of the scene become the bond pair list.
#pragma once

namespace pulx {

// The ellipsoid step.  For every record of the walked list: anisotropy
// flag (word 45) := 1 when tensor word 10 is positive; U := 1 / 8 pi^2 for
// hydrogen, 0.005 / 8 pi^2 without species, else the record's own radius
// word; radius word := sqrt(U) times the drawing scale; isotropic atoms get
// the sphere tensor r^2 I, anisotropic ones keep theirs; then the quadric
// T^-1 / c^2 with radius word 1 / (c r).  Bond flag 1 when the scene has
// stored bonds, else -1; the longest bond when it has.  Status 1, or -1
// for an empty walked list (nothing on the listing) or a full store.  The
// line width goes to the drawing parameters' line-width word.
void SAE(int scene_mode, int& bond_flag, int& status, float line_width);

}  // namespace pulx
