// The geometry tables (atom table, bond lengths over all symmetry images,
// bond angles) and the atom placement by internal coordinates, on models
// set up in the blocks, against a numpy brute force over every operator,
// centring vector and lattice translation
// (tools/oracles/geometry_numpy.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/add_atom.h"
#include "model/display_model.h"
#include "model/geometry_services.h"
#include "model/geometry_tables.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include <set>

namespace pulx {
namespace {

using testkit::ModelAtom;
using testkit::ModelFixture;

std::string data_dir() { return std::string(PULX_SOURCE_DIR) + "/data"; }
// Atom arrays are indexed from 1, so an atom number is used as it stands; atoms_now() returns a
// vector counted from 0 instead.
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Error output is merged into the result, so a missing Python module shows up as text that does
// not parse as numbers, and the callers can tell this from an answer.
std::string run_oracle(const std::string& args) {
  const std::string cmd =
      "/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) + "/tools/oracles/geometry_numpy.py " + args + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Every atom is species 1 with full occupancy and B 4, so the tests vary only the geometry.
ModelFixture model(const std::array<double, 6>& cell, const std::string& symbol,
                   const std::vector<std::array<double, 3>>& xyz) {
  ModelFixture fx;
  fx.cell = cell;
  fx.symbol = symbol;
  fx.content = {{"c", 200}};
  for (const auto& p : xyz) fx.atoms.push_back(ModelAtom{1, p[0], p[1], p[2], 1.0, 4.0, 0});
  return fx;
}

// The ASSERT here leaves only this helper, not the calling test. The resets come after the load so
// that display, view options and per-atom extras start from their defaults while the atom list
// stays.
void set_up(const ModelFixture& fx) {
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
  reset_display_model();
  reset_view_blocks();
  reset_atom_extras();
}

// Each number gets a leading blank, so the result can be appended directly to the word before it.
// to_string keeps six decimals; in a 10 A cell that rounds a fractional coordinate by at most
// 0.000005 A, far below the tolerances used here.
std::string cell_args(const ModelFixture& fx) {
  std::string s;
  for (double v : fx.cell) s += " " + std::to_string(v);
  return s;
}
std::string point_args(const std::vector<std::array<double, 3>>& pts) {
  std::string s;
  for (const auto& p : pts) s += " " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
  return s;
}
// Reads the coordinates back from the atom list, so the oracle works from the same
// single-precision values as the tables and not from the doubles of the fixture.
std::vector<std::array<double, 3>> atoms_now() {
  std::vector<std::array<double, 3>> v;
  for (int i = 1; i <= natom(); ++i) v.push_back({atomlist.coord[ux(i)][0], atomlist.coord[ux(i)][1], atomlist.coord[ux(i)][2]});
  return v;
}

// entries and values run in parallel: entry k holds the atom numbers, each followed by a blank as
// in "1 2 ", and value k the length or angle. records keeps the raw lines for checks of the
// layout.
struct Table {
  std::vector<std::string> entries;  // "i j d" or "i j k angle" (atom numbers from the labels)
  std::vector<double> values;
  std::string mean;
  bool more_than_500 = false;
  std::vector<std::string> records;
};

// Only the six characters that the tables print are compared. An unknown label gives -1, which
// then appears in the key and makes the comparison fail visibly.
int atom_of_label(const std::string& l6) {
  for (int i = 1; i <= natom(); ++i) {
    std::string l(atomlabels[ux(i)].data(), 8);
    if (l.substr(0, 6) == l6) return i;
  }
  return -1;
}

// Parses the table with the given title out of the tables view; entries
// of `width` characters (2 or 3 labels and F10.3), 3 blanks apart.
Table parse_table(const std::string& title, int labels) {
  Table t;
  const auto& v = tablesview.lines;
  auto it = std::find(v.begin(), v.end(), title);
  // A missing title gives an empty table whose mean is an empty string, which differs from a
  // printed table without entries.
  if (it == v.end()) return t;
  // Labels take 6 characters with one blank between them and the value 10: two labels give 6 + 1 +
  // 6 + 10 = 23, three give 30.
  const std::size_t width = static_cast<std::size_t>(7 * labels - 1 + 10);
  for (++it; it != v.end(); ++it) {
    // The mean closes a table, so the search stops here and does not run on into the next table of
    // the same view.
    if (it->rfind(" Mean Value :", 0) == 0) {
      t.mean = *it;
      break;
    }
    if (*it == " More than 500 angles were find") t.more_than_500 = true;
    if (it->size() < 1 + width || it->rfind(" ---", 0) == 0 || *it == " More than 500 angles were find") continue;
    t.records.push_back(*it);
    // Column 0 is a blank. Length entries start at columns 1 and 27, and a line with a single
    // entry ends the loop after the first.
    for (std::size_t at = 1; at + width <= it->size(); at += width + 3) {
      const std::string e = it->substr(at, width);
      std::string key;
      for (int k = 0; k < labels; ++k) key += std::to_string(atom_of_label(e.substr(static_cast<std::size_t>(7 * k), 6))) + " ";
      t.entries.push_back(key);
      // The value is the last ten characters of the entry; stod skips the blanks that pad it on
      // the left.
      t.values.push_back(std::stod(e.substr(width - 10)));
    }
  }
  return t;
}
const char* kLengths = " Table   . Bond lengths (A) ";
const char* kAngles = " Table    . Bond angles (deg.) ";

// Contacts "i j" with distances, sorted, from the oracle and from the table.
std::vector<std::pair<std::string, double>> oracle_contacts(const ModelFixture& fx, double dmin, double dmax,
                                                            bool& ok) {
  std::istringstream in(run_oracle("dist \"" + fx.symbol + "\"" + cell_args(fx) + " " + std::to_string(dmin) + " " +
                                   std::to_string(dmax) + point_args(atoms_now())));
  std::vector<std::pair<std::string, double>> v;
  int i = 0, j = 0;
  double d = 0;
  std::string line;
  ok = true;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    // The first line that is not two numbers and a distance marks the oracle as unusable. No lines
    // at all count as a valid answer without contacts.
    if (!(l >> i >> j >> d)) {
      ok = false;
      break;
    }
    v.push_back({std::to_string(i) + " " + std::to_string(j) + " ", d});
  }
  // Sorting by key and then by distance lines up several images of the same pair. Keys sort as
  // text, "10 " before "2 ", which does no harm as table_contacts sorts the same way.
  std::sort(v.begin(), v.end());
  return v;
}
std::vector<std::pair<std::string, double>> table_contacts(const Table& t) {
  std::vector<std::pair<std::string, double>> v;
  for (std::size_t k = 0; k < t.entries.size(); ++k) v.push_back({t.entries[k], t.values[k]});
  std::sort(v.begin(), v.end());
  return v;
}
void expect_same_contacts(const std::vector<std::pair<std::string, double>>& a,
                          const std::vector<std::pair<std::string, double>>& b, const std::string& what) {
  // Equal sizes are required before the loop, since it indexes b by the length of a.
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].first, b[k].first) << what;
    // The table prints three decimals, which alone can shift a value by 0.0005; the rest of the
    // tolerance covers single precision.
    EXPECT_NEAR(a[k].second, b[k].second, 1.5e-3) << what << " " << a[k].first;
  }
}

