// Site-symmetry symbols: the sweep over every Wyckoff position of the
// reference settings (tools/data/make_site_symbols.py, spglib's symbols),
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
    ASSERT_EQ(set_space_group(f[0]), 0) << f[0];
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
  EXPECT_GT(checked, 1400);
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

}  // namespace
}  // namespace pulx
