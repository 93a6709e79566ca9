// The binary structure file: layout of a new store, word transfers through
// the record buffers, header and directory.
#include <array>
#include <numeric>

#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

using Words = std::vector<std::int32_t>;

// Tests of the word-addressed store file. Addresses count 4-byte words from 0, and a record holds
// 512 words or 2048 bytes, so word w lies in record w / 512 + 1: word 2048 opens record 5. Most
// tests compare what the routines return with what is on disc, because a written word may stay in
// a buffer until it is displaced or flushed.
class DiscRoutines : public StoreTest {};

TEST_F(DiscRoutines, NewStoreHasTheHeaderAndAnEmptyDirectory) {
  new_store("quartz.bin", "Test of job control");
  // `od -A d -t d4 -j 6400 -N 32 quartz.bin` and the directory's entry 0.
  EXPECT_EQ(file_words("quartz.bin", 1600, 8), (Words{1890, 240, 1650, 50, 11, 6, -10000, 10000}));
  // Entry 0 describes the directory itself: the check value 10000, the highest list type 39, first
  // and last word, 6 words per entry and 240 in all, enough for types 0 to 39.
  EXPECT_EQ(file_words("quartz.bin", 1650, 6), (Words{10000, 39, 1650, 1889, 6, 240}));
  EXPECT_EQ(file_words("quartz.bin", 1608, 2), (Words{-10000, -10000}));
  EXPECT_EQ(file_words("quartz.bin", 1630, 20), Words(20, -10000));
  // The identification block: the job title, four characters a word.
  Words ident = file_words("quartz.bin", 1610, 20);
  std::string title(reinterpret_cast<const char*>(ident.data()), 80);
  EXPECT_EQ(title, ff::pad("Test of job control", 80));
  EXPECT_EQ(file_words("quartz.bin", 1656, 234), Words(234, 0));
  EXPECT_EQ(file_words("quartz.bin", 0, 1600), Words(1600, 0));
  // The last word used is 1889, in record 4. The file grows by whole records, so it ends there.
  EXPECT_EQ(file_bytes("quartz.bin"), 4 * 2048);
  // The in-memory directory is the file's.
  EXPECT_EQ(listdir.header_loaded, 1);
  EXPECT_EQ(listdir.entry(0, 2), 39);
  for (int t = 1; t <= 39; ++t) EXPECT_FALSE(store_entry(t).present()) << t;
}

TEST_F(DiscRoutines, ReadingBeyondTheEndGivesZerosAndExtendsTheFile) {
  new_store();
  // Filled with 7 so that zeros afterwards must have been written by the read.
  std::array<std::int32_t, 3> w{7, 7, 7};
  ASSERT_EQ(get_words(5000, w.data(), 3), 0);
  EXPECT_EQ(w, (std::array<std::int32_t, 3>{0, 0, 0}));
  // Word 5000 lies in record 10: the file now holds ten records.
  EXPECT_EQ(file_bytes("test.bin"), 10 * 2048);
  EXPECT_EQ(file_words("test.bin", 4608, 512), Words(512, 0));
  // Reading past the end is normal use and must leave no error message from the transfer routine.
  EXPECT_EQ(listing().find("xftch"), std::string::npos);
}

TEST_F(DiscRoutines, TransferAcrossARecordBoundaryIsSplitAtTheRecord) {
  new_store();
  Words w(20);
  std::iota(w.begin(), w.end(), 101);
  ASSERT_EQ(put_words(2040, w.data(), 20), 0);
  // One buffer: the 8 words of record 4 went to disc when record 5 came
  // in for the other 12; those are still in the buffer.
  EXPECT_EQ(file_words("test.bin", 2040, 8), Words(w.begin(), w.begin() + 8));
  // Shows that the second part is not on disc yet. Without this check the test would also pass if
  // every write went straight through.
  EXPECT_NE(file_words("test.bin", 2048, 12), Words(w.begin() + 8, w.end()));
  ASSERT_EQ(flush_buffers(), 0);
  EXPECT_EQ(file_words("test.bin", 2040, 20), w);
  Words back(20, 0);
  ASSERT_EQ(get_words(2040, back.data(), 20), 0);
  EXPECT_EQ(back, w);
}

