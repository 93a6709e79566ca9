// The large work array `store` (500000 32-bit words) in which the map
// transforms of the Fourier and Patterson stages run.
//
// The project store owns `store`; until the map library is linked to it,
// this adapter holds an array of the same size, so that the transforms and
// their callers already pass it the same way.
#pragma once

namespace pulx {

inline constexpr int kStoreWords = 500000;

struct StoreWorkspace {
  float* words = nullptr;
  int size = 0;
};

StoreWorkspace store_workspace();

}  // namespace pulx
