// The routines of the stage's later layers that the phase set-up calls:
// the profile kernels of the four profile codes, the background curve,
// the agreement indices, the starting limit checks, the structure R values,
// the restraint set-up of a phase and the saving of the previous
// parameters.  Each is reached through `rietservices`, which the layer
// that builds it fills (install_rietveld_services in that layer); a call
// whose routine is not installed reports "... is not available in this
// build" as an error and counts itself in `missing_calls`, so that the
// stage can end in error instead of going on with a pattern that was never
// computed.  Tests install doubles here to drive the set-up's own wiring.
#pragma once

#include <array>
#include <functional>

namespace pulx {

struct RietveldServices {
  // [code] for the profile codes 1-4 (element 0 unused): the unscaled
  // profile of the phase into riet_phase_profile.
  std::array<std::function<void(int phase)>, 5> profile_kernel;
  std::function<void()> background_curve;           // calc_background_curve
  std::function<void(int n_refined)> agreement;     // compute_agreement_indices
  std::function<void(int phase)> starting_fwhm_check;   // check_starting_fwhm
  std::function<void(int phase)> starting_shape_check;  // check_starting_shape
  std::function<void()> structure_r_values;         // structure_r_values
  std::function<void(int phase)> restraint_setup;   // restraints and shift restrictions
  std::function<void()> save_previous_parameters;   // save_previous_parameters
  int missing_calls = 0;
};
extern RietveldServices rietservices;
void reset_rietveld_services();  // every routine uninstalled, the count at 0

// Installs the computations this library builds: the four profile kernels,
// the background curve, the agreement indices, the starting limit checks
// and the structure R values.  The restraint set-up and the saving of the
// previous parameters stay as they are.
void install_rietveld_computations();

// The calls of the set-up.  run_profile_kernel picks the kernel by the
// phase's profile code.
void run_profile_kernel(int phase);
void run_background_curve();
void run_agreement_indices(int n_refined);
void run_starting_checks(int phase);
void run_structure_r_values();
void run_restraint_setup(int phase);
void run_save_previous_parameters();

}  // namespace pulx
