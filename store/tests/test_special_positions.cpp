// Special positions against cctbx's site symmetry, the cell metric, the
// polar axes and the origin translations.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/map_blocks.h"
#include "store/cell_blocks.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/tests/symop_text.h"
#include "store/origin_translations.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

// Loads the shared cell block, angles in degrees, and resets the setup flag before the metric is
// built for this cell. The tests here choose the space group first, then call this, and only then
// read the derived blocks such as polarity and originsh.
void set_cell(float a, float b, float c, float al, float be, float ga) {
  cellmet.a = a;
  cellmet.b = b;
  cellmet.c = c;
  cellmet.alpha = al;
  cellmet.beta = be;
  cellmet.gamma = ga;
  specmet.setup_flag = -1;
  setup_cell_metric();
}

// Rank of a small dense matrix (rows of n doubles).
int rank_of(std::vector<std::vector<double>> m) {
  // Gauss-Jordan elimination with the largest remaining entry of a column as pivot. The matrix is
  // taken by value because it is reduced in place; no rows give rank 0.
  int rank = 0;
  const int n = m.empty() ? 0 : static_cast<int>(m[0].size());
  for (int col = 0; col < n && rank < static_cast<int>(m.size()); ++col) {
    int piv = -1;
    // Entries up to 1e-9 count as zero, so rounding residue left by the elimination cannot raise
    // the rank.
    double best = 1e-9;
    for (int r = rank; r < static_cast<int>(m.size()); ++r)
      if (std::fabs(m[r][col]) > best) {
        best = std::fabs(m[r][col]);
        piv = r;
      }
    // A column without a pivot leaves rank unchanged, and the next column is tried from the same
    // row.
    if (piv < 0) continue;
    std::swap(m[piv], m[rank]);
    for (int r = 0; r < static_cast<int>(m.size()); ++r) {
      if (r == rank) continue;
      const double f = m[r][col] / m[rank][col];
      for (int c = 0; c < n; ++c) m[r][c] -= f * m[rank][c];
    }
    ++rank;
  }
  return rank;
}

// The linear constraints that restriction codes impose on parameters
// first..first+n-1 (1-based numbers): one row per tied or fixed parameter.
std::vector<std::vector<double>> constraints(const std::vector<int>& codes, int first) {
  // Codes read as follows: 0 is fixed, a parameter's own number is free, k is equal to parameter
  // k, -k its negative, 10+k half of it and 20+k twice it. With first = 1, the codes {22, 2, 3}
  // give the single row (1, -2, 0), that is x - 2y = 0.
  const int n = static_cast<int>(codes.size());
  std::vector<std::vector<double>> rows;
  for (int p = 0; p < n; ++p) {
    const int c = codes[p];
    const int own = first + p;
    if (c == own) continue;
    std::vector<double> r(n, 0.0);
    r[p] = 1.0;
    // Code 0 keeps only the 1 in its own column. The rows are homogeneous, so the value at which a
    // coordinate is fixed is not recorded, only that it cannot vary.
    if (c != 0) {
      int k;
      double f;
      if (c >= 20) { k = c - 20; f = 2.0; }
      else if (c >= 10) { k = c - 10; f = 0.5; }
      else if (c < 0) { k = -c; f = -1.0; }
      else { k = c; f = 1.0; }
      // The parameter referred to must lie in the same block, first..first+n-1, or the index
      // leaves the row. Coordinates and displacements are therefore passed separately, with first
      // = 1 and 4.
      r[k - first] -= f;
    }
    rows.push_back(r);
  }
  return rows;
}

// Two code sets describe the same subspace of parameters.
bool equivalent(const std::vector<int>& a, const std::vector<int>& b, int first) {
  // Two sets of rows span the same space when their ranks agree and stacking them does not raise
  // the rank. For example {1, 1, 3} and {2, 2, 3} give (-1, 1, 0) and (1, -1, 0): rank 1 each and
  // 1 together, so naming x or y as the leading parameter makes no difference.
  auto ca = constraints(a, first), cb = constraints(b, first);
  auto both = ca;
  both.insert(both.end(), cb.begin(), cb.end());
  const int ra = rank_of(ca), rb = rank_of(cb);
  return ra == rb && rank_of(both) == ra;
}

