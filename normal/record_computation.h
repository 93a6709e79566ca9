// The record computation of the normalisation: for every reflection its
// multiplicity weight and epsilon, the expected intensity eps sum f^2 at
// its resolution, the normalised intensities with and without a known
// fragment, and, with a partial structure, the fragment's structure
// factor with its phase and the R factor against the observed moduli.
#pragma once

#include <cstdint>
#include <functional>

#include "normal/normal_records.h"
#include "normal/normal_state.h"
#include "normal/scattering_power.h"

namespace pulx {

// Epsilon and multiplicity weight of one reflection: eps counts the
// operators that send h to h (and, centric, to -h); m = listed operators
// over those that send h to +h or -h.
using EpsilonMultiplicity = std::function<void(int h, int k, int l, int& eps, int& m)>;

// The listed operators of the space group the fragment sum runs over.
struct FragmentSymmetry {
  int n_ops = 1;             // listed operators, the identity first
  const std::int32_t (*rot)[3][3] = nullptr;  // rot[n][i][j]: x'_i = sum_j R_ij x_j + t_i
  const float (*trn)[3] = nullptr;
  bool centric = false;
};

struct RecordSettings {
  const ScatteringPower* power = nullptr;
  double lattice_points = 1.0;
  bool partial = false;      // partial mode above 0: compute the fragment term
  double wilson_b = 0.0;     // the driver's B word (temperature factor of Fc)
  int groups = 0;            // fragment groups used
  FragmentSymmetry symmetry;
};

// Fills m, eps, the code word, I_n, the partial I_n, eps sum f^2 and the
// signed |Fp| of records 1..n.  Outside the partial form it also keeps the
// |F| histogram and replaces normvals.fmax_word by the |F| below which 30 %
// of the reflections lie; with the partial form it accumulates the R-factor
// sums in normvals.  s2max is raised to the largest s2.  Returns -1 (after
// a message) when the expected intensity of a reflection is not positive.
int normalisation_records(NormRecords& rec, int n, const RecordSettings& set, const EpsilonMultiplicity& eps_m,
                          double& s2max, NormValues& vals);

// Structure-factor contribution of atoms first..last (1-based in vals.atoms)
// under one operator: rotated indices hr, phase shift of the translation
// (in cycles), the species form factors at this s2 (index species - 1).
void fragment_structure_factor(const NormValues& vals, int first, int last, const int hr[3], double shift,
                               const double* form_factors, double& real_sum, double& imag_sum);

// Structure factor of the fragment groups at h, k, l: modulus (times L and
// the temperature factor) and phase in degrees (1 .. 360; 360 also when the
// modulus is 0).
void fragment_fc(const NormValues& vals, const RecordSettings& set, int h, int k, int l, double s2, double& modulus,
                 int& phase);

}  // namespace pulx
