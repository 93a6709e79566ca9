// The lists of the direct-methods stages: invariants, sets of phases and
// the normalisation list.
#include <array>
#include <numeric>

#include "store/phasing_lists.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

using Words = std::vector<std::int32_t>;

// Each test starts from reset invariant counts and a newly created store, writes lists through the
// store routines, then compares raw words of test.bin with what the readers hand back. Checking
// both sides catches a writer and a reader that share the same mistake in the layout.
class PhasingLists : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Tests below set invcount.nr, which outlives a single test, so it is reset before the store
    // is made.
    reset_invcount();
    new_store();
  }
};

// Stored words per relation and words per slot, by type.
TEST_F(PhasingLists, InvariantListsStoreTheFirstWordsOfEachSlot) {
  // The stride a may exceed s: type 20 keeps the first 3 words of 7-word slots, so the two must
  // not be swapped in index arithmetic.
  struct Case {
    int type;
    int s;
    int a;
  };
  for (Case c : {Case{9, 1, 3}, Case{20, 3, 7}, Case{22, 1, 1}, Case{8, 3, 3}, Case{24, 3, 3}, Case{12, 3, 3}}) {
    SCOPED_TRACE(c.type);
    const int r = 4;
    Words slots(static_cast<std::size_t>(r * c.a));
    // The words are distinct and tied to the type, so a misplaced one shows up. For type 20 the 28
    // slot words run from 20000 to 20027.
    std::iota(slots.begin(), slots.end(), 1000 * c.type);
    ASSERT_EQ(store_invariant_list(0, c.type, r, 11, 12, 13, 14, slots), 0);
    DirEntry e = store_entry(c.type);
    EXPECT_EQ(e.head_length, 19);
    // Room is reserved for one relation more than is stored. Type 20 with r = 4 takes 19 + 5 * 3 =
    // 34 words.
    EXPECT_EQ(e.allocated, 19 + (r + 1) * c.s);
    // The end in a directory entry is inclusive, hence the minus one.
    EXPECT_EQ(e.end, e.start + e.allocated - 1);
    Words head = file_words("test.bin", e.start, 19);
    // These indices count from zero, so head[5] is the sixth word of the head. The two word counts
    // come first, then the head length, the number of relations, the four caller's counts and six
    // zero words.
    EXPECT_EQ(head[5], rw(static_cast<float>(c.s)));
    EXPECT_EQ(head[6], rw(static_cast<float>(c.a)));
    EXPECT_EQ(head[7], rw(19.0f));
    EXPECT_EQ(head[8], rw(4.0f));
    EXPECT_EQ(Words(head.begin() + 9, head.begin() + 13), (Words{rw(11), rw(12), rw(13), rw(14)}));
    EXPECT_EQ(Words(head.begin() + 13, head.end()), Words(6, 0));
    Words records = file_words("test.bin", e.start + 19, r * c.s);
    // Records are packed at stride s while the caller's slots have stride a. For type 20, relation
    // 1 and word 2, records[5] must equal slots[9], which is 20009.
    for (int i = 0; i < r; ++i)
      for (int w = 0; w < c.s; ++w)
        EXPECT_EQ(records[static_cast<std::size_t>(i * c.s + w)], slots[static_cast<std::size_t>(i * c.a + w)]);
    // Read back, after the file was closed and opened again, into slots of
    // the same stride: only the first s words change.
    ASSERT_EQ(reopen(), 0);
    // The slot values are positive, so a -7 that survives marks a word the reader did not touch.
    Words back(static_cast<std::size_t>(r * c.a), -7);
    int n = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    ASSERT_EQ(read_invariant_list(0, c.type, n, c1, c2, c3, c4, back), 0);
    EXPECT_EQ(n, r);
    EXPECT_EQ((std::array<int, 4>{c1, c2, c3, c4}), (std::array<int, 4>{11, 12, 13, 14}));
    // For type 20 the first 3 words of a 7-word slot come back and the other 4 must still be -7. A
    // reader that cleared or overran the rest of the slot would fail here.
    for (int i = 0; i < r; ++i)
      for (int w = 0; w < c.a; ++w)
        EXPECT_EQ(back[static_cast<std::size_t>(i * c.a + w)], w < c.s ? slots[static_cast<std::size_t>(i * c.a + w)] : -7);
  }
}

