// The pieces of the space-group determination section tested directly:
// the working group of every Laue code through the program's interpreter
// and listing, the peak-search window, the candidate list and the reader
// of the extinction-group file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/run_blocks.h"
#include "normal/tests/listing_capture.h"
#include "pattern/peak_search.h"
#include "spacegroup/space_group_determination.h"
#include "spacegroup/sgdet.h"
#include "store/space_group.h"
#include "store/space_group_listing.h"
#include "store/symblock.h"

namespace pulx {
namespace {

// Drives the pieces of the section one at a time and checks what they leave in the shared blocks.
// A symbol from working_group_symbol goes through set_space_group into symblock, which
// print_space_group then lists; ranked groups placed in sgdet go through
// append_space_group_candidates into sgcand; a serial goes through the file reader into guitext.
// These blocks outlive a call, so the candidate and reader tests reset or refill them before a
// result is read.
TEST(DeterminationSection, WorkingGroupOfEveryLaueCodeInterpretsAndLists) {
  // Indexed by Laue code: the orders of the centrosymmetric point groups, codes 1 to 3 being the
  // three unique axes of 2/m. Code 8 has 12, the order of -3m, and not 36, since no centring
  // translations multiply it.
  const int expected_ops[9] = {2, 4, 4, 4, 8, 16, 24, 48, 12};
  const char* expected_symbol[9] = {"P -1",      "P 2/m 1 1", "P 1 2/m 1", "P 1 1 2/m", "P m m m",
                                    "P 4/m m m", "P 6/m m m", "P m 3 m",   "R -3 m"};
  for (int code = 0; code <= 8; ++code) {
    SCOPED_TRACE(code);
    int flag = -1;
    const std::string symbol = working_group_symbol(code, flag);
    EXPECT_EQ(flag, code == 8 ? 1 : 0);
    ASSERT_EQ(set_space_group(symbol, flag), 0) << symbol;
    EXPECT_EQ(symblock.n_ops(), expected_ops[code]) << symbol;
    EXPECT_EQ(symblock.centric, 1) << symbol;
    testing::ListingCapture cap;
    print_space_group(kListingUnit);
    const std::string text = cap.text();
    EXPECT_NE(text.find(" Space group (centrosymmetric)              :  " + std::string(expected_symbol[code])),
              std::string::npos)
        << text;
    // Every operator is listed, numbered 1..N.
    const std::regex op(R"(\s(\d+)\) )");
    int last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), op); it != std::sregex_iterator(); ++it)
      last = std::max(last, std::stoi((*it)[1]));
    EXPECT_EQ(last, expected_ops[code]) << text;
  }
  // The rhombohedral working group is on rhombohedral axes: no R centring
  // translations, and (y, z, x) among its rotations.
  int flag = 0;
  const std::string rhombohedral = working_group_symbol(8, flag);
  ASSERT_EQ(set_space_group(rhombohedral, flag), 0);
  bool cyclic = false;
  // Row 1 picks y, row 2 z and row 3 x. On hexagonal axes the threefold rotation is (-y, x-y, z)
  // instead, so this operator tells the two settings apart.
  for (int n = 1; n <= symblock.n_sym; ++n)
    cyclic = cyclic || (symblock.rot(n, 1, 2) == 1 && symblock.rot(n, 2, 3) == 1 && symblock.rot(n, 3, 1) == 1);
  EXPECT_TRUE(cyclic);
  EXPECT_EQ(symblock.lattice_points, 1.0f);
}

// The upper limit is the smaller of the range end and a cap, 55 with the neutron flag and 45
// without: 120 becomes 55 or 45, while 30 stays 30.
TEST(DeterminationSection, PeakSearchWindow) {
  struct Case {
    float first, last;
    int neutron;
    float max;
  } cases[] = {{5, 120, 1, 55}, {5, 120, 0, 45}, {5, 30, 0, 30}, {5, 30, 1, 30}};
  for (const Case& c : cases) {
    float lo = 0, hi = 0;
    peak_search_window(c.first, c.last, c.neutron, lo, hi);
    EXPECT_EQ(lo, c.first);
    EXPECT_EQ(hi, c.max) << c.last << " " << c.neutron;
  }
}

class Candidates : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_sgcand();
    sgdet = SgDet{};
  }
  void TearDown() override { sgdet = SgDet{}; }
  // Fills rank k in both columns, 1 the plain and 2 the corrected ranking. The halved figure, the
  // serial plus 1000 and the star show which column a candidate came from: 0.24 and 99 give 0.12
  // and 1099.
  static void rank(int k, const std::string& text, float fom, int serial) {
    sgdet.group_text[k][1] = text;
    sgdet.group_fom[k][1] = fom;
    sgdet.group_number[k][1] = serial;
    sgdet.group_text[k][2] = text + "*";
    sgdet.group_fom[k][2] = fom / 2;
    sgdet.group_number[k][2] = serial + 1000;
  }
};

