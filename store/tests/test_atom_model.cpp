// The structure model in the store: packed atom records, the snapshot
// buffers, the coordinates list and the reordering by species.
#include <cstring>

#include "store/atom_model.h"
#include "store/pattern_lists.h"
#include "store/store_links.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

using Words = std::vector<std::int32_t>;

// Pads with blanks to the full label width and copies at most 8 characters without a terminating
// null, so labels can be compared whole.
AtomLabel label(const char* text) {
  AtomLabel l;
  l.fill(' ');
  std::memcpy(l.data(), text, std::min<std::size_t>(8, std::strlen(text)));
  return l;
}

// Gives each test an empty store and a cleared model. Model arrays are used from slot 1, so atom i
// sits at index i.
class AtomModel : public StoreTest {
 protected:
  // The base class must run first, because new_store writes into the folder and reports to the
  // listing that it sets up.
  void SetUp() override {
    StoreTest::SetUp();
    reset_atom_model();
    reset_pattern_list_blocks();
    reset_storelinks();
    clear_list_loaded_flags();
    new_store();
  }
  void TearDown() override {
    // A test may install a hook that refers to its own local variables, so the links are reset
    // before that hook could be called again.
    reset_storelinks();
    StoreTest::TearDown();
  }
  // n atoms with distinct values; species s = 1 + i % 3.
  void make_model(int n) {
    for (int i = 1; i <= n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      const float f = static_cast<float>(i);
      atomlist.coord[k] = {0.01f * f, 0.02f * f, 0.5f - 0.001f * f, 100.0f - f, 1.0f};
      // Species times 100 plus a part of 1 to 50: atoms 1, 2 and 3 get 202, 303 and 104. The part
      // is never 0, which would not survive packing and unpacking.
      atomlist.code[k] = (1 + i % 3) * 100 + (i % 50) + 1;
      atomlist.serial[k] = i;
      atomlist.disp[k] = rw(2.5f + f);
      atomlabels[k] = label(("C" + std::to_string(i)).c_str());
    }
    modelhead.atom_count = n;
    modelhead.recycling = {1, 2, rw(0.5f), 4, 5};
    modelhead.edit_word = 77;
    modelhead.grid = {40, 48, 60};
    modelhead.jobopts_word = 3;
    modelhead.view = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  }
};

// A part of 0 stands for a negative code, so not every code comes back as it went in: 1200 packs
// to 12 and 0 and returns as -1200, while -1203 loses its 3.
TEST_F(AtomModel, AtomCodesPackIntoSpeciesAndSerialPart) {
  struct Case {
    std::int32_t code, species, part, back;
  };
  for (Case c : {Case{1203, 12, 3, 1203}, Case{-1200, 12, 0, -1200}, Case{0, 0, 0, 0}, Case{99, 0, 99, 99},
                 Case{-1203, 12, 0, -1200}, Case{1200, 12, 0, -1200}}) {
    std::int32_t s = -1, p = -1;
    pack_atom_code(c.code, s, p);
    EXPECT_EQ(s, c.species) << c.code;
    EXPECT_EQ(p, c.part) << c.code;
    EXPECT_EQ(unpack_atom_code(s, p), c.back) << c.code;
  }
}