// A negative mode splits the work: storing reserves the list and writes its head from an empty
// record array, and reading returns the counts without the records. The same list is then read in
// mode 0 to show that records written separately land where the reader looks for them.
TEST_F(PhasingLists, HeadOnlyModes) {
  Words slots(30, 5);
  // Mode below 0: the head and the entry; the caller writes the records.
  ASSERT_EQ(store_invariant_list(-1, 10, 10, 1, 2, 3, 4, {}), 0);
  DirEntry e = store_entry(10);
  // Type 10 stores 3 words per relation, and one spare relation is added to the 10: 19 + 33 = 52
  // words.
  EXPECT_EQ(e.allocated, 19 + 11 * 3);
  // Records begin directly after the 19-word head. The 10 relations fill 30 words and the spare 3
  // stay unwritten by this call.
  ASSERT_EQ(put_words(e.start + 19, slots.data(), 30), 0);
  ASSERT_EQ(flush_buffers(), 0);
  Words back(30, 0);
  int n = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  ASSERT_EQ(read_invariant_list(-1, 10, n, c1, c2, c3, c4, back), 0);
  EXPECT_EQ(n, 10);
  // The stored words are 5, so zeros here prove that the head-only read left the caller's array
  // alone.
  EXPECT_EQ(back, Words(30, 0));
  ASSERT_EQ(read_invariant_list(0, 10, n, c1, c2, c3, c4, back), 0);
  EXPECT_EQ(back, slots);
}

// Refusals must have no side effects: no directory entry, no space taken and no change to the
// caller's count.
TEST_F(PhasingLists, InvariantListErrors) {
  std::size_t mark = listing().size();
  EXPECT_EQ(store_invariant_list(0, 13, 1, 0, 0, 0, 0, Words(3, 1)), -1);
  EXPECT_NE(listing_since(mark).find("     13 is not a valid list type"), std::string::npos);
  EXPECT_FALSE(store_entry(13).present());
  // Lists of a new store begin at word 1890, so an unchanged value shows that the refused call
  // reserved nothing.
  EXPECT_EQ(next_free(), 1890);
  // A caller's array too short for the relations is refused, not overrun.
  EXPECT_EQ(store_invariant_list(0, 8, 5, 0, 0, 0, 0, Words(14, 1)), -1);
  // Five relations of 3 words need 15, so an array of exactly 15 is accepted where 14 was refused
  // just before.
  ASSERT_EQ(store_invariant_list(0, 8, 5, 0, 0, 0, 0, Words(15, 1)), 0);
  Words small(14, 0);
  // A count of -3 cannot come from a stored list, so it reveals whether a failed read wrote to n.
  int n = -3, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  EXPECT_EQ(read_invariant_list(0, 8, n, c1, c2, c3, c4, small), -1);
  EXPECT_EQ(n, -3);
  // An absent list is reported by name; nothing comes back.
  mark = listing().size();
  EXPECT_EQ(read_invariant_list(0, 11, n, c1, c2, c3, c4, small), -1);
  EXPECT_NE(listing_since(mark).find("No enantiomorphous triplets stored in direct access file. (list 11)"),
            std::string::npos);
  EXPECT_EQ(n, -3);
}

