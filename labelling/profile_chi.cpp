#include "labelling/profile_chi.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/message_box.h"
#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "profile/profile_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

LabellingClock labelclock;

namespace {

constexpr int kCoverMark = 5;  // Conteggi column: the point lies in a window

bool tables_ready() {
  const int nref = reflcnt.nref;
  return nref >= 0 && nref <= kUser && npoints >= 1 && counts.allocated() && counts.rows() >= npoints &&
         backgr.allocated() && backgr.rows() >= npoints && refl_profile.allocated() && refl_profile.rows() >= nref;
}

// The chi value over the atoms `atoms` (atom numbers with a species code).
int chi_of_atoms(const std::vector<int>& atoms, float& chi) {
  chi = 0.0f;
  if (!tables_ready()) {
    report_error("The pattern and profile tables are not prepared: no chi value can be computed");
    return -1;
  }
  const int nref = reflcnt.nref;
  for (int j : atoms) peakheights[static_cast<std::size_t>(j)] = atomlist.coord[static_cast<std::size_t>(j)][3];
  // The structure factors of every reflection and the calculated profile,
  // weights afresh from the scattering factors (the atoms may have changed
  // since the tables were prepared).
  structure_factors_and_profile(atoms, kAllReflections, AtomWeights::form_factors, fragunit != 0);

  // The coverage marks: every point inside the window of a reflection.
  for (int p = 1; p <= npoints; ++p) counts(p, kCoverMark) = 0.0f;
  for (int i = 1; i <= nref; ++i) {
    const int p1 = reflprof.first[static_cast<std::size_t>(i)];
    const int p2 = std::min(reflprof.last[static_cast<std::size_t>(i)], npoints);
    if (p1 == 0 || p2 == 0) continue;
    for (int p = p1; p <= p2; ++p) counts(p, kCoverMark) = 1.0f;
  }
  double s_calc = 0.0, s_obs = 0.0;
  for (int p = 1; p <= npoints; ++p) {
    s_calc += counts(p, kCalc);
    s_obs += static_cast<double>(obs(p)) - bkg(p);
  }
  const double k = profile_scale(s_calc, s_obs);
  double q = 0.0, s_y = 0.0;
  for (int p = 1; p <= npoints; ++p) {
    if (counts(p, kCoverMark) < 1.0f) continue;
    const double y = obs(p);
    const double r = y - bkg(p) - k * counts(p, kCalc);
    if (y > 0.0) q += r * r / y;
    s_y += y;
  }
  chi = static_cast<float>(std::sqrt(q / npoints));
  extrset.scale = static_cast<float>(k);
  reflprof.observed_sum = static_cast<float>(s_y);
  return 0;
}

}  // namespace

double profile_scale(double s_calc, double s_obs) {
  // The bounds are those of the 4-byte sums the scale was defined on.
  const float sc = static_cast<float>(s_calc);
  if (sc >= -1e-8f && sc <= 1e-9f) return 0.0;
  return s_obs / s_calc;
}

int model_structure_factors(int, float& chi) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> atoms;
  const int n = natom();
  for (int j = 1; j <= n; ++j)
    if (atomlist.code[static_cast<std::size_t>(j)] != 0) atoms.push_back(j);
  const int status = chi_of_atoms(atoms, chi);
  labelclock.chi_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ++labelclock.chi_calls;
  return status;
}

int listed_atoms_chi(int, const int* list, float& chi) {
  std::vector<int> atoms;
  const int n = natom();
  for (int k = 1; k <= n; ++k) {
    const int j = list[k];
    if (j < 1 || j > kMaxAtoms || atomlist.code[static_cast<std::size_t>(j)] == 0) continue;
    atoms.push_back(j);
  }
  return chi_of_atoms(atoms, chi);
}

}  // namespace pulx
