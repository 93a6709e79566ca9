// Cell derivatives against gemmi's d, preferred-orientation factors against
// a numpy March-Dollase average (fixtures of
// tools/oracles/rietveld_geometry_oracles.py), and their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rietveld/cell_derivatives.h"
#include "rietveld/phase_setup.h"
#include "rietveld/preferred_orientation.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/tests/riet_test_setup.h"
#include "rietveld/work_arrays.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace pulx {
namespace {

std::string data_file(const char* name) { return std::string(PULX_SOURCE_DIR) + "/rietveld/tests/data/" + name; }

// Phase 1 of a bare cell (no space group needed) with these reflections.
void bare_phase(int system, const double cell[6], const std::vector<std::array<int, 3>>& hkl) {
  // The phase, point and reflection counts are set before alloc_rietnew, and the arrays are filled
  // only after it. set_phase_cell comes last because it works from the stored cell, and the tests
  // read phrefl and cellpar straight afterwards.
  reset_rietveld_work();
  reset_rietveld_blocks();
  symblock.crystal_system = system;
  rietpar.crystal_system = system;
  const int n = static_cast<int>(hkl.size());
  rietphase.n_phases = 1;
  rietphase.npts = 1;
  rietphase.lambda1 = 1.5406f;
  rietagree.extr_refl = n;
  alloc_rietnew(1);
  rietphase.nrefl(1) = n;
  // The program's arrays count reflections, indices and phases from 1, while the vector counts
  // from 0, hence the shifts by one.
  for (int i = 1; i <= n; ++i)
    for (int c = 1; c <= 3; ++c) phhkl(i, c, 1) = hkl[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c - 1)];
  for (int k = 1; k <= 6; ++k) rietprof.cell(k, 1) = static_cast<float>(cell[k - 1]);
  set_phase_cell(1);
}

struct CellRow {
  int system;
  double cell[6];
  std::array<int, 3> hkl;
  // rate is ordered like the ds output of cell_derivatives: a, b, c, then the three angles.
  double dstar, rate[6];
};

std::vector<CellRow> read_cell_rows() {
  // A file that cannot be opened gives an empty list rather than an error here; the caller's check
  // on the row count catches it.
  std::ifstream in(data_file("cell_derivatives.txt"));
  std::vector<CellRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    CellRow r{};
    s >> r.system;
    for (double& v : r.cell) s >> v;
    s >> r.hkl[0] >> r.hkl[1] >> r.hkl[2] >> r.dstar;
    for (double& v : r.rate) s >> v;
    rows.push_back(r);
  }
  return rows;
}

TEST(CellDerivatives, AgreeWithDifferencesOfGemmisDstarWithTheSystemsTies) {
  const auto rows = read_cell_rows();
  ASSERT_EQ(rows.size(), 120u);
  std::map<int, std::vector<CellRow>> by_system;
  for (const auto& r : rows) by_system[r.system].push_back(r);
  ASSERT_EQ(by_system.size(), 6u);
  for (const auto& [system, list] : by_system) {
    std::vector<std::array<int, 3>> hkl;
    for (const auto& r : list) hkl.push_back(r.hkl);
    // One cell serves the whole system, taken from its first row, so the fixture rows of a crystal
    // system must share the same cell. The reflections keep their list order, which lets
    // reflection i be compared with list[i - 1].
    bare_phase(system, list[0].cell, hkl);
    double worst = 0.0;
    for (int i = 1; i <= static_cast<int>(list.size()); ++i) {
      const CellRow& r = list[static_cast<std::size_t>(i - 1)];
      // Column 3 of phrefl holds (sin theta / lambda)^2, which is d*^2 / 4, so twice its root is
      // d*. A d* of 0.5558 is stored as about 0.0772.
      EXPECT_NEAR(2.0 * std::sqrt(phrefl(i, 3, 1)), r.dstar, 1e-6 * r.dstar) << "system " << system;
      float ds[6], an[3];
      cell_derivatives(i, ds, 1, 0.1f, an, 0.3f);
      // Errors are measured against the largest of the six rates of the reflection, since single
      // rates can be zero and would give no relative error of their own.
      double scale = 0.0;
      for (double v : r.rate) scale = std::max(scale, std::fabs(v));
      for (int q = 0; q < 6; ++q) {
        const double err = std::fabs(ds[q] - r.rate[q]) / scale;
        worst = std::max(worst, err);
        EXPECT_LT(err, 1e-4) << "system " << system << " (" << r.hkl[0] << " " << r.hkl[1] << " " << r.hkl[2]
                             << ") parameter " << q + 1 << ": " << ds[q] << " against " << r.rate[q];
      }
      for (float v : an) EXPECT_EQ(v, 0.0f) << "the anisotropic switch is off";
    }
    std::printf("[ figures  ] crystal system %d: cell derivatives within %.1e of the largest of each reflection\n",
                system, worst);
  }
}

