// The cell list image against gemmi's unit cell, the powder-stage
// reciprocal cell, and the scattering-factor file against gemmi's own
// evaluation of the IT92 coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

// Text after the last bar counts as a field only if it is not empty, so a bar at the end of a line
// adds none.
std::vector<std::string> split_bar(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string part;
  while (std::getline(ss, part, '|')) out.push_back(part);
  return out;
}

// Stops at the first token that does not read as a number and returns what it has so far; a short
// fixture field therefore gives a short vector, not an error.
std::vector<double> numbers(const std::string& s) {
  std::istringstream in(s);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// Relative agreement of a float with a reference (absolute near zero).
void expect_close(double got, double want, double rel, const std::string& what) {
  // For references below 1 in size the tolerance is absolute: with rel 2e-5 a zero may be off by
  // 2e-5, and 1000 by 0.02.
  EXPECT_NEAR(got, want, rel * std::max(1.0, std::fabs(want))) << what;
}

// Each fixture line holds five fields: the cell, V, V*, six elements of G and six of G*. One cell
// image per line is checked directly, then through the blocks derived from it.
TEST(CellList, MetricAgreesWithGemmi) {
  std::ifstream in(PULX_SOURCE_DIR "/store/tests/fixtures/cells.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto f = split_bar(line);
    ASSERT_EQ(f.size(), 5u);
    auto c = numbers(f[0]);
    const double V = std::stod(f[1]), Vs = std::stod(f[2]);
    auto g = numbers(f[3]), gs = numbers(f[4]);
    SCOPED_TRACE(f[0]);
    const float cell[6] = {float(c[0]), float(c[1]), float(c[2]), float(c[3]), float(c[4]), float(c[5])};
    const auto w = build_cell_image(cell);
    expect_close(w[11], V, 2e-5, "V");
    // Compared as a ratio because V* is tiny; the absolute floor of expect_close would let large
    // relative errors through.
    EXPECT_NEAR(w[18] / Vs, 1.0, 2e-5) << "V*";
    // G(i,j) at 19 + (i-1) + 3(j-1), likewise G* at 28.
    const int idx[6][2] = {{1, 1}, {2, 2}, {3, 3}, {1, 2}, {1, 3}, {2, 3}};
    // The fixture lists the diagonal elements first, then 12, 13 and 23. Both mirror positions are
    // checked for G: element 12 lies at word 22 and element 21 at word 20.
    for (int k = 0; k < 6; ++k) {
      const int i = idx[k][0], j = idx[k][1];
      expect_close(w[19 + (i - 1) + 3 * (j - 1)], g[k], 2e-5, "G" + std::to_string(i) + std::to_string(j));
      expect_close(w[19 + (j - 1) + 3 * (i - 1)], g[k], 2e-5, "G symmetric");
      // The reference size is floored at 1e-3, which leaves about 3e-8 for elements that are zero,
      // as in right-angled cells.
      EXPECT_NEAR(w[28 + (i - 1) + 3 * (j - 1)], gs[k], 2e-5 * std::max(1e-3, std::fabs(gs[k])) + 1e-8)
          << "G*" << i << j;
    }
    // M N^T is the identity (N holds the reciprocal edges).
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        float s = 0;
        // Both matrices are stored by columns, so stepping k by 3 words runs along row i of one
        // and row j of the other, which gives the product with the transpose.
        for (int k = 1; k <= 3; ++k) s += w[37 + (i - 1) + 3 * (k - 1)] * w[46 + (j - 1) + 3 * (k - 1)];
        EXPECT_NEAR(s, i == j ? 1.0f : 0.0f, 1e-5f) << "M N^T " << i << j;
      }
    // The same cell given by its cosines gives the same list.
    const float cosines[6] = {cell[0], cell[1], cell[2], std::cos(cell[3] * kDegToRad),
                              std::cos(cell[4] * kDegToRad), std::cos(cell[5] * kDegToRad)};
    const auto w2 = build_cell_image(cosines);
    // The first five words are left out of the comparison. The tolerance is wider than above to
    // allow for the rounding of the float cosines.
    for (int k = 5; k < kCellListLength; ++k) EXPECT_NEAR(w2[k], w[k], 1e-4f * std::max(1.0f, std::fabs(w[k]))) << k;

    // cellmet: (sin theta / lambda)^2 = h G* h / 4.
    fill_cellmet(w.data());
    EXPECT_NEAR(cellmet.alpha, c[3], 1e-4);
    // Three different nonzero indices of mixed sign make all six terms count: the products hk, hl
    // and kl are -2, 6 and -3, so a swapped or missing coefficient would show.
    const int h = 2, kk = -1, l = 3;
    const double q = cellmet.metric[0] * h * h + cellmet.metric[1] * kk * kk + cellmet.metric[2] * l * l +
                     cellmet.metric[3] * h * kk + cellmet.metric[4] * h * l + cellmet.metric[5] * kk * l;
    // G* is symmetric, so each off-diagonal element enters twice. The metric words already contain
    // this factor and the quarter, which is why q above has neither.
    const double want = 0.25 * (gs[0] * h * h + gs[1] * kk * kk + gs[2] * l * l + 2 * gs[3] * h * kk +
                                2 * gs[4] * h * l + 2 * gs[5] * kk * l);
    EXPECT_NEAR(q / want, 1.0, 2e-5);
    // Section 9 gives the same quadratic form in its own order.
    const auto s = derived_cell_sections(w.data());
    // Here the order is hh, hk, hl, kk, kl, ll, whereas cellmet keeps the three squares first.
    const double q9 = s[9] * h * h + s[10] * h * kk + s[11] * h * l + s[12] * kk * kk + s[13] * kk * l + s[14] * l * l;
    EXPECT_NEAR(q9 / want, 1.0, 2e-5);
    EXPECT_NEAR(s[0], -kTwoPiSquared * gs[0], 1e-5);

    // The powder-stage reciprocal cell.
    cellpar = CellPar{cell[0], cell[1], cell[2], cell[3], cell[4], cell[5], 0, 0, 0, 0, 0, 0};
    reciprocal_cell();
    EXPECT_NEAR(cellpar.astar, std::sqrt(gs[0]), 1e-5);
    EXPECT_NEAR(cellpar.cstar, std::sqrt(gs[2]), 1e-5);
    EXPECT_NEAR(cellpar.cos_gammastar, gs[3] / std::sqrt(gs[0] * gs[1]), 1e-5);
    EXPECT_NEAR(cellpar.beta, c[4] * M_PI / 180, 1e-6);
    ++cases;
  }
  // Guards against a fixture that opens but holds too few cells, which would let the loop pass
  // without testing much.
  EXPECT_GE(cases, 9);
}

