// From map peaks to a reported structure: species by height, the OUTPUT
// SECTION of the stage and the atom table with its special positions.
#pragma once

#include <vector>

namespace pulx {

// Gives the first n peaks a species from the cell content, heaviest first,
// by height and by the atoms of each species still to place.  `weights`
// gets the atomic number (X-ray) or |scattering length| (neutron) per
// species.
void assign_species_by_height(int n, std::vector<float>& weights);

// Whole-cell mode for the next interpretation: cluster recognition expands
// the peaks to every symmetry copy in the cell first.
void request_whole_cell();
// Whole-cell mode off and no block of copies in force.
void end_whole_cell_mode();

// Cluster recognition of the Fourier stage's peak list (atoms 1 ..
// cluster_atom_count, which the caller sets).  With whole-cell mode on,
// `Maincl` interprets every symmetry copy of the peaks, so that a fragment
// that crosses a symmetry element appears whole in its listings and in its
// fragment statistics; the model the stage goes on with is the asymmetric
// unit again: each peak is represented by one of its copies (the first met
// walking the fragments from the largest along their bonds, else the first
// of its block) and takes that copy's species, fragment, position and
// height, with the bonds between two such copies.  The copies' fragment
// statistics, bond distances and parent peaks stay for the bond-link
// figure of merit.
// Returns the status of `Maincl`.
int fourier_cluster_recognition(int mode, int level);

// mode 0: interprets a fresh peak list (species by height, cluster
// recognition) and lists it; mode 1 lists an interpreted model.  Returns
// the status of cluster recognition (0, or -1 with its message).
int structure_listing(int mode);

// Step B of the recycling: the atoms of the previous model (atomlist2,
// loaded from the second snapshot at cycle index 11) carried over to the
// current peaks: each old atom with a code gives its position to the
// nearest unmatched current atom with a code within 0.6 A over all
// symmetry images, and its B when the species agree (default B
// otherwise).  old_count: the old atoms to use (set from the snapshot at
// cycle 11).  Returns -1 when the snapshot cannot be read.
int transfer_old_model_b(int cycle_index, int& old_count);

// Keeps atoms 1..n of the atom list (the model a step-B cycle has just
// refined: codes, positions, heights, occupancies, B and labels) as the old
// model of the next cycle; returns the number kept (at most 200).
int keep_old_model(int n);

// Pairs atoms 1..old_count of the previous model (atomlist2) with the
// atoms of the new one: each old atom in turn takes the nearest unmatched
// new atom with a species code within 0.6 A over all symmetry equivalents,
// and that atom moves to the old coordinates.  Returns the new atom of
// each old one (1-based, 0 for none).
std::vector<int> match_old_model_atoms(int old_count);

}  // namespace pulx
