#include "store/cell_blocks.h"

#include <cmath>

namespace pulx {

CellMet cellmet{};
CellPar cellpar{};
CellEsd cellesd{};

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

void metric_from_reciprocal_cell() {
  const CellPar& c = cellpar;
  float* m = cellmet.metric;
  m[0] = c.astar * c.astar / 4.0f;
  m[1] = c.bstar * c.bstar / 4.0f;
  m[2] = c.cstar * c.cstar / 4.0f;
  m[3] = 2.0f * c.astar * c.bstar * c.cos_gammastar / 4.0f;
  m[4] = 2.0f * c.astar * c.cstar * c.cos_betastar / 4.0f;
  m[5] = 2.0f * c.bstar * c.cstar * c.cos_alphastar / 4.0f;
}

}  // namespace pulx
