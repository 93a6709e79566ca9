/*
 * Turns a list of reflection records into a checked table in `xrefl`, where symmetry equivalents
 * share one canonical index triple. Plain lists and lists with overlap codes take the same path:
 * open the input, decode a record, check its ranges, pass it through take_reflection, collect
 * rows, store them, remove duplicates and list what is missing. The counters in `stats` and the
 * index maxima in `jobopts` carry results between these steps, so start_reading resets both before
 * the first record. check_input_reflections must run before list_unmeasured_reflections, which
 * relies on the marked codes it leaves.
 */
#include "pattern/reflection_files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "pattern/data_units.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_generation.h"
#include "store/cell_blocks.h"
#include "store/reflection_list.h"
#include "store/symblock.h"
#include "store/symmetry_tables.h"

namespace pulx {
namespace {

// Counts and marks of one reading, read again by the checks.
struct ReadStats {
  int input = 0;          // records read
  int absent = 0;         // systematically absent, rejected
  int rho_rejected = 0;   // rho above the "rhom" limit
  int equivalent = 0;     // symmetry-equivalent duplicates
  bool overlap_list = false;
  // Set when a reflection with a code above 1 is absent: the group has lost its first member. The
  // error is raised in check_input_reflections, after the whole input has been read.
  bool absent_group_start = false;
  // Set when a dropped duplicate belonged to an overlap group, that is, had a code other than 1 or
  // -1.
  bool bad_duplicate = false;
  // The two limits start inverted, so the first reflection that passes the rho test replaces both.
  // If none passes they stay inverted, and the checks have to cope with a negative maximum.
  float rho_min = 99.9f;
  float rho_max = -99.9f;
  float largest_f = -999.9f;
  std::unordered_set<int> marked;  // canonical codes of the kept reflections
};
ReadStats stats;

// Packs the indices in base 512, which is unique while k and l stay within -256..255. For 1 2 3
// the code is 262144 + 1024 + 3 = 263171.
int hkl_code(int h, int k, int l) { return 262144 * h + 512 * k + l; }

// The largest |h|, |k|, |l| a reflection of the file may have: those of
// the cell at the larger of the "rhom" limit and, with a wavelength, the
// limit of a Bragg angle (sin theta <= 1), |h| <= 2 s a; and never beyond
// the -64..63 the reflections list stores.
std::array<int, 3> file_index_limits() {
  // A negative limit counts as zero, which keeps the square root below defined.
  double rho = std::max(static_cast<double>(datasets.rho_max_input), 0.0);
  if (datasets.wavelength > 0.0f) rho = std::max(rho, 1.0 / (static_cast<double>(datasets.wavelength) * datasets.wavelength));
  const double s = std::sqrt(rho);
  const double edges[3] = {cellmet.a, cellmet.b, cellmet.c};
  std::array<int, 3> out{};
  for (int a = 0; a < 3; ++a) {
    // With s = 0.5 and an edge of 10 this is 10.001 and the limit is 10. The added 0.001 stops
    // rounding from truncating away an index that lies exactly on the limit.
    const double m = 2.0 * s * edges[a] + 1.0e-3;
    out[static_cast<std::size_t>(a)] = std::isfinite(m) && m < 63.0 ? static_cast<int>(m) : 63;
  }
  return out;
}

// A record's indices as read (any real the format gave): refused with a
// message when they lie beyond the limits, before anything takes them
// as integers or widens the index ranges of the unmeasured listing.
bool indices_within_cell(const double* q, int& status) {
  const std::array<int, 3> lim = file_index_limits();
  bool ok = true;
  // The comparison is made on the doubles, because converting a NaN or an out-of-range real to int
  // is undefined.
  for (int a = 0; a < 3; ++a) ok = ok && std::isfinite(q[a]) && std::fabs(q[a]) <= lim[static_cast<std::size_t>(a)];
  if (ok) return true;
  auto shown = [](double v) {
    return std::isfinite(v) && std::fabs(v) < 1.0e9 ? std::to_string(static_cast<long long>(v)) : ff::e(v, 12, 4);
  };
  report_error(" Reflection " + shown(q[0]) + " " + shown(q[1]) + " " + shown(q[2]) +
               " of the reflection input lies beyond the indices the cell allows: |h| <=" + ff::i(lim[0], 3) +
               ", |k| <=" + ff::i(lim[1], 3) + ", |l| <=" + ff::i(lim[2], 3));
  status = -1;
  return false;
}

// A real of a record (intensity, FWHM) that a 32-bit real holds.
bool real_fits(double v) { return std::isfinite(v) && std::fabs(v) <= 1.0e30; }

// The unmeasured reflections listed at most; the count covers them all.
constexpr int kMaxUnmeasuredListed = 2000;

// The indices stay as the file gave them, not canonical, so a lookup has to go through
// find_reference, which tries the equivalents. The phase is in degrees.
struct Reference {
  int h, k, l;
  float f2, phase;
};

// The F(calc) file read whole.
bool read_reference_table(std::vector<Reference>& table, int& status) {
  return read_fcalc_file(
      [&table](const std::vector<double>& v) {
        table.push_back({static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                         static_cast<float>(v[3]), static_cast<float>(v[4])});
      },
      status);
}

// The reference entry equivalent to h k l (both signs of every operator),
// or nullptr.
const Reference* find_reference(const std::vector<Reference>& table, int h, int k, int l) {
  const SymBlock& s = symblock;
  const int hin[3] = {h, k, l};
  // With no stored operators the loop still runs once and compares the indices themselves.
  for (int i = 1; i <= std::max(s.n_sym, 1); ++i) {
    int hp[3] = {h, k, l};
    if (s.n_sym >= 1)
      for (int j = 1; j <= 3; ++j) {
        hp[j - 1] = 0;
        for (int m = 1; m <= 3; ++m) hp[j - 1] += hin[m - 1] * s.rot(i, m, j);
      }
    // The first match in operator order wins. The table is scanned again for each operator and
    // sign, so a reflection without a match costs 2 * n_sym passes over it.
    for (int sign : {1, -1})
      for (const Reference& r : table)
        if (r.h == sign * hp[0] && r.k == sign * hp[1] && r.l == sign * hp[2]) return &r;
  }
  return nullptr;
}

// One row of the reflection table before it goes into `xrefl`.
struct Row {
  // `code` is the overlap code, or -1 for a plain list. `phase_word` holds 32 times the reference
  // phase plus the symmetry phase code, and `tth` is in degrees.
  int h, k, l, code, phase_word, mult;
  float ref_f2, intensity, tth, fwhm;
};

// Rows and columns of `xrefl` count from 1: columns 1 to 6 are integers, the later ones reals.
// Column 11 is left untouched. The number of rows is already bounded by the max_refl test in
// take_reflection.
void store_rows(const std::vector<Row>& rows) {
  int r = 0;
  for (const Row& w : rows) {
    ++r;
    xrefl.i(r, 1) = w.h;
    xrefl.i(r, 2) = w.k;
    xrefl.i(r, 3) = w.l;
    xrefl.i(r, 4) = w.code;
    xrefl.i(r, 5) = w.phase_word;
    xrefl.i(r, 6) = w.mult;
    xrefl.r(r, 7) = 0.0f;
    xrefl.r(r, 8) = 0.0f;
    xrefl.r(r, 9) = 0.0f;
    xrefl.r(r, 10) = w.intensity;
    xrefl.r(r, 12) = w.tth;
    xrefl.r(r, 13) = w.fwhm;
    xrefl.r(r, 14) = w.ref_f2;
  }
}

// Sorts the rows by increasing two-theta with the record sort of the
// utility library (the order it gives to equal two-theta values is kept).
void sort_by_two_theta(std::vector<Row>& rows) {
  const int n = static_cast<int>(rows.size());
  if (n < 2) return;
  constexpr int w = 2;
  std::vector<float> recs(static_cast<std::size_t>(n) * w);
  for (int r = 0; r < n; ++r) {
    // Each record holds the row number and its two-theta. The number travels as a bit copy, so the
    // float array can carry it without conversion, and it then tells which row to fetch for each
    // sorted position.
    recs[static_cast<std::size_t>(r) * w] = std::bit_cast<float>(r);
    recs[static_cast<std::size_t>(r) * w + 1] = rows[static_cast<std::size_t>(r)].tth;
  }
  sort_array_rows_by_column(recs, 1, n, w, 2);
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (int r = 0; r < n; ++r)
    sorted.push_back(rows[static_cast<std::size_t>(std::bit_cast<int>(recs[static_cast<std::size_t>(r) * w]))]);
  rows.swap(sorted);
}

// The reading loop shared by both readers.  Each data record is decoded
// with the format into `per_record` groups of `items` values.
class ReflectionInput {
 public:
  ReflectionInput(int unit, const ff::Format& fmt) : reader_(unit), unit_(unit), fmt_(fmt) {}
  // 1 a record was decoded into `values`; 0 the end of the file; -1 an
  // error (reported).
  int next(int count, std::vector<double>& values) {
    std::string line;
    int rc = reader_.next(line);
    if (rc == io::kEndOfFile) return 0;
    if (rc != io::kOk) return fail_read(rc);
    // A marker line is dropped and the line after it becomes the record. The end of the file is a
    // normal end before a marker but an error straight after one, since a record was announced.
    if (is_marker(line)) {
      rc = reader_.next(line);
      if (rc == io::kEndOfFile) {
        report_error("EOF on channel " + ff::i(unit_, 2));
        report_error("Reflections expected");
        return -1;
      }
      if (rc != io::kOk) return fail_read(rc);
    }
    rc = reader_.read_values_from(line, fmt_, count, values);
    // Here the input ended while a record was still being decoded, so this is an error and not the
    // normal end.
    if (rc == io::kEndOfFile) {
      report_error("EOF on channel " + ff::i(unit_, 2));
      report_error("Reflections expected");
      return -1;
    }
    if (rc != io::kOk) return fail_read(rc);
    return 1;
  }
  bool job_unit() const { return reader_.is_job_unit(); }

