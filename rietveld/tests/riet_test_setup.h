// In-process set-ups of the Rietveld tests: a crystal (space group, cell,
// content) put into the program's blocks through the model test kit, and
// a phase 1 made of given reflections and atoms.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace pulx::rtest {

struct PhaseAtom {
  std::string element;  // symbol of the content
  double x, y, z, b, occupancy;
  double height = 10.0;
};

// The space group, cell and content into symblock, cellmet, specmet and
// `species` (list 3 read from the build's data folder); the Rietveld
// blocks, work arrays and services reset.  False with a message.
bool set_up_crystal(const std::string& symbol, const std::array<double, 6>& cell,
                    const std::vector<std::pair<std::string, int>>& content, int neutron, std::string& error);

// Phase 1 of the crystal with these reflections (multiplicity 1) and
// atoms: the blocks, RIETNEW allocated, the phase cell and positions
// (set_phase_cell), the species and atoms in the phase and the atom list.
void make_phase(const std::vector<std::array<int, 3>>& hkl, const std::vector<PhaseAtom>& atoms,
                double wavelength = 1.5406, int npts = 10);

// The species number (1-based, list-3 order) of an element symbol, 0 when absent.
int species_number(const std::string& element);

// The build's data folder and a fresh scratch folder for this test.
std::string data_dir();
std::string scratch_dir(const std::string& name);

}  // namespace pulx::rtest
