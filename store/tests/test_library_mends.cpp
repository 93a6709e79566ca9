// Faults of the crystallographic library mended earlier, each with the case
// that showed it: a symmetry list whose inverses are missing, a lattice
// letter outside the seven, a map grid on a very short edge, the operator
// listing of the eighths 5/8 and 7/8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/message_box.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/sg_database.h"
#include "store/space_group.h"
#include "store/space_group_listing.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/tests/store_fixture.h"

namespace pulx {
namespace {

class LibraryMends : public testing::StoreTest {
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

// An operator whose inverse is not among the operators (a table filled by
// some other route): the list is refused with a message, and the run goes
// on; the program once stopped here.
TEST_F(LibraryMends, SymmetryListWithoutAnInverseIsRefused) {
  new_store();
  const float cell[6] = {10, 10, 10, 90, 90, 90};
  ASSERT_EQ(store_cell_list(cell), 0);
  ASSERT_EQ(load_cell_list(), 0);
  ASSERT_EQ(set_space_group("p 4"), 0);
  // Operator 4 (the inverse of the fourfold operator 3) becomes a second copy of 3.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) symblock.rot(4, i, j) = symblock.rot(3, i, j);
  const std::size_t mark = listing().size();
  EXPECT_EQ(store_symmetry_list(), -1);
  EXPECT_NE(listing_since(mark).find("The inverse of symmetry operator  3 is not among the operators"),
            std::string::npos)
      << listing_since(mark);
  EXPECT_FALSE(store_entry(2).present());
}

// A lattice letter outside p a b c i f r reaches the interpreter only when
// a caller skips the grammar and the lower-casing that both callers (%data
// and set_space_group) do: the box and a negative status, on the
// generator's and the rhombohedral builder's route (the program once
// stopped on an unknown lattice word).  "x 3 2" is refused by the generator
// and by the builder before the lattice step; an upper-case "P 4" gets
// through the generator (which reads its own lower-case copy) and reaches
// the lattice step, whose words are lower case: that is the case that
// stopped the program.
TEST_F(LibraryMends, UnknownLatticeLetterGivesTheBox) {
  const struct {
    const char* symbol;
    int special;
    const char* box;
  } cases[] = {{"x 3 2", 0, "Illegal Space Group Symbol: X 3 2 !!!"},
               {"x 3 2", 1, "Illegal Space Group Symbol: X 3 2 !!!"},
               {"P 4", 0, "Illegal Space Group Symbol: P 4 !!!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " special " + std::to_string(c.special));
    reset_symblock();
    symblock.set_symbol(c.symbol);
    symblock.sg_special_flag = c.special;
    const int shift[3] = {0, 0, 0};
    int status = 0;
    const std::size_t mark = listing().size();
    interpret_sg_symbol(0, shift, status);
    EXPECT_EQ(status, -1);
    EXPECT_NE(listing_since(mark).find(c.box), std::string::npos) << listing_since(mark);
  }
}

// A cell edge below 1.2 A: 1.0 / 0.3 = 3.3 grid points, lowered to a
// multiple of 4, would leave none (and divisions by zero in the map
// stages); the grid keeps at least 4 points.
TEST_F(LibraryMends, MapGridKeepsFourPointsOnAShortEdge) {
  new_store();
  const float cell[6] = {1.0f, 10, 2.3f, 90, 90, 90};
  ASSERT_EQ(store_cell_list(cell), 0);
  ASSERT_EQ(load_cell_list(), 0);
  ASSERT_EQ(set_space_group("p m m m"), 0);
  setup_cell_metric();
  ASSERT_EQ(store_symmetry_list(), 0);
  ASSERT_EQ(load_space_group_list(), 0);
  ASSERT_TRUE(maplimits.found);
  EXPECT_EQ(maplimits.axis[0][0].points, 4);
  EXPECT_FLOAT_EQ(maplimits.axis[0][0].upper, 2.0f);  // 1/2 of 4 points
  EXPECT_EQ(maplimits.axis[0][1].points, 32);
  EXPECT_EQ(maplimits.axis[0][2].points, 8);  // 2.3 / 0.3 = 7.7: 8, a multiple of 4
}

// The operator listing writes every eighth: p 4 with its origin moved to
// (1/8, 1/4, 0) has the operator (-y+5/8, x+7/8, z).
TEST(LibraryListing, EighthsOfTheOperatorListing) {
  reset_symblock();
  symblock.set_symbol("p 4");
  symblock.sg_special_flag = 0;
  const int shift[3] = {3, 6, 0};
  int status = 0;
  interpret_sg_symbol(1, shift, status);
  ASSERT_EQ(status, 0);
  std::string all;
  for (const auto& l : space_group_lines()) all += l + "\n";
  EXPECT_NE(all.find("  -y+5/8,   x+7/8,   z    "), std::string::npos) << all;
}

}  // namespace
}  // namespace pulx
