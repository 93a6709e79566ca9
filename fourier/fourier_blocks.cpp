/*
 * Defines the two shared Fourier blocks and resets them to defaults.
 */
#include "fourier/fourier_blocks.h"

namespace pulx {

FourDir fourdir;
MapSearchSym mapsearch;

void reset_fourdir() { fourdir = FourDir{}; }
void reset_mapsearch() { mapsearch = MapSearchSym{}; }

}  // namespace pulx
