// Test kit of the structure model: a project store holding a model as the
// map stages leave it (cell, space group, content, the atoms with their B
// and occupancies, bonds, restraints, the model R and cycle counts in the
// coordinates list), written through the store's own routines, so that
// the %menu stage and the viewer's model can be tested without the
// Fourier and labelling stages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pulx::testkit {

struct ModelAtom {
  int species = 1;  // 1..8 in list-3 order, 0 a peak, 9 no element symbol
  double x = 0, y = 0, z = 0;
  double occupancy = 1.0;
  double b = 4.0;
  int negative = 0;  // 1: the code is stored negative (a marked atom)
};

struct ModelFixture {
  std::string title = "menu5 model";  // the job title the store is created with
  std::array<double, 6> cell{5, 6, 7, 90, 100, 90};
  std::string symbol = "p 21/c";
  std::vector<std::pair<std::string, int>> content{{"c", 12}, {"o", 8}};
  int neutron = 0;
  double wavelength = 0.71073;  // list-7 head word 30; 0 stores no list 7
  double overall_b = 3.0;       // list-7 head word 18
  std::vector<ModelAtom> atoms;
  std::vector<std::array<int, 3>> bonds;  // atom i, atom j, type
  std::vector<float> restraints;          // restraint table words (from word 1)
  int restraint_count = 0;
  double model_r = 0.0;  // a fraction
  int model_cycle = 0;
  int emap_cycle = 0;
  bool store_model = true;  // false: no coordinates list
  // Random-partition trial words of list 6 (trial, trials); 0 0 stores no list 6.
  int trial = 0, trials = 0;
};

// The five-atom model of the %menu tests: cell 5 6 7 90 100 90, p 21/c,
// C 12 O 8, atoms of species 1, 1, 2, 1, 2 with B 4, the fourth of
// occupancy 0.5.
ModelFixture menu5_fixture();

// Writes a new project store at `store_path` (the data folder gives
// Pulvixan.xen and Pulvixan.spg) and closes it.  False with a message.
bool write_model_store(const ModelFixture& fx, const std::string& store_path, const std::string& data_dir,
                       std::string& error);

// Puts the fixture's crystal data and atoms into the program's blocks
// (no store needed), for in-process tests of the writers.
bool set_up_model(const ModelFixture& fx, const std::string& data_dir, std::string& error);

std::vector<std::uint8_t> file_bytes(const std::string& path);

}  // namespace pulx::testkit
