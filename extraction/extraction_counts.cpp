#include "extraction/extraction_counts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/profile_functions.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/cell_blocks.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/reflection_list.h"
#include "store/words.h"

namespace pulx {
namespace {

bool present(int t) { return store_entry(t).present(); }

constexpr float kZeroCount = 1e-7f;

// Puts the reflections in ascending 2-theta; every column set at set-up
// moves with its reflection.
void sort_reflections(int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  std::stable_sort(order.begin(), order.end(),
                   [](int a, int b) { return xrefl.rv(a, kRflTth) < xrefl.rv(b, kRflTth); });
  std::vector<std::int32_t> tmp(static_cast<std::size_t>(n));
  auto permute = [&](auto get, auto set) {
    for (int i = 0; i < n; ++i) tmp[static_cast<std::size_t>(i)] = get(order[static_cast<std::size_t>(i)]);
    for (int i = 0; i < n; ++i) set(i + 1, tmp[static_cast<std::size_t>(i)]);
  };
  for (int c = 1; c <= kXreflColumns; ++c)
    permute([c](int r) { return xrefl.i(r, c); }, [c](int r, std::int32_t w) { xrefl.i(r, c) = w; });
  for (int c : {kXdCarried, kXdSource, kXdPriorE, kXdPriorWeight})
    permute([c](int r) { return xdata.i(r, c); }, [c](int r, std::int32_t w) { xdata.i(r, c) = w; });
}

void fsquared_expected() { listing_line("                fsquared expected"); }

}  // namespace

bool open_stored_list(int entry, int (*open_list)(int&), int& count, const char* missing,
                      int& status) {
  if (!present(entry) || open_list(count) != 0) {
    report_error(missing);
    status = -1;
    return false;
  }
  return true;
}

void read_extraction_reflections(int& status) {
  int nref = 0;
  if (!open_stored_list(6, open_extraction_info_list, nref, "No reflections in direct access file",
                        status))
    return;
  if (nref > kUser) {
    report_error("The extraction information list holds" + ff::i(nref, 6) +
                 " reflections; the extraction takes at most" + ff::i(kUser, 5));
    status = -1;
    return;
  }
  // The radiation (wavelength, laboratory or synchrotron, neutrons) of the
  // angles and Lorentz-polarisation factors below is kept in the head of
  // the reflections list: a job that starts from the store (a %recycle in
  // a job of its own) has it from there.
  if (present(7)) {
    int n7 = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    open_reflection_list(n7, w20, w21, pt, value);
  }
  if (!(datasets.wavelength > 0.0f)) {
    report_error("No wavelength: the Bragg angles of the reflections cannot be computed");
    status = -1;
    return;
  }
  reflcnt.nref = nref;
  const bool rerun = extrswitch.pass_count > 0;
  if (rerun) metric_from_reciprocal_cell();
  if (extrswitch.random_switch == 1) {
    CellPar& c = cellpar;
    c.a = sgdet.cell[0], c.b = sgdet.cell[1], c.c = sgdet.cell[2];
    c.alpha = sgdet.cell[3], c.beta = sgdet.cell[4], c.gamma = sgdet.cell[5];
    for (int k = 0; k < 6; ++k) cellmet.metric[k] = sgdet.metric[static_cast<std::size_t>(k)];
  }
  bind_extraction_link();  // the metric and the radiation of the angles below

  std::array<std::int32_t, kExtrInfoRecord> rec{};
  for (int r = 1; r <= nref; ++r) {
    if (next_extraction_info(std::span<std::int32_t, kExtrInfoRecord>(rec)) != 0) {
      report_error("The extraction information list ends after" + ff::i(r - 1, 6) + " reflections");
      status = -1;
      return;
    }
    const int h = rec[0], k = rec[1], l = rec[2];
    const int mult = rec[10];
    const int code = rec[11];
    const float ref_value = word_to_real(rec[12]);
    const float stored = word_to_real(rec[13]);
    xrefl.i(r, kRflH) = h;
    xrefl.i(r, kRflK) = k;
    xrefl.i(r, kRflL) = l;
    xrefl.r(r, kRflIntensity) = 0.0001f;
    xrefl.r(r, kRflWork) = 0.0f;
    const double tth = reflection_two_theta(h, k, l);
    xrefl.r(r, kRflTth) = static_cast<float>(tth);
    xrefl.i(r, kRflMult) = mult;
    // The fsquared file fills these three afresh: a reflection it leaves
    // out has no prior information, whatever an earlier stage left here.
    xdata.r(r, kXdSource) = 0.0f;
    xdata.r(r, kXdPriorE) = 0.0f;
    xdata.r(r, kXdPriorWeight) = 0.0f;
    const float lp = static_cast<float>(lorentz_polarisation(tth, 1e-9));
    xrefl.r(r, kRflLp) = lp;
    if (rerun) xdata.r(r, kXdCarried) = static_cast<float>(mult) * stored * lp;
    if (jobopts.reference_switch == 1) {
      extrctl.calc = 1;
      xrefl.r(r, kRflRefValue) = ref_value;
      xrefl.i(r, kRflRefCode) = code;
      xrefl.r(r, kRflRefLow) = static_cast<float>((code % 32768) / 32);
    } else {
      xrefl.r(r, kRflRefValue) = 0.0f;
    }
    if (extrctl.source == 3) xdata.r(r, kXdSource) = stored;
  }
  sort_reflections(nref);
  for (int r = 1; r <= nref; ++r) xdata.r(r, kXdIntCopy) = xrefl.rv(r, kRflIntensity);
  if (present(7)) {
    int n7 = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    open_reflection_list(n7, w20, w21, pt, value);
  }
}

void read_fsquared_file(const std::string& name, std::string format, int fval, int& status) {
  const bool difference = extrset.dif_mode != 0;
  if (difference) {
    format.resize(std::max<std::size_t>(format.size(), 16), ' ');
    format.replace(0, 16, "(3i4,18x,3f15.4)");
  }
  if (datasets.input_unit < 0) {
    listing_blank();
    listing_line(" *** warning ***  no fsquared supplied");
    status = -1;
    return;
  }
  const int unit = iounits.reflection_unit;
  const std::string file(trimmed(name));
  int iostat = 0;
  if (open_sequential(unit, file, iounits.record_length, 2, 1, iostat) != 0) {
    report_error("Open error, code =" + ff::i(iostat, 5) + " file is " + file);
    fsquared_expected();
    status = -1;
    return;
  }
  std::optional<ff::Format> fmt;
  try {
    fmt.emplace(ff::rtrim(format));
  } catch (const std::invalid_argument& e) {
    report_error("The fsquared format " + std::string(ff::rtrim(format)) + " cannot be used: " + e.what());
    fsquared_expected();
    io::close_unit(unit);
    status = -1;
    return;
  }
  auto read_error = [&](int code) {
    report_error("Read error on channel " + ff::i(unit, 2) + " code =" + ff::i(code, 5));
    fsquared_expected();
    status = -1;
  };

  std::string line;
  int rc = io::read_line(unit, line);  // the title
  const int want = difference ? 6 : 4;
  int taken = 0;
  std::vector<double> v;
  std::string error;
  while (rc == io::kOk) {
    rc = io::read_line(unit, line);
    if (rc == io::kEndOfFile) break;
    if (rc != io::kOk) {
      read_error(rc);
      break;
    }
    drop_carriage_return(line);
    if (++taken > kUser) {
      listing_blank();
      listing_line(" *** warning ***  too many fsquared supplied ");
      status = -1;
      break;
    }
    bool given = false;
    fmt->read(
        [&](std::string& out) {
          if (given) return false;
          out = line;
          given = true;
          return true;
        },
        v, want, error);
    if (!error.empty()) {
      read_error(1);
      break;
    }
    v.resize(static_cast<std::size_t>(want), 0.0);
    const int h = static_cast<int>(std::lround(v[0])), k = static_cast<int>(std::lround(v[1])),
              l = static_cast<int>(std::lround(v[2]));
    float value = static_cast<float>(v[static_cast<std::size_t>(want - 1)]);
    if (fval == 1) value *= value;
    for (int r = 1; r <= reflcnt.nref; ++r) {
      if (xrefl.iv(r, kRflH) != h || xrefl.iv(r, kRflK) != k || xrefl.iv(r, kRflL) != l) continue;
      xdata.r(r, kXdSource) = value;
      if (difference) {
        xdata.r(r, kXdPriorE) = static_cast<float>(v[3]);
        xdata.r(r, kXdPriorWeight) = static_cast<float>(v[4]);
      }
      break;
    }
  }
  io::close_unit(unit);
}

void reduce_pattern_range(int& np, int lowb, int quiet, int& status) {
  if (!present(12)) {
    report_error("No counts in direct access file");
    status = -1;
    return;
  }
  // The directive opened the list (its head words are in force, and the
  // directive's settings after them); the records are read from the first.
  int n = npoints;
  if (n > 0 && (!counts.allocated() || !backgr.allocated() || counts.rows() < n || backgr.rows() < n)) {
    report_error("The pattern arrays do not hold the" + ff::i(n, 7) + " points of the counts list");
    status = -1;
    return;
  }
  const bool first_plain = extrswitch.pass_count == 0 && extrstate.prior_info == 0;
  float lo = 1e9f, hi = -1e9f;
  std::array<float, 9> v{};
  for (int i = 1; i <= n; ++i) {
    if (const int rc = next_counts_record(std::span<float, 9>(v)); rc != 0) {
      if (rc == -1) report_error("The counts list ends after" + ff::i(i - 1, 7) + " points");
      status = -1;
      return;
    }
    // Stored: column 1, 2, 3, 7, 5, the assembled background, column 4.
    if (first_plain) {
      tth(i) = v[0];
      obs(i) = v[4];
    } else {
      tth(i) = v[3];
      obs(i) = v[1];
      obs_saved(i) = v[4];
      tth_saved(i) = v[0];
    }
    calc(i) = v[2];
    tth_corr(i) = 0.0f;
    bkg(i) = 0.0f;
    bkg_extr(i) = v[5];
    lo = std::min(lo, obs(i));
    hi = std::max(hi, obs(i));
  }
  if (first_plain && n > 0) {
    patrange.first_tth() = tth(1);
    patrange.last_tth() = tth(n);
  }
  // Points are found from 2-theta by the step: every run of the stage
  // needs a positive one.
  if (n > 1 && !(patrange.step() >= kSmallestPatternStep)) {
    report_error("The counts list holds no positive two-theta step: the pattern cannot be read");
    status = -1;
    return;
  }
  const bool listing = quiet == 0 && extraction_listing_enabled();

  if (n > 0 && (hi - lo < lo || lowb == 1)) {
    report_warning("The background level is too high.  It has been reduced ");
    for (int i = 1; i <= n; ++i) obs(i) -= 0.98f * lo;
  }

  // The empty start of the pattern: everything more than 3 degrees below
  // the first reflection goes.  Every column of a point moves with it, so
  // that the initial 2-theta and counts, the calculated profile and the
  // background stay with their points.  Only the first extraction of a
  // series cuts, the run that also divides the pattern into intervals: a
  // rerun with prior information reads the working columns the run it
  // continues left (cut already) and keeps that run's interval table, so a
  // second cut would leave the counts and the table describing different
  // points.
  if (first_plain && extrctl.restart_count == 0 && reflcnt.nref > 0 && n > 0) {
    const float d = xrefl.rv(1, kRflTth) - patrange.first_tth();
    const float step = patrange.step();
    if (d > 3.0f && !(std::isfinite(step) && step > 0.0f)) {
      // A counts list without a positive step cannot be cut by points.
      report_error("The counts list holds no positive two-theta step: the pattern cannot be read");
      status = -1;
      return;
    }
    if (d > 3.0f) {
      // Counted in double precision and capped before the conversion.
      const int m = static_cast<int>(std::min(std::floor(static_cast<double>(d - 3.0f) / step),
                                              static_cast<double>(n)));
      const int kept = n - m;
      patrange.first_tth() += static_cast<float>(m) * step;
      for (int i = 1; i <= kept; ++i) {
        for (int c = kObs; c <= kTthCorr; ++c) counts(i, c) = counts(i + m, c);
        for (int c = kBkg; c <= kBkgExtr; ++c) backgr(i, c) = backgr(i + m, c);
        tth(i) = patrange.first_tth() + static_cast<float>(i - 1) * step;
      }
      n = kept;
      // A cut of less than one step loses no point: nothing to report.
      if (listing && m > 0) {
        listing_line("   The 2-theta observed pattern has been reduced because");
        listing_line("   the first reflection is at" + ff::f(xrefl.rv(1, kRflTth), 10, 5));
        listing_blank();
        listing_line("   The minimum two-theta has been moved to " + ff::f(patrange.first_tth(), 10, 5));
        listing_blank();
      }
    }
  }

  // Zero counts.  The first pass fills each from its neighbours; the
  // second fills what is still zero (a run at the start) from the first
  // count after it.
  auto next_positive = [&](int i) -> float {
    for (int j = i + 1; j <= n; ++j)
      if (obs(j) >= kZeroCount) return obs(j);
    return -1.0f;
  };
  auto fill_between = [&](int i) {
    const float after = next_positive(i);
    if (after < 0.0f) return;
    obs(i) = after < obs(i - 1) ? after : obs(i - 1);
  };
  bool zeros = false;
  for (int i = 1; i <= n; ++i) {
    tth_corr(i) = tth(i);
    if (obs(i) >= kZeroCount) continue;
    zeros = true;
    if (i == 1) {
      if (n > 1) obs(1) = obs(2);
    } else if (i == n) {
      obs(n) = obs(n - 1);
    } else {
      fill_between(i);
    }
  }
  for (int i = 1; i <= n; ++i) {
    if (obs(i) >= kZeroCount) continue;
    if (i == 1) {
      const float after = next_positive(1);
      if (after >= 0.0f) obs(1) = after;
    } else {
      fill_between(i);
    }
  }
  if (zeros && listing) {
    listing_blank();
    listing_line(" Some counts equal to zero are in the input profile ");
    listing_blank();
  }
  np = n;
}

}  // namespace pulx
