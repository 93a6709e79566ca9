#include "dspace/search/internal_moves.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/internal_description.h"
#include "dspace/zmatrix_blocks.h"
#include "dspace/zmatrix_conversion.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "numeric/random_uniform.h"
#include "store/scattering_factors.h"

namespace pulx {

IcMoved icmoved;

namespace {

// The positions at the last description build (the "helpchange" report).
std::array<std::array<float, 3>, kMaxAtoms + 1> kept{};

float* xyz(int atom) { return atomlist.coord[static_cast<std::size_t>(atom)].data(); }

int count_of(int kind) { return std::clamp(varyic.count[static_cast<std::size_t>(kind)], 0, kMaxVaried); }
int groups_of(int kind, int d) {
  return std::clamp(varyic.groups[static_cast<std::size_t>(kind)][static_cast<std::size_t>(d - 1)], 0,
                    kMaxVariedGroups);
}
int slots() { return std::clamp(zchains.chain_count, 0, kZmatSlots); }
int rows(int c) { return std::clamp(zchains.nz(c), 0, kZmatSlotRows); }

int species_group(int atom) { return std::clamp(clusbond.group[static_cast<std::size_t>(atom)], 0, kMaxGroups); }

float radius_of(int atom) {
  const int s = std::abs(atomlist.code[static_cast<std::size_t>(atom)]) / 100;
  if (s < 1 || s > std::min(species.n_species, kMaxSpecies)) return 0.0f;
  return species.species_radius[s - 1];
}

// The values of every row of every slot: old values (angles of rows 3 on
// and torsions of rows 4 on folded into [0, 360)) and the stored ones.
using SlotValues = std::array<std::array<std::array<float, 3>, kZmatSlotRows + 1>, kZmatSlots + 1>;
SlotValues old_values{}, stored_values{};

// Regenerates the atoms from the Z-matrices of the store; -1 when the
// conversion refused.
int regenerate(bool short_chain) {
  if (short_chain) return rigid_to_crystal(1) == 0 ? 0 : -1;
  int status = 0;
  zmatrix_to_crystal(1, 1, status, kZmatFromStore);
  return status;
}

// One draw: u, then the sign on the same seed word.
void draw(std::int32_t& seed1, std::int32_t& seed2, float& u, int& s) {
  random_uniform(seed1, seed2, u);
  seed1 = seed2;
  s = random_sign(seed1);
}

bool in_range(float v, float low, float high, int wrapped) {
  if (!std::isfinite(v)) return false;
  if (wrapped) return v >= low || v <= high;
  return v >= low && v <= high;
}

// The changes of one attempt for every varied group of a kind.
void change_kind(int kind, std::int32_t& seed1, std::int32_t& seed2) {
  static const int kJumpBase[3] = {kJumpDistances, kJumpAngles, kJumpTorsions};
  const int comp = kind + 1;
  for (int d = 1; d <= count_of(kind); ++d) {
    float u = 0.0f;
    int s = 1;
    draw(seed1, seed2, u, s);
    // The jump switch decides the kind of step for all groups of the
    // directive, which share u and s, so that "with" groups turn together;
    // it is cleared after them.
    int& jump = jumpsw.sw[static_cast<std::size_t>(kJumpBase[kind] + d - 1)];
    const bool jumped = jump != 0;
    bool jump_listed = false;
    for (int g = 1; g <= groups_of(kind, d); ++g) {
      if (notvaried.flag(kind, d, g) != 0) continue;
      const float low = icranges.low(kind, d, g), high = icranges.high(kind, d, g);
      const int wrapped = icranges.wrapped(kind, d, g);
      bool first = true;
      float step = 0.0f;
      for (int c = 1; c <= slots(); ++c) {
        const int p = icpos.at(d, c, kind, g);
        if (p == 0 || p > rows(c)) continue;
        const float old = old_values[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)][static_cast<std::size_t>(kind)];
        if (first) {
          float room = s == 1 ? high - old : old - low;
          if (kind != kVariedDistance && room < 0.0f) room += 360.0f;
          if (jumped) {
            step = static_cast<float>(s) * u * room;
            if (!jump_listed && kind == kVariedAngle) listing_line("gen: angolo" + ff::i(d, 4) + ff::f(step, 10, 4));
            if (!jump_listed && kind == kVariedTorsion) listing_line("gen: torsione" + ff::i(d, 4) + ff::f(step, 10, 4));
            jump_listed = true;  // also: the switch was used
          } else {
            step = -(room / 15.0f) * std::log(u) * static_cast<float>(s);
          }
        }
        float value = old + step;
        bool keep = true;
        if (kind == kVariedDistance) {
          keep = in_range(value, low, high, 0);
        } else {
          int changed = 0;
          wrap_degrees(value, changed);
          if (kind == kVariedAngle) {
            // No angle below the apex of an isosceles triangle of legs b
            // (the row's distance) and base 1 A.
            const float b = old_values[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)][0];
            if (b >= 0.5f && std::fabs(value) < 2.0f * std::asin(0.5f / b) * consts.rad_to_deg) keep = false;
          }
          if (keep) keep = in_range(value, low, high, wrapped);
        }
        zchains.value(c, comp, p) = keep ? value : old;
        if (first && kind == kVariedDistance)
          listing_line("dist" + ff::i(d, 4) + ff::i(g, 4) + ff::f(old, 10, 4) + ff::f(zchains.value(c, comp, p), 10, 4) +
                       ff::f(step, 10, 4));
        if (first && kind == kVariedTorsion)
          listing_line("tors" + ff::i(d, 4) + ff::i(g, 4) + ff::f(old, 10, 4) + ff::f(zchains.value(c, comp, p), 10, 4) +
                       ff::f(step, 10, 4));
        first = false;
      }
    }
    if (jump_listed) jump = 0;
  }
}

