// The indexing trial store and `trialsol`: the results of the runs of one
// indexing series.  Only the indexing stage writes them; the %data stage
// resets them (the indexing library registers that reset with
// register_data_reset), so that a series starts with trial index T = 1.
//
// Every six-value cell here is kept in the indexing order a, alpha, b,
// beta, c, gamma (Angstrom and degrees); listings and the project store use
// a, b, c, alpha, beta, gamma.  Arrays are indexed from 1 (element 0 spare).
#pragma once

#include <array>
#include <cstdint>

namespace pulx {

inline constexpr int kTrialStoreTrials = 22;     // trials the store holds (a series uses 19)
inline constexpr int kTrialStoreCells = 10;      // solutions per trial
inline constexpr int kTrialStoreSolutions = 20;  // per-solution arrays of the current run
inline constexpr std::int32_t kEmptyFigure = -9999;

// The trial store, a member of `idxpeaks` (values in brackets are those a
// %data section resets to).  The miss counter is `idxpeaks.miss_count`; the
// best figure so far is `datahdr.best_index_merit` [-99999].
struct IndexingTrialStore {
  template <class T, int N>
  using Arr = std::array<T, N + 1>;
  std::int32_t trial = 1;                            // T, the run within the series [1]
  Arr<std::int32_t, kTrialStoreTrials> solutions{};  // NC(T), cells found in run T [0]
  Arr<float, kTrialStoreTrials> shift{};             // S(T), theta-zero shift (degrees of theta)
  // M'(20) of solution j of run T: figure[T][j] [-9999].
  Arr<Arr<std::int32_t, kTrialStoreCells>, kTrialStoreTrials> figure;
  // Direct cell of solution j of run T, indexing order: cell[T][v][j], v = 1..6.
  Arr<Arr<Arr<float, kTrialStoreCells>, 6>, kTrialStoreTrials> cell{};
  Arr<std::int32_t, kTrialStoreTrials> best_figure;  // best M'(20) per trial [-9999]
  // The cell chosen for run T and refined by the cell refinement (indexing
  // order) [0].
  Arr<std::array<float, 6>, kTrialStoreTrials> start_cell{};
  std::int32_t run_counter = 1;                      // %nkaldo runs since %data [1]
  // Per solution of the current run [0].
  Arr<float, kTrialStoreSolutions> volume{};
  Arr<std::int32_t, kTrialStoreSolutions> observed{};
  Arr<std::int32_t, kTrialStoreSolutions> calculated{};
  Arr<std::int32_t, kTrialStoreTrials> unindexed{};

  IndexingTrialStore() {
    for (auto& row : figure) row.fill(kEmptyFigure);
    best_figure.fill(kEmptyFigure);
  }
};

// `trialsol`: the refined cells of each trial, 3 slots per trial: slot 1
// the cell chosen for the trial, slots 2 and 3 the other good cells of the
// trial, refined as well.  Empty slots: M'(20) and M(20) -9999, shift 0,
// cell -99999.0, NIX 9999.  The lattice letter, the crystal system (0:
// not known) and the final DT of the refinement let the solution table
// tell cells that give the same lines.
inline constexpr int kTrialSolTrials = 20;
inline constexpr int kTrialSolSlots = 3;
struct TrialSolSlot {
  std::int32_t mprime20 = kEmptyFigure;
  std::int32_t m20 = kEmptyFigure;
  float shift = 0.0f;                   // degrees of 2-theta
  std::array<float, 6> cell{-99999.0f, -99999.0f, -99999.0f, -99999.0f, -99999.0f, -99999.0f};
  std::int32_t nix = 9999;              // unindexed observed lines
  char lattice = 'P';                   // P, A, B, C, I, F, R
  std::int32_t system = 0;              // crystal-system code of the refinement, 0 not known
  float dt = 0.0f;                      // degrees of 2-theta
};
struct TrialSol {
  // slot[s][t]: slot s (1..3) of trial t (1..20).
  std::array<std::array<TrialSolSlot, kTrialSolTrials + 1>, kTrialSolSlots + 1> slot{};
};
extern TrialSol trialsol;
void reset_trialsol();

// What a %data section resets: the trial store of `idxpeaks` (T = 1, run
// counter 1, figures -9999), its miss counter, and `trialsol`.
void reset_indexing_trials();

}  // namespace pulx
