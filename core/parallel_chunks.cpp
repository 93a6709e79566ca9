#include "core/parallel_chunks.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace pulx {

namespace {

constexpr int kMaxThreads = 4;

// Rounds a worker looks again for a new split before it sleeps: the calls
// of a fit come in quick succession, and a worker still awake takes its
// chunk without the cost of a wake-up.
constexpr int kWorkerSpins = 2000;
// Rounds the caller looks at the chunks still running before it sleeps.
constexpr int kCallerSpins = 20000;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The workers, started once on the first split that needs them and kept
// for the run.  A split publishes its chunks in `ticket`, which packs the
// split's serial number (bits 16 and up), its chunk count (bits 8-15) and
// the next chunk to hand out (bits 0-7).  Chunks are claimed one at a time
// by compare-and-swap, by the workers and by the caller alike: the caller
// takes every chunk no worker has reached, so a split never waits for a
// worker the system has not scheduled, and a worker that wakes after its
// split is over finds another serial number and claims nothing.  Who runs a
// chunk never changes its bounds: the bits are those of one loop.
struct Pool {
  std::mutex call;  // one split at a time uses the workers
  std::atomic<std::uint64_t> ticket{0};
  std::atomic<std::uint32_t> wake{0};  // bumped at every split; sleeping workers wait on it
  std::atomic<int> done{0};            // chunks of the split in hand that have ended
  std::uint64_t serial = 0;
  int workers = 0;
  // The split in hand: written before its ticket is published and left
  // alone until every one of its chunks has ended.
  const std::function<void(int, int)>* fn = nullptr;
  int first = 0;
  long long count = 0;
  int chunks = 0;
  std::array<std::exception_ptr, kMaxThreads> failed{};
};

// The pool lives to the end of the process: its workers sleep, with every
// signal blocked, and end with it.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

thread_local bool in_worker = false;

int bound(const Pool& p, int c) { return static_cast<int>(p.first + p.count * c / p.chunks); }

// Runs chunk c of the split in hand and counts it done.
void run_chunk(Pool& p, int c) {
  try {
    (*p.fn)(bound(p, c), bound(p, c + 1) - 1);
  } catch (...) {
    p.failed[static_cast<std::size_t>(c)] = std::current_exception();
  }
  if (p.done.fetch_add(1, std::memory_order_acq_rel) + 1 == p.chunks) p.done.notify_all();
}

// Claims and runs chunks of the split published in t while any is left.
// Returns the ticket last seen.
std::uint64_t claim_chunks(Pool& p, std::uint64_t t) {
  for (;;) {
    const int chunks = static_cast<int>((t >> 8) & 0xff), next = static_cast<int>(t & 0xff);
    if (next >= chunks) return t;
    if (p.ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      run_chunk(p, next);
      t = p.ticket.load(std::memory_order_acquire);
    }
  }
}

void worker_loop(Pool& p) {
  in_worker = true;
  for (;;) {
    const std::uint32_t w = p.wake.load(std::memory_order_acquire);
    const std::uint64_t t = claim_chunks(p, p.ticket.load(std::memory_order_acquire));
    bool fresh = false;
    for (int i = 0; i < kWorkerSpins && !fresh; ++i) {
      cpu_relax();
      fresh = p.ticket.load(std::memory_order_relaxed) != t;
    }
    if (!fresh) p.wake.wait(w, std::memory_order_acquire);
  }
}

// Starts the workers a split of `want` threads lacks (the caller being one
// of them); a thread the system refuses leaves the pool smaller, and its
// chunks are run by whoever is there.
void start_workers(Pool& p, int want) {
  if (p.workers >= want - 1) return;
  // Signals go to the program's own thread: a worker never runs a handler,
  // and a signal the caller blocks for a while stays blocked process-wide.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    for (; p.workers < want - 1; ++p.workers) std::thread(worker_loop, std::ref(p)).detach();
  } catch (...) {
    // No thread to be had: fewer workers.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// One chunk after the other on the caller's thread.
void run_serially(int first, long long count, int chunks, const std::function<void(int, int)>& fn) {
  std::exception_ptr failed;
  for (int c = 0; c < chunks; ++c) {
    try {
      fn(static_cast<int>(first + count * c / chunks), static_cast<int>(first + count * (c + 1) / chunks) - 1);
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace

int chunk_threads() {
  static const int n = [] {
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(std::min(static_cast<unsigned>(kMaxThreads), hw));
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
  Pool& p = pool();
  // A split started inside a chunk, or while another thread's split holds
  // the workers, runs its chunks here, one after the other.
  std::unique_lock<std::mutex> lock(p.call, std::defer_lock);
  if (in_worker || !lock.try_lock()) {
    run_serially(first, count, chunks, fn);
    return;
  }
  start_workers(p, chunks);
  p.fn = &fn;
  p.first = first;
  p.count = count;
  p.chunks = chunks;
  p.failed.fill(nullptr);
  p.done.store(0, std::memory_order_relaxed);
  ++p.serial;
  p.ticket.store(p.serial << 16 | static_cast<std::uint64_t>(chunks) << 8, std::memory_order_release);
  p.wake.fetch_add(1, std::memory_order_release);
  p.wake.notify_all();
  claim_chunks(p, p.ticket.load(std::memory_order_acquire));
  int d = p.done.load(std::memory_order_acquire);
  for (int i = 0; i < kCallerSpins && d != chunks; ++i) {
    cpu_relax();
    d = p.done.load(std::memory_order_acquire);
  }
  while (d != chunks) {
    p.done.wait(d, std::memory_order_acquire);
    d = p.done.load(std::memory_order_acquire);
  }
  p.fn = nullptr;
  for (const auto& e : p.failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace pulx
