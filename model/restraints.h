// The viewer's services around the restraints: the commit before a save
// (`save_structure_model`), the hand-over of the restraints to the
// restraints dialog and back (`lsq_view_begin` / `lsq_view_end`), the
// overlay (`draw_restraints`, drawn by the viewer only) and the
// "List of restraints" (`print_restraints_list`).
#pragma once

#include <array>
#include <cstdint>

#include "store/atom_model.h"
#include "store/pattern_lists.h"

namespace pulx {

inline constexpr int kRestraintLabels = 500;

// `restrgui`: the dialog's copy of the restraints and the atoms handed over.
struct RestrGui {
  std::int32_t count = 0;
  std::array<float, kRestraintWords + 1> words{};  // 1-based
  std::int32_t atom_count = 0;
  std::array<std::int32_t, kMaxAtoms + 1> atomic_number{};
  std::array<AtomLabel, kRestraintLabels + 2> labels{};  // 1..500, then the end entry
  // The copy taken when the view begins and the restraints switch before it.
  std::int32_t saved_count = 0;
  std::array<float, kRestraintWords + 1> saved_words{};
  int saved_switch = 0;
};
extern RestrGui restrgui;

// `restrwgt`: weights of the distance, angle and plane restraints.
struct RestrWgt {
  std::array<float, 3> weight{1.0f, 1.0f, 1.0f};
};
extern RestrWgt restrwgt;
void reset_restraint_blocks();

// Commits the viewer's model (code-0 atoms dropped); status 0 when there
// is a model, untouched otherwise.
void save_structure_model(int& status);
// Returns 0, or -1 (with a message, nothing handed over) when the display
// holds more points than the dialog's label table.
int lsq_view_begin();
void lsq_view_end();
// Drawn by the viewer; without a display there is nothing to draw.
void draw_restraints();
void print_restraints_list(int mode);

}  // namespace pulx
