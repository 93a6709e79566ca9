/*
 * Generates trial models for the annealing by displacing the accepted copy and scoring the result.
 * Positions are read from `saved` and written to the shared atom list, so rejected trials do not
 * accumulate. Translation ranges come from `cheshire`, while `icmode` and `varyic` decide whether
 * a rotation also changes internal coordinates. Scoring comes last, once the atoms are final.
 */
#include "dspace/search/annealing_moves.h"

#include <algorithm>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/annealing_state.h"
#include "dspace/cheshire_cell.h"
#include "dspace/figure_of_merit.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/internal_moves.h"
#include "dspace/search/rigid_body_moves.h"
#include "dspace/search/rigid_body_rotations.h"
#include "model/structure_model.h"
#include "store/atom_model.h"

namespace pulx {

namespace {

constexpr int kRejectionsBeforeSwitches = 4;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Atoms are numbered from 1, so entry 0 of the copy is not counted: 18 saved entries with NATOM 20
// allow at most 17 atoms. An empty copy gives -1, clamped to 0, and the loops do nothing.
int model_count(const Configuration& saved) {
  return std::clamp(std::min(static_cast<int>(natom()), static_cast<int>(saved.size()) - 1), 0, kMoveAtoms);
}

// The translation domain; all three 0 is the whole cell.
const std::array<float, 3>& extents() {
  // Only three zeros trigger the default; edges (0, 0.5, 0) stay as they are and allow shifts
  // along the second axis alone.
  if (cheshire.delta[0] == 0.0f && cheshire.delta[1] == 0.0f && cheshire.delta[2] == 0.0f) cheshire.delta.fill(1.0f);
  return cheshire.delta;
}

void list_atoms(const char* text, int n, const Configuration* from) {
  for (int i = 1; i <= n; ++i) {
    const float* x = from != nullptr ? (*from)[ux(i)].data() : atomlist.coord[ux(i)].data();
    listing_line(std::string(text) + ff::i(i, 12) + ff::f(x[0], 15, 7) + ff::f(x[1], 15, 7) + ff::f(x[2], 15, 7));
  }
}

}  // namespace

void ONLYTRA(std::int32_t& seed1, std::int32_t& seed2, const Configuration& saved, float& fom) {
  if (annealdiag.level >= 2) listing_line(" SONO IN ONLYTRA");
  float u[3];
  for (float& v : u) v = uniform_draw(seed1, seed2);
  const std::array<float, 3>& s = extents();
  const int n = model_count(saved);
  // One shift serves every atom, which keeps the model rigid. Coordinates are not wrapped: 0.9 +
  // 0.5 x 1.0 gives 1.4.
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) atomlist.coord[ux(i)][ux(c)] = saved[ux(i)][ux(c)] + u[c] * s[ux(c)];
  if (annealdiag.level >= 1) list_atoms(" COORD. TRASL.", n, nullptr);
  trial_figure_of_merit(fom);
}

void MONTE1(std::int32_t& seed1, std::int32_t& seed2, const Configuration& saved, float& fom) {
  const int n = model_count(saved);
  if (annealdiag.level >= 2) {
    listing_line(" SONO IN MONTE1");
    list_atoms(" XINIZ IN MONTE1", n, &saved);
  }
  float u[6];
  // The translation uses the first three draws although it is applied last; reordering them would
  // change the run a seed pair gives.
  for (float& v : u) v = uniform_draw(seed1, seed2);
  const std::array<float, 3>& s = extents();
  float r[9];
  euler_rotation(r, u[3] * consts.pi, u[4] * consts.twopi, u[5] * consts.twopi);
  rotate_about_pivot(r, saved);
  // The drawn translation moves the turned model: the rotation is computed
  // from the saved copy and would otherwise replace it.
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) atomlist.coord[ux(i)][ux(c)] += u[c] * s[ux(c)];
  if (annealdiag.level >= 1) list_atoms(" COORD. TRASL.", n, nullptr);
  trial_figure_of_merit(fom);
}

void rotation_move(std::int32_t& seed1, std::int32_t& seed2, std::int32_t& internal_seed1,
                   std::int32_t& internal_seed2, float& fom, const Configuration& saved) {
  const bool varied = varyic.count[0] + varyic.count[1] + varyic.count[2] > 0;
  int rejections = 0;
  for (int attempt = 1; attempt <= kMaxMoveDraws; ++attempt) {
    float r[9];
    random_quaternion_rotation(r, seed1, seed2);
    rotate_about_pivot(r, saved);
    // This takes no saved copy, so it must follow the rotation and precede the contact check.
    if (icmode == 1 && varied) internal_coordinate_move(internal_seed1, internal_seed2);
    int irej = 0;
    check_contacts(irej);
    if (irej != 1) {
      trial_figure_of_merit(fom);
      return;
    }
    ++rejections;
    listing_line("rej " + ff::i(rejections, 4));
    if (rejections >= kRejectionsBeforeSwitches) {
      set_jump_switches(2, seed1, seed2);
      // The printed count therefore runs from 1 to 4 and starts again.
      rejections = 0;
    }
  }
  // Every attempt met a contact: the accepted model stands.
  configuration_to_atoms(saved, 1, model_count(saved));
  // Rejected trials are never scored, so without this call `fom` would keep its incoming value.
  trial_figure_of_merit(fom);
}

}  // namespace pulx