TEST_F(AtomModel, SnapshotLayout) {
  make_model(3);
  bondlist.count = 2;
  bondlist.bonds = {{1, 2, 7}, {2, 3, 8}};
  int n = -1, bond_flag = -1;
  // Both outputs start at -1 so that an untouched value can be told from a restored one.
  EXPECT_EQ(restore_atom_model(n, 1, bond_flag), 1);  // nothing saved yet: nothing restored
  EXPECT_EQ(n, -1);
  ASSERT_EQ(save_atom_model(3, 1), 0);
  EXPECT_EQ(listloaded.flag[15], 1);
  const Words& img = modelsnap.first;
  // 74 words: a head of 34, three atom records of 11, the bond count and two bonds of three words.
  ASSERT_EQ(modelsnap.first_length, 34 + 33 + 1 + 6);
  EXPECT_EQ(Words(img.begin() + 5, img.begin() + 10), (Words{rw(34), rw(11), rw(3), rw(3), rw(1)}));
  EXPECT_EQ(img[24], 3);         // the job-option word
  EXPECT_EQ(img[21], 40);        // grid points from word 22
  // Atom 2 has code 303, hence species 3 and part 3. Its record starts one record length past the
  // head, and the label fills its last two words.
  EXPECT_EQ(img[25], rw(1.0f));  // view matrix from word 26
  // Record of atom 2: species, serial, part, x y z height occupancy, displacement, label.
  const Words rec(img.begin() + 34 + 11, img.begin() + 34 + 22);
  EXPECT_EQ(rec[0], 3);
  EXPECT_EQ(rec[1], 2);
  EXPECT_EQ(rec[2], 3);
  EXPECT_EQ(rec[3], rw(0.02f));
  EXPECT_EQ(rec[8], rw(4.5f));
  EXPECT_EQ(std::memcmp(&rec[9], "C2      ", 8), 0);
  // The last seven words are the bond count followed by both triples.
  EXPECT_EQ(Words(img.end() - 7, img.end()), (Words{2, 1, 2, 7, 2, 3, 8}));
}

