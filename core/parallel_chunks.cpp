#include "core/parallel_chunks.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace pulx {

int chunk_threads() {
  static const int n = [] {
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(std::min(4u, hw));
  }();
  return n;
}

void parallel_chunks(int first, int last, int min_chunk, const std::function<void(int, int)>& fn) {
  if (last < first) return;
  const long long count = static_cast<long long>(last) - first + 1;
  const long long by_size = count / std::max(1, min_chunk);
  const int chunks = static_cast<int>(std::max(1LL, std::min<long long>(chunk_threads(), by_size)));
  if (chunks == 1) {
    fn(first, last);
    return;
  }
  // Chunk c covers [first + count c / chunks, first + count (c + 1) / chunks - 1].
  auto bound = [&](int c) { return static_cast<int>(first + count * c / chunks); };
  std::vector<std::exception_ptr> failed(static_cast<std::size_t>(chunks));
  auto run = [&](int c) {
    try {
      fn(bound(c), bound(c + 1) - 1);
    } catch (...) {
      failed[static_cast<std::size_t>(c)] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(chunks - 1));
  int started = 1;
  try {
    for (; started < chunks; ++started) workers.emplace_back(run, started);
  } catch (...) {
    // No thread to be had: the chunks not started run here.
  }
  run(0);
  for (int c = started; c < chunks; ++c) run(c);
  for (auto& w : workers) w.join();
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace pulx
