// Species by height: hydrogen never assigned for X-ray data, counters from
// the last species, the 0.6-1.4 window, exhausted counters leaving the
// default species, and the negative-peak default for neutron data.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstring>

#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/cell_blocks.h"
#include "store/special_positions.h"
#include "model/structure_model.h"

namespace pulx {
namespace {

void content(const std::vector<std::tuple<const char*, int, int, float>>& sp, int mode) {
  species.n_species = static_cast<int>(sp.size());
  species.radiation_mode = mode;
  for (std::size_t i = 0; i < sp.size(); ++i) {
    std::memset(species.species_symbol[i], ' ', 4);
    std::memcpy(species.species_symbol[i], std::get<0>(sp[i]), std::strlen(std::get<0>(sp[i])));
    species.atomic_number[i] = std::get<1>(sp[i]);
    species.n_in_cell[i] = std::get<2>(sp[i]);
    species.scat_length[i] = std::get<3>(sp[i]);
  }
}

void peaks(const std::vector<float>& heights) {
  mapgrid.peak_count = static_cast<int>(heights.size());
  for (std::size_t i = 0; i < heights.size(); ++i) {
    atomlist.coord[i + 1] = {0.1f * static_cast<float>(i), 0.2f, 0.3f, std::fabs(heights[i]), 1.0f};
    atomlist.code[i + 1] = 1;
    peakheights[i + 1] = heights[i];
  }
}

TEST(SpeciesByHeight, HydrogenCarbonOxygen) {
  ASSERT_EQ(set_space_group("p 1"), 0);
  content({{"H", 1, 20, 0.0f}, {"C", 6, 2, 0.0f}, {"O", 8, 2, 0.0f}}, 1);
  // O: 0.6-1.4 of h1; C: of 6/8 h1.  The fifth peak finds every counter
  // used up and keeps the default species (C, hydrogen being never given).
  peaks({800, 700, 640, 500, 300, 100});
  std::vector<float> w;
  assign_species_by_height(6, w);
  EXPECT_FLOAT_EQ(w[3], 8.0f);
  const int want[6] = {300, 300, 200, 200, 200, 200};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(atomlist.code[static_cast<std::size_t>(i + 1)], want[i]) << "peak " << i + 1;
  EXPECT_EQ(peakspec[1], 1);
  EXPECT_EQ(peakspec[3], 2);

  // A second peak below the oxygen window (470 < 0.6 x 800) gives the
  // oxygen atom back and takes carbon (E = 600, window 360-840).
  peaks({800, 470, 700});
  assign_species_by_height(3, w);
  EXPECT_EQ(atomlist.code[1], 300);
  EXPECT_EQ(atomlist.code[2], 200);
  EXPECT_EQ(peakspec[2], 2);
  EXPECT_EQ(atomlist.code[3], 300);
}

TEST(SpeciesByHeight, NegativePeaksOfNeutronDataTakeTheNegativeSpecies) {
  ASSERT_EQ(set_space_group("p 1"), 0);
  // Neutron lengths: H negative, C and O positive.
  content({{"H", 1, 4, -3.74f}, {"C", 6, 2, 6.65f}, {"O", 8, 2, 5.80f}}, 3);
  peaks({900, -400, 800});
  std::vector<float> w;
  assign_species_by_height(0, w);
  // The default of a positive peak is the smallest positive length (O),
  // of a negative one the largest length not above 0 (H).
  EXPECT_EQ(atomlist.code[1], 300);
  EXPECT_EQ(atomlist.code[2], 100);
  EXPECT_EQ(atomlist.code[3], 300);
  EXPECT_FLOAT_EQ(w[1], 3.74f);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

TEST(TransferOldModelB, NearestImageTakesThePositionAndTheSameSpeciesB) {
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  cellmet.a = 7.0f;
  cellmet.b = 9.0f;
  cellmet.c = 11.0f;
  cellmet.alpha = cellmet.gamma = 90.0f;
  cellmet.beta = 100.0f;
  specmet.setup_flag = -1;
  setup_cell_metric();
  fouropts.default_b = 2.5f;
  // Old model: O at (0.1, 0.2, 0.3), C at (0.4, 0.1, 0.2).
  atomlist2.code[1] = 301;
  atomlist2.coord[1] = {0.1f, 0.2f, 0.3f, 500.0f, 1.0f};
  atomlist2.code[2] = 201;
  atomlist2.coord[2] = {0.4f, 0.1f, 0.2f, 400.0f, 1.0f};
  // Current peaks: one near the screw image of the old O (species O), one
  // near the old C but labelled O, and one far from both.
  mapgrid.peak_count = 3;
  atomlist.code[1] = 300;
  atomlist.coord[1] = {-0.1f + 0.01f, 0.7f, 0.2f, 900.0f, 1.0f};  // (-x, y+1/2, -z+1/2) of the old O
  atomlist.code[2] = 300;
  atomlist.coord[2] = {0.41f, 0.1f, 0.2f, 800.0f, 1.0f};
  atomlist.code[3] = 200;
  atomlist.coord[3] = {0.7f, 0.6f, 0.9f, 100.0f, 1.0f};
  // The old atoms' B in their old-model records; the atom list's B words
  // belong to other atoms.
  atomlist2.disp[1] = real_to_word(4.0f);
  atomlist2.disp[2] = real_to_word(5.0f);
  set_biso(1, 7.0f);
  set_biso(2, 8.0f);
  set_biso(3, 6.0f);
  int old_count = 2;
  ASSERT_EQ(transfer_old_model_b(12, old_count), 0);
  EXPECT_FLOAT_EQ(atomlist.coord[1][0], 0.1f);  // the old atom's position as stored
  EXPECT_FLOAT_EQ(biso(1), 4.0f);               // same species: B of old atom 1
  EXPECT_FLOAT_EQ(atomlist.coord[2][0], 0.4f);
  EXPECT_FLOAT_EQ(biso(2), 2.5f);               // species differ: the default B
  EXPECT_FLOAT_EQ(biso(3), 2.5f);               // unmatched: the default B
  EXPECT_FLOAT_EQ(atomlist.coord[3][0], 0.7f);
}

// Step B over three cycles, through the model snapshots as the recycling
// keeps them.  The old model of the first step-B cycle is step A's lowest-R
// model; each cycle's refined model is the old model of the next one.  The
// peaks come in another order every cycle, so position j of the atom list
// holds another atom from cycle to cycle: a matched peak must take the B of
// the very atom it is matched with, as refined in the cycle before.
TEST(TransferOldModelB, MatchedPeaksTakeTheirOldAtomsBInEveryStepBCycle) {
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  cellmet.a = 7.0f;
  cellmet.b = 9.0f;
  cellmet.c = 11.0f;
  cellmet.alpha = cellmet.gamma = 90.0f;
  cellmet.beta = 100.0f;
  specmet.setup_flag = -1;
  setup_cell_metric();
  reset_atom_model();
  reset_restrlist();
  fouropts.default_b = 2.5f;
  struct Atom {
    int code;
    std::array<float, 3> x;
    float b;
  };
  // The old model: an O and two C, each with its own B.
  const Atom old_model[3] = {{301, {0.10f, 0.20f, 0.30f}, 3.0f},
                             {201, {0.40f, 0.10f, 0.20f}, 4.5f},
                             {202, {0.25f, 0.60f, 0.75f}, 6.0f}};
  mapgrid.peak_count = 3;
  for (std::size_t i = 0; i < 3; ++i) {
    atomlist.code[i + 1] = old_model[i].code;
    atomlist.coord[i + 1] = {old_model[i].x[0], old_model[i].x[1], old_model[i].x[2], 900.0f - 100.0f * i, 1.0f};
    set_biso(static_cast<int>(i + 1), old_model[i].b);
  }
  ASSERT_EQ(save_atom_model(3, 1), 0);
  ASSERT_EQ(save_restraint_block(), 0);  // kept as the lowest-R model
  // A cycle: the atom list cleared as before every cycle (the B words stay),
  // the map's peaks (atom `order[k]` a little moved, at position k), their
  // species, and the old model carried over; then the kernel refines this
  // cycle's model (a B of its own for each atom) and it is kept as the old
  // model of the next cycle.  `expected` follows each atom's B.
  int old_count = 0;
  std::array<float, 3> expected = {old_model[0].b, old_model[1].b, old_model[2].b};
  auto cycle = [&](int index, const std::array<int, 3>& order) {
    for (int i = 1; i <= fouropts.peaks_kept; ++i) {
      atomlist.coord[static_cast<std::size_t>(i)] = {0, 0, 0, 0, 0};
      atomlist.code[static_cast<std::size_t>(i)] = 0;
    }
    for (std::size_t k = 0; k < 3; ++k) {
      const Atom& a = old_model[order[k]];
      atomlist.coord[k + 1] = {a.x[0] + 0.02f, a.x[1] - 0.01f, a.x[2], 800.0f - 100.0f * k, 1.0f};
      atomlist.code[k + 1] = a.code / 100 * 100 + static_cast<int>(k) + 1;
    }
    mapgrid.peak_count = 3;
    EXPECT_EQ(transfer_old_model_b(index, old_count), 0);
    EXPECT_EQ(old_count, 3);
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t atom = static_cast<std::size_t>(order[k]);
      EXPECT_FLOAT_EQ(atomlist.coord[k + 1][0], old_model[atom].x[0]) << "cycle " << index << ", peak " << k + 1;
      EXPECT_FLOAT_EQ(biso(static_cast<int>(k + 1)), expected[atom]) << "cycle " << index << ", atom " << atom + 1;
    }
    for (std::size_t k = 0; k < 3; ++k) {
      const float b = static_cast<float>(index) + 0.1f * static_cast<float>(k + 1);
      set_biso(static_cast<int>(k + 1), b);
      expected[static_cast<std::size_t>(order[k])] = b;
    }
    old_count = keep_old_model(3);
    EXPECT_EQ(save_atom_model(3, 1), 0);
  };
  // The first step-B cycle starts from the lowest-R model itself.
  ASSERT_EQ(restore_restraint_block(), 0);
  int n = 0, bonds = 0;
  ASSERT_EQ(restore_atom_model(n, 1, bonds), 0);
  ASSERT_EQ(n, 3);
  cycle(11, {0, 1, 2});
  cycle(12, {2, 0, 1});
  cycle(13, {1, 2, 0});
}


}  // namespace
}  // namespace pulx

