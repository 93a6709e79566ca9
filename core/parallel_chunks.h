// Work split into contiguous chunks run side by side on a few threads.
// Each chunk is a range of indices [first, last] that the caller's
// function handles as it would in one loop, so a computation whose every
// output is written by one chunk only gives the same bits whatever the
// number of threads: the listing is the same on every run and machine.
#pragma once

#include <functional>

namespace pulx {

// Threads a split may use (the caller's among them): at most 4, at most
// the machine's processors; 1 runs everything on the caller's thread.
int chunk_threads();

// Calls fn(a, b) over contiguous chunks [a, b] covering [first, last] in
// order, at most chunk_threads() of them and none shorter than min_chunk
// indices (one chunk, on the caller's thread, when the range is short).
// Returns when every chunk is done; an exception thrown by a chunk is
// rethrown here (the first chunk's first).
void parallel_chunks(int first, int last, int min_chunk, const std::function<void(int, int)>& fn);

}  // namespace pulx