TEST(CellDerivatives, EdgeCases) {
  float ds[6], an[3];
  // Orthorhombic (0 k 0): only b, -k^2 / (b^3 d*).
  const double ortho[6] = {8.4798, 5.3979, 6.9596, 90, 90, 90};
  // Reflection 1 serves the b-derivative, reflection 2 the anisotropic terms further down.
  bare_phase(3, ortho, {{0, 3, 0}, {4, 0, 0}});
  cell_derivatives(1, ds, 1, 0.1f, an, 0.3f);
  // For (0 k 0) d* = k / b = 0.5558, so the expected rate is -9 / (157.28 * 0.5558), about
  // -0.1030, which equals -d* / b.
  const double dstar = 3.0 / 5.3979;
  EXPECT_NEAR(ds[1], -9.0 / (std::pow(5.3979, 3) * dstar), 1e-6);
  EXPECT_EQ(ds[0], 0.0f);
  EXPECT_EQ(ds[2], 0.0f);
  // The anisotropic example: only the W group's first term, (h 0 0),
  // Pearson VII: 0.5 X d^2 2 t1 h^2 a*, the other two 0.
  rietctl.aniso_switch(1) = 1;
  rietglob.profile_code(1) = kRietPearson7;
  rietprof.profile(kAnisoW, 1) = 0.02f;
  const float X = 0.12f;
  cell_derivatives(2, ds, 1, X, an, 0.4f);
  // phrefl column 3 is 1 / (4 d^2), so d2 is d^2 = (8.4798 / 4)^2, about 4.494. With h^2 = 16 and
  // a* about 0.1179 the expected term is about 0.0204. The last argument, 0.4, does not enter it.
  const double astar = cellpar.astar, d2 = 1.0 / (4.0 * phrefl(2, 3, 1));
  EXPECT_NEAR(an[0], 0.5 * X * d2 * 2.0 * 0.02 * 16.0 * astar, 1e-6 * std::fabs(an[0]));
  EXPECT_EQ(an[1], 0.0f);
  EXPECT_EQ(an[2], 0.0f);
  // Switch off: three zeros whatever the terms hold.
  rietctl.aniso_switch(1) = 0;
  cell_derivatives(2, ds, 1, X, an, 0.4f);
  for (float v : an) EXPECT_EQ(v, 0.0f);

  // Monoclinic: the a- and c-derivatives are mirror images under (a, h) <-> (c, l).
  const double mono[6] = {10.25, 6.875, 8.125, 90, 104.5, 90};
  const double mirror[6] = {8.125, 6.875, 10.25, 90, 104.5, 90};
  bare_phase(2, mono, {{3, 1, -2}});
  cell_derivatives(1, ds, 1, 0.1f, an, 0.3f);
  // These are kept now because the next bare_phase and cell_derivatives calls overwrite both the
  // phase and ds.
  const float da = ds[0], dc = ds[2], dbeta = ds[4];
  EXPECT_EQ(ds[3], 0.0f);
  EXPECT_EQ(ds[5], 0.0f);
  bare_phase(2, mirror, {{-2, 1, 3}});
  cell_derivatives(1, ds, 1, 0.1f, an, 0.3f);
  // Swapping a with c and h with l leaves d* unchanged, so the a-rate of one setting must be the
  // c-rate of the other, and the beta-rate must stay the same.
  EXPECT_NEAR(ds[2], da, 1e-6 * std::fabs(da));
  EXPECT_NEAR(ds[0], dc, 1e-6 * std::fabs(dc));
  EXPECT_NEAR(ds[4], dbeta, 1e-6 * std::fabs(dbeta));

  // Cubic: a only.
  const double cubic[6] = {5.4309, 5.4309, 5.4309, 90, 90, 90};
  bare_phase(6, cubic, {{3, 1, 1}});
  cell_derivatives(1, ds, 1, 0.1f, an, 0.3f);
  // The three edges move together, so slot 0 holds the full rate of d* = sqrt(11) / a, that is
  // -sqrt(11) / a^2, about -0.1124.
  EXPECT_NEAR(ds[0], -11.0 / (std::pow(5.4309, 3) * std::sqrt(11.0) / 5.4309), 1e-6);
  for (int q = 1; q < 6; ++q) EXPECT_EQ(ds[q], 0.0f) << q;
}

