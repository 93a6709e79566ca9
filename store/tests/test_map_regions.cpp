// Every setting of the space-group data base, R groups on rhombohedral
// axes included: the map region that list 14 holds (through the real
// store lists, the data base and the loader the map stages use) covers the
// whole cell under the interpreter's own operators.  10,000 random points
// of the cell per setting are each mapped by the operators and the
// centring vectors; one image must fall inside the region.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/sg_database.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/tests/store_fixture.h"

namespace pulx {
namespace {

using Vec = std::array<double, 3>;

struct Region {
  double lo[3], hi[3];
  std::vector<std::array<float, 5>> cond[3][2];

  bool contains(const Vec& p) const {
    constexpr double eps = 1e-6;
    for (int a = 0; a < 3; ++a) {
      if (p[a] < lo[a] - eps || p[a] > hi[a] + eps) return false;
      for (int lim = 0; lim < 2; ++lim)
        for (const auto& c : cond[a][lim]) {
          const double bound = (c[0] * p[0] + c[1] * p[1] + c[2] * p[2] + c[4]) * c[3];
          if (lim == 0 ? p[a] < bound - eps : p[a] > bound + eps) return false;
        }
    }
    return true;
  }
  // Some lattice translate of p inside the region.
  bool contains_translate(const Vec& p) const {
    std::vector<double> cand[3];
    for (int a = 0; a < 3; ++a) {
      const double f = p[a] - std::floor(p[a]);
      for (int k = -2; k <= 1; ++k)
        if (f + k >= lo[a] - 1e-6 && f + k <= hi[a] + 1e-6) cand[a].push_back(f + k);
    }
    for (double x : cand[0])
      for (double y : cand[1])
        for (double z : cand[2])
          if (contains({x, y, z})) return true;
    return false;
  }
};

std::vector<Vec> centring_vectors(int lattice) {
  switch (lattice) {
    case 2: return {{0, 0, 0}, {0, 0.5, 0.5}};
    case 3: return {{0, 0, 0}, {0.5, 0, 0.5}};
    case 4: return {{0, 0, 0}, {0.5, 0.5, 0}};
    case 5: return {{0, 0, 0}, {0.5, 0.5, 0.5}};
    case 6: return {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    case 7: return {{0, 0, 0}, {2.0 / 3, 1.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3, 2.0 / 3}};
    default: return {{0, 0, 0}};
  }
}

class MapRegions : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    reset_symblock();
    reset_cellmet();
    reset_specmet();
    reset_list_pointers();
    cryst_data_files.spg = PULX_SOURCE_DIR "/data/Pulvixan.spg";
  }
};

std::vector<std::string> data_base_keys() {
  std::ifstream in(PULX_SOURCE_DIR "/data/Pulvixan.spg");
  std::vector<std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == ' ' || line.rfind("$$$$", 0) == 0) continue;
    std::string key = line.substr(0, 10);
    key.erase(key.find_last_not_of(' ') + 1);
    keys.push_back(key);
  }
  return keys;
}

TEST_F(MapRegions, EverySettingsRegionCoversTheCell) {
  new_store();
  const auto keys = data_base_keys();
  ASSERT_GE(keys.size(), 532u);
  std::mt19937 random(20261217);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Vec> points(10000);
  for (auto& p : points) p = {unit(random), unit(random), unit(random)};

  int settings = 0;
  std::string short_of;
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const bool rhombohedral = key.size() > 2 && key.compare(key.size() - 2, 2, ":r") == 0;
    const std::string symbol = rhombohedral ? key.substr(0, key.size() - 2) : key;
    const float cell[6] = {10, 10, 10, rhombohedral ? 75.0f : 90.0f, rhombohedral ? 75.0f : 90.0f,
                           rhombohedral ? 75.0f : 90.0f};
    ASSERT_EQ(store_cell_list(cell), 0);
    ASSERT_EQ(load_cell_list(), 0);
    ASSERT_EQ(set_space_group(symbol, rhombohedral ? 1 : 0), 0);
    setup_cell_metric();
    ASSERT_EQ(store_symmetry_list(), 0);  // looks the region up: list 14
    ASSERT_EQ(load_space_group_list(), 0);
    ASSERT_TRUE(maplimits.found) << "no record found for the setting";
    Region region;
    for (int a = 0; a < 3; ++a) {
      const auto& ax = maplimits.axis[0][a];
      region.lo[a] = ax.lower / ax.points;
      region.hi[a] = ax.upper / ax.points;
      for (int lim = 0; lim < 2; ++lim) region.cond[a][lim] = ax.conditions[lim];
    }
    const auto centrings = centring_vectors(symblock.lattice);
    int covered = 0;
    for (const Vec& p : points) {
      bool in = false;
      for (int n = 1; n <= symblock.n_ops() && !in; ++n)
        for (const Vec& c : centrings) {
          Vec q;
          for (int i = 1; i <= 3; ++i)
            q[i - 1] = symblock.rot(n, i, 1) * p[0] + symblock.rot(n, i, 2) * p[1] + symblock.rot(n, i, 3) * p[2] +
                       symblock.trn(n, i) + c[i - 1];
          if (region.contains_translate(q)) {
            in = true;
            break;
          }
        }
      covered += in;
    }
    ++settings;
    EXPECT_EQ(covered, 10000) << "region covers " << covered / 100.0 << " % of the cell";
    if (covered < 10000) short_of += " [" + key + " " + std::to_string(covered / 100.0) + " %]";
  }
  std::cout << settings << " settings, 10000 points each; short of the whole cell:"
            << (short_of.empty() ? " none" : short_of) << "\n";
}

// Every setting the interpreter accepts (its list, store/space_group_names.inc)
// has a record, and so does each R group on rhombohedral axes.
TEST(MapRegionRecords, EverySettingIsInTheDataBase) {
  const auto list = data_base_keys();
  const std::set<std::string> keys(list.begin(), list.end());
  std::ifstream in(PULX_SOURCE_DIR "/store/space_group_names.inc");
  std::string line;
  int settings = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '"') continue;
    const std::string symbol = line.substr(1, line.find('"', 1) - 1);
    ++settings;
    EXPECT_TRUE(keys.count(symbol)) << symbol;
  }
  EXPECT_GE(settings, 525);
  for (const char* s : {"r 3:r", "r -3:r", "r 3 2:r", "r 3 m:r", "r 3 c:r", "r -3 m:r", "r -3 c:r"})
    EXPECT_TRUE(keys.count(s)) << s;
}

}  // namespace
}  // namespace pulx
