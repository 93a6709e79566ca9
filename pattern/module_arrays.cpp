#include "pattern/module_arrays.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/io_units.h"
#include "core/listing.h"

namespace pulx {

int npoints = 0;
int nprof = 0;
bool counts_in_rietveld_shape = false;
ModuleArray counts, backgr;
ModuleArray point_weight, atom_term;
ModuleArray refl_profile;
ModuleArray counts_app, backgr_app;
ModuleArray smoothed;
ModuleArray point_mark;
ModuleArray graphic_app;

}  // namespace pulx

// The reflection counter lives with the reflection-list header values.
#include "pattern/pattern_blocks.h"

namespace pulx {
namespace {

int forced_failures = 0;

void default_stop(const std::string&) { std::exit(1); }
ModuleStopHook stop_hook = default_stop;

// Writes the module's message on the console and stops the program.
void module_failure(const std::string& text) {
  std::string line = " " + text;
  io::console_line(line);
  stop_hook(line);
}

struct Shape {
  ModuleArray* array;
  int rows, cols;
};

// Allocation, flag 1: every array not yet allocated gets its shape; a
// failure does not stop the loop, the message comes after the last array.
void allocate_module(const char* name, std::initializer_list<Shape> arrays) {
  bool failed = false;
  for (const Shape& s : arrays) {
    if (s.array->allocated()) continue;
    if (!s.array->allocate(s.rows, s.cols)) failed = true;
  }
  if (failed) module_failure(std::string(name) + " Allocation Error");
}

// Freeing: nothing when the first array is not allocated; otherwise the
// arrays in order, the first failure (an array not allocated) ending it.
void free_module(const char* name, std::initializer_list<ModuleArray*> arrays) {
  if (!(*arrays.begin())->allocated()) return;
  for (ModuleArray* a : arrays) {
    if (!a->release()) {
      module_failure(std::string(name) + " DeAllocation Error");
      return;
    }
  }
}

int per_point_rows() { return npoints + 2; }

}  // namespace

bool ModuleArray::allocate(int rows, int cols) {
  rows = std::max(rows, 0);
  cols = std::max(cols, 0);
  if (take_forced_module_failure()) return false;
  std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  try {
    std::vector<float> fresh(n, 0.0f);
    data_.swap(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  rows_ = rows;
  cols_ = cols;
  allocated_ = true;
  return true;
}

bool ModuleArray::release() {
  if (!allocated_) return false;
  std::vector<float>().swap(data_);
  rows_ = cols_ = 0;
  allocated_ = false;
  return true;
}

void alloc_conteggi(int flag) {
  if (flag == 1)
    allocate_module("Conteggi", {{&counts, per_point_rows(), 7}, {&backgr, per_point_rows(), 2}});
  else {
    free_module("Conteggi", {&counts, &backgr});
    if (!counts.allocated()) counts_in_rietveld_shape = false;
  }
}

void alloc_calcfig(int flag) {
  if (flag == 1)
    allocate_module("Calcfig",
                    {{&point_weight, per_point_rows(), 1}, {&atom_term, reflcnt.nref + 2, 500}});
  else
    free_module("Calcfig", {&point_weight, &atom_term});
}

void alloc_calcprofile(int flag) {
  if (flag == 1)
    allocate_module("CalcProfile", {{&refl_profile, reflcnt.nref, nprof}});
  else
    free_module("CalcProfile", {&refl_profile});
}

void alloc_profileapp(int flag) {
  if (flag == 1)
    allocate_module("ProfileApp",
                    {{&counts_app, per_point_rows(), 7}, {&backgr_app, per_point_rows(), 2}});
  else
    free_module("ProfileApp", {&counts_app, &backgr_app});
}

void alloc_smoothing(int flag) {
  if (flag == 1)
    allocate_module("Smoothing", {{&smoothed, per_point_rows(), 1}});
  else
    free_module("Smoothing", {&smoothed});
}

void alloc_zoltaindix(int flag) {
  if (flag == 1)
    allocate_module("ZoltaIndix", {{&point_mark, per_point_rows(), 1}});
  else
    free_module("ZoltaIndix", {&point_mark});
}

void resize_conteggi(int new_npoints) {
  new_npoints = std::min(new_npoints, npoints);
  alloc_profileapp(1);
  int keep = std::min({npoints, counts.rows(), counts_app.rows()});
  for (int c = 1; c <= 7; ++c)
    for (int i = 1; i <= keep; ++i) counts_app(i, c) = counts(i, c);
  for (int c = 1; c <= 2; ++c)
    for (int i = 1; i <= keep; ++i) backgr_app(i, c) = backgr(i, c);
  alloc_conteggi(2);
  npoints = new_npoints;
  alloc_conteggi(1);
  int back = std::min(npoints, keep);
  for (int c = 1; c <= 7; ++c)
    for (int i = 1; i <= back; ++i) counts(i, c) = counts_app(i, c);
  for (int c = 1; c <= 2; ++c)
    for (int i = 1; i <= back; ++i) backgr(i, c) = backgr_app(i, c);
  alloc_profileapp(2);
}

bool take_forced_module_failure() {
  if (forced_failures <= 0) return false;
  --forced_failures;
  return true;
}

void module_failure_stop(const std::string& text, bool to_listing) {
  if (!to_listing) {
    module_failure(text);
    return;
  }
  std::string line = " " + text;
  listing_line(line);
  stop_hook(line);
}

void set_module_stop_hook(ModuleStopHook hook) { stop_hook = hook ? hook : default_stop; }
void fail_next_module_allocations(int count) { forced_failures = std::max(count, 0); }

void reset_module_arrays() {
  for (ModuleArray* a : {&counts, &backgr, &point_weight, &atom_term, &refl_profile, &counts_app,
                         &backgr_app, &smoothed, &point_mark, &graphic_app})
    a->release();
  npoints = 0;
  nprof = 0;
  counts_in_rietveld_shape = false;
  forced_failures = 0;
}

}  // namespace pulx
