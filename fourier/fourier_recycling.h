// The Fourier recycling: the reflection choice, the structure-factor and
// diagonal least-squares kernel `sftryy`, the recycling steps A and B and
// the final interpretation of the lowest-R model.
#pragma once

#include <array>
#include <vector>

namespace pulx {

// One reflection of the recycling (refilled from list 6).
struct RecyclingReflection {
  int h = 0, k = 0, l = 0;
  int code = 1;           // overlap code: members at the start, 0 after, negative: unusable
  int mult = 1;
  float group_i = 0.0f;   // sum m I of the group, at its start
  float intensity = 0.0f;
  float s2 = 0.0f;        // (sin theta / lambda)^2
  float tth = 0.0f, fwhm = 0.0f;
  float select = 1.0f;    // selection flag F
  float fo = 0.0f, fc = 0.0f, use = 0.0f, overlap_w = 0.0f, group_w = 0.0f;
  float amp = 0.0f, weight = 0.0f;  // next map: 2Fo - Fc' and its weight
  int phase = 0;                    // calculated phase, whole degrees
  float fom = 0.0f;                 // figure of merit m of the last kernel call
  int info = 0;                     // the packed information word of list 6
  int ref_phase = 0;                // the information word div 32: the reference phase
  float ref_value = 0.0f;           // the reference value (reference switch on)
};

struct RecyclingState {
  std::vector<RecyclingReflection> refl;  // the selected reflections first
  int count = 0;                          // selected reflections
  int groups = 0, groups_used = 0;
  float k1 = 1.0f, k2 = 1.0f;
  float emap_r = 0.0f;
  float lowest_r = 1.0f;
  int lowest_index = 0;
  int step = 1;
  int report_groups = 0, report_params = 0;  // once per stage
  int old_count = 0;
  int peaks_filling = 0;   // atoms that fill the cell content (L of the step)
  int converged = 0;
  float overlap_factor = 0.9f, group_fraction = 0.91f, threshold = 0.0f;
  // The origin shift and hand of the kernel's last phase-error record.
  float shift_area[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
extern RecyclingState recycling;
void reset_recycling();

// Forms the overlap groups of refl[first..last] (0-based) with the overlap
// factor: neighbours closer than factor x FWHM in two-theta join a group.
void group_overlaps_by_fwhm(std::vector<RecyclingReflection>& refl, int first, int last, float factor);

// Refills the reflections from list 6, searches the overlap factor and the
// group fraction, compacts the used groups to the front and prints the
// information box.  Returns 0 or -1.
int select_recycling_reflections(int n_atoms);

// One operator sum for an atom: A, B and (kind >= 2) the coordinate
// derivatives.  hr: per operator the rotated indices and h.t + 1000.
// whole_degrees: the phase angle rounded to whole degrees (heavy-atom mode
// of the E-map recycling).
void atom_trig_sums_grad(const std::vector<std::array<float, 4>>& hr, int atom, float& a, float& b, float factor,
                         int kind, float grad_a[3], float grad_b[3], bool whole_degrees = false);

// A and B of atom i for one reflection: form factor f (its modulus signed
// by `peakheights` unless signed_f), lattice points, exp(-B s2), occupancy
// and the atom's weight; kind >= 2 adds the coordinate derivatives.
void atom_contribution(const std::vector<std::array<float, 4>>& hr, int i, float f, float s2, bool signed_f, int kind,
                       float& a, float& b, float grad_a[3], float grad_b[3], bool whole_degrees);

// The rotated indices and h.t + 1000 of h k l for every stored operator.
void operator_indices(int h, int k, int l, std::vector<std::array<float, 4>>& hr);

// The groups of refl[0..count): the use flag U and the overlap weight of
// every member, the group weight 1 / (4 (sum m Fo)^2) at the group's start
// (a group with sum m Fo <= 0.1 is not used); with reset_fo Fo = sqrt(I)
// first.
void form_recycling_groups(std::vector<RecyclingReflection>& refl, int count, bool reset_fo);

// Shares each group's intensity among its members by m |Fc|^2 (equally by
// m when the group's calculated intensity is below 0.001) into Fo.
void share_group_intensities(std::vector<RecyclingReflection>& refl, int count);

// One parameter shift of the diagonal least squares (p 0-2 coordinates,
// 3 B): coordinate shift 0.25 delta, the atom rejected (code 0) when it
// exceeds 0.2; B shift 0.25 (delta + beta), from the second cycle a B above
// bmax rejects an atom of the first countable species while the allowance
// lasts, and is clamped to bmax in every case; a negative B becomes 0.
// Returns true when the atom was rejected.
bool shift_atom_parameter(int atom, int p, double delta, double beta, int cycle, float bmax, int first_countable,
                          int& allowance);

// The kernel.  kind 0 (structure factors and phases), 3 (x, y, z, B);
// set to -1 on failure.  table[0] receives sum|Fc| / sum U Fo.
void sftryy(int& kind, int cycle_code, int n_cycles, int count, std::vector<float>& table, int cycle_index);

// The recycling steps; the cycle code becomes -1 (A) or -1111 (B) on failure.
void recycle_step_a(int& cycle_code, int count);
void recycle_step_b(int& cycle_code, int count);

// Cycle codes 2..11 of a map: selection, banner, step, lowest-R model,
// and (unless stop) the next map's coefficients on unit 32.  status 0,
// -1, or 1111 (step B converged / failed).
void recycling_map(int cycle_code, int stop_flag, int& status);
// The map of a recycling cycle and its peak search (pass 0 or the negated
// pass 1); status 1 after the step of a last cycle.
void recycling_map_and_peaks(int pass, int cycle_code, int stop_flag, float& nau, int& status);

// The final interpretation of the saved model and the electron report.
int final_interpretation();
void electron_report();

}  // namespace pulx
