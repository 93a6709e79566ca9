// Lists 1, 2, 3, 7 and 14 through the project store: written, read back,
// the head settings put back, and the layouts byte for byte where files
// rely on them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/origin_translations.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/sg_database.h"
#include "store/space_group.h"
#include "store/space_group_listing.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/tests/store_fixture.h"

namespace pulx {
namespace {

using testing::rw;

// Turns an int position into the unsigned index that workspace and store are addressed with. A
// negative position would wrap to a huge index, so it must be zero or more.
std::size_t ux(int k) { return static_cast<std::size_t>(k); }

// Fixture for the list tests. The lists are loaded into global blocks, so each test starts with
// those cleared; a value found after a load then cannot be left over from an earlier test. Tests
// call the reset functions again between storing and loading for the same reason.
class CrystLists : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    reset_symblock();
    reset_cellmet();
    reset_specmet();
    reset_reflhead();
    reset_list_pointers();
    // ReflectionListRoundTripAndPacking installs lambdas that hold references to its own locals.
    // Emptying the links here keeps a later test from calling them after those locals are gone.
    refllinks = ReflLinks{};
    // Set for each test because DataBaseSearchRules points spg at a file that does not exist.
    cryst_data_files.spg = PULX_SOURCE_DIR "/data/Pulvixan.spg";
    cryst_data_files.xen = PULX_SOURCE_DIR "/data/Pulvixan.xen";
  }
  // Brings a space group into force in the order the program needs: cell stored and loaded, symbol
  // interpreted, metric set up, then list 2 written. Storing list 2 also makes list 14 from the
  // data base. A failing ASSERT leaves only this helper, not the test that called it.
  void set_group(const char* symbol, const float cell[6]) {
    ASSERT_EQ(store_cell_list(cell), 0);
    ASSERT_EQ(load_cell_list(), 0);
    ASSERT_EQ(set_space_group(symbol), 0);
    setup_cell_metric();
    ASSERT_EQ(store_symmetry_list(), 0);
  }
};

TEST_F(CrystLists, CellListBytesAndLoader) {
  new_store();
  const float cell[6] = {10, 10, 10, 90, 90, 90};
  ASSERT_EQ(store_cell_list(cell), 0);
  const auto w = file_words("test.bin", 1890, 20);
  // The angles are stored in radians, 90 degrees as 1.5708. After the volume of 1000 come the
  // reciprocal cell, with 1/10 = 0.1 for its edges, and the reciprocal volume 1/1000.
  const float want[20] = {11111, 1, 1, 0, -1, 10, 10, 10, 1.5708f, 1.5708f, 1.5708f, 1000, 0.1f, 0.1f, 0.1f,
                          1.5708f, 1.5708f, 1.5708f, 0.001f, 100};
  // The tolerance is relative above 1 and absolute below it: the volume 1000 may differ by 0.1,
  // the reciprocal edge 0.1 by 0.0001.
  for (int k = 0; k < 20; ++k) EXPECT_NEAR(word_to_real(w[k]), want[k], 1e-4f * std::max(1.0f, std::fabs(want[k]))) << k;
  // The directory entry of list 1.
  const DirEntry e = store_entry(1);
  // 1890 is the first word after the directory in a new store, so the first list written starts
  // there.
  EXPECT_EQ(e.start, 1890);
  EXPECT_EQ(e.allocated, 55);

  ASSERT_EQ(reopen(), 0);
  // With base 1 the pointers below can be checked as plain numbers. The image fills words 1 to 55,
  // section[6] starts at 56, and its 15 words bring the free pointer to 1 + 55 + 15 = 71.
  wsptr.base = 1;
  ASSERT_EQ(load_cell_list(), 0);
  EXPECT_EQ(wsptr.free_ptr, 1 + 70);
  // Five words precede the cell edges in the image, so the first section is at 1 + 5 = 6.
  EXPECT_EQ(cellptr.section[0], 6);
  EXPECT_EQ(cellptr.section[6], 56);
  EXPECT_FLOAT_EQ(cellmet.a, 10.0f);
  EXPECT_NEAR(cellmet.gamma, 90.0f, 1e-4f);
  // The metric holds a quarter of the squared reciprocal edge: 0.1 * 0.1 / 4 = 0.0025.
  EXPECT_NEAR(cellmet.metric[0], 0.0025f, 1e-9f);
  // Section 9 in the workspace.
  EXPECT_NEAR(workspace.r(ux(cellptr.section[8])), 0.0025f, 1e-9f);

  // The same image in `store`, one word left free after it.
  listptr.list_index = 101;
  ASSERT_EQ(load_cell_into_store(), 0);
  // The same five leading words as in the workspace: 101 + 5 = 106.
  EXPECT_EQ(cellptr.section[0], 106);
  EXPECT_EQ(cellptr.section[6], 101 + 55 + 1);
  EXPECT_EQ(listptr.list_index, 101 + 56 + 15);
  EXPECT_FLOAT_EQ(store.r(106), 10.0f);

  // Absent list: the loader does nothing.
  new_store("empty.bin");
  // Cleared first, so that a zero cell edge after the call shows that nothing was filled in. The
  // return value 1 tells an absent list from success, which is 0.
  reset_cellmet();
  EXPECT_EQ(load_cell_list(), 1);
  EXPECT_EQ(cellmet.a, 0.0f);
}

