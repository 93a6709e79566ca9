// Lists of the powder work: counts (12), extraction information (6),
// peaks (39), restraints (31) and the Rietveld parameters (13).
#include <cmath>
#include <cstring>
#include <numeric>

#include "store/pattern_lists.h"
#include "store/store_links.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

using Words = std::vector<std::int32_t>;

class PatternLists : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    reset_pattern_list_blocks();
    reset_storelinks();
    new_store();
  }
  void TearDown() override {
    reset_storelinks();
    StoreTest::TearDown();
  }
};

template <class T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

CountsHead sample_counts_head() {
  CountsHead h;
  h.tth_first = 5.0f;
  h.tth_last = 84.98f;
  h.tth_step = 0.02f;
  h.asymmetry = 0.31f;
  h.profile_code = 4;
  h.profile = {0.01f, -0.002f, 0.003f, 0.7f, 0.01f, -0.001f};
  h.astar = 0.11f;
  h.bstar = 0.12f;
  h.peak_range = 7.5f;
  h.scale = 2.5e-3f;
  h.view_first = 17;
  h.view_last = 3900;
  h.mfsp_fraction = -9999.0f;
  h.cstar = 0.13f;
  h.cos_alpha_star = 0.01f;
  h.cos_beta_star = -0.2f;
  h.cos_gamma_star = 0.5f;
  h.pass_count = 2;
  h.interval_count = 5;
  for (int k = 0; k < 12; ++k) h.saved_cell[static_cast<std::size_t>(k)] = 1.5f * static_cast<float>(k + 1);
  h.nprof = 120;
  for (int s = 0; s < kIntervalSlots; ++s) {
    IntervalSlot& e = h.slots[static_cast<std::size_t>(s)];
    const float f = static_cast<float>(s);
    e = IntervalSlot{5 + f, 20 + f, 1 + s, 700 + s, 2 + s, 40 + s, 900 + f, 4 + f, 21 + f, s, 750 + s, 1 + s, 45 + s};
  }
  h.last_fit_agreement = 0.0712f;
  return h;
}

struct Pattern {
  std::vector<float> col[7];
  explicit Pattern(int n) {
    for (int c = 0; c < 7; ++c) {
      col[c].resize(static_cast<std::size_t>(n));
      // Columns 1, 4 and 7 are angles, the others counts: distinct values
      // in every column, each within what the loader takes.
      const float apart = c == 0 || c == 3 || c == 6 ? 0.25f : 1000.0f;
      for (int i = 0; i < n; ++i)
        col[c][static_cast<std::size_t>(i)] = 5.0f + 0.02f * static_cast<float>(i) + apart * static_cast<float>(c);
    }
  }
  CountsColumns columns() const { return {col[0], col[1], col[2], col[3], col[4], col[5], col[6]}; }
};

TEST_F(PatternLists, CountsListKeepsThePatternAndItsSettings) {
  const int n = 4000;
  Pattern p(n);
  // The owner of the settings: gathered before the store, restored after the opening.
  CountsHead owner = sample_counts_head();
  int restored = 0;
  storelinks.gather_counts_head = [&] { countshead = owner; };
  storelinks.restore_counts_head = [&] { owner = countshead; ++restored; };
  storelinks.counts_columns = [&](CountsColumns& c) { c = p.columns(); return true; };
  ASSERT_EQ(create_counts_list(n), 0);
  DirEntry e = store_entry(12);
  EXPECT_EQ(e.allocated, 44331);
  EXPECT_EQ(e.head_length, 320);
  Words head = file_words("test.bin", e.start, 320);
  EXPECT_EQ(Words(head.begin() + 5, head.begin() + 10), (Words{rw(12), rw(11), rw(4000), 0, rw(320)}));
  EXPECT_EQ(head[16], 4);                      // the profile code, bit for bit
  EXPECT_EQ(head[293], rw(14.0f));             // slot 10's start (word 294)
  EXPECT_EQ(head[308], rw(0.0712f));           // word 309
  EXPECT_EQ(head[49], 0);
  Words closing = file_words("test.bin", e.start + 320 + 11 * 4000, 11);
  EXPECT_EQ(closing[0], 11111);

  const CountsHead written = owner;
  owner = CountsHead{};
  reset_pattern_list_blocks();
  ASSERT_EQ(reopen(), 0);
  int npoints = 0;
  ASSERT_EQ(open_counts_list(npoints), 0);
  EXPECT_EQ(npoints, n);
  EXPECT_EQ(restored, 1);
  EXPECT_TRUE(same_bytes(owner, written));
  std::array<float, 9> rec{};
  for (int i : {1, 2, 3999, 4000}) {
    while (listcur.counts.read_count < i) ASSERT_EQ(next_counts_record(rec), 0);
    const std::size_t r = static_cast<std::size_t>(i - 1);
    const std::array<float, 9> expected{p.col[0][r], p.col[1][r], p.col[2][r], p.col[3][r], p.col[4][r],
                                        p.col[5][r], p.col[6][r], 0.0f, 0.0f};
    EXPECT_EQ(rec, expected) << i;
  }
  std::size_t mark = listing().size();
  EXPECT_EQ(next_counts_record(rec), -1);  // past the last point
  EXPECT_NE(listing_since(mark).find("No further record in list  12"), std::string::npos);
}