 private:
  static bool is_marker(const std::string& line) {
    for (char c : line) {
      // Blanks, control characters and bytes outside printable ASCII are passed over, so an
      // indented ">" still counts. A blank line is not a marker.
      if (c <= ' ' || c > '~') continue;
      return c == '>';
    }
    return false;
  }
  int fail_read(int rc) {
    // A bad field gets an extra message that names the source, ahead of the general read error.
    if (rc == kFieldError)
      report_error(field_error_text(reader_, fmt_,
                                    reader_.is_job_unit() ? std::string("the reflections in the job file")
                                                          : "the reflection file " + io::unit_name(unit_)));
    report_read_error(unit_, rc, "Reflections expected");
    return -1;
  }
  RecordReader reader_;
  int unit_;
  // Held by reference: the format must outlive this object. Both readers keep it in a unique_ptr
  // declared before the ReflectionInput.
  const ff::Format& fmt_;
};

// Absence, canonical form, rho and count steps of one reflection; fills
// `row` and returns 1 to keep it, 0 to skip it, -1 when the limit is passed.
int take_reflection(int h, int k, int l, float intensity, int code, int max_refl, int kept,
                    const std::vector<Reference>* reference, const int* op_list, int n_ops,
                    Row& row) {
  // Counted before any test, so the total in the listing includes the rejected reflections.
  ++stats.input;
  // Lattice codes 2 to 7 become kinds 1 to 6; other codes give 0.
  const int kind = symblock.lattice >= 2 && symblock.lattice <= 7 ? symblock.lattice - 1 : 0;
  if (test_systematic_absence(h, k, l, standard_lattice_conditions(), kind, n_ops, op_list) == 1) {
    ++stats.absent;
    std::string text = " systematically absent :" + ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4);
    if (stats.overlap_list) {
      text += " overlapping code :" + ff::i(code, 4);
      if (code > 1) stats.absent_group_start = true;
    }
    listing_line(text);
    return 0;
  }
  int hc = h, kc = k, lc = l, shift = 0, phase = 1, sign = 1;
  float rho = 0.0f;
  // Replaces hc, kc, lc by the canonical indices and sets rho. It also raises the maxima in
  // `jobopts`, even for a reflection that the rho test then rejects.
  reflection_symmetry_codes(hc, kc, lc, shift, phase, sign, rho);
  if (rho > datasets.rho_max_input) {
    ++stats.rho_rejected;
    return 0;
  }
  stats.rho_min = std::min(stats.rho_min, rho);
  stats.rho_max = std::max(stats.rho_max, rho);
  // Duplicates still count towards the limit at this point, because they are removed only after
  // the whole list is stored.
  if (kept + 1 > max_refl) {
    listing_line("     number of independent input reflections larger than");
    listing_line("     permitted number of input reflections" + ff::i(max_refl, 6));
    report_error("Too many reflections.\n The maximum allowed value is =" + ff::i(max_refl, 5));
    return -1;
  }
  // A negative intensity is stored as zero, which also keeps the square root below real.
  if (intensity < 0.0f) intensity = 0.0f;
  stats.largest_f = std::max(stats.largest_f, std::sqrt(intensity));
  const int hkl[3] = {hc, kc, lc};
  float eps = 1.0f;
  int mult = 1;
  reflection_multiplicity(hkl, eps, mult);
  float ref_f2 = 0.0f;
  int p = 0;
  if (reference) {
    if (const Reference* r = find_reference(*reference, h, k, l)) {
      ref_f2 = r->f2;
      // The phase is brought into 1..360, so -90 becomes 270 and 0 becomes 360. A zero in this
      // part of the word therefore means that no reference entry was found.
      p = static_cast<int>(std::lround(r->phase)) % 360;
      if (p <= 0) p += 360;
    }
  }
  // The phase code is at most 13 and fits below the factor 32: a phase of 270 with code 1 gives
  // 8641. The width is left at zero for the caller to set.
  row = Row{hc, kc, lc, code, 32 * p + phase, mult, ref_f2, intensity, two_theta_from_rho(rho), 0.0f};
  return 1;
}

// The maxima must start from zero because the symmetry step can only raise them; values from an
// earlier run would widen the search for unmeasured reflections.
void start_reading(bool overlap_list) {
  stats = ReadStats{};
  stats.overlap_list = overlap_list;
  jobopts.hmax = jobopts.kmax = jobopts.lmax = 0;
}

bool open_input(const std::string& name, int& unit, int& status) {
  return open_data_input(name, "No reflections supplied", unit, status) == 0;
}

// When the reflections stand in the job file itself, its unit is left open.
void close_input(int unit, bool job) {
  if (!job) io::close_unit(unit);
}

// An unusable format text makes the constructor throw; this becomes a reported error, status -1
// and a null pointer.
std::unique_ptr<ff::Format> parse_format(const std::string& text, int unit, int& status) {
  try {
    return std::make_unique<ff::Format>(ff::rtrim(text));
  } catch (const std::invalid_argument&) {
    report_read_error(unit, kFormatError, "Reflections expected");
    status = -1;
    return nullptr;
  }
}

// Opens the reflection input and decodes its format; with the reference
// switch on, reads the F(calc) table too.  On failure the input is closed
// again and false returned with status -1.
bool open_reflection_input(const std::string& input_name, const std::string& input_format,
                           int& unit, std::unique_ptr<ff::Format>& fmt,
                           std::vector<Reference>& table, int& status) {
  if (!open_input(input_name, unit, status)) return false;
  fmt = parse_format(input_format, unit, status);
  if (!fmt) {
    close_input(unit, unit == kJobFileUnit);
    return false;
  }
  // The table is read from its own unit while the reflection input stays open, so a failure here
  // has to close the input too.
  if (jobopts.reference_switch > 0 && !read_reference_table(table, status)) {
    close_input(unit, unit == kJobFileUnit);
    return false;
  }
  return true;
}

}  // namespace