TEST_F(Candidates, FiguresAboveZeroOnlyAndTheCorrectedEntryAfterEachPlainOne) {
  sgdet.nlisted = 4;
  rank(1, "P n _ a", 0.24f, 99);
  rank(2, "P c _ a", 0.05f, 80);
  rank(3, "P b _ a", 0.0f, 81);
  rank(4, "P n a a", -0.1f, 82);
  append_space_group_candidates(1);
  ASSERT_EQ(sgcand.count, 2);
  EXPECT_EQ(sgcand.entry[1].name, "P n _ a");
  EXPECT_EQ(sgcand.entry[2].serial, 80);
  EXPECT_EQ(sgcand.entry[2].laue_index, 1);

  reset_sgcand();
  sgdet.ptcorr_flag = 1;
  append_space_group_candidates(1);
  ASSERT_EQ(sgcand.count, 4);
  EXPECT_EQ(sgcand.entry[1].serial, 99);
  EXPECT_EQ(sgcand.entry[2].serial, 1099);
  EXPECT_EQ(sgcand.entry[2].name, "P n _ a*");
  EXPECT_FLOAT_EQ(sgcand.entry[2].fom, 0.12f);
  EXPECT_EQ(sgcand.entry[3].serial, 80);
  EXPECT_EQ(sgcand.entry[4].serial, 1080);
}

TEST_F(Candidates, EntriesBeyondFourHundredAreDropped) {
  sgdet.nlisted = kListedGroups;
  // 1/k stays above zero down to the last group, so none is filtered out and the 200 groups give
  // two entries each.
  for (int k = 1; k <= kListedGroups; ++k) rank(k, "G" + std::to_string(k), 1.0f / k, k);
  sgdet.ptcorr_flag = 1;
  append_space_group_candidates(1);  // 400 entries: full
  EXPECT_EQ(sgcand.count, kMaxSgCandidates);
  append_space_group_candidates(2);  // nothing more fits
  EXPECT_EQ(sgcand.count, kMaxSgCandidates);
  // Still the corrected entry of the last group, with Laue index 1: the second call has
  // overwritten nothing.
  EXPECT_EQ(sgcand.entry[kMaxSgCandidates].serial, 1000 + kListedGroups);
  EXPECT_EQ(sgcand.entry[kMaxSgCandidates].laue_index, 1);
}

TEST(ExtinctionGroupFile, SymbolsOfASerialIntoTheInterfaceTexts) {
  const std::string egr = std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.egr";
  reset_guitext();
  ASSERT_EQ(read_extinction_group_serial(99, egr), 2);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(guitext.entry[k].size(), static_cast<std::size_t>(kGuiTextLength));
  EXPECT_EQ(guitext.entry[1].substr(0, 9), std::string("P n 21 a") + '\0');
  EXPECT_EQ(guitext.entry[2].substr(0, 8), std::string("P n m a") + '\0');
  // With two symbols the third entry holds the terminator that ends the list, and the fourth keeps
  // its blanks from the reset.
  EXPECT_EQ(guitext.entry[3], std::string(1, '\0') + std::string(kGuiTextLength - 1, ' '));
  EXPECT_EQ(guitext.entry[4], std::string(kGuiTextLength, ' '));
  // The last group of the file, and serials that are not in it: the list
  // is then empty (its first entry the terminator).
  EXPECT_GE(read_extinction_group_serial(216, egr), 1);
  EXPECT_EQ(read_extinction_group_serial(250, egr), 0);
  EXPECT_EQ(guitext.entry[1][0], '\0');
  // Group 99 is read again before the next failing call, so that an empty first entry must come
  // from that call and not from the one before.
  EXPECT_EQ(read_extinction_group_serial(99, egr), 2);
  EXPECT_EQ(read_extinction_group_serial(0, egr), 0);
  EXPECT_EQ(guitext.entry[1][0], '\0');
  EXPECT_EQ(read_extinction_group_serial(99, egr), 2);
  EXPECT_EQ(read_extinction_group_serial(99, egr + ".missing"), 0);
  EXPECT_EQ(guitext.entry[1][0], '\0');
  // Through the candidate list.
  reset_sgcand();
  EXPECT_EQ(read_extinction_group_file(1), 0);  // no candidates
  sgcand.count = 1;
  sgcand.entry[1].serial = 99;
  filenames.data_path[kDataEgr] = egr;
  EXPECT_EQ(read_extinction_group_file(1), 2);
  reset_sgcand();
}

}  // namespace
}  // namespace pulx