// A word holds the weight in millionths times 512, plus a code from 0 to 511. The largest weight,
// 1.0, gives 1000000 * 512 + 511 = 512000511, which still fits a 32-bit integer.
TEST_F(PhasingLists, PhaseWordsPackWeightAndCode) {
  EXPECT_EQ(pack_phase_word(0.25f, 17), 250000 * 512 + 17);
  // Packing limits the weight to 1.0, so 1.7 is stored as 1000000 millionths.
  EXPECT_EQ(pack_phase_word(1.7f, 300), 1000000 * 512 + 300);
  EXPECT_EQ(pack_phase_word(0.0f, 0), 0);
  struct Case {
    float w;
    int c;
  };
  // The cases cover the largest code, the smallest weight step and a negative weight. For -0.5 and
  // 90 the word is -500000 * 512 + 90 = -255999910; a division truncating toward zero would give a
  // negative remainder, yet the code must come back as 90.
  for (Case c : {Case{0.25f, 17}, Case{1.0f, 511}, Case{0.000001f, 1}, Case{-0.5f, 90}, Case{0.999999f, 360}}) {
    float w = 0;
    int code = 0;
    unpack_phase_word(pack_phase_word(c.w, c.c), w, code);
    EXPECT_FLOAT_EQ(w, c.w) << c.w;
    EXPECT_EQ(code, c.c) << c.w;
  }
}

