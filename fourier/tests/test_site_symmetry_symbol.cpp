// Site-symmetry symbols: the sweep over every image of every Wyckoff
// position of every setting of the data base and the R groups on
// rhombohedral axes (tools/data/make_site_symbols.py, spglib's symbols),
// the general position, and a pattern in no table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/text_utils.h"
#include "fourier/site_symmetry_symbol.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

// speclib's codes and the symbol of a point of the current group.
std::string symbol_at(float x, float y, float z, int* result = nullptr) {
  float in[11]{}, out[11]{};
  in[0] = x;
  in[1] = y;
  in[2] = z;
  in[10] = 1.0f;
  int codes[10]{};
  SiteOps ops{};
  speclib(ops, in, out, codes, 0, 0, 0, 2);
  std::vector<int> orders;
  if (codes[9] > 1)
    for (int i = 0; i < ops.count; ++i) orders.push_back(ops.order[i]);
  const int r = site_symmetry_symbol(orders, codes, 1);
  if (result) *result = r;
  return std::string(trimmed(site_symbol_text()));
}

// A sweep symbol: "r 3 2:r" is the R group on rhombohedral axes.
int set_sweep_group(const std::string& name) {
  const bool rhombohedral = name.size() > 2 && name.compare(name.size() - 2, 2, ":r") == 0;
  return set_space_group(rhombohedral ? name.substr(0, name.size() - 2) : name, rhombohedral ? 1 : 0);
}

void set_cell(std::istringstream& c) {
  c >> cellmet.a >> cellmet.b >> cellmet.c >> cellmet.alpha >> cellmet.beta >> cellmet.gamma;
  specmet.setup_flag = -1;
  setup_cell_metric();
}

TEST(SiteSymmetrySymbol, SweepOfTheWyckoffPositions) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/fourier/tests/data/site_symbol_sweep.txt");
  ASSERT_TRUE(in) << "sweep fixture missing";
  std::string line;
  int checked = 0, skipped = 0, wrong = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '|')) f.push_back(part);
    ASSERT_EQ(f.size(), 7u) << line;
    const int n = std::stoi(f[4]);
    if (n == 0 || f[5] == "1") {
      ++skipped;  // in the exceptions file
      continue;
    }
    ASSERT_EQ(set_sweep_group(f[0]), 0) << f[0];
    std::istringstream c(f[1]), p(f[2]);
    set_cell(c);
    float x, y, z;
    p >> x >> y >> z;
    const std::string got = symbol_at(x, y, z);
    const std::string want(trimmed(site_symbol_name(n)));
    if (got != want && ++wrong <= 20) ADD_FAILURE() << line << ": got " << got << ", spglib " << f[3];
    ++checked;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(checked, 3500);
  std::cout << checked << " positions checked, " << skipped << " in the exceptions file\n";
}

TEST(SiteSymmetrySymbol, GeneralPositionMirrorInversionAndUnknownPattern) {
  ASSERT_EQ(set_space_group("p n m a"), 0);
  std::istringstream c("8.48 5.40 6.96 90 90 90");
  set_cell(c);
  int r = 0;
  EXPECT_EQ(symbol_at(0.13f, 0.07f, 0.41f, &r), "1");
  EXPECT_GT(r, 0);
  EXPECT_EQ(symbol_at(0.19f, 0.25f, 0.17f), ".m.");
  EXPECT_EQ(symbol_at(0.0f, 0.0f, 0.0f), "-1");

  ASSERT_EQ(set_space_group("p 21/n"), 0);
  std::istringstream m("5.4 5.6 7.7 90 90.1 90");
  set_cell(m);
  EXPECT_EQ(symbol_at(0.5f, 0.0f, 0.0f), "-1");

  // A restriction pattern that no table holds.
  const int codes[10] = {1, 1, 1, 4, 4, 4, 7, 7, 7, 2};
  EXPECT_EQ(site_symmetry_symbol({2}, codes, 1), -1);
  EXPECT_EQ(site_symbol_text(), "h.y.s.");
  // With the full flag 0 only the coordinate pattern is looked up: x = y = z is entry 25.
  EXPECT_EQ(site_symmetry_symbol({2}, codes, 0), 25);
}

// Sites whose restriction pattern depends on which image of the axis holds
// the atom, and monoclinic settings with another unique axis.
TEST(SiteSymmetrySymbol, ImagesOfAnAxisAndOtherUniqueAxes) {
  struct Case {
    const char* group;
    const char* cell;
    float x, y, z;
    const char* symbol;
  };
  const Case cases[] = {
      // Quartz's Si as a map finds it: the 3a site of P 32 2 1 at (x, x, 0),
      // the two-fold axis along [110] (restrictions x x 0 11 11 33 23 -23 12).
      {"p 32 2 1", "4.913 4.913 5.405 90 90 120", 0.522f, 0.522f, 0.0f, ".2."},
      {"p 32 2 1", "4.913 4.913 5.405 90 90 120", 0.0f, 0.47f, 1.0f / 3.0f, ".2."},
      // b-, a- and c-unique two-fold axes and mirrors.
      {"p 1 2 1", "5 6 7 90 100 90", 0.0f, 0.31f, 0.5f, ".2."},
      {"p 2 1 1", "5 6 7 100 90 90", 0.31f, 0.0f, 0.5f, "2.."},
      {"p 1 1 2", "5 6 7 90 90 100", 0.5f, 0.0f, 0.31f, "..2"},
      {"p 1 1 m", "5 6 7 90 90 100", 0.13f, 0.31f, 0.0f, "..m"},
      // An orthorhombic setting other than the reference one: the mirror
      // normal to a of P m c 21.
      {"p m c 21", "5 6 7 90 90 90", 0.0f, 0.31f, 0.17f, "m.."},
      // R 3 2 on rhombohedral axes: the three-fold axis along [111].
      {"r 3 2:r", "6 6 6 75 75 75", 0.21f, 0.21f, 0.21f, "3."},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(set_sweep_group(c.group), 0) << c.group;
    std::istringstream cell(c.cell);
    set_cell(cell);
    int r = 0;
    EXPECT_EQ(symbol_at(c.x, c.y, c.z, &r), c.symbol) << c.group << " " << c.x << " " << c.y << " " << c.z;
    EXPECT_GT(r, 0) << c.group;
  }
}

}  // namespace
}  // namespace pulx