TEST_F(DiscRoutines, ModifiedBufferIsWrittenBackWhenDisplaced) {
  new_store();
  const std::int32_t v = 424242;
  ASSERT_EQ(put_words(2100, &v, 1), 0);
  EXPECT_NE(file_words("test.bin", 2100, 1)[0], v);  // still only in the buffer
  std::int32_t other = -1;
  ASSERT_EQ(get_words(3000, &other, 1), 0);            // another record displaces it
  EXPECT_EQ(file_words("test.bin", 2100, 1)[0], v);
  std::int32_t again = 0;
  ASSERT_EQ(get_words(2100, &again, 1), 0);
  EXPECT_EQ(again, v);
}

// A pool needs 4 words of its own and 516 for each buffer, a record of 512 plus 4. So 800 words
// give one buffer and 1036 give exactly two. 519 is one word short of the smallest pool and is
// refused, and next_free keeps its -7. 20000 words would hold 38 buffers, but 15 is the most that
// are made.
TEST_F(DiscRoutines, PoolSizesGiveTheNumberOfBuffers) {
  struct Case {
    int pool_length;
    int status;
    int next_free;  // first pool word after the last buffer
  };
  for (Case c : {Case{800, 0, 1 + 4 + 516}, Case{1036, 0, 1 + 4 + 2 * 516}, Case{519, -1, -7},
                 Case{520, 0, 521}, Case{20000, 0, 1 + 4 + 15 * 516}}) {
    // Each case starts without buffers, so buffers_allocated stays -1 when the pool is refused. It
    // is a flag rather than a count: it is 1 for fifteen buffers too.
    reset_discio();
    int next_free = -7;
    EXPECT_EQ(setup_buffer_pool(1, c.pool_length, next_free), c.status) << c.pool_length;
    EXPECT_EQ(next_free, c.next_free) << c.pool_length;
    EXPECT_EQ(discio.buffers_allocated, c.status == 0 ? 1 : -1) << c.pool_length;
  }
}

TEST_F(DiscRoutines, TransferWithoutBuffersIsReported) {
  // The unit is opened without a buffer pool, so both transfers must fail. The read still sets its
  // target to zero, and the file stays empty.
  ASSERT_EQ(open_structure_unit(path("test.bin")), 0);
  std::int32_t w = 5;
  EXPECT_EQ(put_words(0, &w, 1), -1);
  EXPECT_EQ(get_words(0, &w, 1), -1);
  EXPECT_EQ(w, 0);
  EXPECT_NE(listing().find("No buffers allocated to the disc routines"), std::string::npos);
  EXPECT_EQ(file_bytes("test.bin"), 0);
}

TEST_F(DiscRoutines, TwoBuffersDisplaceTheLeastRecentlyUsed) {
  new_store();
  int next_free = 0;
  // Replaces the pool of the new store by one of 4 + 2 * 516 = 1036 words, the exact size for two
  // buffers.
  ASSERT_EQ(setup_buffer_pool(1, 1036, next_free), 0);
  const std::int32_t a = 111, b = 222;
  ASSERT_EQ(put_words(2048, &a, 1), 0);  // record 5
  ASSERT_EQ(put_words(2560, &b, 1), 0);  // record 6
  std::int32_t x = 0;
  ASSERT_EQ(get_words(2049, &x, 1), 0);  // record 5 used again: record 6 is now the oldest
  EXPECT_NE(file_words("test.bin", 2048, 1)[0], a);  // neither on disc yet
  EXPECT_NE(file_words("test.bin", 2560, 1)[0], b);
  // Both buffers are taken, so one must go. Only the record used longest ago is written out;
  // record 5 stays in memory until the flush.
  ASSERT_EQ(get_words(3072, &x, 1), 0);  // record 7 displaces record 6
  EXPECT_EQ(file_words("test.bin", 2560, 1)[0], b);
  EXPECT_NE(file_words("test.bin", 2048, 1)[0], a);
  ASSERT_EQ(flush_buffers(), 0);
  EXPECT_EQ(file_words("test.bin", 2048, 1)[0], a);
}

