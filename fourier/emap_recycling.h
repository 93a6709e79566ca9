// The E-map recycling after phasing: electron density modification hands
// it its improved phases; the map's peaks become a trial structure that
// cycles of peak search and structure factors (`sftryy_emap`) improve, and
// a final stage gives species by height, occupancies and B values.
#pragma once

#include <vector>

#include "fourier/edm_blocks.h"

namespace pulx {

// The schedule builders (K: the EDM call number).  `n_atoms` the expected
// atoms in the asymmetric unit, `n0` the phased reflections at EDM entry,
// `n_ref` all reflections.
void emap_schedule_edm(int k, float n_atoms, int n0, int n_ref);
void emap_schedule_small(int k, int n0);
void emap_schedule_general(int k, float n_atoms);
// The schedule of EDM call k: the general one unless EDM has entered, then
// the EDM one for n_atoms above 2, else the small one; the slot after the
// last cycle repeats the last reflection count, and cycle 1 asks for at
// most half of the n_ref reflections.
void build_emap_schedule(int k, float n_atoms, int n0, int n_ref);

// The reflection choices of a cycle (j 1-based; count in and out).
void keep_top_weights(int j, int count, EdmArrays& a);
void sceltaref(int j, int& count, EdmArrays& a);
void drop_weak_weights(int& count, EdmArrays& a);

// The kernel: structure factors of the coded atoms (codes are bare species
// numbers) for the pattern reflections that have an E partner, sharing of
// the group intensities, R(f) into recycling.emap_r, and new E-map
// coefficients and weights in the E arrays.  status -1 on failure.
// heavy_mode 2: normal; otherwise every atom scatters as the last species
// with whole-degree phase angles.  table[0] receives sum|Fc| / sum U Fo.
void sftryy_emap(int& status, int cycle, int& n_cycles, int count, std::vector<float>& table, EdmArrays& a,
                 int heavy_mode);
void sftryy_emap_final(int& status, int cycle, int& n_cycles, int count, std::vector<float>& table, EdmArrays& a);

// One recycling cycle and one final-stage step around the kernel; false
// when the kernel failed.
bool emap_recycle_step(int j, int count, EdmArrays& a);
bool emap_final_step(int j, int count, EdmArrays& a);

// Matches the previous model (second snapshot) to the current peaks:
// positions and B of the old atoms, the B Z-scaled for a changed species.
void transfer_old_model();

// Special positions with occupancy 1/m and B values by species.
void recycle_peak_cleanup();

// The whole recycling for EDM call k; status negative on failure.
void emap_fourier_recycling(EdmArrays& a, int& count, int& status, int k);

}  // namespace pulx
