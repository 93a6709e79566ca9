// The %patterson directives, the Laue class of the space group and the
// peak rows of the listing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "listing_capture.h"
#include "normal/patterson_blocks.h"
#include "normal/patterson_directives.h"
#include "numeric/map_blocks.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

// The program spells the cubic groups with a bar-less 3 ("F m 3 m").
std::string program_symbol(std::string s) {
  // The symbol is tried as it stands first, and a success leaves that group set. Only a refused
  // symbol is respelled, "F m -3 m" to "F m 3 m"; the new spelling is not tried here, so the
  // caller has to set it. R groups keep their bar.
  if (set_space_group(s) == 0) return s;
  const std::size_t p = s.find(" -3");
  if (p != std::string::npos && s[0] != 'R') s.replace(p, 3, " 3");
  return s;
}

// The fields stand in the order of the table below. As the rows show, kind 1 is E*E, 2 is F*F and
// 3 is E*F. Settings are compared only where status is 0, so their values in a refused row have no
// effect.
struct DirectiveCase {
  std::vector<std::string> lines;
  bool neutron;
  int status, cycles, kind, inverse, squaring;
  std::string message;  // in the listing; empty: none expected
};

TEST(PattersonDirectives, TableOfDirectives) {
  // The rows also fix how directives act on each other. "inv" alone turns the kind to F*F, but an
  // explicit "e*e" wins whether it comes before or after. With neutrons "inv" means 5 cycles
  // unless npat gives a number; "npat 0" counts as not given. Of "squ1" and "squ2" the later one
  // holds.
  const std::vector<DirectiveCase> cases = {
      {{}, false, 0, 1, 1, 0, 0, ""},
      {{"inv"}, false, 0, 1, 2, 1, 0, ""},
      {{"inv"}, true, 0, 5, 2, 1, 0, ""},
      {{"inv", "e*e"}, false, 0, 1, 1, 1, 0, ""},
      {{"e**2", "inv"}, false, 0, 1, 1, 1, 0, ""},
      {{"inv", "f**2"}, false, 0, 1, 2, 1, 0, ""},
      {{"INV", "F*F"}, true, 0, 5, 2, 1, 0, ""},
      {{"inv", "e*f"}, false, 0, 1, 3, 1, 0, ""},
      {{"f*e"}, false, 0, 1, 3, 0, 0, ""},
      {{"npat 3"}, false, 0, 3, 1, 0, 0, ""},
      {{"npat 3", "inv"}, true, 0, 3, 2, 1, 0, ""},
      {{"npat 0", "inv"}, true, 0, 5, 2, 1, 0, ""},
      {{"squ1"}, false, 0, 1, 1, 0, 1, ""},
      {{"squ1", "squ2"}, false, 0, 1, 1, 0, 2, ""},
      {{"recycle", "map"}, false, 0, 1, 1, 0, 0, ""},
      // A keyword without numbers refuses the words after it (they used to
      // be dropped without a word).
      {{"recycle", "map anything at all 1 2"}, false, -1, 1, 1, 0, 0, "Error in directive: map anything at all 1 2"},
      {{"inv 3"}, false, -1, 1, 1, 0, 0, "Error in directive: inv 3"},
      // Ranges: cycles counted in three columns, at least one map peak, a
      // grid step from 0.05 to 1 A (0 and -1 used to be accepted, 50 gave
      // the grid the indices allow while the listing showed 50), positive
      // map limits.
      {{"npat 999"}, false, 0, 999, 1, 0, 0, ""},
      {{"npat 1000"}, false, -1, 1, 1, 0, 0, "the number of cycles must be a whole number up to 999"},
      {{"npat 2.5"}, false, -1, 1, 1, 0, 0, "Error in directive: npat 2.5"},
      {{"peak -5"}, false, -1, 1, 1, 0, 0, "the number of peaks must be a whole number of at least 1"},
      {{"grid 0"}, false, -1, 1, 1, 0, 0, "the grid step must lie from 0.05 to 1 angstrom"},
      {{"grid -1"}, false, -1, 1, 1, 0, 0, "Error in directive: grid -1"},
      {{"grid 50"}, false, -1, 1, 1, 0, 0, "Error in directive: grid 50"},
      {{"grid 1.5.2"}, false, -1, 1, 1, 0, 0, "word 1, \"1.5.2\", is not a number"},
      {{"limi 0.5 0 1"}, false, -1, 1, 1, 0, 0, "the map limits must be positive"},
      {{"grid 1 2"}, false, -1, 1, 1, 0, 0, "Error in directive: grid 1 2"},
      {{"grid x"}, false, -1, 1, 1, 0, 0, "Error in directive: grid x"},
      {{"npat"}, false, -1, 1, 1, 0, 0, "Error in directive: npat"},
      {{"limi 1 1"}, false, -1, 1, 1, 0, 0, "Error in directive: limi 1 1"},
      {{"f**2", "cycle 3"}, false, -1, 1, 2, 0, 0, " wrong directive on following line:"},
  };
  for (const DirectiveCase& c : cases) {
    // A new capture for each row keeps a message of an earlier row from satisfying the search.
    testing::ListingCapture listing;
    PattersonSettings s;
    int status = 0;
    patterson_directives(c.lines, c.neutron, s, status);
    // front() must not be called on an empty vector, and the first row has no lines.
    const std::string what = c.lines.empty() ? "(none)" : c.lines.front() + (c.lines.size() > 1 ? " ..." : "");
    EXPECT_EQ(status, c.status) << what;
    if (c.status == 0) {
      EXPECT_EQ(s.cycles, c.cycles) << what;
      EXPECT_EQ(pattopts.patt_kind, c.kind) << what;
      EXPECT_EQ(pattopts.patt_inverse, c.inverse) << what;
      EXPECT_EQ(pattopts.patt_squaring, c.squaring) << what;
    }
    if (!c.message.empty()) {
      EXPECT_NE(listing.text().find(c.message), std::string::npos) << what << "\n" << listing.text();
      EXPECT_NE(listing.text().find("ERROR"), std::string::npos) << what;
    }
  }
}

