// Reflection generation for a pattern job, and the small reflection
// utilities the readers, the reflection set-up and later stages share:
// sin(theta)/lambda, two-theta from rho, multiplicity and epsilon, the
// canonical form and restricted-phase code of a reflection, its symmetry
// equivalents, the unpacking of index codes and an ascending sort.
//
// rho is (sin theta / lambda)^2 throughout.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "store/symmetry_tables.h"

namespace pulx {

// Resolution coefficients in use: (sin theta/lambda)^2 =
// c1 h^2 + c2 k^2 + c3 l^2 + c4 hk + c5 hl + c6 kl.  The generator takes
// them from the cell metric; the utilities read them here.
extern std::array<float, 6> refl_metric;
// The generator's answer to more than kUser reflections: mode 0 refuses
// them (warning, status -1; the %data stage), mode 1 keeps the first
// kUser in two-theta order and sets `cut` to 1 (the space-group
// determination, which then shortens the pattern).  The caller sets the
// mode and puts it back to 0.
struct GenerationCut {
  int mode = 0;
  int cut = 0;
};
extern GenerationCut generation_cut;

// Generates the reflections of the pattern range (`patrange`) into `xrefl`
// for the current cell and space group, sorted by two-theta, and lists
// them in the box the caller has opened.  status -1 on failure.
void generate_pattern_reflections(int& status);

// The generator proper: packing holds 40401, 201 and 20200; conditions the
// lattice-condition table, kind the lattice kind (0 none), op_list the
// n_ops operators of the absence test.  Reads rho_min/rho_max of reflcnt.
void generate_reflections(const int packing[3], const LatticeConditions& conditions, int kind,
                          int n_ops, const int* op_list, int& status);

// True for 0 0 0 and for the indices the generator passes over in crystal
// system `system` (5 and 6), whose equivalents it generates instead.
bool skipped_in_generation(int h, int k, int l, int system);

// Index ranges from the largest |h|, |k|, |l| of the job options, the
// lower limits raised by crystal system.
void hkl_generation_limits(int& hmin, int& hmax, int& kmin, int& kmax, int& lmin, int& lmax);

// sin(theta)/lambda of h k l for the six resolution coefficients.
float hkl_dstar(const float* metric, int h, int k, int l);
inline float hkl_dstar(int h, int k, int l) { return hkl_dstar(refl_metric.data(), h, k, l); }
// Two-theta in degrees; a sine above 1 is taken as 1.
float two_theta_from_rho(float rho);

// Epsilon factor and powder multiplicity of h k l in the current group.
void reflection_multiplicity(const int hkl[3], float& eps, int& mult);

// Replaces h k l by the canonical member of its set of equivalents and
// returns the phase shift (degrees) of the chosen operator, the
// restricted-phase code (1 free, 2..12 phase 15(c-1) or +180, 13 centric),
// the sign and rho.  Raises the largest |h| |k| |l| of the job options.
void reflection_symmetry_codes(int& h, int& k, int& l, int& shift, int& phase_code, int& sign,
                               float& rho);

// Codes |coef1 h' + coef2 k' + l'| of the equivalents h R_i (count of
// them); mode 1 also raises the largest indices of the job options.
void equivalent_hkl_codes(int mode, int h, int k, int l, int& count, std::array<int, 48>& codes,
                          const int coef[2]);

// Decodes |262144 h + 512 k + l| + 131328.
void unpack_hkl_9bit(int code, int& h, int& k, int& l);
// Decodes a packed index word of xdata column 1 (the word is replaced by
// its low 21 bits with the word's sign).
void unpack_hkl_7bit(std::int32_t& word, int hkl[3]);
// Packs h k l as (h + 64) 16384 + (k + 64) 128 + (l + 64).
inline std::int32_t pack_hkl_7bit(int h, int k, int l) {
  return (h + 64) * 16384 + (k + 64) * 128 + (l + 64);
}

// Shell sort of values[0..n-1] ascending; companions move with them.
void sort_ascending(float* values, int* companions, int n);

// Reads the reference F(calc) file (`datasets.reference_file`, records of
// h k l, F(calc)^2 and phase) and hands each record's five values to
// `take`.  Open and read errors, and more than kUser records, are reported
// ("F(calc) expected", "Too many calculated fsquared "); false then, with
// status -1.
bool read_fcalc_file(const std::function<void(const std::vector<double>&)>& take, int& status);

// Pairs the generated reflections with the reference F(calc) file: each
// record's F(calc)^2 goes to column 9 and its phase into column 5.
void pair_reference_fcalc(int& status);

}  // namespace pulx
