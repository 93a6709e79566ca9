// The new peaks of a difference map made during the Rietveld stage: the
// previous model's atoms paired with the nearest new peaks, matched peaks
// taking the old atom's position, occupancy and (same species) B, and the
// result kept as the model.  And the removal of the text-file viewer.
#pragma once

namespace pulx {

// limit: the largest number of atoms the new model may keep.  The new
// peaks are atoms 1..natom() of the atom list; the previous model is
// atomlist2 1..rietveldpeaks.previous_atoms (fourier/rietveld_peaks_hook.h).
void match_new_peaks(int limit);

// Installs match_new_peaks as the map routine's hand-over, taken while the
// Rietveld Fourier switch is on.
void install_rietveld_peak_matching();

// Gateway operation 5 (destroy the viewer window); nothing without a
// display.
void close_file_viewer();

}  // namespace pulx