std::string codes_text(const int* c, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::to_string(c[i]) + " ";
  return s;
}

TEST(SpecialPositions, AgreeWithCctbxSiteSymmetry) {
  std::ifstream in(PULX_SOURCE_DIR "/store/tests/fixtures/special_positions.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '|')) f.push_back(part);
    // Fields used: 0 symbol, 1 cell, 2 trial site, 4 order of the site symmetry, 5 exact site, 6
    // the nine codes. An empty last field would not be pushed by getline and would fail here.
    ASSERT_EQ(f.size(), 7u) << line;
    SCOPED_TRACE(f[0] + " at " + f[2]);
    ASSERT_EQ(set_space_group(f[0]), 0);
    std::istringstream cell(f[1]), site(f[2]), exact(f[5]), codes(f[6]);
    float c[6], x[3], ex[3];
    for (float& v : c) cell >> v;
    for (float& v : x) site >> v;
    for (float& v : ex) exact >> v;
    std::vector<int> want(9);
    for (int& v : want) codes >> v;
    const int order = std::stoi(f[4]);
    set_cell(c[0], c[1], c[2], c[3], c[4], c[5]);

    // Slots 0-2 hold the coordinates and slots 3-9 must come back unchanged, so they carry
    // distinct values that would show a swap. Slot 10 is overwritten with 1/order.
    float pin[11] = {x[0], x[1], x[2], 1, 2, 3, 4, 5, 6, 7, 8}, pout[11];
    // Codes 0-2 belong to the coordinates, 3-8 to the displacements, and entry 9 is the order of
    // the site symmetry.
    int got[10];
    SiteOps ops;
    const int kind = speclib(ops, pin, pout, got, 0, 0, 0, 3);
    EXPECT_EQ(got[9], order);
    EXPECT_EQ(kind, order > 1 ? -1 : 1);
    EXPECT_FLOAT_EQ(pout[10], 1.0f / static_cast<float>(order));
    for (int i = 0; i < 3; ++i) {
      float d = pout[i] - ex[i];
      // Compares modulo whole cells: 0.9999 against 0 becomes -0.0001 and passes.
      d -= std::round(d);
      EXPECT_NEAR(d, 0.0f, 2e-4f) << "coordinate " << i + 1;
    }
    for (int i = 3; i < 10; ++i) EXPECT_EQ(pout[i], pin[i]);
    // Compared as subspaces rather than number by number, since both sides may pick a different
    // leading parameter for the same restriction.
    const std::vector<int> gx(got, got + 3), gu(got + 3, got + 9);
    const std::vector<int> wx(want.begin(), want.begin() + 3), wu(want.begin() + 3, want.end());
    EXPECT_TRUE(equivalent(gx, wx, 1)) << "coordinates: ours " << codes_text(got, 3) << "cctbx " << f[6];
    EXPECT_TRUE(equivalent(gu, wu, 4)) << "displacements: ours " << codes_text(got + 3, 6) << "cctbx " << f[6];
    ++cases;
  }
  // Without a minimum count, a fixture with no data lines would pass with nothing tested.
  EXPECT_GE(cases, 40);
}