// In a regular hexagon the side equals the radius, so a radius of 1.39 A in a 15 A cell gives the
// bond length directly.
std::vector<std::array<double, 3>> benzene() {
  std::vector<std::array<double, 3>> v;
  for (int k = 0; k < 6; ++k) {
    const double a = k * 3.14159265358979323846 / 3.0;
    v.push_back({0.5 + 1.39 * std::cos(a) / 15.0, 0.5 + 1.39 * std::sin(a) / 15.0, 0.5});
  }
  return v;
}

// Benzene in P 1: six C-C bonds of 1.390 and six angles of 120 (one per
// apex, not merged by value).
TEST(GeometryTables, BenzeneLengthsAndAngles) {
  const ModelFixture fx = model({15, 15, 15, 90, 90, 90}, "p 1", benzene());
  set_up(fx);
  // As used in these tests, the first three switches ask for the atom table, the lengths and the
  // angles, and the last two numbers are the distance range. Up to 1.6 A only the ring sides
  // count, as the next distance is 1.39 * sqrt(3) = 2.41 A.
  ASSERT_EQ(CreateTables({0, 1, 1, 0, 1.0f, 1.6f}), 0);
  const Table len = parse_table(kLengths, 2);
  ASSERT_EQ(len.values.size(), 6u);
  for (double d : len.values) EXPECT_NEAR(d, 1.390, 1e-3);
  EXPECT_EQ(len.mean, " Mean Value :     1.390");
  // Two lengths share a line, so six entries fill three records.
  EXPECT_EQ(len.records.size(), 3u);
  bool ok = false;
  const auto oracle = oracle_contacts(fx, 1.0, 1.6, ok);
  // Without a usable oracle the fixed numbers of this test still hold, so it goes on and does not
  // skip.
  if (ok) expect_same_contacts(table_contacts(len), oracle, "benzene");
  const Table ang = parse_table(kAngles, 3);
  ASSERT_EQ(ang.values.size(), 6u);
  for (double a : ang.values) EXPECT_NEAR(a, 120.0, 1e-3);
  EXPECT_EQ(ang.mean, " Mean Value :   120.000");
  std::set<int> apexes;
  // The key is "i j k ", so the text after the first blank starts with the apex; "2 1 3 " gives 1.
  // Six different apexes among six angles mean one angle at each atom.
  for (const std::string& e : ang.entries) apexes.insert(std::stoi(e.substr(e.find(' ') + 1)));
  EXPECT_EQ(apexes.size(), 6u);
}

