// Typed lists: allocation, store, fetch and load, the table of loaded
// images, the workspace limits, and a round trip through a closed file.
#include <array>
#include <cmath>
#include <numeric>

#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

using Words = std::vector<std::int32_t>;

class TypedLists : public StoreTest {
 protected:
  // Builds an image of n words for list t at the workspace free pointer:
  // the head, then words that tell their place and the seed.
  void build_image(int t, int n, int seed = 0) {
    workspace.reserve_words(static_cast<std::size_t>(wsptr.free_ptr + n));
    put_list_head(workspace, wsptr.free_ptr, t);
    for (int k = 6; k <= n; ++k) workspace.i(static_cast<std::size_t>(wsptr.free_ptr + k - 1)) = seed * 100000 + k;
  }
  Words ws_words(int first, int n) {
    return Words(workspace.at(static_cast<std::size_t>(first)), workspace.at(static_cast<std::size_t>(first + n)));
  }
};

TEST_F(TypedLists, StoringAgainWithTheSameLengthKeepsThePlaceAndCountsUp) {
  new_store();
  build_image(1, 55);
  ASSERT_EQ(store_put_list(1, 55), 0);
  build_image(1, 55, 7);
  ASSERT_EQ(store_put_list(1, 55), 0);
  DirEntry e = store_entry(1);
  EXPECT_EQ(e.start, 1890);
  EXPECT_EQ(e.count, 2);
  EXPECT_EQ(e.allocated, 55);
  EXPECT_EQ(next_free(), 1890 + 55);
  // Word 3 of the stored image carries the count as a real.
  EXPECT_EQ(file_words("test.bin", 1890, 5), (Words{rw(11111.0f), rw(1.0f), rw(2.0f), rw(0.0f), rw(-1.0f)}));
  EXPECT_EQ(file_words("test.bin", 1890 + 54, 1)[0], 700055);
}

TEST_F(TypedLists, AllocationNeverReusesAbandonedSpace) {
  new_store();
  struct Step {
    int n;
    int start;
    int allocated;
    int next_free;
  };
  // 100 words, then 80 in the same place, then 90: no longer fits the
  // 80 allocated, so it goes to the end of the file.
  for (Step s : {Step{100, 1890, 100, 1990}, Step{80, 1890, 80, 1990}, Step{90, 1990, 90, 2080}}) {
    build_image(20, s.n, s.n);
    ASSERT_EQ(store_put_list(20, s.n), 0);
    DirEntry e = store_entry(20);
    EXPECT_EQ(e.start, s.start) << s.n;
    EXPECT_EQ(e.allocated, s.allocated) << s.n;
    EXPECT_EQ(next_free(), s.next_free) << s.n;
  }
  EXPECT_EQ(store_entry(20).count, 3);
  // A second list goes after everything, never into the abandoned place.
  build_image(21, 40);
  ASSERT_EQ(store_put_list(21, 40), 0);
  EXPECT_EQ(store_entry(21).start, 2080);
  EXPECT_EQ(file_words("test.bin", 1990 + 89, 1)[0], 9000090);
}

TEST_F(TypedLists, AllocationForPieceByPieceWriters) {
  new_store();
  int count = -1, start = -1, end = -1, head = -1, allocated = -1;
  ASSERT_EQ(store_alloc_list(600, 7, count, start, end, head, allocated), 0);
  const std::array<int, 5> got{count, start, end, head, allocated};
  EXPECT_EQ(got, (std::array<int, 5>{1, 1890, 2489, 0, 600}));
  EXPECT_EQ(next_free(), 2490);
  ASSERT_EQ(store_set_entry(7, count, start, end, 35, allocated), 0);
  // A shorter image keeps the place, its head length and the old end word.
  ASSERT_EQ(store_alloc_list(500, 7, count, start, end, head, allocated), 0);
  const std::array<int, 5> again{count, start, end, head, allocated};
  EXPECT_EQ(again, (std::array<int, 5>{2, 1890, 2489, 35, 500}));
  EXPECT_EQ(next_free(), 2490);
}

TEST_F(TypedLists, AbsentListsAreReportedByName) {
  new_store();
  struct Case {
    int type;
    const char* text;
  };
  for (Case c : {Case{7, "No reflections stored in direct access file. (list  7)"},
                 Case{12, "Garbage stored in direct access file. (list 12)"},
                 Case{3, "No cell content stored in direct access file. (list  3)"},
                 Case{26, "No one-phase seminvariants stored in direct access file. (list 26)"},
                 Case{11, "No enantiomorphous triplets stored in direct access file. (list 11)"}}) {
    EXPECT_EQ(absent_list_text(c.type), c.text);
    std::size_t mark = listing().size();
    int count = -3, length = -4;
    EXPECT_EQ(store_fetch_list(c.type, count, 1, length), -1);
    EXPECT_EQ(length, -4);
    EXPECT_EQ(count, -3);
    EXPECT_NE(listing_since(mark).find(c.text), std::string::npos) << c.type;
    int first = -5, last = -6;
    EXPECT_EQ(store_load_list(c.type, count, first, last), -1);
    EXPECT_EQ(registered_list(c.type), nullptr);
  }
}

