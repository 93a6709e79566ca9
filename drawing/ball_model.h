// The ball model: every atom of the walked list becomes a sphere whose
// radius depends only on its element class, written in the quadric form
// the outline step reads (radius word 1 / R, tensor I / R^2 with R the
// drawn radius), and the stored bonds of the scene become the bond pair
// list.  The ellipsoid model shares `ball_radius` and
// `quadric_from_tensor`.
#pragma once

namespace pulx {

// The probability factor: every ball and ellipsoid is enlarged by it (the
// 50 % probability surface of a displacement ellipsoid).
inline constexpr float kProbabilityFactor = 1.5382f;
// 8 pi^2, which turns an isotropic B into U = B / 8 pi^2.
float eight_pi_squared();

// The ball step.  Bond flag 1 when the scene has stored bonds, else -1;
// status 1, or -1 for an empty walked list (" Error on directive (WAB): "
// on the listing) or a full store.  The line width goes to the drawing
// parameters' line-width word.
void WAB(int scene_mode, int& bond_flag, int& status, float line_width);
// B of the default ball size of an atomic number (0 or less: no species).
float ball_b_value(float atomic_number, bool has_species);
// Radius word of the record at the walked list's cursor := sqrt(U) times
// the drawing scale; U <= 0 is first replaced by the radius word / 8 pi^2
// (and handed back).
void ball_radius(float& u);
// Every record: radius word := 1 / (c r), tensor := T^-1 / c^2.
void quadric_from_tensor(float c);

}  // namespace pulx
