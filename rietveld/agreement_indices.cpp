/*
 * Rebuilds the calculated column from the phase profiles, gathers the weighted sums in one pass
 * over the points and turns them into the R values of rietagree. The three helpers do the
 * divisions and put 0 and a listing line in place of an undefined result. The background in
 * rc_bkg, the weights and the phase profiles must be current before the call, since they are read
 * as they stand.
 */
#include "rietveld/agreement_indices.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"

namespace pulx {

namespace {

// 100 sqrt(a / b), or 0 with a line naming the index when b is 0.
float root_ratio(double a, double b, const char* name, const char* why) {
  // The second test also keeps a negative or NaN quotient away from the root; a = 4 and b = 100
  // give 20.
  if (b != 0.0 && a / b >= 0.0) return static_cast<float>(100.0 * std::sqrt(a / b));
  listing_line(std::string("  ") + name + " is set to 0: " + why);
  return 0.0f;
}

float ratio(double a, double b, const char* name, const char* why) {
  if (b != 0.0) return static_cast<float>(100.0 * a / b);
  listing_line(std::string("  ") + name + " is set to 0: " + why);
  return 0.0f;
}

// Both arguments are in per cent already, so no factor of 100: 12 over 8 gives 1.5.
float quotient(float a, float b, const char* name) {
  if (b != 0.0f) return a / b;
  listing_line(std::string("  ") + name + " is set to 0: its expected R is 0");
  return 0.0f;
}

}  // namespace

void compute_agreement_indices(int n_refined) {
  RietWork& w = rietwork;
  const int n = std::min(rietphase.npts, counts.rows());
  // Without allocated phase profiles nph is 0 and the calculated column stays 0.
  const int nph = std::min(rietphase.n_phases, w.riet_phase_profile.allocated() ? w.riet_phase_profile.extent(2) : 0);
  for (int i = 1; i <= n; ++i) rc_calc(i) = 0.0f;
  for (int p = 1; p <= nph; ++p) {
    if (rietagree.phase_active(p) == 0) continue;
    const float scale = rietprof.profile(kScale, p);
    for (int i = 1; i <= n; ++i) rc_calc(i) += scale * w.riet_phase_profile(i, p);
  }
  double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, sum_obs = 0.0, sum_net = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double y = rc_obs(i), b = rc_bkg(i), c = rc_calc(i), wt = rc_weight(i);
    // rc_calc holds no background, so it is compared with the net count.
    const double net = y - b, r = net - c;
    s1 += wt * y * y;
    s2 += wt * net * net;
    s3 += std::fabs(r);
    s4 += wt * r * r;
    sum_obs += y;
    sum_net += net;
  }
  RietAgree& a = rietagree;
  a.S1 = s1;
  a.S2 = s2;
  a.S3 = s3;
  a.S4 = s4;
  a.chi2 = static_cast<float>(s4);
  a.Rp = ratio(s3, sum_obs, "Rp", "the observed counts sum to 0");
  a.Rp_bs = ratio(s3, sum_net, "Rp'", "the observed counts less the background sum to 0");
  a.Rwp = root_ratio(s4, s1, "Rwp", "the weighted observed counts sum to 0");
  a.Rwp_bs = root_ratio(s4, s2, "Rwp'", "the weighted observed counts less the background sum to 0");
  const int free = n - n_refined;
  // The sums, Rp and Rwp are stored by now and stay; what follows needs a positive N - P.
  if (free <= 0) {
    listing_line("  Rexp, Rexp', GoF and GoF' are set to 0: the pattern has" + ff::i(n, 7) + " points for" +
                 ff::i(n_refined, 5) + " refined parameters");
    a.Rexp = a.Rexp_bs = a.GoF = a.GoF_bs = 0.0f;
    return;
  }
  a.Rexp = root_ratio(free, s1, "Rexp", "the weighted observed counts sum to 0");
  a.Rexp_bs = root_ratio(free, s2, "Rexp'", "the weighted observed counts less the background sum to 0");
  a.GoF = quotient(a.Rwp, a.Rexp, "GoF");
  a.GoF_bs = quotient(a.Rwp_bs, a.Rexp_bs, "GoF'");
}

}  // namespace pulx
