#include "dspace/search/internal_annealing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/fixed_format.h"
#include "core/interface_services.h"
#include "core/listing.h"
#include "dspace/annealing_state.h"
#include "dspace/figure_of_merit.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/anneal_schedule.h"
#include "dspace/search/internal_moves.h"
#include "dspace/search/rigid_body_moves.h"
#include "dspace/search/rigid_body_rotations.h"
#include "model/structure_model.h"

namespace pulx {

namespace {

constexpr std::int32_t kStartSeed = 67543;
constexpr float kFrozen = 0.00001f;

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
  const int basis = annealpar.step_basis;
  const bool varied = varyic.count[0] + varyic.count[1] + varyic.count[2] > 0;
  AnnealSchedule schedule(annealpar);
  std::int32_t a1 = kStartSeed, a2 = kStartSeed, b1 = kStartSeed, b2 = kStartSeed;
  float now = fom, lowest = fom;
  preso(0, 0, 0, now, schedule.temperature(), 0.0f);
  auto line = [&](const char* text, int m, float rate, float value) {
    anneal_trace_line(text, m, schedule.tried(), schedule.accepted(), schedule.temperature(), rate, value, lowest);
  };

  const long long last_step = 1000LL * std::max(basis, 0);
  step = static_cast<int>(last_step) + 1;
  for (int m = 1; m <= last_step; ++m) {
    float r[9];
    small_euler_rotation(r, a1, a2);
    rotate_about_centre(r, current);
    if (varied) internal_coordinate_move(b1, b2);
    float trial = 0.0f;
    model_fom(trial);
    schedule.count_trial();
    bool take = trial < now;
    if (!take) {
      if (schedule.temperature() <= kFrozen) {
        line("stop 3: T=0 raggiunto", m, schedule.rate(), now);
        step = m;
        break;
      }
      const float prob = std::exp(-(trial - now) / schedule.temperature());
      take = prob > uniform_draw(a1, a2);
    }
    if (take) {
      now = trial;
      configuration_from_atoms(current, n);
      if (trial < lowest) {
        lowest = trial;
        best_step = m;
        best = current;
      }
      // The counters before the schedule may reset them.
      const int tried = schedule.tried(), accepted = schedule.accepted() + 1;
      const float t = schedule.temperature();
      const AnnealSchedule::Event e = schedule.accept();
      preso(m, tried, accepted, now, t, schedule.rate());
      if (e == AnnealSchedule::kRateCooling || e == AnnealSchedule::kInternalCooling) {
        anneal_trace_line(e == AnnealSchedule::kRateCooling ? "sw rate" : "sw movac", m, tried, accepted, t,
                          schedule.rate(), now, lowest);
        continue;
      }
      if (e == AnnealSchedule::kStopLowRate) {
        line("stop 1", m, schedule.rate(), trial);
        step = m;
        break;
      }
      show_accepted_model(modelcounts.ntotal, static_cast<int>(natom()));
    }
    const int tried = schedule.tried(), accepted = schedule.accepted();
    const float t = schedule.temperature();
    const AnnealSchedule::Event e = schedule.efficiency_test();
    if (e == AnnealSchedule::kEfficiencyCooling || e == AnnealSchedule::kStopIneffective)
      anneal_trace_line("sw nveeff", m, tried, accepted, t, schedule.efficiency_rate(), now, lowest);
    if (e == AnnealSchedule::kStopIneffective) {
      anneal_trace_line("stop 2", m, tried, accepted, t, schedule.efficiency_rate(), now, lowest);
      step = m;
      break;
    }
  }
  fom = lowest;
  configuration_to_atoms(start, 1, n);
}

}  // namespace pulx
