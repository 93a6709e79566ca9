// Test kit of the normalisation and the stages after it: a known structure
// (cell, space group, atoms, reflections) read from a fixture file, its
// structure factors computed with the program's own scattering factors,
// and a project store written from it as the extraction would leave it.
//
// Fixture files are written by tools/make_normal_fixture.py (see there for
// the layout); they carry gemmi's structure factors as a cross-check.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx::testkit {

struct FixtureAtom {
  std::string symbol;  // lower case
  double x = 0, y = 0, z = 0;
};

struct FixtureReflection {
  int h = 0, k = 0, l = 0;
  int epsilon = 1;
  int multiplicity = 2;   // h and -h counted apart
  int centric = 0;
  double d = 0, two_theta = 0;
  double f_reference = 0;      // |F| of the file (gemmi)
  double phase_reference = 0;  // degrees
};

struct StructureFixture {
  std::array<double, 6> cell{};
  std::string symbol;          // as a job file gives it, e.g. "p 21/c"
  int centric = 0;
  double wavelength = 1.5406;
  double biso = 0.0;
  std::vector<FixtureAtom> atoms;  // the asymmetric unit
  std::vector<FixtureReflection> reflections;  // increasing two-theta
};

// Reads a fixture file; false with a message in `error`.
bool read_structure_fixture(const std::string& path, StructureFixture& fx, std::string& error);

// Puts the fixture's space group, cell and content (species from the
// scattering-factor file `xen_path`) into the program's blocks.  The
// content is the asymmetric-unit atoms times the operators of the group.
bool set_up_fixture_crystal(const StructureFixture& fx, const std::string& xen_path, std::string& error);

// |F| (with the fixture's B) and phase in degrees (1 .. 360) of every
// reflection, from the blocks set up by set_up_fixture_crystal.
void fixture_structure_factors(const StructureFixture& fx, std::vector<double>& modulus, std::vector<int>& phase);

}  // namespace pulx::testkit