TEST(PattersonDirectives, SettingsAndDefaults) {
  testing::ListingCapture listing;
  PattersonSettings s;
  int status = 0;
  patterson_directives({"limi 0.5 2 1", "grid 0.25", "peak 12", "prin 0", "layz", "map"}, false, s, status);
  ASSERT_EQ(status, 0);
  EXPECT_FLOAT_EQ(mapsect.fx, 0.5f);
  // The directive asked for 2, but a limit above 1 is cut to the full cell edge.
  EXPECT_FLOAT_EQ(mapsect.fy, 1.0f);
  EXPECT_FLOAT_EQ(mapsect.fz, 1.0f);
  EXPECT_FLOAT_EQ(s.grid_step, 0.25f);
  EXPECT_EQ(s.peaks, 12);
  EXPECT_EQ(jobopts.print_level, 0);
  EXPECT_EQ(section_layout.code, 3);
  // "map" sends the sections to the listing; without it the unit is 0, as the second half of the
  // test shows.
  EXPECT_EQ(mapsect.print_unit, iounits.listing_unit);
  // A second command starts from the defaults again.
  patterson_directives({}, false, s, status);
  // The same settings object and the same shared blocks are used again without clearing, so each
  // default below must have been put back by the call itself.
  EXPECT_FLOAT_EQ(mapsect.fx, 1.0f);
  EXPECT_FLOAT_EQ(s.grid_step, 0.33333334f);
  EXPECT_EQ(s.peaks, 0);
  EXPECT_EQ(jobopts.print_level, 1);
  EXPECT_EQ(section_layout.code, 1);
  EXPECT_EQ(mapsect.print_unit, 0);
  EXPECT_FLOAT_EQ(pattopts.patt_fraction, 1.0f);
}

