// VORAN on measured PbSO4: the peaks of %data's automatic search (run in
// process, alpha2 stripped), refined from a rounded orthorhombic cell with
// the known zero error; and the solution table's hand-over to a space-group
// determination through the project store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "indexing/kaldo_state.h"
#include "indexing/solution_table.h"
#include "indexing/voran.h"
#include "pattern/peak_search.h"
#include "pattern/tests/peak_test_support.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/symblock.h"

namespace pulx {
namespace {

using testing_support::PeakTest;
using testing_support::read_measured_pattern;
using testing_support::real_data;
using testing_support::real_data_present;

class MeasuredVoran : public PeakTest {
 protected:
  void SetUp() override {
    PeakTest::SetUp();
    reset_kaldocom();
    reset_indexing_trials();
    reset_peakhkl();
    reset_datahdr();
    dataopts.lattice_field = "P   ";
    ASSERT_EQ(io::open_unit(kLongOutputUnit, dir_.file("nkaldo.out"), io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
    ASSERT_EQ(io::open_unit(kCondensedUnit, dir_.file("condens.out"), io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
  }
  std::vector<std::string> condensed() {
    io::flush_unit(kCondensedUnit);
    std::ifstream in(dir_.file("condens.out"));
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
  }
};

TEST_F(MeasuredVoran, LeadSulphateRefinesWithTwoUnindexedImpurityLines) {
  if (!real_data_present("pbso4/pbso4-xray.dat"))
    GTEST_SKIP() << "measured data not present: " << real_data("pbso4/pbso4-xray.dat");
  ASSERT_TRUE(read_measured_pattern(real_data("pbso4/pbso4-xray.dat"), 10.0f, 160.0f, 0.025f));
  dataopts.alpha2_request = 1;
  dataopts.hist_bars = 3;
  int status = 0;
  peak_search_step(status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(peaklist.npeak, 24);
  // The hand-over to indexing: the peaks in increasing two-theta with
  // their heights relative to the strongest.
  std::vector<std::pair<float, float>> peaks;
  float hmax = 0.0f;
  for (int i = 1; i <= peaklist.npeak; ++i) {
    peaks.emplace_back(peaklist.peak_tth[static_cast<std::size_t>(i)], peaklist.peak_height[static_cast<std::size_t>(i)]);
    hmax = std::max(hmax, peaks.back().second);
  }
  std::sort(peaks.begin(), peaks.end());
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    idxpeaks.idx_tth[i + 1] = peaks[i].first;
    idxpeaks.idx_rel_int[i + 1] = 100.0f * peaks[i].second / hmax;
  }
  idxpeaks.trials.trial = 1;
  idxpeaks.trials.shift[1] = -0.025f;  // two-theta raised by 0.05
  idxpeaks.trials.start_cell[1] = {8.48f, 90, 5.40f, 90, 6.96f, 90};
  kaldocom.system_per_trial[1] = kOrthorhombic;
  refine_trial_cell(status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(voran_report.nix, 2);
  EXPECT_NEAR(voran_report.cell[0], 8.4798, 0.005);
  EXPECT_NEAR(voran_report.cell[1], 5.3979, 0.005);
  EXPECT_NEAR(voran_report.cell[2], 6.9596, 0.005);
  EXPECT_EQ(voran_report.mprime20, 4 * voran_report.m20);
  EXPECT_GT(voran_report.m20, 10);
  // The unindexed lines are the two peaks near 44 and 45 degrees (44.05
  // and 44.95 after the shift) that no PbSO4 reflection explains.
  std::vector<double> unindexed;
  for (int i = 1; i <= peaklist.npeak; ++i)
    if (peakhkl.flag[static_cast<std::size_t>(i)] == 0) unindexed.push_back(idxpeaks.idx_tth[static_cast<std::size_t>(i)]);
  ASSERT_EQ(unindexed.size(), 2u);
  EXPECT_NEAR(unindexed[0] + 0.05, 44.05, 0.03);
  EXPECT_NEAR(unindexed[1] + 0.05, 44.95, 0.03);
  for (double t : unindexed)
    for (const auto& [tth, height] : peaks)
      if (std::fabs(tth - t) < 1e-4) EXPECT_LT(height / hmax, 0.2f) << t;
  EXPECT_TRUE(listed("  Primitive lattice") == false);  // the lattice line goes to condens.out only
  bool seen = false;
  for (const auto& l : condensed()) seen |= l == " 2 lines are unindexed. ";
  EXPECT_TRUE(seen);
}

// "finds": list 1 receives row 1's cell, the lattice code follows row 1's
// letter (one outside P, A, B, C, I, F, R leaves it), and the data routine
// runs again.
TEST_F(MeasuredVoran, TheBestRowGoesToTheStoreForTheSpaceGroupSearch) {
  for (char letter : {'I', 'X'}) {
    reset_trialsol();
    auto& s = trialsol.slot[1][1];
    s.mprime20 = 80;
    s.m20 = 20;
    s.cell = {8.4798f, 90, 5.3979f, 90, 6.9596f, 90};
    s.nix = 0;
    kaldocom.lattice_letter[1] = letter;
    dataopts.sg_mode = 1;
    symblock.lattice = 4;
    int status = 0;
    print_solution_table(status);
    EXPECT_EQ(symblock.lattice, letter == 'I' ? 5 : 4) << letter;
    reset_cellmet();
    ASSERT_EQ(load_cell_list(), 0);
    EXPECT_NEAR(cellmet.a, 8.4798f, 1e-4);
    EXPECT_NEAR(cellmet.b, 5.3979f, 1e-4);
    EXPECT_NEAR(cellmet.c, 6.9596f, 1e-4);
  }
}

}  // namespace
}  // namespace pulx
