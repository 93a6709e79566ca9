// Cluster recognition on F0 (paracetamol methanol solvate, P 21/c): the
// accepted contacts against gemmi's neighbour search, the codes of the
// contacts against the images they name, and the bond-angle cases.
#include <gtest/gtest.h>

#include <cctype>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "core/run_blocks.h"
#include "labelling/cluster_recognition.h"
#include "labelling/tests/cluster_test_store.h"
#include "store/scattering_factors.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using namespace clustertest;

// Direct metric tensor of a cell, computed here from the cell constants.
std::array<std::array<double, 3>, 3> metric(const std::array<double, 6>& c) {
  const double d2r = M_PI / 180.0;
  const double ca = std::cos(c[3] * d2r), cb = std::cos(c[4] * d2r), cg = std::cos(c[5] * d2r);
  return {{{c[0] * c[0], c[0] * c[1] * cg, c[0] * c[2] * cb},
           {c[0] * c[1] * cg, c[1] * c[1], c[1] * c[2] * ca},
           {c[0] * c[2] * cb, c[1] * c[2] * ca, c[2] * c[2]}}};
}

double length(const std::array<std::array<double, 3>, 3>& g, const double v[3]) {
  double s = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) s += v[a] * g[a][b] * v[b];
  return std::sqrt(s);
}

// The operators of P 21/c in the order of the stored list.
void apply_p21c(int op, int sign, const double in[3], double out[3]) {
  if (op == 1) {
    out[0] = in[0], out[1] = in[1], out[2] = in[2];
  } else {
    out[0] = -in[0], out[1] = in[1] + 0.5, out[2] = -in[2] + 0.5;
  }
  for (int a = 0; a < 3; ++a) out[a] *= sign;
}

struct ListedContact {
  int j, signed_op;
  bool translated;
  double d;
};

// The contact lists under a heading: peak -> items.
std::map<int, std::vector<ListedContact>> parse_lists(const std::string& text, const std::string& heading) {
  std::map<int, std::vector<ListedContact>> out;
  const auto lines = lines_after(text, heading);
  int peak = 0;
  bool started = false;
  for (const std::string& line : lines) {
    const bool first = line.size() >= 20 && line[4] == ')' && line[10] == '(';
    const bool more = line.size() >= 19 && line.rfind("    ", 0) == 0 && line[9] == '(';
    if (!first && !more) {
      if (started) break;
      continue;
    }
    started = true;
    std::size_t at = 4;
    if (first) {
      peak = std::stoi(line.substr(0, 4));
      at = 5;
    }
    for (; at + 15 <= line.size(); at += 15) {
      const std::string item = line.substr(at, 15);
      out[peak].push_back({std::stoi(item.substr(0, 5)), std::stoi(item.substr(6, 2)), item[9] == 't',
                           std::stod(item.substr(10, 5))});
    }
  }
  return out;
}

class ClusterF0 : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_cluster_blocks();
    runstate.gfxwanted = 0;
    dir_ = fs::temp_directory_path() / ("pulx_cluster_f0_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    std::string error;
    ASSERT_TRUE(read_f0(f0_, error)) << error;
    ASSERT_TRUE(make_cluster_store(dir_, f0_.cell, "p 21/c", f0_content(), 0, error)) << error;
  }
  void TearDown() override {
    close_cluster_store();
    fs::remove_all(dir_);
  }

  std::vector<Peak> peaks(bool moved) const {
    return moved ? moved_atoms(f0_) : f0_.atoms;
  }

  // Accepted contacts of every peak as (partner, distance) from the work area.
  std::map<int, std::vector<std::pair<int, double>>> accepted() const {
    std::map<int, std::vector<std::pair<int, double>>> out;
    for (int k = 1; k <= clusdir.npeaks; ++k)
      for (int e = 1; e <= accepted_count(k); ++e) {
        const int rec = store.i(static_cast<std::size_t>(accepted_entry(k, e)));
        out[k].push_back({coded_peak(store.i(static_cast<std::size_t>(rec))),
                          store.r(static_cast<std::size_t>(rec + 1))});
      }
    return out;
  }

  void expect_oracle_contacts(const std::map<int, std::vector<std::pair<int, double>>>& got) const {
    std::map<int, std::vector<std::pair<int, double>>> want;
    for (const auto& c : f0_.contacts) want[c.i].push_back({c.j, c.d});
    for (int k = 1; k <= 13; ++k) {
      auto a = got.count(k) ? got.at(k) : std::vector<std::pair<int, double>>{};
      auto b = want.count(k) ? want.at(k) : std::vector<std::pair<int, double>>{};
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a.size(), b.size()) << "peak " << k;
      for (std::size_t q = 0; q < a.size(); ++q) {
        EXPECT_EQ(a[q].first, b[q].first) << "peak " << k;
        EXPECT_NEAR(a[q].second, b[q].second, 0.01) << "peak " << k << " partner " << b[q].first;
      }
    }
  }

  fs::path dir_;
  F0 f0_;
};

