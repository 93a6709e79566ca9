#include "core/io_units.h"

#include "core/test_hooks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include <unistd.h>

namespace pulx::io {
namespace {

struct Unit {
  std::FILE* fp = nullptr;
  std::string name;
  Form form = Form::Formatted;
  Access access = Access::Sequential;
  std::size_t record_bytes = 0;
  bool scratch = false;
  int last_op = 0;  // 0 none, 1 read, 2 write: C streams need a seek between the two
  bool failed = false;   // a write, flush or close of this unit failed
  std::string temp;      // ReplaceWhole: the temporary file written
  std::string target;    // ReplaceWhole: the file it replaces when complete
};

WriteGuard write_guard = nullptr;

std::map<int, Unit>& units() {
  static std::map<int, Unit> table;
  return table;
}

Unit* find(int unit) {
  auto it = units().find(unit);
  return it == units().end() ? nullptr : &it->second;
}

void put_le32(unsigned char* p, std::uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
  p[2] = (v >> 16) & 0xff;
  p[3] = (v >> 24) & 0xff;
}

std::uint32_t get_le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// A stream opened for update must be repositioned between a read and a write.
// A sequential write makes its record the last one of the file, as a
// sequential file has always behaved: whatever followed the position of
// the first write after an open, a rewind or a read is cut off, so a file
// written anew never keeps the tail of its old contents.
int switch_to(Unit* u, int op) {
  if (op == 2 && u->last_op != 2 && u->access == Access::Sequential) {
    if (std::fflush(u->fp) != 0) return kIoError;
    long pos = std::ftell(u->fp);
    if (pos < 0) return kIoError;
    if (std::fseek(u->fp, pos, SEEK_SET) != 0) return kIoError;
    if (::ftruncate(::fileno(u->fp), pos) != 0) return kIoError;
  } else if (u->last_op != 0 && u->last_op != op) {
    std::fseek(u->fp, 0, SEEK_CUR);
  }
  u->last_op = op;
  return kOk;
}

// The first write that failed in this run, and how many did.
struct WriteFailures {
  int count = 0;
  std::string name;
  std::string reason;
};
WriteFailures failures;

int write_failed(Unit* u, int err) {
  if (u) u->failed = true;
  if (failures.count++ == 0) {
    failures.name = u ? u->name : std::string();
    failures.reason = std::strerror(err ? err : EIO);
  }
  return kIoError;
}

// Test hook: PULX_TEST_DISC_FULL="<end of a file name>:<bytes>" makes the
// writes to that file fail as on a full disc once <bytes> bytes went to it.
bool disc_full(const Unit* u, std::size_t bytes) {
  static const std::string setting = [] {
    const char* v = test_hook("PULX_TEST_DISC_FULL");
    return std::string(v ? v : "");
  }();
  static long long left = -1;
  if (setting.empty() || !u) return false;
  const std::size_t colon = setting.rfind(':');
  const std::string tail = setting.substr(0, colon);
  if (u->name.size() < tail.size() || u->name.compare(u->name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  if (left < 0) left = std::atoll(setting.c_str() + colon + 1) + 1;
  left -= static_cast<long long>(bytes);
  if (left > 0) return false;
  left = 0;
  errno = ENOSPC;
  return true;
}

}  // namespace

int write_failure_count() { return failures.count; }
std::string write_failure_text() {
  if (failures.count == 0) return {};
  return "the file " + failures.name + " could not be written (" + failures.reason + ")";
}
void reset_write_failures() { failures = WriteFailures{}; }

namespace {

// The file a ReplaceWhole unit finally replaces: the named one, or the one
// a symbolic link of that name points to.
std::string replaced_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

// A temporary file beside `target`, opened for writing, with the mode the
// replaced file has (or a new file's mode).  nullptr when none can be made.
std::FILE* open_temporary_beside(const std::string& target, std::string& temp) {
  const std::filesystem::path t(target);
  const std::filesystem::path dir = t.has_parent_path() ? t.parent_path() : std::filesystem::path(".");
  std::string tmpl = (dir / ("." + t.filename().string() + ".pulx-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  temp.assign(buf.data());
  struct stat old {};
  mode_t mode = 0;
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  std::FILE* fp = ::fdopen(fd, "w+b");
  if (!fp) {
    ::close(fd);
    ::unlink(temp.c_str());
    temp.clear();
  }
  return fp;
}

}  // namespace

void set_write_guard(WriteGuard guard) { write_guard = guard; }

int open_unit(int unit, std::string_view name, Status status, Form form, Access access,
              std::size_t record_bytes) {
  if (access == Access::Direct && record_bytes == 0) return kWrongMode;
  std::string path(name);
  // Trim trailing blanks: names come from blank-padded fixed-width texts.
  while (!path.empty() && (path.back() == ' ' || path.back() == '\0')) path.pop_back();

  if (Unit* u = find(unit)) {
    if (!u->scratch && u->name == path && status != Status::Scratch && status != Status::ReplaceWhole &&
        u->temp.empty()) {
      std::rewind(u->fp);
      return kOk;
    }
    close_unit(unit, !u->temp.empty());
  }
  if (write_guard && status != Status::Old && status != Status::Scratch && !path.empty() &&
      write_guard(unit, path))
    return kRunFileRefused;

  Unit u;
  u.form = form;
  u.access = access;
  u.record_bytes = record_bytes;
  std::error_code ec;
  if (status == Status::Scratch) {
    u.fp = std::tmpfile();
    u.scratch = true;
    u.name = "scratch";
  } else {
    if (path.empty()) return kOpenFailed;
    bool exists = std::filesystem::exists(path, ec);
    if (status == Status::Old && !exists) return kOpenFailed;
    if (status == Status::New && exists) return kOpenFailed;
    // Every file is closed on exec ("e"): a program the run starts (the
    // renderer) holds none of them, nor their locks.
    const char* mode = nullptr;
    if (status == Status::ReplaceWhole) {
      u.target = replaced_file(path);
      u.fp = open_temporary_beside(u.target, u.temp);
    } else {
      if (status == Status::Replace) {
        mode = "w+be";
      } else if (access == Access::Append) {
        mode = exists ? "a+be" : "w+be";
      } else {
        // Old or unknown: keep the contents; create when missing.
        mode = exists ? "r+be" : "w+be";
      }
      u.fp = std::fopen(path.c_str(), mode);
      // A read-only file can still be read.
      if (!u.fp && exists && status != Status::Replace) u.fp = std::fopen(path.c_str(), "rbe");
    }
    u.name = path;
  }
  if (!u.fp) return kOpenFailed;
  units()[unit] = std::move(u);
  return kOk;
}

int close_unit(int unit, bool remove) {
  Unit* u = find(unit);
  if (!u) return kOk;  // closing a closed unit is harmless
  int rc = std::fclose(u->fp) == 0 ? kOk : write_failed(u, errno);
  if (!u->temp.empty()) {
    // The named file is replaced only by a complete temporary file.
    if (rc == kOk && !u->failed && !remove) {
      if (std::rename(u->temp.c_str(), u->target.c_str()) != 0) {
        rc = write_failed(u, errno);
        ::unlink(u->temp.c_str());
      }
    } else {
      ::unlink(u->temp.c_str());
      if (rc == kOk && u->failed) rc = kIoError;
    }
  } else if (remove && !u->scratch) {
    std::error_code ec;
    std::filesystem::remove(u->name, ec);
  }
  units().erase(unit);
  return rc;
}

void close_all_units() {
  while (!units().empty()) {
    const int unit = units().begin()->first;
    close_unit(unit, !units().begin()->second.temp.empty());
  }
}

int lock_unit(int unit) {
  Unit* u = find(unit);
  if (!u) return kNotOpen;
  if (::flock(::fileno(u->fp), LOCK_EX | LOCK_NB) == 0) return kOk;
  return errno == EWOULDBLOCK ? kLockedElsewhere : kOk;
}

bool is_open(int unit) { return find(unit) != nullptr; }

std::string unit_name(int unit) {
  Unit* u = find(unit);
  return u ? u->name : std::string();
}

int rewind_unit(int unit) {
  Unit* u = find(unit);
  if (!u) return kNotOpen;
  std::fflush(u->fp);
  std::rewind(u->fp);
  u->last_op = 0;
  return kOk;
}

int end_file(int unit) {
  Unit* u = find(unit);
  if (!u) return kNotOpen;
  if (u->access == Access::Direct) return kWrongMode;
  if (std::fflush(u->fp) != 0) return kIoError;
  long here = std::ftell(u->fp);
  if (here < 0) return kIoError;
  if (::ftruncate(::fileno(u->fp), here) != 0) return kIoError;
  if (std::fseek(u->fp, here, SEEK_SET) != 0) return kIoError;
  u->last_op = 0;
  return kOk;
}

int flush_unit(int unit) {
  Unit* u = find(unit);
  if (!u) return kNotOpen;
  return std::fflush(u->fp) == 0 ? kOk : write_failed(u, errno);
}

int write_line(int unit, std::string_view line) {
  Unit* u = find(unit);
  if (!u) return kNotOpen;
  if (u->form != Form::Formatted || u->access == Access::Direct) return kWrongMode;
  if (switch_to(u, 2) != kOk) return write_failed(u, errno);
  if (disc_full(u, line.size() + 1)) return write_failed(u, errno);
  if (std::fwrite(line.data(), 1, line.size(), u->fp) != line.size()) return write_failed(u, errno);
  if (std::fputc('\n', u->fp) == EOF) return write_failed(u, errno);
  return kOk;
}

int read_line(int unit, std::string& line) {
  return read_line(unit, line, std::string::npos);
}

int read_line(int unit, std::string& line, std::size_t max_chars) {
  line.clear();
  Unit* u = find(unit);
  if (!u) return kNotOpen;
  if (u->form != Form::Formatted || u->access == Access::Direct) return kWrongMode;
  switch_to(u, 1);
  int c;
  bool any = false;
  while ((c = std::fgetc(u->fp)) != EOF) {
    any = true;
    if (c == '\n') return kOk;
    if (line.size() >= max_chars) return kRecordTooLong;
    line.push_back(static_cast<char>(c));
  }
  if (std::ferror(u->fp)) return kIoError;
  return any ? kOk : kEndOfFile;
}

int write_record(int unit, const void* data, std::size_t bytes) {
  Unit* u = find(unit);
  if (!u) return kNotOpen;
  if (u->form != Form::Unformatted || u->access == Access::Direct) return kWrongMode;
  if (bytes > 0x7fffffffu) return kBadRecord;
  if (switch_to(u, 2) != kOk) return write_failed(u, errno);
  if (disc_full(u, bytes + 8)) return write_failed(u, errno);
  unsigned char marker[4];
  put_le32(marker, static_cast<std::uint32_t>(bytes));
  if (std::fwrite(marker, 1, 4, u->fp) != 4) return write_failed(u, errno);
  if (bytes && std::fwrite(data, 1, bytes, u->fp) != bytes) return write_failed(u, errno);
  if (std::fwrite(marker, 1, 4, u->fp) != 4) return write_failed(u, errno);
  return kOk;
}

int read_record(int unit, std::vector<std::byte>& out) {
  out.clear();
  Unit* u = find(unit);
  if (!u) return kNotOpen;
  if (u->form != Form::Unformatted || u->access == Access::Direct) return kWrongMode;
  switch_to(u, 1);
  unsigned char marker[4];
  std::size_t got = std::fread(marker, 1, 4, u->fp);
  if (got == 0 && std::feof(u->fp)) return kEndOfFile;
  if (got != 4) return kBadRecord;
  std::uint32_t len = get_le32(marker);
  if (len > 0x7fffffffu) return kBadRecord;
  out.resize(len);
  if (len && std::fread(out.data(), 1, len, u->fp) != len) return kBadRecord;
  if (std::fread(marker, 1, 4, u->fp) != 4 || get_le32(marker) != len) return kBadRecord;
  return kOk;
}

int write_words(int unit, const std::vector<std::int32_t>& words) {
  std::vector<unsigned char> bytes(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i)
    put_le32(&bytes[4 * i], static_cast<std::uint32_t>(words[i]));
  return write_record(unit, bytes.data(), bytes.size());
}

int read_words(int unit, std::vector<std::int32_t>& words) {
  words.clear();
  std::vector<std::byte> raw;
  int rc = read_record(unit, raw);
  if (rc != kOk) return rc;
  if (raw.size() % 4 != 0) return kBadRecord;
  words.resize(raw.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::int32_t>(
        get_le32(reinterpret_cast<const unsigned char*>(raw.data()) + 4 * i));
  return kOk;
}

int write_direct(int unit, int record, const void* data, std::size_t bytes) {
  Unit* u = find(unit);
  if (!u) return kNotOpen;
  if (u->access != Access::Direct) return kWrongMode;
  if (record < 1 || bytes > u->record_bytes) return kBadRecord;
  std::vector<unsigned char> buf(u->record_bytes, 0);
  if (bytes) std::memcpy(buf.data(), data, bytes);
  long offset = static_cast<long>(record - 1) * static_cast<long>(u->record_bytes);
  // Records between the old end and this one are filled with zeros.
  if (std::fseek(u->fp, 0, SEEK_END) != 0) return kIoError;
  long end = std::ftell(u->fp);
  if (end < offset) {
    // In pieces: the gap may be large, the memory need not be.
    std::vector<unsigned char> zeros(std::min<std::size_t>(static_cast<std::size_t>(offset - end), 65536), 0);
    for (long left = offset - end; left > 0;) {
      const std::size_t piece = std::min<std::size_t>(zeros.size(), static_cast<std::size_t>(left));
      if (std::fwrite(zeros.data(), 1, piece, u->fp) != piece) return write_failed(u, errno);
      left -= static_cast<long>(piece);
    }
  }
  if (std::fseek(u->fp, offset, SEEK_SET) != 0) return write_failed(u, errno);
  if (disc_full(u, buf.size())) return write_failed(u, errno);
  if (std::fwrite(buf.data(), 1, buf.size(), u->fp) != buf.size()) return write_failed(u, errno);
  if (std::fflush(u->fp) != 0) return write_failed(u, errno);
  u->last_op = 0;
  return kOk;
}

int read_direct(int unit, int record, void* data, std::size_t bytes) {
  Unit* u = find(unit);
  if (!u) return kNotOpen;
  if (u->access != Access::Direct) return kWrongMode;
  if (record < 1 || bytes > u->record_bytes) return kBadRecord;
  std::memset(data, 0, bytes);
  long offset = static_cast<long>(record - 1) * static_cast<long>(u->record_bytes);
  if (std::fseek(u->fp, 0, SEEK_END) != 0) return kIoError;
  long end = std::ftell(u->fp);
  // A record the file holds only in part (a file cut short) is damage,
  // not a record still to be written.
  if (offset < end && offset + static_cast<long>(u->record_bytes) > end) return kBadRecord;
  if (offset + static_cast<long>(u->record_bytes) > end) return kNoRecord;
  if (std::fseek(u->fp, offset, SEEK_SET) != 0) return kIoError;
  if (bytes && std::fread(data, 1, bytes, u->fp) != bytes) {
    std::memset(data, 0, bytes);
    return kIoError;
  }
  return kOk;
}

int direct_record_count(int unit) {
  Unit* u = find(unit);
  if (!u || u->access != Access::Direct) return 0;
  if (std::fseek(u->fp, 0, SEEK_END) != 0) return 0;
  return static_cast<int>(std::ftell(u->fp) / static_cast<long>(u->record_bytes));
}

void console_line(std::string_view line) {
  std::cout << line << '\n';
  std::cout.flush();
}

}  // namespace pulx::io
