// The in-memory side of the typed lists: the workspace where list images
// are built and loaded, its pointers, the table of loaded images, and the
// large `store` array (integer view `istore`) with its two `listptr` words.
#pragma once

#include <array>
#include <cstdint>

#include "store/words.h"

namespace pulx {

inline constexpr int kWorkspaceWords = 30000;
inline constexpr int kStoreArrayWords = 500000;

// Scratch memory for list images, indexed from 1.  It starts with 30000
// words and grows when an image that is loaded or stored needs more: an
// image never runs past its end.
extern WordArray workspace;

struct WsPtr {
  std::int32_t free_ptr = 1;   // where the next image is built or loaded
  std::int32_t limit = 5000;   // soft limit checked when a loaded list is registered
  std::int32_t limit2 = 5000;  // not used
  std::array<std::int32_t, 3> spare{};
  std::int32_t base = 1;       // writers and loaders set the free pointer to it first
  std::int32_t spare2 = 0;
};
extern WsPtr wsptr;

// One entry of the table of loaded images.
struct LoadedList {
  std::int32_t type = 0, count = 0, first = 0, last = 0;
};

// Cursor of the sets-of-phases list (list 16).
struct PhaseSetCursor {
  std::int32_t first_record = 0;  // word address of set 1's record (0: no list 16 opened)
  std::int32_t record_length = 0; // R = descriptors + phases
  std::int32_t descriptors = 11;
  std::int32_t word7 = 1;
  std::int32_t phases = 0;        // m
  std::int32_t head_length = 0;   // H = 15 + 2N
  std::int32_t head_index = 0;    // workspace index of the head
  std::int32_t buffer_index = 0;  // workspace index of the record buffer
  std::int32_t phase_index = 0;   // workspace index of its phase words
  std::int32_t sets = 0;          // N, the number of sets the list holds room for
};

// Cursor of a list read or written record by record.
struct RecordCursor {
  std::int32_t next_write = 0;    // word address of the next record to write
  std::int32_t next_read = 0;     // word address of the next record to read
  std::int32_t start = 0;         // start word of the list
  std::int32_t buffer = 0;        // workspace index of the record buffer
  std::int32_t buffer2 = 0;       // workspace index of the second buffer
  std::int32_t record_length = 0;
  std::int32_t head_length = 0;
  std::int32_t records = 0;       // records the list holds
  std::int32_t read_count = 0;    // records read so far
};

// `listcur`: the table of loaded images (at most one entry per list type)
// and the cursors of the lists read record by record.
struct ListCur {
  std::int32_t count = 0;
  std::array<LoadedList, 39> loaded{};
  PhaseSetCursor phase_sets;
  RecordCursor counts;           // list 12
  RecordCursor extraction_info;  // list 6
};
extern ListCur listcur;

void reset_workspace();  // workspace, wsptr and listcur back to their start

// The list-loaded flags: word t (1..100) is set to 1 by the loader of list
// type t; opening the store clears them.
struct ListLoaded {
  std::array<std::int32_t, 101> flag{};
};
extern ListLoaded listloaded;
void clear_list_loaded_flags();

// `store` / `istore`: 500000 words; the loaders into `store` and the
// drawing package append images at the current list index.
extern WordArray store;
inline std::int32_t& istore(std::size_t k) { return store.i(k); }

// The words of `listptr` that belong to `store`.
struct ListPtr {
  std::int32_t list_index = 1;      // current list index in `store`
  std::int32_t limit = kStoreArrayWords;
};
extern ListPtr listptr;

void reset_store_array();  // `store` zeroed, listptr back to its start

}  // namespace pulx
