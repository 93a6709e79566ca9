// The map side of the Patterson stage: its map set-up, the Patterson map
// of the current coefficients with its peaks, and the peak interpretation
// of the inverse transform, installed into the stage's services.
#pragma once

namespace pulx {

// Installs the map set-up, the map and its peaks and the peaks of the
// modified map into `patterson_map_services`, and the peak interpretation
// into `inverse_map_services`.
void install_patterson_map_side();

}  // namespace pulx
