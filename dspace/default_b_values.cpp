#include "dspace/default_b_values.h"

#include <algorithm>
#include <cstdlib>

#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/words.h"

namespace pulx {

void set_default_b_values() {
  const int n = std::min(mapgrid.peak_count, kMaxAtoms);
  const float b = word_to_real(reflhead.data_words[0]);
  int first = 0;
  bool several = false, any = false, coded = false;
  for (int i = 1; i <= n; ++i) {
    const int code = atomlist.code[static_cast<std::size_t>(i)];
    if (code == 0) continue;
    any = true;
    const int s = std::abs(code) / 100;
    if (s == 0) continue;
    coded = true;
    if (first == 0) first = s;
    else if (s != first) several = true;
  }
  if (any && !coded) return;
  if (!several) {
    for (int i = 1; i <= n; ++i) set_biso(i, b);
    return;
  }
  double w = 0.0, h = 0.0;
  for (int s = 1; s <= species.n_species; ++s) {
    w += species.n_in_cell[s - 1];
    h += static_cast<double>(species.n_in_cell[s - 1]) / s;
  }
  if (h <= 0.0) return;
  for (int i = 1; i <= n; ++i) {
    const int s = std::abs(atomlist.code[static_cast<std::size_t>(i)]) / 100;
    if (s == 0) continue;
    set_biso(i, static_cast<float>(b * w / (s * h)));
  }
}

}  // namespace pulx