void restore_store(const SlotValues& v) {
  for (int c = 1; c <= slots(); ++c)
    for (int p = 1; p <= rows(c); ++p)
      for (int k = 0; k < 3; ++k)
        zchains.value(c, k + 1, p) = v[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)][static_cast<std::size_t>(k)];
}

}  // namespace

void reset_internal_moves() {
  icmoved = IcMoved{};
  kept = {};
}

void internal_coordinate_move(std::int32_t& seed1, std::int32_t& seed2) {
  const int n = std::min(static_cast<int>(natom()), kMaxAtoms);
  if (icfresh == 1) {
    for (int i = 1; i <= n; ++i) {
      for (int c = 0; c < 3; ++c) kept[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = xyz(i)[c];
      icmoved.flag[static_cast<std::size_t>(i)] = 0;
    }
  }
  // The model before the move, for the bound on the attempts.
  std::vector<std::array<float, 3>> before(static_cast<std::size_t>(n + 1));
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) before[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = xyz(i)[c];

  // The chain Z-matrices from the current positions.
  const int nrows = rows(1);
  const bool short_chain = nrows < 5;
  secchains.count = std::max(slots() - 1, 0);
  if (short_chain) {
    if (rigid_to_crystal(1) != 0) return;
  } else {
    const int m = natom();
    zmatrix.chain_length = nrows;
    for (int k = 1; k <= nrows - 2; ++k) zmatrix.iz(k) = zchains.atom(1, k);
    zmatrix.iz(nrows - 1) = m + 1;
    zmatrix.iz(nrows) = m + 2;
    int status = 0;
    zmatrix_to_crystal(1, 1, status, kZmatFromModel);
    if (status < 0) return;  // no orientation: the model stays as it is
  }
  for (int c = 1; c <= slots(); ++c)
    for (int p = 1; p <= rows(c); ++p)
      for (int k = 0; k < 3; ++k) {
        float v = zchains.value(c, k + 1, p);
        stored_values[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] = v;
        int changed = 0;
        if ((k == 1 && p >= 3) || (k == 2 && p >= 4)) wrap_degrees(v, changed);
        old_values[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] = v;
      }

  int failures = 0;
  for (int attempt = 1; attempt <= kMaxMoveAttempts; ++attempt) {
    change_kind(kVariedDistance, seed1, seed2);
    change_kind(kVariedAngle, seed1, seed2);
    change_kind(kVariedTorsion, seed1, seed2);
    int status = regenerate(short_chain);
    if (icfresh == 1) {
      for (int i = 1; i <= n; ++i)
        for (int c = 0; c < 3; ++c) {
          const float was = kept[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
          if (std::fabs(xyz(i)[c] - was) > 0.0005f) {
            listing_line("helpchange" + ff::i(i, 4) + ff::f(was, 8, 3) + ff::f(xyz(i)[c], 8, 3));
            icmoved.flag[static_cast<std::size_t>(i)] = 1;
          }
        }
      icfresh = 0;
    }
    if (status >= 0) check_zmatrix_geometry(status);
    if (status >= 0) return;
    ++failures;
    listing_line("controllo zmatrix fallito" + ff::i(failures, 4));
    if (failures == 4) {
      set_jump_switches(1, seed1, seed2);
      failures = 0;
    }
  }
  // Every attempt failed: the model and the Z-matrices before the move.
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) xyz(i)[c] = before[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
  restore_store(stored_values);
  listing_line("controllo zmatrix fallito" + ff::i(kMaxMoveAttempts, 6) +
               " attempts: the model before the move is kept");
}

void check_zmatrix_geometry(int& status) {
  status = 0;
  const int n = std::min({static_cast<int>(natom()), kMaxAtoms, chain_table_size()});
  const float* g = metric.g.data();
  std::vector<std::pair<int, int>> tested;
  for (int i = 1; i <= n; ++i) {
    const int gi = species_group(i);
    const int cls = std::clamp(clusbond.kind[static_cast<std::size_t>(gi)], 0, 3);
    const float amin = clusbond.angle_min[static_cast<std::size_t>(cls)];
    const float amax = clusbond.angle_max[static_cast<std::size_t>(cls)];
    const int nb = neighbour_count(i);
    for (int q = 1; q <= nb; ++q) {
      const int j = neighbour(i, q);
      if (j < 1 || j > n) continue;
      if (j > i) {
        float d = 0.0f;
        metric_distance(g, xyz(i), xyz(j), d);
        const int gj = species_group(j);
        const float lo = clusbond.lower[static_cast<std::size_t>(gi)][static_cast<std::size_t>(gj)];
        const float hi = clusbond.upper[static_cast<std::size_t>(gi)][static_cast<std::size_t>(gj)];
        if (d < lo || d > hi) {
          status = -1;
          listing_line("distanza non corretta " + ff::i(i, 4) + ff::i(j, 4) + ff::f(d, 10, 4) + ff::f(lo, 10, 4) +
                       ff::f(hi, 10, 4));
          return;
        }
      }
      for (int r = q + 1; r <= nb; ++r) {
        const int k = neighbour(i, r);
        if (k < 1 || k > n) continue;
        const std::pair<int, int> pair{std::min(j, k), std::max(j, k)};
        if (std::find(tested.begin(), tested.end(), pair) != tested.end()) break;
        float th = 0.0f;
        metric_angle(g, xyz(j), xyz(i), xyz(k), th);
        const float angle = th * consts.rad_to_deg;
        if (angle < amin || angle > amax) {
          status = -1;
          listing_line("angolo non corretto " + ff::i(j, 4) + ff::i(i, 4) + ff::i(k, 4) + ff::f(angle, 10, 4) +
                       ff::f(amin, 10, 4) + ff::f(amax, 10, 4));
          return;
        }
        tested.push_back(pair);
      }
    }
    // Non-bonded contacts of the moved atoms.
    for (int m = i + 1; m <= n; ++m) {
      if (icmoved.flag[static_cast<std::size_t>(i)] == 0 && icmoved.flag[static_cast<std::size_t>(m)] == 0) continue;
      bool bonded = false;
      for (int q = 1; q <= nb && !bonded; ++q) bonded = neighbour(i, q) == m;
      if (bonded) continue;
      float d = 0.0f;
      metric_distance(g, xyz(i), xyz(m), d);
      const float sum = radius_of(i) + radius_of(m);
      const float limit = 1.0f * sum;
      if (d < limit) {
        listing_line("troppo vicini checklim: " + ff::i(i, 4) + ff::i(m, 4) + ff::f(d, 8, 3) + ff::f(sum, 8, 3) +
                     ff::f(limit, 8, 3));
        status = -1;
        return;
      }
    }
  }
}

}  // namespace pulx