// A record whose angle or count is not a number or out of range is
// refused as damage (status -2, the list named), the records before it
// are read.
TEST_F(PatternLists, ADamagedCountsRecordIsRefused) {
  struct Case {
    const char* what;
    int column, point;
    float value;
  };
  const Case cases[] = {
      {"observed count NaN", 1, 11, std::nanf("")},
      {"saved count 1.6e30", 4, 20, 1.6e30f},
      {"background -inf", 5, 30, -INFINITY},
      {"two-theta 1e5", 0, 40, 1.0e5f},
  };
  for (const Case& c : cases) {
    Pattern p(50);
    p.col[c.column][static_cast<std::size_t>(c.point - 1)] = c.value;
    storelinks.counts_columns = [&](CountsColumns& cols) { cols = p.columns(); return true; };
    ASSERT_EQ(create_counts_list(50), 0) << c.what;
    int npoints = 0;
    ASSERT_EQ(open_counts_list(npoints), 0) << c.what;
    std::array<float, 9> rec{};
    for (int i = 1; i < c.point; ++i) ASSERT_EQ(next_counts_record(rec), 0) << c.what << " point " << i;
    const std::size_t mark = listing().size();
    EXPECT_EQ(next_counts_record(rec), -2) << c.what;
    EXPECT_NE(listing_since(mark).find("The list 12 (counts) of the structure file"), std::string::npos)
        << c.what << listing_since(mark);
  }
}

TEST_F(PatternLists, OpeningAbsentListsRestoresNothing) {
  int calls = 0;
  storelinks.restore_counts_head = [&] { ++calls; };
  storelinks.restore_extrinfo_head = [&] { ++calls; };
  countshead.tth_step = 0.05f;
  extrinfohead.po_count = 3;
  // Stale words in the workspace must not become settings.
  for (int k = 1; k <= 400; ++k) workspace.i(static_cast<std::size_t>(k)) = 7;
  int n = -1;
  EXPECT_EQ(open_counts_list(n), -1);
  EXPECT_EQ(open_extraction_info_list(n), -1);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(countshead.tth_step, 0.05f);
  EXPECT_EQ(extrinfohead.po_count, 3);
  const std::string out = listing();
  EXPECT_NE(out.find("Garbage stored in direct access file. (list 12)"), std::string::npos);
  EXPECT_NE(out.find("Garbage stored in direct access file. (list  6)"), std::string::npos);
}

struct Xrefl {
  std::vector<std::int32_t> col[17];
  explicit Xrefl(int n) {
    for (auto& c : col) c.assign(static_cast<std::size_t>(n), 0);
  }
  void set(int i, int c, std::int32_t v) { col[c][static_cast<std::size_t>(i - 1)] = v; }
  void setr(int i, int c, float v) { set(i, c, rw(v)); }
  ReflTable table(int n) const {
    ReflTable t;
    t.nref = n;
    for (int c = 1; c <= 16; ++c) t.col[static_cast<std::size_t>(c)] = col[c];
    return t;
  }
};

