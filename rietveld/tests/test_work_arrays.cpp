// The four sets of work arrays and PuntiBack: shapes from the counts, the
// members of RefMatrix by the print switch, a second allocation with other
// counts, releases, the stop on a failed allocation, and list 12 refused
// while the counts are in the Rietveld shape.
#include <gtest/gtest.h>

#include "core/message_box.h"
#include "pattern/module_arrays.h"
#include "pattern/store_binding.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"
#include "store/pattern_lists.h"
#include "store/store_links.h"

namespace pulx {
namespace {

struct Counts {
  int npts, nph, nrefl, nrx, nax;
};

void set_counts(const Counts& c) {
  rietphase.npts = c.npts;
  rietphase.n_phases = c.nph;
  rietagree.extr_refl = c.nrefl;
  rietglob.n_profile = 8;
  rietglob.n_aniso = 36;
  rietagree.struct_refl = c.nrx;
  rietagree.struct_atoms = c.nax;
}

template <class T>
void expect_shape(const ModuleTable<T>& t, int n1, int n2, int n3, const char* what) {
  ASSERT_TRUE(t.allocated()) << what;
  EXPECT_EQ(t.extent(1), std::max(n1, 0)) << what;
  EXPECT_EQ(t.extent(2), std::max(n2, 0)) << what;
  EXPECT_EQ(t.extent(3), std::max(n3, 0)) << what;
}

class WorkArrays : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_rietveld_work();
    reset_rietveld_blocks();
    reset_module_arrays();
  }
  void TearDown() override {
    reset_rietveld_work();
    reset_module_arrays();
  }
};

TEST_F(WorkArrays, ShapesFollowTheCounts) {
  RietWork& w = rietwork;
  // Structure refinement (nrx = nrefl, nax = atoms), the automatic
  // profile-only mode (1, 1), extents below 1, and a second, larger
  // allocation of every set (mended: the new shapes, never the old ones).
  const Counts table[] = {{5501, 1, 267, 267, 5}, {5501, 2, 300, 1, 1}, {0, 1, -3, 0, -1}, {8000, 3, 900, 900, 40}};
  for (const Counts& c : table) {
    set_counts(c);
    alloc_riet_conteggi(1);
    alloc_rietnew(1);
    alloc_gesref(1);
    SCOPED_TRACE(testing::Message() << "npts " << c.npts << " nph " << c.nph << " nrefl " << c.nrefl);
    EXPECT_TRUE(counts_in_rietveld_shape);
    EXPECT_EQ(counts.rows(), std::max(c.npts, 0));
    EXPECT_EQ(counts.cols(), 7);
    EXPECT_EQ(backgr.rows(), std::max(c.npts, 0));
    EXPECT_EQ(backgr.cols(), 1);
    expect_shape(w.riet_phase_profile, c.npts, c.nph, 1, "riet_phase_profile");
    expect_shape(w.rn_point3, c.npts, 3, 1, "rn_point3");
    expect_shape(w.rn_hkl, c.nrefl, 4, c.nph, "rn_hkl");
    expect_shape(w.rn_refl9, c.nrefl, 9, c.nph, "rn_refl9");
    expect_shape(w.rn_refl5, c.nrefl, 5, c.nph, "rn_refl5");
    expect_shape(w.rn_refl5_alpha2, c.nrefl, 4, c.nph, "rn_refl5_alpha2");
    expect_shape(w.rn_refl1, c.nrefl, c.nph, 1, "rn_refl1");
    expect_shape(w.rn_reflv, c.nrefl, 1, 1, "rn_reflv");
    for (const auto& t : w.rn_par) expect_shape(t, kPhaseSlots, c.nph, 1, "rn_par");
    expect_shape(w.rn_pofactor, c.nrefl, 3, c.nph, "rn_pofactor");
    expect_shape(w.rn_lorentz, c.nrefl, 2, c.nph, "rn_lorentz");
    expect_shape(w.gr_dcell, c.npts, 6, c.nph, "gr_dcell");
    expect_shape(w.gr_spare, c.npts, 4, c.nph, "gr_spare");
    expect_shape(w.gr_dprof, c.npts, 44, c.nph, "gr_dprof");
    for (const auto& t : w.gr_fatom) expect_shape(t, c.nrx, c.nax, c.nph, "gr_fatom");
    for (const auto& t : w.gr_patom) expect_shape(t, c.npts, c.nax, c.nph, "gr_patom");
  }
  // The sets are freed; a second release does nothing.
  alloc_gesref(2);
  alloc_rietnew(2);
  alloc_riet_conteggi(2);
  EXPECT_FALSE(w.gr_dcell.allocated());
  EXPECT_FALSE(w.rn_hkl.allocated());
  EXPECT_FALSE(counts.allocated());
  EXPECT_FALSE(counts_in_rietveld_shape);
  alloc_gesref(2);
  alloc_rietnew(2);
  alloc_riet_conteggi(2);
  alloc_refmatrix(0, 0);
}

