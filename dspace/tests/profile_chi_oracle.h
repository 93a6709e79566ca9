// The simulated P 21/c pattern of tools/oracles/profile_chi_fixture.py
// (labelling/tests/fixtures/profile_chi_p21c.txt) read back and put into
// the program's blocks: the pattern, its reflections, two species and the
// four-atom model, so that the profile tables built from it are the
// program's own.  Shared by the chi tests of labelling/ and dspace/.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "profile/profile_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx::test {

// One reflection, put together from two kinds of fixture line: "refl" fills the scalars, and the
// "prof" line after it fills the profile values.
struct OracleRefl {
  int h, k, l, m;
  float tth, s2, lp;
  int q1, q2;
  std::vector<double> prof;
};
struct OracleChi {
  std::string name;
  std::vector<int> list;
  double chi, k, sy;
};
struct Tiny {
  float sc;
  double k, chi;
};

struct Oracle {
  std::vector<std::string> ops;
  int npts = 0, nprof = 0;
  double t0 = 0, step = 0, p1 = 0, p2 = 0, p3 = 0, range = 0;
  std::vector<std::vector<double>> species;
  std::vector<std::vector<double>> atoms;
  std::vector<double> obs, bkg;
  std::vector<OracleRefl> refl;
  std::vector<OracleChi> chi;
  std::vector<Tiny> tiny;
  std::map<std::string, double> model_chi;  // the direct-space search's chi ("mchi")
};

// Reads the fixture line by line; the first word picks the branch, and lines with an unknown key
// are passed over. Records of one kind keep their file order, which later serves as their
// numbering. A file that cannot be opened marks the test as failed but still returns an empty
// Oracle, because EXPECT_TRUE does not leave the function.
inline Oracle read_oracle() {
  Oracle o;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/profile_chi_p21c.txt");
  EXPECT_TRUE(in.good());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "op") {
      std::string t;
      s >> t;
      o.ops.push_back(t);
    } else if (key == "pattern") {
      s >> o.npts >> o.t0 >> o.step >> o.nprof >> o.p1 >> o.p2 >> o.p3 >> o.range;
    } else if (key == "species" || key == "atom") {
      // Takes numbers up to the end of the line, so the row length is set by the fixture; the
      // loaders below index these rows by fixed position.
      std::vector<double> v;
      double x;
      while (s >> x) v.push_back(x);
      (key == "species" ? o.species : o.atoms).push_back(v);
    } else if (key == "point") {
      int i;
      double y, b;
      s >> i >> y >> b;
      o.obs.push_back(y);
      o.bkg.push_back(b);
    } else if (key == "refl") {
      OracleRefl r{};
      s >> r.h >> r.k >> r.l >> r.m >> r.tth >> r.s2 >> r.lp >> r.q1 >> r.q2;
      o.refl.push_back(r);
    } else if (key == "prof") {
      // The values go to the reflection read last, so a "prof" line must come after its "refl"
      // line.
      double x;
      while (s >> x) o.refl.back().prof.push_back(x);
    } else if (key == "chi") {
      OracleChi c;
      // The list is a single word joined by commas without blanks: "1,2,5" is read whole here and
      // then split into 1, 2 and 5.
      std::string list;
      s >> c.name >> list >> c.chi >> c.k >> c.sy;
      std::istringstream ls(list);
      std::string item;
      while (std::getline(ls, item, ',')) c.list.push_back(std::stoi(item));
      o.chi.push_back(c);
    } else if (key == "mchi") {
      std::string name;
      double v = 0.0;
      s >> name >> v;
      // A name that occurs twice keeps the later value.
      o.model_chi[name] = v;
    } else if (key == "tiny") {
      Tiny t{};
      s >> t.sc >> t.k >> t.chi;
      o.tiny.push_back(t);
    }
  }
  return o;
}