TEST(SpecialPositions, CodesOfTheUsualSites) {
  struct Case {
    const char* symbol;
    float cell[6];
    float x[3];
    int codes[3];
    const char* text;
  };
  // Here the exact codes matter, not just an equivalent set. The text has nine five-character
  // fields: x, y, z, then the displacements in the order 11, 22, 33, 23, 13, 12. A null text
  // leaves the wording unchecked.
  const Case cases[] = {
      {"p 2", {5, 6, 7, 90, 100, 90}, {0, 0.3f, 0}, {0, 2, 0}, "  0    y    0   11   22   33    0   13    0  "},
      {"p m 3 m", {5, 5, 5, 90, 90, 90}, {0.2f, 0.2f, 0.2f}, {1, 1, 1}, nullptr},
      {"p m m m", {5, 6, 7, 90, 90, 90}, {0.2f, 0.3f, 0}, {1, 2, 0}, nullptr},
      {"p -3 m 1", {5, 5, 7, 90, 90, 120}, {0.2f, -0.2f, 0.3f}, {1, -1, 3}, "  x   -x    z   11   11   33   23  -23   12  "},
      // (2y, y, z): x is twice y, not twice itself.
      {"p 6/m m m", {5, 5, 4, 90, 90, 120}, {0.3f, 0.15f, 0.2f}, {22, 2, 3}, " y*2   y    z   11   22   33   23  23*2 11/2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    ASSERT_EQ(set_space_group(c.symbol), 0);
    set_cell(c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5]);
    float pin[11] = {c.x[0], c.x[1], c.x[2]}, pout[11];
    int codes[10];
    SiteOps ops;
    speclib(ops, pin, pout, codes, 0, 0, 0, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(codes[i], c.codes[i]) << i;
    if (c.text) {
      // restriction_text() takes no argument and describes the site handled by the preceding
      // speclib call, so no other site may come between them.
      EXPECT_EQ(restriction_text(), c.text);
    }
  }
}

TEST(SpecialPositions, MergeDistanceIsInclusiveAtPointSix) {
  ASSERT_EQ(set_space_group("p 2"), 0);
  set_cell(10, 6, 7, 90, 90, 90);
  // Images of (x, y, 0) lie 2x * 10 A apart.
  for (const auto& [x, order] : {std::pair{0.03f, 2}, std::pair{0.0305f, 1}, std::pair{0.029f, 2}}) {
    // The twofold axis along b sends (x, y, 0) to (-x, y, 0). The separations are 0.60, 0.61 and
    // 0.58 A: the first and last merge into order 2, while the middle one stays a general position
    // of order 1.
    float pin[11] = {x, 0.3f, 0}, pout[11];
    int codes[10];
    SiteOps ops;
    speclib(ops, pin, pout, codes, 0, 0, 0, 1);
    EXPECT_EQ(codes[9], order) << x;
  }
}

TEST(CellMetric, SpecmetHoldsTwiceTheOffDiagonalTerms) {
  ASSERT_EQ(set_space_group("p 1"), 0);
  set_cell(5, 6, 7, 80, 95, 100);
  EXPECT_FLOAT_EQ(specmet.g11, 25.0f);
  // With the factor 2 stored in the term, a squared length needs each cross product such as dx*dy
  // only once.
  EXPECT_NEAR(specmet.g12, 2 * 5 * 6 * std::cos(100 * M_PI / 180), 1e-4);
  EXPECT_NEAR(specmet.g13, 2 * 5 * 7 * std::cos(95 * M_PI / 180), 1e-4);
  EXPECT_NEAR(specmet.g23, 2 * 6 * 7 * std::cos(80 * M_PI / 180), 1e-4);
  // The length of the difference (0.1, 0.2, -0.1) by the metric tensor.
  const float x[3] = {0, 0, 0}, y[3] = {0.1f, 0.2f, 0.9f};
  float d[3];
  // The z difference 0.9 - 0 is reduced to the nearest image, -0.1, before the length is taken.
  const float len = reduced_difference(x, y, d);
  EXPECT_NEAR(d[2], -0.1f, 1e-6);
  // An independent full tensor: its off-diagonal terms are not doubled, because the double sum
  // below visits each pair twice.
  const double G[3][3] = {{25, 5 * 6 * std::cos(100 * M_PI / 180), 5 * 7 * std::cos(95 * M_PI / 180)},
                          {5 * 6 * std::cos(100 * M_PI / 180), 36, 6 * 7 * std::cos(80 * M_PI / 180)},
                          {5 * 7 * std::cos(95 * M_PI / 180), 6 * 7 * std::cos(80 * M_PI / 180), 49}};
  const double v[3] = {0.1, 0.2, -0.1};
  double q = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q += v[i] * G[i][j] * v[j];
  EXPECT_NEAR(len, std::sqrt(q), 1e-5);
}

TEST(PolarAxes, CodeAndWarning) {
  struct Case {
    const char* symbol;
    int code;
    const char* axes;
  };
  // The code has one decimal digit per axis, 100 for x, 10 for y and 1 for z, so "c m", floating
  // along x and z, gives 101. The axes text keeps a blank in the place of an axis that is not
  // free.
  for (const Case& c : {Case{"p 21", 10, " y "}, Case{"p 1", 111, "xyz"}, Case{"p 21/c", 0, nullptr},
                        Case{"p c a 21", 1, "  z"}, Case{"p 4 3 2", 0, nullptr}, Case{"c m", 101, "x z"}}) {
    SCOPED_TRACE(c.symbol);
    ASSERT_EQ(set_space_group(c.symbol), 0);
    set_cell(5, 6, 7, 90, 90, 90);
    EXPECT_EQ(polarity.code, c.code);
    testing::internal::CaptureStdout();
    warn_floating_origin();
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.axes)
      EXPECT_NE(out.find(std::string(" *** warning *** freely floating origin along ") + c.axes), std::string::npos)
          << out;
    else
      EXPECT_EQ(out, "");
  }
}

