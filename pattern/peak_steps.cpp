#include "pattern/peak_steps.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/gui_run.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/plain_number.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "pattern/added_peaks.h"
#include "pattern/alpha2_stripping.h"
#include "pattern/data_step.h"
#include "pattern/pattern_reader.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/peak_checks.h"
#include "pattern/peak_search.h"
#include "pattern/plot_state.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

constexpr double kDeg = 180.0 / std::numbers::pi;

// The longest d-spacing a supplied peak may have: the longest cell edge
// the %data directive "cell" takes (angstrom).
constexpr double kLongestSpacing = 1000.0;

// A word of text: it begins with a letter and is no spelling of an
// infinity or a NaN.
bool text_word(const std::string& word) {
  if (word.empty() || !std::isalpha(static_cast<unsigned char>(word[0]))) return false;
  std::string w;
  for (char c : word) w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return w.rfind("nan", 0) != 0 && w.rfind("inf", 0) != 0;
}

// The first value of a line read in free form: the leading word up to a
// blank, comma, slash or tab, a plain number (Fortran exponents, "1.5d0",
// accepted).  Returns the word; `ok` is false when it is not a number.
std::string first_free_form_word(const std::string& line) {
  std::size_t p = line.find_first_not_of(" \t\r");
  if (p == std::string::npos) return {};
  std::size_t e = line.find_first_of(" \t\r,/", p);
  return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

void not_in_build(const char* what, int& status) {
  report_error(std::string(" The ") + what + " is not available in this build");
  status = -1;
}

bool blank_line(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// The supplied positions become the hand-over to indexing.
void hand_over(const std::vector<float>& two_theta) {
  const int n = static_cast<int>(two_theta.size());
  for (int k = 1; k <= n; ++k) idxpeaks.idx_tth[k] = two_theta[k - 1];
  peaklist.npeak = n;
}

}  // namespace

void read_supplied_peaks(int& status) {
  const int unit = iounits.export_unit;
  const std::string name(trimmed(datasets.supplied_file));
  int iostat = 0;
  if (open_sequential(unit, name, iounits.record_length, kOpenOld, kFormatted, iostat) != 0) {
    const std::string text = "Open error, code =" + ff::i(iostat, 5) + " file is " + name;
    print_and_show_message("ERROR", text, msgarea.msg_error);
    status = -1;
    return;
  }
  std::vector<double> values;
  std::string line;
  const int kind = dataopts.supplied_kind;
  const double lambda = datasets.wavelength;
  int line_number = 0;
  while (static_cast<int>(values.size()) < kMaxPeaks && io::read_line(unit, line) == io::kOk) {
    ++line_number;
    // A blank line holds no value: a free-form read goes on to the next.
    if (blank_line(line)) continue;
    // Every value is a plain number of its kind's range: a d-spacing from
    // 0 to the longest cell edge, or a two-theta between 0 and 180 degrees
    // whose spacing is no longer (0, a negative angle or one of 1e-320
    // gave an infinite or negative d to the indexing).
    const std::string word = first_free_form_word(line);
    // A line of text ends the list, as a free-form read of a number fails
    // there; a word that a free-form read takes as a number but is none
    // here ("21.0.5", "2x", "nan", "inf") is an error.
    if (text_word(word)) break;
    FileLineNumbers f("supplied peaks file", name, line_number, word, NumberForm::kWithExponent);
    double v = 0.0;
    const bool two_theta = kind == 2;
    if (!f.field(1, two_theta ? "two-theta" : "d-spacing", two_theta ? 0.0 : 1.0e-30,
                 two_theta ? 179.999 : kLongestSpacing, v)) {
      io::close_unit(unit);
      status = -1;
      return;
    }
    if (two_theta && (v <= 0.0 || lambda / (2.0 * std::sin(0.5 * v / kDeg)) > kLongestSpacing)) {
      f.refuse(", field 1 (two-theta): " + word + " degrees gives a spacing beyond 1000 A");
      io::close_unit(unit);
      status = -1;
      return;
    }
    values.push_back(v);
  }
  io::close_unit(unit);

  const std::string rule = " --------------------------";
  if (kind == 1 || kind == 2) {
    listing_line(rule);
    listing_line(kind == 1 ? "      Supplied d-values:" : "  Supplied 2-theta values:");
    listing_line(rule);
  }
  std::vector<float> two_theta;
  for (double v : values) {
    if (kind == 1) {
      // A spacing below half the wavelength has no Bragg angle: it is
      // listed but not handed over.
      const double s = v > 0.0 && lambda > 0.0 ? lambda / (2.0 * v) : 2.0;
      if (s > 1.0) {
        listing_line(ff::f(v, 15, 6) + "   no two-theta at this wavelength: not used");
        continue;
      }
      two_theta.push_back(static_cast<float>(2.0 * std::asin(s) * kDeg));
    } else {
      two_theta.push_back(static_cast<float>(v));
    }
    listing_line(ff::f(v, 15, 6));
  }
  hand_over(two_theta);
}

void apply_displayed_range(int& status) {
  status = 0;
  if (pksearch.view_first == 1 && (pksearch.view_last == npoints || pksearch.view_last == 0)) return;
  int n = 0;
  set_two_theta_range(n, status);
  resize_conteggi(n);
  plotstate.shown_first_point = pksearch.view_first;
  plotstate.shown_last_point = pksearch.view_last;
}

void alpha2_correction_step() {
  strip_alpha2(dataopts.hist_bars);
  pksearch.view_first = 1;
  pksearch.view_last = npoints;
  if (runstate.gfxwanted == 1) {
    pksearch.view_first = 1;
    pksearch.view_last = 0;
    show_progress(" The alpha2 correction has been applied ", 0, 0);
    plotstate.interval_view = 1000;
    pattern_plot_mode(2, 1);
  }
}

void peak_list_step(int& status) {
  list_unrefined_peaks(status);
  if (status < 0) return;
  DataOpts& d = dataopts;
  if (d.added_state == 1) {
    search_added_peaks();
    if (d.added_state == 2) d.added_state = 3;
  }
  if (d.added_state == 3) {
    std::vector<float> fwhm_out(kMaxPeaks + 1, 0.0f);
    auto reload = [&]() {
      load_peak_list_5();
      int n = 0, s = 0;
      clean_peak_list_groups(fwhm_out, n, s);
      peaklist.npeak = n;
      peak_windows(n, 0);
      group_overlapping_peaks(n);
    };
    reload();
    if (runstate.gfxwanted == 1 && data_wait_for_continue) {
      guirun.menu_state = 6;  // the peak list can be edited
      data_wait_for_continue();
    }
    if (jobflags.handover > 0) return;
    reload();
  }
  collect_accepted_peaks(status);
}

namespace {
void (*space_group_section)(int& status) = nullptr;
}

void install_space_group_section(void (*section)(int& status)) { space_group_section = section; }

void space_group_determination(int& status) {
  if (space_group_section)
    space_group_section(status);
  else
    not_in_build("space-group determination (finds)", status);
}

}  // namespace pulx
