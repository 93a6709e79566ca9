// The pattern module arrays: work tables whose size follows the pattern
// (one row per pattern point) or its reflection list.  They are grouped in
// modules; each module is allocated and freed as a whole by one routine
// with an integer flag (1 allocates, any other value frees), sized from the
// counters `npoints`, `nref` and `nprof` at the moment of allocation.
//
// Allocating an allocated array leaves it as it is, with its old shape and
// contents: a stage may ask for a module that a routine it calls has
// already allocated.  To change the number of points of an allocated
// pattern a stage goes through ProfileApp (resize_conteggi).
//
// A failed allocation or release writes one line naming the module on the
// console ("Conteggi Allocation Error") and stops the program.  The stop
// carries a non-zero exit status: the run did not end well.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pulx {

// A 2-D table of 32-bit reals, indexed from 1 in both dimensions, the row
// (point or reflection) running fastest so that each column is contiguous.
class ModuleArray {
 public:
  bool allocated() const { return allocated_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  float& operator()(int r, int c) { return data_[index(r, c)]; }
  float operator()(int r, int c) const { return data_[index(r, c)]; }
  // First element of column c (rows 1.. follow contiguously).
  float* column(int c) { return data_.data() + static_cast<std::size_t>(c - 1) * rows_; }

  // Allocates rows x cols (each extent max(n, 0)); the values are cleared.
  // Returns false when the memory could not be obtained.
  bool allocate(int rows, int cols);
  // Returns false when the array was not allocated.
  bool release();

 private:
  std::size_t index(int r, int c) const {
    return static_cast<std::size_t>(r - 1) + static_cast<std::size_t>(c - 1) * rows_;
  }
  std::vector<float> data_;
  int rows_ = 0, cols_ = 0;
  bool allocated_ = false;
};

// The three counters that size the arrays.  `nref` is the reflection count
// of the pattern's reflection list (reflcnt.nref, pattern_blocks.h).
extern int npoints;
extern int nprof;

// Conteggi: the pattern and its background.
extern ModuleArray counts;  // (npoints + 2) x 7
extern ModuleArray backgr;  // (npoints + 2) x 2
// Calcfig: per-point weights and per-atom scattering terms.
extern ModuleArray point_weight;  // (npoints + 2) x 1
extern ModuleArray atom_term;     // (nref + 2) x 500
// CalcProfile: normalised profile of each reflection.
extern ModuleArray refl_profile;  // nref x nprof
// ProfileApp: spare tables shaped like Conteggi.
extern ModuleArray counts_app;  // (npoints + 2) x 7
extern ModuleArray backgr_app;  // (npoints + 2) x 2
// Smoothing: the smoothed counts of one peak-search fit.
extern ModuleArray smoothed;  // (npoints + 2) x 1
// ZoltaIndix: per-point marks of the intensity extraction.
extern ModuleArray point_mark;  // (npoints + 2) x 1
// GraphicApp: the derivative work array of the profile fits ("Deriv"), 14
// columns per pattern point.  Allocated and freed with the module groups of
// the later stages (alloc_graphicapp, pattern/later_module_arrays.cpp).
extern ModuleArray graphic_app;  // (npoints + 2) x 14

// Columns of `counts` and `backgr`.
enum CountsColumn { kTth = 1, kObs, kCalc, kTthSaved, kObsSaved, kWork, kTthCorr };
enum BackgrColumn { kBkg = 1, kBkgExtr };
inline float& tth(int i) { return counts(i, kTth); }
inline float& obs(int i) { return counts(i, kObs); }
inline float& calc(int i) { return counts(i, kCalc); }
inline float& tth_saved(int i) { return counts(i, kTthSaved); }
inline float& obs_saved(int i) { return counts(i, kObsSaved); }
inline float& work(int i) { return counts(i, kWork); }
inline float& tth_corr(int i) { return counts(i, kTthCorr); }
inline float& bkg(int i) { return backgr(i, kBkg); }
inline float& bkg_extr(int i) { return backgr(i, kBkgExtr); }

// True while the Rietveld stage holds its own counts in `counts` and
// `backgr` (rietveld/work_arrays.h): their columns then have the stage's
// meanings, so list 12 is not written from them.  Freeing Conteggi clears
// it.
extern bool counts_in_rietveld_shape;

void alloc_conteggi(int flag);
void alloc_calcfig(int flag);
void alloc_calcprofile(int flag);
void alloc_profileapp(int flag);
void alloc_smoothing(int flag);
void alloc_zoltaindix(int flag);
void alloc_graphicapp(int flag);  // pattern/later_module_arrays.cpp

// Changes the number of points of the allocated pattern to new_npoints
// (not above the current one) through ProfileApp: rows 1..new_npoints of
// all nine columns are kept.
void resize_conteggi(int new_npoints);

// How the program stops after a failed allocation or release; tests
// replace it.  The default writes nothing more and exits with status 1.
using ModuleStopHook = void (*)(const std::string& message);
void set_module_stop_hook(ModuleStopHook hook);
// Test hook: makes the next `count` allocations fail (0 turns it off).
void fail_next_module_allocations(int count);

// For the module groups kept in other files (pattern/later_module_arrays.h):
// true when the test hook asks this allocation to fail (one forced failure
// is used up); and the failure report, on the console or in the listing,
// followed by the stop.
bool take_forced_module_failure();
void module_failure_stop(const std::string& text, bool to_listing);

// Frees every module (tests; the project reset frees them in its order).
void reset_module_arrays();

}  // namespace pulx
