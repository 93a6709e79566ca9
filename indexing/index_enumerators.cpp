/*
 * Steps through index triples, pattern choices and base-line sets like odometers: the fastest
 * position moves first, and when it is exhausted it restarts and the next one moves. The two
 * bounded hkl generators end with all indices at 0, which is also their starting point. The
 * triclinic generators and the pattern odometer instead take more = 0 on entry as the request to
 * start. next_triclinic_patterns turns pattern numbers into coefficients through
 * kTriclinicPatterns, with helpers that keep the five numbers distinct. next_triclinic_base_set
 * counts its own steps and works one set ahead.
 */
#include "indexing/index_enumerators.h"

#include <cstdlib>

namespace pulx {

void next_hkl_bounded(int hmax, int kmax, int lmax, int smax, int mode, int& more, int& h, int& k, int& l) {
  more = 1;
  // The sign of h l tells which partner was delivered last. (2,0,1) is followed by (-2,0,1); the
  // call after that restores h = 2 and moves on to (3,0,1).
  if (mode == 2) {
    if (h * l > 0) {
      h = -h;
      return;
    }
    if (h * l < 0) h = -h;
  }
  if (h < hmax) {
    ++h;
    // Over the sum limit a larger h cannot help, so control falls through to the next k.
    if (h + k + l <= smax) return;
  }
  h = 0;
  if (k < kmax) {
    ++k;
    if (k + l <= smax) return;
  }
  k = 0;
  if (l < lmax) {
    ++l;
    return;
  }
  l = 0;
  more = 0;
}

void next_hkl_ordered(int hmax, int kmax, int lmax, int smax, int free_l, int& more, int& h, int& k, int& l) {
  more = 1;
  // False after a step in h, so that the loop tests the new triple before it touches k.
  bool raise_k = true;
  if (h < hmax) {
    ++h;
    while (h < k && h < hmax) ++h;
    raise_k = false;
  }
  for (;;) {
    if (raise_k) {
      if (k < kmax) {
        ++k;
        // Restarting h at k rather than 0 keeps h >= k.
        h = k;
      } else if (l >= lmax) {
        h = k = l = 0;
        more = 0;
        return;
      } else {
        ++l;
        if (free_l) {
          h = k = 0;
          return;
        }
        // The smallest triple with h >= k >= l. With smax = 5, l = 2 gives the sum 6, which is
        // rejected below, and the loop carries on.
        h = k = l;
      }
    }
    if (h + k + l <= smax) return;
    raise_k = true;
  }
}

void next_hkl_triclinic(int hmax, int kmax, int lmax, const std::array<float, 6>& coef, float& q, int& more,
                        TriclinicIndexState& s) {
  if (more == 0) s = TriclinicIndexState{};
  more = 1;
  // set_h and set_k recompute only the terms that contain the changed index, so q is a plain sum
  // of six stored terms.
  auto set_h = [&](int h) {
    s.h = h;
    s.term[0] = coef[0] * static_cast<float>(h * h);
    s.term[3] = coef[3] * static_cast<float>(h * s.k);
    s.term[4] = coef[4] * static_cast<float>(h * s.l);
  };
  auto set_k = [&](int k) {
    s.k = k;
    s.term[1] = coef[1] * static_cast<float>(k * k);
    s.term[3] = coef[3] * static_cast<float>(s.h * k);
    s.term[5] = coef[5] * static_cast<float>(k * s.l);
  };
  // Changing the sign of h leaves h^2 alone, so only the hk and hl terms flip. With k = l = 0 the
  // negative h would be the Friedel partner and is left out.
  if (std::abs(s.k) + s.l != 0 && s.h > 0) {
    s.h = -s.h;
    s.term[3] = -s.term[3];
    s.term[4] = -s.term[4];
  } else if (std::abs(s.h) < hmax) {
    set_h(std::abs(s.h) + 1);
  } else {
    set_h(0);
    // h is 0 here, so at l = 0 a negative k would only repeat the Friedel partner (0,k,0).
    if (s.l > 0 && s.k > 0) {
      s.k = -s.k;
      s.term[3] = -s.term[3];
      s.term[5] = -s.term[5];
    } else if (std::abs(s.k) < kmax) {
      set_k(std::abs(s.k) + 1);
    } else {
      set_k(0);
      if (s.l >= lmax) {
        // q is not written on this path and keeps the value of the previous call.
        more = 0;
        return;
      }
      ++s.l;
      s.term[2] = coef[2] * static_cast<float>(s.l * s.l);
      s.term[4] = 0.0f;  // h = 0
      s.term[5] = 0.0f;  // k = 0
    }
  }
  q = s.term[0] + s.term[1] + s.term[2] + s.term[3] + s.term[4] + s.term[5];
}

void next_triclinic_index(int hmax, int kmax, int lmax, int start, int bound, int& more, int& h, int& k, int& l) {
  auto step = [&]() {
    if (h > 0 && !(k == 0 && l == 0)) {
      h = -h;
      return true;
    }
    if (std::abs(h) < hmax) {
      h = std::abs(h) + 1;
      return true;
    }
    h = 0;
    if (k > 0 && l >= 1) {
      k = -k;
      return true;
    }
    if (std::abs(k) < kmax) {
      k = std::abs(k) + 1;
      return true;
    }
    k = 0;
    ++l;
    return l <= lmax;
  };
  if (more == 0) {
    more = 1;
    h = k = 0;
    // With start 1 the triple (0,0,0) is only the position to step from, so the first candidate is
    // (1,0,0) if hmax allows it.
    l = start == 0 ? 1 : 0;
    if (start == 0) {
      if (l > lmax) {
        more = 0;
        return;
      }
      if (h * h + k * k + l * l <= bound) return;
    }
  }
  for (;;) {
    if (!step()) {
      more = 0;
      return;
    }
    if (h * h + k * k + l * l <= bound) return;
  }
}

// Row 0 is a filler, so pattern numbers index directly. Row 3, for (1,1,0), has h2 = 1 and ones
// for k^2 and hk; row 4, for (1,-1,0), differs only in the sign of hk.
const std::array<TriclinicPattern, 13> kTriclinicPatterns = {{
    {0, 0, 0, 0, {0, 0, 0, 0, 0}},
    {0, 1, 0, 0, {1, 0, 0, 0, 0}},
    {0, 0, 1, 0, {0, 1, 0, 0, 0}},
    {1, 1, 0, 1, {1, 0, 1, 0, 0}},
    {1, -1, 0, 1, {1, 0, -1, 0, 0}},
    {0, 1, 1, 0, {1, 1, 0, 0, 1}},
    {0, 1, -1, 0, {1, 1, 0, 0, -1}},
    {1, 0, 1, 1, {0, 1, 0, 1, 0}},
    {1, 0, -1, 1, {0, 1, 0, -1, 0}},
    {1, 1, 1, 1, {1, 1, 1, 1, 1}},
    {1, -1, -1, 1, {1, 1, -1, -1, 1}},
    {1, -1, 1, 1, {1, 1, -1, 1, -1}},
    {1, 1, -1, 1, {1, 1, 1, -1, -1}},
}};

namespace {

// Looks only at positions before m, because a carry assigns the later ones anew.
bool used_before(const std::array<int, 6>& p, int m, int value) {
  for (int j = 1; j < m; ++j)
    if (p[static_cast<std::size_t>(j)] == value) return true;
  return false;
}

int smallest_allowed(const std::array<int, 6>& p, int m) {
  for (int v = 1; v <= 12; ++v)
    if (!used_before(p, m, v)) return v;
  return 13;
}

// Moves position m on; false when the choices are exhausted.
bool advance_position(std::array<int, 6>& p, int m) {
  auto& v = p[static_cast<std::size_t>(m)];
  if (m == 1) {
    v += 2;
    return v <= 8;
  }
  do ++v;
  while (v <= 12 && used_before(p, m, v));
  if (v <= 12) return true;
  // The earlier position must move first, since the restart value depends on it: 1 2 3 4 12
  // becomes 1 2 3 5 4.
  if (!advance_position(p, m - 1)) return false;
  v = smallest_allowed(p, m);
  return true;
}

}  // namespace

void next_triclinic_patterns(TriclinicMatrix& matrix, std::array<float, 6>& reduced,
                             const std::array<float, 6>& line_value, int& more, float s,
                             std::array<int, 6>& pattern) {
  std::array<int, 6> before = pattern;
  if (more == 0) {
    more = 1;
    pattern = {0, 1, 2, 3, 4, 5};
    // No pattern has number 0, so the first call fills all five columns.
    before.fill(0);
  } else if (!advance_position(pattern, 5)) {
    more = 0;
    return;
  }
  for (int m = 1; m <= 5; ++m) {
    const auto mm = static_cast<std::size_t>(m);
    // Unchanged columns are not rewritten. The caller must therefore keep matrix, reduced, the
    // line values and s as they were throughout a run.
    if (pattern[mm] == before[mm]) continue;
    const TriclinicPattern& t = kTriclinicPatterns[static_cast<std::size_t>(pattern[mm])];
    reduced[mm] = line_value[mm] - static_cast<float>(t.h2) * s;
    for (int r = 1; r <= 5; ++r)
      matrix[mm][static_cast<std::size_t>(r)] = static_cast<float>(t.c[static_cast<std::size_t>(r - 1)]);
  }
}

bool next_triclinic_base_set(const std::array<int, 9>& L, int& first_line, std::array<int, 5>& current, int& step,
                             std::array<int, 5>& set) {
  if (step == 0) {
    step = 1;
    first_line = L[0];
    current = {L[1], L[2], L[3], L[4], L[5]};
    return false;
  }
  // Delivers the set prepared by the previous call, then prepares the next one.
  set = current;
  static constexpr int kNext[9][5] = {{0, 0, 0, 0, 0}, {1, 2, 3, 4, 6}, {1, 2, 3, 4, 7}, {1, 2, 3, 5, 6},
                                      {1, 2, 3, 5, 7}, {1, 2, 4, 5, 7}, {1, 2, 4, 5, 6}, {1, 2, 3, 4, 8},
                                      {1, 2, 4, 6, 7}};
  // This call still delivers the ninth set, so the caller must use it although step is back at 0.
  if (step >= 9) {
    step = 0;
    return true;
  }
  for (int j = 0; j < 5; ++j)
    current[static_cast<std::size_t>(j)] = L[static_cast<std::size_t>(kNext[step][j])];
  ++step;
  return true;
}

}  // namespace pulx
