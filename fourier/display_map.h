// Display maps: a Fourier map of the current structure model against the
// extracted intensities (Fo, 2Fo - Fc or Fo - Fc coefficients, phases of
// the model), searched for new peaks that are matched against the model
// and offered to the user in the viewer.  The Fourier Synthesis dialog
// calls `fourier_dialog_map`; the Rietveld stage's automatic cycle calls
// `MAKEMAP` with its own settings and takes the peaks through
// fourier/rietveld_peaks_hook.h.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "store/atom_model.h"

namespace pulx {

// The record of the Fourier Synthesis dialog: map type (1 Fo, 2 2Fo - Fc,
// 3 Fo - Fc), peaks wanted, weights (0/1) and the reflection selection
// (1 by Fo, 2 by weight, otherwise two-theta order).
struct FourierDialogRecord {
  int map_type = 2;
  int peaks = 5;
  int weights = 0;
  int selection = 0;
};

// What a display map leaves beside the atom list: the model as it was
// before the search (the new-peaks view reads it), the new peaks offered
// and kept, the map kind (-3 after a difference map: heights on a
// relative scale).
struct DisplayMapState {
  int model_atoms = 0;
  std::vector<std::array<float, 5>> coord;  // 1-based, entry 0 unused
  std::vector<std::int32_t> code, serial, disp;
  std::vector<AtomLabel> label;
  int new_peaks = 0;
  int map_kind = 0;
  int used_reflections = 0;
  // The peaks offered in the choice dialog (x, y, z, height, occupancy),
  // in their order, as accept_new_peaks placed them before the dialog.
  std::vector<std::array<float, 5>> offered;
};
extern DisplayMapState displaymap;
void reset_displaymap();

// The interface side of the new-peak step: the toolbar for new Fourier
// peaks (name "four") and the redraw of the structure.  Empty members do
// nothing (batch, tests without a viewer).
struct DisplayMapHooks {
  std::function<void(const std::string& name)> show_toolbar;
  std::function<void()> redraw;
};
DisplayMapHooks& displaymap_hooks();

// The grid of `mapgrid` for a display map: 1/3 A steps, at least
// 2 hmax + 1 points, z even, only the prime factors 2, 3 and 5.
void map_grid_sizes();

// Cell, symmetry, grid and peak-search settings of a display map.
void makemap_setup();

// The model's calculated amplitudes and phases of the N reflections of
// `recycling.refl`, scaled as if the model filled the cell content.
// Returns 0, or -1 when no model atom has a species (nothing is scaled).
int makemap_calc_amplitudes(int n_reflections);

// The map itself (every argument by reference; type and selection are 0
// on return).  Returns 0, or -1 when the map could not be made (the
// reason said).
int MAKEMAP(int& type, int& peaks, int& weights, int& selection, float& percent);

// Matches the peaks of the search (atoms model_atoms + 1 .. model_atoms +
// found of the atom list) against the saved model, lists them and offers
// them.  peaks: in the number wanted, out the number kept; status -1 when
// none was new.
void accept_new_peaks(int& peaks, int& status);

// True when a project store is open; otherwise the error box "No project
// is open: a Fourier map needs a project with extracted intensities".
bool project_open_for_map();

// The Fourier Synthesis dialog's Go (refused without a project): set-up and MAKEMAP with copies of the
// record's fields and 100 percent of the reflections.
int fourier_dialog_map(const FourierDialogRecord& record);

}  // namespace pulx
