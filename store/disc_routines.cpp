#include "store/disc_routines.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/message_box.h"
#include "core/test_hooks.h"
#include "store/workspace.h"

namespace pulx {

ListDir listdir;
BufPool bufpool;
DiscIO discio;

void reset_listdir() { listdir = ListDir{}; }
void reset_bufpool() { bufpool = BufPool{}; }
void reset_discio() { discio = DiscIO{}; }

namespace {

std::string own_title_text(80, ' ');
std::string* bound_title = &own_title_text;

constexpr std::int32_t kModified = -1;

int clear_mark(DiscIO& io, BufPool& pool);

// Buffer words relative to its pool index e.
constexpr int kBack = 0, kForward = 1, kRecord = 2, kFlag = 3, kData = 4;

void report_read_failure(const DiscIO& io, int status) {
  if (status == io::kBadRecord) {
    report_error(" The file " + io::unit_name(io.unit) + " is cut short: its record" + ff::i(io.address / io.record_words + 1, 8) +
                 " is incomplete. The run that wrote it did not finish.");
    return;
  }
  report_error(std::string(io.read_name) + ff::i(status, 5) + " error - unit =" + ff::i(io.unit, 5) +
               ". File protected or disk full.");
}

void report_write_failure(int status) {
  report_error(" xstor: " + ff::i(status, 5) + " error. File protected or disk full.");
}

// Finds (or brings in) the buffer that holds the record of io.address and
// puts it at the head of the chain.  Returns its pool index, or -1.
int locate_word(DiscIO& io, BufPool& pool) {
  if (io.buffers_allocated != 1) {
    report_error(" No buffers allocated to the disc routines");
    return -1;
  }
  WordArray& w = pool.words;
  const int reclen = io.record_words;
  const int r = io.address / reclen;
  const int o = io.address % reclen;
  const int head = io.chain_head;
  const int first = w.i(head + 1);

  // The buffer holding r, else the first empty one, else the last one
  // (the least recently used).
  int taken = -1, empty = -1, last = -1;
  for (int b = first; b != kNoContent; b = w.i(b + kForward)) {
    if (w.i(b + kRecord) == r) {
      taken = b;
      break;
    }
    if (w.i(b + kRecord) < 0 && empty < 0) empty = b;
    last = b;
  }
  if (taken < 0) {
    const int b = empty > 0 ? empty : last;
    if (w.i(b + kRecord) >= 0 && w.i(b + kFlag) == kModified) {
      if (disc_write_record(io, w.i(b + kRecord), w.at(b + kData), reclen) != 0) return -1;
      w.i(b + kFlag) = 0;
    }
    // The buffer holds nothing until the read has succeeded: a record that
    // could not be read is never written back from it.
    w.i(b + kRecord) = kNoContent;
    w.i(b + kFlag) = 0;
    if (disc_read_record(io, r, w.at(b + kData), reclen) != 0) return -1;
    w.i(b + kRecord) = r;
    taken = b;
  }
  if (taken != first) {
    // Unlink and put at the head of the chain (most recently used first).
    const int prev = w.i(taken + kBack);
    const int next = w.i(taken + kForward);
    w.i(prev + kForward) = next;
    if (next != kNoContent) w.i(next + kBack) = prev;
    w.i(taken + kBack) = head;
    w.i(taken + kForward) = first;
    w.i(first + kBack) = taken;
    w.i(head + 1) = taken;
  }
  io.current_buffer = taken;
  io.offset = o;
  io.buffer_last = taken + kData + reclen - 1;
  io.chunk_first = taken + kData + o;
  const int chunk = std::min(io.remaining, reclen - o);
  io.chunk_last = io.chunk_first + chunk - 1;
  io.next_word = io.chunk_last + 1;
  return taken;
}

int transfer(DiscIO& io, BufPool& pool, int address, void* user, int n, bool put) {
  if (n <= 0) return 0;
  if (address < 0) {
    report_error(" Negative word address" + ff::i(address, 12) + " in the disc routines");
    return -1;
  }
  auto* bytes = static_cast<unsigned char*>(user);
  io.address = address;
  io.remaining = n;
  io.caller_pos = 0;
  while (io.remaining > 0) {
    const int e = locate_word(io, pool);
    if (e < 0) {
      if (!put) std::memset(bytes + 4 * static_cast<std::size_t>(io.caller_pos), 0, 4 * static_cast<std::size_t>(io.remaining));
      return -1;
    }
    const int chunk = io.chunk_last - io.chunk_first + 1;
    unsigned char* caller = bytes + 4 * static_cast<std::size_t>(io.caller_pos);
    if (put) {
      std::memcpy(pool.words.at(io.chunk_first), caller, 4 * static_cast<std::size_t>(chunk));
      pool.words.i(e + kFlag) = kModified;
    } else {
      std::memcpy(caller, pool.words.at(io.chunk_first), 4 * static_cast<std::size_t>(chunk));
    }
    io.caller_pos += chunk;
    io.address += chunk;
    io.remaining -= chunk;
  }
  return 0;
}

}  // namespace

// ---- generic set ----

int disc_setup_pool(DiscIO& io, BufPool& pool, int p, int pool_length, int& next_free) {
  io.record_words = kStoreRecordWords;
  io.record_words2 = kStoreRecordWords;
  int n = (pool_length - 4) / (io.record_words + 4);
  if (n < 1 || p < 1) {
    io.buffers_allocated = -1;
    return -1;
  }
  n = std::min<int>(n, io.max_buffers);
  pool.words.reserve_words(static_cast<std::size_t>(p + pool_length - 1));
  WordArray& w = pool.words;
  w.i(p) = kNoContent;
  io.chain_head = p;
  int prev = p;
  int e = p + 4;
  for (int k = 0; k < n; ++k) {
    w.i(e + kBack) = prev;
    w.i(prev + kForward) = e;
    w.i(e + kRecord) = kNoContent;
    w.i(e + kFlag) = 0;
    prev = e;
    e += io.record_words + 4;
  }
  w.i(prev + kForward) = kNoContent;
  next_free = e;
  io.buffers_allocated = 1;
  return 0;
}

int disc_put(DiscIO& io, BufPool& pool, int address, const void* words, int n) {
  return transfer(io, pool, address, const_cast<void*>(words), n, true);
}

int disc_get(DiscIO& io, BufPool& pool, int address, void* words, int n) {
  return transfer(io, pool, address, words, n, false);
}

int disc_flush(DiscIO& io, BufPool& pool) {
  if (io.buffers_allocated != 1) return 0;
  WordArray& w = pool.words;
  int status = 0;
  for (int b = w.i(io.chain_head + 1); b != kNoContent; b = w.i(b + kForward)) {
    if (w.i(b + kRecord) >= 0 && w.i(b + kFlag) == kModified) {
      // A buffer that cannot be written stays modified: nothing is dropped.
      if (disc_write_record(io, w.i(b + kRecord), w.at(b + kData), io.record_words) == 0)
        w.i(b + kFlag) = 0;
      else
        status = -1;
    }
  }
  // Everything is on the file: the change is complete (a failed write
  // leaves the mark, so the store is never taken as complete).
  if (status == 0 && clear_mark(io, pool) != 0) {
    report_write_failure(io::kIoError);
    status = -1;
  }
  return status;
}

int disc_read_record(DiscIO& io, int record_index, std::int32_t* buffer, int n) {
  const int reclen = io.record_words;
  const int records = std::max(1, (n + reclen - 1) / reclen);
  for (int k = 0; k < records; ++k) {
    std::int32_t* rec = buffer + static_cast<std::size_t>(k) * reclen;
    const int number = record_index + k + 1;
    int rc = io::read_direct(io.unit, number, rec, 4 * static_cast<std::size_t>(reclen));
    if (rc == io::kOk) continue;
    if (rc == io::kNoRecord) {
      // A record that does not exist yet: zeros, written so that the file
      // is extended.  Not further than 16 MiB past the end: an address
      // beyond that comes from a damaged word and never makes the file grow.
      std::fill(rec, rec + reclen, 0);
      if (number > io::direct_record_count(io.unit) + 8192) continue;
      rc = io::write_direct(io.unit, number, rec, 4 * static_cast<std::size_t>(reclen));
      if (rc == io::kOk) continue;
    }
    std::fill(rec, rec + reclen, 0);
    report_read_failure(io, rc);
    return -1;
  }
  return 0;
}

namespace {

constexpr int kHeaderRecord = kHeaderAddress / kStoreRecordWords;               // record index 3
constexpr int kMarkOffset = kHeaderAddress % kStoreRecordWords + kMarkWord - 1;  // word 72 of it

std::int32_t mark_value(const DiscIO& io) { return kBeingWritten + io.mark_type; }

// One record to the file, counted by the test hook that stops the process
// after a given number of writes (the fault-injection test).
int raw_write(DiscIO& io, int record_index, const std::int32_t* rec) {
  const int rc = io::write_direct(io.unit, record_index + 1, rec, 4 * static_cast<std::size_t>(io.record_words));
  if (rc == io::kOk && io.stop_after_writes >= 0) {
    if (io.stop_after_writes == 0 || --io.stop_after_writes == 0) std::_Exit(86);
  }
  // Test hook: one pause of a second after N writes (a job that is sure
  // to be running while the lock test starts a second one).
  static long long pause_after = [] {
    const char* n = test_hook("PULX_TEST_PAUSE_AFTER_STORE_WRITES");
    return n ? std::atoll(n) : -1LL;
  }();
  if (rc == io::kOk && pause_after > 0 && --pause_after == 0) ::sleep(1);
  return rc;
}

// The header record as the file will have it: the buffer's copy when the
// pool holds it, else the file's.  `buffered` is its pool index or -1.
int header_record(DiscIO& io, BufPool& pool, std::int32_t* rec, int& buffered) {
  buffered = -1;
  WordArray& w = pool.words;
  if (io.buffers_allocated == 1) {
    for (int b = w.i(io.chain_head + 1); b != kNoContent; b = w.i(b + kForward)) {
      if (w.i(b + kRecord) == kHeaderRecord) {
        buffered = b;
        std::memcpy(rec, w.at(b + kData), 4 * static_cast<std::size_t>(io.record_words));
        return 0;
      }
    }
  }
  const int rc = io::read_direct(io.unit, kHeaderRecord + 1, rec, 4 * static_cast<std::size_t>(io.record_words));
  return (rc == io::kOk || rc == io::kNoRecord) ? 0 : -1;
}

// Puts `value` into the mark word of the header record on the file (and
// of its buffered copy, which is then clean).
int write_mark(DiscIO& io, BufPool& pool, std::int32_t value) {
  std::vector<std::int32_t> rec(static_cast<std::size_t>(io.record_words));
  int buffered = -1;
  if (header_record(io, pool, rec.data(), buffered) != 0) return -1;
  rec[kMarkOffset] = value;
  if (raw_write(io, kHeaderRecord, rec.data()) != io::kOk) return -1;
  if (buffered > 0) {
    std::memcpy(pool.words.at(buffered + kData), rec.data(), 4 * rec.size());
    pool.words.i(buffered + kFlag) = 0;
  }
  return 0;
}

// After a complete write-back outside any bracket the file is consistent
// again: the mark goes.
int clear_mark(DiscIO& io, BufPool& pool) {
  if (io.marks != 1 || io.mark_on_disc != 1 || io.mark_depth > 0) return 0;
  if (write_mark(io, pool, kNoContent) != 0) return -1;
  io.mark_on_disc = 0;
  io.mark_type = 0;
  // Test hook: a copy of every completed state (the fault-injection test
  // compares the stores of interrupted runs with them).
  if (const char* folder = test_hook("PULX_TEST_STORE_SNAPSHOTS")) {
    static int taken = 0;
    std::error_code ec;
    std::filesystem::copy_file(io::unit_name(io.unit),
                               std::filesystem::path(folder) / ("state" + std::to_string(++taken) + ".bin"),
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  return 0;
}

}  // namespace

int disc_write_record(DiscIO& io, int record_index, const std::int32_t* buffer, int n) {
  const int reclen = io.record_words;
  const int records = std::max(1, (n + reclen - 1) / reclen);
  for (int k = 0; k < records; ++k) {
    const int r = record_index + k;
    const std::int32_t* rec = buffer + static_cast<std::size_t>(k) * reclen;
    std::vector<std::int32_t> marked;
    if (io.marks == 1) {
      // The mark reaches the file before any record of the change does,
      // and every write of the header record keeps it.
      if (io.mark_on_disc != 1 && r != kHeaderRecord) {
        if (write_mark(io, bufpool, mark_value(io)) != 0) {
          report_write_failure(io::kIoError);
          return -1;
        }
      }
      io.mark_on_disc = 1;
      if (r == kHeaderRecord) {
        marked.assign(rec, rec + reclen);
        marked[kMarkOffset] = mark_value(io);
        rec = marked.data();
      }
    }
    int rc = raw_write(io, r, rec);
    if (rc != io::kOk) {
      report_write_failure(rc);
      return -1;
    }
  }
  return 0;
}

void begin_list_write(int t) {
  if (discio.mark_depth++ == 0 && discio.mark_on_disc != 1) discio.mark_type = t;
}

int end_list_write() {
  if (discio.mark_depth > 0) --discio.mark_depth;
  if (discio.mark_depth > 0) return 0;
  return disc_flush(discio, bufpool);
}

void note_list_write(int t) {
  if (discio.mark_depth == 0 && discio.mark_on_disc != 1) discio.mark_type = t;
}

int interrupted_list_type(std::int32_t word) {
  if (word < kBeingWritten || word > kBeingWritten + kMaxListType) return -1;
  return word - kBeingWritten;
}

long long store_words_available() {
  long long records = io::direct_record_count(kStructureUnit);
  if (discio.buffers_allocated == 1) {
    WordArray& w = bufpool.words;
    for (int b = w.i(discio.chain_head + 1); b != kNoContent; b = w.i(b + kForward))
      records = std::max<long long>(records, static_cast<long long>(w.i(b + kRecord)) + 1);
  }
  return records * kStoreRecordWords;
}

// ---- the structure file's set ----

void init_disc_buffers() {
  int next_free = 0;
  discio.unit = kStructureUnit;
  discio.read_name = " xftch: ";
  discio.marks = 1;
  discio.mark_depth = 0;
  discio.mark_type = 0;
  discio.mark_on_disc = 0;
  if (discio.stop_after_writes < 0) {
    if (const char* n = test_hook("PULX_TEST_STOP_AFTER_STORE_WRITES")) discio.stop_after_writes = std::atoll(n);
  }
  setup_buffer_pool(1, 800, next_free);
  // The pool now holds nothing of any file, so neither may the directory
  // image: it is read again from the file opened next.
  listdir.header_loaded = -1;
}

int setup_buffer_pool(int p, int pool_length, int& next_free) {
  return disc_setup_pool(discio, bufpool, p, pool_length, next_free);
}

int put_words(int address, const std::int32_t* array, int n) { return disc_put(discio, bufpool, address, array, n); }
int put_words(int address, const float* array, int n) { return disc_put(discio, bufpool, address, array, n); }
int get_words(int address, std::int32_t* array, int n) { return disc_get(discio, bufpool, address, array, n); }
int get_words(int address, float* array, int n) { return disc_get(discio, bufpool, address, array, n); }

int put_workspace_words(int address, int i, int n) {
  if (n <= 0) return 0;
  if (!workspace.holds(i, n)) {
    report_error(" Workspace words" + ff::i(i, 8) + " to" + ff::i(static_cast<long long>(i) + n - 1, 8) +
                 " do not exist");
    return -1;
  }
  return disc_put(discio, bufpool, address, workspace.at(static_cast<std::size_t>(i)), n);
}

int flush_buffers() { return disc_flush(discio, bufpool); }

int xftch(int record_index, std::int32_t* buffer, int n) { return disc_read_record(discio, record_index, buffer, n); }
int xstor(int record_index, const std::int32_t* buffer, int n) {
  return disc_write_record(discio, record_index, buffer, n);
}

// ---- header and directory ----

void bind_job_title(std::string* title) { bound_title = title ? title : &own_title_text; }
std::string& store_job_title() { return *bound_title; }

int create_structure_file() {
  auto& img = listdir.image;
  std::fill(img.begin(), img.begin() + kHeaderLength, kNoContent);
  listdir.word(1) = kHeaderAddress + kHeaderLength + kDirectoryLength;  // 1890
  listdir.word(2) = kDirectoryLength;
  listdir.word(3) = kDirectoryAddress;
  listdir.word(4) = kHeaderLength;
  listdir.word(5) = kIdentificationWord;
  listdir.word(6) = kDirectoryEntryLength;
  listdir.word(8) = kStoreCheckValue;
  const std::string title = ff::pad(store_job_title(), 80);
  std::memcpy(&listdir.word(kIdentificationWord), title.data(), 80);
  int status = put_words(kHeaderAddress, img.data(), kHeaderLength);

  std::fill(img.begin(), img.end(), 0);
  listdir.entry(0, 1) = kStoreCheckValue;
  listdir.entry(0, 2) = kDirectoryLength / kDirectoryEntryLength - 1;        // 39
  listdir.entry(0, 3) = kDirectoryAddress;                                  // 1650
  listdir.entry(0, 4) = kHeaderAddress + kHeaderLength + kDirectoryLength - 1;  // 1889
  listdir.entry(0, 5) = kDirectoryEntryLength;
  listdir.entry(0, 6) = kDirectoryLength;
  if (put_words(kDirectoryAddress, img.data(), kDirectoryLength) != 0) status = -1;
  if (flush_buffers() != 0) status = -1;
  if (read_file_header() != 0) {
    report_error(" The binary structure file has been corrupted");
    listdir.directory_sound = 0;
    listdir.header_loaded = 1;
    return -1;
  }
  listdir.directory_sound = 1;
  return status;
}

int read_file_header() {
  auto& img = listdir.image;
  if (get_words(listdir.header_address, img.data(), 10) != 0) return -1;
  // The header's own words locate the directory and the title; words that
  // would lead outside the image mark a damaged file.
  const int hlen = listdir.word(4);
  if (hlen < 10 || hlen > kDirectoryLength) return -1;
  if (get_words(listdir.header_address, img.data(), hlen) != 0) return -1;
  const int ident = listdir.word(5);
  if (ident >= 1 && ident + 19 <= hlen) {
    store_job_title().assign(reinterpret_cast<const char*>(&listdir.word(ident)), 80);
  } else {
    return -1;
  }
  const int dlen = listdir.word(2);
  const int daddr = listdir.word(3);
  if (dlen < kDirectoryEntryLength || dlen > kDirectoryLength || daddr < 0) return -1;
  std::fill(img.begin(), img.end(), 0);
  if (get_words(daddr, img.data(), dlen) != 0) return -1;
  if (listdir.entry(0, 1) != listdir.check_value) return -1;
  const int highest = listdir.entry(0, 2);
  if (highest < 1 || highest > dlen / kDirectoryEntryLength - 1) return -1;
  // Entry 0 repeats where the directory lies and how long it is.
  if (listdir.entry(0, 3) != daddr || listdir.entry(0, 6) != dlen) return -1;
  return 0;
}

int load_file_header() {
  if (listdir.header_loaded == -1) {
    if (read_file_header() != 0) {
      report_error(" The binary structure file has been corrupted");
      listdir.directory_sound = 0;
    } else {
      listdir.directory_sound = 1;
    }
    listdir.header_loaded = 1;
  }
  return listdir.directory_sound == 1 ? 0 : -1;
}

void store_get_entry(int t, int& count, int& start, int& end, int& head_length, int& allocated) {
  if (t < 1) {
    start = -1;
    return;
  }
  if (load_file_header() != 0 || t > listdir.entry(0, 2) || listdir.entry(t, 1) <= 0) {
    start = -1;
    return;
  }
  count = listdir.entry(t, 2);
  start = listdir.entry(t, 3);
  end = listdir.entry(t, 4);
  head_length = listdir.entry(t, 5);
  allocated = listdir.entry(t, 6);
}

DirEntry store_entry(int t) {
  DirEntry e;
  store_get_entry(t, e.count, e.start, e.end, e.head_length, e.allocated);
  if (e.start <= 0) e = DirEntry{};
  return e;
}

int store_set_entry(int t, int count, int start, int end, int head_length, int allocated) {
  if (load_file_header() != 0) {
    report_error(" The binary structure file has been corrupted");
    return -1;
  }
  if (t < 1 || t > kMaxListType) {
    report_error(ff::i(t, 7) + " is not a valid list type");
    return -1;
  }
  listdir.entry(t, 1) = t;
  listdir.entry(t, 2) = count;
  listdir.entry(t, 3) = start;
  listdir.entry(t, 4) = end;
  listdir.entry(t, 5) = head_length;
  listdir.entry(t, 6) = allocated;
  // The whole directory, where entry 0 says it lies.
  return put_words(listdir.entry(0, 3), listdir.image.data(), listdir.entry(0, 6));
}

int open_structure_unit(std::string_view path) {
  return io::open_unit(kStructureUnit, path, io::Status::Unknown, io::Form::Unformatted, io::Access::Direct,
                       kStoreRecordBytes);
}

int close_structure_file() {
  int status = flush_buffers();
  if (io::is_open(kStructureUnit)) io::close_unit(kStructureUnit);
  discio.buffers_allocated = -1;
  listdir.header_loaded = -1;
  return status;
}

}  // namespace pulx
