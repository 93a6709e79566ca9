// The temperature schedule of the direct-space annealing loops (the first
// loop of the annealing driver and the internal-coordinate loop): the
// counters, the acceptance rate, the phase word `icmode` and the rules that
// cool the temperature or end a run, with the values of `annealpar`.
// The loops write their trace lines for the events it reports with
// anneal_trace_line.
#pragma once

#include "dspace/annealing_state.h"

namespace pulx {

// One trace line of an annealing loop: the event text, then the step,
// tried and accepted counts (7 columns each) and the temperature, rate,
// current and best figures (10.4 each).
void anneal_trace_line(const char* text, int step, int tried, int accepted, float t, float rate, float value,
                       float best);

class AnnealSchedule {
 public:
  // What an acceptance or the efficiency test decided.
  enum Event {
    kNone = 0,
    kRateCooling,        // "sw rate": the rate stayed above the high rate
    kInternalCooling,    // "sw movac": many acceptances in the internal phase
    kStopLowRate,        // "stop 1"
    kEfficiencyCooling,  // "sw nveeff", then cooled
    kStopIneffective,    // "sw nveeff", then "stop 2"
  };

  // T = T0 of `p`, counters and rate 0, `icmode` 0.
  explicit AnnealSchedule(const AnnealPar& p);

  float temperature() const { return t_; }
  int tried() const { return tried_; }
  int accepted() const { return accepted_; }
  // The rate computed at the last acceptance (0 before the first).
  float rate() const { return rate_; }
  // The rate of the last efficiency test.
  float efficiency_rate() const { return efficiency_; }

  // One more trial.
  void count_trial() { ++tried_; }

  // After an acceptance: accepted + 1, rate = accepted / tried; then in the
  // rigid phase (icmode 0), with at least the minimum accepted count, a
  // rate above the high rate cools by the rate cooling (kRateCooling,
  // counters reset), otherwise icmode becomes 1; in the internal phase
  // more than N x efficiency fraction acceptances cool by the internal
  // cooling (kInternalCooling, counters reset), and at least the minimum
  // accepted count with a rate at or below the minimum rate ends the run
  // (kStopLowRate).  The event of a cooling ends the step: the caller makes
  // no efficiency test after it.
  Event accept();

  // After a rejection, or an acceptance that did not cool: past N tries
  // with a rate below the efficiency fraction, kStopIneffective when no
  // trial was accepted since the counters were reset or the rate is at or
  // below the minimum rate, else kEfficiencyCooling (counters reset, T
  // cooled by the efficiency cooling).  The rate of the test is accepted /
  // tried of the current counters when that is lower than the rate of the
  // last acceptance: a run that accepts nothing after a cooling would
  // otherwise keep an older, higher rate and run to its last step.
  Event efficiency_test();

 private:
  const AnnealPar& p_;
  float t_;
  int tried_ = 0, accepted_ = 0;
  float rate_ = 0.0f, efficiency_ = 0.0f;
};

}  // namespace pulx
