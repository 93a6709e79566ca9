// Symmetry contacts: every image of one peak around another under the
// operators, the inversion and the centring vectors, brought into the cell
// nearest to the central peak, and the symmetry-coded peak number
//   code = s (245000 (100 dx + 10 dy + dz) + 490 j + 10 op + c)
// that names each image.
#include <cmath>
#include <cstdlib>

#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }

bool known(int p) { return p >= 1 && p <= kMaxAtoms && atomknown[ux(p)] != 0; }

float quad(const float v[3]) {
  const auto& g = clusdir.g;
  return g[0][0] * v[0] * v[0] + g[1][1] * v[1] * v[1] + g[2][2] * v[2] * v[2] +
         2.0f * (g[0][1] * v[0] * v[1] + g[0][2] * v[0] * v[2] + g[1][2] * v[1] * v[2]);
}

}  // namespace

float metric_dot(const float u[3], const float v[3]) {
  const auto& g = clusdir.g;
  float out = 0.0f;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) out += u[a] * g[ux(a)][ux(b)] * v[b];
  return out;
}

int encode_peak(int s, int dx, int dy, int dz, int j, int op, int c) {
  return s * (kCodeImage * (100 * dx + 10 * dy + dz) + kCodePeak * j + kCodeOp * op + c);
}

DecodedPeak decode_peak_code(int code) {
  DecodedPeak p;
  p.s = code < 0 ? -1 : 1;
  const int a = std::abs(code);
  const int e = a / kCodeImage;
  p.dx = e / 100;
  p.dy = (e % 100) / 10;
  p.dz = e % 10;
  const int r = a - kCodeImage * e;
  p.j = r / kCodePeak;
  p.op = (r % kCodePeak) / kCodeOp;
  p.c = r % kCodeOp;
  return p;
}

DecodedPeak decode_stored_contact(int index) {
  const int code = store.i(ux(index));
  if (code == 0) return DecodedPeak{};
  return decode_peak_code(code);
}

int coded_peak(int code) { return (std::abs(code) % kCodeImage) / kCodePeak; }

int bond_flag(int i, int j) {
  const int lo = std::min(i, j), hi = std::max(i, j);
  int out = 0;
  const int n = std::min<int>(bondlist.count, static_cast<int>(bondlist.bonds.size()));
  for (int b = 0; b < n; ++b)
    if (bondlist.bonds[ux(b)][0] == lo && bondlist.bonds[ux(b)][1] == hi) out = bondlist.bonds[ux(b)][2];
  return out;
}

void symmetry_contacts(int i, int& j, ContactImages& out, int bondflag, const float* central) {
  const ClusDir& d = clusdir;
  out.n = 0;
  const bool all_images = j < 0;
  if (j < 0) j = -j;
  float pi[3], pj[3];
  for (int a = 0; a < 3; ++a) {
    pi[a] = i > 0 ? peak_word(i, 3 + a) : (central ? central[a] : 0.0f);
    pj[a] = peak_word(j, 3 + a);
  }
  // Plain mode: a known atom seen from a known atom (or asked for alone).
  const bool plain = known(j) && (!all_images || known(i));
  const int nops = plain ? 1 : d.n_ops;
  const int npass = plain ? 1 : (d.centric ? 2 : 1);
  const int ncent = plain ? 1 : d.n_centring;
  const float lim_min = d.dmin2 - 0.5f * static_cast<float>(bondflag);
  const float lim_max = d.dmax2 + 0.5f * static_cast<float>(bondflag);
  // Every image generated so far, for the duplicate test.
  float seen[2 * 48 * 4 + 1][3];
  int nseen = 0;
  for (int op = 1; op <= nops; ++op) {
    const int rec = d.first_op + (op - 1) * 12;
    float p1[3];
    for (int r = 0; r < 3; ++r) {
      float v = store.r(ux(rec + 9 + r));
      for (int c = 0; c < 3; ++c) v += store.r(ux(rec + 3 * r + c)) * pj[c];
      p1[r] = v;
    }
    if (plain) {
      for (int r = 0; r < 3; ++r) p1[r] = pj[r];
    }
    for (int pass = 1; pass <= npass; ++pass) {
      const int s = pass == 2 ? -1 : 1;
      for (int c = 1; c <= ncent; ++c) {
        float p2[3];
        for (int a = 0; a < 3; ++a) p2[a] = static_cast<float>(s) * p1[a] + clusopts.centring[ux(a)][ux(c - 1)];
        bool duplicate = false;
        for (int q = 0; q < nseen && !duplicate; ++q) {
          float dd[3];
          for (int a = 0; a < 3; ++a) {
            dd[a] = p2[a] - seen[q][a];
            dd[a] -= std::nearbyint(dd[a]);
          }
          duplicate = quad(dd) < 0.6f;
        }
        if (duplicate) continue;
        if (nseen < 2 * 48 * 4 + 1) {
          for (int a = 0; a < 3; ++a) seen[nseen][a] = p2[a];
          ++nseen;
        }
        float dvec[3], shift[3] = {0.0f, 0.0f, 0.0f};
        int digit[3] = {0, 0, 0};
        for (int a = 0; a < 3; ++a) {
          dvec[a] = pi[a] - p2[a];
          if (plain) continue;
          while (std::fabs(dvec[a]) > 0.5f) {
            const float sigma = dvec[a] < 0.0f ? -1.0f : 1.0f;
            shift[a] += sigma;
            dvec[a] -= sigma;
            digit[a] = dvec[a] < 0.0f ? 3 : 1;
          }
        }
        const float d2 = quad(dvec);
        if (i == j && d2 < 0.001f) continue;
        if (!(d2 <= lim_min || d2 <= lim_max)) continue;
        if (out.n >= kMaxContactImages) throw ClusterStop(0, "more than 200 images of one peak pair");
        const int k = out.n++;
        out.code[ux(k)] = encode_peak(s, digit[0], digit[1], digit[2], j, op, c);
        out.d2[ux(k)] = d2;
        for (int a = 0; a < 3; ++a) {
          float v = dvec[a];
          if (std::fabs(v) < 1e-10f) v = v < 0.0f ? -1e-10f : 1e-10f;
          out.vec[ux(k)][ux(a)] = v;
          out.pos[ux(k)][ux(a)] = shift[a] + p2[a];
          out.shift[ux(k)][ux(a)] = shift[a];
        }
      }
    }
  }
}

}  // namespace pulx
