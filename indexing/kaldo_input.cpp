/*
 * Writes the KALDO input file for one run of a series of trials with different zero shifts, and
 * reads a line table of that form. write_kaldo_input first checks the peaks and the trial number,
 * then collects the directives in `kaldocard` and derives the shift from the previous one in
 * `kaldocom`. It then writes the shifted d-spacings, a blank line, the cards and "end*". The first
 * run also writes the file of all peaks. Failures set status to -1 and show an error box.
 * read_kaldo_lines takes value and intensity pairs up to the blank line.
 */
#include "indexing/kaldo_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

constexpr std::string_view kDirectiveError = "Error in N-KALDO directive : ";
constexpr double kLargestSpacing = 10000.0;  // Angstrom: F12.7 holds 9999.9999999

void write_to(int unit, std::string_view line) {
  if (unit == kListingUnit)
    listing_line(line);
  else
    io::write_line(unit, line);
}

// Bragg's law with two-theta in degrees: lambda 1.54 at 60 degrees gives sin 30 = 0.5 and d =
// 1.54. An angle of 0 gives infinity, so callers have to check the range.
double d_spacing(double lambda, double two_theta) {
  return lambda / (2.0 * std::sin(two_theta * 0.5 * 3.14159265358979323846 / 180.0));
}

// A value as %g prints it, for messages.
std::string number_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

void directive_error(std::string_view line, int& status) {
  status = -1;
  const std::string text = std::string(kDirectiveError) + std::string(trimmed(line));
  listing_line(text);
  report_error(text);
}

// Only the line is lowered, so `word` must be given in lower case. It matches anywhere in the
// line.
bool contains_ci(std::string_view line, std::string_view word) {
  return lower_case(line).find(word) != std::string::npos;
}

// Opens `name` on the write unit; on failure the error box and status -1.
bool open_for_writing(std::string_view name, int& status) {
  int iostat = 0;
  if (open_sequential(kKaldoWriteUnit, name, 0, 3, kFormatted, iostat) == 0) return true;
  report_error("Open error, code =" + ff::i(iostat, 5) + " file is " + std::string(trimmed(name)));
  status = -1;
  return false;
}

}  // namespace

std::string kaldo_input_name(std::string_view structure_file) {
  std::string name(trimmed(structure_file));
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t file_part = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.find_last_of('.');
  // A dot in a directory name is not an extension: "run.1/sample" becomes "run.1/sample.new", and
  // "a/b.bin" becomes "a/b.new".
  if (dot != std::string::npos && dot >= file_part) name.resize(dot);
  return name + ".new";
}

// With a step of 0.02 the runs get 0, 0.02, -0.02, 0.04, -0.04 and so on, provided `previous` is
// the shift of the run just before.
float next_run_shift(int trial, float previous, float step) {
  if (trial <= 1) return 0.0f;
  if (previous > 0.0f) return -previous;
  if (previous == 0.0f) return step;
  return std::fabs(previous) + step;
}

void write_shift_header(int unit, float shift) {
  write_to(unit, "");
  write_to(unit, " " + std::string(59, '-'));
  // The shift is kept in theta and printed doubled, which is the amount taken off each two-theta.
  write_to(unit, std::string(15, ' ') + " Applied Theta-zero shift =" + ff::f(2.0f * shift, 7, 4));
  write_to(unit, " " + std::string(59, '-'));
}

// The position counts from 1; 81 means that the first 80 characters are blank.
int first_nonblank(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 80);
  for (std::size_t k = 0; k < n; ++k)
    if (text[k] != ' ') return static_cast<int>(k) + 1;
  return 81;
}

int first_blank(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 80);
  for (std::size_t k = 0; k < n; ++k)
    if (text[k] == ' ') return static_cast<int>(k) + 1;
  // The end of a short text counts as a blank, so "abc" gives 4.
  return n < 80 ? static_cast<int>(n) + 1 : 81;
}

void left_adjust_80(std::string& text) {
  text.resize(80, ' ');
  const int p = first_nonblank(text);
  // Blank text has nothing to move, and position 81 must not be used for the cut.
  if (p > 80) return;
  text = text.substr(static_cast<std::size_t>(p - 1));
  text.resize(80, ' ');
}

