// The profile chi value against numpy (tools/oracles/profile_chi_fixture.py):
// a short simulated P 21/c pattern with Poisson counts made from a structure
// the model is not, the program's own profile tables built from the
// pattern, and the chi value of the whole model, of a listed subset and
// with a peak of negative height; and the scale's lower bound.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "labelling/cluster_blocks.h"
#include "labelling/profile_chi.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "profile/profile_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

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
};

Oracle read_oracle() {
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
      double x;
      while (s >> x) o.refl.back().prof.push_back(x);
    } else if (key == "chi") {
      OracleChi c;
      std::string list;
      s >> c.name >> list >> c.chi >> c.k >> c.sy;
      std::istringstream ls(list);
      std::string item;
      while (std::getline(ls, item, ',')) c.list.push_back(std::stoi(item));
      o.chi.push_back(c);
    } else if (key == "tiny") {
      Tiny t{};
      s >> t.sc >> t.k >> t.chi;
      o.tiny.push_back(t);
    }
  }
  return o;
}

class ProfileChi : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_module_arrays();
    reset_profile_tables();
    reset_pattern_blocks();
    reset_extraction_blocks();
    reset_atom_model();
    reset_species();
    fragunit = 0;
    ensure_sine_table();
  }
  void TearDown() override { reset_module_arrays(); }

  // The pattern, reflections, species and model of the oracle in the
  // program's blocks; the profile tables are then the program's own.
  void load(const Oracle& o) {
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
    for (int s = 0; s < 2; ++s) {
      for (int k = 0; k < 4; ++k) {
        species.ff_a[s][k] = static_cast<float>(o.species[s][1 + k]);
        species.ff_b[s][k] = static_cast<float>(o.species[s][5 + k]);
      }
      species.scat_length[s] = static_cast<float>(o.species[s][9]);
    }
    patrange.first_tth() = static_cast<float>(o.t0);
    patrange.step() = static_cast<float>(o.step);
    npoints = o.npts;
    nprof = o.nprof;
    reflcnt.nref = static_cast<int>(o.refl.size());
    alloc_conteggi(1);
    alloc_calcprofile(1);
    alloc_calcfig(1);
    for (int k = 1; k <= npoints; ++k) {
      const float t = static_cast<float>(o.t0 + (k - 1) * o.step);
      tth(k) = t;
      tth_corr(k) = t;
      obs(k) = static_cast<float>(o.obs[static_cast<std::size_t>(k - 1)]);
      bkg(k) = static_cast<float>(o.bkg[static_cast<std::size_t>(k - 1)]);
    }
    patrange.last_tth() = tth(npoints);
    profcode.code = 2;
    profpar.p[1] = static_cast<float>(o.p1);
    profpar.p[2] = static_cast<float>(o.p2);
    profpar.p[3] = static_cast<float>(o.p3);
    extrset.profile_range = static_cast<float>(o.range);
    extrset.asymmetry = 0.0f;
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
    put_atoms(o.atoms);
  }
  void put_atoms(const std::vector<std::vector<double>>& atoms) {
    natom() = static_cast<int>(atoms.size());
    for (std::size_t j = 1; j <= atoms.size(); ++j) {
      const auto& a = atoms[j - 1];
      atomlist.code[j] = static_cast<int>(a[0]);
      for (int c = 0; c < 5; ++c) atomlist.coord[j][static_cast<std::size_t>(c)] = static_cast<float>(a[1 + c]);
      set_biso(static_cast<int>(j), static_cast<float>(a[6]));
    }
  }
};

TEST_F(ProfileChi, TablesAndChiAgreeWithNumpyOnASimulatedPattern) {
  const Oracle o = read_oracle();
  ASSERT_EQ(o.refl.size(), 34u);
  load(o);
  ASSERT_EQ(prepare_profile_tables(0), 0);
  double worst_profile = 0.0;
  for (int i = 1; i <= reflcnt.nref; ++i) {
    const OracleRefl& r = o.refl[static_cast<std::size_t>(i - 1)];
    EXPECT_NEAR(xrefl.rv(i, kRflLp), r.lp, 1e-6 * r.lp) << "reflection " << i;
    ASSERT_EQ(reflprof.first[static_cast<std::size_t>(i)], r.q1) << "reflection " << i;
    ASSERT_EQ(reflprof.last[static_cast<std::size_t>(i)], r.q2) << "reflection " << i;
    for (int k = r.q1; k <= r.q2; ++k) {
      const double want = r.prof[static_cast<std::size_t>(k - r.q1)];
      worst_profile = std::max(worst_profile, std::fabs(refl_profile(i, k - r.q1 + 1) - want) / r.prof[(r.q2 - r.q1) / 2]);
    }
  }
  EXPECT_LT(worst_profile, 1e-6);

  for (const OracleChi& c : o.chi) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> atoms = o.atoms;
    if (c.name == "negative") atoms[1][4] = -atoms[1][4];
    put_atoms(atoms);
    float chi = -1.0f;
    if (c.name == "list") {
      std::vector<int> list(static_cast<std::size_t>(natom()) + 1, 0);
      for (std::size_t k = 0; k < c.list.size(); ++k) list[k + 1] = c.list[k];
      ASSERT_EQ(listed_atoms_chi(1, list.data(), chi), 0);
    } else {
      ASSERT_EQ(model_structure_factors(1, chi), 0);
    }
    EXPECT_NEAR(chi, c.chi, 1e-5 * c.chi);
    EXPECT_NEAR(extrset.scale, c.k, 1e-5 * c.k);
    std::cout << "chi " << c.name << ": " << chi << " against numpy " << c.chi << ", relative "
              << std::fabs(chi - c.chi) / c.chi << "; scale relative " << std::fabs(extrset.scale - c.k) / c.k << "\n";
    EXPECT_NEAR(reflprof.observed_sum, c.sy, 1e-6 * c.sy);
    // The divisor is every point: the covered ones alone would give more.
    EXPECT_GT(reflprof.observed_sum, 0.0f);
  }
}

