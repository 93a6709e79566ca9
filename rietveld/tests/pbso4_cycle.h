// The simulated PbSO4 store (rietveld/tests/data/pbso4_rietveld_fixture.txt)
// set up for least-squares cycles as the stage sets it up: the phase and
// its reflections from the store's lists, the library's computations, the
// weights of scheme 2, the sites prepared, GESREF with the structure
// extents; and the fixture's true model in the blocks when asked.
#pragma once

#include <string>
#include <vector>

#include "rietveld/testkit/rietveld_fixture.h"

namespace pulx::rtest {

class Pbso4Cycles {
 public:
  // Reads the fixture once.
  static const testkit::RietFixture& fixture();
  // Writes and opens a store in a scratch folder named `name`, then the
  // set-up.  False with a message.
  bool open(const std::string& name, std::string& error);
  // The store closed, the scratch folder removed, the work arrays freed.
  void close();
  // The listing as written so far (the unit closed).
  std::string listing();

  // The fixture's true profile, zero, background, cell, atoms (B and
  // position) and scale.
  void set_truth();
  // Phase atom of the fixture's label ("Pb1", "S1", ...).
  static int atom_of(const std::string& label);
  // The phase after a new start: the kernels, the agreement.
  void recompute();
  // Flags of the whole Pearson VII model: scale, zero, background, the
  // free cell, W, V, U, m0, asym, x, y, z, B of every atom; the atom flags
  // filtered; RefMatrix allocated; the parameters named, the pattern
  // computed.  Returns nref.
  int flag_pearson_model(bool profile_v_u = true);
  // RefMatrix for the current flags, the names, the calculated pattern.
  int prepare_cycles();

  std::string dir;
};

}  // namespace pulx::rtest
