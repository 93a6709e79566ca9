#include "polyhedra/profile_fom.h"

#include <cmath>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "labelling/profile_chi.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "polyhedra/polyhedra_blocks.h"
#include "profile/profile_blocks.h"
#include "store/atom_model.h"
#include "store/special_positions.h"

namespace pulx {

PolyFomSums polyfomsums;

namespace {

constexpr int kUsedMark = 5;       // Conteggi column: the point takes part
constexpr float kNoFom = 1.0e11f;  // a value no model is ranked by

bool tables_prepared() {
  const int nref = reflcnt.nref;
  return nref >= 0 && nref <= kUser && npoints >= 1 && counts.allocated() && counts.rows() >= npoints &&
         counts.cols() >= kUsedMark && backgr.allocated() && backgr.rows() >= npoints &&
         refl_profile.allocated() && refl_profile.rows() >= nref;
}

}  // namespace

int profile_fom(float& fom, int print) {
  fom = kNoFom;
  if (!tables_prepared()) {
    report_error("The pattern and profile tables are not prepared: the polyhedra models cannot be rated");
    return -1;
  }
  // 1. Special positions, written back into the atom list.
  const int n = std::min<int>(natom(), kMaxAtoms);
  static std::vector<int> atoms;
  atoms.clear();
  for (int i = 1; i <= n; ++i) {
    place_atom_on_site(i, 1);
    if (atomlist.code[static_cast<std::size_t>(i)] != 0) atoms.push_back(i);
  }
  // 2-3. Structure factors of every reflection and the calculated pattern.
  structure_factors_and_profile(atoms, kAllReflections, AtomWeights::form_factors);
  for (int p = 1; p <= npoints; ++p) counts(p, kUsedMark) = 1.0f;
  // 4. The scale.
  double s_calc = 0.0, s_obs = 0.0;
  for (int p = 1; p <= npoints; ++p) {
    s_calc += calc(p);
    s_obs += static_cast<double>(obs(p)) - bkg(p);
  }
  const double k = profile_scale(s_calc, s_obs);
  extrset.scale = static_cast<float>(k);
  // 5. The disagreement over the points with counts above the background.
  double num = 0.0, den = 0.0, wobs2 = 0.0, we2 = 0.0;
  for (int p = 1; p <= npoints; ++p) {
    if (counts(p, kUsedMark) < 1.0f) continue;
    const double y = obs(p);
    const double w = y > 0.0 ? std::sqrt(1.0 / y) : 0.0;
    const double d = y - bkg(p);
    const double e = d - k * calc(p);
    wobs2 += w * y * y;
    we2 += w * e * e;
    if (d > 0.0) {
      num += w * std::fabs(e);
      den += std::fabs(d);
    }
  }
  polyfomsums = {static_cast<float>(k), static_cast<float>(wobs2), static_cast<float>(we2)};
  // 6. The evaluation counter and the figure.
  ++polystate.evaluations;
  const bool first = !polystate.evaluated;
  polystate.evaluated = true;
  if (den <= 0.0) {
    // Nothing to divide by: every model would rate alike.
    report_error(" No counts above the background: the models cannot be rated");
    return -1;
  }
  fom = static_cast<float>(100.0 * num / den);
  // 7. The printed line.
  if (polydir.nbridge > 0 && print > 0 && polydir.prin == 1) {
    listing_line("");
    if (first)
      listing_line("  fom  minimized function" + ff::f(fom, 25, 5) + " trial :" + " starting");
    else
      listing_line("  fom  minimized function" + ff::f(fom, 25, 5) + " trial #" + ff::i(polystate.evaluations, 7));
  }
  return 0;
}

}  // namespace pulx
