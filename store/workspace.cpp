/*
 * Defines the global list storage; each array is reset together with its pointers, while the
 * list-loaded flags are cleared separately and survive both resets.
 */
#include "store/workspace.h"

namespace pulx {

WordArray workspace(kWorkspaceWords);
WsPtr wsptr;
ListCur listcur;
WordArray store(kStoreArrayWords);
ListPtr listptr;
ListLoaded listloaded;

void clear_list_loaded_flags() { listloaded = ListLoaded{}; }

void reset_workspace() {
  workspace.reset(kWorkspaceWords);
  wsptr = WsPtr{};
  listcur = ListCur{};
}

void reset_store_array() {
  store.reset(kStoreArrayWords);
  listptr = ListPtr{};
}

}  // namespace pulx
