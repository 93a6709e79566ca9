/*
 * Cools an annealing temperature by fractions of itself and signals when to stop. Accepted moves
 * and the efficiency test judge the same two counters, and every cooling zeroes both, so counting
 * starts afresh at the new temperature.
 */
#include "dspace/search/anneal_schedule.h"

#include <algorithm>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"

namespace pulx {

void anneal_trace_line(const char* text, int step, int tried, int accepted, float t, float rate, float value,
                       float best) {
  listing_line(std::string(text) + ff::i(step, 7) + ff::i(tried, 7) + ff::i(accepted, 7) + ff::f(t, 10, 4) +
               ff::f(rate, 10, 4) + ff::f(value, 10, 4) + ff::f(best, 10, 4));
}

AnnealSchedule::AnnealSchedule(const AnnealPar& p) : p_(p), t_(p.initial_temperature) { icmode = 0; }

AnnealSchedule::Event AnnealSchedule::accept() {
  ++accepted_;
  rate_ = static_cast<float>(accepted_) / static_cast<float>(std::max(tried_, 1));
  if (icmode == 0 && accepted_ >= p_.minimum_accepted) {
    if (rate_ > p_.high_rate) {
      accepted_ = tried_ = 0;
      t_ -= t_ * p_.rate_cooling;
      return kRateCooling;
    }
    icmode = 1;
  }
  // Also reached in the call that has just left mode 0, so a single acceptance can switch modes
  // and then cool or stop.
  if (icmode == 1) {
    if (static_cast<float>(accepted_) > static_cast<float>(p_.step_basis) * p_.efficiency_fraction) {
      accepted_ = tried_ = 0;
      t_ -= t_ * p_.internal_cooling;
      return kInternalCooling;
    }
    if (accepted_ >= p_.minimum_accepted && rate_ <= p_.minimum_rate) return kStopLowRate;
  }
  return kNone;
}

AnnealSchedule::Event AnnealSchedule::efficiency_test() {
  efficiency_ = rate_;
  // rate_ is refreshed only on acceptance: 30 of 100 leaves 0.30, but once tried_ reaches 200
  // without another acceptance, 30/200 = 0.15 counts.
  if (tried_ > 0) efficiency_ = std::min(efficiency_, static_cast<float>(accepted_) / static_cast<float>(tried_));
  if (!(tried_ > p_.step_basis && efficiency_ < p_.efficiency_fraction)) return kNone;
  if (accepted_ == 0 || efficiency_ <= p_.minimum_rate) return kStopIneffective;
  accepted_ = tried_ = 0;
  t_ -= t_ * p_.efficiency_cooling;
  return kEfficiencyCooling;
}

}  // namespace pulx