TEST_F(PhasingLists, SetsOfPhasesRoundTripThroughAClosedFile) {
  // The number of phases fixes the record length: 11 leading words plus one packed word per phase,
  // here 15.
  invcount.nr = 4;
  ASSERT_EQ(create_phase_sets_list(3), 0);
  DirEntry e = store_entry(16);
  // The head has 15 fixed words and two per-set tables of one word per set, so 3 sets need 15 + 6
  // = 21.
  EXPECT_EQ(e.head_length, 15 + 6);
  EXPECT_EQ(e.allocated, 21 + 3 * 15);
  // Records of a new list are zeroed in the file, which is why set 3, never written below, reads
  // back as zeros.
  EXPECT_EQ(file_words("test.bin", e.start + 21, 45), Words(45, 0));
  Words d(11);
  std::iota(d.begin(), d.end(), 1);
  std::vector<float> w{0.25f, 1.7f, 0.5f, 0.0f};
  ASSERT_EQ(put_phase_set(2, d, w, Words{17, 300, 0, 511}), 0);
  EXPECT_EQ(w[1], 1.0f);  // limited in the caller's array
  // The offset skips the 21-word head, the 15 words of set 1 and the 11 leading words of set 2, to
  // reach the packed words of set 2.
  EXPECT_EQ(file_words("test.bin", e.start + 21 + 15 + 11, 2), (Words{250000 * 512 + 17, 1000000 * 512 + 300}));
  ASSERT_EQ(put_phase_set_info(Words{rw(0.9f), rw(0.8f), rw(0.7f)}, Words{3, 1, 2}, 3), 0);
  Words head = file_words("test.bin", e.start, 21);
  EXPECT_EQ(head[10], rw(3.0f));
  EXPECT_EQ(Words(head.begin() + 15, head.end()), (Words{rw(0.9f), rw(0.8f), rw(0.7f), 3, 1, 2}));

  ASSERT_EQ(reopen(), 0);
  // The workspace is cleared as well as the file reopened, so that the values read below do not
  // rest on what is left in memory.
  reset_workspace();
  Words a(3), b(3);
  int n = 0;
  ASSERT_EQ(load_phase_sets(a, b, n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(b, (Words{3, 1, 2}));
  EXPECT_EQ(a[0], rw(0.9f));
  Words d2(11), c2(4);
  std::vector<float> w2(4);
  ASSERT_EQ(get_phase_set(2, d2, w2, c2), 0);
  EXPECT_EQ(d2, d);
  // The second weight returns as 1.0 because the limit was applied before packing; the original
  // 1.7 is not kept.
  EXPECT_EQ(w2, (std::vector<float>{0.25f, 1.0f, 0.5f, 0.0f}));
  EXPECT_EQ(c2, (Words{17, 300, 0, 511}));
  ASSERT_EQ(get_phase_set(3, d2, w2, c2), 0);
  EXPECT_EQ(c2, Words(4, 0));
}

// The second table starts right after the entries given, not at a place fixed by the number of
// sets. With room for 5 sets and 3 entries it begins at head index 15 + 3 = 18, not 20.
TEST_F(PhasingLists, PerSetTablesFollowEachOtherWhateverTheRoom) {
  invcount.nr = 2;
  ASSERT_EQ(create_phase_sets_list(5), 0);
  ASSERT_EQ(put_phase_set_info(Words{10, 11, 12}, Words{20, 21, 22}, 3), 0);
  // Room for 5 sets makes the head 15 + 2 * 5 = 25 words long.
  Words head = file_words("test.bin", store_entry(16).start, 25);
  EXPECT_EQ(Words(head.begin() + 15, head.begin() + 21), (Words{10, 11, 12, 20, 21, 22}));
  // More entries than sets would run into the set records: refused.
  std::size_t mark = listing().size();
  // Six entries in two tables need 12 words where the head has 10, so the last two would fall into
  // set 1.
  EXPECT_EQ(update_phase_sets_head(Words(6, 1), Words(6, 2), 6), -1);
  EXPECT_NE(listing_since(mark).find("room for     5 sets, not     6"), std::string::npos);
  EXPECT_EQ(file_words("test.bin", store_entry(16).start, 25), head);
}

TEST_F(PhasingLists, SetNumbersAndCodesAreChecked) {
  invcount.nr = 2;
  Words d(11, 0), c{1, 2};
  std::vector<float> w{0.5f, 0.5f};
  std::size_t mark = listing().size();
  EXPECT_EQ(put_phase_set(1, d, w, c), -1);  // no list 16 yet
  ASSERT_EQ(create_phase_sets_list(2), 0);
  // The list takes 19 head words and two records of 13, 45 words in total, so this snapshot of 200
  // covers it entirely.
  const Words before = file_words("test.bin", 1890, 200);
  // Set numbers run from 1 to the number of sets; 0 and 3 are the nearest values outside for a
  // list of 2.
  for (int k : {0, 3, -1}) {
    EXPECT_EQ(put_phase_set(k, d, w, c), -1) << k;
    EXPECT_EQ(get_phase_set(k, d, w, c), -1) << k;
  }
  // A code of 512 needs a tenth bit and would add one millionth to the weight when packed, so the
  // whole set is refused before a word is written.
  EXPECT_EQ(put_phase_set(1, d, w, Words{1, 512}), -1);
  EXPECT_EQ(file_words("test.bin", 1890, 200), before);
  EXPECT_NE(listing_since(mark).find("does not exist: the list holds     2 sets"), std::string::npos);
}

// The result tells the two good outcomes apart: 0 when no list is stored and 1 when it was loaded.
// An absent list is normal here and leaves no message, unlike an absent invariant list.
TEST_F(PhasingLists, NormalisationList) {
  std::array<std::int32_t, 12> ints{};
  float x = -1, y = -2;
  EXPECT_EQ(load_normalisation_list(ints, x, y), 0);  // absent: nothing changes
  EXPECT_EQ(x, -1.0f);
  EXPECT_EQ(listing().find("stored in direct access"), std::string::npos);
  std::array<std::int32_t, 12> in{1, 2, 3, -4, 5, 6, 7, 8, 9, 10, 11, 123456};
  ASSERT_EQ(store_normalisation_list(in, 0.123f, -3.5f), 0);
  EXPECT_EQ(store_entry(19).allocated, 20);
  ASSERT_EQ(reopen(), 0);
  ASSERT_EQ(load_normalisation_list(ints, x, y), 1);
  EXPECT_EQ(ints, in);
  EXPECT_EQ(x, 0.123f);
  EXPECT_EQ(y, -3.5f);
}

}  // namespace
}  // namespace pulx::testing
