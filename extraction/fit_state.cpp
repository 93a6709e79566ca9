/*
 * Holds the shared records of the profile fitting and moves the fit's values between their
 * scattered places and one flat vector. read_fit_parameters and write_fit_parameters use the same
 * index layout, so that a fit can be taken out and put back later; a change to one needs the same
 * change in the other. non_finite_fit_value examines the live state, first through that vector,
 * then through the intensities, the curves and the agreement figures.
 */
#include "extraction/fit_state.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "pattern/peak_refinement.h"

namespace pulx {

ExtrFit extrfit;
ExtrHandover extrhand;
ProfCalcWork profcalcwork;

// The fills must follow the assignment: a default-built record has scales of 0 and empty names.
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
  // The asymmetry sits at 6, between p3 and p4, so the first three shape values shift by 2 and the
  // last three by 3: profpar.p[4] goes to p[7].
  for (int j = 1; j <= 3; ++j) p[2 + j] = profpar.p[j];
  p[6] = extrset.asymmetry;
  for (int j = 4; j <= 6; ++j) p[3 + j] = profpar.p[j];
  // An absent cell array reads as zeros; write_fit_parameters skips an absent one.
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

std::string non_finite_fit_value(int entry) {
  FitParameters p{};
  read_fit_parameters(p);
  for (int j = 1; j <= kFitParameters; ++j)
    if (!std::isfinite(p[static_cast<std::size_t>(j)])) {
      std::string name(extr_param_names[static_cast<std::size_t>(j - 1)]);
      while (!name.empty() && name.front() == ' ') name.erase(name.begin());
      while (!name.empty() && name.back() == ' ') name.pop_back();
      return "the parameter " + name + " (number " + std::to_string(j) + ")";
    }
  const ExtrLink& L = extrlink;
  if (L.intensity && entry >= 1 && entry <= kIntervalEntries) {
    // The bounds are cut to 1..nref, so a range that reaches past the reflections is not read
    // there, and an empty one checks nothing.
    const int r1 = std::max(1, intervals.wide_first_refl[static_cast<std::size_t>(entry)]);
    const int r2 = std::min(L.nref, intervals.wide_last_refl[static_cast<std::size_t>(entry)]);
    for (int r = r1; r <= r2; ++r)
      if (!std::isfinite(L.intensity(r))) {
        std::string hkl = L.h ? std::to_string(L.h(r)) + " " + std::to_string(L.k(r)) + " " + std::to_string(L.l(r))
                              : std::to_string(r);
        return "the intensity of reflection " + hkl;
      }
  }
  if (L.calc && L.bkg && entry >= 1 && entry <= kIntervalEntries) {
    const int p1 = std::max(1, intervals.first_point[static_cast<std::size_t>(entry)]);
    const int p2 = std::min(L.npoints, intervals.last_point[static_cast<std::size_t>(entry)]);
    auto at = [&](int pt) { return L.tth ? " at 2-theta " + std::to_string(L.tth(pt)) : std::string(); };
    for (int pt = p1; pt <= p2; ++pt) {
      if (!std::isfinite(L.calc(pt))) return "the calculated profile" + at(pt);
      if (!std::isfinite(L.bkg(pt))) return "the background" + at(pt);
    }
  }
  if (!std::isfinite(peakfit.fit_rp)) return "the R-profile";
  if (!std::isfinite(peakfit.fit_rwp)) return "the weighted R-profile";
  return {};
}

}  // namespace pulx
