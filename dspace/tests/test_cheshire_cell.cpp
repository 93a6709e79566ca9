// The Cheshire cell by crystal system, lattice letter and polar axes, each
// case checked on the exact report lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "dspace/cheshire_cell.h"
#include "normal/testkit/scratch_store.h"
#include "store/cell_blocks.h"
#include "store/special_positions.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

// Returns the lines with trailing blanks cut. On a line of blanks only, find_last_not_of gives
// npos, npos + 1 wraps to 0, and the erase empties the line; the report's last line is compared
// with "" on that basis.
std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

TEST(CheshireCell, DomainsByGroup) {
  struct Case {
    const char* symbol;
    float cell[6];
    const char* group_line;  // the report, trailing blanks cut
    const char* region;
    const char* delta;
  } cases[] = {
      {"p -1", {7, 8, 9, 80, 95, 101}, "   Space Group:  P -1", " Cheshire cell:   3.50  4.00  4.50",
       "         DELTA:   0.50  0.50  0.50"},
      {"p 1 21 1", {7, 8, 9, 90, 100, 90}, "   Space Group:  P 1 21 1", " Cheshire cell:   3.50  0.00  4.50",
       "         DELTA:   0.50  0.00  0.50"},
      {"p 1", {7, 8, 9, 80, 95, 101}, "   Space Group:  P 1", " Cheshire cell:   0.00  0.00  0.00",
       "         DELTA:   0.00  0.00  0.00"},
      {"f m 3 m", {8, 8, 8, 90, 90, 90}, "   Space Group:  F m 3 m", " Cheshire cell:   4.00  4.00  4.00",
       "         DELTA:   0.50  0.50  0.50"},
      {"p m 3 m", {8, 8, 8, 90, 90, 90}, "   Space Group:  P m 3 m", " Cheshire cell:   8.00  8.00  8.00",
       "         DELTA:   1.00  1.00  1.00"},
      {"i m 3 m", {8, 8, 8, 90, 90, 90}, "   Space Group:  I m 3 m", " Cheshire cell:   8.00  8.00  8.00",
       "         DELTA:   1.00  1.00  1.00"},
      {"p 4/m m m", {6, 6, 9, 90, 90, 90}, "   Space Group:  P 4/m m m", " Cheshire cell:   4.24  4.24  4.50",
       "         DELTA:   0.71  0.71  0.50"},
      {"r 3", {10, 10, 6, 90, 90, 120}, "   Space Group:  R 3", " Cheshire cell:   3.33  8.82  0.00",
       "         DELTA:   0.33  0.88  0.00"},
      {"r -3", {10, 10, 6, 90, 90, 120}, "   Space Group:  R -3", " Cheshire cell:  10.00 10.00  3.00",
       "         DELTA:   1.00  1.00  0.50"},
      {"p n m a", {8.48f, 5.4f, 6.96f, 90, 90, 90}, "   Space Group:  P n m a", " Cheshire cell:   4.24  2.70  3.48",
       "         DELTA:   0.50  0.50  0.50"},
      {"p 1 21/c 1", {7.1f, 9.3f, 6.2f, 90, 104, 90}, "   Space Group:  P 1 21/c 1",
       " Cheshire cell:   3.55  4.65  3.10", "         DELTA:   0.50  0.50  0.50"},
      // Hexagonal, not R, origin shifts of a third: the row of R with a
      // polar c axis.
      {"p 3", {10, 10, 6, 90, 90, 120}, "   Space Group:  P 3", " Cheshire cell:   3.33  8.82  0.00",
       "         DELTA:   0.33  0.88  0.00"},
      // Hexagonal without such shifts: a and b whole, c halved.
      {"p 6/m m m", {10, 10, 6, 90, 90, 120}, "   Space Group:  P 6/m m m", " Cheshire cell:  10.00 10.00  3.00",
       "         DELTA:   1.00  1.00  0.50"},
  };
  // The process id in the name keeps test programs running at the same time out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("pulx_cheshire_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left.
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    ASSERT_EQ(set_space_group(c.symbol), 0);
    cellmet.a = c.cell[0], cellmet.b = c.cell[1], cellmet.c = c.cell[2];
    cellmet.alpha = c.cell[3], cellmet.beta = c.cell[4], cellmet.gamma = c.cell[5];
    reset_specmet();  // the cell and group changed: the set-up is due
    ASSERT_EQ(testkit::open_scratch_listing(dir), io::kOk);
    cheshire_cell();
    // Closed before the file is read, so that buffered lines have reached it, and so that the next
    // case can open the unit again.
    io::close_unit(kListingUnit);
    const std::vector<std::string> lines = read_lines(dir / "listing.out");
    // The indices below are unsigned, so with fewer than six lines n - 6 would wrap to a huge
    // number; ASSERT leaves the test before that.
    ASSERT_GE(lines.size(), 6u);
    const std::size_t n = lines.size();
    // Counted back from the end, so whatever the listing holds before the report does not matter.
    EXPECT_EQ(lines[n - 6], c.group_line);
    // Only the label is compared here; the cell values on this line are left unchecked.
    EXPECT_EQ(lines[n - 5].substr(0, 16), "          Cell: ");
    EXPECT_EQ(lines[n - 4], c.region);
    EXPECT_EQ(lines[n - 3], c.delta);
    EXPECT_EQ(lines[n - 2], " " + std::string(78, '+'));
    EXPECT_EQ(lines[n - 1], "");
    // The domain the moves read is the printed one, unrounded.
    EXPECT_NEAR(cheshire.delta[0] * cellmet.a, cheshire.edge[0], 1e-5);
  }
  fs::remove_all(dir);
}

// Reads the result from the cheshire block instead of the listing, where two decimals would show
// 0.71. The expected 0.70710678 is 1/sqrt(2), half the diagonal of the square a-b face as a
// fraction of a; c is simply halved.
TEST(CheshireCell, TetragonalDomainIsTheDiagonalHalf) {
  ASSERT_EQ(set_space_group("p 4/m m m"), 0);
  cellmet.a = cellmet.b = 6.0f, cellmet.c = 9.0f;
  cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
  // The cell and group were changed directly, so the set-up made for the previous ones must be
  // dropped before the call.
  reset_specmet();
  const fs::path dir = fs::temp_directory_path() / ("pulx_cheshire4_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The listing is opened because cheshire_cell writes its report there, although this test never
  // reads it.
  ASSERT_EQ(testkit::open_scratch_listing(dir), io::kOk);
  cheshire_cell();
  io::close_unit(kListingUnit);
  // The folder can go before the checks, since the values they need are in memory.
  fs::remove_all(dir);
  EXPECT_NEAR(cheshire.delta[0], 0.70710678f, 1e-6);
  EXPECT_NEAR(cheshire.delta[1], 0.70710678f, 1e-6);
  EXPECT_FLOAT_EQ(cheshire.delta[2], 0.5f);
}

}  // namespace
}  // namespace pulx
