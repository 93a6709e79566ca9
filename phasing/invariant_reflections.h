// The reflections of the invariants stage: the input read from the
// reflections list, the choice of the strongest and weakest (or following)
// reflections, the super-index and the look-up tables of the searches.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "phasing/invariants_blocks.h"

namespace pulx {

// What the stage reads from the project store: the reflections list (head
// and records, element 0 unused) and the cell content.  `write_head`, when
// bound, rewrites the seed word and the two counts of the list head in the
// store (NREF and NZRO); the in-memory head is updated in any case.
struct InvInput {
  ListHeadValues head;
  std::vector<ListReflection> refl;  // 1..head.n, in list order (descending E)
  int atoms_in_cell = 0;             // cell content, every species
  double lattice_points = 1.0;
  std::function<int(std::int32_t seed, int nref, int nzro)> write_head;
};

// sqrt(L) sum n f^3 / (sum n f^2)^(3/2) over the cell content: the
// concentration scale sigma3 / sigma2^(3/2) of the primitive cell, with f
// the atomic number (X-rays) or the scattering length (neutrons).
double concentration_scale(const std::vector<int>& counts, const std::vector<double>& scattering,
                           double lattice_points);
inline double concentration_scale(const std::vector<int>& counts, const std::vector<int>& atomic_numbers,
                                  double lattice_points) {
  return concentration_scale(counts, std::vector<double>(atomic_numbers.begin(), atomic_numbers.end()),
                             lattice_points);
}

// Index limits and the super-index constants of `invcount` for the
// reflections of the input: the limits are the largest |h|, |k|, |l| of
// the head and of every operator equivalent of every reflection, so the
// super-index of any equivalent is unique.  Returns the maximum super-index.
int set_super_index_limits(const InvInput& in);
std::int32_t super_index(int h, int k, int l);
bool within_limits(int h, int k, int l);

// h R_j for the listed operator j (1-based) of `symblock`.
void rotate_indices(int h, int k, int l, int j, int& hr, int& kr, int& lr);
// NINT(24 h . t_j) mod 24, made non-negative.
int translation_shift(int h, int k, int l, int j);

// Chooses the reflections of the stage (Part of the stage set-up).
//   mode in/out: 0 strongest/weakest, 1 psi-e; -1 when there are no psi-e
//   reflections.  following out: number of following reflections.
// Reads `invopts` (nrtr, nrps, nlar, numk, emin, emax) and writes the
// adjusted values back; fills `invrefl`.  status -1 on an error (the
// message is out).
void setup_invariant_reflections(InvInput& in, int& status, double& suggested, int& mode, int& following);

// Equivalents table and `isr` for strong positions 1..nstrong (triplet
// search form): isr(|s|) = sign(s) (100 i + j), first writer wins.
void build_triplet_tables(int nstrong);
// The P10 form: isr(|s|) = -i for strong positions 1..nrtr (later writes
// win), then INT(100 max(E, 0.01) + 0.05) for every other reflection of
// the list; equivalents repeated up to sign are marked 0.
void build_p10_tables(const InvInput& in, int nstrong);

// Rotated k and l and the shift held in an equivalents word.
inline void unpack_equivalent_word(std::int32_t w, int& kr, int& lr, int& t) {
  t = w % 32;
  const int q = w / 32;
  kr = q / 128 - 64;
  lr = q % 128 - 64;
}

}  // namespace pulx