void read_indexing_directives(int& status) {
  KaldoCard& kc = kaldocard;
  kc.n_control_lines = 0;
  for (const std::string& raw : take_stage_directives()) {
    std::string line = ff::pad(raw, 80);
    std::string rest = line, word;
    int rest_length = 0, word_length = 0;
    cut_first_word(rest, rest_length, word, word_length);
    word = lower_case(std::string_view(word).substr(0, std::max(word_length, 0)));
    // A word starting with "%" ends the directives of this stage.
    if (!word.empty() && word[0] == '%') break;
    // This directive sets the cell and trial numbers and is not stored as a control line, so it
    // does not reach the input file.
    if (word.compare(0, 6, "kaldoc") == 0) {
      // Once both numbers are negative, further directives of this kind are ignored.
      if (kc.cell_number < 0 && kc.trial_number < 0) continue;
      std::array<float, kMaxListNumbers> reals{};
      std::array<int, kMaxListNumbers> integers{};
      int count = 0, want = 0;
      if (rest_length > 0) parse_number_list(rest, reals, integers, count, want);
      // Exactly two numbers are required; anything else ends the reading with an error.
      if (count != 2 || want == -1) return directive_error(line, status);
      kc.cell_number = integers[0];
      kc.trial_number = integers[1];
      continue;
    }
    if (kc.n_control_lines >= kKaldoControlLines) return directive_error(line, status);
    kc.control_lines[static_cast<std::size_t>(++kc.n_control_lines)] = line;
  }
  bool wave_given = false;
  for (int k = 1; k <= kc.n_control_lines; ++k) {
    const std::string& l = kc.control_lines[static_cast<std::size_t>(k)];
    if (contains_ci(l, "wav")) wave_given = true;
    if (contains_ci(l, "vol")) kc.vol_given = 1;
    if (contains_ci(l, "cem")) kc.cem_given = 1;
  }
  // Without a wavelength among the directives, the one of the data set is added as a card.
  if (!wave_given)
    kc.control_lines[static_cast<std::size_t>(++kc.n_control_lines)] =
        ff::pad("wave=" + ff::f(datasets.wavelength, 12, 6) + ",", 80);
}

void write_kaldo_input(int& status, int condensed_unit, int long_unit) {
  IndexingTrialStore& ts = idxpeaks.trials;
  const float kept_step = patrange.step();
  // A non-zero indexing_value replaces the pattern step for this call only. The guard object below
  // puts the old step back on every return, the error returns included.
  if (datasets.indexing_value != 0.0f) patrange.step() = datasets.indexing_value;
  struct RestoreStep {
    float step;
    ~RestoreStep() { patrange.step() = step; }
  } restore{kept_step};

  const int npeak = std::clamp(peaklist.npeak, 0, kMaxPeaks);
  if (npeak <= 0) {
    listing_line(" ********************************* ");
    listing_line(" ");
    listing_line("     Error, no peaks supplied");
    listing_line(" ");
    listing_line(" ********************************* ");
    status = -1;
    return;
  }
  // Every handed-over peak must have a Bragg angle: 0 < 2-theta < 180
  // and a spacing the input file's F12.7 field holds.
  for (int k = 1; k <= npeak; ++k) {
    const float tth = idxpeaks.idx_tth[static_cast<std::size_t>(k)];
    const double d = d_spacing(datasets.wavelength, tth);
    // Written as negated conditions so that a NaN, which fails every comparison, is rejected too.
    if (!(tth > 0.0f && tth < 180.0f) || !std::isfinite(d) || !(d > 0.0 && d < kLargestSpacing)) {
      const std::string text = "Peak" + ff::i(k, 4) + " of the list handed to the indexing has 2-theta = " +
                               number_text(tth) + ": the indexing needs 0 < 2-theta < 180 degrees";
      listing_line(text);
      report_error(text);
      status = -1;
      return;
    }
  }
  const int t = ts.trial;
  // The trial number indexes ts.shift below, so it must lie within the store.
  if (t < 1 || t > kTrialStoreTrials) {
    report_error("The indexing series has ended: a new %data section starts the next one");
    status = -1;
    return;
  }
  kaldocom.triclinic_question = 0;
  // Only this many peaks go to the KALDO file, while the peak file of the first run takes all of
  // them.
  const int n = std::min(npeak, kKaldoDataLines);
  const std::string input_name = kaldo_input_name(filenames.work[kSlotBin]);

  // Done before the input file is opened, so a bad directive does not leave a half-written one.
  read_indexing_directives(status);
  if (status < 0) return;

  const float shift = next_run_shift(t, kaldocom.previous_shift, patrange.step());
  ts.shift[static_cast<std::size_t>(t)] = shift;
  write_shift_header(kListingUnit, shift);
  if (t > 1) {
    write_shift_header(condensed_unit, shift);
    write_shift_header(long_unit, shift);
  }
  listing_line(" ");
  listing_line("Version: November 2001 ");

  if (!open_for_writing(input_name, status)) return;
  io::write_line(kKaldoWriteUnit, ff::pad(input_name, 80));
  // The lowest-angle peaks, in increasing two-theta (a stable order for ties).
  std::vector<int> order(static_cast<std::size_t>(npeak));
  // Peak numbers are sorted, not the peaks, so k still addresses the same peak in `idxpeaks` and
  // `peaklist`.
  std::iota(order.begin(), order.end(), 1);
  std::stable_sort(order.begin(), order.end(), [](int a, int b) {
    return idxpeaks.idx_tth[static_cast<std::size_t>(a)] < idxpeaks.idx_tth[static_cast<std::size_t>(b)];
  });
  const double lambda = datasets.wavelength;
  for (int m = 0; m < n; ++m) {
    const auto k = static_cast<std::size_t>(order[static_cast<std::size_t>(m)]);
    // A shift of 0.02 moves a peak from 25.00 to 24.96. A low-angle peak can fall to 0 or below
    // this way, hence the second range check.
    const float shifted = idxpeaks.idx_tth[k] - 2.0f * shift;
    peaklist.peak_tth[k] = shifted;
    if (!(shifted > 0.0f && shifted < 180.0f) || !(d_spacing(lambda, shifted) < kLargestSpacing)) {
      // The unit is closed before the early return, because later calls open the same one.
      io::close_unit(kKaldoWriteUnit);
      const std::string text = "Peak" + ff::i(order[static_cast<std::size_t>(m)], 4) + " shifted by the run's zero" +
                               " shift has 2-theta = " + number_text(shifted) +
                               ": the indexing needs 0 < 2-theta < 180 degrees";
      listing_line(text);
      report_error(text);
      status = -1;
      return;
    }
    const std::string d = ff::f(d_spacing(lambda, shifted), 12, 7);
    io::write_line(kKaldoWriteUnit, d);
    listing_line(d);
  }
  // The blank line ends the table of d-spacings; read_kaldo_lines stops there.
  io::write_line(kKaldoWriteUnit, std::string(16, ' '));
  io::write_line(kKaldoWriteUnit, "choice=4,");
  for (int k = 1; k <= kaldocard.n_control_lines; ++k)
    io::write_line(kKaldoWriteUnit, ff::pad(kaldocard.control_lines[static_cast<std::size_t>(k)], 80));
  io::write_line(kKaldoWriteUnit, "end*");
  io::close_unit(kKaldoWriteUnit);

  if (t == 1) {
    if (!open_for_writing(kPeakFileName, status)) return;
    for (int k = 1; k <= npeak; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      // The shift is 0 in the first run, so this changes nothing for the peaks written above and
      // fills in those beyond n.
      peaklist.peak_tth[kk] = idxpeaks.idx_tth[kk];
      io::write_line(kKaldoWriteUnit, ff::f(d_spacing(lambda, idxpeaks.idx_tth[kk]), 12, 7) +
                                          ff::f(idxpeaks.idx_rel_int[kk], 12, 7));
    }
    io::close_unit(kKaldoWriteUnit);
  }

  if (runstate.gfxwanted == 1) {
    pksearch.view_first = 1;
    pksearch.view_last = 0;
    plotstate.interval_view = 200;
    pksearch.index_display = 1;
    pattern_plot_mode(3, 1);
    show_status_text(ff::pad(" Indexing by N-KALDO - Applied Theta-zero shift=" + ff::f(2.0f * shift, 5, 3) +
                                 "    Please wait...",
                             180));
    gfx_drain_events();
    // The switch is on only while this plot is drawn.
    pksearch.index_display = 0;
  }
}

