// The compacted project copy.
#include <numeric>

#include "store/atom_model.h"
#include "store/pattern_lists.h"
#include "store/project_copy.h"
#include "store/store_links.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

using Words = std::vector<std::int32_t>;

// Builds a store in test.bin, copies it to copy.bin and compares the two word by word. The blocks
// of the atom model and the pattern lists are reset first because a copy also takes the model held
// in memory, so a leftover atom would add a list to it.
class ProjectCopy : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    reset_atom_model();
    reset_pattern_list_blocks();
    reset_storelinks();
    reset_discio2();
    new_store("test.bin", "Copy test");
  }
  // Stores a list of n words whose word k is seed * 1000 + k from word 6 on, so a value found in a
  // file tells its list and position: 2120 is word 120 of the list made with seed 2. A failed
  // ASSERT here ends this helper but not the calling test.
  void store_list(int t, int n, int seed) {
    // The list is built from workspace word 1, as the fixed indices below assume.
    wsptr.free_ptr = 1;
    workspace.reserve_words(static_cast<std::size_t>(n));
    put_list_head(workspace, 1, t);
    for (int k = 6; k <= n; ++k) workspace.i(static_cast<std::size_t>(k)) = seed * 1000 + k;
    ASSERT_EQ(store_put_list(t, n), 0);
  }
};

TEST_F(ProjectCopy, CopyIsCompactAndHoldsEveryImageUnchanged) {
  // A 4000-point counts list (larger than the workspace) and a reflection
  // list stored twice with a growing length.
  const int n = 4000;
  std::vector<float> col(n);
  std::iota(col.begin(), col.end(), 1.0f);
  countshead.tth_step = 0.02f;
  ASSERT_EQ(create_counts_list(n, CountsColumns{col, col, col, col, col, col, col}), 0);
  store_list(7, 600, 1);
  store_list(1, 55, 2);
  store_list(7, 1300, 3);
  DirEntry e7 = store_entry(7);
  // The other reflection and cell lists here have a head length of 0; giving list 7 a length of 35
  // shows that the copy carries this field over.
  ASSERT_EQ(store_set_entry(7, e7.count, e7.start, e7.end, 35, e7.allocated), 0);
  // The comparisons read test.bin itself, so pending buffers must reach it first.
  ASSERT_EQ(flush_buffers(), 0);

  ASSERT_EQ(copy_structure_file(path("copy.bin")), 0);
  EXPECT_LT(file_bytes("copy.bin"), file_bytes("test.bin"));
  // The next free word is 1890 + 55 + 44331 + 1300 = 47576. List 7 counts with its final 1300
  // words; the earlier 600 take no room in the copy.
  EXPECT_EQ(file_words("copy.bin", 1600, 10), (Words{1890 + 55 + 44331 + 1300, 240, 1650, 50, 11, 6, -10000, 10000, 10000, -10000}));
  EXPECT_EQ(file_words("copy.bin", 1610, 20), file_words("test.bin", 1610, 20));
  int expected_start = 1890;
  // Lists are laid out by ascending type, whatever order they were stored in: list 1 starts at
  // 1890, list 7 at 1945 and list 12 at 3245.
  for (int t : {1, 7, 12}) {
    SCOPED_TRACE(t);
    const DirEntry e = store_entry(t);
    const Words entry = file_words("copy.bin", 1650 + 6 * t, 6);
    // Only the start and end may differ from the original entry, since the list has moved.
    EXPECT_EQ(entry, (Words{t, e.count, expected_start, expected_start + e.allocated - 1, e.head_length, e.allocated}));
    EXPECT_EQ(file_words("copy.bin", expected_start, e.allocated), file_words("test.bin", e.start, e.allocated));
    expected_start += e.allocated;
  }
  // Entry 0 describes the directory itself: 240 words from 1650 to 1889, which is 40 entries of 6
  // words, numbered 0 to 39.
  EXPECT_EQ(file_words("copy.bin", 1650, 6), (Words{10000, 39, 1650, 1889, 6, 240}));
}

TEST_F(ProjectCopy, CopyOpensAsAStore) {
  store_list(1, 55, 1);
  store_list(2, 120, 2);
  ASSERT_EQ(copy_structure_file(path("copy.bin")), 0);
  EXPECT_EQ(file_words("copy.bin", 1650 + 6, 6), (Words{1, 1, 1890, 1944, 0, 55}));
  EXPECT_EQ(file_words("copy.bin", 1650 + 12, 6), (Words{2, 1, 1945, 2064, 0, 120}));
  // The restore's reader.
  init_copy_buffers();
  ASSERT_EQ(io::open_unit(kCopyUnit, path("copy.bin"), io::Status::Old, io::Form::Unformatted, io::Access::Direct,
                          kStoreRecordBytes),
            io::kOk);
  Words w(3);
  // List 2 starts at 1945 in the copy, so an offset of 5 reaches its sixth word, 2 * 1000 + 6 =
  // 2006.
  ASSERT_EQ(get_copy_words(1945 + 5, w.data(), 3), 0);
  EXPECT_EQ(w, (Words{2006, 2007, 2008}));
  io::close_unit(kCopyUnit);
  // Opened as the project store, it holds the same lists.
  ASSERT_EQ(reopen("copy.bin"), 0);
  int count = 0, first = 0, last = 0;
  ASSERT_EQ(store_load_list(2, count, first, last), 0);
  EXPECT_EQ(workspace.i(120), 2120);
}

// No list is stored beforehand: the copy itself must put the model in memory into the store as
// list 15 before copying.
TEST_F(ProjectCopy, CopyTakesTheModelInMemory) {
  // Atoms are counted from 1, so a model of one atom uses index 1.
  atomlist.code[1] = 601;
  atomlist.coord[1] = {0.1f, 0.2f, 0.3f, 50.0f, 1.0f};
  modelhead.atom_count = 1;
  ASSERT_EQ(copy_structure_file(path("copy.bin")), 0);
  ASSERT_TRUE(store_entry(15).present());
  EXPECT_EQ(file_words("copy.bin", 1650 + 90, 6), (Words{15, 1, 1890, 1890 + 4999, 0, 5000}));
  EXPECT_EQ(file_words("copy.bin", 1890 + 33, 1)[0], 6);
}

// The parent folders do not exist, so the copy cannot be created and the call must return -1 with
// a line in the listing.
TEST_F(ProjectCopy, UnopenableCopyIsReported) {
  std::size_t mark = listing().size();
  EXPECT_EQ(copy_structure_file(path("no/such/folder/copy.bin")), -1);
  EXPECT_NE(listing_since(mark).find(" Open Error     2  on file "), std::string::npos);
}

}  // namespace
}  // namespace pulx::testing