// Across the cell face: 0.400 A; the angle there is the angle of the
// nearest images (numpy).
TEST(GeometryTables, ContactsAndAnglesAcrossTheCellFace) {
  // Atoms 1 and 2 are 0.04 * 10 = 0.4 A apart through the face. Atom 3 lies (0.4, 0.3) A from atom
  // 1, so 0.5 A away, and 0.854 A from atom 2, outside the range. This leaves one angle, at atom
  // 1, of about 143.13 degrees.
  const std::vector<std::array<double, 3>> pts{{0.02, 0.5, 0.5}, {0.98, 0.5, 0.5}, {0.06, 0.53, 0.5}};
  const ModelFixture fx = model({10, 10, 10, 90, 90, 90}, "p 1", pts);
  set_up(fx);
  ASSERT_EQ(CreateTables({0, 1, 1, 0, 0.3f, 0.6f}), 0);
  const Table len = parse_table(kLengths, 2);
  ASSERT_FALSE(len.values.empty());
  EXPECT_TRUE(std::find(len.entries.begin(), len.entries.end(), "1 2 ") != len.entries.end());
  for (std::size_t k = 0; k < len.entries.size(); ++k)
    if (len.entries[k] == "1 2 ") EXPECT_NEAR(len.values[k], 0.400, 1e-4);
  const Table ang = parse_table(kAngles, 3);
  ASSERT_EQ(ang.values.size(), 1u);
  EXPECT_EQ(ang.entries[0], "2 1 3 ");
  const auto now = atoms_now();
  std::array<double, 3> d1{}, d3{};
  // The apex is the middle of the three points, and d1 receives the vector from it to the image of
  // atom 2: 0.98 - 0.02 - 1 = -0.04.
  EXPECT_EQ(angle_bonds_in_range(0.3f, 0.6f, now[1], now[0], now[2], d1, d3), 1);
  EXPECT_NEAR(d1[0], -0.04, 1e-6);  // the image across the face
  // Raising the minimum to 0.45 shuts out the 0.4 A arm, and one arm out of range is enough to
  // refuse the angle.
  EXPECT_EQ(angle_bonds_in_range(0.45f, 0.6f, now[1], now[0], now[2], d1, d3), 0);
  const std::string o = run_oracle("angle" + cell_args(fx) + point_args({now[1], now[0], now[2]}));
  // An angle starts with a digit, so any other first character is an error message and the
  // comparison is skipped.
  if (o.empty() || !std::isdigit(static_cast<unsigned char>(o[0]))) GTEST_SKIP() << "numpy not usable: " << o;
  EXPECT_NEAR(ang.values[0], std::stod(o), 2e-3);
}