TEST_F(TypedLists, FetchOfAListWithAHeadLengthReadsOnlyTheHead) {
  new_store();
  build_image(7, 200);
  ASSERT_EQ(store_put_list(7, 200), 0);
  DirEntry e = store_entry(7);
  ASSERT_EQ(store_set_entry(7, e.count, e.start, e.end, 35, e.allocated), 0);
  reset_workspace();
  int count = 0, length = 0;
  ASSERT_EQ(store_fetch_list(7, count, 101, length), 0);
  EXPECT_EQ(length, -35);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(workspace.i(101 + 34), 35);
  EXPECT_EQ(workspace.i(101 + 35), 0);  // the rest is not read
  // Without a head length the whole image comes back.
  ASSERT_EQ(store_set_entry(7, e.count, e.start, e.end, 0, e.allocated), 0);
  ASSERT_EQ(store_fetch_list(7, count, 101, length), 0);
  EXPECT_EQ(length, 200);
  EXPECT_EQ(workspace.i(101 + 199), 200);
}

TEST_F(TypedLists, ImageOfAnotherTypeIsReportedAsCorrupted) {
  new_store();
  build_image(2, 30);
  ASSERT_EQ(store_put_list(2, 30), 0);
  const float wrong = 5.0f;
  ASSERT_EQ(put_words(store_entry(2).start + 1, &wrong, 1), 0);
  ASSERT_EQ(flush_buffers(), 0);
  std::size_t mark = listing().size();
  int count = 0, length = 0;
  EXPECT_EQ(store_fetch_list(2, count, 1, length), -1);
  EXPECT_EQ(length, 30);
  std::string out = listing_since(mark);
  EXPECT_NE(out.find("\n\n requested list   2 has been corrupted\n"), std::string::npos) << out;
  EXPECT_NE(out.find("No symmetry stored in direct access file. (list  2)"), std::string::npos);
}

// A type word that is no list type at all (NaN, infinite, beyond the int
// range) is damage, found before the word is converted.
TEST_F(TypedLists, ATypeWordThatIsNoTypeIsDamage) {
  new_store();
  build_image(2, 30);
  ASSERT_EQ(store_put_list(2, 30), 0);
  for (const float word : {std::nanf(""), INFINITY, -INFINITY, 1.0e30f, -3.0e9f, 41.0f}) {
    ASSERT_EQ(put_words(store_entry(2).start + 1, &word, 1), 0);
    ASSERT_EQ(flush_buffers(), 0);
    std::size_t mark = listing().size();
    int count = 0, length = 0;
    EXPECT_EQ(store_fetch_list(2, count, 1, length), -1) << word;
    const std::string out = listing_since(mark);
    EXPECT_NE(out.find("The list  2 (symmetry operators) of the structure file"), std::string::npos) << word << out;
    EXPECT_NE(out.find("its type word is not a list type."), std::string::npos) << word << out;
  }
}

TEST_F(TypedLists, EntryPointingPastTheFileIsCorruptedNotRead) {
  new_store();
  build_image(15, 50);
  ASSERT_EQ(store_put_list(15, 50), 0);
  ASSERT_EQ(store_set_entry(15, 1, 1890, 1939, 0, 400000000), 0);
  std::size_t mark = listing().size();
  int count = 0, length = 0;
  EXPECT_EQ(store_fetch_list(15, count, 1, length), -1);
  EXPECT_NE(listing_since(mark).find(" requested list  15 has been corrupted"), std::string::npos);
  EXPECT_EQ(workspace.size(), 30000u);
}

TEST_F(TypedLists, RegisteringATypeAgainOverwritesItsEntry) {
  store_register_list(7, 1, 1, 100);
  store_register_list(12, 1, 1, 320);
  store_register_list(7, 2, 1, 120);
  EXPECT_EQ(listcur.count, 2);
  const LoadedList* e = registered_list(7);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->count, 2);
  EXPECT_EQ(e->last, 120);
  store_clear_register();
  EXPECT_EQ(registered_list(7), nullptr);
}

TEST_F(TypedLists, SoftLimitIsReportedFromFreePointer4996AndTheLoadGoesOn) {
  new_store();
  build_image(8, 60);
  ASSERT_EQ(store_put_list(8, 60), 0);
  for (int fp : {4995, 4996}) {
    wsptr.free_ptr = fp;
    std::size_t mark = listing().size();
    int count = 0, first = 0, last = 0;
    EXPECT_EQ(store_load_list(8, count, first, last), 0);
    EXPECT_EQ(first, fp);
    EXPECT_EQ(last, fp + 59);
    EXPECT_EQ(workspace.r(static_cast<std::size_t>(fp) + 1), 8.0f);
    const bool reported = listing_since(mark).find("1***store overflow*** (list type    8)") != std::string::npos;
    EXPECT_EQ(reported, fp == 4996) << fp;
  }
}