// ------------------------------------------------------------------ P.O.

struct PoRow {
  std::string group;
  double G;
  std::array<int, 3> plane, hkl;
  double P, dG, dalpha;
};

TEST(PreferredOrientation, AgreesWithAMarchDollaseAverageOverTheOperators) {
  std::ifstream in(data_file("po_factors.txt"));
  std::vector<PoRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    PoRow r;
    s >> r.group >> r.G >> r.plane[0] >> r.plane[1] >> r.plane[2] >> r.hkl[0] >> r.hkl[1] >> r.hkl[2] >> r.P >> r.dG >>
        r.dalpha;
    rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 216u);
  const std::map<std::string, std::array<double, 6>> cells = {{"p_n_m_a", {8.4798, 5.3979, 6.9596, 90, 90, 90}},
                                                              {"p_1_21/c_1", {7.25, 9.5, 8.125, 90, 101.25, 90}}};
  int checked = 0;
  for (const auto& [group, cell] : cells) {
    // The fixture writes group symbols with underscores so that each reads as one token;
    // "p_1_21/c_1" becomes "p 1 21/c 1" for the set-up.
    std::string symbol = group;
    for (char& c : symbol)
      if (c == '_') c = ' ';
    std::string error;
    ASSERT_TRUE(rtest::set_up_crystal(symbol, cell, {{"c", 8}}, 0, error)) << error;
    // The oracle averages over the proper rotations of a centrosymmetric
    // group, the operators the program keeps.
    for (int op = 1; op <= symblock.n_sym; ++op) {
      int det = 0;
      // Determinant by expansion along the first row, with the columns taken cyclically: j = 2
      // pairs columns 3 and 1, so no alternating signs are needed.
      for (int j = 1; j <= 3; ++j)
        det += symblock.rot(op, 1, j) * (symblock.rot(op, 2, j % 3 + 1) * symblock.rot(op, 3, (j + 1) % 3 + 1) -
                                         symblock.rot(op, 2, (j + 1) % 3 + 1) * symblock.rot(op, 3, j % 3 + 1));
      ASSERT_EQ(det, 1) << symbol << " operator " << op;
    }
    // One G and one plane pick each reflection of the group once. The later lookup relies on the
    // other G and plane combinations using the same reflections.
    std::vector<std::array<int, 3>> hkl;
    for (const auto& r : rows)
      if (r.group == group && r.G == 0.6 && r.plane == std::array<int, 3>{0, 0, 1}) hkl.push_back(r.hkl);
    rtest::make_phase(hkl, {});
    for (const auto& r : rows) {
      if (r.group != group) continue;
      // The phase is built once per group; only the plane and G change from row to row, and the
      // factors are recomputed each time.
      rietprof.n_po_planes(1) = 1;
      for (int c = 1; c <= 3; ++c) rietprof.po_hkl(c, 1, 1) = r.plane[static_cast<std::size_t>(c - 1)];
      rietprof.po_g1(1, 1) = static_cast<float>(r.G);
      preferred_orientation_factors(1);
      // The reflection is found by its indices, not by fixture order. Reflections count from 1, so
      // 0 means not found.
      int i = 0;
      for (int k = 1; k <= rietphase.nrefl(1); ++k)
        if (phhkl(k, 1, 1) == r.hkl[0] && phhkl(k, 2, 1) == r.hkl[1] && phhkl(k, 3, 1) == r.hkl[2]) i = k;
      ASSERT_GT(i, 0);
      const std::string what = group + " G " + std::to_string(r.G) + " plane " + std::to_string(r.plane[0]) +
                               std::to_string(r.plane[1]) + std::to_string(r.plane[2]) + " reflection " +
                               std::to_string(r.hkl[0]) + std::to_string(r.hkl[1]) + std::to_string(r.hkl[2]);
      // The tolerances are relative with a floor, so that derivatives near zero are still
      // comparable: dG is held to at least 1e-6 and dalpha to 1e-5 absolute.
      EXPECT_NEAR(rietwork.rn_pofactor(i, 1, 1), r.P, 1e-5 * std::max(1.0, r.P)) << what;
      EXPECT_NEAR(rietwork.rn_dpo1(i, 1, 1), r.dG, 1e-4 * std::max(std::fabs(r.dG), 1e-2)) << what;
      EXPECT_NEAR(rietwork.rn_dpo2(i, 1, 1), r.dalpha, 1e-4 * std::max(std::fabs(r.dalpha), 1e-1)) << what;
      // With G = 1 the March-Dollase term is (cos^2 + sin^2)^-1.5 = 1 at every angle, so the
      // factor is exactly 1 and the angle term exactly 0. The G-derivative need not vanish and is
      // not tested here.
      if (r.G == 1.0) {
        EXPECT_EQ(rietwork.rn_pofactor(i, 1, 1), 1.0f) << what;
        EXPECT_EQ(rietwork.rn_dpo2(i, 1, 1), 0.0f) << what;
      }
      ++checked;
    }
  }
  // A row whose group is missing from the cells map would be skipped silently; this count reveals
  // it.
  EXPECT_EQ(checked, 216);
}

