#include "store/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/message_box.h"
#include "store/disc_routines.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx {

int structure_file_state(std::string_view path) {
  std::error_code ec;
  const std::filesystem::path p{std::string(ff::rtrim(path))};
  if (!std::filesystem::exists(p, ec)) return 0;
  if (std::filesystem::file_size(p, ec) == 0 && !ec) return 0;
  const bool was_open = io::is_open(kStructureUnit);
  if (was_open) flush_buffers();
  if (io::open_unit(kStructureUnit, p.string(), io::Status::Old, io::Form::Unformatted, io::Access::Direct,
                    kStoreRecordBytes) != io::kOk)
    return -2;
  // The header lies in record 4 (word 1600 onwards); its word 8 is the check value.
  std::array<std::int32_t, kStoreRecordWords> record{};
  const int rc = io::read_direct(kStructureUnit, kHeaderAddress / kStoreRecordWords + 1, record.data(),
                                 sizeof record);
  io::close_unit(kStructureUnit);
  discio.buffers_allocated = -1;
  listdir.header_loaded = -1;
  // A file shorter than the header is not a store; one that cannot be
  // read says nothing of what it holds.
  if (rc == io::kNoRecord || rc == io::kBadRecord) return -1;
  if (rc != io::kOk) return -2;
  // A store whose header carries the "being written" mark is a store (the
  // opening reports it as damaged), whatever else its header holds.
  if (interrupted_list_type(record[kHeaderAddress % kStoreRecordWords + kMarkWord - 1]) >= 0) return 1;
  return record[kHeaderAddress % kStoreRecordWords + 7] == kStoreCheckValue ? 1 : -1;
}

namespace {
int lock_fd = -1;
// The file the lock created, removed again when it is still empty at the
// unlock (a job that ended before its store was written leaves no file).
std::string lock_created;
// How far the next free word may lie beyond the file's end (16 MiB).
constexpr long long kMaxAbandonedWords = 4LL * 1024 * 1024;
}

int lock_project_store(std::string_view path, std::string& why) {
  const std::string name(ff::rtrim(path));
  // A lock this run already holds on the file the name gives is kept (the
  // start of the run takes it before the job is read): letting it go
  // would let another job in between.
  if (lock_fd >= 0) {
    struct stat held {}, named {};
    if (::fstat(lock_fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return 0;
  }
  unlock_project_store();
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct stat before {};
    const bool existed = ::stat(name.c_str(), &before) == 0;
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A store the user may read but not write is still locked (and read);
    // its first write then fails and is reported.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      why = std::strerror(errno);
      return -2;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      if (e == ENOLCK || e == EOPNOTSUPP || e == EINVAL) {
        // A file system without advisory locks: the job runs unlocked, as
        // it did before locks were taken.
        lock_fd = fd;
        lock_created = existed ? std::string() : name;
        return 0;
      }
      ::close(fd);
      if (e == EWOULDBLOCK) return -1;
      why = std::strerror(e);
      return -2;
    }
    // The lock holds for the file the name still gives: a file renamed or
    // replaced meanwhile is locked anew.
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock_fd = fd;
      lock_created = existed ? std::string() : name;
      return 0;
    }
    ::close(fd);
  }
  why = "the file keeps being replaced";
  return -2;
}

void unlock_project_store() {
  if (lock_fd >= 0 && !lock_created.empty()) {
    struct stat held {}, named {};
    if (::fstat(lock_fd, &held) == 0 && held.st_size == 0 && ::stat(lock_created.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      ::unlink(lock_created.c_str());
  }
  if (lock_fd >= 0) ::close(lock_fd);
  lock_fd = -1;
  lock_created.clear();
}

int check_store_directory(std::string_view path) {
  int status = 0;
  {
    // The next free word lies behind the directory and near the file's end
    // (an interrupted allocation may leave it a list's length beyond).
    std::int32_t next_free = 0;
    get_words(kHeaderAddress, &next_free, 1);
    if (next_free < kFirstImageAddress || next_free > store_words_available() + kMaxAbandonedWords) {
      report_error(" The structure file " + std::string(ff::rtrim(path)) +
                   " is damaged: its header's next free word" + ff::i(next_free, 12) +
                   " lies outside the file. Run the job with %initialize for a new store.");
      return -1;
    }
    // Every entry of the directory names its own type and places its list
    // between the directory and the next free word.
    for (int t = 1; t <= kMaxListType && status == 0; ++t) {
      const std::int32_t type = listdir.entry(t, 1);
      if (type == 0) continue;
      const long long start = listdir.entry(t, 3), head = listdir.entry(t, 5), allocated = listdir.entry(t, 6);
      if (type != t || start < kFirstImageAddress || allocated < 1 || head < 0 || head > allocated ||
          start + allocated > next_free) {
        report_damaged_list(t, "its directory entry points outside the file's lists.");
        status = -1;
      }
    }
  }
  return status;
}

int open_project_store(std::string_view path, int initialise, int& created) {
  created = 0;
  init_disc_buffers();
  const int rc = open_structure_unit(path);
  if (rc != io::kOk) {
    report_error(" Open Error " + ff::i(rc, 5) + "  on file " + std::string(ff::rtrim(path)));
    return -2;
  }
  std::array<std::int32_t, 10> header{};
  if (get_words(kHeaderAddress, header.data(), 10) != 0) {
    close_structure_file();
    return -1;
  }
  if (initialise != 1) {
    // A store left marked "being written": the run that wrote it stopped
    // in the middle of a list.  It is reported, never read and never
    // overwritten (%initialize starts a new one).
    const int t = interrupted_list_type(header[kMarkWord - 1]);
    if (t > 0) {
      report_damaged_list(t, std::string(kRunDidNotFinish) + " Run the job with %initialize for a new store.");
      close_structure_file();
      return -1;
    }
    if (t == 0) {
      report_error(" The structure file " + std::string(ff::rtrim(path)) +
                   " is damaged: the run that wrote it did not finish (it stopped while the file was being"
                   " written). Run the job with %initialize for a new store.");
      close_structure_file();
      return -1;
    }
  }
  if (initialise == 1) header[7] = kStoreCheckValue + 1;
  int status = 0;
  if (header[7] != kStoreCheckValue) {
    if (create_structure_file() != 0) status = -1;
    created = 1;
  }
  if (load_file_header() != 0) status = -1;
  store_clear_register();
  listptr.list_index = 1;
  listptr.limit = kStoreArrayWords;
  return status;
}

}  // namespace pulx
