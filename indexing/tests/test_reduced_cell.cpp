// The reduced and conventional cell: primitive cells of the 14 Bravais
// lattices (cctbx `primitive_setting`), each scrambled by 5 unimodular
// matrices, must come back with the lattice's system line and letter, the
// conventional volume (primitive volume times the lattice points) and the
// reduced cell equal to the cctbx Niggli cell.  Then the single cases of
// the reduction and the bookkeeping of the plausible-cell list.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "indexing/kaldo_state.h"
#include "indexing/reduced_cell.h"
#include "indexing/tests/indexing_test_support.h"
#include "pattern/pattern_blocks.h"
#include "pattern/trial_store.h"

namespace pulx {
namespace {

using Cell = std::array<double, 6>;

struct LatticeCase {
  std::string line;
  char letter = 'P';
  int points = 1;
  Cell cell{}, niggli{};
};

std::vector<LatticeCase> read_cases() {
  std::vector<LatticeCase> out;
  std::ifstream in(test::data_path("reduced_cells.txt"));
  std::string l;
  while (std::getline(in, l)) {
    if (l.empty() || l[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream s(l);
    std::string part;
    while (std::getline(s, part, '|')) f.push_back(part);
    if (f.size() != 5) continue;
    LatticeCase c;
    c.line = f[0];
    c.letter = f[1][0];
    c.points = std::stoi(f[2]);
    std::istringstream a(f[3]), b(f[4]);
    for (double& v : c.cell) a >> v;
    for (double& v : c.niggli) b >> v;
    out.push_back(c);
  }
  return out;
}

double cell_volume(const Cell& c) {
  const double r = M_PI / 180.0;
  const double ca = std::cos(c[3] * r), cb = std::cos(c[4] * r), cg = std::cos(c[5] * r);
  return c[0] * c[1] * c[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}

TEST(ReducedCell, BravaisLatticesFromScrambledPrimitiveCells) {
  const std::vector<LatticeCase> cases = read_cases();
  ASSERT_EQ(cases.size(), 70u);
  int right = 0;
  for (const LatticeCase& c : cases) {
    SCOPED_TRACE(c.line + " from " + std::to_string(c.cell[0]) + " " + std::to_string(c.cell[1]) + " " +
                 std::to_string(c.cell[2]) + " " + std::to_string(c.cell[3]) + " " + std::to_string(c.cell[4]) +
                 " " + std::to_string(c.cell[5]));
    const CellReduction r = reduce_cell(c.cell, 0);
    EXPECT_EQ(metric_code_line(r.code), c.line) << "form " << r.form;
    EXPECT_EQ(metric_code_letter(r.code), c.letter);
    EXPECT_NEAR(r.conventional_volume, cell_volume(c.cell) * c.points, 1e-4 * r.conventional_volume);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.reduced[static_cast<std::size_t>(k)], c.niggli[static_cast<std::size_t>(k)], 0.001);
    for (int k = 3; k < 6; ++k) EXPECT_NEAR(r.reduced[static_cast<std::size_t>(k)], c.niggli[static_cast<std::size_t>(k)], 0.01);
    right += metric_code_line(r.code) == c.line;
  }
  EXPECT_EQ(right, 70);
}

TEST(ReducedCell, SingleCases) {
  // A reduced cell comes back unchanged: the identity is the first matrix.
  const Cell tric{5.3, 6.7, 8.1, 81.3, 76.4, 68.2};
  CellMetric m = cell_to_metric(tric);
  int type = 0, steps = 0;
  bool stopped = false;
  normalise_metric_signs(m, type);
  const CellMetric before = m;
  search_reduced_cell(m, type, kReductionTolerance, steps, stopped);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(m[static_cast<std::size_t>(k)], before[static_cast<std::size_t>(k)], 1e-9);
  EXPECT_EQ(steps, 0);
  // The search keeps its unimodular matrices once.
  EXPECT_GT(unimodular_matrix_count(), 1000u);
  EXPECT_LT(unimodular_matrix_count(), 3176523u);

  // A monoclinic cell with beta between 90 and 90.1 is orthorhombic P.
  const CellReduction o = reduce_cell({9.0, 7.0, 9.5, 90.0, 90.09, 90.0}, 14);
  EXPECT_EQ(metric_code_line(o.code), "      Orthorhombic P");
  for (int k = 3; k < 6; ++k) EXPECT_DOUBLE_EQ(o.conventional[static_cast<std::size_t>(k)], 90.0);

  // Monoclinic P with beta near 120 and a = c: the probable hexagonal cell.
  const CellReduction h = reduce_cell({5.00, 7.3, 5.05, 90.0, 119.2, 90.0}, 14);
  EXPECT_EQ(metric_code_line(h.code), "      Monoclinic P");
  EXPECT_TRUE(h.hexagonal_warning) << "form " << h.form << " conv " << h.conventional[0] << " " << h.conventional[1] << " " << h.conventional[2] << " " << h.conventional[3] << " " << h.conventional[4] << " " << h.conventional[5];
  EXPECT_NEAR(h.hex_c, 7.3, 1e-3);
}

TEST(ReducedCell, TheSpaceDiagonalStepIsBounded) {
  // A metric that is no metric of a lattice (cross terms larger than the
  // lengths): no matrix reduces it, and the search stops after 10
  // space-diagonal steps instead of running for ever.
  CellMetric m{1.0, 5.0, 1.0, 5.0, 1.0, 5.0};
  int type = 1, steps = 0;
  bool stopped = false;
  std::vector<std::string> notes;
  search_reduced_cell(m, type, kReductionTolerance, steps, stopped, &notes);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(steps, kMaxSpaceDiagonalSteps);
  EXPECT_EQ(notes.size(), static_cast<std::size_t>(kMaxSpaceDiagonalSteps));
}

class ReduceTrialCellTest : public test::IndexingTest {};

TEST_F(ReduceTrialCellTest, ConventionalCellReplacesTheListEntryAndWarnsOnTheListing) {
  open_indexing_files();
  auto& ts = idxpeaks.trials;
  ts.trial = 1;
  ts.solutions[1] = 1;
  // The list entry: a primitive cell of an F-centred orthorhombic lattice
  // listed as triclinic, M'(20) = M(20) = 20.
  const CellReduction ref = reduce_cell({5.9, 8.7, 11.2, 90, 90, 90}, 0);
  (void)ref;
  kaldocom.system_per_solution[1] = kTriclinic;
  ts.figure[1][1] = 20;
  // Primitive F cell of a = 5.9, b = 8.7, c = 11.2: (b+c)/2, (a+c)/2, (a+b)/2.
  const double a = 5.9, b = 8.7, c = 11.2;
  const double la = 0.5 * std::sqrt(b * b + c * c), lb = 0.5 * std::sqrt(a * a + c * c), lc = 0.5 * std::sqrt(a * a + b * b);
  const double cal = (a * a) / (4 * lb * lc), cbe = (b * b) / (4 * la * lc), cga = (c * c) / (4 * la * lb);
  float fa = static_cast<float>(la), fb = static_cast<float>(lb), fc = static_cast<float>(lc);
  float al = static_cast<float>(std::acos(cal) * 180 / M_PI), be = static_cast<float>(std::acos(cbe) * 180 / M_PI),
        ga = static_cast<float>(std::acos(cga) * 180 / M_PI);
  int system = kTriclinic;
  reduce_trial_cell(kLongOutputUnit, kCondensedUnit, fa, fb, fc, al, be, ga, 0.8f, 20, system, 0);
  EXPECT_EQ(system, kOrthorhombic);
  EXPECT_EQ(kaldocom.reduced_flag[1], 1);
  EXPECT_EQ(ts.figure[1][1], 80);  // 4 x M(20)
  EXPECT_EQ(kaldocom.system_per_solution[1], kOrthorhombic);
  EXPECT_EQ(kaldocom.remark_flag[1], 1);
  EXPECT_EQ(kaldocom.remark[1].substr(0, 19), "  -  F-centred cell");
  std::array<double, 3> got{ts.cell[1][1][1], ts.cell[1][3][1], ts.cell[1][5][1]};
  std::sort(got.begin(), got.end());
  EXPECT_NEAR(got[0], 5.9, 1e-3);
  EXPECT_NEAR(got[1], 8.7, 1e-3);
  EXPECT_NEAR(got[2], 11.2, 1e-3);
  const auto cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, "       *** Conventional cell  (Metric symmetry) ***"));
  EXPECT_TRUE(has_line(cond, "      Orthorhombic F"));
  // The unreduced copy keeps the cell as it came in.
  EXPECT_NEAR(kaldocom.unreduced_cell[1][0], la, 1e-4);
}

}  // namespace
}  // namespace pulx