void read_observed_reflections(const std::string& input_name, const std::string& input_format,
                               int max_refl, int& status) {
  status = 0;
  int op_list[kMaxStoredOps];
  const int n_ops = absence_operator_list(op_list);
  start_reading(false);
  int unit = 0;
  std::unique_ptr<ff::Format> fmt;
  std::vector<Reference> table;
  if (!open_reflection_input(input_name, input_format, unit, fmt, table, status)) return;
  ReflectionInput in(unit, *fmt);
  const bool with_reference = jobopts.reference_switch > 0;
  std::vector<Row> rows;
  for (;;) {
    std::vector<double> v;
    int got = in.next(5, v);
    if (got == 0) break;
    if (got < 0) {
      status = -1;
      close_input(unit, in.job_unit());
      return;
    }
    if (!indices_within_cell(v.data(), status) || !real_fits(v[3]) || !real_fits(v[4])) {
      // indices_within_cell has already reported its own failure and set the status. A status
      // still at zero means that one of the two reals was out of range.
      if (status == 0) report_error(" A reflection of the reflection input holds a value beyond 1e30");
      status = -1;
      close_input(unit, in.job_unit());
      return;
    }
    Row row{};
    // The intensity is the fifth value and the width the fourth. Code -1 marks a list without
    // overlap codes, which lets the duplicate check drop an equivalent without an error.
    int keep = take_reflection(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                               static_cast<float>(v[4]), -1, max_refl,
                               static_cast<int>(rows.size()), with_reference ? &table : nullptr,
                               op_list, n_ops, row);
    if (keep < 0) {
      status = -1;
      close_input(unit, in.job_unit());
      return;
    }
    if (keep == 0) continue;
    row.fwhm = static_cast<float>(v[3]);
    rows.push_back(row);
  }
  // Sorting comes before the duplicates are removed, so the entry that survives is the first in
  // two-theta order and not necessarily the first in the input.
  sort_by_two_theta(rows);
  store_rows(rows);
  check_input_reflections(static_cast<int>(rows.size()), status);
  if (status == 0) list_unmeasured_reflections();
  close_input(unit, in.job_unit());
}

