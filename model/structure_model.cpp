#include "model/structure_model.h"

#include <algorithm>
#include <cmath>

#include "core/view_blocks.h"
#include "store/store_links.h"

namespace pulx {

AtomExtras atomextras;
void reset_atom_extras() { atomextras = AtomExtras{}; }

ModelExtent modelextent;

void bind_model_store_links() {
  storelinks.gather_model_head = [] {
    auto& w = modelhead.recycling;
    w[0] = real_to_word(fouropts.model_r);
    w[1] = fouropts.model_cycle;
    w[2] = fouropts.emap_cycle;
    w[3] = fouropts.edm_switch;
    w[4] = real_to_word(fouropts.edm_r);
    // The view matrix (column order) goes row by row.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) modelhead.view[static_cast<std::size_t>(3 * r + c)] = viewxform.matrix[static_cast<std::size_t>(r + 3 * c)];
  };
  storelinks.restore_model_head = [] {
    const auto& w = modelhead.recycling;
    fouropts.model_r = word_to_real(w[0]);
    fouropts.model_cycle = w[1];
    fouropts.emap_cycle = w[2];
    fouropts.edm_switch = w[3];
    fouropts.edm_r = word_to_real(w[4]);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) viewxform.matrix[static_cast<std::size_t>(r + 3 * c)] = modelhead.view[static_cast<std::size_t>(3 * r + c)];
  };
}

std::array<int, 3> centre_model(int n) {
  std::array<int, 3> shift{};
  n = std::clamp(n, 0, kMaxAtoms);
  if (n > 0) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      double mean = 0.0;
      for (int i = 1; i <= n; ++i) mean += atomlist.coord[static_cast<std::size_t>(i)][axis];
      mean /= n;
      int total = 0;
      while (std::fabs(mean) > 1.0) {
        const int t = mean >= 1.0 ? 1 : -1;
        mean -= t;
        total += t;
      }
      if (total != 0)
        for (int i = 1; i <= n; ++i) atomlist.coord[static_cast<std::size_t>(i)][axis] -= static_cast<float>(total);
      shift[axis] = -total;
    }
  }
  modelextent = ModelExtent{};
  for (int i = 1; i <= n; ++i)
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const float v = atomlist.coord[static_cast<std::size_t>(i)][axis];
      modelextent.range[2 * axis] = std::min(modelextent.range[2 * axis], v);
      modelextent.range[2 * axis + 1] = std::max(modelextent.range[2 * axis + 1], v);
    }
  return shift;
}

}  // namespace pulx