TEST(OriginTranslations, TableCases) {
  struct Case {
    const char* symbol;
    int special;
    int count;
    float grid[3];
    int flag;
  };
  // The count covers the discrete choices only: "p 21/c" has 0 or 1/2 on three axes, hence 8,
  // while "p 21" has them on x and z, hence 4, with y free. Free axes show up as the large grid
  // factors, 256 for one axis and 128 each for the three of "p 1".
  const Case cases[] = {
      {"p 21/c", 0, 8, {2, 2, 2}, 1},   {"p 21", 0, 4, {2, 256, 2}, 1},  {"p 1", 0, 1, {128, 128, 128}, 1},
      {"r -3", 0, 6, {32, 32, 32}, 1},  {"i 41", 0, 1, {2, 2, 256}, 1},  {"f d d 2", 0, 1, {2, 2, 256}, 1},
      {"f 2 2 2", 0, 4, {4, 4, 4}, 1},  {"b 2 2 2", 0, 8, {2, 2, 2}, 0}, {"i -4", 0, 4, {2, 2, 4}, 1},
      {"r 3 2", 1, 2, {2, 2, 2}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    // A second argument of 1 selects rhombohedral axes for the R groups.
    ASSERT_EQ(set_space_group(c.symbol, c.special), 0);
    set_cell(5, 6, 7, 90, 90, 90);
    EXPECT_EQ(originsh.count, c.count);
    EXPECT_EQ(originsh.origin_flag, c.flag);
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(originsh.grid_factor[a], c.grid[a]) << a;
  }
  ASSERT_EQ(set_space_group("r -3"), 0);
  set_cell(5, 5, 14, 90, 90, 120);
  EXPECT_EQ(originsh.hex_shift_mark, 1);

  ASSERT_EQ(set_space_group("p 21"), 0);
  set_cell(5, 6, 7, 90, 90, 90);
  const auto lines = origin_translation_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], " Allowed origin translations:");
  // Four entries, matching the count of 4 for "p 21" in the table; the free axis is printed as the
  // letter y instead of a fraction.
  EXPECT_EQ(lines[2], "        ( 0 , y , 0 )  ( 0 , y ,1/2)  (1/2, y , 0 )  (1/2, y ,1/2)  ");
  ASSERT_EQ(set_space_group("f 2 2 2"), 0);
  set_cell(5, 6, 7, 90, 90, 90);
  EXPECT_NE(origin_translation_lines().back().find("(3/4,3/4,3/4)"), std::string::npos);
  ASSERT_EQ(set_space_group("b 2 2 2"), 0);
  set_cell(5, 6, 7, 90, 90, 90);
  // The group with origin_flag 0 in the table gets this notice where the others get the heading of
  // the list.
  EXPECT_EQ(origin_translation_lines()[1], " WARNIG: the program has been unable to compute the");
}

