// Listings of the profile fitting: the function line of each trial, the
// interval banners, the table of agreement indices cycle by cycle, the
// completion lines, the summary table, the standard-peak report with the
// intervals box, and the table of refined parameters.
//
// Each routine checks its own conditions (quiet, listing enabled, verbose,
// switches) and writes nothing when they do not hold.
#pragma once

namespace pulx {

// "A Gaussian function will be used" (or "... has been selected" for the
// single re-run after a function trial).
void list_function_line();
// Banner of the entry at the start of each function trial.
void list_interval_banner(int entry);
// Cycles 1..cycles of the entry in blocks of five: R-prof, Rp', R-profw
// and, with reference moduli, R-effe.
void list_cycle_table(int entry, int cycles);
// "  *** The profile fitting for ... has been completed  ***" with
// R-profile and RW-profile.
void list_completion_lines(int entry);
// After the table of the full pattern: its R-profile and weighted
// R-profile against the counts as read ("Rp, Rwp against the observed
// pattern"), the figures to quote for the fit.
void list_observed_agreement();
// "The agreement rose: the fit of cycle N has been restored", when the
// driver puts a fit back to its last good cycle.
void list_restored_cycle(int cycle);
// Summary of all entries when the listing is not verbose.
void list_fit_summary();
// Standard-peak report and the intervals box, after entry 1.
void list_standard_peak_report(float initial_width);
// Starting and refined values of the parameters of the entry.
void list_parameter_table(int entry);

}  // namespace pulx
