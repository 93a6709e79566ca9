#include "store/phasing_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "store/disc_routines.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx {

InvCount invcount;
void reset_invcount() { invcount = InvCount{}; }

namespace {

constexpr int kInvariantHead = 19;
constexpr int kPhaseSetTables = 15;  // offset of the per-set tables from word 1
constexpr int kDescriptors = 11;

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

void report_corrupted(int t) {
  listing_blank();
  listing_blank();
  listing_line(" requested list" + ff::i(t, 4) + " has been corrupted");
  report_absent_list(t);
}

void report_short_array(int t, long long needed, std::size_t held) {
  report_error(" List" + ff::i(t, 4) + " needs" + ff::i(needed, 9) + " words; the array holds" +
               ff::i(static_cast<long long>(held), 9));
}

}  // namespace

bool invariant_list_words(int t, int& s, int& a) {
  if (!((t >= 8 && t <= 12) || (t >= 18 && t <= 33))) return false;
  if (t == 9) {
    s = 1, a = 3;
  } else if (t >= 19 && t <= 21) {
    s = 3, a = 7;
  } else if (t == 22) {
    s = 1, a = 1;
  } else {
    s = 3, a = 3;
  }
  return true;
}

int store_invariant_list(int mode, int t, int r, int c1, int c2, int c3, int c4,
                         std::span<const std::int32_t> relations) {
  int s = 0, a = 0;
  if (!invariant_list_words(t, s, a)) {
    report_error(ff::i(t, 7) + " is not a valid list type");
    return -1;
  }
  if (r < 0) {
    report_error(" A negative number of relations" + ff::i(r, 9) + " for list" + ff::i(t, 4));
    return -1;
  }
  const long long needed = static_cast<long long>(r) * a - (a - s);
  if (mode >= 0 && r > 0 && static_cast<long long>(relations.size()) < needed) {
    report_short_array(t, needed, relations.size());
    return -1;
  }
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(ix(base + kInvariantHead + s));
  put_list_head(workspace, base, t);
  const float head[] = {static_cast<float>(s), static_cast<float>(a), 19.0f, static_cast<float>(r),
                        static_cast<float>(c1), static_cast<float>(c2), static_cast<float>(c3),
                        static_cast<float>(c4)};
  for (int k = 0; k < 14; ++k) workspace.r(ix(base + 5 + k)) = k < 8 ? head[k] : 0.0f;
  const long long size = kInvariantHead + (static_cast<long long>(r) + 1) * s;
  if (size > INT32_MAX / 2) {
    report_error(" List" + ff::i(t, 4) + " is too long to be stored");
    return -1;
  }
  int start = 0;
  if (store_write_list_head(t, static_cast<int>(size), base, kInvariantHead, kInvariantHead, start) != 0)
    return -1;
  int status = 0;
  if (mode >= 0 && r > 0) {
    // The records, s words of each slot, written in chunks.
    const int chunk_records = std::max(1, 4096 / s);
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(chunk_records) * s);
    int cursor = start + kInvariantHead;
    for (int first = 0; first < r && status == 0; first += chunk_records) {
      const int n = std::min(chunk_records, r - first);
      for (int i = 0; i < n; ++i)
        std::copy_n(relations.begin() + static_cast<std::ptrdiff_t>(first + i) * a, s,
                    buffer.begin() + static_cast<std::ptrdiff_t>(i) * s);
      status = put_words(cursor, buffer.data(), n * s);
      cursor += n * s;
    }
  }
  if (flush_buffers() != 0) status = -1;
  return status;
}

