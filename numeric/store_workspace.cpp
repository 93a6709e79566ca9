/*
 * Every call returns the same static array, zeroed only on first use.
 */
#include "numeric/store_workspace.h"

#include <vector>

namespace pulx {

StoreWorkspace store_workspace() {
  static std::vector<float> words(kStoreWords, 0.0f);
  return {words.data(), kStoreWords};
}

}  // namespace pulx
