// The "Enant." command: the enantiomorph of the structure.
//
// Inverting the coordinates through the origin (x -> 1 - x) is the right
// change of hand only for groups whose inversion centre may sit at the
// origin and that have no enantiomorphic partner.  The change-of-hand
// operator -x + t of each setting and its partner setting (P 41 <-> P 43,
// P 31 <-> P 32, ...) come from cctbx through
// tools/data/make_enantiomorph_table.py.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/message_box.h"
#include "model/display_model.h"
#include "model/restraints.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

namespace {

struct HandChange {
  const char* setting;
  int t[6];  // numerator, denominator per axis
  const char* partner;
};

constexpr HandChange kHandChanges[] = {
#include "model/enantiomorph_table.inc"
};

const HandChange* find_hand_change(const std::string& symbol) {
  for (const HandChange& h : kHandChanges)
    if (symbol == h.setting) return &h;
  return nullptr;
}

}  // namespace

void invert_enantiomorph() {
  if (symblock.centric == 1) {
    print_and_show_message("Warning", "No enantiomorph in centrosymmetric structures !!!", msgarea.msg_warning);
    return;
  }
  const std::string symbol = symblock.symbol();
  const HandChange* h = find_hand_change(symbol);
  if (h == nullptr) {
    report_error("The change of hand of the space group " + symbol + " is not known: the structure is not inverted");
    return;
  }
  int status = -1;
  save_structure_model(status);
  const int n = std::clamp(static_cast<int>(natom()), 0, kMaxAtoms);
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k) {
      const float t = static_cast<float>(h->t[2 * k]) / static_cast<float>(h->t[2 * k + 1]);
      float& x = atomlist.coord[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
      // -x + t, moved by one cell so that a model in the unit cell stays there.
      x = t + 1.0f - x;
    }
  if (std::string(h->partner) != symbol) {
    if (set_space_group(h->partner) != 0) {
      report_error("The space group " + std::string(h->partner) + " could not be set: the structure is not inverted");
      for (int i = 1; i <= n; ++i)
        for (int k = 0; k < 3; ++k) {
          const float t = static_cast<float>(h->t[2 * k]) / static_cast<float>(h->t[2 * k + 1]);
          float& x = atomlist.coord[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
          x = t + 1.0f - x;
        }
      return;
    }
    if (store_entry(2).present()) store_symmetry_list();
    specmet.setup_flag = -1;
    setup_cell_metric();
  }
  save_atom_model(n, 1);
  load_structure_model(0);
  apply_view_and_fit();
  build_draw_bonds(1);
}

}  // namespace pulx
