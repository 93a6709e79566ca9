#include "store/cell_blocks.h"

#include <cmath>

namespace pulx {

CellMet cellmet{};
CellPar cellpar{};

void reset_cellmet() {
  cellmet = CellMet{};
  cellmet.angle_factor = kDegToRad;
}

void reset_cellpar() { cellpar = CellPar{}; }

namespace {
struct Init {
  Init() { reset_cellmet(); }
} init;
}  // namespace

void reciprocal_cell() {
  CellPar& p = cellpar;
  p.alpha *= kDegToRad;
  p.beta *= kDegToRad;
  p.gamma *= kDegToRad;
  const float ca = std::cos(p.alpha), sa = std::sin(p.alpha);
  const float cb = std::cos(p.beta), sb = std::sin(p.beta);
  const float cg = std::cos(p.gamma), sg = std::sin(p.gamma);
  const float v = p.a * p.b * p.c * std::sqrt(1.0f - ca * ca - cb * cb - cg * cg + 2.0f * ca * cb * cg);
  p.astar = p.b * p.c * sa / v;
  p.bstar = p.a * p.c * sb / v;
  p.cstar = p.a * p.b * sg / v;
  p.cos_alphastar = (cb * cg - ca) / (sb * sg);
  p.cos_betastar = (ca * cg - cb) / (sa * sg);
  p.cos_gammastar = (ca * cb - cg) / (sa * sb);
}

}  // namespace pulx
