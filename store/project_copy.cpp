/*
 * Moves lists from the open store to a new file: get_words reads a piece into memory,
 * put_copy_words writes it out on the copy's unit. A provisional header and an empty directory go
 * down first, then the lists are appended at a running free address, and the directory and header
 * word 1 are rewritten with the final values. The transfers on the copy go through discio2 and
 * bufpool2, so init_copy_buffers has to run before them. A failed transfer is remembered in the
 * status while the remaining lists are still tried.
 */
#include "store/project_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "store/atom_model.h"
#include "store/store_links.h"
#include "store/typed_lists.h"

namespace pulx {

DiscIO2 discio2;
BufPool bufpool2;

void reset_discio2() {
  discio2 = DiscIO2{};
  bufpool2 = BufPool{};
}

void init_copy_buffers() {
  discio2.io.unit = kCopyUnit;
  discio2.io.read_name = " yftch: ";
  int next_free = 0;
  disc_setup_pool(discio2.io, bufpool2, 1, 800, next_free);
}

int get_copy_words(int address, std::int32_t* array, int n) { return disc_get(discio2.io, bufpool2, address, array, n); }

namespace {

int put_copy_words(int address, const std::int32_t* array, int n) {
  return disc_put(discio2.io, bufpool2, address, array, n);
}

// Copies n words from the store's address `from` to the copy's address
// `to`, in pieces, so that no list is too large to copy.
int copy_words(int from, int to, int n) {
  // For n = 40000 the pieces are 16384, 16384 and 7232 words; a list shorter than one piece gets a
  // buffer of just its own length.
  constexpr int kPiece = 16384;
  std::vector<std::int32_t> buffer(static_cast<std::size_t>(std::min(n, kPiece)));
  int status = 0;
  for (int done = 0; done < n; done += kPiece) {
    const int m = std::min(kPiece, n - done);
    if (get_words(from + done, buffer.data(), m) != 0) status = -1;
    if (put_copy_words(to + done, buffer.data(), m) != 0) status = -1;
  }
  return status;
}

}  // namespace

int copy_structure_file(std::string_view name) {
  // The copy takes the current model with it.
  call_link(storelinks.gather_model_head);
  int status = 0;
  // The coordinates must be stored before the loop below reads the directory entries, or the copy
  // would take the list as it stood earlier. With no atoms in the model, the stored list is left
  // alone.
  if (modelhead.atom_count > 0 && store_coordinates_list(modelhead.atom_count, 1) != 0) status = -1;

  init_copy_buffers();
  // A fresh file: an older, longer copy under the same name leaves no tail.
  const std::string file(ff::rtrim(name));
  const int rc = io::open_unit(kCopyUnit, file, io::Status::Replace, io::Form::Unformatted, io::Access::Direct,
                               kStoreRecordBytes);
  if (rc != io::kOk) {
    report_error(" Open Error " + ff::i(rc, 5) + "  on file " + file);
    return -1;
  }
  std::array<std::int32_t, kHeaderLength> header;
  header.fill(kNoContent);
  header[0] = kFirstImageAddress;
  header[1] = kDirectoryLength;
  header[2] = kDirectoryAddress;
  header[3] = kHeaderLength;
  header[4] = kIdentificationWord;
  header[5] = kDirectoryEntryLength;
  header[7] = kStoreCheckValue;
  header[8] = kStoreCheckValue;
  const std::string title = ff::pad(store_job_title(), 80);
  // The identification word is counted from 1, hence the - 1. Padding to 80 characters guarantees
  // that the 80 bytes copied here, 20 words, all exist.
  std::memcpy(&header[kIdentificationWord - 1], title.data(), 80);
  if (put_copy_words(kHeaderAddress, header.data(), kHeaderLength) != 0) status = -1;
  auto& dir = discio2.image;
  dir.fill(0);
  dir[0] = kStoreCheckValue;
  dir[1] = kMaxListType;
  dir[2] = kDirectoryAddress;
  dir[3] = kFirstImageAddress - 1;
  dir[4] = kDirectoryEntryLength;
  dir[5] = kDirectoryLength;
  if (put_copy_words(kDirectoryAddress, dir.data(), kDirectoryLength) != 0) status = -1;
  if (disc_flush(discio2.io, bufpool2) != 0) status = -1;

  int next_free = kFirstImageAddress;
  for (int t = 1; t <= dir[1]; ++t) {
    const DirEntry e = store_entry(t);
    if (!e.present() || e.allocated <= 0) continue;
    // A list whose image does not begin as its type says is reported, and
    // copied as it lies.
    float type_word = 0;
    if (get_words(e.start + 1, &type_word, 1) != 0 || real_to_count(type_word) != t) {
      listing_blank();
      listing_blank();
      listing_line(" requested list" + ff::i(t, 4) + " has been corrupted");
      report_absent_list(t);
    }
    if (copy_words(e.start, next_free, e.allocated) != 0) status = -1;
    // The entry of type t fills words 6t to 6t + 5 counted from 0, so list 16 has words 96 to 101,
    // and the first six words stay free for the directory's own head. A list of 500 words placed
    // at 1000 ends at 1499, and the next one starts at 1500.
    const std::size_t w = static_cast<std::size_t>(6 * t);
    dir[w] = t;
    dir[w + 1] = e.count;
    dir[w + 2] = next_free;
    dir[w + 3] = next_free + e.allocated - 1;
    dir[w + 4] = e.head_length;
    dir[w + 5] = e.allocated;
    next_free += e.allocated;
  }
  if (put_copy_words(kDirectoryAddress, dir.data(), kDirectoryLength) != 0) status = -1;
  const std::int32_t nf = next_free;
  if (put_copy_words(kHeaderAddress, &nf, 1) != 0) status = -1;
  // The pool needs the unit open to write out its buffers, so the flush comes before the close.
  if (disc_flush(discio2.io, bufpool2) != 0) status = -1;
  io::close_unit(kCopyUnit);
  discio2.io.buffers_allocated = -1;
  return status;
}

}  // namespace pulx
