#include "rietveld/preferred_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace pulx {

namespace {

constexpr double kPi = 3.14159265358979323846;

double form(const int x[3], const int y[3], const float g[9]) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s += x[i] * static_cast<double>(g[i + 3 * j]) * y[j];
  return s;
}

}  // namespace

void reciprocal_metric_from_cell() {
  const CellPar& c = cellpar;
  std::array<float, 9>& g = rietphase.gstar;
  g[0] = c.astar * c.astar;
  g[4] = c.bstar * c.bstar;
  g[8] = c.cstar * c.cstar;
  g[1] = g[3] = c.astar * c.bstar * c.cos_gammastar;
  g[2] = g[6] = c.astar * c.cstar * c.cos_betastar;
  g[5] = g[7] = c.bstar * c.cstar * c.cos_alphastar;
}

float reciprocal_angle(const int h1[3], const int h2[3], const float g[9]) {
  const double n = std::sqrt(std::max(0.0, form(h1, h1, g)) * std::max(0.0, form(h2, h2, g)));
  double c = n > 0.0 ? form(h1, h2, g) / n : 1.0;
  c = std::clamp(c, -1.0, 1.0);
  return static_cast<float>(std::acos(c) * 180.0 / kPi);
}

float two_theta_second_wavelength(float s2) {
  double s = rietphase.lambda2 * std::sqrt(std::max(0.0f, s2));
  s = std::min(s, 1.0);
  return static_cast<float>(2.0 * std::asin(s) * 180.0 / kPi);
}

void preferred_orientation_factors(int p) {
  RietWork& w = rietwork;
  CellPar& c = cellpar;
  c.astar = rietphase.recip(1, p);
  c.bstar = rietphase.recip(2, p);
  c.cstar = rietphase.recip(3, p);
  c.cos_alphastar = rietphase.recip(4, p);
  c.cos_betastar = rietphase.recip(5, p);
  c.cos_gammastar = rietphase.recip(6, p);
  reciprocal_metric_from_cell();
  const float* gs = rietphase.gstar.data();
  const int nops = std::clamp(symblock.n_sym, 0, kMaxStoredOps);
  const int nrefl = rietphase.nrefl(p);
  const int planes = std::clamp(rietprof.n_po_planes(p), 0, kPoPlanes);
  for (int d = 1; d <= planes; ++d) {
    for (int r = 1; r <= w.rn_dpo1.extent(1); ++r) {
      w.rn_dpo1(r, d, p) = 0.0f;
      w.rn_dpo2(r, d, p) = 0.0f;
    }
    const int H[3] = {rietprof.po_hkl(1, p, d), rietprof.po_hkl(2, p, d), rietprof.po_hkl(3, p, d)};
    const double G = rietprof.po_g1(d, p);
    for (int r = 1; r <= nrefl; ++r) {
      const int h[3] = {phhkl(r, 1, p), phhkl(r, 2, p), phhkl(r, 3, p)};
      int count = 0;
      double S = 0.0, D1 = 0.0, D2 = 0.0;
      for (int s = 1; s <= nops; ++s) {
        int e[3] = {0, 0, 0};
        for (int i = 1; i <= 3; ++i)
          for (int slot = 1; slot <= 2; ++slot) {
            const int code = symblock.rows(slot, i, s);
            if (code != 0) e[std::abs(code) - 1] += code > 0 ? h[i - 1] : -h[i - 1];
          }
        const double alpha = reciprocal_angle(e, H, gs) * kPi / 180.0;
        const double cs = std::cos(alpha), sn = std::sin(alpha);
        const double Z = G * G * cs * cs + sn * sn / G;
        if (!(Z >= 0.0)) continue;
        ++count;
        S += std::pow(Z, -1.5);
        const double z52 = std::pow(Z, -2.5);
        D1 += (2.0 * G * cs * cs - sn * sn / (G * G)) * z52;
        D2 += (1.0 / G - G * G) * std::sin(2.0 * alpha) * z52;
      }
      float P = 1.0f;
      if (count > 0) {
        P = static_cast<float>(S / count);
        w.rn_dpo1(r, d, p) = static_cast<float>(-(1.5 / count) * D1);
        w.rn_dpo2(r, d, p) = static_cast<float>(-(3.0 / count) * D2);
      }
      w.rn_pofactor(r, d, p) = P;
    }
  }
}

}  // namespace pulx