TEST_F(WorkArrays, ReleaseWithoutAllocationDoesNothing) {
  // The pattern's own counts are not the Rietveld set: releasing the set
  // leaves them.
  npoints = 20;
  alloc_conteggi(1);
  alloc_riet_conteggi(2);
  alloc_rietnew(2);
  alloc_gesref(2);
  alloc_refmatrix(3, 2);
  alloc_puntiback(2, 5);
  EXPECT_TRUE(counts.allocated());
  EXPECT_EQ(counts.rows(), 22);
  EXPECT_FALSE(rietwork.rn_hkl.allocated());
}

TEST_F(WorkArrays, RefMatrixMembersByThePrintSwitch) {
  RietWork& w = rietwork;
  struct Case {
    int print, n;
    bool restraint_parts;
  };
  for (const Case& c : {Case{0, 12, false}, Case{1, 40, true}, Case{2, 7, true}, Case{0, 30, false}}) {
    rietopts.print_ls_matrices = c.print;
    alloc_refmatrix(c.n, 1);
    int members = 0;
    for (bool a : {w.rm_b.allocated(), w.rm_a.allocated(), w.rm_inv.allocated(), w.rm_drow.allocated(),
                   w.rm_shift.allocated(), w.rm_lu.allocated(), w.rm_pivot.allocated(), w.rm_slot.allocated(),
                   w.rm_kind.allocated(), w.rm_label.allocated, w.rm_rb.allocated(), w.rm_ra.allocated()})
      members += a ? 1 : 0;
    EXPECT_EQ(members, c.restraint_parts ? 12 : 10) << "print switch " << c.print;
    expect_shape(w.rm_a, c.n, c.n, 1, "rm_a");
    expect_shape(w.rm_lu, c.n, c.n, 1, "rm_lu");
    expect_shape(w.rm_pivot, c.n, 1, 1, "rm_pivot");
    EXPECT_EQ(static_cast<int>(w.rm_label.v.size()), c.n);
    if (c.restraint_parts) expect_shape(w.rm_ra, c.n, c.n, 1, "rm_ra");
  }
  alloc_refmatrix(0, 2);
  EXPECT_FALSE(w.rm_a.allocated());
  EXPECT_FALSE(w.rm_label.allocated);
}

TEST_F(WorkArrays, PuntiBackTakesTheNewCount) {
  alloc_puntiback(1, 10);
  expect_shape(rietwork.pb_points, 10, 3, 1, "PuntiBack");
  alloc_puntiback(1, 75);  // no stale shape
  expect_shape(rietwork.pb_points, 75, 3, 1, "PuntiBack");
  expect_shape(rietwork.pb_column, 75, 1, 1, "PuntiBack column");
  alloc_puntiback(1, 0);
  expect_shape(rietwork.pb_points, 0, 3, 1, "PuntiBack, no points");
  alloc_puntiback(2, 0);
  EXPECT_FALSE(rietwork.pb_points.allocated());
}

TEST(WorkArraysDeathTest, AFailedAllocationStopsTheRunWithTheSetsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    void (*allocate)();
    const char* message;
  };
  const Case cases[] = {{[] { alloc_rietnew(1); }, "RIETNEW allocation error"},
                        {[] { alloc_gesref(1); }, "GESREF allocation error"},
                        {[] { alloc_refmatrix(4, 1); }, "RefMatrix allocation error"},
                        {[] { alloc_riet_conteggi(1); }, "Conteggi Allocation Error"},
                        {[] { alloc_puntiback(1, 4); }, "PuntiBack Allocation Error"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          rietphase.npts = 10;
          rietphase.n_phases = 1;
          fail_next_module_allocations(1);
          c.allocate();
        },
        ::testing::ExitedWithCode(2), c.message);
  }
}

TEST_F(WorkArrays, NoCountsListIsWrittenFromTheRietveldShape) {
  reset_storelinks();
  bind_pattern_store_links();
  set_counts({30, 1, 5, 1, 1});
  npoints = 30;
  alloc_riet_conteggi(1);
  for (int i = 1; i <= 30; ++i) rc_weight(i) = 0.5f;  // not a 2-theta
  CountsColumns columns;
  EXPECT_FALSE(storelinks.counts_columns(columns));
  EXPECT_NE(msgarea.msg_text.find("Rietveld stage's counts"), std::string::npos);
  EXPECT_EQ(create_counts_list(30), -1);
  alloc_riet_conteggi(2);
  // The pattern's own arrays again: the columns are given.
  alloc_conteggi(1);
  EXPECT_TRUE(storelinks.counts_columns(columns));
  reset_storelinks();
}

}  // namespace
}  // namespace pulx