// The workspace never overflows: an image loaded or stored past its end
// makes it grow.
TEST_F(TypedLists, WorkspaceGrowsForImagesPastItsEnd) {
  new_store();
  const int n = 44331;
  build_image(12, n, 3);
  EXPECT_GE(workspace.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(store_put_list(12, n), 0);
  Words image = ws_words(1, n);
  image[2] = rw(1.0f);
  reset_workspace();
  wsptr.free_ptr = 29000;
  int count = 0, first = 0, last = 0;
  ASSERT_EQ(store_load_list(12, count, first, last), 0);
  EXPECT_EQ(last, 29000 + n - 1);
  EXPECT_GE(workspace.size(), static_cast<std::size_t>(last));
  EXPECT_EQ(ws_words(29000, n), image);
  EXPECT_EQ(file_words("test.bin", 1890, n), image);
}

TEST_F(TypedLists, InvalidTypesStoreNothing) {
  new_store();
  build_image(0, 30);
  Words dir = file_words("test.bin", 1650, 240);
  std::size_t mark = listing().size();
  EXPECT_EQ(store_put_list(0, 30), -1);
  std::string out = listing_since(mark);
  EXPECT_EQ(out, "\n      0 is not a valid list type\n");  // the listing only, no message box
  EXPECT_EQ(store_put_list(40, 30), -1);
  EXPECT_NE(listing_since(mark).find("     40 is not a valid list type"), std::string::npos);
  EXPECT_EQ(next_free(), 1890);
  EXPECT_EQ(file_words("test.bin", 1650, 240), dir);
}

TEST_F(TypedLists, StoringFromTheStoreArray) {
  new_store();
  listptr.list_index = 1000;
  ASSERT_EQ(store_list_head_word(5), 0);
  EXPECT_EQ(listptr.list_index, 1000);
  for (int k = 5; k < 40; ++k) store.r(static_cast<std::size_t>(1000 + k)) = 0.5f * static_cast<float>(k);
  for (int k = 1; k <= 100; ++k) workspace.i(static_cast<std::size_t>(k)) = -k;
  ASSERT_EQ(store_put_store_list(5, 40), 0);
  ASSERT_EQ(store_put_store_list(5, 40), 0);
  EXPECT_EQ(store.r(1002), 2.0f);  // the count, in `store` too
  Words image(store.at(1000), store.at(1040));
  EXPECT_EQ(ws_words(1, 40), image);          // the workspace carried the image
  EXPECT_EQ(workspace.i(41), -41);            // and nothing more
  EXPECT_EQ(file_words("test.bin", store_entry(5).start, 40), image);
  EXPECT_EQ(image[0], rw(11111.0f));
  EXPECT_EQ(image[1], rw(5.0f));
  EXPECT_EQ(image[4], rw(-1.0f));
  listptr.list_index = kStoreArrayWords - 3;
  EXPECT_EQ(store_list_head_word(5), -1);
  EXPECT_EQ(store_put_store_list(5, 40), -1);
}

// Lists written, the file closed and opened again: every image and the
// directory read back identical, and the job title comes back.
TEST_F(TypedLists, RoundTripThroughAClosedFile) {
  new_store("test.bin", "Round trip");
  struct ListCase {
    int type;
    int n;
    int head;
  };
  const std::vector<ListCase> lists{{1, 55, 0}, {2, 349, 0}, {7, 7035, 35}, {12, 44331, 320},
                                {16, 1815, 15}, {39, 608, 8}, {3, 181, 0}};
  std::vector<Words> images;
  for (const ListCase& s : lists) {
    wsptr.free_ptr = 1;
    build_image(s.type, s.n, s.type);
    workspace.r(7) = 3.25f * static_cast<float>(s.type);
    workspace.i(8) = -s.type;
    ASSERT_EQ(store_put_list(s.type, s.n), 0);
    if (s.head > 0) {
      DirEntry e = store_entry(s.type);
      ASSERT_EQ(store_set_entry(s.type, e.count, e.start, e.end, s.head, e.allocated), 0);
      ASSERT_EQ(flush_buffers(), 0);
    }
    images.push_back(ws_words(1, s.n));
  }
  const Words dir = file_words("test.bin", 1650, 240);
  title_ = ff::pad("changed", 80);
  reset_workspace();
  ASSERT_EQ(reopen(), 0);
  EXPECT_EQ(title_, ff::pad("Round trip", 80));
  EXPECT_EQ(Words(listdir.image.begin(), listdir.image.end()), dir);
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const ListCase& s = lists[k];
    SCOPED_TRACE(s.type);
    reset_workspace();
    int count = 0, first = 0, last = 0;
    ASSERT_EQ(store_load_list(s.type, count, first, last), 0);
    EXPECT_EQ(count, 1);
    const int n = s.head > 0 ? s.head : s.n;
    EXPECT_EQ(ws_words(1, n), Words(images[k].begin(), images[k].begin() + n));
    // The rest of a piece-read list is on disc, word for word.
    EXPECT_EQ(file_words("test.bin", store_entry(s.type).start, s.n), images[k]);
  }
}

}  // namespace
}  // namespace pulx::testing
