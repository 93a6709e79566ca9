#include "core/parallel_chunks.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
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


TEST(ParallelChunks, SuccessiveSplitsEachRunEveryChunkOnce) {
  // The workers are kept between calls: thousands of splits in a row, of
  // changing sizes, each with every index visited once and no chunk of an
  // earlier split run again.
  std::vector<int> visits(3000);
  for (int call = 1; call <= 3000; ++call) {
    const int last = 1 + (call * 7919) % 2999;
    parallel_chunks(0, last, 1, [&](int a, int b) {
      for (int i = a; i <= b; ++i) ++visits[static_cast<std::size_t>(i)];
    });
    for (int i = 0; i <= last; ++i) ASSERT_EQ(visits[static_cast<std::size_t>(i)], call) << "call " << call;
    for (int i = last + 1; i < 3000; ++i) ++visits[static_cast<std::size_t>(i)];
  }
}

TEST(ParallelChunks, SplitsInsideAChunkAndFromTwoThreadsGiveOneLoopsResult) {
  // A split inside a chunk, or while another thread's split holds the
  // workers, runs on its own thread: the same sums, no deadlock.
  auto inner_sum = [](int i) {
    std::vector<double> v(256);
    parallel_chunks(0, 255, 1, [&](int a, int b) {
      for (int k = a; k <= b; ++k) v[static_cast<std::size_t>(k)] = 1.0 / (i + k + 1);
    });
    double s = 0.0;
    for (double x : v) s += x;
    return s;
  };
  std::vector<double> serial(400);
  for (int i = 0; i < 400; ++i) serial[static_cast<std::size_t>(i)] = inner_sum(i);
  std::vector<double> a(400), b(400);
  auto outer = [&](std::vector<double>& out) {
    for (int rep = 0; rep < 20; ++rep)
      parallel_chunks(0, 399, 1, [&](int c1, int c2) {
        for (int i = c1; i <= c2; ++i) out[static_cast<std::size_t>(i)] = inner_sum(i);
      });
  };
  std::thread other(outer, std::ref(b));
  outer(a);
  other.join();
  EXPECT_EQ(a, serial);
  EXPECT_EQ(b, serial);
}

TEST(ParallelChunks, WorkersRunWithEverySignalBlocked) {
  // A signal the caller blocks for a moment (SIGCHLD while a child is
  // recorded) must not be handled on a worker in that moment.
  if (chunk_threads() < 2) GTEST_SKIP() << "one processor: no worker";
  const auto caller = std::this_thread::get_id();
  std::mutex m;
  std::set<std::thread::id> workers;
  int unblocked = 0;
  for (int rep = 0; rep < 50; ++rep)
    parallel_chunks(1, 4000, 1, [&](int, int) {
      if (std::this_thread::get_id() == caller) {
        // Long enough for a worker to take a chunk on a busy machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return;
      }
      sigset_t now;
      pthread_sigmask(SIG_BLOCK, nullptr, &now);
      std::lock_guard<std::mutex> lock(m);
      workers.insert(std::this_thread::get_id());
      for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGALRM})
        if (!sigismember(&now, sig)) ++unblocked;
    });
  EXPECT_FALSE(workers.empty()) << "no chunk ran on a worker in 50 splits";
  EXPECT_EQ(unblocked, 0);
  // The caller's own mask is left as it was.
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_FALSE(sigismember(&mine, SIGCHLD));
}

}  // namespace
}  // namespace pulx
