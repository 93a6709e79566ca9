/*
 * Turns one stored phase set into the coefficients, grid and listing of the first E-map, then
 * passes the map on to the peak search. fourier_map_and_peaks drives a first pass through
 * emap_interpretation and the transform, while a later pass goes straight to the peaks. Inside,
 * choose_phase_set must come first because it supplies the slot that emap_set_coefficients reads;
 * the coefficients then fix the grid, and the grid must exist before they are written out. Errors
 * travel through status, but a density modification that asks to stop returns with status 0, so
 * callers also test edmrun.stop_flag.
 */
#include "fourier/emap_interpretation.h"

#include <bit>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "fourier/edm_section.h"
#include "fourier/fourier_blocks.h"
#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "fourier/map_peak_search.h"
#include "numeric/map_blocks.h"
#include "numeric/map_section_transform.h"
#include "phasing/psie_relations.h"
#include "store/disc_routines.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

}  // namespace

int choose_phase_set(ChosenSet& chosen) {
  if (!store_entry(16).present()) {
    listing_line(" *** error ***  no sets of phases in the store: run %phase first");
    return -1;
  }
  // Both arrays are indexed by table position: a holds the bits of the float by which sets are
  // ranked, b the set number stored there.
  std::vector<std::int32_t> a(400), b(400);
  int n = 0;
  if (load_phase_sets(a, b, n) != 0) return -1;
  const int want = mapgrid.set_number;
  if (want >= 1 && want > n) {
    listing_line(" *** error ***  set " + ff::i(want, 3) + " has been required");
    listing_line("                but only " + ff::i(n, 3) + " sets are available");
    return -1;
  }
  int pos = 0;
  // A request below 1 means automatic choice. The test on pos lets the first entry win even when
  // its figure is negative, and the strict comparison keeps the earlier of two equal ones. With
  // 0.8, 1.2, 0.9 entry 2 wins and is stored as -1.2, so the next automatic choice is entry 3.
  if (want < 1) {
    float best = 0.0f;
    for (int i = 1; i <= n; ++i) {
      const float c = std::bit_cast<float>(a[uz(i - 1)]);
      if (pos == 0 || c > best) {
        best = c;
        pos = i;
      }
    }
    if (pos == 0) return -1;
    a[uz(pos - 1)] = std::bit_cast<std::int32_t>(-best);
    if (put_phase_set_info(a, b, n) != 0) return -1;
  } else {
    pos = want;
    if (fouropts.recycle_count == 0 && clusopts.whole_cell_request == 1) request_whole_cell();
  }
  chosen.position = pos;
  chosen.slot = b[uz(pos - 1)];
  // The table position replaces the request here, so a later call that finds this value unchanged
  // treats it as a named set and no longer chooses by figure.
  mapgrid.set_number = pos;
  return 0;
}

int emap_set_coefficients(ChosenSet& chosen, std::vector<MapCoefficient>& out, int& n_reflections) {
  MapReflections mr;
  if (load_map_reflections(mr) != 0) return -1;
  std::vector<std::int32_t> a(400), b(400);
  int n = 0;
  if (load_phase_sets(a, b, n) != 0) return -1;
  const int nr = listcur.phase_sets.phases;
  std::vector<std::int32_t> desc(11), codes(uz(nr));
  std::vector<float> w(uz(nr));
  if (get_phase_set(chosen.slot, desc, w, codes) != 0) return -1;
  for (int i = 0; i < 5; ++i) chosen.descriptors[uz(i)] = std::bit_cast<float>(desc[uz(i)]);
  n_reflections = static_cast<int>(mr.index.size());

  PsiEColumns cols;
  // Stops at the shorter of the phase list and the reflection list. Reflections past the phased
  // ones get no column here.
  for (int i = 0; i < nr && i < n_reflections; ++i) {
    const int code = codes[uz(i)];
    cols.phase.push_back(code);
    // Phase code 0: the set gives this reflection no phase.
    cols.weight.push_back(code == 0 ? 0.0f : w[uz(i)]);
    cols.e.push_back(std::bit_cast<float>(mr.value1[uz(i)]));
    cols.index_code.push_back(mr.index[uz(i)]);
    cols.word5.push_back(mr.value5[uz(i)]);
  }
  int count = static_cast<int>(cols.phase.size());
  // The psi-e step may lengthen the columns and change count, which is why the coefficient loop
  // below tests both count and the real column length.
  if (fourdir.pse == 0) {
    float mean = 0, weighted = 0;
    int determined = 0;
    if (list_psie_phases(cols, count, mean, weighted, determined) != 0) return -1;
    if (determined > 0 && jobopts.reference_switch != 0) {
      listing_blank();
      listing_line(std::string(19, ' ') + "                  mean phase error  " + ff::f(mean, 9, 2));
      listing_line(std::string(19, ' ') + "         weighted mean phase error  " + ff::f(weighted, 9, 2));
      listing_line(std::string(19, ' ') + " number of added psi-e reflections  " + ff::i(determined, 6));
      listing_blank();
    } else if (determined > 0) {
      listing_blank();
      listing_line(std::string(19, ' ') + " number of added psi-e reflections  " + ff::i(determined, 6));
      listing_blank();
    } else {
      for (int i = 0; i < 4; ++i) listing_blank();
    }
  } else {
    for (int i = 0; i < 4; ++i) listing_blank();
  }
  out.clear();
  for (int i = 0; i < count && i < static_cast<int>(cols.phase.size()); ++i) {
    const float wt = cols.weight[uz(i)];
    // Written as a negated comparison so that a NaN weight is skipped together with zero and
    // negative ones.
    if (!(wt > 0.0f)) continue;
    // Entries at index nr or above were added after the set's own phases and enter with full |E|.
    // For |E| = 2.0 and weight 0.5 the amplitude is 1.0 below nr and 2.0 from nr on.
    const float amp = cols.e[uz(i)] * (i < nr ? wt : 1.0f);
    const double phi = cols.phase[uz(i)] * 3.14159265358979 / 180.0;
    MapCoefficient c;
    unpack_map_code(cols.index_code[uz(i)], c.h, c.k, c.l);
    c.a = static_cast<float>(amp * std::cos(phi));
    c.b = static_cast<float>(amp * std::sin(phi));
    out.push_back(c);
  }
  return 0;
}

