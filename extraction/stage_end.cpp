#include "extraction/stage_end.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/independent_observations.h"
#include "extraction/profile_functions.h"
#include "extraction/reflection_order.h"
#include "extraction/sibling_output.h"
#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/peak_refinement.h"
#include "pattern/reflection_setup.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/reflection_list.h"

namespace pulx {

ExtrEnd extrend;

void reset_extrend() { extrend = ExtrEnd{}; }

namespace {

constexpr float kRadToDeg = 57.29577951f;
constexpr int kFColumn = 3;
constexpr std::int32_t kExtractionHeadValue = 67543;

// Steps 5-9: Bragg angles from the refined cell, the list in ascending
// 2-theta, reflections beyond the last pattern angle dropped and the
// interval ranges clipped to what is left.
void resort_reflections() {
  ExtrLink& L = extrlink;
  const int n = L.nref;
  for (int r = 1; r <= n; ++r) {
    L.refl_tth(r) = static_cast<float>(reflection_two_theta(L.h(r), L.k(r), L.l(r)));
    extrend.intensity_copy[static_cast<std::size_t>(r)] = L.intensity(r);
  }
  // The intensity copy moves with its reflection.
  std::vector<int> order = two_theta_order(n);
  std::vector<float> copy(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) copy[i] = extrend.intensity_copy[static_cast<std::size_t>(order[i])];
  apply_reflection_order(order);
  for (std::size_t i = 0; i < copy.size(); ++i) extrend.intensity_copy[i + 1] = copy[i];

  const float last_angle = L.npoints > 0 ? L.tth(L.npoints) : 0.0f;
  int kept = n;
  for (int r = 1; r <= n; ++r)
    if (L.refl_tth(r) > last_angle) {
      kept = r - 1;
      break;
    }
  for (int r = kept + 1; r <= n; ++r) extrend.intensity_copy[static_cast<std::size_t>(r)] = 0.0f;
  L.nref = kept;
  reflcnt.nref = kept;
  Intervals& iv = intervals;
  for (int e = 1; e <= std::min(iv.count, kIntervalEntries); ++e) {
    iv.last_refl[static_cast<std::size_t>(e)] = std::min(iv.last_refl[static_cast<std::size_t>(e)], kept);
    iv.wide_last_refl[static_cast<std::size_t>(e)] = std::min(iv.wide_last_refl[static_cast<std::size_t>(e)], kept);
  }
}

// Step 18: the refined reciprocal cell turned into the direct cell.
// Afterwards `cellpar` holds a*, b*, c*, alpha*, beta*, gamma* (radians) in
// its first six words and a, b, c, alpha, beta, gamma (degrees) in its last
// six, the layout a rerun reads.
void refined_direct_cell(float cell[6]) {
  CellPar& c = cellpar;
  const float as = c.astar, bs = c.bstar, cs = c.cstar;
  const float al = std::acos(std::clamp(c.cos_alphastar, -1.0f, 1.0f)) * kRadToDeg;
  const float be = std::acos(std::clamp(c.cos_betastar, -1.0f, 1.0f)) * kRadToDeg;
  const float ga = std::acos(std::clamp(c.cos_gammastar, -1.0f, 1.0f)) * kRadToDeg;
  c.a = as, c.b = bs, c.c = cs;
  c.alpha = al, c.beta = be, c.gamma = ga;
  reciprocal_cell();
  c.cos_alphastar = std::acos(std::clamp(c.cos_alphastar, -1.0f, 1.0f)) * kRadToDeg;
  c.cos_betastar = std::acos(std::clamp(c.cos_betastar, -1.0f, 1.0f)) * kRadToDeg;
  c.cos_gammastar = std::acos(std::clamp(c.cos_gammastar, -1.0f, 1.0f)) * kRadToDeg;
  cell[0] = c.astar, cell[1] = c.bstar, cell[2] = c.cstar;
  cell[3] = c.cos_alphastar, cell[4] = c.cos_betastar, cell[5] = c.cos_gammastar;
}

// The link lets go of the arrays it has from the derivative and
// point-mark modules, which are released.
void release_fit_arrays() {
  ExtrLink& L = extrlink;
  if (graphic_app.allocated() && L.deriv == graphic_app.column(1)) {
    L.deriv = nullptr;
    L.deriv_rows = 0;
  }
  if (point_mark.allocated() && L.mark.base == point_mark.column(1)) L.mark = Column<float>{};
  alloc_graphicapp(0);
  alloc_zoltaindix(0);
}

std::string cell_number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

}  // namespace

std::array<double, 4> direct_edges_and_volume(const float recip[6]) {
  const double as = recip[0], bs = recip[1], cs = recip[2];
  const double ca = recip[3], cb = recip[4], cg = recip[5];
  for (int j = 0; j < 6; ++j)
    if (!std::isfinite(recip[j])) return {0.0, 0.0, 0.0, 0.0};
  const double g = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
  if (!(as > 0.0 && bs > 0.0 && cs > 0.0 && g > 0.0)) return {0.0, 0.0, 0.0, 0.0};
  const double vstar = as * bs * cs * std::sqrt(g);
  const double sa = std::sqrt(std::max(0.0, 1.0 - ca * ca)), sb = std::sqrt(std::max(0.0, 1.0 - cb * cb)),
               sg = std::sqrt(std::max(0.0, 1.0 - cg * cg));
  return {bs * cs * sa / vstar, as * cs * sb / vstar, as * bs * sg / vstar, 1.0 / vstar};
}

bool refined_cell_acceptable(std::string& why) {
  const ExtrLink& L = extrlink;
  static const char* const kEdge[3] = {"a", "b", "c"};
  for (int j = 0; j < 3; ++j)
    if (!(std::isfinite(L.recip[j]) && L.recip[j] > 0.0f)) {
      why = std::string("the reciprocal edge ") + kEdge[j] + "* is " +
            (std::isfinite(L.recip[j]) ? "not positive" : "not a number");
      return false;
    }
  const auto now = direct_edges_and_volume(L.recip);
  const auto start = direct_edges_and_volume(extrctl.start_cell.data());
  if (now[3] <= 0.0) {
    why = "the refined reciprocal angles close no cell";
    return false;
  }
  if (start[3] > 0.0) {
    for (int j = 0; j < 3; ++j)
      if (std::fabs(now[j] - start[j]) > 0.02 * start[j]) {
        why = std::string("the edge ") + kEdge[j] + " went from " + cell_number(start[j]) + " to " + cell_number(now[j]) +
              " A (more than 2 %)";
        return false;
      }
    if (std::fabs(now[3] - start[3]) > 0.05 * start[3]) {
      why = "the volume went from " + cell_number(start[3]) + " to " + cell_number(now[3]) + " A^3 (more than 5 %)";
      return false;
    }
  }
  const float rp = peakfit.fit_rp;
  if (!(std::isfinite(rp) && rp < 100.0f)) {
    why = "the R-profile of the full pattern is " +
          (std::isfinite(rp) ? cell_number(rp) + " %" : std::string("not a number"));
    return false;
  }
  // A fit whose scale went to zero explains no peak: what it leaves (the
  // cell may be the starting one the cell guard restored) is not a result.
  if (!(extrset.scale > 0.0f)) {
    why = "the scale of the full pattern is not positive";
    return false;
  }
  return true;
}

void end_extraction_stage(int quiet, int& status) {
  ExtrLink& L = extrlink;
  const bool dif = extrset.dif_mode != 0;
  const bool listing = quiet == 0 && extraction_listing_enabled();

  // A diverged fit leaves the store as it was.
  if (std::string why; !refined_cell_acceptable(why)) {
    report_error("The profile fitting has diverged: " + why +
                 ".  The refined cell and the extracted intensities are not stored");
    status = -1;
    release_fit_arrays();
    return;
  }

  // The extracted intensities, as the fit leaves them, in the F column.
  for (int r = 1; r <= std::min(L.nref, kExtrReflections); ++r) xdata.r(r, kFColumn) = L.intensity(r);

  // 1.
  L.nref = std::clamp(intervals.last_refl[static_cast<std::size_t>(intervals.count)], 0, L.nref);
  reflcnt.nref = L.nref;
  // 2.
  if (!dif && quiet == 0) count_independent_observations();
  // 3.
  write_extraction_job(" ", extrctl.cycle, " ", " ", status);
  // 4.
  if (quiet == 0) extrswitch.pass_count = extrctl.restart_count + 1;
  // 5-9.
  resort_reflections();
  // 10-11.
  group_overlapping_reflections();
  if (datasets.equipartition == 1) share_group_intensity();
  if (listing && !dif && jobcards.kind[0] != 1) {
    listing_blank();
    listing_blank();
    listing_line(std::string("    The overall intensity for each group of") + " overlapping reflections");
    listing_line(datasets.equipartition == 1 ? "    is equipartitioned " : "    is not equipartitioned      ");
  }
  // 12.
  copy_to_normal_reflections();
  // 13.
  for (int i = 1; i <= npoints; ++i) {
    tth(i) = tth_saved(i);
    if (quiet >= 1) obs(i) = obs_saved(i);
  }
  if (quiet == 1) {
    extrset.asymmetry = 0.0f;
    if (npoints > 0) {
      patrange.first_tth() = tth(1);
      patrange.last_tth() = tth(npoints);
    }
  }
  // 14-17.  A list that cannot be written is reported by the store; the
  // stage then ends in error instead of passing on what is not stored.
  // The reflections are now extracted ones: the data-kind word of the
  // list's head (-1 after %data alone) and the normalisation's option word
  // go to 0.
  datasets.reflection_source = 0;
  dataopts.norm_switch_1 = 0;
  int failed = 0;
  if (!dif && store_reflection_list(L.nref, dataopts.norm_switch_1, kExtractionHeadValue) < 0) ++failed;
  const std::span<const float> copy(extrend.intensity_copy.data() + 1, kExtrReflections);
  if (create_extraction_info_list(copy) < 0) ++failed;
  if (!dif && quiet == 0 && create_counts_list(npoints) < 0) ++failed;
  // 18.
  float cell[6];
  refined_direct_cell(cell);
  if (store_cell_list(cell) < 0) ++failed;
  if (flush_buffers() < 0) ++failed;
  if (failed == 0) load_cell_list();  // the refined cell is the cell of the stages that follow
  if (failed > 0) status = -1;
  // 19.
  if (!dif && listing) {
    listing_blank();
    std::string line = "     Refined cell   ";
    for (float v : cell) line += ff::f(v, 8, 3);
    listing_line(line);
  }
  // 20.
  release_fit_arrays();
}

}  // namespace pulx
