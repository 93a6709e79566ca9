/*
 * These tests pin down separate helpers of the job: sorting with an index, merging index triples,
 * atom name suffixes, time lines and progress texts. They share no sequence of calls, except that
 * elapsed_since_stamp measures from its own previous call.
 */
#include "core/job_services.h"

#include <gtest/gtest.h>

#include "core/graphics_start.h"
#include "core/lexer.h"
#include "core/main_program.h"
#include "listing_capture.h"

namespace pulx {
namespace {

class JobServices : public test::ListingTest {};

TEST_F(JobServices, SortDescending) {
  std::vector<int> idx(3);
  std::vector<float> v = {1, 3, 2};
  sort_descending(idx, v, 3);
  EXPECT_EQ(v, (std::vector<float>{3, 2, 1}));
  // idx gives the old position of each sorted value, counted from 1: the 3 stood second, the 2
  // third and the 1 first.
  EXPECT_EQ(idx, (std::vector<int>{2, 3, 1}));

  std::vector<int> one(1, 9);
  std::vector<float> none(1, 0);
  // An empty sort still sets the first index to 1 and reports that no seminvariants exist.
  sort_descending(one, none, 0);
  EXPECT_EQ(one[0], 1);
  EXPECT_EQ(jobopts.no_seminvariants, 1);
  EXPECT_TRUE(listing_has(" *    no seminvariants exist   * "));

  std::vector<float> big(257);
  std::vector<int> bi(257);
  // The values repeat after 101 entries, so there are ties; the check goes through bi and leaves
  // the order of equal values open.
  for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<float>((k * 37) % 101);
  std::vector<float> orig = big;
  sort_descending(bi, big, 257);
  for (std::size_t k = 1; k < big.size(); ++k) EXPECT_GE(big[k - 1], big[k]);
  for (std::size_t k = 0; k < big.size(); ++k) EXPECT_EQ(orig[static_cast<std::size_t>(bi[k] - 1)], big[k]);
}

TEST_F(JobServices, InsertIndexTriple) {
  std::vector<std::int32_t> target = {2, 1, 5, 0, 3, 2, 0};
  std::vector<std::int32_t> source = {3, 3, 2, -1, 2, 7, -1, 9, 9, 0};
  insert_index_triple(target, source);
  // The first element counts triples and goes from 2 to 3: {2,7,-1} is put before {3,2}, whose
  // third value turns from 0 to -1, and {9,9,0} is not taken over.
  EXPECT_EQ(target, (std::vector<std::int32_t>{3, 1, 5, 0, 2, 7, -1, 3, 2, -1}));
}

TEST_F(JobServices, IndexSuffixAndFragmentImport) {
  std::vector<std::int32_t> name = {pack_word("C1  ")};
  int n = 0;
  // The fraction is cut off, so 12.7 gives (12); the six characters fill two words of four.
  append_index_suffix(name, 12.7f, n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(unpack_to_text(name[0]) + unpack_to_text(name[1]), "C1(12)  ");
  int st = 0;
  read_fragment_file(st, "frag.fra");
  EXPECT_EQ(st, -1);
  bool said = false;
  for (const auto& l : listing()) said |= l.find("the fragment import is not available in this build") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(JobServices, CpuLinesAndElapsedTime) {
  auto lines = cpu_time_lines(3725);
  EXPECT_EQ(lines[1], "  CPU Time        1h  2m  5s");
  EXPECT_EQ(lines[3], "   CPU SECs   3725  CPU MINs   62.1  CPU HOURs    1.0");
  EXPECT_EQ(cpu_time_lines(0)[1], "  CPU Time        0h  0m  0s");
  elapsed_since_stamp(86000);
  // 400 seconds remain from 86000 to midnight at 86400, and 100 more follow.
  EXPECT_EQ(elapsed_since_stamp(100), 500);  // past midnight counts forward
  EXPECT_EQ(elapsed_since_stamp(160), 60);
}

TEST_F(JobServices, ProgressTexts) {
  CycleProgress p;
  p.kind = CycleProgress::kFourier;
  p.cycle = 3;
  p.r = 23.456f;
  EXPECT_EQ(cycle_progress_text(p), " Fourier cycle #  3   R(F)=  23.46%");
  p.kind = CycleProgress::kSetCycleMinimum;
  p.set = 2;
  p.branch = 'B';
  p.r = 12345.0f;  // capped for the display
  p.compared = 20.0f;
  EXPECT_EQ(cycle_progress_text(p), "Set #   2 Cycle  3(B) R =9999.00%   ( minimum =  20.00%)");
}

}  // namespace
}  // namespace pulx
