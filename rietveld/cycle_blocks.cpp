#include "rietveld/cycle_blocks.h"

namespace pulx {

RietCycle rietcycle;
RietSaved rietsaved;
CoupledCoords coupledcoords;
UsedBGroups used_b_groups;
RestrWork restrwork;

void reset_refinement_blocks() {
  rietcycle = RietCycle{};
  rietsaved = RietSaved{};
  coupledcoords = CoupledCoords{};
  used_b_groups = UsedBGroups{};
  restrwork = RestrWork{};
}

}  // namespace pulx
