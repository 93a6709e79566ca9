/*
 * Holds the shared trial, set-up, psi-e and merit state, together with arithmetic on whole-degree
 * phases. Angles are held in 1..360 because 0 is kept for "no phase", and each reset puts its
 * block back to the default member values.
 */
#include "phasing/trial_blocks.h"

#include <cmath>

namespace pulx {

TrialState trial;
TrialSetup trialsetup;
PsiEData psiedata;
FomState fomstate;

namespace {

std::array<float, 450> sine_table() {
  std::array<float, 450> v{};
  for (int t = 0; t < 450; ++t) v[static_cast<std::size_t>(t)] = static_cast<float>(std::sin(t * M_PI / 180.0));
  return v;
}

}  // namespace

const std::array<float, 450> sine_degrees_table = sine_table();

int held_degrees(int degrees) {
  const int t = degrees_in_cycle(degrees);
  return t == 0 ? 360 : t;
}

int rounded_phase(double y, double x) {
  const double a = std::atan2(y, x) * 180.0 / M_PI;
  return held_degrees(static_cast<int>(std::lround(a)));
}

int folded_difference(int a, int b) {
  // For 350 and 10 the raw difference 340 folds to 20.
  int d = std::abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

void project_on_restriction(int code, double& s, double& c) {
  const int ac = std::abs(code);
  if (ac <= 1) return;
  const int r = 15 * ((ac - 1) % 12);
  const double sr = sin_degrees(r), cr = cos_degrees(r);
  // u is the length of (s, c) along the unit vector at r degrees. Code 7 gives r = 90, so s is
  // kept and c vanishes.
  const double u = s * sr + c * cr;
  s = u * sr;
  c = u * cr;
}

void reset_trial() { trial = TrialState{}; }
void reset_trialsetup() { trialsetup = TrialSetup{}; }
void reset_psiedata() { psiedata = PsiEData{}; }
void reset_fomstate() { fomstate = FomState{}; }

void reset_trial_blocks() {
  reset_trial();
  reset_trialsetup();
  reset_psiedata();
  reset_fomstate();
}

}  // namespace pulx
