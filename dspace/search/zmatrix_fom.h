// The figure of merit of the Z-matrix stage: how well the current atom
// model reproduces the pattern and the extracted intensities.
//
// - errep: the weighted profile agreement of the calculated profile (all
//   reflections, the structure factors of the atoms with a code) with the
//   pattern (dspace/model_chi.h, profile_chi; 1.0 when the calculated
//   profile is 0 on every point taking part);
// - erreint: the weighted mean over the tolerances c = 0.05 k, k = 1..20,
//   weights 1 / (21 - k), of R(k) = sum |Gobs - s Gcalc| / sum Gobs,
//   s = sum Gobs / sum Gcalc, G the sums of m |F|^2 over the groups of
//   overlapping reflections at tolerance c.  R(k) = 1.0 when either sum is
//   0, so that such a model is never preferred.
// The figure of merit is erreint (lower is better).
//
// Needs the fit data and the profile tables (load_fit_data,
// prepare_profile_tables).  The structure factors of the atoms that did
// not change since the last evaluations are kept (the sums they give are
// those a full pass gives); reset_zmatrix_fom drops them.
#pragma once

#include <array>
#include <vector>

namespace pulx {

struct ZmFom {
  int counter = 0;        // evaluations since the Z-matrix stage's reset
  float errep = 1.0f;
  float erreint = 1.0f;
  std::array<float, 21> r{};  // R(1..20) of the last evaluation
  float tolerance = 0.0f;     // c of group_overlapping_reflections
  int listed = -1;            // the evaluation whose lines were written last
};
extern ZmFom zmfom;
void reset_zmatrix_fom();

// Evaluates the current model (atoms 1..atom count with a non-zero code);
// the counter grows by one.  list: write the evaluation's lines now.
// Returns erreint.
float zmatrix_fom(bool list);
// The lines of the last evaluation, once: an empty line, "  errep
// minimized function" (F25.5) with " trial :" " starting" (the first
// evaluation after the reset) or " trial #" and the counter (I7); the same
// for erreint; the 20 R values, list-directed.
void list_zmatrix_fom();

// Groups of overlapping reflections at tolerance zmfom.tolerance: a
// reflection joins the group before it when its two-theta lies within c x
// FWHM of the previous reflection's (equal counts as within).  Gobs(r) and
// Gcalc(r) of the reflection r that starts a group: the sums of m Fobs^2
// and m Fcalc^2 over its members (m the multiplicity); 0 for the others.
// The last reflection never starts a group.  The overlap-code column of
// `xrefl` (4) gets the size of the group each reflection starts, 0 for a
// joined one.  Arrays indexed by reflection from 1.
void group_overlapping_reflections(const std::vector<float>& fobs, const std::vector<float>& fcalc,
                                   std::vector<float>& gobs, std::vector<float>& gcalc);

}  // namespace pulx