TEST(PreferredOrientation, EdgeCases) {
  std::string error;
  ASSERT_TRUE(rtest::set_up_crystal("p 1", {5.5, 6.5, 7.5, 80, 95, 105}, {{"c", 1}}, 0, error)) << error;
  rtest::make_phase({{1, 0, 0}, {1, 2, 3}, {0, 0, 2}}, {});
  // No plane in use: nothing computed or cleared.
  for (int r = 1; r <= 3; ++r) {
    // Marker values that the computation would not produce, so any write shows.
    rietwork.rn_pofactor(r, 1, 1) = -7.0f;
    rietwork.rn_dpo1(r, 1, 1) = -8.0f;
  }
  rietprof.n_po_planes(1) = 0;
  preferred_orientation_factors(1);
  EXPECT_EQ(rietwork.rn_pofactor(2, 1, 1), -7.0f);
  EXPECT_EQ(rietwork.rn_dpo1(2, 1, 1), -8.0f);
  // One operator: the reflection alone.  (0 0 2) is parallel to the
  // plane (0 0 1): G^-3, no angle term.
  rietprof.n_po_planes(1) = 1;
  rietprof.po_hkl(1, 1, 1) = 0;
  rietprof.po_hkl(2, 1, 1) = 0;
  rietprof.po_hkl(3, 1, 1) = 1;
  const double G = 0.8;
  rietprof.po_g1(1, 1) = static_cast<float>(G);
  preferred_orientation_factors(1);
  // At angle 0 the term reduces to (G^2)^-1.5, here 0.8^-3 = 1.953.
  EXPECT_NEAR(rietwork.rn_pofactor(3, 1, 1), std::pow(G, -3.0), 1e-5);
  EXPECT_NEAR(rietwork.rn_dpo2(3, 1, 1), 0.0, 1e-4);
  const int h[3] = {1, 2, 3}, H[3] = {0, 0, 1};
  // reciprocal_angle returns degrees; md takes radians.
  const double a = reciprocal_angle(h, H, rietphase.gstar.data()) * M_PI / 180.0;
  auto md = [&](double x) { return std::pow(G * G * std::cos(x) * std::cos(x) + std::sin(x) * std::sin(x) / G, -1.5); };
  EXPECT_NEAR(rietwork.rn_pofactor(2, 1, 1), md(a), 1e-6);
  // rn_dpo2 holds twice the derivative by the angle in radians, hence the factor 2 before the
  // central difference with step 1e-6.
  EXPECT_NEAR(rietwork.rn_dpo2(2, 1, 1), 2.0 * (md(a + 1e-6) - md(a - 1e-6)) / 2e-6, 1e-4);
  // The reciprocal half of cellpar and G* describe the phase.
  EXPECT_EQ(cellpar.astar, rietphase.recip(1, 1));
  EXPECT_FLOAT_EQ(rietphase.gstar[1], cellpar.astar * cellpar.bstar * cellpar.cos_gammastar);
  // Beyond the second line's reach: 180 degrees.
  rietphase.lambda2 = 2.0f;
  EXPECT_EQ(two_theta_second_wavelength(0.3f), 180.0f);
  EXPECT_NEAR(two_theta_second_wavelength(0.2f), 2.0 * std::asin(2.0 * std::sqrt(0.2)) * 180.0 / M_PI, 1e-4);
}

}  // namespace
}  // namespace pulx
