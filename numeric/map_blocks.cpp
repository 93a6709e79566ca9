/*
 * Defines the one shared instance of each map-stage block and returns them to the defaults written
 * in their structs.
 */
#include "numeric/map_blocks.h"

namespace pulx {

MapGrid mapgrid;
MapSect mapsect;
SectionLayout section_layout;
FftSym fftsym;
EdmStat edmstat;
FourOpts fouropts;
std::vector<std::int32_t> hkl_index_table;
std::vector<float> inverse_amplitudes;

void reset_mapgrid() { mapgrid = MapGrid{}; }
void reset_mapsect() { mapsect = MapSect{}; }
void reset_section_layout() { section_layout = SectionLayout{}; }
void reset_fftsym() { fftsym = FftSym{}; }
void reset_edmstat() { edmstat = EdmStat{}; }
void reset_fouropts() { fouropts = FourOpts{}; }

void reset_map_blocks() {
  reset_mapgrid();
  reset_mapsect();
  reset_section_layout();
  reset_fftsym();
  reset_edmstat();
  reset_fouropts();
  // Both tables are left empty, so they must be sized again before an entry is used.
  hkl_index_table.clear();
  inverse_amplitudes.clear();
}

}  // namespace pulx