int read_invariant_list(int mode, int t, int& r, int& c1, int& c2, int& c3, int& c4,
                        std::span<std::int32_t> relations) {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  DirEntry e = store_entry(t);
  int count = 0, length = 0;
  if (store_fetch_list(t, count, base, length) != 0) return -1;
  const int s = real_to_count(workspace.r(ix(base + 5)));
  const int a = real_to_count(workspace.r(ix(base + 6)));
  const int hl = real_to_count(workspace.r(ix(base + 7)));
  const int n = real_to_count(workspace.r(ix(base + 8)));
  if (s < 1 || a < s || hl < kInvariantHead || n < 0 ||
      static_cast<long long>(hl) + static_cast<long long>(n) * s > e.allocated) {
    report_corrupted(t);
    return -1;
  }
  {
    // The record and slot lengths are those of the type, and the four
    // counts of the writer's caller are whole counts a stage can loop
    // over (a damaged one was taken as a loop bound or a table size).
    int ts = 0, ta = 0;
    bool sound = invariant_list_words(t, ts, ta) && s == ts && a == ta;
    for (int k = 9; k <= 12; ++k) {
      const float v = workspace.r(ix(base + k));
      sound = sound && std::fabs(v) <= 1.0e7f && v == std::trunc(v);
    }
    if (!sound) {
      report_damaged_list(t, "its record length or one of its counts is out of range.");
      return -1;
    }
  }
  if (mode >= 0 && n > 0) {
    const long long needed = static_cast<long long>(n) * a - (a - s);
    if (static_cast<long long>(relations.size()) < needed) {
      report_short_array(t, needed, relations.size());
      return -1;
    }
  }
  r = n;
  c1 = real_to_count(workspace.r(ix(base + 9)));
  c2 = real_to_count(workspace.r(ix(base + 10)));
  c3 = real_to_count(workspace.r(ix(base + 11)));
  c4 = real_to_count(workspace.r(ix(base + 12)));
  if (mode < 0 || n == 0) return 0;
  wsptr.free_ptr = base + hl + s;
  const int chunk_records = std::max(1, 4096 / s);
  std::vector<std::int32_t> buffer(static_cast<std::size_t>(chunk_records) * s);
  int cursor = e.start + hl;
  for (int first = 0; first < n; first += chunk_records) {
    const int m = std::min(chunk_records, n - first);
    if (get_words(cursor, buffer.data(), m * s) != 0) return -1;
    for (int i = 0; i < m; ++i)
      std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(i) * s, s,
                  relations.begin() + static_cast<std::ptrdiff_t>(first + i) * a);
    cursor += m * s;
  }
  return 0;
}

// ---- list 16 ----

std::int32_t pack_phase_word(float weight, int code) {
  const double w = std::min(static_cast<double>(weight), 1.0);
  return static_cast<std::int32_t>(std::lround(w * 1000000.0) * 512 + code);
}

void unpack_phase_word(std::int32_t word, float& weight, int& code) {
  // Floor division keeps code in 0..511 and the weight exact even for a
  // negative weight (where truncation would not).
  std::int32_t q = word / 512;
  if (word % 512 < 0) --q;
  code = word - 512 * q;
  weight = static_cast<float>(q) / 1000000.0f;
}

namespace {

PhaseSetCursor& psc() { return listcur.phase_sets; }

// Points the cursor at list 16: its head of `head_length` words at
// workspace index `base`, the record buffer after it, and the records of
// the sets (descriptors then phase words) from word `first_record`.
void set_phase_set_cursor(int first_record, int record_length, int descriptors, int word7,
                          int phases, int head_length, int base, int sets) {
  PhaseSetCursor& c = psc();
  c = PhaseSetCursor{};
  c.first_record = first_record;
  c.record_length = record_length;
  c.descriptors = descriptors;
  c.word7 = word7;
  c.phases = phases;
  c.head_length = head_length;
  c.head_index = base;
  c.buffer_index = base + head_length;
  c.phase_index = base + head_length + descriptors;
  c.sets = sets;
}

bool phase_set_ready(int k) {
  const PhaseSetCursor& c = psc();
  if (c.first_record <= 0) {
    report_error(" The sets of phases list has not been created or read");
    return false;
  }
  if (k < 1 || k > c.sets) {
    report_error(" Set of phases" + ff::i(k, 6) + " does not exist: the list holds" + ff::i(c.sets, 6) + " sets");
    return false;
  }
  return true;
}

}  // namespace

