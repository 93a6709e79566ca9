/*
 * Scores the current peak list against the measured data in two ways: a profile chi value of the
 * strongest peaks, gathered set by set in `emapchi`, and an amplitude R value of selected atoms.
 * Both borrow the pattern data and the global atom count through a FitData guard, which hands them
 * back on each return. The order of calls matters: load the data, allocate, set the atom count,
 * prepare the profile tables, and only then compute.
 */
#include "fourier/set_fit_values.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "dspace/fit_data.h"
#include "dspace/model_cleanup.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "fourier/fomlink.h"
#include "labelling/profile_chi.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/atom_model.h"
#include "store/disc_routines.h"

namespace pulx {

EmapChiTable emapchi;
void reset_emapchi() { emapchi = EmapChiTable{}; }

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }
int nint(double v) { return static_cast<int>(std::lround(v)); }

// The pattern data of one call, released on every return, and the model's
// atom count, which the profile routines read, put back.
struct FitData {
  bool loaded = false;
  // Captured at construction, so the guard must exist before natom() is changed.
  int saved_natom = natom();
  ~FitData() {
    if (loaded) release_fit_data();
    natom() = saved_natom;
  }
};

}  // namespace

// For 40 peaks, nint(30.77) is 31 and nint(21.7) gives 22.
int emap_chi_atoms(int n) { return std::min(nint(0.7 * nint(n / 1.3)), n); }

// Only the common length of the two spans is compared. With fo {10, 20} and fc {5, 15}, k is 1.5,
// both differences are 2.5 and R is 5 / 30 = 0.167.
float amplitude_r_value(std::span<const float> fo, std::span<const float> fc) {
  const std::size_t n = std::min(fo.size(), fc.size());
  double sum_o = 0.0, sum_c = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sum_o += fo[i];
    sum_c += fc[i];
  }
  if (sum_o == 0.0 || sum_c == 0.0) return 0.0f;
  const double k = sum_o / sum_c;
  double diff = 0.0;
  for (std::size_t i = 0; i < n; ++i) diff += std::fabs(fo[i] - k * fc[i]);
  return static_cast<float>(diff / sum_o);
}

// `status` is written only on failure, so the caller must set it beforehand.
void emap_chi_fit(int set, int stored_sets, int& status) {
  FitData fit;
  float fraction = 1.0f;
  int st = 0;
  // Set before the load, so that a failed load is released too.
  fit.loaded = true;
  load_fit_data(fraction, st, true);
  if (st < 0) {
    status = st;
    return;
  }
  alloc_calcfig(1);
  const int n = mapgrid.peak_count;
  natom() = n;
  if (prepare_profile_tables(0, fouropts.fragment_unit != 0) < 0) {
    status = -1;
    return;
  }
  // Only the first, strongest peaks take part.
  const int reduced = emap_chi_atoms(n);
  // The tables were prepared for all n peaks; the count is lowered only now, for the steps that
  // follow.
  natom() = reduced;
  int moved = 0;
  pull_isolated_atoms_to_centroid(moved);
  float chi = 0.0f;
  const int rc = model_structure_factors(1, chi);
  if (rc < 0) {
    status = rc;
    return;
  }
  // A set number outside 1..10 has no slot, so its chi is not kept.
  if (set >= 1 && set <= 10) {
    emapchi.chi[uz(set)] = chi;
    emapchi.atoms[uz(set)] = reduced;
  }
  if (set == stored_sets) {
    const int last = std::min(stored_sets, 10);
    int best = 0;
    float lowest = 1.0e8f;
    // The strict comparison gives a tie to the lower set number.
    for (int k = 1; k <= last; ++k)
      if (emapchi.chi[uz(k)] < lowest) {
        lowest = emapchi.chi[uz(k)];
        best = k;
      }
    for (int k = 1; k <= last; ++k)
      listing_line(ff::i(k, 3) + "  Emap Chi value = " + ff::f(emapchi.chi[uz(k)], 7, 3) + "  on " +
                   ff::i(emapchi.atoms[uz(k)], 4) + " atoms " + (k == best ? "****" : ""));
    reset_emapchi();
  }
}

float link_model_r_value() {
  const int n = std::min(mapgrid.peak_count, kFomLinkAtoms);
  // Filled from index 1; slot 0 stays 0.
  std::vector<int> list(uz(n + 1), 0);
  int used = 0;
  for (int i = 1; i <= n; ++i)
    if (fomlinkwork.counted[uz(i)] != 0 && atomlist.code[uz(i)] != 0) list[uz(++used)] = i;
  if (used == 0) return 0.0f;
  // The pattern's reflections with their profile set-up; a store without
  // the counts list gives no value.
  if (!store_entry(12).present() || !store_entry(6).present()) {
    listing_line(" No pattern in the store: no R value of the counted atoms");
    return 0.0f;
  }
  FitData fit;
  float fraction = 1.0f;
  int st = 0;
  fit.loaded = true;
  load_fit_data(fraction, st, false);
  if (st < 0) return 0.0f;
  reflection_profile_setup();
  alloc_calcfig(1);
  // The list holds peak numbers up to n, so the count must span them all, not just the `used`
  // ones.
  natom() = n;
  if (prepare_profile_tables(0, fouropts.fragment_unit != 0) < 0) return 0.0f;
  // The chi value of the counted atoms leaves their structure factors per
  // reflection in `reflprof`.
  float chi = 0.0f;
  if (listed_atoms_chi(1, list.data(), chi) < 0) return 0.0f;
  const int nref = reflcnt.nref;
  std::vector<float> fo(uz(std::max(nref, 0))), fc(uz(std::max(nref, 0)));
  for (int i = 1; i <= nref; ++i) {
    // A negative intensity counts as 0, since its square root would be NaN and spoil the sums.
    fo[uz(i - 1)] = std::sqrt(std::max(0.0f, xrefl.rv(i, kRflIntensity)));
    fc[uz(i - 1)] = std::hypot(reflprof.a[uz(i)], reflprof.b[uz(i)]);
  }
  return amplitude_r_value(fo, fc);
}

}  // namespace pulx
