// Test set-up of the direct-space moves and import: the simulated P 21/c
// pattern of tools/oracles/profile_chi_fixture.py with its two species and
// four atoms, in its cell (7.1, 9.3, 6.2 A, beta 104), with the program's
// own profile tables, so that the figures of merit are real.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "dspace/annealing_state.h"
#include "dspace/cheshire_cell.h"
#include "dspace/figure_of_merit.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/search_state.h"
#include "dspace/tests/profile_chi_oracle.h"
#include "dspace/tests/zmatrix_test_setup.h"
#include "extraction/extraction_blocks.h"
#include "labelling/cluster_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/special_positions.h"

namespace pulx::searchtest {

inline constexpr std::array<float, 6> kOracleCell = {7.1f, 9.3f, 6.2f, 90.0f, 104.0f, 90.0f};

// Every block the moves and the import read, back to its start.
inline void reset_search_blocks() {
  zmtest::reset_all();
  reset_module_arrays();
  reset_profile_tables();
  reset_pattern_blocks();
  reset_extraction_blocks();
  reset_species();
  reset_annealing_state();
  reset_search_state();
  reset_sdirsw();
  reset_fomorigin();
  reset_cheshire();
  reset_cluster_blocks();
  ensure_sine_table();
}

// The oracle's pattern, reflections, species (C, O: atomic numbers 6 and 8,
// radii 0.77 and 0.73) and four atoms, the tables prepared (mode 1).
inline void oracle_tables() {
  const test::Oracle o = test::read_oracle();
  test::load_profile_chi_oracle(o);
  zmtest::set_cell(kOracleCell, "p 21/c");
  species.species_code_divisor = 100;
  const char* symbols[2] = {"c   ", "o   "};
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 4; ++k) species.species_symbol[s][k] = symbols[s][k];
    species.atomic_number[s] = s == 0 ? 6 : 8;
    species.species_radius[s] = s == 0 ? 0.77f : 0.73f;
    species.n_in_cell[s] = s == 0 ? 8 : 8;
  }
  ASSERT_EQ(prepare_profile_tables(1), 0);
}

// Cartesian position of atom i (double).
inline zmtest::V3 cart(int i) { return zmtest::cart(i); }

// The largest change of an intra-model distance (A) of atoms 1..n from the
// Cartesian positions `before`.
inline double distance_change(const std::vector<zmtest::V3>& before, int n) {
  double worst = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j)
      worst = std::max(worst, std::fabs(zmtest::dist(cart(i), cart(j)) -
                                        zmtest::dist(before[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(j)])));
  return worst;
}
inline std::vector<zmtest::V3> cartesians(int n) {
  std::vector<zmtest::V3> c(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) c[static_cast<std::size_t>(i)] = cart(i);
  return c;
}

}  // namespace pulx::searchtest
