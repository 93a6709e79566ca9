// Opening the project store for a job, on real store files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "core/io_units.h"
#include "core/job_cards.h"
#include "store/project_store_open.h"
#include "core/text_utils.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/typed_lists.h"
#include "store/workspace.h"
#include "core/tests/listing_capture.h"

namespace pulx {
namespace {

// Opens and closes a real quartz.bin in the test's folder. The workspace, directory and buffer
// blocks are reset for each test, so a store that opens properly has to get its state from the
// file.
class StoreOpen : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    reset_workspace();
    reset_store_array();
    reset_listdir();
    reset_discio();
    reset_bufpool();
    install_project_store();
    // A test below registers loaders that capture its local counters by reference. They must be
    // gone before a later test opens a store, or the opening would call into variables that no
    // longer exist.
    clear_list_loaders();
    filenames.work[kSlotBin] = path("quartz.bin");
    iounits.job_title = fixed_text("First job", 80);
  }
  void TearDown() override {
    // Several tests have closed the store by now, so closing has to tolerate a store that is not
    // open.
    close_structure_file_in_store();
    ListingTest::TearDown();
  }
  // Returns 1 when a new store was made and 0 when an existing one was opened, and keeps the
  // status in last_status. The flag starts at -1, so an opening that never sets it is neither.
  int open(int initialise = 0) {
    int created = -1, status = 0;
    open_structure_file_in_store(initialise, created, status);
    last_status = status;
    return created;
  }
  std::string file(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  int last_status = 0;
};

// Follows one file through three openings: created, opened again, and created anew on request
// although it exists.
TEST_F(StoreOpen, NewStoreThenExistingStore) {
  EXPECT_EQ(open(), 1);
  EXPECT_EQ(last_status, 0);
  close_structure_file_in_store();
  // A different title is set before reopening, so the check below can tell the title from the file
  // from the one in memory.
  iounits.job_title = fixed_text("Second job", 80);
  EXPECT_EQ(open(), 0);
  // An existing store gives the run the title it was created with.
  EXPECT_EQ(trimmed(iounits.job_title), "First job");
  close_structure_file_in_store();
  EXPECT_EQ(open(1), 1);  // %initialize
  // Initialising on request replaces the store without setting the old file aside; that is kept
  // for files that are not stores.
  EXPECT_TRUE(last_renamed_store().empty());
}

TEST_F(StoreOpen, ListsRoundTripThroughClosingAndOpening) {
  ASSERT_EQ(open(), 1);
  std::array<std::int32_t, 12> ints = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12};
  ASSERT_EQ(store_normalisation_list(ints, 1.5f, -2.25f), 0);
  // Two relations of four values; how many of them are kept depends on the words per relation that
  // the list type gives.
  std::vector<std::int32_t> triplets = {11, 12, 13, 100, 21, 22, 23, 200};
  int s = 0, a = 0;
  ASSERT_TRUE(invariant_list_words(8, s, a));
  std::vector<std::int32_t> rel(static_cast<std::size_t>(2 * a), 0);
  // With 3 words stored per relation of type 8, the slots become 11, 12, 13 and 21, 22, 23; the
  // 100 and 200 are left out. The bound of 4 keeps the index inside the source relation.
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < s && k < 4; ++k)
      rel[static_cast<std::size_t>(i * a + k)] = triplets[static_cast<std::size_t>(i * 4 + k)];
  ASSERT_EQ(store_invariant_list(0, 8, 2, 7, 8, 9, 10, rel), 0);
  close_structure_file_in_store();

  // Clearing the workspace means the values read below have to come from the file.
  reset_workspace();
  EXPECT_EQ(open(), 0);
  std::array<std::int32_t, 12> back{};
  float x = 0, y = 0;
  ASSERT_EQ(load_normalisation_list(back, x, y), 1);
  EXPECT_EQ(back, ints);
  EXPECT_FLOAT_EQ(x, 1.5f);
  EXPECT_FLOAT_EQ(y, -2.25f);
  int r = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  std::vector<std::int32_t> got(rel.size(), 0);
  ASSERT_EQ(read_invariant_list(0, 8, r, c1, c2, c3, c4, got), 0);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(c1, 7);
  EXPECT_EQ(c4, 10);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < s; ++k)
      EXPECT_EQ(got[static_cast<std::size_t>(i * a + k)], rel[static_cast<std::size_t>(i * a + k)]);

  list_structure_file_in_store();
  // The listing takes the number of relations from the head of list 8, here 2.
  EXPECT_TRUE(listing_has("                     2 positive triplets"));
}

TEST_F(StoreOpen, ListingNamesThePresentLists) {
  ASSERT_EQ(open(), 1);
  // A symmetry list head (n_sym 4 in word 8) and a species list head (6 species).
  for (auto [t, k, v] : {std::tuple{2, 8, 4.0f}, std::tuple{3, 6, 6.0f}}) {
    workspace.reserve_words(200);
    put_list_head(workspace, 1, t);
    // The other words are zeroed so that the count is the one nonzero value after the list head.
    for (int w = 6; w <= 160; ++w) workspace.r(static_cast<std::size_t>(w)) = 0.0f;
    workspace.r(static_cast<std::size_t>(k)) = v;
    ASSERT_EQ(store_put_list(t, 160), 0);
  }
  int loaded1 = 0, loaded2 = 0;
  // The comma expression counts the call and then returns 0 for success. The loaders are
  // registered in the order 2, 1 to go with a store that holds list 2 but not list 1.
  register_list_loader(2, [&] { return ++loaded2, 0; });
  register_list_loader(1, [&] { return ++loaded1, 0; });
  // Loaders run when a store is opened, so it is closed and opened again after they are
  // registered.
  close_structure_file_in_store();
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(loaded2, 1);
  EXPECT_EQ(loaded1, 0);  // list 1 is absent
  list_structure_file_in_store();
  EXPECT_TRUE(listing_has("                     4 symmetry operators "));
  EXPECT_TRUE(listing_has("                     6 atomic species"));
  EXPECT_FALSE(listing_has("                      cell parameters "));
}

