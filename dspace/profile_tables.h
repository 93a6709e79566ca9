// What a trial model's agreement with the pattern needs of the reflections
// before any atom moves: Lorentz-polarisation factors, the rotated indices
// and phase shifts of every reflection under every operator, the species'
// scattering factors, the profile constants and the normalised profile of
// every reflection over its window of points, the scattering terms of the
// atoms present, the points that take part and their weights.
//
// The profile shapes and width laws are those of the extraction
// (profile/profile_functions.h, the window of extraction/profile_functions.h):
// a model is judged against the profile the extraction fitted.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pattern/pattern_blocks.h"

namespace pulx {

inline constexpr int kRflS2 = 11;          // xrefl column: (sin theta / lambda)^2
inline constexpr int kPhaseOps = 24;       // operators the symmetry tables hold
inline constexpr int kFormSpecies = 9;     // species slots per reflection
inline constexpr int kTermAtoms = 500;     // atoms of the scattering-term array

// Per reflection (1..3000): the multiplicity copy, the first and last
// point of its profile window (0 when it has none), the structure factor
// of the last chi value, and the observed sum over the covered points.
struct ReflProf {
  std::array<int, kUser + 1> mult{};
  std::array<int, kUser + 1> first{}, last{};
  std::array<float, kUser + 1> a{}, b{};
  float observed_sum = 0.0f;
};
extern ReflProf reflprof;

// The tables of the set-up (reflections counted from 1).
struct ProfileTables {
  std::array<float, kUser + 1> lp{};  // `lpfactor`
  // `symphase`: per operator n and reflection i the rotated indices h R_n
  // (c = 0..2) and h . t_n + 1000 (c = 3).
  std::vector<std::array<float, 4>> phase = std::vector<std::array<float, 4>>((kUser + 1) * kPhaseOps);
  // The same terms as rows: component c (0..3) of operator n over the
  // reflections 0..kUser, for the loops that take several reflections at
  // once (contiguous loads, no shuffles; reflections 1, 17, 33 ... start a
  // 64-byte line).  Written together with `phase` by
  // `symmetry_phase_terms`, its one writer.
  static constexpr int kRowLead = 15;  // floats before reflection 0 of a row
  static constexpr int kRowFloats = 3024;  // kRowLead + kUser + 1, rounded up to 16
  struct alignas(64) PhaseRow {
    std::array<float, kRowFloats> v{};
  };
  static_assert(kRowLead + kUser + 1 <= kRowFloats && (kRowLead + 1) % 16 == 0);
  std::vector<PhaseRow> phase_rows = std::vector<PhaseRow>(static_cast<std::size_t>(kPhaseOps) * 4);
  // `formfac`: species s (1..9) at reflection i.
  std::vector<float> form = std::vector<float>((kUser + 1) * (kFormSpecies + 1));
  // `profcoef`: c0..c3, R (half window, degrees), H (FWHM, degrees).
  std::vector<std::array<float, 6>> coef = std::vector<std::array<float, 6>>(kUser + 1);
  float s1 = 0.0f, s2 = 0.0f;           // `fitsums`: sum w (y - b)^2, sum (y - b)
  float flag_limit = 0.0f;              // two-theta above which reflections take part
  std::vector<float> heights = std::vector<float>(2501);  // the atoms' fourth words

  std::array<float, 4>& ph(int i, int n) { return phase[static_cast<std::size_t>((n - 1) * (kUser + 1) + i)]; }
  float* ph_row(int n, int c) { return phase_rows[static_cast<std::size_t>((n - 1) * 4 + c)].v.data() + kRowLead; }
  float& ff(int s, int i) { return form[static_cast<std::size_t>(i * (kFormSpecies + 1) + s)]; }
};
extern ProfileTables proftables;
void reset_profile_tables();
// A number that changes whenever the tables are reset or built again
// (`prepare_profile_tables`, the reflection set-ups): copies kept for
// speed (model_chi.cpp) are rebuilt when it differs from theirs.
std::uint64_t profile_tables_version();

// Whether the figure of merit's hot loops take their eight-wide (AVX2)
// path: on where the processor has it.  Both paths give the same bits; a
// test turns it off to compare them.
bool& eight_wide_paths();
// Whether the trig sums, where the eight-wide paths are on, take sixteen
// reflections at a time (AVX-512): on where the processor has it.  The
// same bits again; a test turns it off to compare.
bool& sixteen_wide_paths();

// Lorentz-polarisation factors (`lpfactor` and xrefl column 16), the
// symmetry terms, the scattering factors and the profile constants of
// reflections 1..nref.  A width or shape outside its limits is replaced and
// written back into `profpar`.
void reflection_profile_setup();
// The same without `lpfactor` (the recycling's set-up).
void reflection_setup_recycling();
// The symmetry terms (`phase` and its rows) and the scattering factors
// alone.
void symmetry_phase_terms();
void scattering_factor_table();

// Everything else of the set-up: `CalcProfile`, the windows, the
// scattering terms of the atoms with a code (`Calcfig`), the points taking
// part (Conteggi column 5), the weights and the two sums.  mode 0 flags
// every reflection, 1 those above two-theta 10 degrees, another value keeps
// the previous limit.  Returns 0, or -1 with a message when a window is
// longer than `nprof` points, the model holds more than 500 atoms, or the
// pattern arrays are not there.  known_atoms (a fragment file or an
// imported model in use) keeps the sign of a scattering length; otherwise
// a term takes the sign of the atom's peak height.
int prepare_profile_tables(int mode, bool known_atoms = false);

// For reflection i and atom j: the sums over the held operators of
// cos and sin 2 pi ((h R_n) . x_j + h . t_n), from the 0.01-degree table;
// a centric group doubles the cosine sum and has no sine sum.
void atom_trig_sums_2(int i, int j, float& sumcos, float& sumsin);
// The same for a position x (the callers that have no atom slot).
void position_trig_sums(int i, const float x[3], float& sumcos, float& sumsin);
// The same sums of x for every reflection 1..nref above two-theta
// `tth_limit` (degrees) into sumcos[i] and sumsin[i]; the others are left.
void position_trig_sums_above(const float x[3], int nref, float tth_limit, float* sumcos, float* sumsin);
// The same for the reflections i with taken[i] == 1 (1..nref; the others
// 0): the mask
// of a caller that takes the sums of many positions over one limit.
void position_trig_sums_taken(const float x[3], int nref, const char* taken, float* sumcos, float* sumsin);

}  // namespace pulx