TEST_F(ClusterF0, AcceptedContactsAreTheOraclePairsWithTheirImages) {
  Listing listing;
  put_peaks(peaks(true));
  EXPECT_EQ(Maincl(4, 3), 0);
  const std::string text = listing.text();

  // The assumptions table: one row per species with its bond radius.
  const auto rows = lines_after(text, "Assumed atomic parameters and limits for");
  std::map<std::string, double> radius;
  for (const auto& line : rows) {
    if (line.size() < 13) continue;
    const std::string sym = line.substr(2, 2);
    if (sym == "C " || sym == "N " || sym == "O ") radius[sym] = std::stod(line.substr(4, 9));
    if (radius.size() == 3) break;
  }
  // The radii as the data file gives them (the oracle's contacts were
  // computed with the same file: tools/oracles/cluster_fixtures.py).
  for (const char* sym : {"c", "n", "o"}) {
    float r = -1.0f;
    for (int k = 0; k < species.n_species; ++k)
      if (species.symbol(k) == sym) r = species.species_radius[k];
    const std::string key = std::string(1, static_cast<char>(std::toupper(sym[0]))) + " ";
    EXPECT_NEAR(radius[key], r, 5e-4) << sym;
  }

  // The accepted contacts are exactly gemmi's pairs, in the work area and
  // in the listing.
  expect_oracle_contacts(accepted());
  const auto listed = parse_lists(text, "  accepted distances in this interpretation ");
  std::map<int, std::vector<std::pair<int, double>>> from_listing;
  for (const auto& [k, items] : listed)
    for (const auto& it : items) from_listing[k].push_back({it.j, it.d});
  expect_oracle_contacts(from_listing);

  // Atom 12 was moved by whole cells only: its bond to atom 13 goes through
  // the identity with a cell shift, marked "t" on both sides.
  ASSERT_EQ(listed.count(12), 1u);
  ASSERT_EQ(listed.at(12).size(), 1u);
  EXPECT_EQ(listed.at(12)[0].j, 13);
  EXPECT_EQ(listed.at(12)[0].signed_op, 1);
  EXPECT_TRUE(listed.at(12)[0].translated);
  ASSERT_EQ(listed.count(13), 1u);
  EXPECT_TRUE(listed.at(13)[0].translated);
  ASSERT_EQ(listed.count(3), 1u);
  for (const auto& it : listed.at(3)) EXPECT_FALSE(it.translated && it.signed_op != 1);

  // Every code names the image that gives the listed distance.
  const auto g = metric(f0_.cell);
  const auto p = peaks(true);
  int checked = 0;
  for (int k = 1; k <= 13; ++k)
    for (int e = 1; e <= accepted_count(k); ++e) {
      const int rec = store.i(static_cast<std::size_t>(accepted_entry(k, e)));
      const DecodedPeak dp = decode_stored_contact(rec);
      ASSERT_GE(dp.j, 1);
      ASSERT_EQ(dp.c, 1) << "P 21/c has no centring vector";
      const Peak& pj = p[static_cast<std::size_t>(dp.j - 1)];
      const Peak& pk = p[static_cast<std::size_t>(k - 1)];
      const double in[3] = {pj.x, pj.y, pj.z};
      double img[3];
      apply_p21c(dp.op, dp.s, in, img);
      const double central[3] = {pk.x, pk.y, pk.z};
      const int digit[3] = {dp.dx, dp.dy, dp.dz};
      double dvec[3];
      for (int a = 0; a < 3; ++a) {
        dvec[a] = central[a] - img[a];
        if (digit[a] != 0) {
          dvec[a] -= std::round(dvec[a]);
          EXPECT_EQ(digit[a], dvec[a] < 0 ? 3 : 1) << "shift digit of axis " << a;
        } else {
          EXPECT_LE(std::fabs(dvec[a]), 0.5) << "an unshifted image lies within half a cell";
        }
      }
      EXPECT_NEAR(length(g, dvec), store.r(static_cast<std::size_t>(rec + 1)), 0.001) << "peak " << k;
      ++checked;
    }
  EXPECT_EQ(checked, static_cast<int>(f0_.contacts.size()));

  // Nothing neglected, no pair inconsistent.
  EXPECT_TRUE(clusdir.neglected.empty());
  EXPECT_TRUE(clusdir.inconsistent.empty());
  const auto after_conflicts = lines_after(text, " list of unconsistent peaks  ");
  ASSERT_FALSE(after_conflicts.empty());
  EXPECT_EQ(after_conflicts.front().find(" with "), std::string::npos);
  EXPECT_NE(text.find(" the following peaks have been neglected: \n"), std::string::npos);
  // Bond angles are listed for the peaks with two partners.
  EXPECT_NE(text.find(" bond angles in this interpretation"), std::string::npos);
}

