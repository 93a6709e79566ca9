#include "extraction/fit_state.h"

namespace pulx {

ExtrFit extrfit;
ExtrHandover extrhand;
ProfCalcWork profcalcwork;

void reset_extrfit() {
  extrfit = ExtrFit{};
  extrfit.reference_scale.fill(1.0f);
  extrfit.int_function.fill("           ");
}

void reset_extrhand() { extrhand = ExtrHandover{}; }
void reset_profcalcwork() { profcalcwork = ProfCalcWork{}; }

void reset_fit_blocks() {
  reset_extrfit();
  reset_extrhand();
  reset_profcalcwork();
}

void read_fit_parameters(FitParameters& p) {
  const ExtrLink& L = extrlink;
  p[1] = extrset.scale;
  p[2] = extrset.zero;
  for (int j = 1; j <= 3; ++j) p[2 + j] = profpar.p[j];
  p[6] = extrset.asymmetry;
  for (int j = 4; j <= 6; ++j) p[3 + j] = profpar.p[j];
  for (int j = 0; j < 6; ++j) p[10 + j] = L.recip ? L.recip[j] : 0.0f;
  for (int j = 1; j <= kBackgroundCoefs; ++j) p[15 + j] = extrbgpoly.current[j];
  for (int j = 0; j < 6; ++j) p[27 + j] = L.metric ? L.metric[j] : 0.0f;
}

void write_fit_parameters(const FitParameters& p) {
  const ExtrLink& L = extrlink;
  extrset.scale = p[1];
  extrset.zero = p[2];
  for (int j = 1; j <= 3; ++j) profpar.p[j] = p[2 + j];
  extrset.asymmetry = p[6];
  for (int j = 4; j <= 6; ++j) profpar.p[j] = p[3 + j];
  if (L.recip)
    for (int j = 0; j < 6; ++j) L.recip[j] = p[10 + j];
  for (int j = 1; j <= kBackgroundCoefs; ++j) extrbgpoly.current[j] = p[15 + j];
  if (L.metric)
    for (int j = 0; j < 6; ++j) L.metric[j] = p[27 + j];
}

}  // namespace pulx
