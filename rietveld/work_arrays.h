// The work arrays of the Rietveld stage: four sets, each allocated and
// freed as a whole by one routine with a flag (1 allocates, any other
// value frees):
//   Conteggi in the Rietveld shape  alloc_riet_conteggi
//   RefMatrix (one cycle)           alloc_refmatrix
//   GESREF (one refinement run)     alloc_gesref
//   RIETNEW (the whole stage)       alloc_rietnew
// and the background-point copy PuntiBack (alloc_puntiback).
//
// The extents come from the blocks (rietveld/rietveld_blocks.h) at the
// moment of the call:
//   npts     rietphase.npts             points of the stage
//   nph      rietphase.n_phases         phases
//   nrefl    the largest of rietagree.extr_refl and rietphase.nrefl(p)
//   nprofpar rietglob.n_profile (8), naniso rietglob.n_aniso (36)
//   nrx, nax rietagree.struct_refl, struct_atoms (1 and 1 in the
//            automatic profile-only mode)
// An extent below 1 allocates the member with extent 0.
//
// An allocation always gives every member the shape of the current counts:
// a member still allocated from an earlier call is allocated again (its
// contents are not kept), so that no caller can index past an array of an
// old shape.  Freeing a set that is not allocated does nothing.  When the
// memory cannot be obtained the set's message goes to the console and the
// run stops (stop_run: exit status 2, the closing lines written).
//
// The counts of the stage are the pattern module's `counts` and `backgr`
// (pattern/module_arrays.h), which the pattern plot reads, reallocated as
// (npts, 7) and (npts, 1); `counts_in_rietveld_shape` is set while they
// are.  Their columns have the stage's own meanings (below); the pattern
// module's column accessors must not be used on them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"

namespace pulx {

// Columns of `counts` in the Rietveld shape.
enum RietCountsColumn {
  kRcTth = 1,       // 2-theta as read
  kRcObs = 2,       // observed counts
  kRcCalc = 3,      // calculated counts without background
  kRcWeight = 4,    // weight of the point
  kRcObsCopy = 5,   // copy of the observed counts (the starting scale uses it)
  kRcTthCorr = 7    // 2-theta corrected for the zero shift: 2-theta - 2 zero
};
inline float& rc_tth(int i) { return counts(i, kRcTth); }
inline float& rc_obs(int i) { return counts(i, kRcObs); }
inline float& rc_calc(int i) { return counts(i, kRcCalc); }
inline float& rc_weight(int i) { return counts(i, kRcWeight); }
inline float& rc_obs_copy(int i) { return counts(i, kRcObsCopy); }
inline float& rc_tth_corr(int i) { return counts(i, kRcTthCorr); }
inline float& rc_bkg(int i) { return backgr(i, 1); }

// A table of 8-character labels (CHARACTER*8 (n)).
struct LabelTable {
  std::vector<std::array<char, 8>> v;
  bool allocated = false;
  std::array<char, 8>& operator()(int i) { return v[static_cast<std::size_t>(i - 1)]; }
};

// The stage's sets of work arrays.
struct RietWork {
  // Conteggi in the Rietveld shape: `counts`, `backgr` and this one.
  ModuleTable<float> riet_phase_profile;  // (npts, nph)

  // RefMatrix, n refined parameters.
  ModuleTable<double> rm_b;      // (n)
  ModuleTable<double> rm_a;      // (n, n)
  ModuleTable<double> rm_inv;    // (n, n)
  ModuleTable<float> rm_drow;    // (n)
  ModuleTable<double> rm_shift;  // (n)
  ModuleTable<double> rm_lu;     // (n, n)
  ModuleTable<std::int32_t> rm_pivot;  // (n)
  ModuleTable<std::int32_t> rm_slot;   // (n)
  ModuleTable<std::int32_t> rm_kind;   // (n)
  LabelTable rm_label;                 // (n)
  ModuleTable<double> rm_rb;     // (n), only with the matrices print switch above 0
  ModuleTable<double> rm_ra;     // (n, n), likewise