TEST_F(CrystLists, SymmetryListRoundTrip) {
  new_store();
  const float cell[6] = {5, 6, 7, 90, 100, 90};
  set_group("p 21/c", cell);
  // Copied while the values made from the symbol are still in force; the block read back from the
  // file is compared with it byte by byte.
  const SymBlock before = symblock;
  const DirEntry e2 = store_entry(2);
  // The sum is 98 words: 16 at the head, 12 for each of the two operators, 40 reserved, one more
  // per operator, and the multiplication table. With the inversion the group has 4 operations, so
  // the table takes 4 * 4 = 16.
  EXPECT_EQ(e2.allocated, 16 + 12 * 2 + 40 + 2 + 16);

  ASSERT_EQ(reopen(), 0);
  reset_symblock();
  ASSERT_EQ(load_symmetry_list(), 0);
  // The loader gives its workspace back once symblock is filled. symptr still tells where the
  // records lay, the first one 16 words after the base.
  EXPECT_EQ(wsptr.free_ptr, wsptr.base);
  EXPECT_EQ(symblock.n_sym, 2);
  EXPECT_EQ(symblock.centric, 1);
  EXPECT_EQ(symblock.lattice, 1);
  EXPECT_EQ(symblock.crystal_system, 2);
  EXPECT_EQ(symblock.crystal_family, 2);
  EXPECT_FLOAT_EQ(symblock.lattice_points, 1.0f);
  EXPECT_EQ(symblock.symbol(), "p 21/c");
  EXPECT_EQ(std::memcmp(symblock.sym_rot, before.sym_rot, sizeof before.sym_rot), 0);
  EXPECT_EQ(std::memcmp(symblock.sym_trn, before.sym_trn, sizeof before.sym_trn), 0);
  EXPECT_EQ(std::memcmp(symblock.sym_mult, before.sym_mult, sizeof before.sym_mult), 0);
  EXPECT_EQ(std::memcmp(symblock.sem_vectors, before.sem_vectors, sizeof before.sem_vectors), 0);
  EXPECT_EQ(std::memcmp(symblock.sem_pattern, before.sem_pattern, 6), 0);
  EXPECT_EQ(std::memcmp(symblock.sem_condition, before.sem_condition, 10), 0);
  EXPECT_EQ(symblock.n_sem, before.n_sem);
  EXPECT_EQ(std::memcmp(symblock.sym_rows, before.sym_rows, sizeof before.sym_rows), 0);
  EXPECT_EQ(listloaded.flag[2], 1);
  EXPECT_EQ(symptr.record_length, 12);
  EXPECT_EQ(symptr.first_record, wsptr.base + 16);
  // List 14 was made from the data base and loaded.
  EXPECT_TRUE(maplimits.found);
  EXPECT_EQ(space_group_number(), 14);

  // A centric group with four stored operators keeps a 64-entry table; an
  // I lattice converts to list code 2 and back.
  set_group("i m m m", cell);
  // The inversion doubles the four operators to eight, hence 8 * 8 = 64 table entries and 16 + 48
  // + 40 + 4 + 64 = 172 words in all.
  EXPECT_EQ(store_entry(2).allocated, 16 + 12 * 4 + 40 + 4 + 64);
  const auto words = file_words("test.bin", store_entry(2).start, 8);
  // Words 5 and 6 are reals, so they are compared as bit patterns. Both are 2.0 here, the list's
  // lattice code and the two lattice points of I; in symblock the same lattice has number 5.
  EXPECT_EQ(words[5], rw(2.0f));
  EXPECT_EQ(words[6], rw(2.0f));
  reset_symblock();
  ASSERT_EQ(load_symmetry_list(), 0);
  EXPECT_EQ(symblock.lattice, 5);
  EXPECT_FLOAT_EQ(symblock.lattice_points, 2.0f);
  // The table counts operations from 1. Every operation of this group is its own inverse apart
  // from lattice translations, so the eighth applied twice gives the identity, number 1.
  EXPECT_EQ(symblock.mult(8, 8), 1);

  // Into `store`: symbol words lower case, one character each.
  listptr.list_index = 1;
  ASSERT_EQ(load_symmetry_into_store(), 0);
  char c[4];
  // Each character of the symbol takes a whole word, padded with three blanks, so the bytes are
  // copied out and compared as text.
  std::int32_t w = store.i(ux(symptr.symbol_section[0]));
  std::memcpy(c, &w, 4);
  EXPECT_EQ(std::string(c, 4), "i   ");
  EXPECT_EQ(symptr.inversion, 1);
  // The next free position in store is the one just past the 40 reserved words.
  EXPECT_EQ(listptr.list_index, symptr.reserved_area + 40);
}

