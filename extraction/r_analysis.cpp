/*
 * Compares extracted moduli A with reference moduli B and writes their agreement to the listing.
 * One pass over the reflections fills parallel arrays with A, B, the overlap-group size and the
 * share S; the intensity table, the overlap table and the closing correlation all work from these
 * arrays. The group sizes are read from overlapclumps, so the grouping call comes first. A
 * separate helper asks the user whether to go on refining.
 */
#include "extraction/r_analysis.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/fit_state.h"
#include "extraction/overlap_clumps.h"

namespace pulx {
namespace {

constexpr int kClasses = 5;

std::string stars() { return " " + std::string(53, '*'); }

// Expresses a summed |A - B| as a percentage of the summed B: 5 against 50 gives 10.
double rf(double diff, double sum_b) { return sum_b > 0.0 ? 100.0 * diff / sum_b : 0.0; }

}  // namespace

// Takes the means first, then sums the products of deviations in double. For x = 1, 2, 3 and y =
// 2, 4, 6 the sums are sxy = 4, sxx = 2 and syy = 8, so r = 4 / sqrt(16) = 1.
float correlation_coefficient(const float* x, const float* y, int n, float& r) {
  r = 0.0f;
  if (n < 2) return r;
  double mx = 0.0, my = 0.0;
  for (int i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= n;
  my /= n;
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (int i = 0; i < n; ++i) {
    const double dx = x[i] - mx, dy = y[i] - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  // Values without spread carry no correlation to measure: 0.
  if (sxx > 0.0 && syy > 0.0) r = static_cast<float>(sxy / (std::sqrt(syy) * std::sqrt(sxx)));
  return r;
}

void extraction_r_analysis() {
  const ExtrLink& L = extrlink;
  const int n = L.nref;
  const int largest = count_overlap_groups(0, 0.1f);
  const bool dif = extrset.dif_mode != 0;
  const int last = intervals.count;
  const double K = extrfit.reference_scale[static_cast<std::size_t>(std::clamp(last, 0, kIntervalEntries))];

  // Moduli, group of each reflection (the size recorded at its group's
  // first reflection) and the share S of the group's modulus.
  std::vector<float> A(static_cast<std::size_t>(std::max(n, 0))), B(A.size()), S(A.size());
  std::vector<int> group(A.size(), 1);
  int size = 1;
  for (int r = 1; r <= n; ++r) {
    const std::size_t i = static_cast<std::size_t>(r - 1);
    const int g = overlapclumps.group_size[static_cast<std::size_t>(r)];
    // A zero means the reflection continues the current group, so the last size seen is held:
    // recorded sizes 3, 0, 0, 1 become 3, 3, 3, 1.
    if (g != 0) size = std::max(g, 1);
    group[i] = size;
    double I;
    if (dif) {
      // The zero is stored through the link, so later readers of this intensity see it as well.
      if (L.dif_intensity && L.dif_intensity(r) < 0.0f) L.dif_intensity(r) = 0.0f;
      I = L.dif_intensity ? L.dif_intensity(r) : 0.0f;
    } else {
      I = L.intensity(r);
    }
    const double mlp = (L.mult ? L.mult(r) : 1) * static_cast<double>(L.lp(r));
    A[i] = I > 0.0 && mlp > 0.0 ? static_cast<float>(K * std::sqrt(I / mlp)) : 0.0f;
    B[i] = L.ref_modulus ? static_cast<float>(L.ref_modulus(r)) : 0.0f;
    S[i] = A[i] / static_cast<float>(size);
  }
  double smax = 0.0, smin = 0.0;
  if (n > 0) {
    smax = *std::max_element(S.begin(), S.end());
    smin = *std::min_element(S.begin(), S.end());
  }
  const double delta = (smax - smin) / kClasses;

  listing_blank();
  listing_line(stars());
  listing_line(std::string(30, ' ') + "Fmin" + std::string(5, ' ') + "Fmax" + std::string(7, ' ') + "Rf" +
               std::string(4, ' ') + "Rfcum" + std::string(4, ' ') + "nr" + std::string(2, ' ') + "NR" +
               std::string(2, ' ') + "ov(medio)");
  listing_line(stars());
  listing_blank();

  // Intensity classes from the top.  The top one reaches Smax + 0.1 so
  // that it holds Smax; the lowest starts at Smin; with no spread the top
  // class holds everything.
  int cum_n = 0;
  double cum_diff = 0.0, cum_b = 0.0, rf_cum = 0.0;
  const int classes = delta > 0.0 ? kClasses : 1;
  for (int k = 0; k < classes; ++k) {
    // Half-open classes share their limits, so no reflection is counted twice. With Smax = 10 and
    // Smin = 0 the width is 2 and the classes run [8, 10.1), [6, 8) and so on down to [0, 2).
    const double upper = k == 0 ? smax + 0.1 : smax - k * delta;
    const double lower = (k == classes - 1) ? smin : smax - (k + 1) * delta;
    int nr = 0, groups = 0;
    double diff = 0.0, sum_b = 0.0, tth = 0.0;
    for (int r = 1; r <= n; ++r) {
      const std::size_t i = static_cast<std::size_t>(r - 1);
      if (!(S[i] >= lower && S[i] < upper)) continue;
      ++nr;
      groups += group[i];
      diff += std::fabs(A[i] - B[i]);
      sum_b += B[i];
      // Overwritten by each member, so it is the angle of the class's only reflection when nr is
      // 1, the one case that prints it.
      tth = L.refl_tth(r);
    }
    cum_n += nr;
    cum_diff += diff;
    cum_b += sum_b;
    if (cum_b > 0.0) rf_cum = 100.0 * cum_diff / cum_b;
    // An empty class gets no row, which also keeps the mean group size below from dividing by
    // zero.
    if (nr == 0) continue;
    std::string line = "Rf-analysis vs.intensity" + ff::f(lower, 10, 4) + ff::f(upper, 10, 4) +
                       ff::f(rf(diff, sum_b), 10, 4) + ff::f(rf_cum, 10, 4) + ff::i(nr, 5) + ff::i(cum_n, 5) +
                       ff::f(static_cast<double>(groups) / nr, 4, 1);
    if (nr == 1) line += ff::f(tth, 10, 4);
    listing_line(line);
  }

  listing_blank();
  listing_line(stars());
  listing_line(std::string(28, ' ') + "OV" + std::string(6, ' ') + "Rf" + std::string(4, ' ') + "Rfcum" +
               std::string(4, ' ') + "nr" + std::string(2, ' ') + "NR");
  listing_line(stars());
  listing_blank();

  // Overlap classes: every reflection in the entry of its group's size.
  const int top = std::max(largest, 1);
  std::vector<int> count(static_cast<std::size_t>(top) + 1, 0);
  std::vector<double> diff(count.size(), 0.0), sum_b(count.size(), 0.0);
  for (std::size_t i = 0; i < A.size(); ++i) {
    // The clamp keeps the index inside the top + 1 entries; entry 0 stays unused.
    const std::size_t g = static_cast<std::size_t>(std::clamp(group[i], 1, top));
    ++count[g];
    diff[g] += std::fabs(A[i] - B[i]);
    sum_b[g] += B[i];
  }
  int total = 0;
  double cdiff = 0.0, cb = 0.0;
  for (int g = 1; g <= top; ++g) {
    const std::size_t j = static_cast<std::size_t>(g);
    total += count[j];
    cdiff += diff[j];
    cb += sum_b[j];
    if (count[j] == 0) continue;
    listing_line("Rf-analysis vs.overlapping" + ff::i(g, 4) + ff::f(rf(diff[j], sum_b[j]), 10, 4) +
                 ff::f(rf(cdiff, cb), 10, 4) + ff::i(count[j], 5) + ff::i(total, 5));
  }

  float r = 0.0f;
  correlation_coefficient(A.data(), B.data(), n, r);
  listing_blank();
  listing_line("Correl. between calculated and true values" + ff::f(r, 10, 4));
}

int ask_continue_same_range(int& answer) {
  answer = 0;
  if (runstate.gfxwanted == 0) return answer;
  int pressed = 0;
  print_and_show_message(" GO ON                 ",
                         std::string("Do you want to continue the refinement") + " on the same range?",
                         msgarea.msg_yesno_yes, pressed);
  answer = pressed == 1 ? 1 : 0;
  return answer;
}

}  // namespace pulx
