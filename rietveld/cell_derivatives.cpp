#include "rietveld/cell_derivatives.h"

#include <cmath>

#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"
#include "store/cell_blocks.h"

namespace pulx {

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// d(d*)/d(cell parameter) of the general (triclinic) cell: with G the
// direct metric and v = G^-1 h, d(d*^2)/dq = -v^T (dG/dq) v, and
// d(d*)/dq = d(d*^2)/dq / (2 d*).
void triclinic_rates(const double cell[6], const double hkl[3], double dstar, double out[6]) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const double al = cell[3] * kDeg, be = cell[4] * kDeg, ga = cell[5] * kDeg;
  const double ca = std::cos(al), cb = std::cos(be), cg = std::cos(ga);
  const double sa = std::sin(al), sb = std::sin(be), sg = std::sin(ga);
  const double G[3][3] = {{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}};
  // The inverse by cofactors.
  const double det = G[0][0] * (G[1][1] * G[2][2] - G[1][2] * G[2][1]) - G[0][1] * (G[1][0] * G[2][2] - G[1][2] * G[2][0]) +
                     G[0][2] * (G[1][0] * G[2][1] - G[1][1] * G[2][0]);
  double inv[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      inv[i][j] = (G[i1][j1] * G[i2][j2] - G[i1][j2] * G[i2][j1]) / det;
    }
  double v[3];
  for (int i = 0; i < 3; ++i) v[i] = inv[i][0] * hkl[0] + inv[i][1] * hkl[1] + inv[i][2] * hkl[2];
  // v^T M v for the derivative M of G with respect to each parameter.
  const double rate[6] = {
      2.0 * a * v[0] * v[0] + 2.0 * b * cg * v[0] * v[1] + 2.0 * c * cb * v[0] * v[2],
      2.0 * b * v[1] * v[1] + 2.0 * a * cg * v[0] * v[1] + 2.0 * c * ca * v[1] * v[2],
      2.0 * c * v[2] * v[2] + 2.0 * a * cb * v[0] * v[2] + 2.0 * b * ca * v[1] * v[2],
      -2.0 * b * c * sa * v[1] * v[2],
      -2.0 * a * c * sb * v[0] * v[2],
      -2.0 * a * b * sg * v[0] * v[1]};
  for (int k = 0; k < 6; ++k) out[k] = -rate[k] / (2.0 * dstar);
}

// The partial derivatives of the anisotropic sum S of one group of six
// terms with respect to a*, b*, c*, by crystal system.
void aniso_rates(int system, const float* t, const double hkl[3], const double rs[3], double out[3]) {
  const double h = hkl[0], k = hkl[1], l = hkl[2];
  const double as = rs[0], bs = rs[1], cs = rs[2];
  out[0] = out[1] = out[2] = 0.0;
  if (system == 4 || system == 5) {
    out[0] = 2.0 * (t[0] * (h * h + k * k) * as + 2.0 * t[3] * h * k * as + t[4] * (h + k) * l * cs);
    out[2] = 2.0 * (t[2] * l * l * cs + t[4] * (h + k) * l * as);
  } else if (system == 6) {
    out[0] = 2.0 * (t[0] * (h * h + k * k + l * l) * as + 2.0 * t[3] * (h * k + h * l + k * l) * as);
  } else {
    out[0] = 2.0 * (t[0] * h * h * as + t[3] * h * k * bs + t[4] * h * l * cs);
    out[1] = 2.0 * (t[1] * k * k * bs + t[3] * h * k * as + t[5] * k * l * cs);
    out[2] = 2.0 * (t[2] * l * l * cs + t[4] * h * l * as + t[5] * k * l * bs);
  }
}

}  // namespace

void cell_derivatives(int r, float ds[6], int p, float fwhm, float an[3], float theta) {
  for (int k = 0; k < 6; ++k) ds[k] = 0.0f;
  for (int k = 0; k < 3; ++k) an[k] = 0.0f;
  const double hkl[3] = {static_cast<double>(phhkl(r, 1, p)), static_cast<double>(phhkl(r, 2, p)),
                         static_cast<double>(phhkl(r, 3, p))};
  const double s2 = phrefl(r, 3, p);
  if (!(s2 > 0.0)) return;
  const double dstar = 2.0 * std::sqrt(s2);
  double cell[6];
  for (int k = 0; k < 6; ++k) cell[k] = rietprof.cell(k + 1, p);
  const double a = cell[0], c = cell[2];
  const double h = hkl[0], k = hkl[1], l = hkl[2];
  double out[6] = {0, 0, 0, 0, 0, 0};
  const int system = rietpar.crystal_system;
  switch (system) {
    case 2: {
      double mono[6] = {cell[0], cell[1], cell[2], 90.0, cell[4], 90.0};
      double t[6];
      triclinic_rates(mono, hkl, dstar, t);
      out[0] = t[0], out[1] = t[1], out[2] = t[2], out[4] = t[4];
      break;
    }
    case 3:
      out[0] = -h * h / (a * a * a * dstar);
      out[1] = -k * k / (cell[1] * cell[1] * cell[1] * dstar);
      out[2] = -l * l / (c * c * c * dstar);
      break;
    case 4:
      out[0] = -(h * h + k * k) / (a * a * a * dstar);
      out[2] = -l * l / (c * c * c * dstar);
      break;
    case 5:
      out[0] = -4.0 * (h * h + h * k + k * k) / (3.0 * a * a * a * dstar);
      out[2] = -l * l / (c * c * c * dstar);
      break;
    case 6:
      out[0] = -(h * h + k * k + l * l) / (a * a * a * dstar);
      break;
    default:
      triclinic_rates(cell, hkl, dstar, out);
      break;
  }
  for (int q = 0; q < 6; ++q) ds[q] = static_cast<float>(out[q]);

  if (rietctl.aniso_switch(p) <= 0) return;
  const double rs[3] = {cellpar.astar, cellpar.bstar, cellpar.cstar};
  float tw[6], tv[6], tu[6];
  for (int q = 0; q < 6; ++q) {
    tw[q] = rietprof.profile(kAnisoW + q, p);
    tv[q] = rietprof.profile(kAnisoV + q, p);
    tu[q] = rietprof.profile(kAnisoU + q, p);
  }
  double dw[3], dv[3], du[3];
  aniso_rates(system, tw, hkl, rs, dw);
  aniso_rates(system, tv, hkl, rs, dv);
  aniso_rates(system, tu, hkl, rs, du);
  const double d2 = 1.0 / (4.0 * s2);
  const double tn = std::tan(static_cast<double>(theta)), cs = std::cos(static_cast<double>(theta));
  for (int q = 0; q < 3; ++q) {
    const double v = rietglob.profile_code(p) == kRietLorentzian
                         ? d2 * (tn * dw[q] + dv[q] / cs)
                         : 0.5 * fwhm * d2 * (dw[q] + tn * dv[q] + tn * tn * du[q]);
    an[q] = static_cast<float>(v);
  }
}

}  // namespace pulx