void read_overlap_reflections(const std::string& input_name, const std::string& input_format,
                              int max_refl, int values_per_record, int& status) {
  status = 0;
  int op_list[kMaxStoredOps];
  const int n_ops = absence_operator_list(op_list);
  start_reading(true);
  int unit = 0;
  std::unique_ptr<ff::Format> fmt;
  std::vector<Reference> table;
  if (!open_reflection_input(input_name, input_format, unit, fmt, table, status)) return;
  ReflectionInput in(unit, *fmt);
  const bool with_reference = jobopts.reference_switch > 0;
  const int per_record = std::max(1, values_per_record);
  std::vector<Row> rows;
  // A code n of 2 or more opens a group and n - 1 records with code 0 must follow; code 1 stands
  // alone. The codes 3, 0, 0, 1 leave 2, 1, 0, 0 members due.
  int members_due = 0;  // members still expected in the open group
  int last_h = 0, last_k = 0, last_l = 0, last_code = 0;
  auto incorrect = [&](int h, int k, int l, int code) {
    report_error("Reflection  " + ff::i(h, 3) + ff::i(k, 3) + ff::i(l, 3) +
                 ":incorrect overlapping code " + ff::i(code, 4));
    status = -1;
  };
  for (;;) {
    std::vector<double> v;
    int got = in.next(5 * per_record, v);
    if (got == 0) break;
    if (got < 0) {
      status = -1;
      close_input(unit, in.job_unit());
      return;
    }
    for (int r = 0; r < per_record; ++r) {
      const double* q = v.data() + 5 * r;
      const bool empty_slot = q[0] == 0.0 && q[1] == 0.0 && q[2] == 0.0 && q[3] == 0.0 && q[4] == 0.0;
      // The bound of 1000 only makes the code fit to convert to int; the real maximum of 8 is
      // tested below. Writing the test as a negated <= makes a NaN fail as well.
      if (!empty_slot && (!indices_within_cell(q, status) || !real_fits(q[3]) || !(std::fabs(q[4]) <= 1000.0))) {
        if (status == 0) report_error(" A reflection of the reflection input holds a value beyond its range");
        status = -1;
        close_input(unit, in.job_unit());
        return;
      }
      int h = static_cast<int>(q[0]), k = static_cast<int>(q[1]), l = static_cast<int>(q[2]);
      int code = static_cast<int>(q[4]);
      if (h == 0 && k == 0 && l == 0 && code == 0 && q[3] == 0.0) continue;  // an empty slot
      if (code > 8) {
        report_error("Too many reflections in overlapping (" + ff::i(code, 4) + ")" +
                     " max. allowed = 8 ");
        status = -1;
      } else if ((code == 0 && members_due == 0) || (code != 0 && members_due > 0) || code < 0) {
        incorrect(h, k, l, code);
      }
      if (status < 0) {
        close_input(unit, in.job_unit());
        return;
      }
      // Updated before take_reflection, so a member that is then rejected as absent or beyond the
      // rho limit still counts towards its group.
      members_due = code >= 2 ? code - 1 : (code == 0 ? members_due - 1 : 0);
      last_h = h, last_k = k, last_l = l, last_code = code;
      Row row{};
      int keep = take_reflection(h, k, l, static_cast<float>(q[3]), code, max_refl,
                                 static_cast<int>(rows.size()), with_reference ? &table : nullptr,
                                 op_list, n_ops, row);
      if (keep < 0) {
        status = -1;
        close_input(unit, in.job_unit());
        return;
      }
      if (keep == 0) continue;
      // This layout has no width column; -1 stands in its place.
      row.fwhm = -1.0f;
      rows.push_back(row);
    }
  }
  // The input ended inside a group. The message names the last reflection read.
  if (members_due > 0) {
    incorrect(last_h, last_k, last_l, last_code);
    close_input(unit, in.job_unit());
    return;
  }
  // The rows keep the input order, without the two-theta sort of the plain list, because group
  // members are known only by following their first reflection.
  store_rows(rows);
  check_input_reflections(static_cast<int>(rows.size()), status);
  if (status == 0) list_unmeasured_reflections();
  close_input(unit, in.job_unit());
}

