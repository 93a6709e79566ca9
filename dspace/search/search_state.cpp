#include "dspace/search/search_state.h"

#include <algorithm>

#include "store/atom_model.h"

namespace pulx {

AnnealDiag annealdiag;
LinkFrame linkframe;
Couples couples;
AddedTerms addedterms;

void reset_search_state() {
  annealdiag = AnnealDiag{};
  linkframe = LinkFrame{};
  couples = Couples{};
  addedterms = AddedTerms{};
}

void configuration_from_atoms(Configuration& c, int n) {
  n = std::clamp(n, 0, kMaxAtoms);
  c.resize(static_cast<std::size_t>(n) + 1);
  c[0] = {0.0f, 0.0f, 0.0f};
  for (int i = 1; i <= n; ++i) {
    const auto& a = atomlist.coord[static_cast<std::size_t>(i)];
    c[static_cast<std::size_t>(i)] = {a[0], a[1], a[2]};
  }
}

void configuration_to_atoms(const Configuration& c, int first, int last) {
  first = std::max(first, 1);
  last = std::min({last, static_cast<int>(c.size()) - 1, kMaxAtoms});
  for (int i = first; i <= last; ++i) {
    auto& a = atomlist.coord[static_cast<std::size_t>(i)];
    const auto& p = c[static_cast<std::size_t>(i)];
    a[0] = p[0], a[1] = p[1], a[2] = p[2];
  }
}

}  // namespace pulx