void print_set_table(const ChosenSet& chosen) {
  const std::string p(6, ' ');
  listing_line(p + "+------------" + std::string(54, '-') + "+");
  listing_line(p + "i           i        F i g u r e s      o f     " + " m e r i t         i");
  listing_line(p + "i  Set no.  i" + std::string(54, '-') + "i");
  listing_line(p + "i           i   mabs   i  alcomb  i  pscomb  i" + "  cphase  i   cfom   i");
  std::string sep = p + "i-----------i";
  for (int i = 0; i < 5; ++i) sep += "          i";
  listing_line(sep);
  std::string row = p + "i " + ff::i(chosen.slot, 6) + "    i";
  for (float d : chosen.descriptors) row += ff::f(d, 8, 4) + "  i";
  listing_line(row);
  listing_line(p + "+------------" + std::string(54, '-') + "+");
}

float emap_interpretation(int& n_reflections, int& status) {
  if (mapgrid.set_number == 1000 || mapgrid.set_number == 1001) {
    // "kno" and "tan" name phase sources that no stage of this build stores.
    listing_line(" *** error ***  set " + ff::i(mapgrid.set_number, 3) + " has been required");
    listing_line("                but only known or tangent phases would supply it: not available in this build");
    status = -1;
    return 0.0f;
  }
  ChosenSet chosen;
  if (choose_phase_set(chosen) != 0) {
    status = -1;
    return 0.0f;
  }
  std::vector<MapCoefficient> coef;
  if (emap_set_coefficients(chosen, coef, n_reflections) != 0) {
    status = -1;
    return 0.0f;
  }
  print_set_table(chosen);
  if (coef.empty()) {
    listing_line(" *** error *** no reflections supplied");
    status = -1;
    return 0.0f;
  }
  if (edm_mode == 1) {
    edm_section(chosen.position, chosen.slot, status);
    // Leaves before the grid and the coefficient file are made. With the stop flag set, status is
    // still 0, so the caller must look at the flag before it transforms anything.
    if (status != 0 || edmrun.stop_flag == 1) return chosen.descriptors[4];
  }
  // The grid comes first because the expansion keeps equivalents that lie inside it; the header
  // calls below need the counts and the scale these two set.
  if (set_map_grid(coef) != 0 || write_map_coefficients(coef) != 0) {
    status = -1;
    return 0.0f;
  }
  print_map_header_top(n_reflections);
  print_map_header_bottom();
  if (mapsect.print_unit != 0) {
    for (int i = 0; i < 3; ++i) listing_blank();
    listing_line("    Fourier map to be printed from:");
    listing_line("    x =  0.0  to" + ff::f(mapsect.fx, 7, 3));
    listing_line("    y =  0.0  to" + ff::f(mapsect.fy, 7, 3));
    listing_line("    z =  0.0  to" + ff::f(mapsect.fz, 7, 3));
    listing_blank();
    listing_line("    points underlined if greater than" + ff::i(mapsect.print_level, 5));
  }
  listing_blank();
  listing_blank();
  listing_line("1" + std::string(78, '+'));
  listing_blank();
  listing_line(std::string(25, ' ') + "***   E-map interpretation  ***");
  listing_blank();
  listing_blank();
  return chosen.descriptors[4];
}

void fourier_map_and_peaks(int pass, int cycle_code, float& nau, int& status) {
  if (pass == 0) {
    int n = 0;
    emap_interpretation(n, status);
    if (status != 0 || edmrun.stop_flag == 1) return;
    std::vector<float> work(29999);
    fft_map(work.data(), static_cast<int>(work.size()), mapgrid.nx, mapgrid.ny, mapgrid.nz, status);
    // Negative values alone end the step here; a positive status goes on into the peak search.
    if (status < 0) return;
  }
  interpret_map_peaks(pass, nau, cycle_code, status);
}

}  // namespace pulx