// Round numbers that can be checked by hand: V is 1000, a* is 0.1 and V* is 0.001. Section 9 holds
// a quarter of G*, so 0.01 / 4 = 0.0025 stands at the places of hh, kk and ll.
TEST(CellList, CubicTenAngstrom) {
  const float cell[6] = {10, 10, 10, 90, 90, 90};
  const auto w = build_cell_image(cell);
  EXPECT_EQ(w[0], 11111.0f);
  EXPECT_EQ(w[1], 1.0f);
  EXPECT_EQ(w[4], -1.0f);
  EXPECT_NEAR(w[8], 1.5708f, 1e-4f);
  EXPECT_NEAR(w[11], 1000.0f, 1e-2f);
  EXPECT_NEAR(w[12], 0.1f, 1e-7f);
  EXPECT_NEAR(w[18], 0.001f, 1e-8f);
  const auto s = derived_cell_sections(w.data());
  const float want9[6] = {0.0025f, 0, 0, 0.0025f, 0, 0.0025f};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(s[9 + k], want9[k], 1e-8f);
}

// Loads the reference elements in batches, since the species block takes at most kMaxSpecies at a
// time, and compares each curve point by point.
TEST(ScatteringFile, FormFactorsAgreeWithGemmi) {
  const std::string xen = PULX_SOURCE_DIR "/data/Pulvixan.xen";
  std::ifstream fx(PULX_SOURCE_DIR "/store/tests/fixtures/form_factors.txt");
  ASSERT_TRUE(fx.good());
  std::vector<std::pair<std::string, std::vector<double>>> ref;
  std::string line;
  while (std::getline(fx, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string sym;
    in >> sym;
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    ref.emplace_back(sym, v);
  }
  ASSERT_GE(ref.size(), 98u);
  double worst = 0;
  for (std::size_t start = 0; start < ref.size(); start += kMaxSpecies) {
    CellContent content;
    for (std::size_t i = start; i < std::min(ref.size(), start + kMaxSpecies); ++i) {
      content.symbols.push_back(ref[i].first);
      content.counts.push_back(1);
    }
    content.n = static_cast<int>(content.symbols.size());
    int status = 0;
    const auto image = build_species_image(xen, content, 0, 1.5406f, status);
    ASSERT_EQ(status, 0);
    load_species_from_image(image);
    for (int sp = 0; sp < species.n_species; ++sp) {
      const std::string sym = species.symbol(sp);
      // Species are sorted by atomic number when the image is built, so they are matched by symbol
      // and not by their place in the batch.
      auto it = std::find_if(ref.begin(), ref.end(), [&](const auto& r) { return r.first == sym; });
      ASSERT_NE(it, ref.end()) << sym;
      for (std::size_t k = 0; k < it->second.size(); ++k) {
        // Column k of the fixture belongs to s = 0.05 k, and form_factor takes the square of s: k
        // = 10 gives s = 0.5 and the argument 0.25.
        const float s = 0.05f * static_cast<float>(k);
        const double d = std::fabs(species.form_factor(sp, s * s) - it->second[k]);
        worst = std::max(worst, d);
        EXPECT_LT(d, 1e-4) << sym << " at s = " << s;
      }
    }
  }
  std::cout << "largest |f - f(gemmi)| over 0 <= s <= 2: " << worst << "\n";
}

// Goes from the content text to the species block, then checks the neutron switch, the distance
// table and the limits of the text reader.
TEST(ScatteringFile, ContentSortingNeutronsAndPairRanges) {
  const std::string xen = PULX_SOURCE_DIR "/data/Pulvixan.xen";
  auto content = read_numbers_in_text("si 8 o 16");
  ASSERT_EQ(content.n, 2);
  int status = 0;
  auto image = build_species_image(xen, content, 0, 1.5406f, status);
  ASSERT_EQ(status, 0);
  // 150 fixed words and a record of 22 words for each species.
  ASSERT_EQ(image.size(), 150u + 2 * 22);
  EXPECT_EQ(image[5], 2.0f);
  EXPECT_EQ(image[11], 12.16f);
  load_species_from_image(image);
  EXPECT_EQ(species.symbol(0), "o");  // sorted by atomic number
  EXPECT_EQ(species.symbol(1), "si");
  EXPECT_EQ(species.atomic_number[1], 14);
  EXPECT_EQ(species.n_in_cell[0], 16);
  EXPECT_EQ(species.name(1), "Silicon");
  EXPECT_EQ(species.n_atoms_total, 24);
  // At s = 0 the form factor is close to the number of electrons, 14 for silicon; the margin
  // allows for the fitted coefficients.
  EXPECT_NEAR(species.form_factor(1, 0.0f), 14.0f, 0.06f);

  auto ch = read_numbers_in_text("c 10 h 12");
  image = build_species_image(xen, ch, 0, 1.5406f, status);
  ASSERT_EQ(status, 0);
  load_species_from_image(image);
  EXPECT_EQ(species.n_atoms_total, 10);  // X-rays leave hydrogen out
  // The third argument switches to neutrons, where hydrogen counts: 10 + 12 = 22 atoms.
  image = build_species_image(xen, ch, 1, 1.5406f, status);
  ASSERT_EQ(status, 0);
  load_species_from_image(image);
  EXPECT_EQ(species.n_atoms_total, 22);
  EXPECT_NEAR(species.scat_length[0], -3.739f, 1e-4f);  // h first
  EXPECT_NEAR(species.scat_length[1], 6.646f, 1e-3f);   // c

  // Pair ranges: two hydrogens 0.576-0.704; H with r = 0.77: 0.855-1.045;
  // two radii 0.77: 1.078-2.002.
  float rec[3 * kSpeciesRecord] = {};
  // Word 13 of a record is the atomic number and word 15 the radius. Hydrogen is left without a
  // radius, yet its pairs still get a range.
  rec[13] = 1;
  rec[kSpeciesRecord + 13] = 6;
  rec[kSpeciesRecord + 15] = 0.77f;
  rec[2 * kSpeciesRecord + 13] = 6;
  rec[2 * kSpeciesRecord + 15] = 0.77f;
  float table[3 * 3 * 2];
  pair_distance_ranges(rec, 3, table);
  // The table holds a low and a high limit for each ordered pair, at (row * 3 + column) * 2 and
  // the word after it. Without hydrogen the limits are 0.7 and 1.3 times the sum of the radii:
  // 1.54 gives 1.078 and 2.002.
  EXPECT_NEAR(table[0], 0.576f, 1e-6f);
  EXPECT_NEAR(table[1], 0.704f, 1e-6f);
  EXPECT_NEAR(table[2], 0.855f, 1e-6f);
  EXPECT_NEAR(table[3], 1.045f, 1e-6f);
  EXPECT_NEAR(table[(1 * 3 + 2) * 2], 1.078f, 1e-6f);
  EXPECT_NEAR(table[(1 * 3 + 2) * 2 + 1], 2.002f, 1e-6f);

  // A content of nine pairs keeps eight; a bad number gives -1.
  auto nine = read_numbers_in_text("a 1 b 2 c 3 d 4 e 5 f 6 g 7 h 8 i 9");
  EXPECT_EQ(nine.n, 8);
  EXPECT_EQ(read_numbers_in_text("si x").n, -1);
}

TEST(ScatteringFile, FaultyFilesAreReported) {
  const std::string dir = PULX_BINARY_DIR "/xen_tests";
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its path is handed to the reader.
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  };
  // One complete record of nine lines, each starting with the symbol. The second line of the file
  // states this length, so the case that says 8 must fail.
  const std::string rec =
      "si 14 28.0855 1.11 0.555\nsi 6.2915 2.4386 3.0353 32.3337 1.9891 0.6785\nsi 1.541 81.6937 1.1407\n"
      "si 0 0 0\nsi x\nsi x\nsi x\nsi 4.1491\nsi Silicon\n";
  // Also nine lines, so it takes the place of one whole record that the search has to step over.
  const std::string skip = "#  a\n#\n#\n#\n#\n#\n#\n#\n#\n";
  struct Case {
    std::string text;
    int status;
    const char* message;
  };
  // The last two cases differ mainly in one damaged number: 3x.3 is reported as corruption, while
  // the readable but shortened record counts as not found.
  const Case cases[] = {
      {"05.98\n9\n" + rec, 0, nullptr},
      {"05.98\n8\n" + rec, -1, "Possible form factor file corrupted!!!"},
      {"05.98\n9\n" + skip + rec, 0, nullptr},
      {"05.98\n9\n", -1, "Required form factor not found"},
      {"05.98\n9\nsi 14 28 1.11 0.5\nsi 6.2 2.4 3.0 3x.3 1.9 0.6\n", -1, "Possible file corrupted"},
      {"05.98\n9\nsi 14 28 1.11 0.5\nsi 6.2 2.4 3.0 3.3 1.9 0.6\n", -1, "Required form factor not found"},
  };
  const auto content = read_numbers_in_text("si 8");
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = write("case" + std::to_string(n++) + ".xen", c.text);
    testing::internal::CaptureStdout();
    // 9 is neither of the expected results, so the call has to set the status itself.
    int status = 9;
    const auto image = build_species_image(path, content, 0, 1.54f, status);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << c.text;
    // A failure must print its message and also return an empty image, so that no half-read
    // species can be loaded.
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      EXPECT_TRUE(image.empty());
    }
  }
  testing::internal::CaptureStdout();
  int status = 0;
  // The returned image is ignored here; the message and the status of -1 are what matter.
  build_species_image(dir + "/missing.xen", content, 0, 1.54f, status);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" File not found, file is "), std::string::npos);
  EXPECT_EQ(status, -1);
}

}  // namespace
}  // namespace pulx
