// The %invariants command on a project store that holds the cell, the
// space group, the cell content and the reflections list of the exact-data
// fixture: lists 8, 9 and 10 are written, the list-7 head counts are
// rewritten, and the summary agrees with the stored lists.
#include <gtest/gtest.h>

#include "core/job_cards.h"
#include "core/run_blocks.h"
#include "phasing/invariants_stage.h"
#include "phasing/relation_records.h"
#include "phasing/tests/invariant_fixture.h"
#include "store/cell_lists.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/sg_database.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

class InvariantsStore : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    new_store();
    cryst_data_files.spg = PULX_SOURCE_DIR "/data/Pulvixan.spg";
    cryst_data_files.xen = PULX_SOURCE_DIR "/data/Pulvixan.xen";
    reset_reflhead();
    reset_jobcards();
    reset_jobopts();
  }
  void TearDown() override {
    cryst_data_files = CrystDataFiles{};
    StoreTest::TearDown();
  }

  // Lists 1, 2, 3 and 7 of the fixture, as the earlier stages leave them.
  void write_lists(const std::string& name, const std::string& content, const float cell[6]) {
    ASSERT_TRUE(load_inv_fixture(name, fx));
    ASSERT_EQ(store_cell_list(cell), 0);
    ASSERT_EQ(store_symmetry_list(), 0);
    int status = 0;
    read_scattering_file(read_numbers_in_text(content), 0, 1.5406f, status);
    ASSERT_EQ(status, 0);
    const int n = fx.input.head.n;
    std::vector<std::int32_t> c1(ix(n)), c2(ix(n)), c3(ix(n)), c4(ix(n)), c8(ix(n)), c10(ix(n));
    std::vector<float> c5(ix(n)), c6(ix(n));
    for (int i = 1; i <= n; ++i) {
      const ListReflection& r = fx.input.refl[ix(i)];
      ASSERT_TRUE(pack_reflection_indices(r.h, r.k, r.l, 1, c1[ix(i - 1)]));
      c2[ix(i - 1)] = real_to_word(r.e);
      c3[ix(i - 1)] = real_to_word(10.0f * r.e);
      c4[ix(i - 1)] = r.code;
      c5[ix(i - 1)] = c6[ix(i - 1)] = r.e;
      c8[ix(i - 1)] = 1000;
      c10[ix(i - 1)] = real_to_word(r.e);
    }
    reflhead.hmax = fx.input.head.hmax, reflhead.kmax = fx.input.head.kmax, reflhead.lmax = fx.input.head.lmax;
    reflhead.reference_switch = 1;
    reflhead.refl_count_word = fx.input.head.nref;
    reflhead.refl_count_word2 = fx.input.head.nzro;
    ReflColumns cols{c1, c2, c3, c4, c8, c10, c5, c6};
    ASSERT_EQ(store_reflection_list(n, 0, 67543, cols), 0);
  }

  // The running command: %invariants with these directive lines.
  void command(const std::vector<std::string>& lines) {
    jobcards.ncmd = 1;
    jobcards.cmd[1] = kCmdInvariants;
    jobcards.ipos = 1;
    jobcards.idir = 0;
    jobcards.ndir[1] = static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) jobcards.buffer[i + 1] = ff::pad(lines[i], 80);
  }

  std::array<int, 5> head(int type) {
    std::array<int, 5> h{};
    std::vector<std::int32_t> none;
    EXPECT_EQ(read_invariant_list(-1, type, h[0], h[1], h[2], h[3], h[4], none), 0);
    return h;
  }

  InvFixture fx;
};

TEST_F(InvariantsStore, RunsFromTheStoredListsAndRewritesTheHead) {
  const float cell[6] = {7.2f, 8.4f, 9.6f, 90.0f, 103.0f, 90.0f};
  write_lists("p21c_12atoms.txt", "c 4 n 4 o 4", cell);
  command({"emin 1.5", "nrps 40"});
  int status = 0;
  const std::size_t mark = listing().size();
  invariants_routine(status);
  ASSERT_EQ(status, 0) << listing_since(mark);
  EXPECT_EQ(jobcards.idir, 2);  // the command's directive lines are consumed
  const std::string out = listing_since(mark);
  // The strongest down to E = 1.5 and 40 weakest; the head now says so.
  int above = 0;
  for (int i = 1; i <= fx.input.head.n; ++i) above += fx.input.refl[ix(i)].e >= 1.5f ? 1 : 0;
  int n = 0, w20 = 0, w21 = 0, pt = 0;
  std::int32_t seed = 0;
  ASSERT_EQ(open_reflection_list(n, w20, w21, pt, seed), 0);
  EXPECT_EQ(w20, above);
  EXPECT_EQ(w21, 40);
  EXPECT_EQ(seed, 67543);  // the seed word is written back unchanged
  const auto h8 = head(8);
  EXPECT_EQ(h8[2], above);
  EXPECT_GT(h8[1], 0);
  const std::string row = std::string(9, ' ') + ff::a("positive estimated triplets", 32);
  const std::size_t at = out.find(row);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.substr(at + row.size() + 8 + 3, 8), ff::i(h8[1], 8));
  EXPECT_EQ(head(9)[2], 40);
  EXPECT_TRUE(store_entry(10).present());
  // The concentration scale comes from the stored cell content.
  EXPECT_NEAR(invrefl.x, 4284.0 / std::pow(596.0, 1.5), 1e-6);
}

TEST_F(InvariantsStore, MissingReflectionsListIsReported) {
  const float cell[6] = {7.2f, 8.4f, 9.6f, 90.0f, 103.0f, 90.0f};
  ASSERT_TRUE(load_inv_fixture("p21c_12atoms.txt", fx));
  ASSERT_EQ(store_cell_list(cell), 0);
  ASSERT_EQ(store_symmetry_list(), 0);
  int status = 0;
  read_scattering_file(read_numbers_in_text("c 4 n 4 o 4"), 0, 1.5406f, status);
  command({});
  invariants_routine(status);
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(store_entry(8).present());
}

}  // namespace
}  // namespace pulx::testing