int create_phase_sets_list(int n_sets) {
  const int m = invcount.nr;
  if (n_sets < 0 || m < 0) {
    report_error(" Sets of phases list for" + ff::i(n_sets, 6) + " sets of" + ff::i(m, 6) + " phases");
    return -1;
  }
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  const int h = kPhaseSetTables + 2 * n_sets;
  const int r = kDescriptors + m;
  const long long size = h + static_cast<long long>(n_sets) * r;
  if (size > INT32_MAX / 2) {
    report_error(" The sets of phases list is too long to be stored");
    return -1;
  }
  workspace.reserve_words(ix(base + h + r));
  put_list_head(workspace, base, 16);
  for (int k = 6; k <= h; ++k) workspace.i(ix(base + k - 1)) = 0;
  workspace.r(ix(base + 5)) = 11.0f;
  workspace.r(ix(base + 6)) = 1.0f;
  workspace.r(ix(base + 7)) = static_cast<float>(m);
  workspace.r(ix(base + 8)) = 15.0f;
  workspace.r(ix(base + 9)) = static_cast<float>(h);
  workspace.r(ix(base + 10)) = static_cast<float>(n_sets);
  int start = 0;
  if (store_write_list_head(16, static_cast<int>(size), base, h, h, start) != 0) return -1;
  set_phase_set_cursor(start + h, r, kDescriptors, 1, m, h, base, n_sets);
  // Every set starts empty: descriptors and phase words 0.
  int status = 0;
  std::vector<std::int32_t> zeros(static_cast<std::size_t>(r) * std::min(n_sets, 64), 0);
  for (int k = 0; k < n_sets && status == 0; k += 64) {
    const int n = std::min(64, n_sets - k);
    status = put_words(psc().first_record + k * r, zeros.data(), n * r);
  }
  if (flush_buffers() != 0) status = -1;
  return status;
}

int put_phase_set(int k, std::span<const std::int32_t> descriptors, std::span<float> weights,
                  std::span<const std::int32_t> codes) {
  if (!phase_set_ready(k)) return -1;
  const PhaseSetCursor& c = psc();
  if (descriptors.size() < ix(c.descriptors) || weights.size() < ix(c.phases) || codes.size() < ix(c.phases)) {
    report_error(" Set of phases" + ff::i(k, 6) + ": fewer values than the" + ff::i(c.phases, 6) + " phases");
    return -1;
  }
  for (int j = 0; j < c.phases; ++j) {
    if (codes[ix(j)] < 0 || codes[ix(j)] > 511) {
      report_error(" Phase code" + ff::i(codes[ix(j)], 8) + " of set" + ff::i(k, 6) + " is outside 0 to 511");
      return -1;
    }
  }
  std::vector<std::int32_t> record(ix(c.record_length));
  std::copy_n(descriptors.begin(), c.descriptors, record.begin());
  for (int j = 0; j < c.phases; ++j) {
    if (weights[ix(j)] > 1.0f) weights[ix(j)] = 1.0f;
    record[ix(c.descriptors + j)] = pack_phase_word(weights[ix(j)], codes[ix(j)]);
  }
  int status = put_words(c.first_record + (k - 1) * c.record_length, record.data(), c.record_length);
  if (flush_buffers() != 0) status = -1;
  return status;
}

int get_phase_set(int k, std::span<std::int32_t> descriptors, std::span<float> weights,
                  std::span<std::int32_t> codes) {
  if (!phase_set_ready(k)) return -1;
  const PhaseSetCursor& c = psc();
  if (descriptors.size() < ix(c.descriptors) || weights.size() < ix(c.phases) || codes.size() < ix(c.phases)) {
    report_error(" Set of phases" + ff::i(k, 6) + ": fewer places than the" + ff::i(c.phases, 6) + " phases");
    return -1;
  }
  std::vector<std::int32_t> record(ix(c.record_length));
  if (get_words(c.first_record + (k - 1) * c.record_length, record.data(), c.record_length) != 0) return -1;
  std::copy_n(record.begin(), c.descriptors, descriptors.begin());
  for (int j = 0; j < c.phases; ++j) {
    int code = 0;
    unpack_phase_word(record[ix(c.descriptors + j)], weights[ix(j)], code);
    codes[ix(j)] = code;
  }
  return 0;
}

