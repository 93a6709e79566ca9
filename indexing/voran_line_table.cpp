// VORAN's line table: observed and calculated lines side by side on
// condens.out, the indices of the paired lines (`peakhkl`), de Wolff's
// M(20), M(30), M(N), Smith and Snyder's F(20), F(30), F(N), the number of
// unindexed lines and the strategy update that steers DT and the stage.
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "indexing/voran.h"

namespace pulx {

PeakHkl peakhkl;
void reset_peakhkl() { peakhkl = PeakHkl{}; }

namespace {

void put(int unit, const std::string& s) { io::write_line(unit, s); }

// The strategy rules, with NIX of this pass and the stage on entry.
void update_strategy(int nix, VoranStrategy& st, int unit) {
  st.nix = nix;
  if (st.stage >= 1) st.result_dt = st.dt;
  if (st.stage == 2) st.end_mark = 2;
  put(unit, "");
  auto widen = [&]() {
    if (st.dt < 0.0599f) st.dt += 0.01f;
    else st.end_mark = 2;
  };
  if (nix == 0) {
    if (st.stage == 0) st.refine = 1;
    else st.end_mark = 2;
    return;
  }
  if (nix < st.previous_nix) {
    if (nix >= 3) st.raise = 1;
    else {
      st.refine = 1;
      if (st.stage >= 1) widen();
    }
  } else {
    if (st.stage == 0) st.lower = 1;
    else {
      st.refine = 1;
      widen();
      if (st.stage > 1) st.end_mark = 2;
      ++st.stage;
    }
  }
  st.previous_nix = nix;
}

}  // namespace

int line_table_and_merits(const VoranObserved& obs, VoranLines& lines, const VoranPassCounts& counts, int unit,
                          float lambda, int lattice, VoranStrategy& st) {
  int m20 = 0, nix = 0;
  const int n = obs.n, m = lines.m;
  // An R lattice in the reverse setting is listed in the obverse one.
  if (lattice == kLatR) {
    for (int j = 1; j <= m; ++j) {
      const auto uj = static_cast<std::size_t>(j);
      const int h = lines.h[uj], k = lines.k[uj], l = lines.l[uj];
      if ((-h + k + l) % 3 != 0 && (h - k + l) % 3 == 0) std::swap(lines.h[uj], lines.k[uj]);
    }
  }
  // Selection sort by increasing Q; the last of equal values comes first.
  for (int i = 1; i < m; ++i) {
    int best = i;
    for (int j = i + 1; j <= m; ++j)
      if (lines.q[static_cast<std::size_t>(j)] <= lines.q[static_cast<std::size_t>(best)]) best = j;
    if (best != i) {
      const auto a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(best);
      std::swap(lines.q[a], lines.q[b]);
      std::swap(lines.tth[a], lines.tth[b]);
      std::swap(lines.w[a], lines.w[b]);
      std::swap(lines.h[a], lines.h[b]);
      std::swap(lines.k[a], lines.k[b]);
      std::swap(lines.l[a], lines.l[b]);
      std::swap(lines.use[a], lines.use[b]);
    }
  }
  put(unit, std::string(" ") + "   H   K   L SST-OBS  SST-CALC   DELTA   2TH-OBS" + " 2TH-CALC D-OBS   100*I/Imax ");

  // Sums over the three ranges: |dQ|, |d2theta| and the number of pairs.
  std::array<double, 3> eps{}, dd{};
  std::array<int, 3> pairs{};
  const std::array<float, 3> limit{counts.q20, counts.q30, counts.qlast};

  auto calc_alone = [&](int j) {
    const auto uj = static_cast<std::size_t>(j);
    put(unit, " " + ff::i(lines.h[uj], 4) + ff::i(lines.k[uj], 4) + ff::i(lines.l[uj], 4) + ff::x(9) +
                  ff::f(lines.q[uj], 9, 6) + ff::x(18) + ff::f(q_to_two_theta(lines.q[uj]), 8, 3));
  };
  auto obs_alone = [&](int i) {
    const auto ui = static_cast<std::size_t>(i);
    const float d = lambda / (2.0f * std::sqrt(obs.q[ui]));
    put(unit, " " + ff::x(12) + ff::f(obs.q[ui], 9, 6) + ff::x(19) + ff::f(obs.tth[ui], 8, 3) + ff::x(8) +
                  ff::f(d, 8, 4));
    ++nix;
  };

  int i = 1;
  for (int j = 1; j <= m; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    for (;;) {
      if (i > n) {
        calc_alone(j);
        break;
      }
      const auto ui = static_cast<std::size_t>(i);
      const float d = obs.tth[ui] - lines.tth[uj];
      if (j < m && std::fabs(d) > std::fabs(obs.tth[ui] - lines.tth[uj + 1])) {
        calc_alone(j);
        break;
      }
      if (std::fabs(d) > st.dt) {
        if (d > 0.0f) {
          calc_alone(j);
          break;
        }
        obs_alone(i);
        ++i;
        continue;
      }
      // A pair.
      const float qo = obs.q[ui], qc = lines.q[uj];
      const float to = q_to_two_theta(qo), tc = q_to_two_theta(qc);
      const float dobs = lambda / (2.0f * std::sqrt(qo));
      put(unit, " " + ff::i(lines.h[uj], 4) + ff::i(lines.k[uj], 4) + ff::i(lines.l[uj], 4) + ff::f(qo, 9, 6) +
                    ff::f(qc, 9, 6) + ff::f(to - tc, 10, 3) + ff::f(to, 8, 3) + ff::f(tc, 8, 3) + ff::f(dobs, 8, 4) +
                    ff::x(2) + ff::f(obs.rel_int[ui], 10, 2));
      if (i <= kVoranObserved) {
        peakhkl.h[ui] = lines.h[uj];
        peakhkl.k[ui] = lines.k[uj];
        peakhkl.l[ui] = lines.l[uj];
        peakhkl.flag[ui] = 1;
      }
      for (int r = 0; r < 3; ++r) {
        if (qo <= limit[static_cast<std::size_t>(r)]) {
          eps[static_cast<std::size_t>(r)] += std::fabs(qo - qc);
          dd[static_cast<std::size_t>(r)] += std::fabs(to - tc);
          ++pairs[static_cast<std::size_t>(r)];
        }
      }
      ++i;
      break;
    }
  }
  for (; i <= n; ++i) obs_alone(i);

  put(unit, "");
  put(unit, " Number of obs. lines  =" + ff::i(n, 5));
  put(unit, " Number of calc. lines =" + ff::i(m, 5));

  const std::array<int, 3> xs{20, 30, n};
  const std::array<int, 3> ns{counts.n20, counts.n30, counts.ncalc};
  int mn = 0;
  for (int r = 0; r < 3; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    if (pairs[ur] == 0) continue;
    const float e = static_cast<float>(eps[ur] / pairs[ur]);
    const float dm = static_cast<float>(dd[ur] / pairs[ur]);
    const float nr = static_cast<float>(ns[ur]);
    // A range without calculated lines or with exact agreement has no
    // finite figure: it is left out.
    if (!(e * nr > 0.0f) || !(dm * nr > 0.0f)) continue;
    const int mval = static_cast<int>(limit[ur] / (2.0f * e * nr) + 0.5f);
    // F is rounded once, by the F5.0 field.
    const float fval = static_cast<float>(xs[ur]) / (nr * dm);
    put(unit, "");
    put(unit, " M(" + ff::i(xs[ur], 3) + ") =" + ff::i(mval, 4) + "  AV.EPS.=" + ff::f(e, 10, 7));
    put(unit, " F(" + ff::i(xs[ur], 3) + ") =" + ff::f(fval, 5, 0) + "(" + ff::f(dm, 8, 6) + "," + ff::i(ns[ur], 5) +
                  ")");
    if (r == 0) m20 = mval;
    if (r == 2) mn = mval;
  }
  if (m20 == 0) m20 = mn;

  put(unit, "");
  put(unit, " HESS weights used ");
  put(unit, "");
  put(unit, " M  cf. J.Appl.Cryst.  1 (1968) 108 ");
  put(unit, " F  cf. J.Appl.Cryst. 12 (1979)  60 ");
  put(unit, "");
  put(unit, " " + std::to_string(nix) + " lines are unindexed. ");

  update_strategy(nix, st, unit);
  return m20;
}

}  // namespace pulx