TEST_F(CrystLists, RhombohedralAxesSurviveTheList) {
  new_store();
  const float cell[6] = {5, 5, 5, 80, 80, 80};
  ASSERT_EQ(store_cell_list(cell), 0);
  ASSERT_EQ(load_cell_list(), 0);
  // The second argument asks for rhombohedral axes, which set_group does not pass, so the steps
  // are written out here. On these axes the cell is primitive and the lattice is 1; only
  // sg_special_flag records the choice of axes, so it must survive the list.
  ASSERT_EQ(set_space_group("r -3 m", 1), 0);
  ASSERT_EQ(store_symmetry_list(), 0);
  reset_symblock();
  ASSERT_EQ(load_symmetry_list(), 0);
  EXPECT_EQ(symblock.sg_special_flag, 1);
  EXPECT_EQ(symblock.lattice, 1);
  EXPECT_EQ(symblock.crystal_system, 7);
  EXPECT_EQ(symblock.crystal_family, 7);
  // The point group -3m has 12 operations; the centre supplies half of them, so 6 are stored.
  EXPECT_EQ(symblock.n_sym, 6);
}

TEST_F(CrystLists, ReflectionListRoundTripAndPacking) {
  new_store();
  std::int32_t w1, w2, w3;
  ASSERT_TRUE(pack_reflection_indices(-64, 63, 0, 1, w1));
  // Each index is shifted by 64 and takes one base-128 digit: h gives 0, k gives 127 and l gives
  // 64, so 0 * 16384 + 127 * 128 + 64 = 16320. This limits the indices to -64 up to 63.
  EXPECT_EQ(w1 % kReflFlagUnit, 16320);
  ASSERT_TRUE(pack_reflection_indices(1, 2, 3, 0, w2));
  ASSERT_TRUE(pack_reflection_indices(5, -6, 7, 3, w3));
  ::testing::internal::CaptureStdout();
  std::int32_t bad;
  // One step past each end of the range: 64 and -65 are refused, where a wrapped digit would spill
  // into the neighbouring index.
  EXPECT_FALSE(pack_reflection_indices(64, 0, 0, 0, bad));
  EXPECT_FALSE(pack_reflection_indices(0, -65, 0, 0, bad));
  ::testing::internal::GetCapturedStdout();

  const std::vector<std::int32_t> c1 = {w1, w2, w3}, c2 = {rw(0), rw(0), rw(0)},
                                  c3 = {rw(12.5f), rw(3.25f), rw(0.0f)}, c4 = {13, 5, 33},
                                  c8 = {1024 + 1000, 707, 0}, c10 = {0, 3, -1};
  const std::vector<float> c5 = {0.123f, 0.123f, 0.05f}, c6 = {0.4f, 40.0f, -10.0f};
  // The two real columns c5 and c6 come last, after the integer ones. They share one stored word
  // per reflection: c6 returns as s1 and c5 as s2.
  ReflColumns cols{c1, c2, c3, c4, c8, c10, c5, c6};
  // The head values differ from one another, so two fields exchanged on writing or reading would
  // be noticed.
  reflhead.hmax = 64;
  reflhead.kmax = 63;
  reflhead.lmax = 7;
  reflhead.refl_count_word = 240;
  reflhead.wavelength = 1.5406f;
  reflhead.data_word29 = -1;
  reflhead.data_word35 = rw(0.1f);
  reflhead.profile = {0.01f, -0.02f};
  reflhead.datamode = 1;
  int gathered = 0, restored = 0;
  // The hooks only count their calls: storing must call gather_head once, and opening the list
  // must call restore_head once.
  refllinks.gather_head = [&] { ++gathered; };
  refllinks.restore_head = [&] { ++restored; };
  ASSERT_EQ(store_reflection_list(3, 1, rw(2.5f), cols), 0);
  EXPECT_EQ(gathered, 1);
  const DirEntry e = store_entry(7);
  // A head of 35 words and four records of seven, three reflections and the closing record: 63
  // words.
  EXPECT_EQ(e.allocated, 35 + 7 * 4);
  EXPECT_EQ(e.head_length, 35);
  // The closing record: 11111, then the last reflection's words.
  const auto close = file_words("test.bin", e.start + 35 + 21, 7);
  EXPECT_EQ(close[0], 11111);
  EXPECT_EQ(close[6], -1);

  ASSERT_EQ(reopen(), 0);
  // Cleared so that the head values checked below can only come from the file.
  reset_reflhead();
  int nref = 0, a20 = 0, a21 = 0, pt = 0;
  std::int32_t value = 0;
  ASSERT_EQ(open_reflection_list(nref, a20, a21, pt, value), 0);
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(nref, 3);
  EXPECT_EQ(a20, 240);
  EXPECT_EQ(pt, 1);
  EXPECT_EQ(value, rw(2.5f));
  EXPECT_EQ(reflhead.kmax, 63);
  EXPECT_EQ(reflhead.data_word29, -1);
  EXPECT_EQ(reflhead.data_word35, rw(0.1f));
  EXPECT_FLOAT_EQ(reflhead.wavelength, 1.5406f);
  EXPECT_FLOAT_EQ(reflhead.profile[1], -0.02f);
  EXPECT_EQ(reflhead.datamode, 1);

  // next_reflection steps through the records in stored order, so each call below belongs to the
  // next entry of the columns above.
  ReflRecord r;
  ASSERT_EQ(next_reflection(r), 0);
  EXPECT_EQ(r.h, -64);
  EXPECT_EQ(r.k, 63);
  EXPECT_EQ(r.l, 0);
  EXPECT_EQ(r.w3, rw(12.5f));
  EXPECT_NEAR(r.s1, 0.4f, 1e-6f);
  EXPECT_NEAR(r.s2, 0.123f, 1e-6f);
  EXPECT_EQ(r.w5, 13);
  EXPECT_EQ(r.w6, 2024);
  ASSERT_EQ(next_reflection(r), 0);
  EXPECT_NEAR(r.s1, 32.767f, 1e-5f);  // capped
  // The packed value is 32767 * 32768 + 123. Just below 2^30 neighbouring reals are 64 apart, so
  // 123 becomes 128.
  EXPECT_NEAR(r.s2, 0.128f, 1e-6f);   // low part rounded by the real
  ASSERT_EQ(next_reflection(r), 0);
  EXPECT_EQ(r.h, 5);
  EXPECT_EQ(r.k, -6);
  EXPECT_EQ(r.l, 7);
  // Here the packed value is near -10000 * 32768, where reals are 32 apart. The low part can be
  // off by 16 thousandths, hence the tolerance of 0.017 below.
  EXPECT_NEAR(r.s1, -10.0f, 1e-6f);  // the FWHM -1 sentinel keeps its sign
  EXPECT_NEAR(r.s2, 0.05f, 0.017f);  // to the real's resolution, as for |s1| >= 512
  EXPECT_EQ(r.w7, -1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(next_reflection(r), -1);  // no record after the last
  ::testing::internal::GetCapturedStdout();

  // Changes three values in the stored head. That kmax is still 63 after the list is opened again
  // shows that the rest of the head was kept.
  ASSERT_EQ(update_reflection_head(rw(7.0f), 190, 11), 0);
  reset_reflhead();
  ASSERT_EQ(open_reflection_list(nref, a20, a21, pt, value), 0);
  EXPECT_EQ(a20, 190);
  EXPECT_EQ(a21, 11);
  EXPECT_EQ(value, rw(7.0f));
  EXPECT_EQ(reflhead.kmax, 63);

  MapReflections m;
  ASSERT_EQ(load_map_reflections(m), 0);
  ASSERT_EQ(m.index.size(), 3u);
  // The map index uses base 512, with k and l shifted by 256: 131328 is 256 * 512 + 256. h is not
  // shifted, so the index may be negative, here -16613632.
  EXPECT_EQ(m.index[0], 262144 * -64 + 512 * 63 + 0 + 131328);
  EXPECT_EQ(m.value5[2], 33);
  ::testing::internal::CaptureStdout();
  // The second argument limits the number of reflections. Three do not fit into two, and the call
  // fails rather than giving a shortened list.
  EXPECT_EQ(load_map_reflections(m, 2), -1);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(CrystLists, ColumnPairPacking) {
  // Exact while |s1| < 512 (and a negative s2 while |s1| < 256); beyond,
  // the low part is kept to the resolution of the real, as the stored
  // form has always done for large positive values.
  struct Case {
    // c6 and c5 go in, r6 and r5 are expected back, and tol5 is the error allowed in the low part.
    float c6, c5, r6, r5, tol5;
  };
  // Scaled to thousandths, s1 is multiplied by 32768. 512 * 32768 is 2^24, where single precision
  // stops holding every integer, so tol5 grows with s1. The case 0.511 returns 0.510 because the
  // nearest real lies just below 0.511 and the thousandths are cut, not rounded.
  const Case cases[] = {{0.4f, 0.123f, 0.4f, 0.123f, 1e-6f},       {40.0f, 0.123f, 32.767f, 0.128f, 1e-6f},
                        {0.511f, 0.0f, 0.510f, 0.0f, 1e-6f},       {-0.4f, 0.123f, -0.4f, 0.123f, 1e-6f},
                        {-1.0f, 0.123f, -1.0f, 0.123f, 0.003f},    {0.2f, -0.05f, 0.2f, -0.05f, 1e-6f},
                        {-0.2f, -0.25f, -0.2f, -0.25f, 1e-6f},     {0.0f, 0.0f, 0.0f, 0.0f, 1e-6f},
                        {-40.0f, 1.0f, -32.767f, 1.0f, 0.07f},     {-10.0f, 0.05f, -10.0f, 0.05f, 0.017f}};
  for (const auto& c : cases) {
    float a, b;
    unpack_column_pair(pack_column_pair(c.c6, c.c5), a, b);
    EXPECT_NEAR(a, c.r6, 1e-5f) << c.c6 << " " << c.c5;
    EXPECT_NEAR(b, c.r5, c.tol5) << c.c6 << " " << c.c5;
  }
  // Values that are not negative pack exactly as s1 * 32768 + s2.
  EXPECT_EQ(pack_column_pair(0.4f, 0.123f), 400.0f * 32768.0f + 123.0f);
}

TEST_F(CrystLists, AbsentReflectionListIsReported) {
  new_store();
  int nref = 5, a20 = 0, a21 = 0, pt = 0;
  std::int32_t value = 0;
  // A value no load would leave by chance: it shows that the head in memory is untouched when the
  // list is absent.
  reflhead.kmax = 9;
  const std::size_t mark = listing().size();
  EXPECT_EQ(open_reflection_list(nref, a20, a21, pt, value), -1);
  EXPECT_NE(listing_since(mark).find("reflections"), std::string::npos);
  EXPECT_EQ(reflhead.kmax, 9);  // nothing restored from stale words
}

TEST_F(CrystLists, SpaceGroupRecordListFromTheDataBase) {
  new_store();
  const float cell[6] = {10, 10, 10, 90, 90, 90};
  set_group("p 21/c", cell);
  // set_group never names list 14; it appears as a result of storing the symmetry list.
  ASSERT_TRUE(store_entry(14).present());
  ASSERT_EQ(load_space_group_list(), 0);
  EXPECT_TRUE(maplimits.found);
  EXPECT_EQ(maplimits.space_group_number, 14);
  // 10 A / 0.3 = 33.3 -> 32 grid points; P 21/c: y from 0 to 1/4.
  EXPECT_EQ(maplimits.axis[0][1].points, 32);
  // Limits are held in grid points, not fractions: a quarter of 32 is 8, and the whole x axis is
  // 32. print_map_limits turns them back into 0.250 and 1.000.
  EXPECT_FLOAT_EQ(maplimits.axis[0][1].upper, 8.0f);
  EXPECT_FLOAT_EQ(maplimits.axis[0][0].upper, 32.0f);
  const std::size_t mark = listing().size();
  print_map_limits();
  const std::string out = listing_since(mark);
  EXPECT_NE(out.find(" Fourier limits   :  0.000 <   x   <  1.000"), std::string::npos) << out;
  EXPECT_NE(out.find("                     0.000 <   y   <  0.250"), std::string::npos) << out;
  EXPECT_NE(out.find(" Patterson limits : "), std::string::npos);

  // A group with conditions on its limits.
  set_group("p 4/m m m", cell);
  ASSERT_EQ(load_space_group_list(), 0);
  int conditions = 0;
  // Each axis keeps separate conditions for its lower and upper limit, so both are added up over
  // the three axes.
  for (const auto& ax : maplimits.axis[0])
    conditions += static_cast<int>(ax.conditions[0].size() + ax.conditions[1].size());
  EXPECT_EQ(conditions, 1);
  const std::size_t mark2 = listing().size();
  print_map_limits();
  EXPECT_NE(listing_since(mark2).find("condition on "), std::string::npos);
}

TEST_F(CrystLists, DataBaseSearchRules) {
  new_store();
  const std::string db = path("test.spg");
  // A small data base with one entry per rule. The upper limits are written as divisors, and each
  // entry has a second line of Patterson limits some lines further down, after lines that must be
  // passed over.
  std::ofstream(db) << "# comment\n"
                       "p 1          3    1  0.0  1.0  0.0  2.0  0.0  4.0  0 0 0 0 0 0\n"
                       "skipped one\n"
                       "skipped two\n"
                       "                      0.0  2.0  0.0  1.0  0.0  1.0  0 0 0 0 0 0\n"
                       "p 2         -1    3  0.0  2.0  0.0  1.0  0.0  2.0  0 0 0 1 0 0   1  0  0  1.0  0.0\n"
                       "unread 1\n"
                       "unread 2\n"
                       "unread 3\n"
                       "discarded\n"
                       "                      0.0  2.0  0.0  2.0  0.0  1.0  0 0 0 0 0 0\n"
                       "p 21 21 21x   1   19  0.0  2.0  0.0  2.0  0.0  2.0  0 0 0 0 0 0\n"
                       "$$$$\n"
                       "p 3          1  143  0.0  1.0  0.0  1.0  0.0  1.0  0 0 0 0 0 0\n";
  std::vector<float> v;
  int number = 0;
  ASSERT_EQ(read_sg_data_base(db, sg_search_key("p 1"), v, number), 1);
  EXPECT_EQ(number, 1);
  // Each of the two lines gives 12 numbers: six limits, a lower and an upper one per axis, then
  // six counts of conditions.
  ASSERT_EQ(v.size(), 24u);
  EXPECT_FLOAT_EQ(v[3], 0.5f);  // y max 1/2.0
  EXPECT_FLOAT_EQ(v[13], 0.5f);  // Patterson x max
  // Leading and repeated blanks in the symbol must not matter: this key finds the entry "p 2".
  ASSERT_EQ(read_sg_data_base(db, sg_search_key(" p   2"), v, number), 1);
  // A count is followed at once by its conditions, five numbers each. The count for y(max) is at 9
  // and its condition fills 10 to 14, which moves the Patterson part from 12 to 17.
  ASSERT_EQ(v.size(), 12u + 5u + 12u);
  EXPECT_FLOAT_EQ(v[9], 1.0f);   // y(max) carries one condition
  EXPECT_FLOAT_EQ(v[10], 1.0f);  // x coefficient
  EXPECT_EQ(read_sg_data_base(db, sg_search_key("p 21 21 21"), v, number), 0);  // 10 columns only
  EXPECT_EQ(read_sg_data_base(db, sg_search_key("p 3"), v, number), 0);         // after $$$$
  EXPECT_TRUE(v.empty());
  // The real data base holds every standard symbol with both lines.
  ASSERT_EQ(read_sg_data_base(cryst_data_files.spg, sg_search_key("f d 3 m"), v, number), 1);
  EXPECT_EQ(number, 227);
  EXPECT_NEAR(v[1], 0.375f, 2e-4f);  // x max 3/8 written as 2.666
  // 1 / 2.666 is 0.37509, slightly more than 3/8, so a grid point exactly at the limit is still
  // inside.
  EXPECT_GE(v[1], 0.375f);

  // A missing file: the open error, then the defaults with word 20 = 0.
  cryst_data_files.spg = path("missing.spg");
  const float cell[6] = {10, 10, 10, 90, 90, 90};
  const std::size_t mark = listing().size();
  // The missing file does not stop the group from being set: the symmetry list is still stored,
  // and list 14 is written with default limits.
  set_group("p 21/c", cell);
  EXPECT_NE(listing_since(mark).find(" Open error, code ="), std::string::npos);
  ASSERT_EQ(load_space_group_list(), 0);
  EXPECT_FALSE(maplimits.found);
  EXPECT_FLOAT_EQ(maplimits.axis[0][0].upper, 16.0f);  // 0.5 of 32 grid points
  EXPECT_FLOAT_EQ(maplimits.axis[0][2].upper, 32.0f);  // monoclinic: z to 1.0
  const std::size_t mark2 = listing().size();
  print_map_limits();
  // With found false the limits are usable but are not printed.
  EXPECT_EQ(listing_since(mark2).find("limits"), std::string::npos);
}

TEST_F(CrystLists, SpeciesListRoundTrip) {
  new_store();
  int status = 0;
  read_scattering_file(read_numbers_in_text("si 8 o 16"), 0, 1.5406f, status);
  ASSERT_EQ(status, 0);
  // Cleared before the reopen, so the species below must come from list 3 in the file, which
  // reading the scattering factors has written.
  reset_species();
  ASSERT_EQ(reopen(), 0);
  ASSERT_EQ(load_species_list(), 0);
  EXPECT_EQ(species.n_species, 2);
  // The species are not kept in the order they were typed: oxygen is 0 and silicon, with its 8
  // atoms, is 1.
  EXPECT_EQ(species.symbol(0), "o");
  EXPECT_EQ(species.n_in_cell[1], 8);
  EXPECT_NEAR(species.ff_a[1][0], 6.2915f, 1e-6f);

  listptr.list_index = 1;
  ASSERT_EQ(load_species_into_store(), 0);
  EXPECT_EQ(specptr.count, 2);
  EXPECT_EQ(specptr.record_length, 22);
  EXPECT_EQ(specptr.first_record, 1 + 150);
  // The image takes 150 words and two records of 22, together 194; five more words are taken after
  // it.
  EXPECT_EQ(listptr.list_index, 1 + 194 + 1 + 4);

  float ranges[kMaxSpecies][kMaxSpecies][2] = {};
  float radii[2 * kMaxSpecies] = {};
  ranges[0][1][0] = 1.5f;
  ranges[0][1][1] = 1.7f;
  radii[0] = 0.7f;
  radii[1] = 1.2f;
  // The second half of radii holds the display radii, so entry 8 comes back as display_radius[0].
  radii[8] = 0.3f;
  ASSERT_EQ(update_species_list(ranges, radii), 0);
  reset_species();
  ASSERT_EQ(load_species_list(), 0);
  EXPECT_FLOAT_EQ(species.species_radius[1], 1.2f);
  EXPECT_FLOAT_EQ(species.display_radius[0], 0.3f);
  EXPECT_FLOAT_EQ(species.pair_range[0][1][1], 1.7f);

  // Atoms in `store` against list 3.
  const int first = 1001;
  // Room must exist before atoms are written at 1001 and beyond. Each atom takes 30 words, with
  // its symbol in the first.
  store.reserve_words(2000);
  auto put = [&](int rec, const char* s) {
    std::int32_t w;
    std::memcpy(&w, s, 4);
    store.i(ux(first + rec * 30)) = w;
  };
  put(0, "si  ");
  // An upper-case symbol must match the lower-case one in list 3.
  put(1, "O   ");
  status = 0;
  EXPECT_EQ(find_species_form_factor(first, 2, 30, status), 1);
  EXPECT_EQ(status, 0);
  // Word 26 of an atom receives the position of its species in list 3, counted from 0 and stored
  // as a real: 1 for silicon, 0 for oxygen.
  EXPECT_FLOAT_EQ(store.r(ux(first + 26)), 1.0f);
  EXPECT_FLOAT_EQ(store.r(ux(first + 30 + 26)), 0.0f);
  // Iron is not in list 3. The message counts atoms from 1, so record 1 is reported as atom #2.
  put(1, "fe  ");
  const std::size_t mark = listing().size();
  EXPECT_EQ(find_species_form_factor(first, 2, 30, status), -1);
  EXPECT_EQ(status, -1);
  EXPECT_NE(listing_since(mark).find(" Warning! form factor [fe] for the atom #2 not in list 3"), std::string::npos);
}

TEST_F(CrystLists, SpaceGroupListing) {
  new_store();
  const float cell[6] = {5, 6, 7, 90, 100, 90};
  set_group("p 21/c", cell);
  const std::size_t mark = listing().size();
  print_space_group(kListingUnit);
  const std::string out = listing_since(mark);
  EXPECT_NE(out.find(" Crystal family                             :  monoclinic"), std::string::npos) << out;
  EXPECT_NE(out.find(" Space group (centrosymmetric)              :  P 21/c"), std::string::npos) << out;
  EXPECT_NE(out.find("   1)    x    ,   y    ,   z        "), std::string::npos) << out;
  EXPECT_NE(out.find("   2)   -x    ,   y+1/2,  -z+1/2    "), std::string::npos) << out;
  // Position 4 is position 2 inverted: (-x, y+1/2, -z+1/2) becomes (x, -y-1/2, z-1/2), and the
  // translations are brought back to +1/2.
  EXPECT_NE(out.find("   4)    x    ,  -y+1/2,   z+1/2"), std::string::npos) << out;
  EXPECT_NE(out.find(" Seminvariant condition :  g g g              "), std::string::npos) << out;
  EXPECT_NE(out.find(" Space Group Number =  14"), std::string::npos) << out;
  EXPECT_NE(out.find(" P-lattice: (0,0,0) "), std::string::npos) << out;
  EXPECT_NE(out.find(" Allowed origin translations:"), std::string::npos) << out;

  set_group("p 63/m m c", cell);
  const auto lines = space_group_lines();
  bool xy = false;
  for (const auto& l : lines)
    if (l.find(" x-y") != std::string::npos) xy = true;
  // Hexagonal operators combine x and y in one coordinate, which the listing must write as a
  // difference.
  EXPECT_TRUE(xy);
  set_group("f d 3 m", cell);
  const std::size_t mark2 = listing().size();
  print_space_group(kListingUnit);
  const std::string fd = listing_since(mark2);
  EXPECT_NE(fd.find(" F-lattice: (0,0,0) + (0,1/2,1/2) + (1/2,0,1/2) + (1/2,1/2,0)"), std::string::npos);
  // The d glides bring in quarter translations, which no earlier group in this test has.
  EXPECT_NE(fd.find("+1/4"), std::string::npos);
}

}  // namespace
}  // namespace pulx