TEST_F(DiscRoutines, UnreadableRecordIsReportedAndNeverOverwritten) {
  new_store();
  Words w(512, 77);
  ASSERT_EQ(put_words(2048, w.data(), 512), 0);  // record 5
  ASSERT_EQ(flush_buffers(), 0);
  std::int32_t x = 0;
  // Moves record 5 out of the buffer. Otherwise the calls below would find it there and never try
  // to read the disc.
  ASSERT_EQ(get_words(0, &x, 1), 0);  // the buffer now holds record 1
  // The unit no longer allows record reads: every read fails.
  io::close_unit(kStructureUnit);
  ASSERT_EQ(io::open_unit(kStructureUnit, path("test.bin"), io::Status::Old, io::Form::Unformatted,
                          io::Access::Sequential),
            io::kOk);
  std::size_t mark = listing().size();
  const std::int32_t one = 1;
  // Changing one word needs the rest of the record first, so the write starts with a read. When
  // that fails the write must be given up, or a buffer without the true contents would later
  // replace record 5.
  EXPECT_EQ(put_words(2050, &one, 1), -1);
  std::int32_t y = 9;
  EXPECT_EQ(get_words(2050, &y, 1), -1);
  EXPECT_EQ(y, 0);
  EXPECT_NE(listing_since(mark).find(" xftch:     4 error - unit =   30. File protected or disk full."),
            std::string::npos);
  // Back to a sound unit: nothing was written over record 5.
  io::close_unit(kStructureUnit);
  ASSERT_EQ(open_structure_unit(path("test.bin")), 0);
  // Nothing from the failed write may be waiting here; the flush would put it on disc now that the
  // unit works again.
  EXPECT_EQ(flush_buffers(), 0);
  EXPECT_EQ(file_words("test.bin", 2048, 512), w);
  ASSERT_EQ(get_words(2050, &y, 1), 0);
  EXPECT_EQ(y, 77);
}

TEST_F(DiscRoutines, GetEntryLeavesResultsAloneForAbsentAndInvalidTypes) {
  new_store();
  ASSERT_EQ(store_set_entry(4, 3, 5000, 5099, 0, 100), 0);
  // 0, -5 and 40 are outside the valid types, while 1 and 39 are valid but have no entry. Both
  // kinds give start -1 and leave the other four results as they were, so callers must test start.
  for (int t : {0, -5, 40, 1, 39}) {
    int count = 11, start = 12, end = 13, head = 14, allocated = 15;
    store_get_entry(t, count, start, end, head, allocated);
    EXPECT_EQ(start, -1) << t;
    const std::array<int, 4> rest{count, end, head, allocated};
    EXPECT_EQ(rest, (std::array<int, 4>{11, 13, 14, 15})) << t;
  }
  int count = 0, start = 0, end = 0, head = 0, allocated = 0;
  store_get_entry(4, count, start, end, head, allocated);
  const std::array<int, 5> got{count, start, end, head, allocated};
  EXPECT_EQ(got, (std::array<int, 5>{3, 5000, 5099, 0, 100}));
}

TEST_F(DiscRoutines, SetEntryWritesTheWholeDirectoryAndRefusesInvalidTypes) {
  new_store();
  ASSERT_EQ(store_set_entry(7, 2, 1890, 1999, 35, 110), 0);
  ASSERT_EQ(flush_buffers(), 0);
  // Entries are 6 words long and placed by type, so type 7 is at 1650 + 7 * 6.
  EXPECT_EQ(file_words("test.bin", 1650 + 42, 6), (Words{7, 2, 1890, 1999, 35, 110}));
  // These types must not reach the disc: 0 would overwrite the directory's own entry, -3 would
  // fall into the header at 1632, and 40 would land at 1890, where the lists begin.
  for (int t : {0, 40, -3}) {
    std::size_t mark = listing().size();
    EXPECT_EQ(store_set_entry(t, 1, 1890, 1900, 0, 11), -1);
    EXPECT_NE(listing_since(mark).find(ff::i(t, 7) + " is not a valid list type"), std::string::npos);
  }
  ASSERT_EQ(flush_buffers(), 0);
  Words dir = file_words("test.bin", 1650, 240);
  Words expected(240, 0);
  std::copy_n(Words{10000, 39, 1650, 1889, 6, 240}.begin(), 6, expected.begin());
  std::copy_n(Words{7, 2, 1890, 1999, 35, 110}.begin(), 6, expected.begin() + 42);
  EXPECT_EQ(dir, expected);
}

TEST_F(DiscRoutines, ReopeningRestoresTheJobTitleAndTheDirectory) {
  new_store("test.bin", "Lead sulphate, run 3");
  ASSERT_EQ(store_set_entry(12, 4, 1890, 46220, 320, 44331), 0);
  ASSERT_EQ(flush_buffers(), 0);
  // Changed in memory only, so the reopen has to bring the stored title back.
  title_ = ff::pad("Another title", 80);
  ASSERT_EQ(reopen(), 0);
  EXPECT_EQ(title_, ff::pad("Lead sulphate, run 3", 80));
  DirEntry e = store_entry(12);
  const std::array<int, 5> got{e.count, e.start, e.end, e.head_length, e.allocated};
  EXPECT_EQ(got, (std::array<int, 5>{4, 1890, 46220, 320, 44331}));
}

