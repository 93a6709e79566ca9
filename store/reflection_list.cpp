/*
 * Keeps the reflections as list 7 of the structure store: packs them into fixed seven-word
 * records, writes them behind a head of run settings, and reads them back one at a time with
 * checks. The settings travel through reflhead, which the gather link fills before a write and the
 * restore link takes over after an open. Writing and reading share one cursor, so a new store or
 * open ends the pass under way. open_reflection_list must succeed before next_reflection is
 * called. Head words can be changed later in place, without rewriting the records.
 */
#include "store/reflection_list.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "store/disc_routines.h"
#include "store/typed_lists.h"
#include "store/words.h"
#include "store/workspace.h"

namespace pulx {

ReflHead reflhead{};
ReflLinks refllinks{};

void reset_reflhead() { reflhead = ReflHead{}; }

namespace {

std::size_t ux(int k) { return static_cast<std::size_t>(k); }

// The list-7 cursor of `listcur` (kept here with the packing constants).
struct ReflCursor {
  // next_write, next_read and start are word positions in the store; buffer, buffer2 and
  // head_index are positions in the workspace.
  std::int32_t next_write = 0, next_read = 0, start = 0;
  std::int32_t buffer2 = 0, buffer = 0;
  std::int32_t record_length = kReflRecord, head_word6 = kReflRecord;
  std::int32_t nref = 0, nref_copy = 0, head_length = kReflHead, head_index = 0;
  std::int32_t pack21 = kReflFlagUnit, pack14 = kReflPackH, pack7 = kReflPackK;
  std::int32_t read_count = 0;
  std::int32_t hmax = 0, kmax = 0, lmax = 0;  // the head's index limits
};
ReflCursor cursor;

// One value in 0.001 units, truncated toward zero, capped at +-32767.
std::int32_t thousandths(float v) {
  const float p = 1000.0f * v;
  // The cap stays below 32768, so the magnitude of the second value cannot spill into the part
  // that pack_column_pair multiplies by 32768. Testing before the cast also keeps large values
  // within integer range.
  if (p >= 32767.0f) return 32767;
  if (p <= -32767.0f) return -32767;
  return static_cast<std::int32_t>(p);
}

}  // namespace

bool pack_reflection_indices(int h, int k, int l, int flags, std::int32_t& word) {
  if (h < -64 || h > 63 || k < -64 || k > 63 || l < -64 || l > 63) {
    report_error(" Reflection" + ff::i(h, 5) + ff::i(k, 5) + ff::i(l, 5) +
                 ": indices outside -64..63 cannot be stored in the reflections list");
    return false;
  }
  // With 64 added each index fits seven bits, 0 to 127, so the fields cannot overlap: 1, 2, 3
  // without flags gives 65*16384 + 66*128 + 67 = 1073475.
  word = (h + 64) * kReflPackH + (k + 64) * kReflPackK + (l + 64) + flags * kReflFlagUnit;
  return true;
}

void unpack_reflection_indices(std::int32_t word, int& h, int& k, int& l) {
  // The remainder drops the flags. For 1073475 the divisions below then give 65, 66 and 67, which
  // become 1, 2 and 3.
  const std::int32_t w = word % kReflFlagUnit;
  h = w / kReflPackH - 64;
  k = (w % kReflPackH) / kReflPackK - 64;
  l = w % kReflPackK - 64;
}

// p = s1 32768 + |s2| as a real, exactly the stored form for values that
// are not negative.  A negative s1 keeps its sign through the floor of the
// decoding; a negative s2 adds one half (kept while |p| < 2^23).
float pack_column_pair(float column6, float column5) {
  const std::int32_t s1 = thousandths(column6);
  const std::int32_t s2 = thousandths(column5);
  // Columns 0.1 and -0.25 become 100 and -250 and are stored as 100*32768 + 250 + 0.5 = 3277050.5.
  const double p = static_cast<double>(s1) * 32768.0 + std::abs(s2) + (s2 < 0 ? 0.5 : 0.0);
  return static_cast<float>(p);
}

void unpack_column_pair(float packed, float& column6, float& column5) {
  const double p = packed;
  const double whole = std::floor(p);
  // The half marks a negative second value: 3277050.5 splits into 100 and 250 with the mark set,
  // and returns 0.1 and -0.25.
  const bool neg2 = p - whole >= 0.25;
  // Rounding down matters when the first value is negative: -100 and 250 are stored as -3276550,
  // and only the floor gives -100 back with remainder 250.
  const double s1 = std::floor(whole / 32768.0);
  const double s2 = whole - s1 * 32768.0;
  column6 = static_cast<float>(s1) * 0.001f;
  column5 = static_cast<float>(neg2 ? -s2 : s2) * 0.001f;
}

int store_reflection_list(int nref, int pt_flag, std::int32_t value, const ReflColumns& c) {
  if (nref < 0) nref = 0;
  const std::size_t need = ux(nref);
  // The columns are checked before reflhead or the store is touched, so a short column fails
  // without changing either.
  if (c.col1.size() < need || c.col2.size() < need || c.col3.size() < need || c.col4.size() < need ||
      c.col5.size() < need || c.col6.size() < need || c.col8.size() < need || c.col10.size() < need) {
    report_error(" The reflection columns do not hold" + ff::i(nref, 6) + " reflections for list 7");
    return -1;
  }
  // Gathering comes first, because the count, flag and value given by the caller must replace
  // whatever the link puts into those fields.
  if (refllinks.gather_head) refllinks.gather_head();
  ReflHead& h = reflhead;
  h.nref = nref;
  h.pt_flag = pt_flag;
  h.value = value;
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(ux(base + kReflHead + 2 * kReflRecord));
  // Clearing the head keeps old workspace contents out of the words that are not set below.
  std::fill(workspace.at(ux(base)), workspace.at(ux(base + kReflHead)), 0);
  put_list_head(workspace, base, 7);
  auto R = [&](int word) { return workspace.r(ux(base + word - 1)); };
  auto I = [&](int word) -> std::int32_t& { return workspace.i(ux(base + word - 1)); };
  // Words 6, 7, 8 and 10 are what open_reflection_list checks against the allocated length; words
  // 7 and 10 must equal the record and head constants or the list is refused.
  R(6) = 7.0f;
  R(7) = 7.0f;
  R(8) = static_cast<float>(nref);
  R(9) = 0.0f;
  R(10) = 35.0f;
  R(11) = static_cast<float>(h.hmax);
  R(12) = static_cast<float>(h.kmax);
  R(13) = static_cast<float>(h.lmax);
  R(16) = static_cast<float>(h.fragment_info);
  R(17) = static_cast<float>(h.reference_switch);
  I(18) = h.data_words[0];
  I(19) = h.data_words[1];
  R(20) = static_cast<float>(h.refl_count_word);
  R(21) = static_cast<float>(h.refl_count_word2);
  I(22) = h.content_ratio[0];
  I(23) = h.content_ratio[1];
  R(24) = static_cast<float>(h.jobopts_flag);
  R(25) = static_cast<float>(pt_flag);
  I(26) = value;
  I(27) = h.jobopts_word;
  I(28) = h.data_word28;
  I(29) = h.data_word29;
  R(30) = h.wavelength;
  R(31) = h.profile[0];
  R(32) = h.profile[1];
  R(33) = static_cast<float>(h.datamode);
  R(34) = static_cast<float>(h.data_int34);
  I(35) = h.data_word35;
  // The 42 is the 35-word head plus the 7-word closing record, so two reflections need 56 words.
  const int size = kReflRecord * nref + 42;
  int start = 0;
  if (store_write_list_head(7, size, base, kReflHead, kReflHead, start) != 0) return -1;
  // The read position and index limits stay zero here, so the list has to be opened before its
  // records are read.
  cursor = ReflCursor{};
  cursor.start = start;
  cursor.next_write = start + kReflHead;
  cursor.head_index = base;
  cursor.buffer = base + kReflHead;
  cursor.buffer2 = cursor.buffer;
  wsptr.free_ptr = cursor.buffer + kReflRecord;
  cursor.nref = cursor.nref_copy = nref;
  // Records in chunks; the closing record keeps the last reflection's
  // words 2-7, as the record buffer holds them.
  constexpr int kChunk = 512;
  std::vector<std::int32_t> buf(ux(kChunk * kReflRecord));
  std::int32_t last[kReflRecord] = {0, 0, 0, 0, 0, 0, 0};
  int status = 0;
  // The bound includes nref because the closing record is written as one more row: 1000
  // reflections make 1001 records, in chunks of 512 and 489.
  for (int i = 0; i <= nref && status == 0;) {
    const int m = std::min(kChunk, nref + 1 - i);
    for (int q = 0; q < m; ++q) {
      std::int32_t* rec = buf.data() + ux(q * kReflRecord);
      const int row = i + q;
      if (row < nref) {
        rec[0] = c.col1[ux(row)];
        rec[1] = c.col2[ux(row)];
        rec[2] = c.col3[ux(row)];
        rec[3] = real_to_word(pack_column_pair(c.col6[ux(row)], c.col5[ux(row)]));
        rec[4] = c.col4[ux(row)];
        rec[5] = c.col8[ux(row)];
        rec[6] = c.col10[ux(row)];
        std::memcpy(last, rec, sizeof last);
      } else {
        // With no reflections, last is still all zeros and the closing record holds only its
        // marker.
        std::memcpy(rec, last, sizeof last);
        rec[0] = 11111;
      }
    }
    status = put_words(cursor.next_write, buf.data(), m * kReflRecord);
    cursor.next_write += m * kReflRecord;
    i += m;
  }
  std::memcpy(workspace.at(ux(cursor.buffer)), last, sizeof last);
  workspace.i(ux(cursor.buffer)) = 11111;
  // The flush runs even after a failed write, and its own failure also makes the result -1.
  if (flush_buffers() != 0) status = -1;
  return status;
}

int store_reflection_list(int nref, int pt_flag, std::int32_t value) {
  ReflColumns c;
  if (!refllinks.columns || !refllinks.columns(c)) {
    report_error(" The reflection columns are not available: list 7 cannot be stored");
    return -1;
  }
  return store_reflection_list(nref, pt_flag, value, c);
}

int open_reflection_list(int& nref, int& w20, int& w21, int& pt_flag, std::int32_t& value) {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  // Until the checks below pass, start stays 0, which makes next_reflection refuse to read after a
  // failed open.
  cursor = ReflCursor{};
  const DirEntry e = store_entry(7);
  int count = 0, length = 0;
  if (store_fetch_list(7, count, base, length) != 0) return -1;
  auto R = [&](int word) { return workspace.r(ux(base + word - 1)); };
  auto I = [&](int word) { return workspace.i(ux(base + word - 1)); };
  const int head_length = real_to_count(R(10));
  const int record_length = real_to_count(R(7));
  const int n = real_to_count(R(8));
  const int second = real_to_count(R(6));
  // The sum uses 64 bits so that a damaged count cannot overflow and slip past the length test; n
  // + 1 allows for the closing record.
  if (head_length != kReflHead || record_length != kReflRecord || n < 0 || second < 0 || second > 1000000 ||
      static_cast<long long>(head_length) + static_cast<long long>(record_length) * (n + 1) > e.allocated) {
    report_damaged_list(7, "its head does not match its length.");
    return -1;
  }
  // The index limits bound every reflection's indices (and the packing
  // holds -64..63).
  for (int k = 11; k <= 13; ++k) {
    if (real_to_count(R(k)) < 0 || real_to_count(R(k)) > 64) {
      report_damaged_list(7, "its index limits are out of range.");
      return -1;
    }
  }
  {
    // The head's counts and flags are integers a stage loops over or
    // compares; its reals (B and scale, the content ratios, the
    // wavelength, the profile terms, the overlap tolerance) are finite.
    bool sound = true;
    for (int k : {16, 17, 20, 21, 24, 25, 33, 34}) sound = sound && std::abs(static_cast<long long>(real_to_count(R(k)))) <= 1000000;
    for (int k : {18, 19, 22, 23, 30, 31, 32, 35}) sound = sound && std::isfinite(word_to_real(I(k)));
    if (!sound) {
      report_damaged_list(7, "a count, a flag or a real of its head is out of range.");
      return -1;
    }
  }
  // reflhead is filled only after the checks have passed, so a refused list leaves the earlier
  // settings in place.
  ReflHead& h = reflhead;
  h.nref = n;
  h.hmax = real_to_count(R(11));
  h.kmax = real_to_count(R(12));
  h.lmax = real_to_count(R(13));
  h.fragment_info = real_to_count(R(16));
  h.reference_switch = real_to_count(R(17));
  h.data_words = {I(18), I(19)};
  h.refl_count_word = real_to_count(R(20));
  h.refl_count_word2 = real_to_count(R(21));
  h.content_ratio = {I(22), I(23)};
  h.jobopts_flag = real_to_count(R(24));
  h.pt_flag = real_to_count(R(25));
  h.value = I(26);
  h.jobopts_word = I(27);
  h.data_word28 = I(28);
  h.data_word29 = I(29);
  h.wavelength = R(30);
  h.profile = {R(31), R(32)};
  h.datamode = real_to_count(R(33));
  h.data_int34 = real_to_count(R(34));
  h.data_word35 = I(35);
  cursor.start = e.start;
  cursor.hmax = h.hmax;
  cursor.kmax = h.kmax;
  cursor.lmax = h.lmax;
  cursor.head_index = base;
  cursor.record_length = record_length;
  cursor.head_word6 = real_to_count(R(6));
  cursor.nref = cursor.nref_copy = n;
  cursor.head_length = head_length;
  cursor.buffer = base + head_length;
  cursor.buffer2 = cursor.buffer + record_length;
  // The workspace holds the head, one record and a second buffer whose length comes from head word
  // 6, so the space is reserved only once that word has been bounded.
  wsptr.free_ptr = cursor.buffer2 + cursor.head_word6;
  workspace.reserve_words(ux(wsptr.free_ptr));
  cursor.next_read = e.start + head_length;
  nref = n;
  w20 = h.refl_count_word;
  w21 = h.refl_count_word2;
  pt_flag = h.pt_flag;
  value = h.value;
  // Called last, when the link can read a complete reflhead.
  if (refllinks.restore_head) refllinks.restore_head();
  return 0;
}

int next_reflection(ReflRecord& out) {
  // Counting against nref stops the reading before the closing record, so its marker is never
  // unpacked as indices.
  if (cursor.start <= 0 || cursor.read_count >= cursor.nref) {
    report_error(" No further record in list   7");
    return -1;
  }
  std::int32_t rec[kReflRecord];
  if (get_words(cursor.next_read, rec, kReflRecord) != 0) return -1;
  std::memcpy(workspace.at(ux(cursor.buffer)), rec, sizeof rec);
  cursor.next_read += kReflRecord;
  ++cursor.read_count;
  unpack_reflection_indices(rec[0], out.h, out.k, out.l);
  // A damaged record is never used: its indices lie within the head's
  // limits (a damaged index word gave indices up to -64 or 63 everywhere,
  // and the map grid grew to them until EDM ran for minutes); E, |F| and
  // the packed pair are finite reals.
  const float e = word_to_real(rec[1]), f = word_to_real(rec[2]), pair = word_to_real(rec[3]);
  // The negated comparisons also refuse NaN, for which every ordered comparison is false. The
  // indices are already in out by now, hence the reset before returning.
  if (std::abs(out.h) > cursor.hmax || std::abs(out.k) > cursor.kmax || std::abs(out.l) > cursor.lmax ||
      !(std::fabs(e) <= 1.0e30f) || !(std::fabs(f) <= 1.0e30f) || !std::isfinite(pair)) {
    report_damaged_list(7, "a reflection's indices or values are out of range.");
    out = ReflRecord{};
    return -1;
  }
  out.w2 = rec[1];
  out.w3 = rec[2];
  unpack_column_pair(word_to_real(rec[3]), out.s1, out.s2);
  out.w5 = rec[4];
  out.w6 = rec[5];
  out.w7 = rec[6];
  return 0;
}

int update_reflection_head(std::int32_t value, int w20, int w21) {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  const DirEntry e = store_entry(7);
  int count = 0, length = 0;
  if (store_fetch_list(7, count, base, length) != 0) return -1;
  // Offsets 19, 20 and 25 from base are head words 20, 21 and 26.
  workspace.r(ux(base + 19)) = static_cast<float>(w20);
  workspace.r(ux(base + 20)) = static_cast<float>(w21);
  workspace.i(ux(base + 25)) = value;
  // The length may come back negative; its magnitude is the number of words written back.
  const int n = length < 0 ? -length : length;
  if (put_workspace_words(e.start, base, n) != 0) return -1;
  // The copy in memory follows only after the write has succeeded.
  reflhead.refl_count_word = w20;
  reflhead.refl_count_word2 = w21;
  reflhead.value = value;
  return flush_buffers();
}

int update_reflection_threshold(float threshold) {
  const DirEntry e = store_entry(7);
  if (!e.present()) return -1;
  const std::int32_t word = real_to_word(threshold);
  // Offset 26 is head word 27. Writing this one word directly leaves the workspace and the cursor
  // alone.
  if (put_words(e.start + 26, &word, 1) != 0) return -1;
  reflhead.jobopts_word = word;
  return flush_buffers();
}

int load_map_reflections(MapReflections& out, int max_reflections) {
  out = MapReflections{};
  int nref = 0, w20 = 0, w21 = 0, pt = 0;
  std::int32_t value = 0;
  // Opening also replaces reflhead and restarts the shared cursor, even when the list then proves
  // too long.
  if (open_reflection_list(nref, w20, w21, pt, value) != 0) return -1;
  if (nref > max_reflections) {
    report_error(" Too many reflections for the map:" + ff::i(nref, 6) + " (at most" + ff::i(max_reflections, 6) + ")");
    return -1;
  }
  for (int i = 0; i < nref; ++i) {
    ReflRecord r;
    if (next_reflection(r) != 0) return -1;
    // 131328 is 256*512 + 256, which shifts k and l to positive fields: 1, 2, 3 gives 262144 +
    // 1024 + 3 + 131328 = 394499.
    out.index.push_back(262144 * r.h + 512 * r.k + r.l + 131328);
    out.value1.push_back(pt != 0 ? real_to_word(r.s1) : r.w2);
    out.value5.push_back(r.w5);
  }
  return 0;
}

}  // namespace pulx