TEST_F(AtomModel, SnapshotRestoresAtomsBondsAndHeadWords) {
  make_model(3);
  bondlist.count = 2;
  bondlist.bonds = {{1, 2, 7}, {2, 3, 8}};
  ASSERT_EQ(save_atom_model(3, 1), 0);
  const AtomList saved = atomlist;
  const auto saved_labels = atomlabels;
  const ModelHead saved_head = modelhead;
  const BondList saved_bonds = bondlist;
  int restored = 0;
  // Counts the calls of the hook, which a successful restore has to make exactly once.
  storelinks.restore_model_head = [&] { ++restored; };
  atomlist = AtomList{};
  modelhead = ModelHead{};
  bondlist = BondList{};
  int n = 0, bond_flag = 0;
  ASSERT_EQ(restore_atom_model(n, 1, bond_flag), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(bond_flag, 1);
  EXPECT_EQ(restored, 1);
  // Comparing the whole structure also covers the slots beyond atom 3, which must still be zero as
  // they were when the model was saved.
  EXPECT_EQ(std::memcmp(&atomlist, &saved, sizeof(AtomList)), 0);
  EXPECT_EQ(atomlabels, saved_labels);
  EXPECT_EQ(std::memcmp(&modelhead, &saved_head, sizeof(ModelHead)), 0);
  EXPECT_EQ(bondlist.count, 2);
  EXPECT_EQ(bondlist.bonds, saved_bonds.bonds);
}

// A count of -1 means that no bond list exists, which differs from an empty one. With the flag set
// it is still written as a word, but no triples follow it.
TEST_F(AtomModel, BondFlagWithoutBondListAddsOneWord) {
  make_model(2);
  bondlist.count = -1;
  ASSERT_EQ(save_atom_model(2, 1), 0);
  ASSERT_EQ(modelsnap.first_length, 34 + 22 + 1);
  EXPECT_EQ(modelsnap.first.back(), -1);
  // A wrong count is planted before each restore, so the -1 found afterwards must come from the
  // restore itself.
  bondlist.count = 5;
  int n = 0, bond_flag = 0;
  ASSERT_EQ(restore_atom_model(n, 1, bond_flag), 0);
  EXPECT_EQ(bondlist.count, -1);
  // Without the bond flag the count word becomes -1 too.
  ASSERT_EQ(save_atom_model(2, 0), 0);
  ASSERT_EQ(modelsnap.first_length, 34 + 22);
  bondlist.count = 4;
  ASSERT_EQ(restore_atom_model(n, 1, bond_flag), 0);
  EXPECT_EQ(bond_flag, 0);
  EXPECT_EQ(bondlist.count, -1);
}

// Checks the list on disc first, then reads it back after reopening the file, so the values cannot
// come from memory left over by the store call.
TEST_F(AtomModel, CoordinatesListRoundTripAndSlots) {
  make_model(5);
  bondlist.count = 1;
  bondlist.bonds = {{4, 5, 1}};
  ASSERT_EQ(store_coordinates_list(5, 1), 0);
  DirEntry e = store_entry(15);
  // Five atoms need far fewer words, yet 5000 are allocated; the 600-atom test below shows the
  // allocation growing past that.
  EXPECT_EQ(e.allocated, 5000);
  Words head = file_words("test.bin", e.start, 33);
  EXPECT_EQ(head[0], rw(11111.0f));
  EXPECT_EQ(head[1], rw(15.0f));
  EXPECT_EQ(head[5], rw(33.0f));
  // The head on disc is 33 words, one fewer than the snapshot's 34, because the job-option word is
  // left out. The view matrix therefore starts one word earlier.
  EXPECT_EQ(head[24], rw(1.0f));  // view matrix from word 25
  EXPECT_EQ(file_words("test.bin", e.start + 33, 1)[0], 2);  // species of atom 1
  const AtomList saved = atomlist;
  const auto saved_labels = atomlabels;
  reset_atom_model();
  modelhead.atom_count = 99;
  ASSERT_EQ(reopen(), 0);
  int n = 0, bond_flag = 0;
  ASSERT_EQ(load_coordinates_list(n, 0, bond_flag), 0);  // slot 0 counts as slot 1
  EXPECT_EQ(n, 5);
  EXPECT_EQ(bond_flag, 1);
  EXPECT_EQ(std::memcmp(&atomlist, &saved, sizeof(AtomList)), 0);
  EXPECT_EQ(atomlabels, saved_labels);
  EXPECT_EQ(modelhead.atom_count, 5);
  EXPECT_EQ(modelhead.jobopts_word, 0);  // list 15 does not keep it
  EXPECT_EQ(bondlist.bonds, (std::vector<std::array<std::int32_t, 3>>{{4, 5, 1}}));
  EXPECT_EQ(listloaded.flag[15], 1);
  // A head of 34, five records of 11, and four words for the count and the single bond.
  EXPECT_EQ(modelsnap.first_length, 34 + 55 + 4);  // a fresh snapshot
  // From slot 3: atoms go to slots 3..7, serial words to slots 1..5.
  atomlist = AtomList{};
  ASSERT_EQ(load_coordinates_list(n, 3, bond_flag), 0);
  EXPECT_EQ(atomlist.code[3], saved.code[1]);
  EXPECT_EQ(atomlist.code[7], saved.code[5]);
  EXPECT_EQ(atomlist.code[1], 0);
  EXPECT_EQ(atomlist.serial[1], saved.serial[1]);
}

// 600 atoms take 6633 words. In 5000 words only 451 records would fit after the head, so checking
// the last atom shows that nothing was cut off.
TEST_F(AtomModel, LargeModelsAreStoredWhole) {
  make_model(600);
  ASSERT_EQ(store_coordinates_list(600, 0), 0);
  EXPECT_EQ(store_entry(15).allocated, 33 + 600 * 11);
  const AtomList saved = atomlist;
  reset_atom_model();
  ASSERT_EQ(reopen(), 0);
  int n = 0, bond_flag = 0;
  ASSERT_EQ(load_coordinates_list(n, 1, bond_flag), 0);
  EXPECT_EQ(n, 600);
  EXPECT_EQ(atomlist.coord[600], saved.coord[600]);
  EXPECT_EQ(atomlist.code[600], saved.code[600]);
}

// A missing list must be reported by the return value and the listing, without touching the count
// or the atoms.
TEST_F(AtomModel, AbsentCoordinatesLeaveTheModelAlone) {
  make_model(4);
  const AtomList saved = atomlist;
  int n = -1, bond_flag = -1;
  EXPECT_EQ(load_coordinates_list(n, 1, bond_flag), -1);
  EXPECT_NE(listing().find("No coordinates stored in direct access file. (list 15)"), std::string::npos);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(std::memcmp(&atomlist, &saved, sizeof(AtomList)), 0);
}

// The higher species number goes first and atoms of one species keep their order, so old atoms 1,
// 2, 3 become 2, 3, 1. Every reference to an atom must follow that map, or bonds and restraints
// would join the wrong atoms.
TEST_F(AtomModel, ReorderBySpeciesRenumbersBondsAndRestraints) {
  atomlist.code[1] = 601;
  atomlist.code[2] = 602;
  atomlist.code[3] = 1401;
  atomlist.serial[1] = 1;
  atomlist.serial[2] = 2;
  atomlist.serial[3] = 1;
  atomlabels[1] = label("C1");
  atomlabels[2] = label("C2");
  atomlabels[3] = label("Si1");
  atomlist.coord[3][0] = 0.25f;
  modelhead.atom_count = 3;
  bondlist.count = 1;
  bondlist.bonds = {{1, 3, 9}};
  restrlist.count = 1;
  restrlist.words[1] = 1;
  restrlist.words[2] = 2;
  restrlist.words[3] = 0.01f;
  restrlist.words[4] = 1.6f;
  // Words 5 and 6 hold the atom numbers 1 and 3, which the reordering must turn into 2 and 1.
  restrlist.words[5] = 1;
  restrlist.words[6] = 3;
  ASSERT_EQ(reorder_atoms_by_species(), 0);
  EXPECT_EQ((std::array<std::int32_t, 3>{atomlist.code[1], atomlist.code[2], atomlist.code[3]}),
            (std::array<std::int32_t, 3>{1401, 601, 602}));
  EXPECT_EQ(atomlabels[1], label("Si1"));
  EXPECT_EQ(atomlist.coord[1][0], 0.25f);
  EXPECT_EQ(atomlist.serial[2], 1);
  // Only the two atom numbers are mapped; the third word of the bond stays 9.
  EXPECT_EQ(bondlist.bonds[0], (std::array<std::int32_t, 3>{2, 1, 9}));
  EXPECT_EQ(restrlist.words[5], 2.0f);
  EXPECT_EQ(restrlist.words[6], 1.0f);
  EXPECT_EQ(modelsnap.first_length, 34 + 33 + 4);
  // The restraints went to the store with the new numbers.
  reset_restrlist();
  ASSERT_EQ(load_restraint_list(), 0);
  EXPECT_EQ(restrlist.words[5], 2.0f);
}

// save_restraint_block copies the current snapshot into the second buffer and adds the restraints,
// so a later save to the first buffer cannot disturb them.
TEST_F(AtomModel, SecondBufferKeepsTheOldModelAndTheRestraints) {
  make_model(4);
  ASSERT_EQ(save_atom_model(4, 0), 0);
  restrlist.count = 1;
  restrlist.saved_count = 1;
  for (int k = 1; k <= 7; ++k) restrlist.words[static_cast<std::size_t>(k)] = std::array<float, 7>{2, 3, 1.0f, 109.5f, 1, 2, 3}[static_cast<std::size_t>(k - 1)];
  ASSERT_EQ(save_restraint_block(), 0);
  EXPECT_EQ(modelsnap.second_length, modelsnap.first_length);
  // The two words ahead of the restraint data and its seven words lie beyond second_length, which
  // counts the model part alone.
  EXPECT_EQ(modelsnap.second.size(), static_cast<std::size_t>(modelsnap.first_length + 2 + 7));
  const RestrList saved = restrlist;
  const Words first = modelsnap.first;
  // A new model and no restraints; then back to the saved ones.
  make_model(2);
  ASSERT_EQ(save_atom_model(2, 0), 0);
  reset_restrlist();
  int n = 0, atom_count = 0, bond_flag = -1;
  ASSERT_EQ(restore_model_copy(n, 0, atom_count, bond_flag), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(atom_count, 4);
  EXPECT_EQ(bond_flag, 0);
  // Atom 4 has species 2 and part 5, so its code is 205. The copy goes to atomlist2.
  EXPECT_EQ(atomlist2.code[4], (1 + 4 % 3) * 100 + 5);
  EXPECT_EQ(atomlist2.label[3], label("C3"));
  EXPECT_EQ(restrlist.count, 1);
  EXPECT_EQ(restrlist.words, saved.words);
  EXPECT_NE(modelsnap.first, first);  // the copy did not go back to the first buffer
  reset_restrlist();
  ASSERT_EQ(restore_restraint_block(), 0);
  // Unlike restore_model_copy, this call also puts the older image back into the first buffer.
  EXPECT_EQ(modelsnap.first, first);
  EXPECT_EQ(restrlist.saved_count, 1);
  EXPECT_EQ(restrlist.words, saved.words);
}

}  // namespace
}  // namespace pulx::testing