#include "core/tests/listing_capture.h"

namespace pulx {
namespace {

class StructureListingTable : public test::ListingTest {};

// Mode 1 lists an interpreted model: Q for a peak without species, "nl" for
// a negative neutron peak of a species with a positive length, a site of
// order 2 with occupancy 0.500 and its row in the "Restrictions  on" table.
TEST_F(StructureListingTable, LabelsOccupanciesAndRestrictions) {
  ASSERT_EQ(set_space_group("p 1 2 1"), 0);
  cellmet.a = 7.0f;
  cellmet.b = 8.0f;
  cellmet.c = 9.0f;
  cellmet.alpha = cellmet.gamma = 90.0f;
  cellmet.beta = 95.0f;
  specmet.setup_flag = -1;
  setup_cell_metric();
  content({{"H", 1, 4, -3.74f}, {"C", 6, 4, 6.65f}, {"O", 8, 2, 5.80f}}, 3);
  jobopts.print_level = 2;
  fouropts.recycle_count = 0;
  mapgrid.peak_count = 4;
  // 1: O on the twofold axis (0, y, 0); 2: C; 3: a negative peak given C;
  // 4: a peak without species.
  const float pos[4][3] = {{0.0f, 0.3f, 0.0f}, {0.2f, 0.1f, 0.3f}, {0.3f, 0.6f, 0.1f}, {0.6f, 0.4f, 0.7f}};
  const float h[4] = {900, 700, -500, 200};
  const int peak_species[4] = {100 + 1, 200 + 1, 200 + 0, -99999};
  for (int i = 0; i < 4; ++i) {
    atomlist.coord[static_cast<std::size_t>(i + 1)] = {pos[i][0], pos[i][1], pos[i][2], std::fabs(h[i]), 1.0f};
    peakheights[static_cast<std::size_t>(i + 1)] = h[i];
    peakspec[static_cast<std::size_t>(i + 1)] = peak_species[i];
  }
  ASSERT_EQ(structure_listing(1), 0);
  const auto lines = listing();
  auto row = [&](int serial) {
    const std::string key = " " + std::string(serial < 10 ? "   " : "  ") + std::to_string(serial) + ")   ";
    for (const auto& l : lines)
      if (l.rfind(key, 0) == 0) return l;
    return std::string();
  };
  EXPECT_EQ(row(1).substr(9, 2), "O ") << row(1);
  EXPECT_NE(row(1).find("0.500"), std::string::npos) << row(1);
  EXPECT_EQ(row(2).substr(9, 2), "C ") << row(2);
  EXPECT_EQ(row(3).substr(9, 2), "nl") << row(3);
  EXPECT_EQ(row(4).substr(9, 2), "Q ") << row(4);
  // The special-position table: atom 1 only, with its site symbol.
  int at = -1;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("Restrictions  on") != std::string::npos) at = static_cast<int>(i);
  ASSERT_GE(at, 0);
  const std::string& r1 = lines[static_cast<std::size_t>(at + 3)];
  EXPECT_EQ(r1.rfind("    1) O", 0), 0u) << r1;
  ASSERT_GT(r1.size(), 64u);
  EXPECT_EQ(r1.substr(64), ".2.") << r1;
  EXPECT_TRUE(lines[static_cast<std::size_t>(at + 4)].empty());
}

}  // namespace
}  // namespace pulx