TEST_F(PatternLists, ExtractionInformationRecords) {
  Xrefl x(3);
  // Reflection 1 alone, 2 heads a group of two, 3 is its member.
  const int hkl[3][3] = {{1, 0, 0}, {1, 1, 0}, {-1, 1, 0}};
  const int code[3] = {1, 2, 0};
  for (int i = 1; i <= 3; ++i) {
    for (int c = 0; c < 3; ++c) x.set(i, c + 1, hkl[i - 1][c]);
    x.set(i, 4, code[i - 1]);
    x.set(i, 5, 32 * 90 + 3);
    x.set(i, 6, 6 * i);
    x.setr(i, 7, 100.0f * static_cast<float>(i));
    x.setr(i, 8, 0.5f);
    x.setr(i, 10, 10.0f * static_cast<float>(i));
    x.setr(i, 12, 20.0f + static_cast<float>(i));
    x.setr(i, 13, -1.0f);
    x.setr(i, 14, 3.0f);
    x.setr(i, 16, 1.25f);
  }
  extrinfohead.info_counts = {1, 0, 2, 0};
  extrinfohead.po_count = 1;
  extrinfohead.norm_words = {1, 0, 1, 0, rw(0.8f)};
  extrinfohead.trial_words = {3, 10, 5, 42};
  extrinfohead.wavelength = 1.5406f;
  const std::vector<float> values{7.0f, 8.0f, 9.0f};
  ASSERT_EQ(create_extraction_info_list(values, x.table(3)), 0);
  DirEntry e = store_entry(6);
  EXPECT_EQ(e.allocated, 25 + 15 * 4);
  EXPECT_EQ(e.head_length, 25);
  EXPECT_EQ(file_words("test.bin", e.start + 25 + 45, 1)[0], 11111);

  const ExtrInfoHead written = extrinfohead;
  reset_pattern_list_blocks();
  ASSERT_EQ(reopen(), 0);
  int nref = 0;
  ASSERT_EQ(open_extraction_info_list(nref), 0);
  EXPECT_EQ(nref, 3);
  EXPECT_EQ(extrinfohead.info_counts, written.info_counts);
  EXPECT_EQ(extrinfohead.po_count, 1);
  EXPECT_EQ(extrinfohead.norm_words, written.norm_words);
  EXPECT_EQ(extrinfohead.trial_words, written.trial_words);
  std::array<std::int32_t, 15> rec{};
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(next_extraction_info(rec), 0);
    const float tth = 20.0f + static_cast<float>(i);
    const float stl = std::sin(0.5f * tth * 0.017453294f) / 1.5406f;
    const std::array<std::int32_t, 15> expected{
        hkl[i - 1][0], hkl[i - 1][1], hkl[i - 1][2], code[i - 1],
        code[i - 1] == 0 ? rw(0.0f) : rw(100.0f * static_cast<float>(i)),
        rw(0.5f), rw(stl), rw(10.0f * static_cast<float>(i)), rw(-1.0f), rw(tth), 6 * i, 32 * 90 + 3,
        rw(3.0f), rw(values[static_cast<std::size_t>(i - 1)]), rw(1.25f)};
    EXPECT_EQ(rec, expected) << i;
  }
  EXPECT_EQ(next_extraction_info(rec), -1);
}

TEST_F(PatternLists, PeakListsInBothForms) {
  peaklist.npeak = 12;
  for (int p = 1; p <= 12; ++p) {
    const auto i = static_cast<std::size_t>(p);
    peaklist.peak_tth[i] = 10.0f + static_cast<float>(p);
    peaklist.peak_height[i] = 1000.0f / static_cast<float>(p);
    peaklist.peak_fwhm[i] = 0.1f;
    peaklist.peak_asym[i] = -0.05f * static_cast<float>(p);
    peaklist.peak_flag[i] = p % 3;
  }
  const PeakList original = peaklist;
  ASSERT_EQ(store_peak_list_5(), 0);
  EXPECT_EQ(store_entry(39).allocated, 1008);
  EXPECT_EQ(file_words("test.bin", store_entry(39).start + 5, 3), (Words{8, 5, 12}));
  reset_peaklist();
  ASSERT_EQ(reopen(), 0);
  ASSERT_EQ(load_peak_list_5(), 0);
  EXPECT_EQ(peaklist.npeak, 12);
  EXPECT_EQ(peaklist.peak_flag, original.peak_flag);
  EXPECT_EQ(peaklist.peak_asym, original.peak_asym);
  EXPECT_EQ(peaklist.peak_tth, original.peak_tth);
  // The three-word loader steps over the five-word records.
  reset_peaklist();
  ASSERT_EQ(load_peak_list_3(), 0);
  EXPECT_EQ(peaklist.peak_height, original.peak_height);
  EXPECT_EQ(peaklist.peak_flag[2], 0);
  // The three-word form.
  peaklist = original;
  ASSERT_EQ(store_peak_list_3(), 0);
  EXPECT_EQ(store_entry(39).allocated, 608);
  reset_peaklist();
  ASSERT_EQ(load_peak_list_3(), 0);
  EXPECT_EQ(peaklist.peak_fwhm, original.peak_fwhm);
  // More peaks than the list has room for are refused.
  peaklist.npeak = 201;
  EXPECT_EQ(store_peak_list_3(), -1);
  EXPECT_EQ(store_entry(39).count, 2);
}

