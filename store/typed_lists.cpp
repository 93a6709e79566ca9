#include "store/typed_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "store/disc_routines.h"
#include "store/workspace.h"

namespace pulx {

namespace {

// The name each list type has in the absent-list message; the types not
// here get the "Garbage" form.
struct ListNames {
  int type;
  std::string_view message;
};

constexpr ListNames kListNames[] = {
    {1, "cell parameters"},
    {2, "symmetry"},
    {3, "cell content"},
    {7, "reflections"},
    {8, "positive triplets"},
    {9, "psi-zero"},
    {10, "negative triplets"},
    {11, "enantiomorphous triplets"},
    {15, "coordinates"},
    {20, "negative quartets"},
    {21, "enantiomorphous quartets"},
    {24, "psi-e triplets"},
    {26, "one-phase seminvariants"},
    {27, "two-phases seminvariants"},
};

const ListNames* names_of(int t) {
  for (const auto& n : kListNames)
    if (n.type == t) return &n;
  return nullptr;
}

void list_invalid_type(int t) {
  listing_blank();
  listing_line(ff::i(t, 7) + " is not a valid list type");
}

// Header word 1: where the next new image goes.  -1 when it cannot be read
// or points into the header or the directory (a damaged file).
int read_next_free() {
  std::int32_t next_free = 0;
  if (get_words(kHeaderAddress, &next_free, 1) != 0) return -1;
  if (next_free < kFirstImageAddress) {
    report_error(" The binary structure file has been corrupted");
    return -1;
  }
  return next_free;
}

}  // namespace

std::string_view list_display_name(int t) {
  switch (t) {
    case 1: return "cell parameters";
    case 2: return "symmetry operators";
    case 3: return "atomic species";
    case 5: return "drawing atoms";
    case 6: return "extraction information";
    case 7: return "reflections";
    case 8: return "positive triplets";
    case 9: return "psi-zero triplets";
    case 10: return "negative triplets";
    case 11: return "enantiomorph sensitive triplets";
    case 12: return "counts";
    case 13: return "Rietveld parameters";
    case 14: return "space group record";
    case 15: return "coordinates";
    case 16: return "sets of phases";
    case 18: return "estimated quartets";
    case 19: return "normalisation";
    case 20: return "negative quartets";
    case 21: return "enantiomorph sensitive quartets";
    case 22: return "one phase seminvariants";
    case 23: return "two phase seminvariants";
    case 24: return "psi-e triplets";
    case 31: return "restraint conditions";
    case 39: return "peak search";
    default: return "";
  }
}

std::string damaged_list_text(int t, std::string_view why) {
  std::string name(list_display_name(t));
  std::string text = " The list" + ff::i(t, 3) + (name.empty() ? std::string() : " (" + name + ")") +
                     " of the structure file " + std::string(ff::rtrim(io::unit_name(kStructureUnit))) +
                     " is damaged: " + std::string(why);
  return text;
}

void report_damaged_list(int t, std::string_view why) {
  listing_blank();
  listing_blank();
  listing_line(" requested list" + ff::i(t, 4) + " has been corrupted");
  report_error(damaged_list_text(t, why));
}

std::string_view list_message_name(int t) {
  const ListNames* n = names_of(t);
  return n ? n->message : std::string_view{};
}

std::string absent_list_text(int t) {
  std::string_view name = list_message_name(t);
  std::string text = name.empty() ? std::string("Garbage") : "No " + std::string(name);
  text += " stored in direct access file. (list " + ff::i(t, 2) + ")";
  return text;
}

void report_absent_list(int t) { report_error(absent_list_text(t)); }

void put_list_head(WordArray& a, int i, int t) {
  a.r(static_cast<std::size_t>(i)) = 11111.0f;
  a.r(static_cast<std::size_t>(i) + 1) = static_cast<float>(t);
  a.r(static_cast<std::size_t>(i) + 2) = 1.0f;
  a.r(static_cast<std::size_t>(i) + 3) = 0.0f;
  a.r(static_cast<std::size_t>(i) + 4) = -1.0f;
}

int store_alloc_list(int n, int t, int& count, int& start, int& end, int& head_length, int& allocated) {
  count = 0;
  start = -1;
  int e_count = 0, e_start = -1, e_end = 0, e_head = 0, e_alloc = 0;
  store_get_entry(t, e_count, e_start, e_end, e_head, e_alloc);
  if (load_file_header() != 0) {
    report_error(" The binary structure file has been corrupted");
    return -1;
  }
  if (n < 1) {
    report_error(" A list image of" + ff::i(n, 8) + " words cannot be stored (list type" + ff::i(t, 5) + ")");
    return -1;
  }
  if (e_start > 0) count = e_count;
  if (e_start > 0 && e_alloc >= n) {
    // The place of the list is kept.
    start = e_start;
    end = e_end;
    head_length = e_head;
  } else {
    // Appended at the end of the file; the old place is abandoned.
    const int next_free = read_next_free();
    if (next_free < 0) return -1;
    if (static_cast<long long>(next_free) + n > std::numeric_limits<std::int32_t>::max()) {
      report_error(" The binary structure file is full");
      return -1;
    }
    const std::int32_t advanced = next_free + n;
    if (put_words(kHeaderAddress, &advanced, 1) != 0) return -1;
    if (flush_buffers() != 0) return -1;
    start = next_free;
    end = next_free + n - 1;
    head_length = 0;
  }
  count += 1;
  allocated = n;
  return 0;
}

namespace {

// Stores n words of the workspace from index i as list t (the image's word
// 3 receives the new store count).
int store_workspace_image(int t, int i, int n) {
  if (t < 1) {
    list_invalid_type(t);
    return -1;
  }
  if (t > kMaxListType) {
    report_error(ff::i(t, 7) + " is not a valid list type");
    return -1;
  }
  if (n < kListHeadLength || !workspace.holds(i, n)) {
    report_error(" A list image of" + ff::i(n, 8) + " words cannot be stored (list type" + ff::i(t, 5) + ")");
    return -1;
  }
  int count = 0, start = 0, end = 0, head = 0, allocated = 0;
  ListWriteMark mark(t);
  if (store_alloc_list(n, t, count, start, end, head, allocated) != 0) return -1;
  workspace.r(static_cast<std::size_t>(i) + 2) = static_cast<float>(count);
  int status = put_workspace_words(start, i, n);
  if (status == 0) status = store_set_entry(t, count, start, end, head, n);
  if (mark.end() != 0) status = -1;
  return status;
}

}  // namespace

int store_put_list(int t, int n) { return store_workspace_image(t, wsptr.free_ptr, n); }

int store_put_store_list(int t, int n) {
  if (t < 1) {
    list_invalid_type(t);
    return -1;
  }
  const int i = listptr.list_index;
  if (n < kListHeadLength || !store.holds(i, n)) {
    report_error(" A list image of" + ff::i(n, 8) + " words cannot be stored (list type" + ff::i(t, 5) + ")");
    return -1;
  }
  // The image goes through the workspace (indices 1..n), which grows to
  // hold it; word 3 in `store` also receives the new count.
  workspace.reserve_words(static_cast<std::size_t>(n));
  std::memcpy(workspace.at(1), store.at(static_cast<std::size_t>(i)), 4 * static_cast<std::size_t>(n));
  const int status = store_workspace_image(t, 1, n);
  if (status == 0) store.i(static_cast<std::size_t>(i) + 2) = workspace.i(3);
  return status;
}

int store_fetch_list(int t, int& count, int first, int& length) {
  int e_count = 0, start = -1, end = 0, head = 0, allocated = 0;
  store_get_entry(t, e_count, start, end, head, allocated);
  if (start <= 0) {
    report_absent_list(t);
    return -1;
  }
  if (first < 1) {
    report_error(" List" + ff::i(t, 4) + " cannot be fetched to workspace index" + ff::i(first, 8));
    return -1;
  }
  count = e_count;
  const int words = head > 0 ? head : allocated;
  const int next_free = read_next_free();
  // The image must lie between the directory and the next free word.
  if (next_free < 0 || words < 1 || start < kFirstImageAddress ||
      static_cast<long long>(start) + std::max(words, allocated) > next_free) {
    report_damaged_list(t, "its directory entry points outside the file's lists.");
    return -1;
  }
  // The whole image must be on the file: a file cut short is damage, never
  // read as zeros.
  if (static_cast<long long>(start) + std::max(words, allocated) > store_words_available()) {
    report_damaged_list(t, std::string("the file ends before the list does: ") + std::string(kRunDidNotFinish));
    return -1;
  }
  workspace.reserve_words(static_cast<std::size_t>(first) + static_cast<std::size_t>(words) - 1);
  length = words;
  if (get_words(start, workspace.at(static_cast<std::size_t>(first)), words) != 0) return -1;
  // The type word is a real: a damaged one (NaN, infinite, beyond the int
  // range) is damage, told before any conversion of it.
  const float type_word = workspace.r(static_cast<std::size_t>(first) + 1);
  if (!(std::fabs(type_word) <= static_cast<float>(kMaxListType + 1))) {
    report_damaged_list(t, "its type word is not a list type.");
    return -1;
  }
  if (static_cast<int>(type_word) != t) {
    listing_blank();
    listing_blank();
    listing_line(" requested list" + ff::i(t, 4) + " has been corrupted");
    report_absent_list(t);
    return -1;
  }
  length = head > 0 ? -words : words;
  return 0;
}

int store_load_list(int t, int& count, int& first, int& last) {
  int e_count = 0, start = -1, end = 0, head = 0, allocated = 0;
  store_get_entry(t, e_count, start, end, head, allocated);
  if (start <= 0) {
    report_absent_list(t);
    return -1;
  }
  first = wsptr.free_ptr;
  last = wsptr.free_ptr + allocated - 1;
  store_register_list(t, e_count, first, last);
  int length = 0;
  return store_fetch_list(t, count, first, length);
}

int store_register_list(int t, int count, int first, int last) {
  if (t < 1 || t > kMaxListType) {
    list_invalid_type(t);
    return -1;
  }
  LoadedList* entry = nullptr;
  for (int k = 0; k < listcur.count; ++k)
    if (listcur.loaded[static_cast<std::size_t>(k)].type == t) entry = &listcur.loaded[static_cast<std::size_t>(k)];
  if (!entry) entry = &listcur.loaded[static_cast<std::size_t>(listcur.count++)];
  *entry = LoadedList{t, count, first, last};
  if (wsptr.free_ptr > wsptr.limit - 5) report_error("1***store overflow*** (list type" + ff::i(t, 5) + ")");
  return 0;
}

void store_clear_register() { listcur.count = 0; }

int store_write_list_head(int t, int size, int h, int head_words, int head_length, int& start) {
  if (t < 1 || t > kMaxListType) {
    report_error(ff::i(t, 7) + " is not a valid list type");
    return -1;
  }
  if (head_words < 3 || head_words > size || !workspace.holds(h, head_words)) {
    report_error(" A list image of" + ff::i(size, 8) + " words cannot be stored (list type" + ff::i(t, 5) + ")");
    return -1;
  }
  int count = 0, end = 0, head = 0, allocated = 0;
  if (store_alloc_list(size, t, count, start, end, head, allocated) != 0) return -1;
  // The caller writes the rest and flushes: until then the list is the
  // one being written.
  note_list_write(t);
  workspace.r(static_cast<std::size_t>(h) + 2) = static_cast<float>(count);
  if (put_workspace_words(start, h, head_words) != 0) return -1;
  return store_set_entry(t, count, start, start + size - 1, head_length, size);
}

const LoadedList* registered_list(int t) {
  for (int k = 0; k < listcur.count; ++k)
    if (listcur.loaded[static_cast<std::size_t>(k)].type == t) return &listcur.loaded[static_cast<std::size_t>(k)];
  return nullptr;
}

int store_list_head_word(int t) {
  const int i = listptr.list_index;
  if (!store.holds(i, kListHeadLength)) {
    report_error(" No room for a list head at word" + ff::i(i, 8) + " of store");
    return -1;
  }
  put_list_head(store, i, t);
  return 0;
}

}  // namespace pulx