TEST_F(DiscRoutines, OpeningAnotherStoreReadsItsOwnDirectory) {
  new_store("a.bin");
  ASSERT_EQ(store_set_entry(1, 1, 1890, 1944, 0, 55), 0);
  ASSERT_EQ(flush_buffers(), 0);
  new_store("b.bin");
  // The directory in memory still belongs to b.bin at this point; opening a.bin must replace it,
  // and opening b.bin again must remove the entry of a.bin.
  ASSERT_EQ(reopen("a.bin"), 0);
  EXPECT_TRUE(store_entry(1).present());
  ASSERT_EQ(reopen("b.bin"), 0);
  EXPECT_FALSE(store_entry(1).present());
}

// A damaged directory (or a header that would lead outside it) is reported
// once and not used: nothing is read from it or written over it.
TEST_F(DiscRoutines, DamagedDirectoryIsReportedAndNotUsed) {
  struct Case {
    const char* what;
    long address;
    std::int32_t value;
  };
  // Each case spoils one word of a sound store. A title position of 45 looks harmless, but the 20
  // title words would cover 1644 to 1663 and run into the directory at 1650.
  for (Case c : {Case{"check value", 1650, 12345}, Case{"highest type", 1651, 4000},
                 Case{"header length", 1603, 90000}, Case{"directory length", 1601, 100000},
                 Case{"title position", 1604, 45}}) {
    SCOPED_TRACE(c.what);
    new_store();
    ASSERT_EQ(store_set_entry(1, 1, 1890, 1944, 0, 55), 0);
    ASSERT_EQ(flush_buffers(), 0);
    // The file must be closed before the word is changed, so that no buffer writes the old
    // contents over it.
    close_structure_file();
    poke_file_word("test.bin", c.address, c.value);
    // 290 words cover the 50 of the header and the 240 of the directory, everything that must stay
    // unchanged.
    Words before = file_words("test.bin", 1600, 290);
    std::size_t mark = listing().size();
    int created = 0;
    EXPECT_EQ(open_project_store(path("test.bin"), 0, created), -1);
    EXPECT_EQ(created, 0);
    EXPECT_NE(listing_since(mark).find("The binary structure file has been corrupted"), std::string::npos);
    EXPECT_FALSE(store_entry(1).present());
    // After the failed open, both ways of changing the directory must refuse: setting an entry
    // directly and storing a list from the workspace.
    EXPECT_EQ(store_set_entry(2, 1, 1890, 1900, 0, 11), -1);
    for (int k = 0; k < 30; ++k) workspace.i(k + 1) = k;
    EXPECT_EQ(store_put_list(3, 30), -1);
    ASSERT_EQ(flush_buffers(), 0);
    EXPECT_EQ(file_words("test.bin", 1600, 290), before);
    close_structure_file();
    // Each case uses the same name, so the damaged file is removed before the next store is
    // created.
    std::filesystem::remove(path("test.bin"));
  }
}

TEST_F(DiscRoutines, FileStateTellsStoresFromOtherFiles) {
  EXPECT_EQ(structure_file_state(path("none.bin")), 0);
  { std::ofstream(path("empty.bin")); }
  // An empty file counts like an absent one, state 0: a store may be created there. Other contents
  // give -1, a real store gives 1.
  EXPECT_EQ(structure_file_state(path("empty.bin")), 0);
  { std::ofstream(path("text.bin")) << "this is not a store\n"; }
  EXPECT_EQ(structure_file_state(path("text.bin")), -1);
  EXPECT_EQ(file_bytes("text.bin"), 20);  // probing changed nothing
  new_store("real.bin");
  close_structure_file();
  EXPECT_EQ(structure_file_state(path("real.bin")), 1);
}

TEST_F(DiscRoutines, InitialiseForcesANewStore) {
  new_store();
  ASSERT_EQ(store_set_entry(1, 1, 1890, 1944, 0, 55), 0);
  ASSERT_EQ(flush_buffers(), 0);
  close_structure_file();
  int created = 0;
  // The second argument 1 asks for a new store even though a valid one exists. The old entry is
  // gone and the first free word is back at 1890.
  ASSERT_EQ(open_project_store(path("test.bin"), 1, created), 0);
  EXPECT_EQ(created, 1);
  EXPECT_FALSE(store_entry(1).present());
  EXPECT_EQ(file_words("test.bin", 1600, 1)[0], 1890);
}

}  // namespace
}  // namespace pulx::testing