int update_phase_sets_head(std::span<const std::int32_t> a, std::span<const std::int32_t> b, int n) {
  const int base = wsptr.free_ptr;
  psc().head_index = base;
  DirEntry e = store_entry(16);
  int count = 0, length = 0;
  if (store_fetch_list(16, count, base, length) != 0) return -1;
  const int h = real_to_count(workspace.r(ix(base + 9)));
  const long long sets = (static_cast<long long>(h) - kPhaseSetTables) / 2;
  if (h < kPhaseSetTables || h > e.allocated) {
    report_corrupted(16);
    return -1;
  }
  if (n < 0 || n > sets || a.size() < ix(n) || b.size() < ix(n)) {
    report_error(" The sets of phases list has room for" + ff::i(static_cast<int>(sets), 6) + " sets, not" + ff::i(n, 6));
    return -1;
  }
  workspace.r(ix(base + 10)) = static_cast<float>(n);
  std::copy_n(a.begin(), n, workspace.at(ix(base + kPhaseSetTables)));
  std::copy_n(b.begin(), n, workspace.at(ix(base + kPhaseSetTables + n)));
  int status = put_workspace_words(e.start, base, h);
  if (flush_buffers() != 0) status = -1;
  return status;
}

int put_phase_set_info(std::span<const std::int32_t> a, std::span<const std::int32_t> b, int n) {
  wsptr.free_ptr = wsptr.base;
  return update_phase_sets_head(a, b, n);
}

int read_phase_sets(std::span<std::int32_t> a, std::span<std::int32_t> b, int& n) {
  const int base = wsptr.free_ptr;
  DirEntry e = store_entry(16);
  int count = 0, length = 0;
  if (store_fetch_list(16, count, base, length) != 0) return -1;
  const int desc = real_to_count(workspace.r(ix(base + 5)));
  const int word7 = real_to_count(workspace.r(ix(base + 6)));
  const int m = real_to_count(workspace.r(ix(base + 7)));
  const int offset = real_to_count(workspace.r(ix(base + 8)));
  const int h = real_to_count(workspace.r(ix(base + 9)));
  const int entries = real_to_count(workspace.r(ix(base + 10)));
  const long long sets = (static_cast<long long>(h) - kPhaseSetTables) / 2;
  const long long r = static_cast<long long>(word7) * m + desc;
  // Words 6, 7 and 9 are fixed by the layout (11 descriptors, one word per
  // phase, the tables at word 16): a record length built from a damaged
  // word 7 read the phases past the record.
  if (desc != kDescriptors || word7 != 1 || m < 0 || offset != kPhaseSetTables || h < kPhaseSetTables ||
      entries < 0 || entries > sets ||
      static_cast<long long>(offset) + 2LL * entries > h || static_cast<long long>(h) + sets * r > e.allocated) {
    report_corrupted(16);
    return -1;
  }
  if (a.size() < ix(entries) || b.size() < ix(entries)) {
    report_short_array(16, entries, std::min(a.size(), b.size()));
    return -1;
  }
  n = entries;
  std::copy_n(workspace.at(ix(base + offset)), n, a.begin());
  std::copy_n(workspace.at(ix(base + offset + n)), n, b.begin());
  set_phase_set_cursor(e.start + h, static_cast<int>(r), desc, word7, m, h, base, static_cast<int>(sets));
  return 0;
}

int load_phase_sets(std::span<std::int32_t> a, std::span<std::int32_t> b, int& n) {
  wsptr.free_ptr = wsptr.base;
  return read_phase_sets(a, b, n);
}

// ---- list 19 ----

int store_normalisation_list(const std::array<std::int32_t, 12>& ints, float x, float y) {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(ix(base + 19));
  put_list_head(workspace, base, 19);
  workspace.r(ix(base + 5)) = x;
  workspace.r(ix(base + 6)) = y;
  for (int k = 0; k < 12; ++k) workspace.r(ix(base + 7 + k)) = static_cast<float>(ints[ix(k)]);
  workspace.r(ix(base + 19)) = 0.0f;
  return store_put_list(19, 20);
}

int load_normalisation_list(std::array<std::int32_t, 12>& ints, float& x, float& y) {
  if (!store_entry(19).present()) return 0;
  wsptr.free_ptr = wsptr.base;
  int count = 0, first = 0, last = 0;
  if (store_load_list(19, count, first, last) != 0) return -1;
  x = workspace.r(ix(first + 5));
  y = workspace.r(ix(first + 6));
  for (int k = 0; k < 12; ++k) ints[ix(k)] = static_cast<std::int32_t>(workspace.r(ix(first + 7 + k)));
  return 1;
}

}  // namespace pulx