TEST(MapCell, SetUpFromTheCellAndGroup) {
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  set_cell(5, 6, 7, 90, 100, 90);
  // The atom total and hmax are inputs that setup_map_cell() takes from shared blocks, so they
  // must be set before the call.
  species.n_atoms_total = 4;
  reflhead.hmax = 7;
  setup_map_cell();
  EXPECT_EQ(mapsect.hmax, 7);
  EXPECT_NEAR(cellpar.beta, 100 * M_PI / 180, 1e-6);
  // The a-c cross term carries the same factor 2 as in specmet.
  EXPECT_NEAR(gridmet.metric[4], 2 * 5 * 7 * std::cos(100 * M_PI / 180), 1e-4);
  EXPECT_FLOAT_EQ(gridmet.atoms_per_asu, 1.0f);
  EXPECT_EQ(test::op_text(4), "x,-y+1/2,z+1/2");
  // Atoms per asymmetric unit: the nearest integer to Z + 1/2, halves to
  // the even neighbour (4 operators in p 21/c).
  struct Case {
    int atoms;
    int expect;
  };
  // Traced with 4 operators: 4 atoms give 1 + 1/2 = 1.5, rounded to 2; 8 give 2.5, also 2; 12 give
  // 3.5, so 4; 9 give 2.75, so 3; and 0 give 0.5, so 0.
  for (const Case c : {Case{4, 2}, Case{8, 2}, Case{12, 4}, Case{9, 3}, Case{2, 1}, Case{6, 2}, Case{20, 6}, Case{0, 0}}) {
    SCOPED_TRACE(c.atoms);
    species.n_atoms_total = c.atoms;
    setup_map_cell();
    // This ratio stays unrounded; only n_asym_atoms is an integer.
    EXPECT_FLOAT_EQ(gridmet.atoms_per_asu, c.atoms / 4.0f);
    EXPECT_EQ(symblock.n_asym_atoms, c.expect);
  }
  // Both blocks are shared by the whole test program, so the values set here are cleared for the
  // tests that follow.
  reset_species();
  reset_reflhead();
}

TEST(SmallServices, RemoveBlanksAndPartialAtoms) {
  // The buffer has no terminating zero, so the length is passed in. The result is the number of
  // characters kept, and the freed tail is filled with blanks.
  char t[12] = {'a', ' ', 'b', ' ', ' ', 'c', 'd', ' ', 'e', ' ', ' ', ' '};
  EXPECT_EQ(remove_blanks(t, 12), 5);
  EXPECT_EQ(std::string(t, 12), "abcde       ");

  ASSERT_EQ(set_space_group("p 2"), 0);
  set_cell(5, 6, 7, 90, 100, 90);
  std::vector<std::string> lines = {"si 0.1 0.2 0.3", "o 0 0.3 0", "c, 0.1 0.1 0.1 0.5", "cont si 8"};
  std::vector<PartialAtom> atoms;
  std::size_t next = 0;
  // Reading stops at the "cont" line, which is not an atom, and leaves next pointing at it for the
  // caller. A missing occupancy becomes 1/order of the site: 1 for the silicon and 1/2 for the
  // oxygen on the axis.
  EXPECT_EQ(read_partial_atoms(lines, next, atoms), 0);
  EXPECT_EQ(next, 3u);
  ASSERT_EQ(atoms.size(), 3u);
  EXPECT_FLOAT_EQ(atoms[0].occupancy, 1.0f);
  EXPECT_FLOAT_EQ(atoms[1].occupancy, 0.5f);  // on the twofold axis
  EXPECT_FLOAT_EQ(atoms[2].occupancy, 0.5f);  // given
  // Element symbols are padded to two characters.
  EXPECT_EQ(atoms[1].symbol, "o ");
  std::vector<std::string> bad = {"si 0.1 0.2"};
  next = 0;
  // An atom line with fewer than three coordinates is an error.
  EXPECT_EQ(read_partial_atoms(bad, next, atoms), -1);
  std::vector<std::string> tail = {"fe 0.1 0.2 0.3"};
  next = 0;
  // Running out of lines while still reading atoms returns 1, as opposed to 0 when another line
  // follows.
  EXPECT_EQ(read_partial_atoms(tail, next, atoms), 1);
}

}  // namespace
}  // namespace pulx
