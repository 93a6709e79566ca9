/*
 * Counts relations against a rising series of concentration limits and turns the counts into
 * listing lines. A LimitCounts fixes its limits when built; add() enters a relation under each
 * limit it reaches, so the counts are cumulative, and distribution_lines() derives percentages and
 * mean phases from them. p3dist and p10signs are shared by the whole program; p10signs has no
 * limits, and so counts nothing, until init() has run.
 */
#include "phasing/invariant_statistics.h"

#include <cmath>
#include <numbers>

#include "core/fixed_format.h"

namespace pulx {

DistributionTable p3dist;
SignTables p10signs;

// The remainder keeps the sign of the input, so negative values are lifted first: -30 gives 330,
// then 30; 270 gives 90.
double folded_phase(int phase_degrees) {
  int p = phase_degrees % 360;
  if (p < 0) p += 360;
  return p > 180 ? 360 - p : p;
}

// fmod leaves a value strictly between -2 pi and 2 pi, so one correction is enough; -pi itself
// becomes +pi.
double fold_angle(double a) {
  constexpr double pi = std::numbers::pi;
  a = std::fmod(a, 2.0 * pi);
  if (a > pi) a -= 2.0 * pi;
  if (a <= -pi) a += 2.0 * pi;
  return a;
}

LimitCounts::LimitCounts(std::vector<double> l) : limits(std::move(l)) { clear(); }

void LimitCounts::clear() {
  count.assign(limits.size(), 0);
  correct.assign(limits.size(), 0);
  phi_sum.assign(limits.size(), 0.0);
}

void LimitCounts::add(double abs_g, bool sign_right, double phi_abs) {
  for (std::size_t i = 0; i < limits.size(); ++i) {
    if (abs_g < limits[i]) break;
    ++count[i];
    if (sign_right) ++correct[i];
    phi_sum[i] += phi_abs;
  }
}

double LimitCounts::percent(std::size_t i) const {
  return count[i] > 0 ? 100.0 * correct[i] / count[i] : 0.0;
}

// The function-local static is built on first call, so p3dist can use it during static
// initialisation.
const std::vector<double>& distribution_limits() {
  static const std::vector<double> l{0.0, 0.2, 0.4, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, 2.0,
                                     2.5, 3.0, 3.5, 4.0, 5.0, 6.0, 8.0, 10.0, 15.0};
  return l;
}

const std::vector<double>& sign_table_limits(bool centric) {
  static const std::vector<double> acentric{0.2, 0.4, 0.6, 0.8, 1.0, 1.2, 1.6, 2.0,
                                            2.6, 3.2, 4.0, 5.5, 8.0, 15.0, 20.0};
  static const std::vector<double> centro{0.0, 0.2, 0.4, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, 2.0, 2.4, 2.8, 3.2,
                                          3.4, 3.8, 4.2, 4.6, 5.0, 5.5, 6.0, 6.5, 7.0, 7.5, 8.0, 8.5, 9.0};
  return centric ? centro : acentric;
}

std::vector<std::string> distribution_lines(const LimitCounts& t, bool reference, bool centric) {
  std::vector<std::string> out;
  std::string head = "      g   no.";
  if (reference) head += "      %";
  if (reference && !centric) head += "   <|phi|>";
  out.push_back(head);
  for (std::size_t i = 0; i < t.limits.size(); ++i) {
    // Skipping empty limits also keeps the mean-phase division below from dividing by zero.
    if (t.count[i] == 0) continue;
    std::string line = " " + ff::f(t.limits[i], 6, 1) + ff::i(t.count[i], 6);
    if (reference) line += ff::f(t.percent(i), 7, 1);
    if (reference && !centric) line += ff::f(t.phi_sum[i] / t.count[i], 10, 3);
    out.push_back(line);
  }
  return out;
}

// Replaces both tables, so earlier counts are dropped along with the old limits.
void SignTables::init(bool centric) {
  positive = LimitCounts(sign_table_limits(centric));
  negative = LimitCounts(sign_table_limits(centric));
}

}  // namespace pulx
