// Whole molecules around the asymmetric unit, on the display model only
// (the atom list is not changed): the automatic build grows the atoms
// bonded to the asymmetric unit through the symmetry copies; the aided
// build shows the atoms that a list of symmetry conditions generates.
//
// A condition code is op x 10000 + m x 1000 + (tx+3) x 100 + (ty+3) x 10
// + (tz+3): op a display operator (op > n, n the stored operators of the
// group, is operator op - n with the inversion), m the centring vector
// (1 the null one), tx, ty, tz cell translations.
#pragma once

#include <array>
#include <string>

namespace pulx {

inline constexpr int kMaxAidedConditions = 100;

// The aided-build conditions, kept between calls.
struct AidedBuild {
  int count = 0;
  std::array<int, kMaxAidedConditions + 1> codes{};  // 1-based
};
extern AidedBuild aidedbuild;
void reset_aided_build();

// Automatic build: commit, expand by symmetry with margins 0.5, hide the
// copies and show again those bonded (directly or through shown copies)
// to the asymmetric unit; the "Automatic Build" box.  Returns the count.
int automatic_build();

// Appends a condition (code > 0) or removes condition -code, then rebuilds
// the display from the whole list.  -1 when refused (a 101st condition, a
// position out of range or a code that cannot be decoded), with a box; 0
// otherwise.
int aided_build_apply(int code);

// The dialog's operator list in `guitext`: the display operators' texts,
// then the centring translations; the counts out.  The display is cut back
// to the asymmetric unit first.
void aided_build_data(int& n_ops, int& n_centrings);
int aided_build_request(int code);
// Reset: no conditions, the asymmetric unit, restricted area off.
void reset_build();

}  // namespace pulx
