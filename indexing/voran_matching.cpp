// One indexing pass of VORAN: the reflections of the current cell in a
// fixed canonical order, the centring filter, the pairing with the first
// observed line within DT, the registration of the pairs and the counts of
// calculated lines the figures of merit need.
#include <cmath>
#include <cstdlib>

#include "indexing/kaldo_state.h"
#include "indexing/voran.h"

namespace pulx {

// Steps the indices like an odometer, h fastest, then k, then l, with no state besides h, k and l.
// From 0 0 0 the first call yields 1 0 0, so the origin itself is not returned. At the end more
// becomes 0 and q is zero.
void next_calculated_reflection(const Vector6& p, int system, int hmax, int kmax, int lmax, int& h, int& k, int& l,
                                float& q, int& more) {
  more = 1;
  switch (system) {
    case kCubic:
      // Keeps h >= k >= l, one triple per permutation: raising k restarts h at k, and raising l
      // restarts both at l.
      if (h < hmax) ++h;
      else if (k < kmax) { ++k; h = k; }
      else if (l < lmax) { ++l; h = k = l; }
      else more = 0;
      break;
    case kTetragonal:
    case kHexagonal:
      if (h < hmax) ++h;
      else if (k < kmax) { ++k; h = k; }
      else if (l < lmax) { ++l; h = k = 0; }
      else more = 0;
      break;
    case kOrthorhombic:
      if (h < hmax) ++h;
      else {
        h = 0;
        if (k < kmax) ++k;
        else if (l < lmax) { ++l; k = 0; }
        else more = 0;
      }
      break;
    case kMonoclinic:
      // Q changes with the sign of h only when l is not zero, so -h follows h just there: 1 0 1,
      // -1 0 1, 2 0 1.
      if (h * l > 0) h = -h;
      else if (std::abs(h) < hmax) h = std::abs(h) + 1;
      else {
        h = 0;
        if (k < kmax) ++k;
        else if (l < lmax) { ++l; k = 0; }
        else more = 0;
      }
      break;
    default:
      if (std::abs(k) + l != 0 && h > 0) h = -h;
      else if (std::abs(h) < hmax) h = std::abs(h) + 1;
      else {
        h = 0;
        // Negative k is visited only for l > 0, since with l = 0 the triples h -k 0 and -h k 0
        // have the same Q.
        if (l > 0 && k > 0) k = -k;
        else if (std::abs(k) < kmax) k = std::abs(k) + 1;
        else {
          k = 0;
          if (l < lmax) ++l;
          else more = 0;
        }
      }
      break;
  }
  q = more ? coefficient_q(p, system, h, k, l) : 0.0f;
}

int lattice_condition(int h, int k, int l, int lattice) {
  auto even = [](int v) { return v % 2 == 0; };
  auto third = [](int v) { return v % 3 == 0; };
  bool ok = true;
  switch (lattice) {
    case kLatI: ok = even(h + k + l); break;
    case kLatF: ok = even(h + k) && even(h + l) && even(k + l); break;
    case kLatA: ok = even(k + l); break;
    case kLatB: ok = even(h + l); break;
    case kLatC: ok = even(h + k); break;
    // Both settings of an R lattice pass: 1 0 1 meets the first condition, 0 1 1 the second, and 1
    // 0 0 neither.
    case kLatR: ok = third(-h + k + l) || third(h - k + l); break;
    default: break;
  }
  return ok ? 0 : -1;
}

int reflection_allowed(int h, int k, int l, int lattice) { return lattice_condition(h, k, l, lattice) == 0 ? 1 : 0; }

void match_observed_line(float q, const VoranObserved& obs, float dt, float& matched_q, int& found) {
  found = 0;
  const float tth = q_to_two_theta(q);
  for (int i = 1; i <= obs.n; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    if (std::fabs(tth - obs.tth[ui]) <= dt) {
      matched_q = obs.q[ui];
      found = 1;
      return;
    }
  }
}

// Compares the index products that make up Q, so equivalent triples agree in Q for any
// coefficients. Cubic 3 0 0 and 2 2 1 both sum to 9 and count as one.
bool equivalent_indices(int h, int k, int l, int H, int K, int L, int system) {
  switch (system) {
    case kCubic: return h * h + k * k + l * l == H * H + K * K + L * L;
    case kTetragonal: return h * h + k * k == H * H + K * K && l * l == L * L;
    case kOrthorhombic: return h * h == H * H && k * k == K * K && l * l == L * L;
    case kHexagonal: return h * h + h * k + k * k == H * H + H * K + K * K && l * l == L * L;
    case kMonoclinic: return h * l == H * L && h * h == H * H && k * k == K * K && l * l == L * L;
    default:
      return h * k == H * K && k * l == K * L && h * l == H * L && h * h == H * H && k * k == K * K && l * l == L * L;
  }
}

int already_registered(float q, const VoranLines& lines, int h, int k, int l, int system) {
  for (int r = 1; r <= lines.m; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    if (lines.q[ur] == q)
      return equivalent_indices(h, k, l, lines.h[ur], lines.k[ur], lines.l[ur], system) ? 1 : 0;
  }
  return 0;
}

void register_indexed_line(float& v, VoranLines& lines, int h, int k, int l, int system, float weight_kind) {
  for (int r = 1; r <= lines.m; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    if (lines.q[ur] == v) {
      // Two different reflections claim the same line, so it is withheld from the least squares.
      if (!equivalent_indices(h, k, l, lines.h[ur], lines.k[ur], lines.l[ur], system)) lines.use[ur] = 0;
      return;
    }
  }
  if (lines.m >= kVoranRegistered) return;
  const auto ur = static_cast<std::size_t>(lines.m + 1);
  lines.q[ur] = v;
  lines.tth[ur] = q_to_two_theta(v);
  // s2t is sin(2 theta), the rate at which Q changes with theta, so the inverse square weights
  // errors evenly in angle. Q = 0.25 gives 0.866 and a weight of 1.333.
  const float s2t = 2.0f * std::sqrt(v) * std::sqrt(1.0f - v);
  lines.w[ur] = weight_kind == 1.0f ? 1.0f : 1.0f / (s2t * s2t);
  lines.h[ur] = h;
  lines.k[ur] = k;
  lines.l[ur] = l;
  lines.use[ur] = 1;
  // The sign flip tells the caller that slot m + 1 was filled; the caller then advances m.
  v = -v;
}

// The caller must set qmax, q20, q30 and qlast first. With register_observed the table receives
// observed Q for the least squares, otherwise calculated Q for the line table.
void voran_indexing_pass(const Vector6& p, int system, int lattice, const VoranObserved& obs, float dt,
                         bool register_observed, VoranLines& lines, VoranPassCounts& counts) {
  lines.m = 0;
  counts.ncalc = counts.n20 = counts.n30 = 0;
  counts.full = false;
  int h = 0, k = 0, l = 0, more = 1;
  float q = 0.0f;
  for (;;) {
    next_calculated_reflection(p, system, kVoranIndexLimit, kVoranIndexLimit, kVoranIndexLimit, h, k, l, q, more);
    if (!more) break;
    // Q does not rise steadily in this order, so later reflections may still lie within the limit.
    if (q > counts.qmax) continue;
    if (lattice != kLatP && !reflection_allowed(h, k, l, lattice)) continue;
    float matched = 0.0f;
    int found = 0;
    match_observed_line(q, obs, dt, matched, found);
    const float stored = register_observed ? matched : q;
    // A reflection already registered under an equivalent triple is the
    // same calculated line: it is not counted twice.
    if (!(q <= counts.qlast && found && already_registered(stored, lines, h, k, l, system) == 1)) {
      if (q <= counts.qlast) ++counts.ncalc;
      if (q <= counts.q30) ++counts.n30;
      if (q <= counts.q20) ++counts.n20;
    }
    if (found) {
      float v = stored;
      register_indexed_line(v, lines, h, k, l, system);
      if (v < 0.0f) {
        ++lines.m;
        if (lines.m >= kVoranRegistered) {
          // The driver starts no least squares on a table that filled up.
          counts.full = true;
          break;
        }
      }
    }
  }
}

}  // namespace pulx