// Symmetry contacts against the brute force: an atom next to the twofold
// axis of P 2 meets its own copy (j = i); P 21/c and C 2/c models with
// their inversions and centring vectors.
TEST(GeometryTables, SymmetryContactsAgreeWithTheBruteForce) {
  struct Case {
    const char* symbol;
    std::array<double, 6> cell;
    std::vector<std::array<double, 3>> atoms;
    double dmin, dmax;
  };
  // The fixed seed repeats the same eight points on each run, so a failing pair can be looked up
  // again.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::array<double, 3>> random8;
  for (int k = 0; k < 8; ++k) random8.push_back({u(rng), u(rng), u(rng)});
  // In P 2 the axis turns (0.03, 0.3, 0.02) into (-0.03, 0.3, -0.02). The difference is 0.6 A
  // along a and 0.4 A along c, so sqrt(0.52) = 0.721 A.
  const Case cases[] = {
      {"p 2", {10, 10, 10, 90, 90, 90}, {{0.03, 0.3, 0.02}}, 0.1, 2.0},
      {"p 21/c", {7.1, 8.3, 9.2, 90, 104.5, 90}, random8, 1.0, 3.2},
      {"c 2/c", {9.3, 8.1, 10.2, 90, 97.0, 90}, random8, 0.5, 3.0},
      {"p -1", {6.1, 7.2, 8.3, 81, 77, 69}, random8, 0.5, 3.0},
  };
  for (const Case& c : cases) {
    const ModelFixture fx = model(c.cell, c.symbol, c.atoms);
    set_up(fx);
    ASSERT_EQ(CreateTables({0, 1, 0, 0, static_cast<float>(c.dmin), static_cast<float>(c.dmax)}), 0);
    const Table len = parse_table(kLengths, 2);
    if (std::string(c.symbol) == "p 2") {
      ASSERT_EQ(len.entries.size(), 1u);
      EXPECT_EQ(len.entries[0], "1 1 ");
      EXPECT_NEAR(len.values[0], 0.721, 1e-3);
    }
    bool ok = false;
    const auto oracle = oracle_contacts(fx, c.dmin, c.dmax, ok);
    if (!ok) GTEST_SKIP() << "gemmi/numpy not usable";
    // Keeps the comparison from passing on two empty lists.
    EXPECT_GT(oracle.size(), 0u) << c.symbol;
    expect_same_contacts(table_contacts(len), oracle, c.symbol);
  }
}

// dmin > dmax: empty tables, mean 0.000; an odd count prints its last entry
// alone.
TEST(GeometryTables, EmptyAndOddTables) {
  const ModelFixture fx = model({15, 15, 15, 90, 90, 90}, "p 1", benzene());
  set_up(fx);
  // A reversed range is no error: the call still returns 0 and prints both tables with their mean
  // lines.
  ASSERT_EQ(CreateTables({0, 1, 1, 0, 1.6f, 1.0f}), 0);
  EXPECT_TRUE(parse_table(kLengths, 2).entries.empty());
  EXPECT_EQ(parse_table(kLengths, 2).mean, " Mean Value :     0.000");
  EXPECT_EQ(parse_table(kAngles, 3).mean, " Mean Value :     0.000");
  // Three atoms of a triangle: three lengths, two records.
  const ModelFixture tri = model({10, 10, 10, 90, 90, 90}, "p 1", {{0.5, 0.5, 0.5}, {0.65, 0.5, 0.5}, {0.5, 0.62, 0.5}});
  // The sides are 1.5, 1.2 and sqrt(1.5^2 + 1.2^2) = 1.92 A, all within the range of 1 to 2 A.
  set_up(tri);
  ASSERT_EQ(CreateTables({0, 1, 0, 0, 1.0f, 2.0f}), 0);
  const Table t = parse_table(kLengths, 2);
  ASSERT_EQ(t.entries.size(), 3u);
  ASSERT_EQ(t.records.size(), 2u);
  EXPECT_EQ(t.records[0].size(), 1u + 23u + 3u + 23u);
  // The last record stops after its single entry and is not padded to the full 50 characters.
  EXPECT_EQ(t.records[1].size(), 1u + 23u);
}

// A cluster of 40 atoms: all 780 lengths are listed (more than the 500 of
// a fixed table), the angles stop at 500 with their message.
TEST(GeometryTables, LargeTables) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  std::vector<std::array<double, 3>> pts;
  // The points fill a cube of 4 A, whose diagonal of 6.93 A is below the 9 A limit, while the
  // nearest copies in the 20 A cell are at least 16 A away. So each pair counts once: 40 * 39 / 2
  // = 780.
  for (int k = 0; k < 40; ++k) pts.push_back({0.5 + u(rng), 0.5 + u(rng), 0.5 + u(rng)});
  const ModelFixture fx = model({20, 20, 20, 90, 90, 90}, "p 1", pts);
  set_up(fx);
  ASSERT_EQ(CreateTables({0, 1, 1, 0, 0.01f, 9.0f}), 0);
  const Table len = parse_table(kLengths, 2);
  bool ok = false;
  const auto oracle = oracle_contacts(fx, 0.01, 9.0, ok);
  EXPECT_GT(len.entries.size(), 600u);
  if (ok) expect_same_contacts(table_contacts(len), oracle, "cluster");
  const Table ang = parse_table(kAngles, 3);
  EXPECT_TRUE(ang.more_than_500);
  // With nearly all pairs in range there are up to 40 * 741 = 29640 angles, so the limit is
  // certainly reached.
  EXPECT_EQ(ang.values.size(), 500u);
}

