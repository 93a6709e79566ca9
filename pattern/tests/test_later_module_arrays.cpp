/*
 * Checks how the later module arrays are sized, kept, freed and reported when an allocation fails.
 * Sizes come from shared blocks such as npoints, species and symblock, so each test sets these
 * before it calls an allocator with 1; a call with 0 frees. The fixture resets the blocks and
 * installs a stop hook that records the message and throws, which lets a test observe a stop and
 * carry on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {
namespace {

std::vector<std::string> stops;
struct Stopped {};
// The message is stored before the throw, so it can still be read after EXPECT_THROW has caught
// Stopped.
void record_stop(const std::string& m) {
  stops.push_back(m);
  throw Stopped{};
}

class LaterModuleArrays : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_module_arrays();
    reset_later_module_arrays();
    reset_reflcnt();
    reset_species();
    reset_symblock();
    stops.clear();
    set_module_stop_hook(record_stop);
  }
  void TearDown() override {
    set_module_stop_hook(nullptr);
    reset_later_module_arrays();
    reset_module_arrays();
    reset_species();
    reset_symblock();
  }
  // Sets only the leading entries of n_in_cell, one per species; n_species tells how many count.
  static void content(std::vector<int> atoms, int n_sym, int centric) {
    species.n_species = static_cast<int>(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) species.n_in_cell[i] = atoms[i];
    symblock.n_sym = n_sym;
    symblock.centric = centric;
  }
};

TEST_F(LaterModuleArrays, AtomAllowanceFromCellContentAndOperators) {
  struct Case {
    std::vector<int> atoms;
    int n_sym, centric, expected;
  };
  // The halves must round away from zero: 5 + NINT(2.5) gives 8, where rounding to even would give
  // 7.
  for (const Case& c : {Case{{8}, 4, 0, 3},          // A0 = 2, A = 2 + NINT(1.0)
                        Case{{8}, 4, 1, 2},          // A0 = NINT(8/8) = 1, A = 1 + NINT(0.5)
                        Case{{32, 32, 6}, 4, 1, 14}, // 4 + 4 + NINT(0.75) = 9, 9 + NINT(4.5) = 14
                        Case{{}, 4, 1, 0},
                        Case{{5}, 0, 0, 8}}) {       // no operators: s = 1
    content(c.atoms, c.n_sym, c.centric);
    EXPECT_EQ(atom_allowance(), c.expected) << c.atoms.size() << " species, " << c.n_sym << " operators";
  }
}

// The row count is npoints + 2, fixed at the first allocation: 12 stays 12 after npoints grows to
// 100, and only freeing first leads to 102 rows, with the old 3.5 gone.
TEST_F(LaterModuleArrays, AllocatingTwiceKeepsTheFirstArrays) {
  npoints = 10;
  alloc_graphicapp(1);
  graphic_app(5, 14) = 3.5f;
  npoints = 100;
  alloc_graphicapp(1);
  EXPECT_EQ(graphic_app.rows(), 12);
  EXPECT_EQ(graphic_app.cols(), 14);
  EXPECT_EQ(graphic_app(5, 14), 3.5f);
  alloc_graphicapp(0);
  EXPECT_FALSE(graphic_app.allocated());
  alloc_graphicapp(1);
  EXPECT_EQ(graphic_app.rows(), 102);
  EXPECT_EQ(graphic_app(5, 14), 0.0f);
  EXPECT_TRUE(stops.empty());
}

// Any call that reached the stop hook would throw Stopped out of the loop and fail the test.
TEST_F(LaterModuleArrays, FreeingWhatIsNotAllocatedDoesNothing) {
  for (auto* f : {alloc_graphicapp, alloc_calcprofileapp, alloc_correlazione, alloc_background, alloc_tenta,
                  alloc_catena1, alloc_catena2, alloc_teststuff, alloc_grafica_pattern})
    f(0);
  EXPECT_TRUE(stops.empty());
}

TEST_F(LaterModuleArrays, NoPatternPointsStillGiveTheArrays) {
  npoints = 0;
  alloc_grafica_pattern(1);
  alloc_graphicapp(1);
  EXPECT_TRUE(plot_columns.allocated());
  EXPECT_TRUE(plot_rows.allocated());
  // An array of size 0 must still count as allocated, so allocated() cannot be judged from the
  // size.
  EXPECT_EQ(plot_columns.size(), 0u);
  EXPECT_EQ(graphic_app.rows(), 2);
  EXPECT_EQ(graphic_app.cols(), 14);
}

TEST_F(LaterModuleArrays, ShapesOfTheStructureBuildingTables) {
  content({8}, 4, 0);  // A = 3
  alloc_tenta(1);
  alloc_catena2(1);
  EXPECT_EQ(tenta_1.size(), 60u);
  EXPECT_EQ(tenta_2.size(), 60u);  // LINKD: 20 entries a row, like LINKAT
  EXPECT_EQ(tenta_3.size(), 180u);
  EXPECT_EQ(tenta_6.size(), 3u * 6u * 500u);  // VERTXYZ: six vertices for each of 500 atoms
  EXPECT_EQ(tenta_7.size(), 500u * 6u);
  EXPECT_EQ(catena2_3.size(), 9u);
  // Indices start at 1, so (3, 20, 3) is offset 3 * 20 * 3 - 1 = 179.
  tenta_3(3, 20, 3) = 1.0f;  // the last element
  EXPECT_EQ(tenta_3.data()[179], 1.0f);
  alloc_teststuff(1);
  EXPECT_EQ(test_stuff.size(), static_cast<std::size_t>(kTestStuffWords));
}

TEST_F(LaterModuleArrays, AFailedAllocationNamesTheModuleAndStops) {
  struct Case {
    void (*alloc)(int);
    const char* message;
  };
  reflcnt.nref = 5;
  npoints = 20;
  for (const Case& c : {Case{alloc_graphicapp, " GraphicApp Allocation Error"},
                        Case{alloc_correlazione, " Correlazione Allocation Error"},
                        Case{alloc_teststuff, " TestStuff Allocation error "},
                        Case{alloc_grafica_pattern, " Grafica_pattern Allocation error "}}) {
    stops.clear();
    fail_next_module_allocations(1);
    EXPECT_THROW(c.alloc(1), Stopped);
    ASSERT_EQ(stops.size(), 1u);
    // The whole text is compared, including the leading blank, the trailing blank of some messages
    // and the differing case of "error".
    EXPECT_EQ(stops[0], c.message);
    // Disarms the failure, and the reset then drops whatever the failed call did allocate, so the
    // next case starts clean.
    fail_next_module_allocations(0);
    reset_later_module_arrays();
  }
}

// The hook throws, so finding plot_rows allocated proves that the stop comes only after the second
// array has been tried.
TEST_F(LaterModuleArrays, GroupsThatTryAllArraysStillGetTheOthers) {
  npoints = 20;
  fail_next_module_allocations(1);
  EXPECT_THROW(alloc_grafica_pattern(1), Stopped);
  EXPECT_FALSE(plot_columns.allocated());
  EXPECT_TRUE(plot_rows.allocated());
  // A group freed only when its first array exists: nothing happens.
  stops.clear();
  alloc_grafica_pattern(0);
  EXPECT_TRUE(stops.empty());
  // The rows array is still held here; the reset in TearDown releases it.
  EXPECT_TRUE(plot_rows.allocated());
}

}  // namespace
}  // namespace pulx