void add_record(RestrList& r, int& w, std::initializer_list<float> words) {
  for (float v : words) r.words[static_cast<std::size_t>(w++)] = v;
  ++r.count;
}

TEST_F(PatternLists, RestraintsAndConstraintGroups) {
  int w = 1;
  add_record(restrlist, w, {1, 2, 0.01f, 1.54f, 3, 4});              // distance: 6 words
  add_record(restrlist, w, {3, 4, 0.02f, 0.0f, 5, 6, 7, 8});         // plane of 4 atoms: 8 words
  EXPECT_EQ(restraint_words_used(restrlist), 14);
  add_record(restrlist, w, {2, 3, 1.0f, 109.5f, 1, 2, 3});           // angle: 7 words
  add_record(restrlist, w, {4, 2, 0.1f, 3, 1, 2, 4, 9, 10});         // sum of 3 codes over 2 atoms: 9 words
  EXPECT_EQ(restraint_words_used(restrlist), 30);
  constraintgroups.groups = {{1, 2, 3}, {7, 8}};
  const RestrList original = restrlist;
  ASSERT_EQ(store_restraint_list(), 0);
  EXPECT_EQ(store_entry(31).allocated, 8 + 30 + 4 + 3);
  Words head = file_words("test.bin", store_entry(31).start, 8);
  EXPECT_EQ(Words(head.begin() + 5, head.end()), (Words{rw(30), rw(4), rw(2)}));
  reset_pattern_list_blocks();
  ASSERT_EQ(reopen(), 0);
  ASSERT_EQ(load_restraint_list(), 0);
  EXPECT_EQ(restrlist.count, 4);
  EXPECT_EQ(restrlist.words, original.words);
  EXPECT_EQ(constraintgroups.groups, (std::vector<std::vector<std::int32_t>>{{1, 2, 3}, {7, 8}}));
  // A record of a kind nobody knows would shift every later record: refused.
  restrlist.words[1] = 9;
  EXPECT_EQ(store_restraint_list(), -1);
  EXPECT_EQ(store_entry(31).count, 1);
}

TEST_F(PatternLists, RietveldParametersPerPhase) {
  rietcommon.setting7 = 3;
  rietcommon.items = {1, 0, 1, 1};
  rietcommon.word9 = 9;
  rietcommon.real10 = 2.6f;
  rietcommon.word11 = 11;
  rietcommon.params_saved = 1;
  rietcommon.further = {4, 5, 6};
  rietcommon.back_tth = {10.0f, 50.0f};
  rietcommon.back_int = {100.0f, 80.0f};
  rietcommon.rietctl_first = 2;
  rietphases.resize(4);
  rietphases[1].words = {rw(1.0f), rw(5.43f), 7};
  rietphases[1].title = ff::pad("Silicon", 80);
  rietphases[2].words = {rw(2.0f)};
  rietphases[2].title = ff::pad("Quartz", 80);
  ASSERT_EQ(store_rietveld_list(1), 0);
  // A later phase keeps the common part stored with phase 1.
  rietcommon.params_saved = 0;
  ASSERT_EQ(store_rietveld_list(2), 0);
  const std::vector<RietveldPhase> phases = rietphases;
  reset_pattern_list_blocks();
  ASSERT_EQ(reopen(), 0);
  ASSERT_EQ(load_rietveld_list(2), 0);
  EXPECT_EQ(rietphases[2].words, phases[2].words);
  EXPECT_EQ(rietphases[2].title, phases[2].title);
  EXPECT_EQ(rietcommon.params_saved, 1);
  EXPECT_EQ(rietcommon.items, (Words{1, 0, 1, 1}));
  EXPECT_EQ(rietcommon.real10, 3.0f);
  EXPECT_EQ(rietcommon.back_int, (std::vector<float>{100.0f, 80.0f}));
  ASSERT_EQ(load_rietveld_list(1), 0);
  EXPECT_EQ(rietphases[1].words, phases[1].words);
  EXPECT_EQ(rietphases[1].title, phases[1].title);
  EXPECT_EQ(load_rietveld_list(3), -1);
  EXPECT_EQ(store_rietveld_list(4), -1);  // phase 3 was never stored
}

}  // namespace
}  // namespace pulx::testing