void check_input_reflections(int count, int& status) {
  status = 0;
  stats.marked.clear();
  int kept = 0;
  for (int r = 1; r <= count; ++r) {
    const int h = xrefl.i(r, 1), k = xrefl.i(r, 2), l = xrefl.i(r, 3);
    const int code = xrefl.i(r, 4);
    // The stored indices are canonical, so equivalents give the same code and the second insertion
    // fails. The first row of each set is the one kept.
    if (!stats.marked.insert(hkl_code(h, k, l)).second) {
      ++stats.equivalent;
      std::string text = "   symmetry equivalent :" + ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4);
      if (stats.overlap_list) text += " overlapping code :" + ff::i(code, 4);
      listing_line(text);
      if (code != 1 && code != -1) stats.bad_duplicate = true;
      continue;
    }
    ++kept;
    // Closes the gaps in place. `kept` is at most r, so a row is never overwritten before it has
    // been read. Column 0 is skipped because columns count from 1.
    if (kept != r)
      for (std::size_t c = 1; c < xrefl.col.size(); ++c) xrefl.col[c][static_cast<std::size_t>(kept)] = xrefl.col[c][static_cast<std::size_t>(r)];
  }
  // The statistics are printed ahead of the consistency tests, so they appear in the listing even
  // when a test stops the run.
  const std::string lead(10, ' ');
  listing_blank();
  listing_line(lead + ff::i(stats.input, 5) + "  input reflections");
  if (stats.rho_rejected > 0)
    listing_line(lead + ff::i(stats.rho_rejected, 5) + "  rejected reflections with s**2 .gt. " +
                 ff::f(datasets.rho_max_input, 6, 3));
  listing_line(lead + ff::i(kept, 5) + "  independent input reflections");
  listing_line(lead + ff::i(stats.absent, 5) + "  systematically absent reflections rejected");
  listing_line(lead + ff::i(stats.equivalent, 5) + "  symmetry equivalent reflections rejected");
  listing_line("   " + ff::i(jobopts.hmax, 4) + ff::i(jobopts.kmax, 4) + ff::i(jobopts.lmax, 4) +
               "  maximum  h,k,l  values");
  listing_line(std::string(8, ' ') + ff::f(stats.rho_min, 7, 4) +
               "  minimum s**2 = (sin(theta)/lambda)**2");
  listing_line(std::string(8, ' ') + ff::f(stats.rho_max, 7, 4) +
               "  maximum s**2 = (sin(theta)/lambda)**2");
  listing_blank();

  // The product is sin theta of the outermost reflection and cannot exceed 1. The lower bound of
  // zero covers the negative starting value left when no reflection was accepted.
  if (std::sqrt(std::max(stats.rho_max, 0.0f)) * datasets.wavelength > 1.0f) {
    report_error("Inconsistence between cell constants and reflections. Program stops");
    status = -1;
    return;
  }
  if (stats.absent_group_start) {
    report_error("Sistematically absent reflection with overlapping code  > 1. Program stops");
    status = -1;
    return;
  }
  if (stats.bad_duplicate) {
    report_error("Simmetry equivalent reflection with overlapping code  > 1. Program stops");
    status = -1;
    return;
  }
  // `reflcnt` changes only after every test has passed; a failed check leaves its previous values.
  reflcnt.nref = kept;
  reflcnt.rho_min = stats.rho_min;
  reflcnt.rho_max = stats.rho_max;
}

