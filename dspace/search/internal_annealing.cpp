#include "dspace/search/internal_annealing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "dspace/annealing_state.h"
#include "dspace/figure_of_merit.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/internal_moves.h"
#include "dspace/search/rigid_body_moves.h"
#include "dspace/search/rigid_body_rotations.h"
#include "model/structure_model.h"

namespace pulx {

namespace {

constexpr std::int32_t kStartSeed = 67543;
constexpr float kFrozen = 0.00001f;

void trace(const char* text, int step, int tried, int accepted, float t, float rate, float value, float best) {
  listing_line(std::string(text) + ff::i(step, 7) + ff::i(tried, 7) + ff::i(accepted, 7) + ff::f(t, 10, 4) +
               ff::f(rate, 10, 4) + ff::f(value, 10, 4) + ff::f(best, 10, 4));
}

void preso(int step, int tried, int accepted, float value, float t, float rate) {
  listing_line("preso" + ff::i(step, 7) + ff::i(tried, 7) + ff::i(accepted, 7) + ff::f(value, 10, 4) +
               ff::f(t, 10, 4) + ff::f(rate, 10, 4));
}

}  // namespace

void anneal_internal(float& fom, Configuration& best, int& step, int& best_step) {
  const int n = std::clamp(static_cast<int>(natom()), 0, kMoveAtoms);
  Configuration start, current;
  configuration_from_atoms(start, n);
  current = start;
  best = start;
  best_step = 0;
  const AnnealPar& p = annealpar;
  const int basis = p.step_basis;
  const bool varied = varyic.count[0] + varyic.count[1] + varyic.count[2] > 0;
  float t = p.initial_temperature;
  icmode = 0;
  int tried = 0, accepted = 0;
  float rate = 0.0f;
  std::int32_t a1 = kStartSeed, a2 = kStartSeed, b1 = kStartSeed, b2 = kStartSeed;
  float now = fom, lowest = fom;
  preso(0, 0, 0, now, t, 0.0f);

  const long long last_step = 1000LL * basis;
  step = static_cast<int>(last_step) + 1;
  for (int m = 1; m <= last_step; ++m) {
    float r[9];
    small_euler_rotation(r, a1, a2);
    rotate_about_centre(r, current);
    if (varied) internal_coordinate_move(b1, b2);
    float trial = 0.0f;
    model_fom(trial);
    ++tried;
    bool take = trial < now;
    if (!take) {
      if (t <= kFrozen) {
        trace("stop 3: T=0 raggiunto", m, tried, accepted, t, rate, now, lowest);
        step = m;
        break;
      }
      const float prob = std::exp(-(trial - now) / t);
      take = prob > uniform_draw(a1, a2);
    }
    bool cooled = false;
    if (take) {
      ++accepted;
      rate = static_cast<float>(accepted) / static_cast<float>(tried);
      now = trial;
      configuration_from_atoms(current, n);
      preso(m, tried, accepted, now, t, rate);
      if (trial < lowest) {
        lowest = trial;
        best_step = m;
        best = current;
      }
      if (icmode == 0 && accepted >= p.minimum_accepted) {
        if (rate > p.high_rate) {
          trace("sw rate", m, tried, accepted, t, rate, now, lowest);
          accepted = tried = 0;
          t -= t * p.rate_cooling;
          cooled = true;
        } else {
          icmode = 1;
        }
      }
      if (!cooled && icmode == 1) {
        if (static_cast<float>(accepted) > static_cast<float>(basis) * p.efficiency_fraction) {
          trace("sw movac", m, tried, accepted, t, rate, now, lowest);
          accepted = tried = 0;
          t -= t * p.internal_cooling;
          cooled = true;
        } else if (accepted >= p.minimum_accepted && rate <= p.minimum_rate) {
          trace("stop 1", m, tried, accepted, t, rate, trial, lowest);
          step = m;
          break;
        }
      }
    }
    if (cooled) continue;
    // The efficiency test: the current counters' rate when it is lower
    // than the rate of the last acceptance (a run that accepts nothing
    // after cooling would otherwise keep an old, higher rate).
    float eff = rate;
    if (tried > 0) eff = std::min(eff, static_cast<float>(accepted) / static_cast<float>(tried));
    if (tried > basis && eff < p.efficiency_fraction) {
      trace("sw nveeff", m, tried, accepted, t, eff, now, lowest);
      if (accepted == 0 || eff <= p.minimum_rate) {
        trace("stop 2", m, tried, accepted, t, eff, now, lowest);
        step = m;
        break;
      }
      accepted = tried = 0;
      t -= t * p.efficiency_cooling;
    }
  }
  fom = lowest;
  configuration_to_atoms(start, 1, n);
}

}  // namespace pulx
