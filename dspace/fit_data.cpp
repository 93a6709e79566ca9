#include "dspace/fit_data.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/words.h"

namespace pulx {

FitPoints fitpoints;
void reset_fitpoints() { fitpoints = FitPoints{}; }

namespace {

// d of a reflection at two-theta tth (degrees) for the pattern's wavelength.
double resolution(double tth) {
  const double s = std::sin(0.5 * tth * consts.deg_to_rad);
  const double lambda = datasets.wavelength;
  return s > 0.0 && lambda > 0.0 ? lambda / (2.0 * s) : 0.0;
}

}  // namespace

void load_fit_data(float& fraction, int& status, bool report) {
  if (fraction > 1.0f || fraction <= 0.0f) fraction = 1.0f;
  // A failure before the counts are read puts back the count of the call.
  fitpoints.full_npoints = npoints;
  int nref = 0;
  if (!store_entry(6).present() || open_extraction_info_list(nref) != 0 || nref < 0 || nref > kUser) {
    report_error("No extracted reflections in direct access file");
    status = -1;
    return;
  }
  std::array<std::int32_t, kExtrInfoRecord> rec{};
  for (int r = 1; r <= nref; ++r) {
    if (next_extraction_info(std::span<std::int32_t, kExtrInfoRecord>(rec)) != 0) {
      report_error("The extraction information list ends after" + ff::i(r - 1, 6) + " reflections");
      status = -1;
      return;
    }
    xrefl.i(r, kRflH) = rec[0];
    xrefl.i(r, kRflK) = rec[1];
    xrefl.i(r, kRflL) = rec[2];
    xrefl.i(r, kRflOverlap) = rec[3];
    xrefl.i(r, kRflRefCode) = rec[11];
    xrefl.i(r, kRflMult) = rec[10];
    reflprof.mult[static_cast<std::size_t>(r)] = rec[10];
    xrefl.i(r, kRflGroupInt) = rec[4];
    xrefl.i(r, kRflDifInt) = rec[5];
    xrefl.r(r, kRflWork) = 0.0f;
    xrefl.i(r, kRflIntensity) = rec[7];
    const float stl = word_to_real(rec[6]);
    xrefl.r(r, kRflS2) = stl * stl;
    xrefl.i(r, kRflTth) = rec[9];
    xrefl.i(r, kRflFwhm) = rec[8];
    xrefl.i(r, kRflRefValue) = rec[12];
  }
  reflcnt.nref = nref;
  fitpoints.loaded_nref = nref;

  if (!store_entry(12).present()) {
    msgarea.msg_text = ff::pad("No counts in direct acces file", 256);
    print_and_show_message("ERROR", "No counts in direct acces file", msgarea.msg_error);
    status = -1;
    return;
  }
  int n = 0;
  if (open_counts_list(n) != 0) {
    status = -1;
    return;
  }
  npoints = n;
  nprof = countshead.nprof + 10;
  // Arrays another stage left allocated keep their old shape: fresh ones.
  alloc_calcprofile(2);
  alloc_conteggi(2);
  alloc_calcprofile(1);
  alloc_conteggi(1);
  std::array<float, 9> v{};
  for (int k = 1; k <= npoints; ++k) {
    if (const int rc = next_counts_record(std::span<float, 9>(v)); rc != 0) {
      if (rc == -1) report_error("The counts list ends after" + ff::i(k - 1, 7) + " points");
      status = -1;
      return;
    }
    tth(k) = v[3];
    tth_corr(k) = v[3];
    obs(k) = v[1];
    obs_saved(k) = 0.0f;
    work(k) = 0.0f;
    bkg(k) = v[5];
    bkg_extr(k) = v[5];
  }
  fitpoints.full_npoints = npoints;
  // The cut keeps the leading points; resize_conteggi goes through
  // ProfileApp and leaves it freed.
  const int kept = static_cast<int>(static_cast<double>(npoints) * fraction);
  if (kept < npoints) resize_conteggi(kept);
  npoints = kept;

  int kept_refl = nref;
  if (npoints > 0) {
    const float last = tth_corr(npoints);
    for (int r = 1; r <= nref; ++r) {
      if (xrefl.rv(r, kRflTth) > last) {
        kept_refl = r - 1;
        break;
      }
    }
  }
  reflcnt.nref = kept_refl;
  // The extraction's profile routines read the pattern through extrlink.
  bind_extraction_link();

  if (!report) return;
  listing_blank();
  const double full = std::max(fitpoints.full_npoints, 1);
  listing_line(" Used percentage of pattern points =" + ff::f(100.0 * npoints / full, 8, 1) + " %");
  listing_line(" Used  percentage of  reflections  =" +
               ff::f(nref > 0 ? 100.0 * kept_refl / nref : 0.0, 8, 1) + " %");
  listing_line(" Used refl. " + ff::i(kept_refl, 7) + " over " + ff::i(nref, 7));
  // Without a kept reflection the resolution of the first one is shown.
  const int shown = std::max(kept_refl, std::min(nref, 1));
  const double d_kept = shown > 0 ? resolution(xrefl.rv(shown, kRflTth)) : 0.0;
  const double d_all = nref > 0 ? resolution(xrefl.rv(nref, kRflTth)) : 0.0;
  listing_line(" Used resol." + ff::f(d_kept, 7, 4) + " instead of" + ff::f(d_all, 7, 4));
}

void release_fit_data() {
  alloc_conteggi(2);
  alloc_calcprofile(2);
  alloc_calcfig(2);
  npoints = fitpoints.full_npoints;
}

}  // namespace pulx
