// The cation connectivity table: the links of rutile, alpha-cristobalite
// and berlinite against an independent enumeration of the rules
// (tools/oracles/polyhedra_structures_fixture.py writes
// fixtures/cation_links.txt), the printed table, and the edges as a table:
// the distance limits, one link per distinct image, no link, a full row
// (mended: 19 partners kept), bridge mode.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/testkit/job_run.h"
#include "normal/testkit/scratch_store.h"
#include "polyhedra/cation_connectivity.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/tests/polyhedra_crystal.h"
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::add_atom;
using testkit::request;
using testkit::set_crystal;

class CationLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pulx_polylinks_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    reset_polyhedra_blocks();
    runstate.gfxwanted = 0;
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    reset_polyhedra_blocks();
    reset_atom_model();
    fs::remove_all(dir_);
  }
  int build() {
    alloc_polyhedra_tables(1);
    polydir.npairs = 0;
    int status = 0;
    build_cation_connectivity(status);
    return status;
  }
  std::string listing() {
    io::close_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The partner, image and distance of entry e of row r.
  struct Link {
    int partner;
    float x, y, z, d;
  };
  Link link(int e, int r) {
    const float a[3] = {LINKXYZ(1, 1, r), LINKXYZ(2, 1, r), LINKXYZ(3, 1, r)};
    const float b[3] = {LINKXYZ(1, e, r), LINKXYZ(2, e, r), LINKXYZ(3, e, r)};
    float d = 0.0f;
    metric_distance(metric.g.data(), a, b, d);
    return {LINKAT(e, r), b[0], b[1], b[2], d};
  }
  fs::path dir_;
};

struct OracleLink {
  int centre, partner;
  double x, y, z, d;
};
std::vector<OracleLink> oracle_links(const std::string& name) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/polyhedra/tests/fixtures/cation_links.txt");
  std::vector<OracleLink> v;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key, n;
    OracleLink l{};
    if (s >> key >> n >> l.centre >> l.partner >> l.x >> l.y >> l.z >> l.d && key == "link" && n == name) v.push_back(l);
  }
  return v;
}

