// set_default_b_values: one species gives every slot the overall B; several
// share it by species so that the content-weighted mean is the overall B.
#include <gtest/gtest.h>

#include "dspace/default_b_values.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/words.h"

namespace pulx {
namespace {

class DefaultB : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_atom_model();
    reset_reflhead();
    reset_species();
    reset_mapgrid();
    species.n_species = 2;
    species.n_in_cell[0] = 4;
    species.n_in_cell[1] = 8;
    reflhead.data_words[0] = real_to_word(2.0f);
    mapgrid.peak_count = 4;
    for (int i = 1; i <= 4; ++i) set_biso(i, -1.0f);
  }
};

TEST_F(DefaultB, TwoSpeciesShareTheOverallB) {
  // W = 12, H = 4 / 1 + 8 / 2 = 8: species 1 gets 1.5 B, species 2 0.75 B.
  atomlist.code[1] = 101;
  atomlist.code[2] = 201;
  atomlist.code[3] = -202;
  atomlist.code[4] = 0;
  set_default_b_values();
  EXPECT_FLOAT_EQ(biso(1), 3.0f);
  EXPECT_FLOAT_EQ(biso(2), 1.5f);
  EXPECT_FLOAT_EQ(biso(3), 1.5f);
  EXPECT_FLOAT_EQ(biso(4), -1.0f) << "an empty slot keeps its B";
  // The content-weighted mean is the overall B.
  EXPECT_FLOAT_EQ((4 * biso(1) + 8 * biso(2)) / 12.0f, 2.0f);
}

TEST_F(DefaultB, OneSpeciesOrNoneGivesEverySlotTheOverallB) {
  for (int code : {201, 0}) {
    SetUp();
    atomlist.code[1] = code;
    atomlist.code[2] = code == 0 ? 0 : 202;
    set_default_b_values();
    for (int i = 1; i <= 4; ++i) EXPECT_FLOAT_EQ(biso(i), 2.0f) << code << " slot " << i;
  }
}

TEST_F(DefaultB, CodesWithoutSpeciesChangeNothing) {
  atomlist.code[1] = 5;
  atomlist.code[2] = 7;
  set_default_b_values();
  for (int i = 1; i <= 4; ++i) EXPECT_FLOAT_EQ(biso(i), -1.0f);
}

}  // namespace
}  // namespace pulx
