// The pseudo-translation section of the normalisation: the statistics of
// the classes of reflections that a pseudo-translation would make
// stronger, the classes it finds affected with their mean fraction of
// scattering power (m.f.s.p.), the fit of that fraction against
// resolution, and then either a rerun of the extraction with the
// pseudo-translation as prior information, or the E values renormalised
// for the selected class, or a note that the pseudo-translation is
// neglected.
//
// Model: a reflection of class k has c of its n listed equivalents in the
// class; with P the product of the class's moduli its fraction key is
// kappa = P c / n, and its expected E^2 is kappa xi + 1 - xi, xi being the
// fraction of the scattering power that repeats with the pseudo-translation.
#pragma once

#include <array>
#include <vector>

#include "normal/normal_records.h"
#include "normal/normal_state.h"
#include "normal/pseudo_classes.h"

namespace pulx {

// A table of at most 12 distinct fraction keys with the sums of m E^2 and
// of m at each.
inline constexpr int kFractionKeys = 12;
struct FractionTable {
  int n = 0;
  std::array<double, kFractionKeys> key{}, e2_sum{}, weight_sum{};
  bool refused = false;  // a thirteenth key was met and left out
};

// Adds e2 * weight and weight at the stored key within 0.001 of `key`
// (first match), or at a new key.  A thirteenth key is refused: nothing is
// added, `refused` is set and false comes back.
bool accumulate_by_fraction(FractionTable& t, double e2, double weight, double key);

// Sum over the keys of W (S/W - kappa) / (1 - kappa) (keys with weight
// and 1 - kappa at least 0.00001; with `above_one` also keys above 1,
// else only keys below 1), and the sum of their weights.
double fraction_sum(const FractionTable& t, bool above_one, double& weight);

// The listed equivalents h R of a reflection (n_pg = operators of the
// symmetry block, the inversion-related ones included); returns n_pg.
int symmetry_equivalents(int h, int k, int l, std::array<std::array<int, 3>, 48>& eq);
// How many of the n equivalents satisfy every condition of the class.
double count_equivalents_in_class(const std::array<std::array<int, 3>, 48>& eq, int n, const PseudoClass& c);

// Statistics of one class.
struct PseudoClassStat {
  double in_count = 0, in_sum = 0, out_count = 0, out_sum = 0;
  int flag = 0;                 // 0 valid, 1 no reflection outside, 2 no usable fraction
  double in_mean = 0, out_mean = 0, fom = 0, xi = 0;
  FractionTable keys;
};

// The class analysis of one run.
struct PseudoAnalysis {
  PseudoClassTable table;
  std::array<int, kPseudoSlots + 1> row{};  // representatives
  int first = 2, last = 72;                // classes tested
  std::array<PseudoClassStat, kPseudoSlots + 1> cls{};
  std::array<int, kPseudoSlots + 1> order{};  // [1..74] class numbers by figure of merit, 0 none
  double mean_all = 0.0;                      // <E^2> over all reflections
  double weight_all = 0.0;                    // sum of m
};

// Statistics of the classes first..last (representatives only), the
// figures of merit and their order, on records 1..n (E^2 of field 8).
// Returns false when a class's key table refused a key (the statistics
// are then made without it).
bool pseudo_class_statistics(const NormRecords& rec, int n, PseudoAnalysis& an);

// Weighted line Y = intercept + slope s2 of the fraction not repeated by
// the pseudo-translation, over pairs of resolution shells (shells 1 and 2
// left out): `shells` shells over (0, s2max], the class `best` with its
// fraction xi.  A negative intercept becomes 0; a negative slope, or
// fewer than two points with weight, gives slope 0 and intercept 1 - xi.
// Returns false when a shell's key table refused a key.
bool pseudo_fraction_line(const NormRecords& rec, int n, const PseudoClass& best, int shells, double s2max,
                          double xi, double& slope, double& intercept);

// E'^2 = E^2 / ((1 - Y) kappa + Y), Y = slope s2 + intercept kept in
// [0.01, 0.99], brought to a weighted mean of 1, into field 10 of records
// 1..n; then the class statistics after renormalisation and their table
// (when `listing`).
void renormalise_pseudo(NormRecords& rec, int n, const PseudoAnalysis& an, int best, double slope,
                        double intercept, bool listing);

// The whole section, called by the normalisation after E^2 is scaled.
// vals: the pseudo-translation state, conditions, threshold and rerun flag
// in; the state and conditions of the class put in force out.  slope and
// intercept: the fraction line; n_conditions: conditions in force after a
// renormalisation (0 otherwise); rerun: 1 when a rerun of the extraction
// was generated (the stage then ends); status: negative when the rerun
// could not be generated.  Without allow_rerun (the space-group pass) no
// rerun is offered.
void pseudo_translation_section(NormRecords& rec, int n, NormValues& vals, double& slope, double& intercept,
                                int& n_conditions, int& rerun, int& status, bool allow_rerun = true);

// The generated rerun: "%extract" with the pseudo line and the lines of
// the job's extraction command, then "%normal" with the lines of its
// first %normal.  `best` is the class put in force, xi its fraction, p the
// pseudo-translation rerun count.  answer 1 when generated; status
// negative when the job could not take the lines.
void pseudo_rerun_directives(const PseudoClass& best, double xi, int p, int rerun_flag, int& answer, int& status);
// The directive line "pseudo" with the class's conditions and xi.
std::string pseudo_directive_line(const PseudoClass& best, double xi);

}  // namespace pulx
