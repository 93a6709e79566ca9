/*
 * Allocates and frees the refinement's work tables in sets, one function per set: flag 1
 * allocates, any other value frees. Several sets take their sizes from riet_extents, so the phase,
 * profile and agreement blocks must be filled before those are allocated; the others get a size as
 * argument. Members report into a shared `failed` flag, and a failed set ends the run through
 * set_failure. Sets with a guard can be freed when absent, which reset_rietveld_work relies on to
 * clear everything.
 */
#include "rietveld/work_arrays.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "core/stop_run.h"
#include "rietveld/rietveld_blocks.h"

namespace pulx {

RietWork rietwork;

namespace {

// The set's message on the console (one list-directed line) and the stop.
[[noreturn]] void set_failure(const char* text) { stop_run(std::string(" ") + text); }

// Gives a table the shape (n1, n2, n3) whether or not it is allocated.
template <class T>
void shape(ModuleTable<T>& t, bool& failed, int n1, int n2 = 1, int n3 = 1) {
  // `failed` is only ever raised here, so one test after the last member covers the whole set;
  // members after a failed one are still tried.
  if (!t.allocate(n1, n2, n3)) failed = true;
}

void shape(LabelTable& t, bool& failed, int n) {
  // A forced failure is taken before any memory is touched and follows the same path as a real
  // one.
  if (take_forced_module_failure()) {
    failed = true;
    return;
  }
  try {
    // Built aside and swapped in, so a failed allocation leaves the old labels in place. A
    // negative n gives an empty table instead of a huge unsigned size.
    std::vector<std::array<char, 8>> fresh(static_cast<std::size_t>(std::max(n, 0)));
    for (auto& l : fresh) l.fill(' ');
    t.v.swap(fresh);
    t.allocated = true;
  } catch (const std::bad_alloc&) {
    failed = true;
  } catch (const std::length_error&) {
    failed = true;
  }
}

void shape(ModuleArray& a, bool& failed, int rows, int cols) {
  if (!a.allocate(rows, cols)) failed = true;
}

// Frees a member of a set whose guard was allocated; a member that is not
// allocated then is a release failure of the set.
template <class A>
void release(A& a, bool& failed) {
  // After the first failure the remaining members stay allocated, so the order of the calls
  // decides what is left.
  if (failed) return;
  if (!a.release()) failed = true;
}

bool release_labels(LabelTable& t) {
  if (!t.allocated) return false;
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::vector<std::array<char, 8>>().swap(t.v);
  t.allocated = false;
  return true;
}

}  // namespace

RietExtents riet_extents() {
  RietExtents e{};
  e.npts = rietphase.npts;
  e.nph = std::clamp(rietphase.n_phases, 0, kRietPhases);
  e.nrefl = rietagree.extr_refl;
  // All phases share one table shape, so the largest count sets it: extr_refl 250 with phases of
  // 120 and 300 reflections gives 300.
  for (int p = 1; p <= e.nph; ++p) e.nrefl = std::max(e.nrefl, rietphase.nrefl(p));
  e.nprofpar = rietglob.n_profile;
  e.naniso = rietglob.n_aniso;
  e.nrx = rietagree.struct_refl;
  e.nax = rietagree.struct_atoms;
  return e;
}

void alloc_riet_conteggi(int flag) {
  RietWork& w = rietwork;
  if (flag == 1) {
    const RietExtents e = riet_extents();
    bool failed = false;
    shape(counts, failed, e.npts, 7);
    shape(backgr, failed, e.npts, 1);
    shape(w.riet_phase_profile, failed, e.npts, e.nph);
    // Does not return on failure, so counts_in_rietveld_shape becomes true only when the whole set
    // exists.
    if (failed) set_failure("Conteggi Allocation Error");
    counts_in_rietveld_shape = true;
    return;
  }
  // `counts` may be allocated without being in this set's shape; the flag tells the two apart, and
  // only the Rietveld shape is freed here.
  if (!counts_in_rietveld_shape || !counts.allocated()) return;
  bool failed = false;
  release(counts, failed);
  release(backgr, failed);
  release(w.riet_phase_profile, failed);
  counts_in_rietveld_shape = false;
  if (failed) set_failure("Conteggi DeAllocation Error");
}

void alloc_refmatrix(int n, int flag) {
  RietWork& w = rietwork;
  if (flag == 1) {
    bool failed = false;
    shape(w.rm_b, failed, n);
    shape(w.rm_a, failed, n, n);
    shape(w.rm_inv, failed, n, n);
    shape(w.rm_drow, failed, n);
    shape(w.rm_shift, failed, n);
    shape(w.rm_lu, failed, n, n);
    shape(w.rm_pivot, failed, n);
    shape(w.rm_slot, failed, n);
    shape(w.rm_kind, failed, n);
    shape(w.rm_label, failed, n);
    // The restraint parts exist only while this option is on, which is why they are kept out of
    // the `failed` accounting when the set is freed.
    if (rietopts.print_ls_matrices > 0) {
      shape(w.rm_rb, failed, n);
      shape(w.rm_ra, failed, n, n);
    } else {
      // The set has ten members now: restraint parts of an earlier cycle go.
      w.rm_rb.release();
      w.rm_ra.release();
    }
    if (failed) set_failure("RefMatrix allocation error");
    return;
  }
  // rm_b is the guard: when it is absent, the whole set counts as absent and nothing is reported.
  if (!w.rm_b.allocated()) return;
  bool failed = false;
  release(w.rm_b, failed);
  release(w.rm_a, failed);
  release(w.rm_inv, failed);
  release(w.rm_drow, failed);
  release(w.rm_shift, failed);
  release(w.rm_lu, failed);
  release(w.rm_pivot, failed);
  release(w.rm_slot, failed);
  release(w.rm_kind, failed);
  if (!failed && !release_labels(w.rm_label)) failed = true;
  // Results are ignored because these two may rightly be absent.
  w.rm_rb.release();
  w.rm_ra.release();
  if (failed) set_failure("RefMatrix deallocation error");
}

void alloc_gesref(int flag) {
  RietWork& w = rietwork;
  if (flag == 1) {
    const RietExtents e = riet_extents();
    bool failed = false;
    shape(w.gr_dcell, failed, e.npts, 6, e.nph);
    shape(w.gr_spare, failed, e.npts, 4, e.nph);
    shape(w.gr_dpo1, failed, e.npts, 3, e.nph);
    shape(w.gr_dpo2, failed, e.npts, 3, e.nph);
    // One column per profile parameter, followed in the count by the anisotropic ones: 6 and 4
    // make 10 columns for each phase.
    shape(w.gr_dprof, failed, e.npts, e.nprofpar + e.naniso, e.nph);
    for (auto& t : w.gr_fatom) shape(t, failed, e.nrx, e.nax, e.nph);
    // These grow with points times atoms times phases, while gr_fatom above has a row per
    // reflection.
    for (auto& t : w.gr_patom) shape(t, failed, e.npts, e.nax, e.nph);
    if (failed) set_failure("GESREF allocation error");
    return;
  }
  if (!w.gr_dcell.allocated()) return;
  bool failed = false;
  release(w.gr_dprof, failed);
  release(w.gr_dcell, failed);
  release(w.gr_spare, failed);
  release(w.gr_dpo1, failed);
  release(w.gr_dpo2, failed);
  for (auto& t : w.gr_fatom) release(t, failed);
  for (auto& t : w.gr_patom) release(t, failed);
  // The set's release failure carries the text of RIETNEW's.
  if (failed) set_failure("RIETNEW deallocation error");
}

void alloc_rietnew(int flag) {
  RietWork& w = rietwork;
  if (flag == 1) {
    const RietExtents e = riet_extents();
    bool failed = false;
    shape(w.rn_point3, failed, e.npts, 3);
    shape(w.rn_hkl, failed, e.nrefl, 4, e.nph);
    shape(w.rn_refl5, failed, e.nrefl, 5, e.nph);
    shape(w.rn_refl5_alpha2, failed, e.nrefl, 4, e.nph);
    shape(w.rn_refl9, failed, e.nrefl, 9, e.nph);
    shape(w.rn_refl4, failed, e.nrefl, 4, e.nph);
    shape(w.rn_refl1, failed, e.nrefl, e.nph);
    shape(w.rn_refl7, failed, e.nrefl, 7, e.nph);
    shape(w.rn_reflv, failed, e.nrefl);
    // Sized by parameter slot and phase, unlike the reflection tables around it.
    for (auto& t : w.rn_par) shape(t, failed, kPhaseSlots, e.nph);
    shape(w.rn_inten, failed, e.nrefl, 2, e.nph);
    shape(w.rn_fwhm, failed, e.nrefl, 2, e.nph);
    shape(w.rn_shape, failed, e.nrefl, 2, e.nph);
    for (auto& t : w.rn_reflw) shape(t, failed, e.nrefl);
    shape(w.rn_lorentz, failed, e.nrefl, 2, e.nph);
    shape(w.rn_corr, failed, e.nrefl, 2, e.nph);
    shape(w.rn_pofactor, failed, e.nrefl, 3, e.nph);
    shape(w.rn_dpo1, failed, e.nrefl, 3, e.nph);
    shape(w.rn_dpo2, failed, e.nrefl, 3, e.nph);
    shape(w.rn_extr_fwhm, failed, e.nrefl, e.nph);
    shape(w.rn_extr_lp, failed, e.nrefl, e.nph);
    if (failed) set_failure("RIETNEW allocation error");
    return;
  }
  // rn_hkl is the guard of this set. A table added to the allocation above needs its release below
  // too, or it outlives the set.
  if (!w.rn_hkl.allocated()) return;
  bool failed = false;
  release(w.rn_point3, failed);
  release(w.rn_hkl, failed);
  release(w.rn_refl5, failed);
  release(w.rn_refl5_alpha2, failed);
  release(w.rn_refl9, failed);
  release(w.rn_refl4, failed);
  release(w.rn_refl1, failed);
  release(w.rn_refl7, failed);
  release(w.rn_reflv, failed);
  for (auto& t : w.rn_par) release(t, failed);
  release(w.rn_inten, failed);
  release(w.rn_fwhm, failed);
  release(w.rn_shape, failed);
  for (auto& t : w.rn_reflw) release(t, failed);
  release(w.rn_lorentz, failed);
  release(w.rn_corr, failed);
  release(w.rn_pofactor, failed);
  release(w.rn_dpo1, failed);
  release(w.rn_dpo2, failed);
  release(w.rn_extr_fwhm, failed);
  release(w.rn_extr_lp, failed);
  if (failed) set_failure("RIETNEW deallocation error");
}

void alloc_puntiback(int flag, int m) {
  RietWork& w = rietwork;
  if (flag == 1) {
    bool failed = false;
    shape(w.pb_points, failed, m, 3);
    shape(w.pb_column, failed, m);
    if (failed) set_failure("PuntiBack Allocation Error");
    return;
  }
  // No guard and no failure check, so freeing twice is harmless; `m` is not used on this path.
  w.pb_points.release();
  w.pb_column.release();
}

void reset_rietveld_work() {
  // The size arguments 0 are ignored when freeing.
  alloc_refmatrix(0, 2);
  alloc_gesref(2);
  alloc_rietnew(2);
  alloc_puntiback(2, 0);
  if (counts_in_rietveld_shape) alloc_riet_conteggi(2);
  // Covers the case where alloc_riet_conteggi was skipped or returned early and left this table
  // allocated; if it is already gone, the result is simply ignored.
  rietwork.riet_phase_profile.release();
  counts_in_rietveld_shape = false;
}

}  // namespace pulx
