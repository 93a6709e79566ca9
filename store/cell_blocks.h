// The cell of the current job in the two forms the stages share.
#pragma once

#include <array>

namespace pulx {

// Degrees to radians and back, as the program's constants hold them.
inline constexpr float kDegToRad = 0.017453294f;
inline constexpr float kRadToDeg = 57.295776f;

// `cellmet`: the cell metric of the project's cell, filled by the cell-list
// loader.  The first 15 words are, in order, the quarter reciprocal metric
// (0.25 G*11, 0.25 G*22, 0.25 G*33, 0.5 G*12, 0.5 G*13, 0.5 G*23, so that
// h^2 m1 + k^2 m2 + l^2 m3 + hk m4 + hl m5 + kl m6 = (sin theta/lambda)^2),
// a, b, c, the angles in degrees and their sines.
struct CellMet {
  float metric[6];
  float a, b, c;
  float alpha, beta, gamma;  // degrees
  float sin_alpha, sin_beta, sin_gamma;
  float angle_factor;  // degrees to radians
};
extern CellMet cellmet;
void reset_cellmet();

// The e.s.d.s of the cell edges (A) and angles (degrees) of the last
// refinement that refined the cell in this job (the Rietveld stage); `set`
// 0 while none is known.  The SHELX-type file's ZERR line takes them.
struct CellEsd {
  std::array<float, 6> esd{};
  int set = 0;
};
extern CellEsd cellesd;

// `cellpar`: the cell of the powder stages: a, b, c; alpha, beta, gamma
// (degrees before reciprocal_cell, radians after it); a*, b*, c*;
// cos alpha*, cos beta*, cos gamma*.
struct CellPar {
  float a, b, c;
  float alpha, beta, gamma;
  float astar, bstar, cstar;
  float cos_alphastar, cos_betastar, cos_gammastar;
  // a*^2, b*^2, c*^2, a*b* cos gamma*, a*c* cos beta*, b*c* cos alpha*: the
  // metric of the preferred-orientation routines, set by the Fourier
  // recycling's reflection choice on preferred-orientation data.
  std::array<float, 6> metric_products;
};
extern CellPar cellpar;
void reset_cellpar();

// Turns the cell of `cellpar` into its reciprocal cell in place: the angles
// become radians, the second half gets a*, b*, c* and the reciprocal
// cosines.  Every caller puts the angles in degrees first.
void reciprocal_cell();

// Sets the quarter reciprocal metric of `cellmet` from the reciprocal cell
// of `cellpar` (after reciprocal_cell).
void metric_from_reciprocal_cell();

}  // namespace pulx
