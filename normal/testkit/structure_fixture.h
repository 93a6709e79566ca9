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
// content is the asymmetric-unit atoms times the operators of the group,
// divided by the site order for an atom exactly on a special position
// (fixture_structure_factors weighs such an atom 1/order too).
bool set_up_fixture_crystal(const StructureFixture& fx, const std::string& xen_path, std::string& error);

// Only the fixture's space group and cell metric, for distances between
// sites a job listed; false when the group is not accepted.
bool set_fixture_cell(const StructureFixture& fx);

// The distance in A from position p to the nearest image of site s under
// the operators of the current group (both signs, lattice translations).
double nearest_image_distance(const float p[3], const float s[3]);

// |F| (with the fixture's B) and phase in degrees (1 .. 360) of every
// reflection, from the blocks set up by set_up_fixture_crystal.
void fixture_structure_factors(const StructureFixture& fx, std::vector<double>& modulus, std::vector<int>& phase);

}  // namespace pulx::testkit

namespace pulx::testkit {

struct FixtureStoreOptions {
  double intensity_scale = 1.0;  // extracted intensity = scale |F|^2
  bool reference = true;         // reference moduli and phases with the reflections
  double fwhm = 0.1;             // peak width in degrees of two-theta (list-6 word 9)
  int data_kind = 0;             // data-kind word of list 7 (0: after the extraction)
  // The preferred-orientation correction flag of the list-6 head.
  int po_flag = 0;
  // Overlap group codes per reflection (list-6 word 4); empty: all single.
  std::vector<int> group_codes;
  // Factors of the extracted intensities per reflection (a preferred
  // orientation, say); empty: none.
  std::vector<double> intensity_factors;
};

// Writes a new project store at `store_path` from the fixture, as the
// extraction leaves it: list 1 (cell), 2 (space group), 3 (species, from
// `data_dir`/Pulvixan.xen), 6 (the extracted intensities in two-theta
// order) and 7 (the reflections with the head words the stages read: the
// data-kind word, the concentration scale in words 22-23, the reference
// switch, the count words).  The reflections are put in the program's
// canonical form; with `reference` the record word of the phase carries
// 32 x phase + restriction code.  The store is closed at the end.
bool write_fixture_store(const StructureFixture& fx, const std::string& store_path, const std::string& data_dir,
                         const FixtureStoreOptions& options, std::string& error);

// The canonical indices, |F| and phase of the reflections as the store
// holds them (valid after write_fixture_store).
struct StoredReflection {
  int h = 0, k = 0, l = 0;
  double f = 0.0;
  int phase = 360;
  int restriction = 1;
  double two_theta = 0.0;
};
const std::vector<StoredReflection>& stored_fixture_reflections();

}  // namespace pulx::testkit
