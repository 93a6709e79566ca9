/*
 * Connects the Fourier map code to the Patterson stage by filling callbacks in two service tables.
 * A map cycle goes from coefficients, through the choice of grid and the coefficient file, to the
 * transform and the peak search, and ends with the found peaks copied out of the atom list. The
 * steps hand data on through shared blocks such as `mapgrid`, `mapsect` and `atomlist`, so their
 * order matters. The install function has to run before the stage uses these services.
 */
#include "fourier/patterson_map_side.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "core/listing.h"
#include "fourier/emap_coefficients.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_directives.h"
#include "fourier/map_peak_search.h"
#include "fourier/map_search_setup.h"
#include "normal/normal_store_io.h"
#include "normal/patterson_blocks.h"
#include "normal/patterson_routine.h"
#include "numeric/inverse_map_section_transform.h"
#include "numeric/map_blocks.h"
#include "numeric/map_section_transform.h"
#include "store/atom_model.h"
#include "store/special_positions.h"

namespace pulx {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void map_setup(const PattersonSettings& settings, int& status) {
  (void)status;
  // The settings are written after the defaults so that they have the last word, and before the
  // cell and search set-ups that follow them.
  fourier_defaults();
  mapgrid.set_number = 0;
  mapgrid.grid_spacing = settings.grid_step;
  fouropts.peaks_to_search = settings.peaks;
  setup_map_cell();
  map_search_setup();
}

// Cycle 1 (or without inverse cycles): the Patterson values of list 7;
// later cycles: the re-shared intensities on the kind's scale.
int cycle_coefficients(std::vector<MapCoefficient>& coef, int& n) {
  coef.clear();
  if (pattopts.patt_inverse == 1 && pattopts.patt_cycle > 1) {
    const PattRefl& p = pattrefl;
    // The arrays of `pattrefl` are used from index 1. An intensity of 50 with a ratio of 0.5
    // enters the map as 25.
    for (int j = 1; j <= p.n; ++j) {
      MapCoefficient c;
      c.h = p.ph[ux(j)];
      c.k = p.pk[ux(j)];
      c.l = p.pl[ux(j)];
      c.a = p.pnext[ux(j)] * p.pratio[ux(j)];
      coef.push_back(c);
    }
    n = p.n;
    return 0;
  }
  ReflectionsHead head;
  read_reflections_head(head);
  // A missing list and an unreadable record both give -1, which the caller turns into one listing
  // message and status -1.
  if (!head.present) return -1;
  std::vector<std::array<int, 3>> hkl;
  std::vector<float> e, f;
  for (int j = 1; j <= head.n; ++j) {
    ReflectionRecord r;
    if (read_reflection_record(r) != 0) return -1;
    hkl.push_back({r.h, r.k, r.l});
    e.push_back(r.e);
    f.push_back(r.f);
  }
  coef = patterson_coefficients(static_cast<PattersonKind>(pattopts.patt_kind), hkl, e, f);
  n = head.n;
  return 0;
}

void map_peaks(std::vector<PattersonPeak>& peaks) {
  peaks.clear();
  for (int i = 1; i <= mapgrid.peak_count && i <= kMaxAtoms; ++i) {
    const auto& c = atomlist.coord[ux(i)];
    // The fifth value is copied with its sign before the atom list keeps only its magnitude, so a
    // second call on the same list would no longer see negative values.
    peaks.push_back({c[0], c[1], c[2], c[3], c[4]});
    atomlist.code[ux(i)] = 200;
    atomlist.coord[ux(i)][4] = std::abs(c[4]);
  }
}

void map_and_peaks(std::vector<PattersonPeak>& peaks, int& status) {
  const double t0 = patt_clock_now();
  std::vector<MapCoefficient> coef;
  int n = 0;
  if (cycle_coefficients(coef, n) != 0 || coef.empty()) {
    listing_line(" *** error ***  no reflections in direct acces file ");
    status = -1;
    return;
  }
  // The first failure ends the test: without a grid no coefficients are written.
  if (set_map_grid(coef) != 0 || write_map_coefficients(coef) != 0) {
    status = -1;
    return;
  }
  if (pattopts.patt_inverse == 1) {
    // The index lookup of the inverse transform, with the index limits of
    // the expanded coefficients; the file is written again to fill it.
    prepare_patterson_lookup(mapsect.hmax, mapsect.kmax, mapsect.lmax);
    const int rc = write_map_coefficients(coef);
    // Cleared before `rc` is tested, so the lookup does not stay prepared when the second write
    // fails.
    clear_patterson_lookup();
    if (rc != 0) {
      status = -1;
      return;
    }
  }
  if (pattopts.patt_cycle == 1) {
    print_map_header_top(n);
    print_map_header_bottom();
  }
  // The return value of `fourier_defaults()` is used here as the length of the work array, counted
  // in floats.
  std::vector<float> work(static_cast<std::size_t>(fourier_defaults()));
  fft_map(work.data(), static_cast<int>(work.size()), mapgrid.nx, mapgrid.ny, mapgrid.nz, status);
  const double t1 = patt_clock_now();
  // Added before the status test, so a failed transform is timed too; the span from `t0` also
  // covers reading and writing the coefficients.
  patt_clock.synthesis += t1 - t0;
  if (status < 0) return;
  float nau = 0.0f;
  interpret_map_peaks(0, nau, 1, status, true);
  patt_clock.peak_search += patt_clock_now() - t1;
  if (status < 0) return;
  map_peaks(peaks);
}

}  // namespace

void install_patterson_map_side() {
  patterson_map_services.map_setup = map_setup;
  patterson_map_services.map_and_peaks = map_and_peaks;
  patterson_map_services.modified_map_peaks = map_peaks;
  // The three integer arguments are ignored. The peaks stay in the atom list, and
  // `modified_map_peaks` is the separate step that copies them out.
  inverse_map_services.interpret_map_peaks = [](int&, int&, int&, int& status) {
    const double t0 = patt_clock_now();
    float nau = 0.0f;
    interpret_map_peaks(0, nau, 1, status, true);
    patt_clock.peak_search += patt_clock_now() - t0;
  };
}

}  // namespace pulx