// The atom table: "/10" after Height above 99999; U = B / 8 pi^2.
TEST(GeometryTables, AtomTableHeightScale) {
  const ModelFixture fx = model({15, 15, 15, 90, 90, 90}, "p 1", benzene());
  set_up(fx);
  struct Case {
    float h;
    const char* header;
    const char* height;
  };
  // One division by ten is enough for 120000, but 2500000 / 10 = 250000 still exceeds 99999 and
  // needs 100. A height of 900 stays unscaled, right-aligned in five columns.
  const Case cases[] = {{120000.0f, "Atom   Height/10   X", "12000"},
                        {2500000.0f, "Atom   Height/100  X", "25000"},
                        {900.0f, "Atom   Height      X", "  900"}};
  for (const Case& c : cases) {
    set_up(fx);
    for (int i = 1; i <= 6; ++i) atomlist.coord[ux(i)][3] = c.h;
    ASSERT_EQ(CreateTables({1, 0, 0, 0, 1, 2}), 0);
    // Heading, blank line and six atoms make eight lines; the check comes before the lines are
    // indexed.
    ASSERT_GE(tablesview.lines.size(), 8u);
    EXPECT_EQ(tablesview.lines[0].substr(0, 20), c.header);
    EXPECT_EQ(tablesview.lines[1], " ");
    EXPECT_EQ(tablesview.lines[2].substr(8, 5), c.height);
    EXPECT_EQ(tablesview.lines[2].substr(52), "  0.0507");  // B 4
  }
}

// ---- adding an atom ----------------------------------------------------------

TEST(AddAtom, InternalCoordinatesAgreeWithNumpy) {
  // No angle of this cell is 90 degrees, so a placement that treated fractional axes as orthogonal
  // would miss the distance and the angle. The torsions of 60 and -60 tell the two senses of
  // rotation apart.
  const std::array<double, 6> cell{7.3, 8.1, 9.4, 78.0, 84.0, 71.0};
  const std::vector<std::array<double, 3>> pts{{0.31, 0.42, 0.27}, {0.47, 0.40, 0.33}, {0.52, 0.55, 0.30}};
  for (float t : {0.0f, 60.0f, -60.0f, 180.0f}) {
    const ModelFixture fx = model(cell, "p 1", pts);
    set_up(fx);
    addatomreq = AddAtomRequest{1, {1, 2, 3}, 1.5f, 109.5f, t};
    int status = 0;
    ASSERT_EQ(add_atom_by_internal_coordinates("X1", status), 0);
    ASSERT_EQ(natom(), 4);
    const auto now = atoms_now();
    std::istringstream o(run_oracle("internal" + std::string(" 7.3 8.1 9.4 78 84 71") + point_args(now)));
    double d = 0, b = 0, tor = 0;
    if (!(o >> d >> b >> tor)) GTEST_SKIP() << "numpy not usable";
    EXPECT_NEAR(d, 1.5, 1e-3) << t;
    EXPECT_NEAR(b, 109.5, 1e-3) << t;
    // Folds the difference into -180 to 180, so a measured -180 agrees with a requested 180: -360
    // + 540 = 180, less 180 is 0. Adding 540 keeps the argument of fmod positive.
    double diff = std::fmod(tor - t + 540.0, 360.0) - 180.0;
    EXPECT_NEAR(diff, 0.0, 1e-3) << "torsion " << t << " measured " << tor;
    // The new atom takes its height and displacement word from the first picked atom, while its
    // occupancy is set to 1.
    EXPECT_EQ(atomlist.coord[4][3], atomlist.coord[1][3]);
    EXPECT_EQ(atomlist.coord[4][4], 1.0f);
    EXPECT_EQ(atomlist.disp[4], atomlist.disp[1]);
    EXPECT_EQ(std::string(atomlabels[4].data(), 2), "X1");
  }
}