TEST_F(ClusterF0, PublishedPositionsGiveTheSameContacts) {
  put_peaks(peaks(false));
  EXPECT_EQ(Maincl(4, 0), 0);
  expect_oracle_contacts(accepted());
}

// ------------------------------------------------------------------
// Bond angles on hand-made peaks in P 1.

class ClusterAngles : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_cluster_blocks();
    runstate.gfxwanted = 0;
    dir_ = fs::temp_directory_path() / ("pulx_cluster_angle_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    close_cluster_store();
    fs::remove_all(dir_);
  }
  void store_for(double a) {
    std::string error;
    ASSERT_TRUE(make_cluster_store(dir_, {a, 10.0, 10.0, 90.0, 90.0, 90.0}, "p 1", {{"c", 2}}, 0, error)) << error;
  }
  fs::path dir_;
};

// Peak 2 lies near the inversion centre at the origin of P -1; peak 1
// sees it and its inverted image, both at 1.45 A, at the angle set by the
// distance of peak 2 from the centre.
TEST_F(ClusterAngles, TwoImagesOfOnePartnerAtAnImpossibleAngleAreInconsistent) {
  struct Case {
    double angle;
    bool inconsistent;
  };
  for (const Case c : {Case{60.0, true}, Case{100.0, false}}) {
    SCOPED_TRACE(c.angle);
    const double half = c.angle / 2.0 * M_PI / 180.0;
    std::string error;
    ASSERT_TRUE(make_cluster_store(dir_, {10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, "p -1", {{"c", 4}}, 0, error))
        << error;
    Listing listing;
    put_peaks({{"c", 0.0, 0.145 * std::cos(half), 0.0, 6, 1.0}, {"c", 0.145 * std::sin(half), 0.0, 0.0, 6, 1.0}});
    EXPECT_EQ(Maincl(4, 3), 0);
    const std::string text = listing.text();
    const auto lines = lines_after(text, " list of unconsistent peaks  ");
    ASSERT_GE(lines.size(), 2u);
    // Peak 1 sees the images of peak 2 at the angle of the case; peak 2
    // sees those of peak 1 at its supplement (120 and 80 degrees).
    if (c.inconsistent) {
      EXPECT_EQ(lines[0], "    1 with    2") << text;
      EXPECT_EQ(lines[1].find(" with "), std::string::npos) << text;
    } else {
      EXPECT_EQ(lines[0], "    2 with    1") << text;
    }
    close_cluster_store();
    fs::remove_all(dir_);
  }
}

TEST_F(ClusterAngles, LimitsOfTheGroupKinds) {
  clusbond.group[1] = 1;
  struct Case {
    int kind;
    float angle;
    bool allowed;
  };
  const Case cases[] = {{2, 84.9f, false}, {2, 85.0f, true},  {1, 55.0f, true},  {3, 55.0f, true},
                        {1, 54.9f, false}, {1, 180.0f, true}, {2, 180.0f, true}, {3, 180.0f, true},
                        {2, 200.0f, true}, {2, 280.0f, false}};
  for (const Case& c : cases) {
    clusbond.kind[1] = c.kind;
    EXPECT_EQ(bond_angle_allowed(1, c.angle) > 0.0f, c.allowed) << "kind " << c.kind << " angle " << c.angle;
  }
  clusbond.kind[1] = 0;
  EXPECT_THROW(bond_angle_allowed(1, 100.0f), ClusterStop);
}

// Three carbon peaks making 109.9 degrees at the first: the angle record
// holds 109 (cut, not rounded) and the angle is listed with its decimal.
TEST_F(ClusterAngles, AnglesAreStoredCutToWholeDegrees) {
  store_for(10.0);
  const double t = 109.9 * M_PI / 180.0;
  Listing listing;
  put_peaks({{"c", 0.5, 0.5, 0.5, 6, 1.0},
             {"c", 0.5 + 0.145, 0.5, 0.5, 6, 1.0},
             {"c", 0.5 + 0.145 * std::cos(t), 0.5 + 0.145 * std::sin(t), 0.5, 6, 1.0}});
  EXPECT_EQ(Maincl(4, 3), 0);
  ASSERT_EQ(accepted_count(1), 2);
  const int e1 = accepted_entry(1, 1);
  const int first_record = store.i(static_cast<std::size_t>(e1 + 2));
  ASSERT_GT(first_record, 0);
  EXPECT_EQ(store.i(static_cast<std::size_t>(first_record + 1)), 109);
  EXPECT_EQ(coded_peak(store.i(static_cast<std::size_t>(first_record))), 3);
  EXPECT_NE(listing.text().find("(  2(  1) -   1 -   3(  1)) 109.9"), std::string::npos) << listing.text();
}

}  // namespace
}  // namespace pulx
