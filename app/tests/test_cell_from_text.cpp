// The cell typed into the interface's cell fields: the service the
// program's wiring installs stores the cell and runs the space-group
// determination on the project store, as %data's "finds" does; values
// that are no number or no cell are refused and nothing is stored.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/program_wiring.h"
#include "core/gui_text.h"
#include "core/run_blocks.h"
#include "pattern/peak_steps.h"
#include "extraction/tests/setup_fixture.h"
#include "gui/science_bridges.h"
#include "spacegroup/space_group_determination.h"
#include "store/cell_blocks.h"

namespace pulx {
namespace {

class CellFromText : public testing::ExtractionTest {
 protected:
  void SetUp() override {
    ExtractionTest::SetUp();
    install_program();
    runstate.gfxwanted = 0;
    runstate.guiactive = 0;
    runstate.stagedigit = 4;  // the %data stage, where the cell fields are read
    reset_guitext();
    reset_sgcand();
  }
  static void type_cell(const std::array<std::string, 6>& values) {
    for (int k = 1; k <= 6; ++k) guitext.entry[k] = values[static_cast<std::size_t>(k - 1)] + '\0';
  }
  static int apply() {
    const auto& service = science_bridge_hooks().set_cell_from_text;
    return service ? service() : -99;
  }
};

// The name of a ranked candidate, without its blanks at either end.
std::string group_name(int k) {
  const std::string& n = sgcand.entry[static_cast<std::size_t>(k)].name;
  const auto b = n.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : n.substr(b, n.find_last_not_of(' ') - b + 1);
}

// The cell list as the determination finds it when it starts.
std::array<float, 6> cell_at_start{};
int determinations = 0;
void recording_section(int& status) {
  ++determinations;
  if (load_cell_list() == 0)
    cell_at_start = {cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma};
  space_group_determination_section(status);
}

TEST_F(CellFromText, TheCellIsStoredAndItsSpaceGroupDetermined) {
  // A simulated P b c a pattern (9 x 10 x 16 A); the cell typed a little
  // off the one the pattern was made with.
  make_store(testing::SimJob{});
  // The peak-search window %data sets for a pattern job (10-100 degrees).
  pksearch.search_min_tth = 10.0f;
  pksearch.search_max_tth = 50.0f;
  pksearch.view_first = 1;
  pksearch.view_last = npoints;
  install_space_group_section(&recording_section);
  determinations = 0;
  type_cell({"9.004", "9.997", "16.003", "90", "90.0", "90"});
  const int rc = apply();
  install_space_group_section(&space_group_determination_section);
  ASSERT_EQ(rc, 0) << listing();
  // The determination ran once, on the typed cell as stored.
  ASSERT_EQ(determinations, 1);
  const float typed[6] = {9.004f, 9.997f, 16.003f, 90.0f, 90.0f, 90.0f};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(cell_at_start[static_cast<std::size_t>(k)], typed[k], 1e-4) << k;
  // Its extraction refines the cell back to the pattern's.
  ASSERT_EQ(load_cell_list(), 0);
  const float pattern_cell[6] = {9.0f, 10.0f, 16.0f, 90.0f, 90.0f, 90.0f};
  const float stored[6] = {cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(stored[k], pattern_cell[k], 1e-3) << k;
  const std::string text = listing();
  EXPECT_NE(text.find("***** Space Group Determination Section *****"), std::string::npos) << text;
  // The pattern's extinction group ranked first, well ahead of the next.
  ASSERT_GE(sgcand.count, 2) << text;
  EXPECT_EQ(group_name(1), "P b c a") << text;
  EXPECT_GT(sgcand.entry[1].fom, 3.0f * sgcand.entry[2].fom);
  std::cout << "P b c a pattern: first " << group_name(1) << " " << sgcand.entry[1].fom
            << ", second " << group_name(2) << " " << sgcand.entry[2].fom << "\n";
  // Entry 1: the resulting symbol (no group is chosen without the
  // interface: the working group of the Laue class) in 16 characters and
  // a NUL.
  EXPECT_EQ(guitext.entry[1], std::string("p m m m") + std::string(9, ' ') + '\0');
  EXPECT_EQ(guitext.entry[1], std::string(symblock.sg_symbol, 16) + '\0');
}

// Values that are no number or no cell: refused with the reason, nothing
// stored, no determination, entry 1 as typed.
TEST_F(CellFromText, BadValuesAreRefusedAndNothingIsStored) {
  struct Case {
    std::array<std::string, 6> cell;
    const char* reason;
  } cases[] = {
      {{"9.0x", "10", "16", "90", "90", "90"}, "a = \"9.0x\" is not a number"},
      {{"9", "", "16", "90", "90", "90"}, "b = \"\" is not a number"},
      {{"9", "10", "1e1", "90", "90", "90"}, "c = \"1e1\" is not a number"},
      {{"9", "10", "16", "90", "ninety", "90"}, "beta = \"ninety\" is not a number"},
      {{"-9", "10", "16", "90", "90", "90"}, "the edges must be positive"},
      {{"9", "0", "16", "90", "90", "90"}, "the edges must be positive"},
      {{"0.4", "10", "16", "90", "90", "90"}, "the cell edges must lie from 0.5 to 1000 A"},
      {{"9", "10", "1000.5", "90", "90", "90"}, "the cell edges must lie from 0.5 to 1000 A"},
      {{"9", "10", "16", "180", "90", "90"}, "the angles lie between 0 and 180 degrees"},
      {{"9", "10", "16", "150", "150", "150"}, "close a cell"},
  };
  make_store(testing::SimJob{});
  install_space_group_section(&recording_section);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    determinations = 0;
    type_cell(c.cell);
    const std::string entry1 = guitext.entry[1];
    const std::size_t mark = listing().size();
    EXPECT_EQ(apply(), -1);
    EXPECT_EQ(determinations, 0);
    EXPECT_EQ(guitext.entry[1], entry1);
    const std::string said = listing_since(mark);
    EXPECT_NE(said.find("Incorrect cell"), std::string::npos) << said;
    // The reason, on the box's lines joined.
    std::string joined;
    for (char ch : said)
      if (ch != '*' && ch != '\n') joined += ch;
    std::string squeezed;
    for (char ch : joined)
      if (!(ch == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += ch;
    EXPECT_NE(squeezed.find(c.reason), std::string::npos) << said;
    ASSERT_EQ(load_cell_list(), 0);
    EXPECT_FLOAT_EQ(cellmet.a, 9.0f);
    EXPECT_FLOAT_EQ(cellmet.b, 10.0f);
    EXPECT_FLOAT_EQ(cellmet.c, 16.0f);
    EXPECT_FLOAT_EQ(cellmet.alpha, 90.0f);
  }
  install_space_group_section(&space_group_determination_section);
}

}  // namespace
}  // namespace pulx