TEST_F(CationLinksTest, FrameworksAgreeWithAnIndependentEnumeration) {
  struct Case {
    const char* name;
    const char* group;
    std::array<double, 6> cell;
    std::vector<testkit::CrystalAtom> cations, anions;
    std::vector<std::array<float, 2>> requests;  // kind, distance per cation
    std::vector<std::string> distance_lines;     // the printed distance line of each row, in order
    int first_row_centre;
  } cases[] = {
      {"rutile", "p 42/m n m", {4.594, 4.594, 2.959, 90, 90, 90}, {{"ti", 0, 0, 0}}, {{"o", 0.3053, 0.3053, 0}},
       {{2, 1.96f}}, {"  distance                 1.96 "}, 1},
      {"cristobalite", "p 41 21 2", {4.978, 4.978, 6.948, 90, 90, 90}, {{"si", 0.3003, 0.3003, 0}},
       {{"o", 0.2392, 0.1044, 0.1787}}, {{1, 1.61f}}, {"  distance                 1.61 1.61 "}, 1},
      {"berlinite", "p 31 2 1", {4.942, 4.942, 10.97, 90, 90, 120},
       {{"al", 0.4664, 0, 1.0 / 3.0}, {"p", 0.4669, 0, 5.0 / 6.0}},
       {{"o", 0.4157, 0.2922, 0.3977}, {"o", 0.4163, 0.2576, 0.8837}}, {{1, 1.73f}, {1, 1.52f}},
       {"  distance                 1.52 ", "  distance                 1.73 "}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_polyhedra_blocks();
    std::vector<testkit::CrystalAtom> content = c.cations;
    content.insert(content.end(), c.anions.begin(), c.anions.end());
    set_crystal(c.group, c.cell, content);
    for (std::size_t i = 0; i < c.cations.size(); ++i) {
      const int a = add_atom(c.cations[i].species, c.cations[i].x, c.cations[i].y, c.cations[i].z);
      request(static_cast<int>(c.requests[i][0]), a, c.requests[i][1], 0.2f, 0.15f);
    }
    ASSERT_EQ(build(), 0);
    const std::vector<OracleLink> want = oracle_links(c.name);
    ASSERT_FALSE(want.empty());
    int found = 0;
    for (int r = 1; r <= polydir.npairs; ++r) {
      for (int e = 2; e <= NLINK(r); ++e) {
        const Link got = link(e, r);
        bool matched = false;
        for (const OracleLink& w : want)
          if (w.centre == LINKAT(1, r) && w.partner == got.partner && std::fabs(w.x - got.x) < 1e-5 &&
              std::fabs(w.y - got.y) < 1e-5 && std::fabs(w.z - got.z) < 1e-5) {
            EXPECT_NEAR(got.d, w.d, 1e-4);
            matched = true;
          }
        EXPECT_TRUE(matched) << "row " << r << " entry " << e;
        ++found;
        std::cout << c.name << ": cation " << LINKAT(1, r) << " linked to " << got.partner << " at " << got.d << " A\n";
      }
    }
    EXPECT_EQ(found, static_cast<int>(want.size()));
    EXPECT_EQ(LINKAT(1, LINKORD(1)), c.first_row_centre);
    const std::string text = listing();
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    EXPECT_NE(text.find("\n           CATION CONNECTIVITY TABLE\n"), std::string::npos);
    std::size_t from = 0;
    for (const std::string& line : c.distance_lines) {
      const std::size_t at = text.find(line + "\n", from);
      EXPECT_NE(at, std::string::npos) << line;
      from = at == std::string::npos ? from : at + 1;
    }
  }
}

// The capacity follows the requests: in rutile the atom allowance is 0
// (NINT(2/16) + NINT(4/16)), and the tables still hold the row.
TEST_F(CationLinksTest, RutileTablesAreNotEmpty) {
  set_crystal("p 42/m n m", {4.594, 4.594, 2.959, 90, 90, 90}, {{"ti", 0, 0, 0}, {"o", 0.3053, 0.3053, 0}});
  ASSERT_EQ(atom_allowance(), 0);
  add_atom("ti", 0, 0, 0);
  request(2, 1, 1.96f, 0.2f, 0.17f);
  ASSERT_EQ(build(), 0);
  EXPECT_GE(cationlinks.rows, 11);
  EXPECT_EQ(polydir.npairs, 1);
  EXPECT_EQ(NLINK(1), 2);
  EXPECT_EQ(LINKOP(1, 1), 200);
  EXPECT_FLOAT_EQ(LINKD(1, 1), 1.96f);
  EXPECT_FLOAT_EQ(LINKD(2, 1), 1.96f);
  // The first link is an image that is not the stored position.
  EXPECT_EQ(cationlinks.first[1].centre, 1);
  EXPECT_EQ(cationlinks.first[1].partner, 1);
  EXPECT_GT(cationlinks.first[1].op, 1);
}

// A cubic P 1 cell of 10 A; the radii set so that the threshold is known.
class LinkEdges : public CationLinksTest {
 protected:
  void SetUp() override {
    CationLinksTest::SetUp();
    set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
    species.species_radius[testkit::species_number("si") - 1] = 1.2f;  // threshold 3.96
  }
  float threshold() const { return (1.2f + 1.2f) * 1.65f; }
};

TEST_F(LinkEdges, DistanceLimits) {
  // The largest x whose distance as the program computes it is still the
  // threshold.
  const float t = threshold();
  float x = t / 10.0f;
  auto d_of = [](float v) { return std::sqrt((100.0f * v) * v); };
  while (d_of(x) > t) x = std::nextafter(x, 0.0f);
  while (d_of(std::nextafter(x, 1.0f)) <= t) x = std::nextafter(x, 1.0f);
  ASSERT_EQ(d_of(x), t);
  struct Case {
    const char* name;
    float x;
    bool linked;
  } cases[] = {
      {"exactly 2.5 A", 0.25f, true},
      {"2.49 A", 0.249f, false},
      {"at the threshold", x, true},
      {"just beyond the threshold", std::nextafter(x, 1.0f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_polyhedra_blocks();
    reset_atom_model();
    add_atom("si", 0, 0, 0);
    add_atom("si", c.x, 0, 0);
    request(1, 1, 1.6f, 0.2f, 0.2f);
    const int status = build();
    EXPECT_EQ(polydir.npairs, c.linked ? 1 : 0);
    EXPECT_EQ(status, c.linked ? 0 : -1);
  }
  const std::string text = listing();
  EXPECT_NE(text.find("\n\n                  **** No Links ****\n"), std::string::npos);
}

// Two operators of P 2 give one image of a partner on the twofold axis:
// one link.  Its other partner, off the axis, has two images and two links.
TEST_F(LinkEdges, OneLinkPerDistinctImage) {
  set_crystal("p 1 2 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}});
  species.species_radius[testkit::species_number("si") - 1] = 1.2f;
  add_atom("si", 0.0, 0.0, 0.0);
  add_atom("si", 0.0, 0.3, 0.0);
  add_atom("si", 0.1, 0.3, 0.1);
  request(1, 1, 1.6f, 0.2f, 0.2f);
  ASSERT_EQ(build(), 0);
  ASSERT_EQ(polydir.npairs, 1);
  int to2 = 0, to3 = 0;
  for (int e = 2; e <= NLINK(1); ++e) {
    if (LINKAT(e, 1) == 2) ++to2;
    if (LINKAT(e, 1) == 3) ++to3;
  }
  EXPECT_EQ(to2, 1);
  EXPECT_EQ(to3, 2);
}

// In P -1 a centre linked to its own inverted image (found through the
// doubled operator loop) heads its row with itself and sorts before a row
// of equal length; it is served in the second pass.
TEST_F(LinkEdges, SelfLinkedCentreHeadsTheOrder) {
  set_crystal("p -1", {10, 10, 10, 90, 90, 90}, {{"si", 0.1, 0.1, 0.1}});
  species.species_radius[testkit::species_number("si") - 1] = 1.2f;
  add_atom("si", 0.5, 0.3, 0.5);   // 1: its inverted image 4 A away, beyond 3.96
  add_atom("si", 0.15, 0.0, 0.0);  // 2: its inverted image 3 A away
  add_atom("si", 0.5, 0.3, 0.8);   // 3: 3 A from atom 1
  request(1, 1, 1.6f, 0.2f, 0.2f);
  request(1, 2, 1.6f, 0.2f, 0.2f);
  ASSERT_EQ(build(), 0);
  ASSERT_EQ(polydir.npairs, 2);
  EXPECT_EQ(LINKAT(1, 1), 1);  // the first pass: no self link
  EXPECT_EQ(LINKAT(2, 1), 3);
  EXPECT_EQ(LINKAT(1, 2), 2);
  EXPECT_EQ(LINKAT(2, 2), 2);
  EXPECT_GT(LINKOP(2, 2), symblock.n_sym);  // an operator of the inverted half
  EXPECT_NEAR(link(2, 2).d, 3.0f, 1e-5f);
  EXPECT_EQ(LINKORD(1), 2);
  EXPECT_EQ(LINKORD(2), 1);
}

// Mended: a row holds the centre and 19 partners; a 20th is not recorded,
// with one line for the row; the printed lines continue on lines of the
// same fields.
TEST_F(LinkEdges, AFullRowKeepsNineteenPartners) {
  add_atom("si", 0.5, 0.5, 0.5);
  request(1, 1, 1.6f, 0.2f, 0.2f);
  // 25 partners between 2.6 and 3.8 A in 25 directions.
  for (int k = 0; k < 25; ++k) {
    const double phi = 2.399963 * k, z = -0.9 + 1.8 * k / 24.0, s = std::sqrt(1.0 - z * z);
    const double r = (2.6 + 0.05 * k) / 10.0;
    add_atom("si", 0.5 + r * s * std::cos(phi), 0.5 + r * s * std::sin(phi), 0.5 + r * z);
  }
  species.species_radius[testkit::species_number("si") - 1] = 1.2f;
  ASSERT_EQ(build(), 0);
  ASSERT_EQ(polydir.npairs, 1);
  EXPECT_EQ(NLINK(1), 20);
  for (int e = 2; e <= 20; ++e) EXPECT_EQ(LINKAT(e, 1), e);  // partners 2..20 in atom order
  const std::string text = listing();
  std::size_t n = 0;
  for (std::size_t at = text.find("more than 19 links"); at != std::string::npos; at = text.find("more than 19 links", at + 1))
    ++n;
  EXPECT_EQ(n, 1u);
  EXPECT_NE(text.find(" Cation   1: more than 19 links, the further ones are not used\n"), std::string::npos);
  std::string atoms = "  cation number     ";
  for (int e = 1; e <= 17; ++e) atoms += ff::i(e, 5);
  std::string more;
  for (int e = 18; e <= 20; ++e) more += ff::i(e, 5);
  EXPECT_NE(text.find(atoms + "\n" + more + "\n"), std::string::npos) << text;
}

// Bridge mode: the requested cations alone (numbers of the full list
// afterwards), no lattice shift, nothing printed.
TEST_F(LinkEdges, BridgeModeCompactsAndPrintsNothing) {
  add_atom("si", 0.1, 0.1, 0.1);
  add_atom("o", 0.2, 0.1, 0.1);
  add_atom("si", 0.1, 0.1, 0.4);   // 3 A from atom 1
  add_atom("si", 0.1, 0.1, 0.75);  // 3.5 A from atom 1 across the cell edge, 0.65 cell away
  request(1, 1, 1.6f, 0.2f, 0.2f);
  request(1, 3, 1.6f, 0.2f, 0.2f);
  request(1, 4, 1.6f, 0.2f, 0.2f);
  polydir.nbridge = 1;
  const int before = natom();
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(natom(), before);
  EXPECT_EQ(atomlist.code[2], testkit::species_number("o") * 100 + 1);
  bool one_three = false, one_four = false;
  for (int r = 1; r <= polydir.npairs; ++r)
    for (int e = 2; e <= NLINK(r); ++e) {
      if (LINKAT(1, r) == 1 && LINKAT(e, r) == 3) one_three = true;
      if (LINKAT(1, r) == 1 && LINKAT(e, r) == 4) one_four = true;
    }
  EXPECT_TRUE(one_three);
  EXPECT_FALSE(one_four);  // its image 0.65 cell away is not moved back
  EXPECT_EQ(listing(), "");
}

}  // namespace
}  // namespace pulx