TEST_F(ProfileChi, ScaleIsZeroUpToOneNanoAndTakenAboveIt) {
  const Oracle o = read_oracle();
  ASSERT_EQ(o.tiny.size(), 3u);
  ASSERT_EQ(set_space_group("p 1"), 0);
  species.n_species = 1;
  species.radiation_mode = 1;
  species.scat_length[0] = 1e-4f;  // a flat scattering factor
  npoints = 5;
  nprof = 1;
  reflcnt.nref = 1;
  alloc_conteggi(1);
  alloc_calcprofile(1);
  const float ty[5] = {12, 15, 18, 11, 9};
  for (int k = 1; k <= 5; ++k) {
    obs(k) = ty[k - 1];
    bkg(k) = 10.0f;
  }
  xrefl.i(1, 1) = 1;
  xrefl.r(1, 16) = 1.0f;
  xrefl.r(1, kRflS2) = 0.1f;
  reflprof.mult[1] = 1;
  reflprof.first[1] = reflprof.last[1] = 3;
  symmetry_phase_terms();
  scattering_factor_table();
  natom() = 1;
  atomlist.code[1] = 101;
  atomlist.coord[1] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  set_biso(1, 0.0f);
  const float f = 1e-4f;
  const float intensity = f * f;
  for (const Tiny& t : o.tiny) {
    if (t.sc < 0.0f) continue;  // a negative sum needs a negative profile: the bound is checked below
    SCOPED_TRACE(t.sc);
    float v = t.sc / intensity;
    for (int guard = 0; guard < 8 && intensity * v != t.sc; ++guard)
      v = std::nextafter(v, intensity * v < t.sc ? 1e30f : 0.0f);
    ASSERT_EQ(intensity * v, t.sc);
    refl_profile(1, 1) = v;
    float chi = 0.0f;
    ASSERT_EQ(model_structure_factors(1, chi), 0);
    EXPECT_FLOAT_EQ(calc(3), t.sc);
    EXPECT_NEAR(extrset.scale, t.k, 1e-5 * t.k);
    EXPECT_NEAR(chi, t.chi, 1e-5 * t.chi);
  }
  EXPECT_EQ(profile_scale(-1e-8, 5.0), 0.0);
  EXPECT_EQ(profile_scale(1e-9, 5.0), 0.0);
  EXPECT_NE(profile_scale(-2e-8, 5.0), 0.0);
}

TEST_F(ProfileChi, NoSpeciesCodeGivesTheMisfitOfTheCountsAboveBackground) {
  const Oracle o = read_oracle();
  load(o);
  ASSERT_EQ(prepare_profile_tables(0), 0);
  for (int j = 1; j <= natom(); ++j) atomlist.code[static_cast<std::size_t>(j)] = 0;
  float chi = 0.0f;
  ASSERT_EQ(model_structure_factors(1, chi), 0);
  double q = 0.0;
  for (int p = 1; p <= npoints; ++p)
    if (counts(p, 5) >= 1.0f && obs(p) > 0.0f) q += std::pow(obs(p) - bkg(p), 2) / obs(p);
  EXPECT_EQ(extrset.scale, 0.0f);
  EXPECT_NEAR(chi, std::sqrt(q / npoints), 1e-5 * chi);
}

TEST_F(ProfileChi, OppositePeaksCancelUnlessKnownAtomsKeepTheirSigns) {
  const Oracle o = read_oracle();
  load(o);
  ASSERT_EQ(prepare_profile_tables(0), 0);
  std::vector<std::vector<double>> atoms = {o.atoms[0], o.atoms[0]};
  atoms[1][4] = -atoms[1][4];
  put_atoms(atoms);
  float chi = 0.0f;
  ASSERT_EQ(model_structure_factors(1, chi), 0);
  EXPECT_EQ(extrset.scale, 0.0f);
  for (int i = 1; i <= reflcnt.nref; ++i) EXPECT_EQ(reflprof.a[static_cast<std::size_t>(i)], 0.0f);
  // With a fragment file the stored factor is taken as it is: no cancelling.
  fragunit = -41;
  ASSERT_EQ(model_structure_factors(1, chi), 0);
  EXPECT_GT(extrset.scale, 0.0f);
  fragunit = 0;
}

TEST_F(ProfileChi, RefusedWithoutTables) {
  float chi = 1.0f;
  EXPECT_EQ(model_structure_factors(1, chi), -1);
  EXPECT_EQ(chi, 0.0f);
}

}  // namespace
}  // namespace pulx
