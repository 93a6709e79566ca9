// The phase set-up of the Rietveld stage: from the project store to the
// working state of the refinement (starting values, the counts, phase 1's
// cell, symmetry, species and atoms, its reflections taken over from the
// extraction, the special-position and shared-site restrictions, the
// starting scale and the tick marks of the pattern plot), and back (the
// refined cells, atoms and reflections).
//
// Routines with a status set it to 0 on success and -1 on failure (the
// failure reported); every caller returns at once on -1.
//
// The store's words are read through the store's own accessors:
//   list 12 record: 1 2-theta, 2 counts, 3 calculated, 4 corrected
//     2-theta, 5 counts as the extraction read them, 6 background,
//     7 saved 2-theta.  Yobs (columns 2 and 5) is word 5, the corrected
//     2-theta word 4, the background word 6; the zero is (word 1 - word 4)/2
//     of the first record.  The weight column starts at 1.0 (word 7 is a
//     2-theta); the weighting scheme sets it.
//   list 6 record: h, k, l 1-3, intensity |F|^2 8, FWHM 9, 2-theta 10,
//     multiplicity 11, reference code 12, reference value 13, Lp 15.  The
//     range factor of every reflection is the extraction's (`extrset`).
#pragma once

namespace pulx {

// Defaults of every phase slot: switches, profile records from the
// extraction's profile words, P.O. planes, limits.  status 0.
void set_starting_values(int& status);
// Phase 1 from the store: the counts, the cell (list 1), the symmetry
// (list 2), the species (list 3), the atoms of the model snapshot when
// list 15 is stored or the snapshot holds a model, the Rietveld parameters
// list (13) when it is stored, and the reflection count of the extraction
// list (6).
void load_first_phase(int& status);
// The counts list into the Rietveld counts ("No counts in direct access
// file", status -1, before any array is allocated, when it holds none).
void read_rietveld_counts(int& status);
// The extraction list into `xrefl` and phase 1's reflection tables;
// status -1 (reported) when it holds more reflections than the tables.
void load_phase_reflections(int& status);
void starting_profile_from_first_reflection();
void scale_to_observed();
void reset_calculated_pattern();
void recompute_pattern();
// Per phase: the positions from the phase cell, |F|, the Lorentz
// factors, the correction and P.O. columns reset, the relative
// intensities.
void setup_phase_reflections();
void set_phase_cell(int phase);
void relative_intensities(int phase);
// The Lorentz factor of each reflection and line, with the polarisation
// of laboratory X-rays (1 + 0.8 cos^2 2theta; none for neutron and
// synchrotron data), and its theta-derivative into rn_refl7 columns 6
// (alpha1) and 7 (alpha2).
void lorentz_factors(int phase);

// Site restrictions, R(F) table, previous parameters and tick marks.
void prepare_phases();
void find_shared_sites(int phase);
void apply_site_symmetry(int phase);

// Exchange of a phase's model with the current model and the store.
void phase_to_atom_list(int phase);
void phase_to_species(int phase);
void load_phase_species(int phase, int& status);
// The atoms of the model snapshot into the phase; status -1 (reported)
// for a model of more atoms than the refinement flags hold (400).
void load_phase_atoms(int phase, int& status);
void save_phase_atoms(int phase, int& status);
void store_phase_cells(int& status);
// The phase's atom set-up after its atoms are taken from the model.
void phase_model_setup(int phase);
// The atoms of a phase in order of decreasing species, every per-atom
// table of the phase, the labels, serials and bonds with them.
void order_phase_atoms_by_species(int phase);

// The pattern reflection list from all phases, sorted by 2-theta (tick
// marks), and the refined reflections stored back as list 6.  Both stop
// at the last row of `xrefl` and say in the listing how many entries did
// not fit.
void build_reflection_markers();
void store_refined_reflections(int& status);
void print_rf_table();
// 1 keeps the background record and points; any other value puts them
// back, recomputes the background and the agreement and shows Rp, Rwp.
void save_restore_background(int mode);
// The Stop request of the interface (cleared when read); 0 without a
// display.
int stop_requested();

}  // namespace pulx
