#include "rietveld/point_weights.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/message_box.h"
#include "rietveld/list_directed.h"
#include "rietveld/preferred_orientation.h"
#include "rietveld/restraints.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"
#include "store/cell_blocks.h"

namespace pulx {

void set_point_weights() {
  const int rows = counts.rows();
  const int n = std::min(rietphase.npts, rows);
  switch (rietpar.weight_scheme) {
    case 1:
      for (int i = 1; i <= rows; ++i) rc_weight(i) = 1.0f;
      break;
    case 2:
      for (int i = 1; i <= n; ++i) rc_weight(i) = rc_obs(i) > 1.0f ? 1.0f / rc_obs(i) : 0.0f;
      break;
    case 3:
      for (int i = 1; i <= n; ++i) rc_weight(i) = rc_obs(i) > 0.0f ? 1.0f / (rc_obs(i) * rc_obs(i)) : 0.0f;
      break;
    default:
      break;
  }
  const ModuleTable<float>& sigma = rietwork.riet_count_sigma;
  if (rietphase.have_sigma == 1 && sigma.allocated()) {
    for (int i = 1; i <= std::min(n, sigma.extent(1)); ++i) {
      const float s2 = sigma(i) * sigma(i);
      rc_weight(i) = s2 > 0.001f ? 1.0f / s2 : 0.0f;
    }
  }
}

float plane_angle(const int h1[3], const int h2[3], const float G[9]) { return reciprocal_angle(h1, h2, G); }

void check_po_plane(int p, int plane, int& status) {
  const int h[3] = {rietprof.po_hkl(1, p, plane), rietprof.po_hkl(2, p, plane), rietprof.po_hkl(3, p, plane)};
  status = -1;
  if (std::abs(h[0]) + std::abs(h[1]) + std::abs(h[2]) != 0) {
    // The phase's reciprocal cell is the shared one for the check.
    CellPar& cp = cellpar;
    cp.astar = rietphase.recip(1, p);
    cp.bstar = rietphase.recip(2, p);
    cp.cstar = rietphase.recip(3, p);
    cp.cos_alphastar = rietphase.recip(4, p);
    cp.cos_betastar = rietphase.recip(5, p);
    cp.cos_gammastar = rietphase.recip(6, p);
    reciprocal_metric();
    for (int m = 1; m <= rietphase.nrefl(p); ++m) {
      const int r[3] = {phhkl(m, 1, p), phhkl(m, 2, p), phhkl(m, 3, p)};
      const float angle = plane_angle(r, h, rietphase.gstar.data());
      // Parallel or antiparallel: the angle within 1e-6 degrees of 0 or
      // 180, which for index triples means proportional indices (their
      // cross product 0, free of the rounding of the arc cosine).
      const bool proportional = r[1] * h[2] - r[2] * h[1] == 0 && r[2] * h[0] - r[0] * h[2] == 0 &&
                                r[0] * h[1] - r[1] * h[0] == 0;
      if (proportional || angle < 1.0e-6f || std::fabs(angle - 180.0f) < 1.0e-6f) {
        list_directed({static_cast<long long>(m), angle, static_cast<long long>(r[0]), static_cast<long long>(r[1]),
                       static_cast<long long>(r[2])});
        status = 0;
        return;
      }
    }
  }
  std::string text = "Error on Preferred Orientation Plane" + ff::x(1) + ff::i(plane, 3) + ff::x(1) + "(";
  for (int k = 0; k < 3; ++k) text += ff::i(h[k], 3) + ff::x(1);
  text += ")";
  print_and_show_message("Rietveld Refinement", text, msgarea.msg_warning);
}

}  // namespace pulx
