#include "store/pattern_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"
#include "store/store_links.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx {

CountsHead countshead;
ExtrInfoHead extrinfohead;
PeakList peaklist;
RestrList restrlist;
ConstraintGroups constraintgroups;
RietveldCommon rietcommon;
std::vector<RietveldPhase> rietphases(2);
StoreLinks storelinks;

void reset_peaklist() { peaklist = PeakList{}; }
void reset_restrlist() { restrlist = RestrList{}; }
// The links of the reflections list go with the others: the owners bind
// both sets together, so a reset that left one bound would leave a test's
// closures writing into the next test's list heads.
void reset_storelinks() {
  storelinks = StoreLinks{};
  refllinks = ReflLinks{};
}

void reset_pattern_list_blocks() {
  countshead = CountsHead{};
  extrinfohead = ExtrInfoHead{};
  reset_peaklist();
  reset_restrlist();
  constraintgroups = ConstraintGroups{};
  rietcommon = RietveldCommon{};
  rietphases.assign(2, RietveldPhase{});
  listcur.counts = RecordCursor{};
  listcur.extraction_info = RecordCursor{};
}

namespace {

constexpr std::int32_t kClosingWord = 11111;

std::size_t ix(long long i) { return static_cast<std::size_t>(i); }
std::int32_t bits(float v) { return real_to_word(v); }
float real(std::int32_t w) { return word_to_real(w); }

void report_corrupted(int t) {
  listing_blank();
  listing_blank();
  listing_line(" requested list" + ff::i(t, 4) + " has been corrupted");
  report_absent_list(t);
}

// A head image, word k (1-based) at w[k - 1].
struct Image {
  std::vector<std::int32_t> w;
  explicit Image(int n) : w(ix(n), 0) {}
  std::int32_t& operator[](int k) { return w[ix(k - 1)]; }
  void real(int k, float v) { w[ix(k - 1)] = bits(v); }
  void head(int t) {
    real(1, 11111.0f);
    real(2, static_cast<float>(t));
    real(3, 1.0f);
    real(4, 0.0f);
    real(5, -1.0f);
  }
};

// Writes the head image at the workspace base and stores it as the head of
// a size-word list t with the given head length; returns the list start.
int write_head(int t, Image& head, int size, int head_length, int& start) {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  const int n = static_cast<int>(head.w.size());
  workspace.reserve_words(ix(base + n));
  std::memcpy(workspace.at(ix(base)), head.w.data(), 4 * head.w.size());
  return store_write_list_head(t, size, base, n, head_length, start);
}

// Writes records of `length` words produced by fill(i, record) for
// i = 1..n, then the closing record (11111 in word 1), from word `at` on.
template <class Fill>
int write_records(int at, int n, int length, Fill fill) {
  constexpr int kChunk = 256;
  std::vector<std::int32_t> buffer(ix(kChunk) * ix(length), 0);
  int status = 0;
  int i = 1;
  while (i <= n + 1 && status == 0) {
    const int m = std::min(kChunk, n + 1 - i + 1);
    std::fill(buffer.begin(), buffer.end(), 0);
    for (int k = 0; k < m; ++k) {
      std::int32_t* rec = buffer.data() + ix(k) * ix(length);
      if (i + k <= n)
        fill(i + k, rec);
      else
        rec[0] = kClosingWord;
    }
    status = put_words(at, buffer.data(), m * length);
    at += m * length;
    i += m;
  }
  return status;
}

// Fetches the head of list t at the workspace base and checks its record
// length and head length words; returns the directory entry.
int open_head(int t, int record_length, int head_length, DirEntry& e) {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  e = store_entry(t);
  int count = 0, length = 0;
  if (store_fetch_list(t, count, base, length) != 0) return -1;
  const int n = real_to_count(workspace.r(ix(base + 7)));
  const int second = real_to_count(workspace.r(ix(base + 5)));  // the cursor's second buffer
  if (workspace.r(ix(base + 6)) != static_cast<float>(record_length) || second < 0 || second > 1000000 ||
      workspace.r(ix(base + 9)) != static_cast<float>(head_length) || n < 0 || n > 100000000 ||
      static_cast<long long>(head_length) + static_cast<long long>(record_length) * (n + 1) > e.allocated) {
    report_damaged_list(t, "its head does not match its length.");
    return -1;
  }
  // The records end with the closing record (11111 in its first word): a
  // list without it was cut short by a run that did not finish.
  std::int32_t closing = 0;
  const long long at = static_cast<long long>(e.start) + head_length + static_cast<long long>(record_length) * n;
  if (at + record_length > store_words_available() || get_words(static_cast<int>(at), &closing, 1) != 0 ||
      closing != kClosingWord) {
    report_damaged_list(t, std::string("its closing record is missing: ") + std::string(kRunDidNotFinish));
    return -1;
  }
  return 0;
}

void set_read_cursor(RecordCursor& c, const DirEntry& e, int head_length, int record_length, int records,
                     int second_buffer) {
  const int base = wsptr.base;
  c = RecordCursor{};
  c.start = e.start;
  c.next_read = e.start + head_length;
  c.next_write = e.start + head_length;
  c.head_length = head_length;
  c.record_length = record_length;
  c.records = records;
  c.buffer = base + head_length;
  c.buffer2 = c.buffer + record_length;
  wsptr.free_ptr = c.buffer2 + second_buffer;
  workspace.reserve_words(ix(wsptr.free_ptr));
}

int next_record(RecordCursor& c, int t, std::int32_t* out) {
  if (c.start <= 0 || c.read_count >= c.records) {
    report_error(" No further record in list" + ff::i(t, 4));
    return -1;
  }
  if (get_words(c.next_read, out, c.record_length) != 0) return -1;
  c.next_read += c.record_length;
  ++c.read_count;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- list 12

int create_counts_list(int npoints, const CountsColumns& c) {
  if (npoints < 0) {
    report_error(" A pattern of" + ff::i(npoints, 8) + " points cannot be stored");
    return -1;
  }
  for (auto col : {c.tth, c.obs, c.calc, c.tth_corr, c.obs_saved, c.bkg_extr, c.tth_saved}) {
    if (col.size() < ix(npoints)) {
      report_error(" The pattern arrays hold fewer than" + ff::i(npoints, 8) + " points");
      return -1;
    }
  }
  call_link(storelinks.gather_counts_head);
  const CountsHead& h = countshead;
  Image head(kCountsHead);
  head.head(12);
  head.real(6, 12.0f);
  head.real(7, 11.0f);
  head.real(8, static_cast<float>(npoints));
  head.real(10, 320.0f);
  head.real(11, h.tth_first);
  head.real(12, h.tth_last);
  head.real(13, h.tth_step);
  head.real(16, h.asymmetry);
  head[17] = h.profile_code;
  for (int k = 0; k < 6; ++k) head.real(18 + k, h.profile[ix(k)]);
  head.real(24, h.astar);
  head.real(25, h.bstar);
  head.real(26, h.peak_range);
  head.real(27, h.scale);
  head[28] = h.view_first;
  head[29] = h.view_last;
  head.real(30, h.mfsp_fraction);
  head.real(31, h.cstar);
  head.real(32, h.cos_alpha_star);
  head.real(33, h.cos_beta_star);
  head.real(34, h.cos_gamma_star);
  head[35] = h.pass_count;
  head[36] = h.interval_count;
  for (int k = 0; k < 6; ++k) head.real(37 + k, h.saved_cell[ix(k)]);
  head[43] = h.nprof;
  for (int k = 0; k < 6; ++k) head.real(44 + k, h.saved_cell[ix(6 + k)]);
  for (int s = 0; s < kIntervalSlots; ++s) {
    const IntervalSlot& e = h.slots[ix(s)];
    const int w = 51 + 27 * s;
    head.real(w, e.start);
    head.real(w + 1, e.end);
    head[w + 2] = e.first_point;
    head[w + 3] = e.last_point;
    head[w + 4] = e.first_refl;
    head[w + 5] = e.last_refl;
    head.real(w + 6, e.max_count);
    head.real(w + 7, e.wide_start);
    head.real(w + 8, e.wide_end);
    head[w + 9] = e.wide_first_point;
    head[w + 10] = e.wide_last_point;
    head[w + 11] = e.wide_first_refl;
    head[w + 12] = e.wide_last_refl;
    head.real(w + 14, e.background_origin);
  }
  head.real(309, h.last_fit_agreement);
  const long long size = kCountsHead + static_cast<long long>(kCountsRecord) * (npoints + 1);
  if (size > INT32_MAX / 2) {
    report_error(" The pattern is too long to be stored");
    return -1;
  }
  int start = 0;
  ListWriteMark mark(12);
  if (write_head(12, head, static_cast<int>(size), kCountsHead, start) != 0) return -1;
  int status = write_records(start + kCountsHead, npoints, kCountsRecord, [&](int i, std::int32_t* rec) {
    const std::size_t r = ix(i - 1);
    const float v[7] = {c.tth[r], c.obs[r], c.calc[r], c.tth_corr[r], c.obs_saved[r], c.bkg_extr[r], c.tth_saved[r]};
    for (int k = 0; k < 7; ++k) rec[k] = bits(v[k]);
  });
  if (mark.end() != 0) status = -1;
  RecordCursor& cur = listcur.counts;
  cur = RecordCursor{};
  cur.start = start;
  cur.next_write = start + kCountsHead + kCountsRecord * (npoints + 1);
  cur.head_length = kCountsHead;
  cur.record_length = kCountsRecord;
  return status;
}

int create_counts_list(int npoints) {
  CountsColumns columns;
  if (!storelinks.counts_columns || !storelinks.counts_columns(columns)) {
    report_error(" No pattern arrays: the counts list cannot be stored");
    return -1;
  }
  return create_counts_list(npoints, columns);
}

int open_counts_list(int& npoints) {
  DirEntry e;
  if (open_head(12, kCountsRecord, kCountsHead, e) != 0) return -1;
  const int base = wsptr.base;
  auto word = [&](int k) { return workspace.i(ix(base + k - 1)); };
  auto rword = [&](int k) { return workspace.r(ix(base + k - 1)); };
  CountsHead& h = countshead;
  h.tth_first = rword(11);
  h.tth_last = rword(12);
  h.tth_step = rword(13);
  h.asymmetry = rword(16);
  h.profile_code = word(17);
  for (int k = 0; k < 6; ++k) h.profile[ix(k)] = rword(18 + k);
  h.astar = rword(24);
  h.bstar = rword(25);
  h.peak_range = rword(26);
  h.scale = rword(27);
  h.view_first = word(28);
  h.view_last = word(29);
  h.mfsp_fraction = rword(30);
  h.cstar = rword(31);
  h.cos_alpha_star = rword(32);
  h.cos_beta_star = rword(33);
  h.cos_gamma_star = rword(34);
  h.pass_count = word(35);
  h.interval_count = word(36);
  for (int k = 0; k < 6; ++k) h.saved_cell[ix(k)] = rword(37 + k);
  h.nprof = word(43);
  for (int k = 0; k < 6; ++k) h.saved_cell[ix(6 + k)] = rword(44 + k);
  for (int s = 0; s < kIntervalSlots; ++s) {
    IntervalSlot& e2 = h.slots[ix(s)];
    const int w = 51 + 27 * s;
    e2.start = rword(w);
    e2.end = rword(w + 1);
    e2.first_point = word(w + 2);
    e2.last_point = word(w + 3);
    e2.first_refl = word(w + 4);
    e2.last_refl = word(w + 5);
    e2.max_count = rword(w + 6);
    e2.wide_start = rword(w + 7);
    e2.wide_end = rword(w + 8);
    e2.wide_first_point = word(w + 9);
    e2.wide_last_point = word(w + 10);
    e2.wide_first_refl = word(w + 11);
    e2.wide_last_refl = word(w + 12);
    e2.background_origin = rword(w + 14);
  }
  h.last_fit_agreement = rword(309);
  npoints = real_to_count(rword(8));
  // The words the stages use as codes and indices into the pattern.
  bool sound = h.profile_code >= 0 && h.profile_code <= 4 && h.interval_count >= 0 &&
               h.interval_count <= kIntervalSlots && h.nprof >= 0 && h.nprof <= 100000 &&
               real_to_count(rword(6)) >= 0 && real_to_count(rword(6)) <= 1000000;
  for (int k = 0; k < 6 && sound; ++k) sound = std::isfinite(h.profile[ix(k)]);
  // The pattern's range: points are found from it by (2theta - first) /
  // step, so the angles are angles and the step is not so small that the
  // quotient leaves the int range.  (A head whose range was never set
  // holds zeros; the extraction reports a step that is not positive when
  // it reads the counts.)
  sound = sound && std::fabs(h.tth_first) <= 1000.0f && std::fabs(h.tth_last) <= 1000.0f &&
          std::isfinite(h.tth_step) &&
          (h.tth_step == 0.0f || (h.tth_step >= kSmallestPatternStep && h.tth_first <= h.tth_last));
  // A finished extraction pass (which a rerun continues) left its intervals.
  sound = sound && h.pass_count >= 0 && (h.pass_count == 0 || h.interval_count >= 1);
  for (int s = 0; s < h.interval_count && sound; ++s) {
    // An interval in use runs over points 1..npoints, first before last
    const IntervalSlot& e2 = h.slots[ix(s)];
    // (An entry not set yet holds zeros.)
    auto range = [&](std::int32_t first, std::int32_t last) {
      return (first == 0 && last == 0) || (first >= 1 && first <= last && last <= npoints);
    };
    sound = range(e2.first_point, e2.last_point) && e2.wide_first_point >= 0 &&
            e2.wide_first_point <= e2.wide_last_point && e2.wide_last_point <= npoints;
    for (std::int32_t r : {e2.first_refl, e2.last_refl, e2.wide_first_refl, e2.wide_last_refl})
      sound = sound && r >= 0 && r <= 10000000;
  }
  if (!sound) {
    report_damaged_list(12, "a profile code, a count or an index of its head is out of range.");
    return -1;
  }
  set_read_cursor(listcur.counts, e, kCountsHead, kCountsRecord, npoints, real_to_count(rword(6)));
  call_link(storelinks.restore_counts_head);
  return 0;
}

int next_counts_record(std::span<float, 9> values) {
  std::int32_t rec[kCountsRecord];
  std::fill(values.begin(), values.end(), 0.0f);
  if (next_record(listcur.counts, 12, rec) != 0) return -1;
  // Words 1, 4 and 7 are angles, 2, 3, 5 and 6 counts.
  bool sound = true;
  for (int k = 0; k < 7 && sound; ++k) {
    const float v = real(rec[k]);
    sound = std::fabs(v) <= (k == 0 || k == 3 || k == 6 ? 1000.0f : kLargestStoredCount);
  }
  if (!sound) {
    report_damaged_list(12, "the angle or a count of its point" + ff::i(listcur.counts.read_count, 7) +
                                " is not a number or out of range.");
    return -2;
  }
  for (int k = 0; k < 7; ++k) values[ix(k)] = real(rec[k]);
  return 0;
}

// ----------------------------------------------------------------- list 6

int create_extraction_info_list(std::span<const float> values, const ReflTable& table) {
  const int n = table.nref;
  bool fits = n >= 0 && values.size() >= ix(n);
  for (int c = 1; c <= 16 && fits; ++c) fits = table.col[ix(c)].size() >= ix(n);
  if (!fits) {
    report_error(" The reflection list does not hold" + ff::i(n, 6) + " reflections for list 6");
    return -1;
  }
  call_link(storelinks.gather_extrinfo_head);
  ExtrInfoHead& h = extrinfohead;
  h.nref = n;
  Image head(kExtrInfoHead);
  head.head(6);
  head.real(6, 7.0f);
  head.real(7, 15.0f);
  head.real(8, static_cast<float>(n));
  head.real(10, 25.0f);
  for (int k = 0; k < 4; ++k) head[11 + k] = h.info_counts[ix(k)];
  head[16] = h.po_count;
  for (int k = 0; k < 5; ++k) head[17 + k] = h.norm_words[ix(k)];
  for (int k = 0; k < 4; ++k) head[22 + k] = h.trial_words[ix(k)];
  const long long size = kExtrInfoHead + static_cast<long long>(kExtrInfoRecord) * (n + 1);
  int start = 0;
  ListWriteMark mark(6);
  if (write_head(6, head, static_cast<int>(size), kExtrInfoHead, start) != 0) return -1;
  const float wavelength = h.wavelength;
  int status = write_records(start + kExtrInfoHead, n, kExtrInfoRecord, [&](int i, std::int32_t* rec) {
    auto col = [&](int c) { return table.col[ix(c)][ix(i - 1)]; };
    const float tth = real(col(12));
    // sin(theta)/lambda; without a wavelength there is none to give.
    const float stl = wavelength > 0.0f ? std::sin(0.5f * tth * 0.017453294f) / wavelength : 0.0f;
    rec[0] = col(1);
    rec[1] = col(2);
    rec[2] = col(3);
    rec[3] = col(4);
    rec[4] = col(4) == 0 ? bits(0.0f) : col(7);
    rec[5] = col(8);
    rec[6] = bits(stl);
    rec[7] = col(10);
    rec[8] = col(13);
    rec[9] = col(12);
    rec[10] = col(6);
    rec[11] = col(5);
    rec[12] = col(14);
    rec[13] = bits(values[ix(i - 1)]);
    rec[14] = col(16);
  });
  if (mark.end() != 0) status = -1;
  return status;
}

int create_extraction_info_list(std::span<const float> values) {
  ReflTable table;
  if (!storelinks.refl_table || !storelinks.refl_table(table)) {
    report_error(" The reflection list is not available: list 6 cannot be stored");
    return -1;
  }
  return create_extraction_info_list(values, table);
}

int open_extraction_info_list(int& nref) {
  DirEntry e;
  if (open_head(6, kExtrInfoRecord, kExtrInfoHead, e) != 0) return -1;
  const int base = wsptr.base;
  auto word = [&](int k) { return workspace.i(ix(base + k - 1)); };
  {
    // The head's counts and indices: rerun counts and the preferred-
    // orientation count are small, the trial words count trials and job
    // lines, the orientation plane has small indices and a finite
    // parameter.
    auto within = [&](int k, long long low, long long high) { return word(k) >= low && word(k) <= high; };
    bool sound = within(16, -1000, 1000) && within(17, -1000, 1000) && std::isfinite(word_to_real(word(21)));
    for (int k = 22; k <= 25; ++k) sound = sound && within(k, -1000000, 1000000);
    for (int k = 11; k <= 14; ++k) sound = sound && within(k, -1000, 1000);
    for (int k = 18; k <= 20; ++k) sound = sound && within(k, -1000, 1000);
    if (!sound) {
      report_damaged_list(6, "a count, an index or a trial word of its head is out of range.");
      return -1;
    }
  }
  ExtrInfoHead& h = extrinfohead;
  h.nref = real_to_count(workspace.r(ix(base + 7)));
  for (int k = 0; k < 4; ++k) h.info_counts[ix(k)] = word(11 + k);
  h.po_count = word(16);
  for (int k = 0; k < 5; ++k) h.norm_words[ix(k)] = word(17 + k);
  for (int k = 0; k < 4; ++k) h.trial_words[ix(k)] = word(22 + k);
  nref = h.nref;
  set_read_cursor(listcur.extraction_info, e, kExtrInfoHead, kExtrInfoRecord, nref,
                  real_to_count(workspace.r(ix(base + 5))));
  call_link(storelinks.restore_extrinfo_head);
  return 0;
}

int next_extraction_info(std::span<std::int32_t, kExtrInfoRecord> record) {
  std::fill(record.begin(), record.end(), 0);
  if (next_record(listcur.extraction_info, 6, record.data()) != 0) return -1;
  // Words 1-3 are the reflection's indices: a damaged one is never used.
  for (int k = 0; k < 3; ++k) {
    if (record[ix(k)] < -1000 || record[ix(k)] > 1000) {
      report_damaged_list(6, "a reflection's index is out of range.");
      std::fill(record.begin(), record.end(), 0);
      return -1;
    }
  }
  // The overlap code and the multiplicity count reflections; the reals
  // are finite, the angles and widths (two-theta, FWHM, sin(theta)/lambda)
  // within 1000, which every conversion of them to a point number holds.
  auto real_at = [&](int word) { return word_to_real(record[ix(word - 1)]); };
  constexpr long long kTableRows = 3000;  // rows of the reflection columns
  bool sound = std::abs(static_cast<long long>(record[3])) <= kTableRows && record[10] >= 0 && record[10] <= 1000;
  for (int w : {5, 6, 8, 13, 14, 15}) sound = sound && std::fabs(real_at(w)) <= 1.0e30f;
  for (int w : {7, 9, 10}) sound = sound && std::fabs(real_at(w)) <= 1000.0f;
  if (!sound) {
    report_damaged_list(6, "a reflection's count, angle or value is out of range.");
    std::fill(record.begin(), record.end(), 0);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------- list 39

namespace {

int store_peaks(int per_peak) {
  const int n = peaklist.npeak;
  if (n < 0 || n > kMaxPeaks) {
    report_error(" A peak list of" + ff::i(n, 6) + " peaks cannot be stored (at most 200)");
    return -1;
  }
  const int size = 8 + kMaxPeaks * per_peak;
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(ix(base + size));
  std::fill(workspace.at(ix(base)), workspace.at(ix(base + size)), 0);
  put_list_head(workspace, base, 39);
  workspace.i(ix(base + 5)) = 8;
  workspace.i(ix(base + 6)) = per_peak;
  workspace.i(ix(base + 7)) = n;
  for (int p = 1; p <= n; ++p) {
    const std::size_t w = ix(base + 8 + (p - 1) * per_peak);
    workspace.r(w) = peaklist.peak_tth[ix(p)];
    workspace.r(w + 1) = peaklist.peak_height[ix(p)];
    workspace.r(w + 2) = peaklist.peak_fwhm[ix(p)];
    if (per_peak == 5) {
      workspace.r(w + 3) = peaklist.peak_asym[ix(p)];
      workspace.r(w + 4) = static_cast<float>(peaklist.peak_flag[ix(p)]);
    }
  }
  return store_put_list(39, size);
}

int load_peaks(bool five) {
  int count = 0, first = 0, last = 0;
  if (store_load_list(39, count, first, last) != 0) return -1;
  const int offset = workspace.i(ix(first + 5));
  const int stride = workspace.i(ix(first + 6));
  const int n = workspace.i(ix(first + 7));
  if (offset < 8 || stride < 3 || n < 0 || n > kMaxPeaks ||
      static_cast<long long>(offset) + static_cast<long long>(n) * stride > last - first + 1) {
    report_corrupted(39);
    return -1;
  }
  peaklist.npeak = n;
  for (int p = 1; p <= n; ++p) {
    const std::size_t w = ix(first + offset + (p - 1) * stride);
    peaklist.peak_tth[ix(p)] = workspace.r(w);
    peaklist.peak_height[ix(p)] = workspace.r(w + 1);
    peaklist.peak_fwhm[ix(p)] = workspace.r(w + 2);
    if (five && stride >= 5) {
      peaklist.peak_asym[ix(p)] = workspace.r(w + 3);
      peaklist.peak_flag[ix(p)] = static_cast<std::int32_t>(std::lround(workspace.r(w + 4)));
    }
  }
  return 0;
}

}  // namespace

int store_peak_list_3() { return store_peaks(3); }
int store_peak_list_5() { return store_peaks(5); }
int load_peak_list_3() { return load_peaks(false); }
int load_peak_list_5() { return load_peaks(true); }

// ---------------------------------------------------------------- list 31

int restraint_record_length(const RestrList& r, int w) {
  if (w < 1 || w + 3 > kRestraintWords) return 0;
  const long kind = std::lround(r.words[ix(w)]);
  const long n = std::lround(r.words[ix(w + 1)]);
  switch (kind) {
    case 1:
      return 6;
    case 2:
      return 7;
    case 3:
      return n >= 0 ? static_cast<int>(n) + 4 : 0;
    case 4: {
      const long m = std::lround(r.words[ix(w + 3)]);
      return n >= 0 && m >= 0 ? static_cast<int>(n + m) + 4 : 0;
    }
    default:
      return 0;
  }
}

int restraint_words_used(const RestrList& r) {
  int w = 1;
  for (int k = 0; k < r.count; ++k) {
    const int len = restraint_record_length(r, w);
    if (len <= 0 || w + len - 1 > kRestraintWords) return -1;
    w += len;
  }
  return w - 1;
}

int store_restraint_list() {
  call_link(storelinks.gather_constraint_groups);
  const int length = restraint_words_used(restrlist);
  if (restrlist.count < 0 || length < 0) {
    report_error(" A restraint record of an unknown kind: restraints not stored");
    return -1;
  }
  std::size_t total = 8 + ix(length);
  for (const auto& g : constraintgroups.groups) total += 1 + g.size();
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(ix(base) + total);
  put_list_head(workspace, base, 31);
  workspace.r(ix(base + 5)) = static_cast<float>(length);
  workspace.r(ix(base + 6)) = static_cast<float>(restrlist.count);
  workspace.r(ix(base + 7)) = static_cast<float>(constraintgroups.groups.size());
  std::size_t w = ix(base + 8);
  for (int k = 1; k <= length; ++k) workspace.r(w++) = restrlist.words[ix(k)];
  for (const auto& g : constraintgroups.groups) {
    workspace.r(w++) = static_cast<float>(g.size());
    for (std::int32_t atom : g) workspace.r(w++) = static_cast<float>(atom);
  }
  return store_put_list(31, static_cast<int>(total));
}

int load_restraint_list() {
  int count = 0, first = 0, last = 0;
  if (store_load_list(31, count, first, last) != 0) return -1;
  const int length = real_to_count(workspace.r(ix(first + 5)));
  const int records = static_cast<int>(std::lround(workspace.r(ix(first + 6))));
  const int groups = static_cast<int>(std::lround(workspace.r(ix(first + 7))));
  const int size = last - first + 1;
  if (length < 0 || length > kRestraintWords || records < 0 || groups < 0 || 8 + length > size) {
    report_corrupted(31);
    return -1;
  }
  ConstraintGroups loaded;
  int w = first + 8 + length;
  for (int g = 0; g < groups; ++g) {
    const long n = w <= last ? std::lround(workspace.r(ix(w))) : -1;
    if (n < 0 || w + n > last) {
      report_corrupted(31);
      return -1;
    }
    std::vector<std::int32_t> atoms;
    for (long k = 1; k <= n; ++k) atoms.push_back(static_cast<std::int32_t>(std::lround(workspace.r(ix(w + k)))));
    loaded.groups.push_back(std::move(atoms));
    w += static_cast<int>(n) + 1;
  }
  restrlist.count = records;
  for (int k = 1; k <= length; ++k) restrlist.words[ix(k)] = workspace.r(ix(first + 7 + k));
  constraintgroups = std::move(loaded);
  call_link(storelinks.restore_constraint_groups);
  return 0;
}

// ---------------------------------------------------------------- list 13
//
// Layout: list head; 6 the integer 13 (where the item words begin, counted
// from word 1 less one); 7 a setting word; 8 the item count c; 9 a word;
// 10 a rounded real; 11 a word; 12 the parameters-saved switch; 13.. the c
// items; three further words; the number of background points (real) and
// the points as (2-theta, intensity) pairs; the first word of `rietctl`.
// Then the phase sections in phase order, each its words, the 80-character
// title as twenty words and, last, the section's own length, so that the
// sections are found from the end of the list backwards.

namespace {

std::vector<std::int32_t> rietveld_common_words() {
  const RietveldCommon& c = rietcommon;
  Image head(12);
  head.head(13);
  head[6] = 13;
  head[7] = c.setting7;
  head[8] = static_cast<std::int32_t>(c.items.size());
  head[9] = c.word9;
  head[10] = static_cast<std::int32_t>(std::lround(c.real10));
  head[11] = c.word11;
  head[12] = c.params_saved;
  std::vector<std::int32_t> w = head.w;
  w.insert(w.end(), c.items.begin(), c.items.end());
  w.insert(w.end(), c.further.begin(), c.further.end());
  const std::size_t nb = std::min(c.back_tth.size(), c.back_int.size());
  w.push_back(bits(static_cast<float>(nb)));
  for (std::size_t k = 0; k < nb; ++k) {
    w.push_back(bits(c.back_tth[k]));
    w.push_back(bits(c.back_int[k]));
  }
  w.push_back(c.rietctl_first);
  return w;
}

std::vector<std::int32_t> rietveld_section_words(const RietveldPhase& p) {
  std::vector<std::int32_t> w = p.words;
  const std::string title = ff::pad(p.title, 80);
  std::int32_t t[20];
  std::memcpy(t, title.data(), 80);
  w.insert(w.end(), t, t + 20);
  w.push_back(static_cast<std::int32_t>(w.size() + 1));
  return w;
}

// Splits a stored list 13 into its common part and its phase sections.
bool split_rietveld_image(const std::vector<std::int32_t>& img, std::size_t& common_length,
                          std::vector<std::pair<std::size_t, std::size_t>>& sections) {
  if (img.size() < 17) return false;
  const long long c = img[7];
  if (img[5] != 13 || c < 0 || 12 + c + 4 > static_cast<long long>(img.size())) return false;
  const std::size_t nb_at = ix(12 + c + 3);
  const long long nb = std::lround(real(img[nb_at]));
  if (nb < 0) return false;
  const long long common = 12 + c + 3 + 1 + 2 * nb + 1;
  if (common > static_cast<long long>(img.size())) return false;
  common_length = ix(common);
  sections.clear();
  std::size_t end = img.size();
  while (end > common_length) {
    const long long len = img[end - 1];
    if (len < 21 || static_cast<long long>(end - common_length) < len) return false;
    sections.insert(sections.begin(), {end - ix(len), ix(len)});
    end -= ix(len);
  }
  return true;
}

int fetch_rietveld_image(std::vector<std::int32_t>& img) {
  wsptr.free_ptr = wsptr.base;
  int count = 0, first = 0, last = 0;
  if (store_load_list(13, count, first, last) != 0) return -1;
  img.assign(workspace.at(ix(first)), workspace.at(ix(last + 1)));
  return 0;
}

}  // namespace

int store_rietveld_list(int k) {
  if (k < 1 || k > 10) {
    report_error(" Phase" + ff::i(k, 4) + " of the Rietveld parameters list does not exist");
    return -1;
  }
  if (storelinks.gather_rietveld) storelinks.gather_rietveld(k);
  if (rietphases.size() <= ix(k)) rietphases.resize(ix(k + 1));
  std::vector<std::int32_t> img;
  if (k == 1) {
    img = rietveld_common_words();
  } else {
    // The common part and the sections of the earlier phases come from the
    // stored list.
    std::vector<std::int32_t> old;
    std::size_t common = 0;
    std::vector<std::pair<std::size_t, std::size_t>> sections;
    if (fetch_rietveld_image(old) != 0) return -1;
    if (!split_rietveld_image(old, common, sections)) {
      report_corrupted(13);
      return -1;
    }
    if (sections.size() < ix(k - 1)) {
      report_error(" Phase" + ff::i(k - 1, 4) + " is not in the Rietveld parameters list");
      return -1;
    }
    img.assign(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(common));
    for (int p = 0; p < k - 1; ++p) {
      auto [at, len] = sections[ix(p)];
      img.insert(img.end(), old.begin() + static_cast<std::ptrdiff_t>(at),
                 old.begin() + static_cast<std::ptrdiff_t>(at + len));
    }
  }
  const std::vector<std::int32_t> section = rietveld_section_words(rietphases[ix(k)]);
  img.insert(img.end(), section.begin(), section.end());
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(ix(base) + img.size());
  std::memcpy(workspace.at(ix(base)), img.data(), 4 * img.size());
  return store_put_list(13, static_cast<int>(img.size()));
}

int load_rietveld_list(int k) {
  std::vector<std::int32_t> img;
  if (fetch_rietveld_image(img) != 0) return -1;
  std::size_t common = 0;
  std::vector<std::pair<std::size_t, std::size_t>> sections;
  if (!split_rietveld_image(img, common, sections)) {
    report_corrupted(13);
    return -1;
  }
  if (k < 1 || sections.size() < ix(k)) {
    report_error(" Phase" + ff::i(k, 4) + " is not in the Rietveld parameters list");
    return -1;
  }
  RietveldCommon& c = rietcommon;
  c.setting7 = img[6];
  c.items.assign(img.begin() + 12, img.begin() + 12 + img[7]);
  c.word9 = img[8];
  c.real10 = static_cast<float>(img[9]);
  c.word11 = img[10];
  c.params_saved = img[11];
  std::size_t w = ix(12 + img[7]);
  for (int f = 0; f < 3; ++f) c.further[ix(f)] = img[w++];
  const std::size_t nb = ix(std::lround(real(img[w++])));
  c.back_tth.resize(nb);
  c.back_int.resize(nb);
  for (std::size_t p = 0; p < nb; ++p) {
    c.back_tth[p] = real(img[w++]);
    c.back_int[p] = real(img[w++]);
  }
  c.rietctl_first = img[w];
  auto [at, len] = sections[ix(k - 1)];
  if (rietphases.size() <= ix(k)) rietphases.resize(ix(k + 1));
  RietveldPhase& p = rietphases[ix(k)];
  p.words.assign(img.begin() + static_cast<std::ptrdiff_t>(at),
                 img.begin() + static_cast<std::ptrdiff_t>(at + len - 21));
  p.title.assign(reinterpret_cast<const char*>(img.data() + at + len - 21), 80);
  if (storelinks.restore_rietveld) storelinks.restore_rietveld(k);
  return 0;
}

}  // namespace pulx
