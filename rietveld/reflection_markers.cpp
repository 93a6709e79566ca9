// The pattern reflection list made from the phases (tick marks, and the
// refined reflections stored as list 6), the R(F) table, the background
// kept aside, and the Stop request.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/row_sort.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "pattern/pattern_blocks.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "rietveld/work_arrays.h"
#include "store/pattern_lists.h"
#include "store/words.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// The columns of `xrefl` an entry fills (by their meaning in the pattern
// stages' list).
enum MarkerColumn {
  kMkH = 1, kMkK = 2, kMkL = 3, kMkFlag = 4, kMkRefCode = 5, kMkMult = 6, kMkGroupInt = 7, kMkIntensity = 10,
  kMkS2 = 11, kMkTth = 12, kMkFwhm = 13, kMkRefValue = 14, kMkLp = 16
};
// The sort copies every column of a row and one more: the value the list
// keeps beside the table.
constexpr int kSortColumns = kXreflColumns + 1;

// Fills `xrefl` with one entry per reflection and line of every phase, at
// most kUser rows; returns the number of entries that did not fit.
// `stored`: the entries of the stored list (reference code and the data's
// Lp factor with them); `values` gets the value column of each row.
int fill_entries(bool stored, std::vector<float>& values) {
  RietWork& w = rietwork;
  XRefl& x = xrefl;
  const bool doublet = rietagree.n_wavelengths == 2.0f;
  int rows = 0, left_out = 0;
  values.clear();
  for (int p = 1; p <= rietphase.n_phases; ++p) {
    for (int i = 1; i <= rietphase.nrefl(p); ++i) {
      for (int line = 1; line <= (doublet ? 2 : 1); ++line) {
        if (rows >= kUser) {
          ++left_out;
          continue;
        }
        const int r = ++rows;
        for (int c = 1; c <= kXreflColumns; ++c) x.i(r, c) = 0;
        const float fo = phfobs(i, line, p);
        const int mult = phhkl(i, 4, p);
        x.i(r, kMkH) = phhkl(i, 1, p);
        x.i(r, kMkK) = phhkl(i, 2, p);
        x.i(r, kMkL) = phhkl(i, 3, p);
        x.i(r, kMkFlag) = 1;
        x.i(r, kMkMult) = mult;
        x.r(r, kMkGroupInt) = static_cast<float>(mult) * fo * fo;
        x.r(r, kMkIntensity) = fo * fo;
        x.r(r, kMkS2) = phrefl(i, 3, p);
        x.r(r, kMkTth) = phrefl(i, line == 1 ? 2 : 5, p);
        x.r(r, kMkFwhm) = w.rn_extr_fwhm(i, p);
        if (stored) {
          x.i(r, kMkRefCode) = static_cast<std::int32_t>(std::lround(32.0f * phrefl(i, 9, p)));
          if (p == 1 && w.rn_reflw[0].allocated() && i <= w.rn_reflw[0].extent(1)) x.r(r, kMkRefValue) = w.rn_reflw[0](i);
          x.r(r, kMkLp) = w.rn_extr_lp(i, p);
        }
        values.push_back(fo * fo);
      }
    }
  }
  reflcnt.nref = rows;
  // Sorted by 2-theta through a row table (the value column goes along).
  std::vector<float> table(uz(rows) * kSortColumns);
  for (int r = 1; r <= rows; ++r) {
    float* row = &table[uz(r - 1) * kSortColumns];
    for (int c = 1; c <= kXreflColumns; ++c) row[c - 1] = word_to_real(x.i(r, c));
    row[kSortColumns - 1] = values[uz(r - 1)];
  }
  int column = kMkTth;
  sort_rows_by_column(table.data(), rows, kSortColumns, column);
  for (int r = 1; r <= rows; ++r) {
    const float* row = &table[uz(r - 1) * kSortColumns];
    for (int c = 1; c <= kXreflColumns; ++c) x.i(r, c) = real_to_word(row[c - 1]);
    values[uz(r - 1)] = row[kSortColumns - 1];
  }
  if (left_out > 0) {
    listing_line("  The reflection list holds" + ff::i(kUser, 6) + " entries:" + ff::i(left_out, 7) +
                 " reflection entries of the phases are left out");
  }
  return left_out;
}

}  // namespace

