/*
 * Formats the results of the profile fits for the listing: headings, agreement factors by cycle
 * and by interval, the interval box and the table of old and new parameters. The functions take
 * their figures from the shared fit blocks, so each has to be called while these still hold the
 * fit it reports. All of them return without writing when extrfit.quiet is set, and further tests
 * on print level and prior-information pass sit inside them, so callers need not repeat these.
 * Entry 1 is the standard peak, entry intervals.count the full pattern, and those between are
 * printed as entry - 1.
 */
#include "extraction/fit_listings.h"

#include <algorithm>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/fit_state.h"
#include "extraction/profile_agreement.h"
#include "pattern/peak_refinement.h"

namespace pulx {

namespace {

// Uses the copy of the print level in extrlink, so a change in jobopts shows only after the next
// bind_extraction_link.
bool verbose() { return extrlink.print_level > 0; }
bool restart() { return extrswitch.pass_count > 0; }
bool prior() { return extrstate.prior_info > 0; }

// A line preceded by an empty line, as every row of the tables is.
void row(const std::string& text) {
  listing_blank();
  listing_line(text);
}

std::string rule() { return "   " + std::string(75, '*'); }
// Boxed line: the content starts six blanks after the first asterisk and
// is padded to the 73 columns of the box.
std::string boxed(const std::string& text) {
  // Three blanks, two asterisks and 73 columns make 78 characters, the same as rule(), so the
  // right edges meet.
  return "   *" + ff::pad(text.empty() ? std::string() : "      " + text, 73) + "*";
}
std::string empty_boxed() { return boxed(""); }
void boxed_content(const std::string& text) {
  listing_line(boxed(text));
  listing_line(empty_boxed());
}

std::string values(const std::vector<float>& v) {
  std::string s;
  // Each value takes 12 columns, 10 for the number and 2 blanks, which matches the cycle headings
  // in list_cycle_table.
  for (float x : v) s += ff::f(x, 10, 3) + "  ";
  return s;
}

const char* function_word(int code) {
  switch (code) {
    case 1: return "Pearson";
    case 2: return "Gaussian";
    case 3: return "Lorentian";
    case 4: return "Pvoigt";
    default: return "";
  }
}

}  // namespace

void list_function_line() {
  if (!verbose() || extrfit.quiet != 0) return;
  listing_blank();
  const std::string name = function_word(profcode.code);
  if (extrfit.nfunc == 1 && extrctl.strategy > 0)
    listing_line(std::string(20, ' ') + "A " + name + " function has been selected");
  else
    listing_line(std::string(22, ' ') + "A " + name + " function will be used");
}

void list_interval_banner(int entry) {
  if (!extraction_listing_enabled() || extrfit.quiet != 0 || !verbose()) return;
  const int last = intervals.count;
  if (entry == 1) {
    // fit_nosi holds nosi as the first set-up found it. When nosi is non-zero but differs from it,
    // neither heading is written.
    if (extrset.nosi == 0) {
      listing_blank();
      listing_line(std::string(14, ' ') + "***** Profile fitting for the standard peak *****");
    } else if (extrset.nosi == extrstate.fit_nosi) {
      listing_blank();
      listing_line(std::string(18, ' ') + "***** No standard peak fit required *****");
      listing_blank();
      listing_line(std::string(15, ' ') + "***** Profile fitting for reference range *****");
    }
  } else if (entry != last) {
    listing_blank();
    listing_line(std::string(10, ' ') + "***** Profile fitting for the interval number" + ff::i(entry - 1, 3) +
                 " *****   ");
    listing_blank();
    if (extrswitch.noba != 0) {
      // ncoef counts coefficients, the constant included, so 3 coefficients are shown as order 2.
      listing_line(std::string(10, ' ') + "***** The background polynomial is of order" +
                   ff::i(extrbgpoly.ncoef[entry] - 1, 5) + " *****   ");
      listing_blank();
    }
  } else if (extrset.dif_mode != 0) {
    // The full pattern has a heading only in the difference modes; otherwise it is
    // list_completion_lines that reports it.
    listing_blank();
    listing_line(std::string(10, ' ') + "***** Profile fitting for the full input pattern  *****   ");
    listing_blank();
  }
}

void list_cycle_table(int entry, int cycles) {
  if (!verbose() || extrfit.quiet != 0) return;
  const ExtrFit& f = extrfit;
  // The limit keeps the index within the recorded cycles, should more have been run.
  cycles = std::min(cycles, kMaxFitCycles);
  // Five cycles go side by side: 12 cycles give blocks 1-5, 6-10 and 11-12, and 0 cycles give no
  // table.
  for (int c0 = 1; c0 <= cycles; c0 += 5) {
    const int c1 = std::min(c0 + 4, cycles);
    std::string head = "  Cycle   " + ff::x(5);
    std::vector<float> rprof, rp, rprofw, reffe;
    for (int c = c0; c <= c1; ++c) {
      head += "  " + ff::i(c, 8) + "  ";
      rprof.push_back(f.cyc_rprof[c]);
      rp.push_back(f.cyc_rp[c]);
      rprofw.push_back(f.cyc_rprofw[c]);
      reffe.push_back(f.cyc_reffe[c]);
    }
    row(head);
    row("  R-prof  " + ff::x(5) + values(rprof));
    row("  R-prof' " + ff::x(5) + values(rp));
    row("  R-profw " + ff::x(5) + values(rprofw));
    if (extrctl.calc > 0 && entry > 1) row("  R-effe  " + ff::x(5) + values(reffe));
  }
}

void list_completion_lines(int entry) {
  if (!verbose() || extrfit.quiet != 0) return;
  listing_blank();
  const int last = intervals.count;
  // Turns false only for the full pattern in a difference mode; the two agreement lines are then
  // dropped along with the sentence.
  bool written = true;
  if (entry == 1)
    listing_line(std::string("  *** The profile fitting for the standard peak") + " has been completed  ***");
  else if (entry != last)
    listing_line("  *** The profile fitting for the interval number" + ff::i(entry - 1, 4) + " has been completed  ***");
  else if (extrset.dif_mode == 0)
    listing_line(std::string("  *** The profile fitting for the full pattern") + " has been completed  ***");
  else
    written = false;
  if (!written) return;
  // These are the figures of the latest fit, whatever entry is passed, so the call belongs before
  // the next fit starts.
  listing_line(std::string(26, ' ') + "R-profile = " + ff::f(peakfit.fit_rp, 6, 2));
  listing_line(std::string(26, ' ') + "RW-profile = " + ff::f(peakfit.fit_rwp, 6, 2));
  listing_blank();
}

void list_restored_cycle(int cycle) {
  if (extrfit.quiet != 0 || !extraction_listing_enabled() || !verbose()) return;
  listing_blank();
  listing_line("     The agreement rose: the fit of cycle" + ff::i(cycle, 4) + " has been restored");
}

// Does not depend on the print level, unlike the cycle table and the completion lines, so these
// figures also reach a terse listing. They are computed here, not taken from the recorded fit.
void list_observed_agreement() {
  if (extrfit.quiet != 0 || !extraction_listing_enabled() || extrset.dif_mode != 0) return;
  float rp = 0.0f, rwp = 0.0f;
  observed_pattern_agreement(intervals.count, rp, rwp);
  listing_blank();
  listing_line("  Rp, Rwp against the observed pattern " + ff::f(rp, 10, 3) + "  " + ff::f(rwp, 10, 3));
}

void list_fit_summary() {
  if (extrfit.quiet != 0 || !extraction_listing_enabled()) return;
  const ExtrFit& f = extrfit;
  const int last = intervals.count;
  // The full pattern is listed first, although it is the last entry. With 5 entries the columns
  // are 5, 1, 2, 3, 4, headed full pattern, standard peak and intervals 1 to 3.
  const int N = last - 1;
  auto names = [&](int from) {
    std::string s = ff::a(f.int_function[last], 10) + "  ";
    for (int e = from; e <= N; ++e) s += ff::a(f.int_function[e], 10) + "  ";
    return s;
  };
  auto rvalues = [&](const std::array<float, kIntervalEntries + 1>& t, int from) {
    std::vector<float> v{t[last]};
    for (int e = from; e <= N; ++e) v.push_back(t[e]);
    return values(v);
  };
  // A rerun reports the full pattern alone and leaves before the table by interval.
  if (restart()) {
    row("  Full pattern");
    row("  Function" + ff::x(6) + ff::a(f.int_function[last], 10) + "  ");
    row("  R-prof  " + ff::x(5) + values({f.int_rprof[last]}));
    row("  R-profNobg" + ff::x(3) + values({f.int_rp[last]}));
    row("  R-profw " + ff::x(5) + values({f.int_rprofw[last]}));
    if (extrctl.calc != 0) row("  R-effe  " + ff::x(5) + values({f.int_reffe[last]}));
    return;
  }
  // With prior information no standard peak is selected, so its column is left out of every row.
  const int from = prior() ? 2 : 1;
  std::string head = "  Interval" + ff::x(5) + "Full pattern ";
  if (!prior()) head += extrset.nosi == 0 ? "  Stand. Peak" : " Stand. Inte.";
  for (int k = 1; k <= N - 1; ++k) head += k == 1 ? ff::i(k, 6) + " " : "  " + ff::i(k, 8) + "  ";
  row(head);
  row("  Function" + ff::x(6) + names(from));
  std::string degree = "  Back. Degree" + ff::x(6) + "-" + ff::x(4);
  for (int e = from; e <= N; ++e) degree += ff::i(extrbgpoly.ncoef[e] - 1, 10) + "  ";
  row(degree);
  row("  R-prof  " + ff::x(5) + rvalues(f.int_rprof, from));
  row("  R-prof' " + ff::x(5) + rvalues(f.int_rp, from));
  row("  R-profw " + ff::x(5) + rvalues(f.int_rprofw, from));
  if (extrctl.calc != 0) {
    std::string s = "  R-effe  " + ff::x(5) + ff::f(f.int_reffe[last], 10, 3);
    // The standard peak has no R-effe, so a dash fills its column; without that column only the
    // two separating blanks are needed.
    s += prior() ? ff::x(2) : ff::x(9) + "-" + ff::x(4);
    std::vector<float> v;
    for (int e = 2; e <= N; ++e) v.push_back(f.int_reffe[e]);
    row(s + values(v));
  }
}

void list_standard_peak_report(float initial_width) {
  if (!extraction_listing_enabled() || extrfit.quiet != 0) return;
  const Intervals& iv = intervals;
  const int strategy = extrctl.strategy;
  const bool nosi = extrset.nosi != 0;
  const std::string name = extrfit.function_name;
  const int ordinary = iv.count - 2;
  // The stored zero is in theta and is doubled for print: 0.015 appears as 0.030.
  const std::string zero_line = "Zero correction       =    " + ff::f(2.0 * extrset.zero, 6, 3);

  // In a terse listing with strategy 0 the box is opened here. With a standard peak its closing
  // rule also serves as the top edge of the intervals box; without one, the intervals simply
  // follow in the same box.
  if (!verbose() && strategy == 0) {
    listing_line(rule());
    boxed_content("Number of intervals   =   " + ff::i(ordinary, 3));
    if (!nosi) {
      boxed_content(zero_line);
      boxed_content("Standard peak from" + ff::f(extrstate.std_from, 9, 4) + " to" + ff::f(extrstate.std_to, 9, 4));
      boxed_content("Initial peak width    = " + ff::f(initial_width, 8, 2) + " * fwhm ");
    } else {
      if (extrset.zero_given != 0) boxed_content(zero_line);
      boxed_content("Peak width            = " + ff::f(extrset.profile_range, 8, 2) + " * fwhm ");
    }
  }
  // The shared profile range is quoted here as the refined width, while the initial width comes in
  // as the argument.
  const std::string refined = "Refined peak width    = " + ff::f(extrset.profile_range, 8, 2) + " * fwhm";
  if (!verbose() && !nosi) {
    if (strategy == 0) {
      boxed_content(refined);
      boxed_content("Used function :" + name);
      listing_line(rule());
    } else {
      listing_line("   " + refined);
      listing_blank();
      listing_line("   Used function :" + name);
      listing_blank();
    }
  }
  if (!verbose() && nosi && strategy == 0) boxed_content("Used function :" + name);
  // In the remaining cases no box stands open above, so the intervals box needs its own top edge.
  if (verbose() || strategy > 0) {
    listing_line(rule());
    listing_line(empty_boxed());
  }
  // The intervals box.
  const std::string title = std::string("***     Intervals informa") + "tion     ***";
  // Centres the title: its 37 characters leave 36 of the 73 columns, 18 on each side.
  const int left = (73 - static_cast<int>(title.size())) / 2;
  listing_line("   *" + ff::pad(std::string(left, ' ') + title, 73) + "*");
  listing_line(empty_boxed());
  listing_line(boxed("I   2Th-Min   2Th-Max  Count-Min  Count-Max  Nref-Min  Nref-Max"));
  listing_line(empty_boxed());
  // Leaves out the standard peak and the full pattern. The fields and blanks of a row add up to
  // the 73 columns of the box, so widening one means taking as much from another.
  for (int e = 2; e <= iv.count - 1; ++e)
    listing_line("   *" + ff::x(3) + ff::i(e - 1, 4) + ff::x(1) + ff::f(iv.start[e], 8, 2) + ff::x(2) +
                 ff::f(iv.end[e], 8, 2) + ff::x(1) + ff::i(iv.first_point[e], 8) + ff::x(3) +
                 ff::i(iv.last_point[e], 8) + ff::x(2) + ff::i(iv.first_refl[e], 8) + ff::x(2) +
                 ff::i(iv.last_refl[e], 8) + ff::x(7) + "*");
  listing_line(empty_boxed());
  listing_line(rule());
}

void list_parameter_table(int entry) {
  const int last = intervals.count;
  const bool dif = extrset.dif_mode != 0;
  if (extrfit.quiet != 0 || dif || !extraction_listing_enabled() || restart()) return;
  // Below the verbose level just one table appears: that of the full pattern when nfunc is 1.
  if (!(verbose() || (entry == last && extrfit.nfunc == 1))) return;
  const int ncoef = extrbgpoly.ncoef[entry];
  // The first 15 parameters are followed by the background coefficients where these are listed
  // too: an interval with 4 coefficients gives 19 rows, the standard peak always 17, the full
  // pattern 15.
  int count;
  if (entry == 1)
    count = extrset.nosi == 0 ? 17 : ncoef + 15;
  else if (entry == last)
    count = 15;
  else
    count = (extrswitch.noba != 0 || prior()) ? 15 : ncoef + 15;
  count = std::min(count, kFitParameters);
  listing_blank();
  listing_line(ff::x(6) + " Ref. Parameter             old               new");
  listing_blank();
  for (int j = 1; j <= count; ++j) {
    double old_value = extrfit.start[j], new_value = extrfit.saved.param[j];
    // Parameter 2 is shown with another sign and scale than it is stored: 0.010 prints as -0.020.
    if (j == 2) {
      old_value *= -2.0;
      new_value *= -2.0;
    }
    // The names count from 0 and the values from 1, hence j - 1.
    listing_line(ff::x(10) + std::string(extr_param_names[j - 1]) + ff::f(old_value, 20, 5) + ff::f(new_value, 20, 5));
  }
}

}  // namespace pulx
