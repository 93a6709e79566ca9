// A project store as the %phase stage finds it: the symmetry list, the
// reflections list (in decreasing E, with reference phases and restriction
// codes in record word 5) and the invariant lists that the %invariants
// stage stores, made from an exact-data fixture; and the %phase directive
// lines put where the stage reads them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/job_cards.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "phasing/invariants_stage.h"
#include "phasing/phase_blocks.h"
#include "phasing/tests/invariant_fixture.h"
#include "store/cell_lists.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/symblock.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {

class PhaseStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    reset_phase_blocks();
    reset_jobopts();
    reset_jobcards();
    reset_msgarea();
    reset_reflhead();
    reset_symblock();
    new_store();
  }

  // Lists 2 and 7 from the fixture.
  void write_symmetry_and_reflections(const std::string& fixture, int nref = 0) {
    ASSERT_TRUE(load_inv_fixture(fixture, fx, nref));
    ASSERT_EQ(store_symmetry_list(), 0);
    const auto& refl = fx.input.refl;
    const int n = fx.input.head.n;
    std::vector<std::int32_t> c1, c2, c3, c4, c8, c10;
    std::vector<float> c5, c6;
    for (int i = 1; i <= n; ++i) {
      const ListReflection& r = refl[static_cast<std::size_t>(i)];
      std::int32_t w = 0;
      ASSERT_TRUE(pack_reflection_indices(r.h, r.k, r.l, 0, w));
      c1.push_back(w);
      c2.push_back(real_to_word(r.e));
      c3.push_back(real_to_word(10.0f * r.e));
      c4.push_back(r.code);
      c8.push_back(0);
      c10.push_back(0);
      c5.push_back(0.0f);
      c6.push_back(0.0f);
    }
    reflhead.hmax = fx.input.head.hmax;
    reflhead.kmax = fx.input.head.kmax;
    reflhead.lmax = fx.input.head.lmax;
    reflhead.reference_switch = 1;
    reflhead.refl_count_word = fx.input.head.nref;
    reflhead.refl_count_word2 = fx.input.head.nzro;
    ReflColumns cols{c1, c2, c3, c4, c8, c10, c5, c6};
    ASSERT_EQ(store_reflection_list(n, 0, 67543, cols), 0);
  }

  // The invariant lists of an %invariants run with the given directives.
  void run_invariants_stage(const std::vector<std::string>& lines = {}) {
    InvSummary summary;
    int status = 0;
    run_invariants(fx.input, lines, InvRunValues{}, summary, status);
    ASSERT_EQ(status, 0);
  }

  // The directive lines of the running %phase command.
  void set_phase_lines(const std::vector<std::string>& lines) {
    reset_jobcards();
    jobcards.ncmd = 1;
    jobcards.cmd[1] = kCmdPhase;
    jobcards.ipos = 1;
    jobcards.idir = 0;
    jobcards.ndir[1] = static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) jobcards.buffer[i + 1] = fixed_text(lines[i], 80);
  }

  InvFixture fx;
};

}  // namespace pulx::testing