void build_reflection_markers() {
  std::vector<float> values;
  fill_entries(false, values);
  pksearch.view_first = 1;
  pksearch.view_last = rietphase.npts;
}

void store_refined_reflections(int& status) {
  std::vector<float> values;
  fill_entries(true, values);
  ReflTable table;
  table.nref = reflcnt.nref;
  for (int c = 1; c <= 16; ++c)
    table.col[uz(c)] = std::span<const std::int32_t>(xrefl.col[uz(c)].data() + 1, uz(table.nref));
  status = create_extraction_info_list(std::span<const float>(values), table) == 0 ? 0 : -1;
}

void print_rf_table() {
  const int nph = rietphase.n_phases;
  const float doublet = rietagree.n_wavelengths;
  if (doublet != 0.0f && doublet != 2.0f) return;
  listing_blank();
  listing_line(ff::x(6) + (doublet == 0.0f ? ff::a("R(F)", 4) : ff::a("R(F) alpha1/alpha2", 18)));
  for (int first = 1; first <= nph; first += 5) {
    const int last = std::min(nph, first + 4);
    std::string phases = ff::x(5) + " Phase :";
    std::string r1 = ff::x(13), r2 = ff::x(13);
    for (int p = first; p <= last; ++p) {
      phases += ff::i(p, 6) + ff::x(4);
      r1 += ff::f(rietagree.R_F(p), 8, 2) + ff::x(2);
      r2 += ff::f(rietagree.R_F_2(p), 8, 2) + ff::x(2);
    }
    listing_line(phases);
    listing_line(r1);
    if (doublet == 2.0f) listing_line(r2);
  }
}

namespace {

// The background kept aside by save_restore_background(1).
struct SavedBackground {
  int type = 0, n_coeff = 0, n_points = 0;
  float coeff[kBackgroundCoeffs] = {};
  std::vector<float> tth, intensity;
  float origin = 0;
};
SavedBackground saved_background;

}  // namespace

void save_restore_background(int mode) {
  SavedBackground& s = saved_background;
  const int n = std::clamp(rietcnt.n_background_points(), 0, kBackgroundPoints);
  if (mode == 1) {
    s.type = rietglob.background_type;
    s.n_coeff = rietglob.n_background_coeff;
    for (int k = 1; k <= kBackgroundCoeffs; ++k) s.coeff[k - 1] = rietglob.background_coeff(k);
    s.n_points = n;
    s.tth.assign(backpts.tth.v, backpts.tth.v + n);
    s.intensity.assign(backpts.intensity.v, backpts.intensity.v + n);
    s.origin = rietopts.background_origin;
    return;
  }
  rietglob.background_type = s.type;
  rietglob.n_background_coeff = s.n_coeff;
  for (int k = 1; k <= kBackgroundCoeffs; ++k) rietglob.background_coeff(k) = s.coeff[k - 1];
  rietcnt.n_background_points() = s.n_points;
  for (int k = 1; k <= s.n_points && k <= static_cast<int>(s.tth.size()); ++k) {
    backpts.tth(k) = s.tth[uz(k - 1)];
    backpts.intensity(k) = s.intensity[uz(k - 1)];
  }
  rietopts.background_origin = s.origin;
  run_background_curve();
  run_agreement_indices(0);
  show_status_text(ff::pad(" Rp = " + ff::f(rietagree.Rp, 8, 2) + " Rwp = " + ff::f(rietagree.Rwp, 8, 2), 120));
}

int stop_requested() {
  if (runstate.guiactive != 1 || viewopt.stop_word == 0) return 0;
  const int v = viewopt.stop_word;
  viewopt.stop_word = 0;
  return v;
}

}  // namespace pulx