  // GESREF.
  ModuleTable<float> gr_dcell;   // (npts, 6, nph)
  ModuleTable<float> gr_spare;   // (npts, 4, nph)
  ModuleTable<float> gr_dpo1;    // (npts, 3, nph)
  ModuleTable<float> gr_dpo2;    // (npts, 3, nph)
  ModuleTable<float> gr_dprof;   // (npts, nprofpar + naniso, nph)
  std::array<ModuleTable<float>, 5> gr_fatom;  // x, y, z, B, occupancy: (nrx, nax, nph)
  std::array<ModuleTable<float>, 5> gr_patom;  // x, y, z, occupancy, B: (npts, nax, nph)

  // RIETNEW.
  ModuleTable<float> rn_point3;             // (npts, 3)
  ModuleTable<std::int32_t> rn_hkl;         // (nrefl, 4, nph): h, k, l, multiplicity
  ModuleTable<float> rn_refl5;              // (nrefl, 5, nph)
  // The profile constants of the alpha2 pass (rn_refl5 columns 1-4 hold
  // those of the alpha1 pass), so that the second pass never overwrites
  // what the derivatives of the first read.
  ModuleTable<float> rn_refl5_alpha2;       // (nrefl, 4, nph)
  ModuleTable<float> rn_refl9;              // (nrefl, 9, nph)
  ModuleTable<float> rn_refl4;              // (nrefl, 4, nph)
  ModuleTable<float> rn_refl1;              // (nrefl, nph)
  ModuleTable<float> rn_refl7;              // (nrefl, 7, nph)
  ModuleTable<float> rn_reflv;              // (nrefl)
  std::array<ModuleTable<float>, 6> rn_par; // (2056, nph) each
  ModuleTable<float> rn_inten;              // (nrefl, 2, nph)
  ModuleTable<float> rn_fwhm;               // (nrefl, 2, nph)
  ModuleTable<float> rn_shape;              // (nrefl, 2, nph)
  std::array<ModuleTable<float>, 2> rn_reflw;  // (nrefl) each
  ModuleTable<float> rn_lorentz;            // (nrefl, 2, nph)
  ModuleTable<float> rn_corr;               // (nrefl, 2, nph)
  ModuleTable<float> rn_pofactor;           // (nrefl, 3, nph)
  ModuleTable<float> rn_dpo1;               // (nrefl, 3, nph)
  ModuleTable<float> rn_dpo2;               // (nrefl, 3, nph)
  // Two columns the extraction list carries that the stage gives back when
  // it stores the refined reflections: each reflection's FWHM as the
  // extraction left it (the starting W and the markers read it) and the
  // data's Lorentz-polarisation factor (word 15 of list 6).
  ModuleTable<float> rn_extr_fwhm;          // (nrefl, nph)
  ModuleTable<float> rn_extr_lp;            // (nrefl, nph)

  // PuntiBack: the background points in the fit.
  ModuleTable<float> pb_points;  // (m, 3): 2-theta, intensity, weight
  ModuleTable<float> pb_column;  // (m)
};
extern RietWork rietwork;

// The reflection tables under the names of the phase set-up.
inline float& phrefl(int i, int c, int p) { return rietwork.rn_refl9(i, c, p); }
inline std::int32_t& phhkl(int i, int c, int p) { return rietwork.rn_hkl(i, c, p); }
inline float& phfobs(int i, int c, int p) { return rietwork.rn_refl4(i, c, p); }
// The parameter tables, one slot per refinement flag of a phase.
inline float& parval(int slot, int p) { return rietwork.rn_par[0](slot, p); }
inline float& parold(int slot, int p) { return rietwork.rn_par[1](slot, p); }
inline float& parshift(int slot, int p) { return rietwork.rn_par[2](slot, p); }
inline float& paresd(int slot, int p) { return rietwork.rn_par[3](slot, p); }
inline float& paroldesd(int slot, int p) { return rietwork.rn_par[4](slot, p); }
inline float& parshownesd(int slot, int p) { return rietwork.rn_par[5](slot, p); }

// The extents the allocations use now.
struct RietExtents {
  int npts, nph, nrefl, nprofpar, naniso, nrx, nax;
};
RietExtents riet_extents();

void alloc_riet_conteggi(int flag);
void alloc_refmatrix(int n, int flag);
void alloc_gesref(int flag);
void alloc_rietnew(int flag);
// PuntiBack for m points (flag 1), or freed.
void alloc_puntiback(int flag, int m);

// Every set freed, the Rietveld-shape mark cleared (tests).
void reset_rietveld_work();

}  // namespace pulx
