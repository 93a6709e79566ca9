// Statistics of the estimated invariants against the phases of a
// reference structure: the distribution table of the P3 estimates (by the
// concentration |G|), the P10 sign tables (positive and negative
// estimates apart) and the mean phase errors of the P10 classes.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

// The phase value folded into 0..180 degrees.
double folded_phase(int phase_degrees);
// An angle in radians folded into (-pi, pi].
double fold_angle(double radians);

// Counts per limit: relations with |G| at least the limit, the number of
// them with the sign (cosine) the estimate predicts, and the sum of the
// folded |phase value|.
struct LimitCounts {
  std::vector<double> limits;
  std::vector<int> count, correct;
  std::vector<double> phi_sum;

  explicit LimitCounts(std::vector<double> l = {});
  void clear();
  void add(double abs_g, bool sign_right, double phi_abs);
  // 100 correct / count at limit index i (0 when the count is 0).
  double percent(std::size_t i) const;
};

// The 19 limits of the Structure Invariants distribution.
const std::vector<double>& distribution_limits();
// The limits of the P10 sign tables: 15 (acentric) or 26 (centrosymmetric).
const std::vector<double>& sign_table_limits(bool centric);

// The distribution table of one pass (sigma2, or P10 with numk below 1).
struct DistributionTable {
  LimitCounts t{distribution_limits()};
  void clear() { t.clear(); }
};
extern DistributionTable p3dist;

// Lines of the distribution table: one per limit with a non-zero count.
std::vector<std::string> distribution_lines(const LimitCounts& t, bool reference, bool centric);

// The P10 sign tables: positive and negative estimates.
struct SignTables {
  LimitCounts positive, negative;
  void init(bool centric);
};
extern SignTables p10signs;

// Mean phase errors of one P10 class.
struct ClassErrors {
  int count = 0;
  double sum_dphi = 0.0, sum_abs_dphi = 0.0;  // radians
  void add(double dphi) {
    ++count;
    sum_dphi += dphi;
    sum_abs_dphi += dphi < 0 ? -dphi : dphi;
  }
};

}  // namespace pulx
