#include "store/cell_lists.h"

#include <cmath>

#include "numeric/linear_algebra.h"
#include "store/cell_blocks.h"

namespace pulx {

std::array<float, kCellListLength> build_cell_image(const float cell[6]) {
  std::array<float, kCellListLength> w{};
  w[0] = 11111.0f;
  w[1] = 1.0f;
  w[2] = 0.0f;
  w[3] = 0.0f;
  w[4] = -1.0f;
  float len[3] = {cell[0], cell[1], cell[2]};
  float ang[3], cs[3], sn[3];
  const bool degrees = cell[3] >= 1.5f;
  for (int i = 0; i < 3; ++i) {
    if (degrees) {
      const float r = cell[3 + i] * kDegToRad;
      cs[i] = std::cos(r);
      sn[i] = std::sin(r);
    } else {
      cs[i] = cell[3 + i];
      sn[i] = std::sqrt(std::max(0.0f, 1.0f - cs[i] * cs[i]));
    }
    ang[i] = std::atan2(sn[i], cs[i]);
  }
  float csr[3], snr[3], angr[3], lenr[3];
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    csr[k] = (cs[i] * cs[j] - cs[k]) / (sn[i] * sn[j]);
    snr[k] = std::sqrt(std::max(0.0f, 1.0f - csr[k] * csr[k]));
    angr[k] = std::atan2(snr[k], csr[k]);
  }
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    lenr[k] = 1.0f / (len[k] * sn[i] * snr[j]);
  }
  const float vstar = lenr[0] * lenr[1] * lenr[2] * snr[0] * snr[1] * sn[2];
  const float v = 1.0f / vstar;
  for (int i = 0; i < 3; ++i) {
    w[5 + i] = len[i];
    w[8 + i] = ang[i];
    w[12 + i] = lenr[i];
    w[15 + i] = angr[i];
  }
  w[11] = v;
  w[18] = vstar;
  // M: row i = Cartesian components of edge i, stored first index fastest.
  float M[9], N[9];
  auto put = [](float* m, int i, int j, float v) { m[(i - 1) + 3 * (j - 1)] = v; };
  put(M, 1, 1, len[0] * sn[1] * snr[2]);
  put(M, 1, 2, -len[0] * sn[1] * csr[2]);
  put(M, 1, 3, len[0] * cs[1]);
  put(M, 2, 1, 0.0f);
  put(M, 2, 2, len[1] * sn[0]);
  put(M, 2, 3, len[1] * cs[0]);
  put(M, 3, 1, 0.0f);
  put(M, 3, 2, 0.0f);
  put(M, 3, 3, len[2]);
  put(N, 1, 1, lenr[0]);
  put(N, 1, 2, 0.0f);
  put(N, 1, 3, 0.0f);
  put(N, 2, 1, lenr[1] * csr[2]);
  put(N, 2, 2, lenr[1] * snr[2]);
  put(N, 2, 3, 0.0f);
  put(N, 3, 1, lenr[2] * csr[1]);
  put(N, 3, 2, -lenr[2] * snr[1] * cs[0]);
  put(N, 3, 3, 1.0f / len[2]);
  float G[9], Gs[9];
  strided_matmul(M, M, G, 3, 3, 3, 3, 1, 3, 1);
  strided_matmul(N, N, Gs, 3, 3, 3, 3, 1, 3, 1);
  for (int e = 0; e < 9; ++e) {
    w[19 + e] = G[e];
    w[28 + e] = Gs[e];
    w[37 + e] = M[e];
    w[46 + e] = N[e];
  }
  return w;
}

std::array<float, 15> derived_cell_sections(const float* image) {
  std::array<float, 15> s{};
  const float* gs = image + 28;  // G*(i,j) at gs[(i-1) + 3 (j-1)]
  auto G = [gs](int i, int j) { return gs[(i - 1) + 3 * (j - 1)]; };
  const float as = image[12], bs = image[13], cs = image[14];
  s[0] = -kTwoPiSquared * G(1, 1);
  s[1] = -kTwoPiSquared * G(2, 2);
  s[2] = -kTwoPiSquared * G(3, 3);
  s[3] = -2.0f * kTwoPiSquared * bs * cs;
  s[4] = -2.0f * kTwoPiSquared * as * cs;
  s[5] = -2.0f * kTwoPiSquared * as * bs;
  s[6] = std::cos(image[15]);
  s[7] = std::cos(image[16]);
  s[8] = std::cos(image[17]);
  s[9] = 0.25f * G(1, 1);
  s[10] = 0.5f * G(1, 2);
  s[11] = 0.5f * G(1, 3);
  s[12] = 0.25f * G(2, 2);
  s[13] = 0.5f * G(2, 3);
  s[14] = 0.25f * G(3, 3);
  return s;
}

void fill_cellmet(const float* image) {
  const float* gs = image + 28;
  auto G = [gs](int i, int j) { return gs[(i - 1) + 3 * (j - 1)]; };
  cellmet.metric[0] = 0.25f * G(1, 1);
  cellmet.metric[1] = 0.25f * G(2, 2);
  cellmet.metric[2] = 0.25f * G(3, 3);
  cellmet.metric[3] = 0.5f * G(1, 2);
  cellmet.metric[4] = 0.5f * G(1, 3);
  cellmet.metric[5] = 0.5f * G(2, 3);
  cellmet.a = image[5];
  cellmet.b = image[6];
  cellmet.c = image[7];
  cellmet.alpha = image[8] * kRadToDeg;
  cellmet.beta = image[9] * kRadToDeg;
  cellmet.gamma = image[10] * kRadToDeg;
  cellmet.sin_alpha = std::sin(image[8]);
  cellmet.sin_beta = std::sin(image[9]);
  cellmet.sin_gamma = std::sin(image[10]);
  cellmet.angle_factor = kDegToRad;
}

}  // namespace pulx