void list_unmeasured_reflections() {
  int op_list[kMaxStoredOps];
  const int n_ops = absence_operator_list(op_list);
  const int kind = symblock.lattice >= 2 && symblock.lattice <= 7 ? symblock.lattice - 1 : 0;
  int hmin, hmax, kmin, kmax, lmin, lmax;
  // The search box comes from the maxima in `jobopts`, which cover the equivalents of the
  // reflections that were read.
  hkl_generation_limits(hmin, hmax, kmin, kmax, lmin, lmax);
  const int system = symblock.crystal_system;
  int missing = 0;
  for (int h = hmin; h <= hmax; ++h)
    for (int k = kmin; k <= kmax; ++k)
      for (int l = lmin; l <= lmax; ++l) {
        if (skipped_in_generation(h, k, l, system)) continue;
        if (test_systematic_absence(h, k, l, standard_lattice_conditions(), kind, n_ops, op_list) == 1)
          continue;
        int hc = h, kc = k, lc = l, shift = 0, phase = 1, sign = 1;
        float rho = 0.0f;
        reflection_symmetry_codes(hc, kc, lc, shift, phase, sign, rho);
        if (rho < stats.rho_min || rho > stats.rho_max) continue;
        // The insertion fails for a measured reflection and for an equivalent met earlier in the
        // loops, so each missing reflection is counted once. The set grows with the missing ones
        // as it goes.
        if (!stats.marked.insert(hkl_code(hc, kc, lc)).second) continue;
        ++missing;
        if (missing <= kMaxUnmeasuredListed)
          listing_line(" not measured reflection :" + ff::i(hc, 4) + ff::i(kc, 4) + ff::i(lc, 4) +
                       "  2-Theta = " + ff::f(two_theta_from_rho(rho), 10, 4));
      }
  if (missing > kMaxUnmeasuredListed)
    listing_line(std::string(10, ' ') + "(the first" + ff::i(kMaxUnmeasuredListed, 5) + " are listed)");
  if (missing > 0) listing_line(std::string(10, ' ') + ff::i(missing, 5) + "  not measured reflections in data");
}

}  // namespace pulx
