// Triplets under pseudo-translational symmetry.
//
// When the normalisation found pseudo-translation conditions a h + b k +
// c l = 0 (mod m), the reflections that satisfy them (S) are systematically
// strong and the others (W) weak, and G = x E1 E2 E3 no longer holds.  The
// invariants stage then takes fixed set-up rules, estimates each triplet
// with a concentration that depends on its class (S-S-S, S-S-W, S-W-W,
// W-W-W) and on the resolution, weights weak-weak-weak triplets by a
// coefficient, and keeps statistics per class against reference phases.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "phasing/invariant_reflections.h"
#include "phasing/invariant_statistics.h"
#include "extraction/pseudo_translation.h"
#include "phasing/relation_store.h"

namespace pulx {

// `pseudotr` is the pseudo-translation record of extraction/pseudo_translation.h
// (one copy for the extraction and the invariants stage): the conditions,
// F, the operator count, and the invariants stage's slope, intercept, F^2,
// w-w-w coefficient and cell-content work area.

// The conditions in force as the factor routine takes them.
std::vector<PseudoCondition> pseudo_conditions();

// Loads the conditions, slope and intercept from the normalisation list
// (list 19).  False when the list is absent or holds no condition.
bool load_pseudo_conditions();

// The set-up rules (used by the reflection set-up when the reflections
// list carries pseudo-translation conditions): emin 1.0, the conditions
// from list 19, nrtr = min(total - W, 499, total), nlar = nrtr when not
// given, the Cochran classification only (P10 flag 2, numk -1), and the
// suggested coefficient.  Returns false (message out) when list 19 does
// not hold the conditions.
bool apply_pseudo_setup_rules(const InvInput& in, double& suggested);

// F, F^2, the reciprocal cell and the suggested coefficient -0.5 (Z1 -
// Zk) / Z1 (Z1 the heaviest species, k the last species needed to fill
// INT(op_count F) atoms); corr takes it when not given.
double coefficient_www();

// (sin theta / lambda)^2 from the reciprocal cell of `cellpar`.
double sin_theta_over_lambda_sq(int h, int k, int l);

// Operators j (1 .. op_count; beyond the listed ones the inverted ones)
// for which h R_j of all three triples satisfies every condition.
double count_pseudo_operators(const std::array<int, 3>& h1, const std::array<int, 3>& h2,
                              const std::array<int, 3>& h3);

// The class-dependent concentration of the triplet h1 + s2 (h2 R_o2) -
// s3 (h3 R_o3) = 0 of stage positions p1, p2, p3 (pseudo factors from the
// all-reflection table: the strong positions carry theirs, others 0).
// Returns false when the triplet does not close (reported once per pass,
// and dropped) or its class product is not positive.
bool triplet_concentration_pseudo(int p1, int p2, int p3, int s2, int s3, int o2, int o3, double e1, double e2,
                                  double e3, double& g, int& cls);

// The pseudo factor of a stage position (0 beyond the strongest).
double position_pseudo_factor(int position);

// Per-pass state: the non-closing report and the class statistics.
struct PseudoStats {
  bool reported = false;
  int non_closing = 0;
  std::array<LimitCounts, 4> classes;  // S-S-S, S-S-W, S-W-W, W-W-W
  void clear(bool centric);
  // One sigma2 triplet against its reference phase value.
  void add(int cls, double g, int phase, bool centric);
};
extern PseudoStats pseudostats;

// The class statistics listing (after the sigma2 pass).
std::vector<std::string> pseudo_class_lines(bool centric);

// The block of the stage listing that reports the conditions in force.
std::vector<std::string> pseudo_condition_lines(double suggested);

}  // namespace pulx
