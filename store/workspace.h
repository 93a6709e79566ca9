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

// `listcur`: the table of loaded images (at most one entry per list type).
struct ListCur {
  std::int32_t count = 0;
  std::array<LoadedList, 39> loaded{};
};
extern ListCur listcur;

void reset_workspace();  // workspace, wsptr and listcur back to their start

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
