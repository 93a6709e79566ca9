// The bond-link figure of merit in process: a hand-made interpretation
// (species codes, fragments, bonds) in P 1 and its sums worked out by
// hand, the edge cases of the selection and the bond check, the labelling
// pass and its guards, the normaliser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/listing.h"
#include "core/tests/listing_capture.h"
#include "fourier/fomlink.h"
#include "labelling/cluster_blocks.h"
#include "labelling/labelling_values.h"
#include "labelling/species_labelling.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {
namespace {

struct Sp {
  const char* symbol;
  int z;
  int n_cell;
  float radius;
  float b;
};

// An atom of the interpretation: species (1-based list order, 0 none) and
// fragment (0 none).
struct At {
  int species;
  int fragment;
};

class FomLinkTest : public test::ListingTest {
 protected:
  void SetUp() override {
    test::ListingTest::SetUp();
    reset_species();
    reset_symblock();
    reset_cluster_blocks();
    reset_atom_model();
    reset_map_blocks();
    reset_fomlinkwork();
    reset_labdist();
    set_fomlink_labelling(nullptr);
    symblock.n_sym = 1;
    symblock.centric = 0;
    symblock.lattice_points = 1.0f;
  }
  void TearDown() override {
    set_fomlink_labelling(nullptr);
    reset_labdist();
    reset_chicycle();
    reset_map_blocks();
    test::ListingTest::TearDown();
  }
  // Starts the listing afresh.
  void clear_listing() {
    io::close_unit(kListingUnit);
    ASSERT_EQ(io::open_unit(kListingUnit, listing_path_, io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
  }
  static void content(const std::vector<Sp>& sp, int mode = 1) {
    species.n_species = static_cast<int>(sp.size());
    species.radiation_mode = mode;
    for (std::size_t i = 0; i < sp.size(); ++i) {
      std::memset(species.species_symbol[i], ' ', 4);
      std::memcpy(species.species_symbol[i], sp[i].symbol, std::strlen(sp[i].symbol));
      species.atomic_number[i] = sp[i].z;
      species.n_in_cell[i] = sp[i].n_cell;
      species.species_radius[i] = sp[i].radius;
      species.scat_length[i] = sp[i].b;
    }
  }
  // Atoms, fragments and bonds (serial pairs with a length) as cluster
  // recognition leaves them; the stage's saved copy holds the same list.
  static void model(const std::vector<At>& atoms, const std::vector<std::tuple<int, int, float>>& bonds) {
    const int n = static_cast<int>(atoms.size());
    mapgrid.peak_count = n;
    int nf = 0;
    for (int i = 1; i <= n; ++i) {
      const At& a = atoms[static_cast<std::size_t>(i - 1)];
      atomlist.coord[static_cast<std::size_t>(i)] = {0.01f * static_cast<float>(i), 0.2f, 0.3f, 100.0f, 1.0f};
      atomlist.code[static_cast<std::size_t>(i)] = a.species == 0 ? 0 : a.species * 100 + (i - 1) % 99 + 1;
      fragstat.peak_fragment[static_cast<std::size_t>(i)] = a.fragment;
      peakparent[static_cast<std::size_t>(i)] = i;
      nf = std::max(nf, a.fragment);
    }
    fragstat.fragment_count = nf;
    bonddist.bonds.clear();
    for (const auto& [i, j, d] : bonds)
      bonddist.bonds.push_back({static_cast<float>(i), static_cast<float>(j), d});
    save_fomlink_model();
  }
  std::vector<std::string> lines_with(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : listing())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
};

// C 3 O 1 per cell in P 1: four expected atoms, O in rank 1, C in ranks
// 2-4.  A chain O1-C2-C3 and, after four coded atoms outside every
// fragment, C8 bonded to C3.  By hand: O1 1.0 x 1.0 x 0.5 (one link) = 0.5
// -> 4.0; C2 and C3 1.0 x 1.0 x 0.8 -> 4.8 each; C8 rank 8 beyond the four
// expected: 0.1, ladder(8 - rank 3 of C3) = 0.5, one link 0.5 -> 0.025 x 6
// = 0.15.  F1 = 13.75; every bond within 20 % of its radius sum, F2 = F1.
TEST_F(FomLinkTest, SumsOfAChainByHand) {
  struct Case {
    const char* name;
    int mode;
    float b_carbon;
    float f1;
  };
  const std::vector<Case> cases = {
      {"x-rays", 1, 6.6f, 13.75f},
      // Neutrons: |b| takes the place of Z, a negative length still adds.
      {"neutrons, negative b", 3, -0.66f, 5.8f * 0.5f + 0.66f * (0.8f + 0.8f + 0.025f)},
  };
  for (const Case& c : cases) {
    clear_listing();
    content({{"c", 6, 3, 0.77f, c.b_carbon}, {"o", 8, 1, 0.66f, 5.8f}}, c.mode);
    model({{2, 1}, {1, 1}, {1, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 1}},
          {{1, 2, 1.43f}, {2, 3, 1.54f}, {3, 8, 1.50f}});
    const FomLinkResult r = FOMLINK(3, 26.0f, 4);
    EXPECT_NEAR(r.a, c.f1, 1e-4) << c.name;
    EXPECT_NEAR(r.b, c.f1, 1e-4) << c.name;
    EXPECT_EQ(r.q, 4) << c.name;
    EXPECT_EQ(fomlinkwork.order, (std::vector<int>{1, 2, 3, 8})) << c.name;
    ASSERT_EQ(fomlinkwork.pe.size(), 4u);
    EXPECT_NEAR(fomlinkwork.pe[3], 0.025f, 1e-6) << c.name;
    EXPECT_EQ(lines_with("  Legati").at(0), "     Legati  4  1  2  3  8") << c.name;
    EXPECT_EQ(lines_with("  LEGATI").at(0), "     LEGATI  4  1  2  3  8") << c.name;
  }
}

// The edge cases of the selection and of the bond check.
TEST_F(FomLinkTest, EdgeCases) {
  content({{"c", 6, 3, 0.65f, 6.6f}, {"o", 8, 1, 0.65f, 5.8f}});
  // No fragment at all: nothing is counted.
  model({{2, 0}, {1, 0}, {1, 0}}, {});
  FomLinkResult r = FOMLINK(3, 26.0f, 4);
  EXPECT_EQ(r.a, 0.0f);
  EXPECT_EQ(r.b, 0.0f);
  EXPECT_EQ(r.q, 0);
  EXPECT_EQ(lines_with("  FOMLINK").back(), "  FOMLINK           0.00           0.00");

  // Two counted atoms with the minimum count 3: a, b and q stay 0, but the
  // figure is still written.
  clear_listing();
  model({{2, 1}, {1, 1}, {1, 0}}, {{1, 2, 1.3f}});
  r = FOMLINK(3, 26.0f, 4);
  EXPECT_EQ(r.a, 0.0f);
  EXPECT_EQ(r.q, 0);
  EXPECT_EQ(lines_with("  FOMLINK").back(), "  FOMLINK           0.00           0.00");
  // The weighting pass itself did count two atoms and wrote its lines.
  EXPECT_EQ(fomlinkwork.order.size(), 2u);
  EXPECT_FALSE(lines_with("  FOMLINKD").empty());

  // Radii adding to 1.3 A (limits 1.04 and 1.56): a bond of 1.5 A gives
  // 1.0; one of 1.6 A gives 0.5 to both its atoms, even to atom 2 whose
  // other bond is good.
  model({{2, 1}, {1, 1}, {1, 1}}, {{1, 2, 1.5f}, {2, 3, 1.6f}});
  r = FOMLINK(3, 26.0f, 4);
  EXPECT_EQ(fomlinkwork.v, (std::vector<float>{1.0f, 0.5f, 0.5f}));
  EXPECT_LT(r.b, r.a);
  // The same bond at 1.04 and 1.56 A (the limits) is good.
  model({{2, 1}, {1, 1}, {1, 1}}, {{1, 2, 1.04f}, {2, 3, 1.56f}});
  r = FOMLINK(3, 26.0f, 4);
  EXPECT_EQ(fomlinkwork.v, (std::vector<float>{1.0f, 1.0f, 1.0f}));
  EXPECT_FLOAT_EQ(r.b, r.a);
}

// NAU 20: T = 8.  Fragments of 10, 8, 7 and 9 atoms: the largest (1)
// first, then 2 and 4; the 7 atoms of fragment 3 are not counted.
TEST_F(FomLinkTest, NauTwentySelectsFragmentsOfEightOrMore) {
  content({{"c", 6, 40, 0.77f, 6.6f}});
  std::vector<At> atoms;
  std::vector<std::tuple<int, int, float>> bonds;
  for (int f : {1, 2, 3, 4}) {
    const int size = f == 1 ? 10 : f == 2 ? 8 : f == 3 ? 7 : 9;
    for (int k = 0; k < size; ++k) {
      atoms.push_back({1, f});
      const int n = static_cast<int>(atoms.size());
      if (k > 0) bonds.emplace_back(n - 1, n, 1.54f);
    }
  }
  model(atoms, bonds);
  const FomLinkResult r = FOMLINK(3, 240.0f, 20);
  EXPECT_EQ(r.q, 27);
  for (int i = 1; i <= 34; ++i) EXPECT_EQ(fomlinkwork.counted[static_cast<std::size_t>(i)], atoms[static_cast<std::size_t>(i - 1)].fragment != 3 ? 1 : 0) << i;
  // With NAU 30 (T = 12) only the largest fragment is left.
  const FomLinkResult only = FOMLINK(3, 240.0f, 30);
  EXPECT_EQ(only.q, 10);
}

// Whole-cell mode: the interpretation held copies (entries 1-2 stem from
// peak 1, an O; entries 3-4 from peak 2, a C), and the Fourier stage has
// handed the peaks back in entries 1-2 (peak 2, the C, now in entry 2),
// while the fragments, bond distances and parents still name the copies.
// A bond of 1.65 A between copies 2 and 3 links the two peaks and lies
// within 20 % of the C-O radius sum 1.43 A (not of O-O, 1.32 A): the
// species are the peaks'.  The peaks themselves are judged.  C 1 O 1 per cell in P 1: O 1.0 x 1.0 x 0.5 x 8 = 4, C 0.5 x 6 = 3.
TEST_F(FomLinkTest, WholeCellCopiesJudgeTheirPeaks) {
  content({{"c", 6, 1, 0.77f, 6.6f}, {"o", 8, 1, 0.66f, 5.8f}});
  model({{2, 0}, {1, 0}}, {});  // the two peaks, saved as the stage saves them
  clusopts.whole_cell_mode = 1;
  cluster_atom_count = 4;
  const int parent[5] = {0, 1, 1, 2, 2};
  const int fragment[5] = {0, 0, 1, 1, 0};
  for (int e = 1; e <= 4; ++e) {
    atomlist.code[static_cast<std::size_t>(e)] = (e == 1 ? 200 : 100) + e;
    peakparent[static_cast<std::size_t>(e)] = parent[e];
    fragstat.peak_fragment[static_cast<std::size_t>(e)] = fragment[e];
  }
  fragstat.fragment_count = 1;
  bonddist.bonds = {{2.0f, 3.0f, 1.65f}};
  const FomLinkResult r = FOMLINK(2, 14.0f, 2);
  EXPECT_NEAR(r.a, 7.0f, 1e-5);
  EXPECT_NEAR(r.b, 7.0f, 1e-5);
  EXPECT_EQ(r.q, 2);
  EXPECT_EQ(fomlinkwork.order, (std::vector<int>{1, 2}));
  // The peak list is back and `peakparent` is the identity.
  EXPECT_EQ(mapgrid.peak_count, 2);
  EXPECT_EQ(atomlist.code[2], 102);
  EXPECT_EQ(peakparent[3], 3);
}

// More peaks than the work arrays hold: the first 500 are judged, with a line.
TEST_F(FomLinkTest, BeyondFiveHundredPeaksIsCut) {
  content({{"c", 6, 600, 0.77f, 6.6f}});
  std::vector<At> atoms(520, At{1, 1});
  std::vector<std::tuple<int, int, float>> bonds;
  for (int i = 2; i <= 520; ++i) bonds.emplace_back(i - 1, i, 1.54f);
  model(atoms, bonds);
  const FomLinkResult r = FOMLINK(3, 3600.0f, 600);
  EXPECT_EQ(r.q, 500);
  EXPECT_EQ(lines_with("only the first 500 are judged").size(), 1u);
}

// The labelling pass: it runs only with the labelling switch on; a failed
// pass is said and the set judged as interpreted; the recycling count, the
// model's cycle count and the fragment unit the pass may change come back.
int failing_labelling() {
  fouropts.recycle_count = 0;
  fouropts.model_cycle = 7;
  fouropts.fragment_unit = -41;
  fragunit = -41;
  return -1;
}
int relabelling_c2_as_o() {
  fouropts.recycle_count = 0;
  atomlist.code[2] = 200 + 2;
  return 0;
}

TEST_F(FomLinkTest, LabellingPass) {
  content({{"c", 6, 3, 0.77f, 6.6f}, {"o", 8, 1, 0.66f, 5.8f}});
  const std::vector<At> atoms = {{2, 1}, {1, 1}, {1, 1}, {1, 1}};
  const std::vector<std::tuple<int, int, float>> bonds = {{1, 2, 1.43f}, {2, 3, 1.54f}, {3, 4, 1.54f}};
  model(atoms, bonds);
  const float plain = FOMLINK(3, 26.0f, 4).a;

  struct Case {
    const char* name;
    FomLinkLabelling pass;
    int status;
    bool changed;
    const char* line;
  };
  const std::vector<Case> cases = {
      // The labelling stage itself: this in-process model has no store.
      {"labelling stage", nullptr, -1, false, "The labelling of this set failed: the set is judged as interpreted"},
      {"fails", failing_labelling, -1, false, "The labelling of this set failed: the set is judged as interpreted"},
      {"relabels", relabelling_c2_as_o, 0, true, nullptr},
  };
  for (const Case& c : cases) {
    clear_listing();
    model(atoms, bonds);
    reset_chicycle();
    labdist.label_switch = 1;
    fouropts.recycle_count = 2;
    fouropts.model_cycle = 0;
    fouropts.fragment_unit = 0;
    fragunit = 0;
    set_fomlink_labelling(c.pass);
    const FomLinkResult r = FOMLINK(3, 26.0f, 4);
    EXPECT_EQ(r.labelling_status, c.status) << c.name;
    EXPECT_EQ(fouropts.recycle_count, 2) << c.name;
    EXPECT_EQ(fouropts.model_cycle, 0) << c.name;
    EXPECT_EQ(fouropts.fragment_unit, 0) << c.name;
    EXPECT_EQ(fragunit, 0) << c.name;
    EXPECT_EQ(chicycle.cycle, 1) << c.name;  // advanced once per pass
    if (c.changed) {
      EXPECT_NE(r.a, plain) << c.name;
    } else {
      EXPECT_FLOAT_EQ(r.a, plain) << c.name;
    }
    if (c.line != nullptr) EXPECT_EQ(lines_with(c.line).size(), 1u) << c.name;
  }
  // With the switch off the pass is not run.
  labdist.label_switch = 0;
  set_fomlink_labelling(failing_labelling);
  fouropts.recycle_count = 2;
  model(atoms, bonds);
  EXPECT_EQ(FOMLINK(3, 26.0f, 4).labelling_status, 0);
  EXPECT_EQ(fouropts.recycle_count, 2);
}

// The normaliser: the scattering of the expected atoms of one asymmetric
// unit, heaviest species first.
TEST_F(FomLinkTest, Normaliser) {
  struct Case {
    const char* name;
    int n_sym, centric, mode;
    std::vector<Sp> content;
    int nau;
    float fomcal;
  };
  const std::vector<Case> cases = {
      {"P 1, C 3 O 1", 1, 0, 1, {{"c", 6, 3, 0, 6.6f}, {"o", 8, 1, 0, 5.8f}}, 4, 8.0f + 3 * 6.0f},
      // P 21/c (M = 4), F0's content: hydrogen left out with X-rays; O 2,
      // N 1, C 8 fill the 11 slots.
      {"P 21/c, F0",
       2, 1, 1,
       {{"h", 1, 36, 0, -3.74f}, {"c", 6, 32, 0, 6.65f}, {"n", 7, 4, 0, 9.36f}, {"o", 8, 8, 0, 5.8f}},
       11, 2 * 8.0f + 7.0f + 8 * 6.0f},
      // Neutrons: hydrogen counts, |b| weighs; 20 slots, H's 9 last.
      {"P 21/c, F0, neutrons",
       2, 1, 3,
       {{"h", 1, 36, 0, -3.74f}, {"c", 6, 32, 0, 6.65f}, {"n", 7, 4, 0, 9.36f}, {"o", 8, 8, 0, 5.8f}},
       20, 2 * 5.8f + 9.36f + 8 * 6.65f + 9 * 3.74f},
  };
  for (const Case& c : cases) {
    symblock.n_sym = c.n_sym;
    symblock.centric = c.centric;
    content(c.content, c.mode);
    int nau = 0;
    EXPECT_NEAR(fomcal_value(nau), c.fomcal, 1e-4) << c.name;
    EXPECT_EQ(nau, c.nau) << c.name;
  }
}

}  // namespace
}  // namespace pulx