TEST(AddAtom, BondTestTraceAndRefusals) {
  const std::vector<std::array<double, 3>> pts{{0.31, 0.42, 0.27}, {0.47, 0.40, 0.33}, {0.52, 0.55, 0.30}};
  const ModelFixture fx = model({7.3, 8.1, 9.4, 78, 84, 71}, "p 1", pts);
  set_up(fx);
  const float r = species.species_radius[0];
  // Both atoms are species 1, so the limit is 1.2 times the sum of two equal radii. The cases show
  // that it is exclusive: exactly at the limit there is no bond, at 0.999 of it there is one.
  const float limit = 1.2f * 2.0f * r;
  struct Case {
    float d;
    int bonded;
  };
  const Case cases[] = {{0.6f, 0}, {limit, 0}, {limit * 0.999f, 1}};
  for (const Case& c : cases) {
    set_up(fx);
    // The list is emptied so that the count after the call is the number of bonds of the new atom
    // alone.
    bondlist.count = 0;
    bondlist.bonds.clear();
    atomlist.code[1] = -103;  // A1 without a drawn bond: the magnitude counts
    addatomreq = AddAtomRequest{1, {1, 2, 3}, c.d, 109.5f, 0.0f};
    int status = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(add_atom_by_internal_coordinates("C9", status), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" bondlist,dist1atm,ilega"), std::string::npos);
    EXPECT_NE(out.find(" xyzs 2 nats "), std::string::npos);
    EXPECT_EQ(out.find(" icon") != std::string::npos, c.bonded == 1) << c.d;
    EXPECT_EQ(bondlist.count, c.bonded) << c.d;
    EXPECT_EQ(atomlist.code[4], c.bonded ? 103 : 100) << c.d;
  }
  // Collinear picks, a full list: refused, nothing added.
  const ModelFixture line = model({10, 10, 10, 90, 90, 90}, "p 1", {{0.1, 0.1, 0.1}, {0.2, 0.1, 0.1}, {0.3, 0.1, 0.1}});
  // Three points on a line define no plane from which a torsion could be measured, and the
  // repeated pick below adds a zero distance.
  set_up(line);
  addatomreq = AddAtomRequest{1, {1, 2, 3}, 1.5f, 109.5f, 0.0f};
  int status = 0;
  EXPECT_EQ(add_atom_by_internal_coordinates("C9", status), -1);
  EXPECT_EQ(natom(), 3);
  addatomreq.picks = {1, 1, 2};
  EXPECT_EQ(add_atom_by_internal_coordinates("C9", status), -1);
  set_up(fx);
  // Only the count is raised to make the list look full; the refusal must leave it unchanged.
  natom() = kMaxAtoms;
  addatomreq.picks = {1, 2, 3};
  EXPECT_EQ(add_atom_by_internal_coordinates("C9", status), -1);
  EXPECT_EQ(natom(), kMaxAtoms);
}

// The chain of four rows gives the frame positions the placement relies on.
TEST(AddAtom, InternalChainOfFourRows) {
  internalchain = InternalChain{};
  internalchain.n = 4;
  // Element 0 of each array is unused. Read with the slots, row 1 sits in slot 3, row 2 in slot 2
  // at 1.3 A from it, row 3 in slot 1 at 1.5 A from slot 2, and row 4 in slot 4 at 1.2 A from slot
  // 1.
  internalchain.d = {0, 0, 1.3, 1.5, 1.2};
  internalchain.a = {0, 0, 0, 115.0, 100.0};
  internalchain.slot = {0, 3, 2, 1, 4};
  internal_chain_positions();
  const double th = 115.0 * 3.14159265358979323846 / 180.0, b = 100.0 * 3.14159265358979323846 / 180.0;
  const auto& p = internalchain.position;
  // Slot 1 is the origin and slot 2 lies on the x axis. Slot 3 comes out near (2.049, 1.178) and
  // slot 4 near (-0.208, 1.182), both on the positive y side.
  EXPECT_NEAR(p[1][0], 0.0, 1e-9);
  EXPECT_NEAR(p[2][0], 1.5, 1e-9);
  EXPECT_NEAR(p[3][0], 1.5 - 1.3 * std::cos(th), 1e-9);
  EXPECT_NEAR(p[3][1], 1.3 * std::sin(th), 1e-9);
  EXPECT_NEAR(p[4][0], 1.2 * std::cos(b), 1e-9);
  EXPECT_NEAR(p[4][1], 1.2 * std::sin(b), 1e-9);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(internalchain.placed[ux(k)], 1);
}

}  // namespace
}  // namespace pulx
