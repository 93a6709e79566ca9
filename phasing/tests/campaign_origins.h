// The phase error of a set of phases against a known structure at the best
// origin and hand that the space group permits, as listed in the sidecar
// file <fixture>.origins of tools/oracles/phase_campaign_fixtures.py:
// discrete shifts per hand and the axes along which the origin is free
// (polar directions), where the shift is searched continuously.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "phasing/tests/phase_sets_readback.h"

namespace pulx::testing {

struct PermittedOrigins {
  std::array<int, 3> free{};
  std::vector<std::pair<int, std::array<double, 3>>> shifts;  // (hand, shift)
};

inline bool read_permitted_origins(const std::string& path, PermittedOrigins& o) {
  o = PermittedOrigins{};
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string key;
    f >> key;
    if (key == "free") {
      f >> o.free[0] >> o.free[1] >> o.free[2];
    } else if (key == "hand") {
      int hand = 0;
      std::string word;
      std::array<double, 3> s{};
      f >> hand >> word >> s[0] >> s[1] >> s[2];
      o.shifts.push_back({hand, s});
    }
  }
  return !o.shifts.empty();
}

struct SetError {
  double error = 1e9;  // mean |phase difference|, degrees
  int compared = 0;
  int hand = 0;
  std::array<double, 3> shift{};
};

// Mean phase error of set `rank` over its phased reflections at the best
// permitted origin and hand.
inline SetError permitted_origin_error(const PhaseSets& s, int rank, const std::map<std::tuple<int, int, int>, int>& ref,
                                       const PermittedOrigins& o) {
  struct Pair {
    double h, k, l, t, p;
  };
  std::vector<Pair> pairs;
  const auto& phases = s.phases[static_cast<std::size_t>(rank)];
  for (int r = 0; r < s.nr; ++r) {
    const int t = phases[static_cast<std::size_t>(r)];
    if (t == 0) continue;
    const auto& h = s.hkl[static_cast<std::size_t>(r)];
    const auto it = ref.find({h[0], h[1], h[2]});
    if (it == ref.end()) continue;
    pairs.push_back({double(h[0]), double(h[1]), double(h[2]), double(t), double(it->second)});
  }
  SetError best;
  best.compared = static_cast<int>(pairs.size());
  if (pairs.empty()) return best;
  auto reference_at = [](const Pair& q, int hand, const std::array<double, 3>& x) {
    return (hand == 1 ? -q.p : q.p) - 360.0 * (q.h * x[0] + q.k * x[1] + q.l * x[2]);
  };
  auto mean_error = [&](int hand, const std::array<double, 3>& x) {
    double sum = 0.0;
    for (const Pair& q : pairs) {
      double d = std::fmod(std::fabs(q.t - reference_at(q, hand, x)), 360.0);
      sum += d > 180.0 ? 360.0 - d : d;
    }
    return sum / static_cast<double>(pairs.size());
  };
  auto agreement = [&](int hand, const std::array<double, 3>& x) {
    double c = 0.0;
    for (const Pair& q : pairs) c += std::cos((q.t - reference_at(q, hand, x)) * M_PI / 180.0);
    return c;
  };
  std::vector<int> axes;
  for (int i = 0; i < 3; ++i)
    if (o.free[static_cast<std::size_t>(i)]) axes.push_back(i);
  for (const auto& [hand, shift] : o.shifts) {
    std::array<double, 3> x = shift;
    if (!axes.empty()) {
      // The free part of the shift: a coarse grid of the agreement, then
      // finer grids about the best point.
      const int n = axes.size() == 1 ? 720 : axes.size() == 2 ? 120 : 24;
      std::vector<int> idx(axes.size(), 0);
      double top = -1e30;
      std::array<double, 3> at = x;
      for (;;) {
        std::array<double, 3> y = shift;
        for (std::size_t a = 0; a < axes.size(); ++a) y[static_cast<std::size_t>(axes[a])] = double(idx[a]) / n;
        const double c = agreement(hand, y);
        if (c > top) top = c, at = y;
        std::size_t a = 0;
        while (a < axes.size() && ++idx[a] == n) idx[a++] = 0;
        if (a == axes.size()) break;
      }
      double step = 1.0 / n;
      for (int round = 0; round < 4 && axes.size() > 1; ++round) {
        step /= 5.0;
        const std::array<double, 3> centre = at;
        std::vector<int> j(axes.size(), -5);
        for (;;) {
          std::array<double, 3> y = centre;
          for (std::size_t a = 0; a < axes.size(); ++a) y[static_cast<std::size_t>(axes[a])] += j[a] * step;
          const double c = agreement(hand, y);
          if (c > top) top = c, at = y;
          std::size_t a = 0;
          while (a < axes.size() && ++j[a] == 6) j[a++] = -5;
          if (a == axes.size()) break;
        }
      }
      x = at;
    }
    const double e = mean_error(hand, x);
    if (e < best.error) {
      best.error = e;
      best.hand = hand;
      best.shift = x;
    }
  }
  return best;
}

}  // namespace pulx::testing