void read_kaldo_lines(int unit, std::array<float, kKaldoLines + 1>& lines,
                      std::array<int, kKaldoLines + 1>& intensities, int& n_lines, int& intensities_present) {
  n_lines = 0;
  intensities_present = 0;
  std::string line;
  // The count is tested before the read, so a full table does not consume another line.
  while (n_lines < kKaldoLines && io::read_line(unit, line) == io::kOk) {
    drop_carriage_return(line);
    if (trimmed_length(line) == 0) break;
    left_adjust_80(line);
    const int blank = first_blank(line);
    double value = 0.0;
    // A line that does not start with a number is skipped without being counted, whereas a value
    // of 0 or less ends the table.
    if (!ff::read_number_field(std::string_view(line).substr(0, static_cast<std::size_t>(blank - 1)), 0, value))
      continue;
    if (value <= 0.0) break;
    const auto i = static_cast<std::size_t>(++n_lines);
    lines[i] = static_cast<float>(value);
    // The line is already counted, so a missing or unreadable intensity leaves 0 instead of an old
    // value.
    intensities[i] = 0;
    if (blank > 80) continue;
    std::string rest = line.substr(static_cast<std::size_t>(blank - 1));
    if (trimmed_length(rest) == 0) continue;
    left_adjust_80(rest);
    double intensity = 0.0;
    // At most four characters of the intensity are read: "3.3421 250" gives the value 3.3421 and
    // the intensity 250.
    if (!ff::read_number_field(std::string_view(rest).substr(0, 4), 0, intensity)) continue;
    // One readable intensity is enough to set this for the whole table.
    intensities_present = 1;
    intensities[i] = static_cast<int>(std::lround(intensity));
  }
}

}  // namespace pulx
