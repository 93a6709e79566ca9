// In-process patterns for the tests of the kernels and what is built on
// them: phase 1 of a crystal set up with rtest::set_up_crystal, on a grid
// of points, with every table the kernels read filled through the
// program's own set-up (positions, |F|, Lorentz factors, relative
// intensities) and the library's computations installed in the service
// table.
#pragma once

#include <array>
#include <vector>

#include "rietveld/tests/riet_test_setup.h"

namespace pulx::rtest {

struct Grid {
  double first = 0, step = 0;
  int npts = 0;
};

// The reflections' alpha1 2-theta in the crystal's cell (degrees).
std::vector<double> positions_of(const std::vector<std::array<int, 3>>& hkl, double wavelength = 1.5406);

// Phase 1 on the grid: Conteggi, RIETNEW and GESREF allocated (the
// structure extents the reflections and atoms), flat counts `level`,
// weight 1, background 0, zero 0, profile code `code`, range factor
// `range` and window factor 1 for every reflection, Scale 1, the
// pattern's shape limits of the code.
void make_pattern_phase(const std::vector<std::array<int, 3>>& hkl, const std::vector<PhaseAtom>& atoms,
                        const Grid& grid, int code, double range, double wavelength = 1.5406, double level = 100.0);

// Phases 2 .. phases made copies of phase 1 (its tables, profile record,
// code and limits), every phase active; the counts kept.
void replicate_phase(int phases);

// A grid over the reflections' positions with `margin` degrees each side.
Grid grid_around(const std::vector<double>& positions, double margin, double step);

// Scale x the phase's profile after the zero set-up and its kernel, one
// value per point.
std::vector<double> scaled_profile(int p = 1);

}  // namespace pulx::rtest
