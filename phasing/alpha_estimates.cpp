/*
 * Walks the relations that reflection r takes part in and turns them into contributions: the size
 * of kappa times a Bessel ratio, with weights in the modes that use them. The mode decides where a
 * contribution goes: into running totals, off the partners' alphas, or onto the alpha of one
 * partner; some relations go to a contributor table instead. The state lives in the global
 * phasetab and phasestate, so the relation index must be built first and the caller must clear the
 * totals it wants fresh.
 */
#include "phasing/alpha_estimates.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_relations.h"

namespace pulx {

namespace {

int code_of(int o) { return phasetab.restriction[std::abs(o)]; }
// The cut in the convergence map stores an eliminated code c as -20 - c, so 3 becomes -23 and
// passes this test.
bool eliminated(int o) { return std::abs(code_of(o)) > 20; }

bool in_starting_set(int r) {
  for (int i = 1; i <= phasestate.start_size && i <= kMaxPhaseReflections; ++i)
    if (phasestate.iorde[i] == r) return true;
  return false;
}

void record_contributor(std::vector<Contributor>& table, const UnpackedRelation& u, int n_partners, float kappa,
                        float figure) {
  if (static_cast<int>(table.size()) >= kMaxContributors) return;
  Contributor c;
  for (int i = 0; i < n_partners && i < 3; ++i) c.partner[static_cast<std::size_t>(i)] = u.slot[static_cast<std::size_t>(i)];
  c.shift = u.shift;
  c.kappa = kappa;
  c.figure = figure;
  table.push_back(c);
}

// |D(kappa) - cos phi| of a triplet with the reference phases.
float reference_figure(int r, const UnpackedRelation& u, float kappa) {
  const auto ref = [](int o) { return static_cast<float>(phasetab.reference_phase[std::abs(o)]); };
  const float s1 = u.slot[0] < 0 ? -1.0f : 1.0f;
  const float s2 = u.slot[1] < 0 ? -1.0f : 1.0f;
  // A negative slot flips the sign of that partner's phase, and the shift counts steps of 15
  // degrees: slots -4 and 7 with shift 12 give ref(r) + ref(4) - ref(7) - 180.
  const float phi = ref(r) - s1 * ref(u.slot[0]) - s2 * ref(u.slot[1]) - 15.0f * static_cast<float>(u.shift);
  return std::fabs(bessel_ratio_approx(kappa) - std::cos(phi * consts.deg_to_rad));
}

}  // namespace

bool update_alpha_estimates(int mode, int r, float& sum) {
  PhaseTable& t = phasetab;
  PhaseState& st = phasestate;
  const int print_level = jobopts.print_level;
  if (mode == kAlphaRemoveTrace) st.removal_debug.clear();
  for (int i = relation_index_begin(r); i <= relation_index_end(r); ++i) {
    UnpackedRelation u;
    if (!depacc(r, relation_at(i), u)) return false;
    int n_partners = 0;
    // Ends as the position of the last used slot, so an empty slot before it is still inside the
    // loops below and is skipped there.
    for (int j = 0; j < 3; ++j)
      if (u.slot[static_cast<std::size_t>(j)] != 0) n_partners = j + 1;
    float kappa = u.value;
    float c = 0.0f;
    int target = 0;  // mode 3: the reflection that receives the contribution

    if (mode == kAlphaUnweighted) {
      c = std::fabs(kappa) * bessel_ratio(kappa);
    } else if (mode == kAlphaRemoveTrace || mode == kAlphaRemove || mode == kAlphaWeighted) {
      bool skip = false;
      float w = 1.0f;
      for (int j = 0; j < n_partners; ++j) {
        const int o = u.slot[static_cast<std::size_t>(j)];
        if (o == 0) continue;
        if (eliminated(o)) skip = true;
        w *= t.weight[std::abs(o)];
      }
      if (skip) continue;
      c = w * std::fabs(kappa) * bessel_ratio(kappa);
      // From here kappa is the ratio, so the weighted mode sums squares of ratios into root_sum
      // where the unweighted mode sums squares of kappa.
      kappa = bessel_ratio(kappa);
    } else {
      float w = t.weight[r];
      int placed = 0;
      for (int j = 0; j < n_partners; ++j) {
        const int o = u.slot[static_cast<std::size_t>(j)];
        if (o == 0) continue;
        if (code_of(o) > 0) {
          w *= t.weight[std::abs(o)];
        } else {
          // Counts partners whose code is not positive; they add no weight, and the last one
          // becomes the target.
          ++placed;
          target = std::abs(o);
        }
      }
      if (placed >= 2) continue;
      if (placed == 1) {
        if (st.nss > st.start_size) {
          c = w * std::fabs(kappa) * bessel_ratio(kappa);
        } else if (in_starting_set(target)) {
          continue;
        } else {
          // Until nss passes start_size the weight also scales the argument of the ratio; after
          // that it only multiplies the product.
          c = w * std::fabs(kappa) * bessel_ratio(w * kappa);
        }
      } else {
        // No partner is a target here, so no alpha changes; the relation is just kept for the
        // tables, until nss goes more than list_steps past start_size.
        if (st.nss <= st.list_steps + st.start_size) {
          if (u.two_phase) {
            record_contributor(st.one_partner, u, 1, kappa, 0.0f);
          } else if (u.kind == 2) {
            const float figure = jobopts.reference_switch >= 1 ? reference_figure(r, u, kappa) : 0.0f;
            record_contributor(st.two_partner, u, 2, kappa, figure);
          } else {
            record_contributor(st.three_partner, u, 3, kappa, 0.0f);
          }
        }
        continue;
      }
    }

    switch (mode) {
      case kAlphaUnweighted:
      case kAlphaWeighted:
        st.alpha_total += c;
        if (!u.two_phase) {
          sum += c;
          t.root_sum[r] += kappa * kappa;
        }
        break;
      case kAlphaRemoveTrace:
      case kAlphaRemove:
        for (int j = 0; j < n_partners; ++j) {
          const int o = std::abs(u.slot[static_cast<std::size_t>(j)]);
          if (o == 0) continue;
          // An alpha that has gone below zero is left alone: 1.0 less 1.5 gives -0.5, and further
          // contributions are not subtracted.
          if (t.restriction[o] >= 0 && t.alpha[o] >= 0.0f) t.alpha[o] -= c;
        }
        if (mode == kAlphaRemoveTrace && print_level > 0) {
          UnpackedRelation v = u;
          record_contributor(st.removal_debug, v, 2, std::fabs(u.value), 0.0f);
        }
        break;
      default:
        t.alpha[target] += c;
        break;
    }
  }
  if (mode == kAlphaRemoveTrace && print_level >= 2) list_removal_debug_table();
  return true;
}

void list_removal_debug_table() {
  const auto& table = phasestate.removal_debug;
  std::string line;
  int on_line = 0;
  for (const Contributor& c : table) {
    line += ff::i(c.partner[0], 6) + ff::i(c.partner[1], 5) + ff::i(c.shift, 4) + ff::f(c.kappa, 7, 2);
    if (++on_line == 4) {
      listing_line(line);
      line.clear();
      on_line = 0;
    }
  }
  if (on_line > 0) listing_line(line);
}

}  // namespace pulx