// The Laue class of each group against gemmi (fixture made by
// tools/oracles/laue_class_fixture.py), and the five characters printed.
TEST(PattersonLaueClass, AgreesWithGemmi) {
  testing::ListingCapture listing;  // the refused spellings' boxes
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/laue_classes.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::string symbol = line.substr(0, line.find('|')), expected = line.substr(line.find('|') + 1);
    // program_symbol may have left the group set or a refusal behind, so the group is set again
    // with the spelling it returned.
    ASSERT_EQ(set_space_group(program_symbol(symbol)), 0) << symbol;
    // The placeholder has the right length but matches no class, so a call that writes nothing
    // passes the size check and fails the comparison.
    std::string laue = "?????";
    // System 7 is handed over as 5 here, while the table further down passes crystal_system as it
    // is. Merging the two loops would lose one of these ways of calling.
    const int code = symblock.crystal_system == 7 ? 5 : symblock.crystal_system;
    laue_class_of_group(symblock.symbol(), code, laue);
    ASSERT_EQ(laue.size(), 5u) << symbol;
    std::string t = laue;
    // The fixture has the class without padding, so the blanks are cut off at both ends. For a
    // string of blanks this erase already empties it, and the next one then starts at npos + 1,
    // which wraps to 0, and does no harm.
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    EXPECT_EQ(t, expected) << symbol;
    ++checked;
  }
  // A fixture that is empty or cut short would otherwise pass without a single comparison.
  EXPECT_GE(checked, 20);

  // Here the padding counts: the class must fill exactly five characters, blanks included, as it
  // is printed.
  const std::vector<std::pair<std::string, std::string>> printed = {
      {"P 4/m", " 4/m "}, {"P 4/m m m", "4/mmm"}, {"R -3", "  -3 "},     {"P 63/m", " 6/m "},
      {"P 63/m m c", "6/mmm"}, {"P 3 1 2", " -3m "}, {"P 2 3", " m-3 "}, {"F m -3 m", " m-3m"},
      {"P n m a", " mmm "}, {"P 21/c", " 2/m "},  {"P -1", " -1  "},     {"I 41/a", " 4/m "},
      {"P -6", " 6/m "},    {"R 3 m", " -3m "},   {"P 21 3", " m-3 "}};
  for (const auto& [symbol, expected] : printed) {
    ASSERT_EQ(set_space_group(program_symbol(symbol)), 0) << symbol;
    std::string laue;
    laue_class_of_group(symblock.symbol(), symblock.crystal_system, laue);
    EXPECT_EQ(laue, expected) << symbol;
  }
  // With system code 0 the function must leave the string of the caller untouched.
  std::string kept = "abcde";
  laue_class_of_group("p 1", 0, kept);
  EXPECT_EQ(kept, "abcde");
}

TEST(PattersonPeakRows, FoldingAndColumns) {
  // 0.9995 is folded to 0.0005 and printed as 0.001, while -0.0004 becomes 0.000 without a minus
  // sign. The height 999.5 is rounded to 1000, and the occupancy -0.25 is printed without its
  // sign.
  EXPECT_EQ(patterson_peak_row(1, 0.9995f, -0.0004f, 0.5f, 999.5f, -0.25f),
            "    1    1000    0.001  0.000  0.500  0.2500");
  EXPECT_EQ(patterson_peak_row(12, 0.124f, 0.5f, 1.003f, 45.4f, 1.0f),
            "   12      45    0.124  0.500  0.003  1.0000");
  struct Fold {
    float in, out;
  };
  // Close to 1 a coordinate becomes its distance from 1, on either side: 0.9995 gives 0.0005 and
  // 1.0059 gives 0.0059. At 0.993, a distance of 0.007, it stays. Just below zero -0.0004 loses
  // its sign, but -0.002 is kept.
  for (const Fold& f : std::vector<Fold>{{0.9995f, 0.0005f}, {-0.0004f, 0.0004f}, {1.0059f, 0.0059f},
                                         {0.993f, 0.993f}, {0.0011f, 0.0011f}, {-0.002f, -0.002f}})
    EXPECT_NEAR(fold_peak_coordinate(f.in), f.out, 1e-6) << f.in;
}

}  // namespace
}  // namespace pulx