// Atoms (code, x, y, z, height, occupancy, B) into the atom list.
inline void put_oracle_atoms(const std::vector<std::vector<double>>& atoms) {
  natom() = static_cast<int>(atoms.size());
  // The atom list counts from 1 and the fixture rows from 0. A row needs seven numbers: a[0] is
  // the code, a[1] to a[5] go into the record and a[6] is B.
  for (std::size_t j = 1; j <= atoms.size(); ++j) {
    const auto& a = atoms[j - 1];
    atomlist.code[j] = static_cast<int>(a[0]);
    for (int c = 0; c < 5; ++c) atomlist.coord[j][static_cast<std::size_t>(c)] = static_cast<float>(a[1 + c]);
    set_biso(static_cast<int>(j), static_cast<float>(a[6]));
  }
}

// The pattern, reflections, species and model of the oracle in the
// program's blocks; the profile tables are then the program's own.
inline void load_profile_chi_oracle(const Oracle& o) {
  // The group comes first because the checks below read the operators it puts in symblock. A
  // failed ASSERT returns from this function only, so the calling test goes on unless it checks
  // for fatal failures itself; ASSERT also needs the function to return void.
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  // The operators the oracle summed over are the ones the program holds.
  ASSERT_EQ(symblock.n_sym, 2);
  ASSERT_EQ(symblock.centric, 1);
  EXPECT_EQ(symblock.rot(2, 1, 1), -1);
  EXPECT_EQ(symblock.rot(2, 2, 2), 1);
  EXPECT_EQ(symblock.rot(2, 3, 3), -1);
  EXPECT_FLOAT_EQ(symblock.trn(2, 2), 0.5f);
  EXPECT_FLOAT_EQ(symblock.trn(2, 3), 0.5f);
  datasets.wavelength = 1.5406f;
  species.n_species = 2;
  species.radiation_mode = 1;
  // In a species row, entries 1 to 4 go to ff_a, 5 to 8 to ff_b and 9 to scat_length, so a row
  // needs ten numbers; entry 0 is not used here.
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 4; ++k) {
      species.ff_a[s][k] = static_cast<float>(o.species[s][1 + k]);
      species.ff_b[s][k] = static_cast<float>(o.species[s][5 + k]);
    }
    species.scat_length[s] = static_cast<float>(o.species[s][9]);
  }
  patrange.first_tth() = static_cast<float>(o.t0);
  patrange.step() = static_cast<float>(o.step);
  // Keep this order: the counts are set before the alloc calls, and the alloc calls come before
  // the loops that fill the arrays point by point.
  npoints = o.npts;
  nprof = o.nprof;
  reflcnt.nref = static_cast<int>(o.refl.size());
  alloc_conteggi(1);
  alloc_calcprofile(1);
  alloc_calcfig(1);
  for (int k = 1; k <= npoints; ++k) {
    // Each angle is worked out in double from the start value and rounded once, so rounding does
    // not build up along the pattern as it would if a float step were added repeatedly.
    const float t = static_cast<float>(o.t0 + (k - 1) * o.step);
    tth(k) = t;
    tth_corr(k) = t;
    obs(k) = static_cast<float>(o.obs[static_cast<std::size_t>(k - 1)]);
    bkg(k) = static_cast<float>(o.bkg[static_cast<std::size_t>(k - 1)]);
  }
  // Read back from the filled array, so the end of the range equals the last point's rounded angle
  // exactly.
  patrange.last_tth() = tth(npoints);
  profcode.code = 2;
  profpar.p[1] = static_cast<float>(o.p1);
  profpar.p[2] = static_cast<float>(o.p2);
  profpar.p[3] = static_cast<float>(o.p3);
  extrset.profile_range = static_cast<float>(o.range);
  extrset.asymmetry = 0.0f;
  // Reflection 1 comes from refl[0]. The multiplicity is written to two blocks, xrefl and
  // reflprof, and the two must agree.
  for (int i = 1; i <= reflcnt.nref; ++i) {
    const OracleRefl& r = o.refl[static_cast<std::size_t>(i - 1)];
    xrefl.i(i, 1) = r.h;
    xrefl.i(i, 2) = r.k;
    xrefl.i(i, 3) = r.l;
    xrefl.i(i, 6) = r.m;
    reflprof.mult[static_cast<std::size_t>(i)] = r.m;
    xrefl.r(i, 12) = r.tth;
    xrefl.r(i, kRflS2) = r.s2;
  }
  put_oracle_atoms(o.atoms);
}

}  // namespace pulx::test