// A damaged count word in a head (NaN, beyond an int, negative) lists as 0:
// the listing of what the store holds never shows a garbage count, and the
// word is never converted to an int it cannot be.
TEST_F(StoreOpen, DamagedCountWordsListAsNothing) {
  // The values are the ways a real word can fail as a count: 3.0e9, for one, is above the largest
  // 32-bit integer, 2147483647.
  struct Case {
    float value;
    const char* what;
  };
  for (const Case c : {Case{std::nanf(""), "NaN"}, Case{3.0e9f, "huge"}, Case{-7.0f, "negative"},
                       Case{std::numeric_limits<float>::infinity(), "infinite"}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(open(1), 1);
    // The pairs give the list and the word of its head that holds the count: word 8 for lists 2
    // and 7, word 6 for list 3.
    for (auto [t, k] : {std::pair{2, 8}, std::pair{3, 6}, std::pair{7, 8}}) {
      workspace.reserve_words(200);
      put_list_head(workspace, 1, t);
      for (int w = 6; w <= 160; ++w) workspace.r(static_cast<std::size_t>(w)) = 0.0f;
      workspace.r(static_cast<std::size_t>(k)) = c.value;
      ASSERT_EQ(store_put_list(t, 160), 0);
    }
    close_structure_file_in_store();
    ASSERT_EQ(open(), 0);
    // The capture keeps lines from earlier rounds, so the comparison starts at the lines added
    // after this point.
    const std::size_t before = listing().size();
    list_structure_file_in_store();
    const std::vector<std::string> all = listing();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Whole lines are compared in order, so an extra or missing line fails too. Reflections, list
    // 7, come before atomic species, list 3.
    const std::vector<std::string> want = {"                     0 symmetry operators ",
                                           "                     0 reflections ",
                                           "                     0 atomic species"};
    EXPECT_EQ(lines, want);
    close_structure_file_in_store();
    // The next value needs its own new store, and the file is closed before it is removed.
    std::filesystem::remove(path("quartz.bin"));
  }
}

// A file that is not a store is renamed, never overwritten, and a new store takes its name. As
// quartz.bin.bad is already taken, the next name is quartz.bin.bad.2 and both old contents
// survive.
TEST_F(StoreOpen, GarbageFileIsKeptAsBad) {
  std::string garbage(5000, 'g');
  std::ofstream(path("quartz.bin"), std::ios::binary) << garbage;
  std::ofstream(path("quartz.bin.bad"), std::ios::binary) << "an older one";
  EXPECT_EQ(open(), 1);
  EXPECT_EQ(last_status, 0);
  EXPECT_EQ(last_renamed_store(), path("quartz.bin.bad.2"));
  EXPECT_EQ(file("quartz.bin.bad.2"), garbage);
  EXPECT_EQ(file("quartz.bin.bad"), "an older one");
  EXPECT_TRUE(has_message("Warning The file " + path("quartz.bin") + " is not a binary structure file."))
      << box_texts().size();
  close_structure_file_in_store();
  // The new store is a store.
  std::string bin = file("quartz.bin");
  // Eight words are read from byte 6400, which is word 1600, so the file must hold at least 6400 +
  // 32 = 6432 bytes.
  ASSERT_GE(bin.size(), 6432u);
  std::int32_t w[8];
  std::memcpy(w, bin.data() + 6400, sizeof w);
  // The first header word is the next free word; in a store without lists it is 1890, right behind
  // the directory.
  EXPECT_EQ(w[0], 1890);
  EXPECT_EQ(w[7], 10000);
}

// An empty file has no content worth keeping, so it becomes a store in place, without a rename or
// a .bad file.
TEST_F(StoreOpen, EmptyFileSimplyBecomesAStore) {
  std::ofstream(path("quartz.bin"), std::ios::binary);
  EXPECT_EQ(open(), 1);
  EXPECT_TRUE(last_renamed_store().empty());
  EXPECT_FALSE(std::filesystem::exists(path("quartz.bin.bad")));
}

// A damaged directory gives a negative status and a message, and the file must stay byte for byte
// as it was. Unlike a foreign file it is neither renamed nor replaced.
TEST_F(StoreOpen, DamagedDirectoryIsNotUsed) {
  ASSERT_EQ(open(), 1);
  close_structure_file_in_store();
  // Spoil the directory's check word (word 1650) but keep the header's.
  std::fstream f(path("quartz.bin"), std::ios::in | std::ios::out | std::ios::binary);
  // Words are 4 bytes and counted from 0, so word 1650 is at byte 6600. A sound directory has
  // 10000 there.
  f.seekp(1650 * 4);
  std::int32_t bad = 12345;
  f.write(reinterpret_cast<const char*>(&bad), 4);
  f.close();
  std::string before = file("quartz.bin");
  open();
  EXPECT_LT(last_status, 0);
  // The file is compared after closing because a close could still write buffers or the directory
  // back.
  close_structure_file_in_store();
  EXPECT_EQ(file("quartz.bin"), before);  // nothing was written over it
  EXPECT_TRUE(has_message("The binary structure file has been corrupted"));
}

}  // namespace
}  // namespace pulx
