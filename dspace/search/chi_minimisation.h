// The chi minimisation over couples: an imported model is placed on the
// map peaks (the previous model) by associating its chains of three and
// stars of four bonded atoms with those of the map.  For every map
// multiplet, every model multiplet of the same kind and every order of the
// model multiplet's outer atoms, the model is moved so that the centroids
// coincide, turned by a random search to bring the multiplets together,
// scored by model_fom and refined by anneal_internal; the best association
// is left in the atom list.
//
// Atom numbers: model atoms 1..n (the imported atoms, n = slot 1 of
// `model_atoms`), map atoms p = 1..nprev for atom-list entry n + p.
#pragma once

#include <array>

#include "dspace/search/search_state.h"

namespace pulx {

inline constexpr int kMaxMultiplets = 100;  // per size and side
inline constexpr int kMultipletSlots = 10;  // atoms of a multiplet
inline constexpr int kMultipletSizes = 10;

// One side of `multiplets`: per size s (1..10) the count, the atoms of
// each multiplet (chains: position 2 the shared atom, 1 and 3 the ends;
// stars: position 1 the centre, 2-4 the neighbours) and the kind (1 chain,
// 2 star).
struct MultipletSide {
  std::array<int, kMultipletSizes + 1> count{};
  std::array<std::array<std::array<int, kMultipletSlots + 1>, kMaxMultiplets + 1>, kMultipletSizes + 1> atom{};
  std::array<std::array<int, kMaxMultiplets + 1>, kMultipletSizes + 1> kind{};
};
struct Multiplets {
  MultipletSide map, model;
};
extern Multiplets multiplets;

// The orders tried for a model multiplet by size and kind: 2 for a chain
// of three, 6 for a star of four.  The link mode tries only the given order
// for its own call.
int multiplet_orders(int size, int kind);

// The third and fourth link pairs (model atom 3, target 3, model atom 4,
// target 4; atom-list numbers, 0 when absent), written by the annealing.
struct LinkPairs {
  std::array<int, 4> atom{};
};
extern LinkPairs linkpairs;

// `couples` from the bonds of both models, or from distances when a side
// has none; a Cheshire domain of zeros keeps one couple a side.  More than
// 100 on a side: the first 100, with " Only the first 100 couples are
// used".
void build_couples();
// Couples of atoms 0.5 to 2.0 A apart (nearest lattice image), with their
// listings and the warning that no bonds were found.
void map_couples_by_distance();
void model_couples_by_distance();
// Chains (size 3) or stars (size 4) of the map or of the model; the model
// builder makes nothing of a size the map lacks.
void build_map_multiplets(int size);
void build_model_multiplets(int size);
// Reorders model multiplet m in place (order p of 1..6 from the order the
// previous call left; for size 3 order 2 exchanges the ends).
void permute_model_multiplet(int size, int m, int p);
// The model translated so that the centroids of model multiplet m and map
// multiplet k coincide (from `positions`); the linked pairs and the centre
// of `linkset`; the centred Cartesian positions of the combined model.
void superpose_multiplets(int size, int k, int m, const Configuration& positions);
// 1000 random Euler trials from seed 67543 turning the imported atoms
// about the centre, each from the best set found, to bring model multiplet
// m onto map multiplet k; the result into the atom list.
void orient_model_multiplet(int size, int k, int m);
// The search (automatic mode unless `linkpairs` gives a third pair).
void chimin(const Configuration& positions);
// `multiplets`, `linkpairs` and the centred positions back to their start
// (tests).
void reset_chi_minimisation();

}  // namespace pulx
