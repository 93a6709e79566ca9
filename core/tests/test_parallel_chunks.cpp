#include "core/parallel_chunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <algorithm>
#include <vector>

namespace pulx {
namespace {

// The chunks a split hands out, sorted by their first index.
std::vector<std::pair<int, int>> chunks_of(int first, int last, int min_chunk) {
  std::mutex m;
  std::vector<std::pair<int, int>> seen;
  parallel_chunks(first, last, min_chunk, [&](int a, int b) {
    std::lock_guard<std::mutex> lock(m);
    seen.emplace_back(a, b);
  });
  std::sort(seen.begin(), seen.end());
  return seen;
}

TEST(ParallelChunks, ChunksCoverTheRangeOnceInOrder) {
  struct Case {
    int first, last, min_chunk;
  };
  const Case cases[] = {{1, 1, 1}, {1, 10, 1}, {5, 4004, 100}, {-7, 993, 400}, {1, 399, 400}, {3, 1000, 1}};
  for (const auto& c : cases) {
    const auto seen = chunks_of(c.first, c.last, c.min_chunk);
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(static_cast<int>(seen.size()), chunk_threads());
    EXPECT_EQ(seen.front().first, c.first);
    EXPECT_EQ(seen.back().second, c.last);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_LE(seen[i].first, seen[i].second);
      if (seen.size() > 1) EXPECT_GE(seen[i].second - seen[i].first + 1, c.min_chunk);
      if (i > 0) EXPECT_EQ(seen[i].first, seen[i - 1].second + 1);
    }
  }
}

TEST(ParallelChunks, ShortAndEmptyRangesStayOnTheCaller) {
  EXPECT_TRUE(chunks_of(5, 4, 1).empty());
  const auto one = chunks_of(1, 399, 400);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], std::make_pair(1, 399));
}

TEST(ParallelChunks, SumsPerIndexMatchOneLoop) {
  // Each index written by one chunk only: the same result as one loop.
  std::vector<double> split(5000), serial(5000);
  auto fill = [](std::vector<double>& v, int a, int b) {
    for (int i = a; i <= b; ++i)
      for (int k = 1; k <= 50; ++k) v[static_cast<std::size_t>(i)] += 1.0 / (i + k);
  };
  parallel_chunks(0, 4999, 100, [&](int a, int b) { fill(split, a, b); });
  fill(serial, 0, 4999);
  EXPECT_EQ(split, serial);
}

TEST(ParallelChunks, AChunksExceptionReachesTheCaller) {
  if (chunk_threads() < 2) GTEST_SKIP() << "one processor: no chunk but the caller's";
  std::atomic<int> ran{0};
  EXPECT_THROW(parallel_chunks(1, 4000, 1,
                               [&](int a, int) {
                                 ++ran;
                                 if (a > 1) throw std::runtime_error("chunk failed");
                               }),
               std::runtime_error);
  // Every chunk ran to its end before the exception was passed on.
  EXPECT_EQ(ran.load(), chunk_threads());
}

}  // namespace
}  // namespace pulx
