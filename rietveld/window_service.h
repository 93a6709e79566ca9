// The Rietveld window as the stage sees it: an installable service, so
// that the stage library stays free of the toolkit.  The interface's
// window library installs `open`; until then (and in every batch run) the
// service is empty and a %rietveld with a display refines as in batch.
#pragma once

#include <functional>
#include <string>

namespace pulx {

struct RietveldWindowService {
  // Opens the "Rietveld Refinement" window on `rietpar` with the label
  // list (the atom labels of phase 1, then the space-group symbol, each
  // ended by "@") and the atom count; returns once the window is closed,
  // that is after end_rietveld_session has run.
  std::function<void(const std::string& labels, int n_atoms)> open;
};
RietveldWindowService& rietveld_window_service();
void reset_rietveld_window_service();

// The label list of `guitext` (entries 1..n + 1) handed to the service;
// false when no window is installed.
bool open_rietveld_window(int n_atoms);

// The background function of the window's "Modify Function" dialog: with
// mode 1 the coefficients are fitted to the background points (their
// number chosen by the fit when `rietglob.background_mode` is 1), with 0
// the background is evaluated from the coefficients as they are; then the
// agreement is recomputed and shown in the status line.
void fit_rietveld_background(int mode);

}  // namespace pulx
