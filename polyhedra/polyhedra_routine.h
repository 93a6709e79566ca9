// The %polyedra stage (command code 16): the located cations of the model
// linked, bridged and surrounded by tetrahedra and octahedra of oxygen
// many times over with random turns, every feasible model rated by the
// profile figure of merit, the ten best listed and the best left as the
// current model.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "polyhedra/polyhedra_blocks.h"

namespace pulx {

// `solstore`: the candidate models of a run with bridge requests, 150
// slots laid out as those of `polysol` (fom included), their count, and
// the saved tetrahedron, octahedron and atom counts of the starting model
// and the number of pattern points.
struct SolStore {
  std::array<PolySlot, kPolySlots + 1> slot{};
  int count = 0;
  int saved_ntetra = 0, saved_nocta = 0, saved_natom = 0, saved_npoints = 0;
};
extern SolStore solstore;
void reset_solstore();

// The stage: status 0 when it ends normally, -1 on every error and when no
// model results.  Every path frees the pattern arrays (Conteggi,
// CalcProfile, Calcfig) and the Tenta tables and puts `npoints` back.
void polyhedra_routine(int& status);
// The same with the directive lines given (tests; null reads the command's).
void polyhedra_routine(int& status, const std::vector<std::string>* lines);

// The order of k configurations by ascending figure of merit (fom[1..k];
// fom[0] unused): repeated selection of the lowest, the first of equal
// values winning, a chosen value set to 1.0E11 and never chosen again
// (also when it was 1.0E11 or more already).  Returns slot numbers.
std::vector<int> rank_configurations(std::vector<float> fom, int k);

// The stage's score: the figure of merit of the last model kept.
float polyhedra_score();

// Puts %polyedra into the stage table.
void register_polyhedra_stage();

}  // namespace pulx
