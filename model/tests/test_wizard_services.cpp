// The wizard's science services: what a typed space-group symbol fixes of
// the cell, the number check, and the job's names through guitext.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/gui_text.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "model/wizard_services.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

class WizardServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    null_ = std::fopen("/dev/null", "r");
    saved_ = console_input();
    console_input() = null_;
    reset_symblock();
    reset_guitext();
  }
  void TearDown() override {
    console_input() = saved_;
    std::fclose(null_);
  }
  std::FILE* null_ = nullptr;
  std::FILE* saved_ = nullptr;
};

struct SymbolCase {
  const char* symbol;
  int system;
  // a, b, c, alpha, beta, gamma and their companions.
  std::array<int, 12> expected;
};

constexpr int F = kConstraintFree;

TEST_F(WizardServicesTest, ASymbolFixesTheCellParametersOfItsSystem) {
  const SymbolCase cases[] = {
      {"p 1", 1, {F, F, F, F, F, F, F, F, F, F, F, F}},
      {"p 21/c", 2, {F, F, F, 90, F, 90, F, F, F, 0, F, 0}},       // unique b
      {"p 1 1 21/b", 2, {F, F, F, 90, 90, F, F, F, F, 0, 0, F}},   // unique c
      {"P N M A", 3, {F, F, F, 90, 90, 90, F, F, F, 0, 0, 0}},
      {"i 41/a m d", 4, {F, -1, F, 90, 90, 90, F, -7, F, 0, 0, 0}},
      {"p 63/m m c", 5, {F, -1, F, 90, 90, 120, F, -7, F, 0, 0, 0}},
      {"f m 3 m", 6, {F, -1, -1, 90, 90, 90, F, -7, -7, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    int status = 9;
    std::string symbol = std::string("  ") + c.symbol + "\t";
    CellConstraints record{};
    check_space_group_symbol(status, symbol, record);
    EXPECT_EQ(status, 0) << c.symbol;
    EXPECT_EQ(record[13], c.system) << c.symbol;
    EXPECT_EQ(record[12], F);
    EXPECT_EQ(record[14], F);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(record[k], c.expected[k]) << c.symbol << " entry " << k;
  }
}

TEST_F(WizardServicesTest, AWrongSymbolLeavesTheRecordAndTheGroupInForce) {
  ASSERT_EQ(set_space_group("p 21 21 21"), 0);
  const int ops = symblock.n_sym;
  CellConstraints record{};
  record.fill(7);
  for (const char* bad : {"p q", "x 2 2 2"}) {
    int status = 0;
    std::string symbol = bad;
    check_space_group_symbol(status, symbol, record);
    EXPECT_LT(status, 0) << bad;
    for (int v : record) EXPECT_EQ(v, 7) << bad;
  }
  // A good symbol answers without changing the group in force either.
  int status = 0;
  std::string symbol = "p 63/m m c";
  check_space_group_symbol(status, symbol, record);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(symblock.symbol(), "p 21 21 21");
  EXPECT_EQ(symblock.n_sym, ops);
}

TEST_F(WizardServicesTest, ANumberIsOneWholeNumber) {
  const std::pair<const char*, int> cases[] = {
      {"1.5e3", 5}, {"  4 ", 1}, {"-0.25", 5}, {"", 0}, {"   ", 0}, {"abc", -1}, {"8x", -1}, {"4 5", -1}, {"1e", -1},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_number_string(text), want) << '"' << text << '"';
}

TEST_F(WizardServicesTest, TheJobNamesGoWholeIntoTwoEntries) {
  const std::string longname = "/tmp/" + std::string(90, 'j') + "/pbso4.pvx";
  filenames.work[kSlotPvx] = "  " + longname + "  ";
  filenames.work[kSlotOut] = "pbso4.out";
  job_names_to_gui();
  EXPECT_EQ(guitext_line(1), longname);
  EXPECT_EQ(guitext_line(2), "pbso4.out");
  EXPECT_EQ(guitext.entry[2], std::string("pbso4.out") + '\0');
}

TEST_F(WizardServicesTest, ADirectiveOfTheJobsDataSectionGoesToEntryOne) {
  const std::string job = testing::TempDir() + "wizard_services_job.pvx";
  {
    std::FILE* f = std::fopen(job.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("%job t\ncontent C 1\n%data\npattern p.dat\n  CONTENT  Si 3 O 6  \nspace p 31 2 1\n%extract\n"
               "cell 1 1 1 90 90 90\n",
               f);
    std::fclose(f);
  }
  filenames.work[kSlotPvx] = job;
  const std::pair<const char*, const char*> cases[] = {
      {"cont", "Si 3 O 6"}, {"spac", "p 31 2 1"}, {"cell", ""}, {"wave", ""}};
  for (const auto& [word, want] : cases) {
    copy_text_to_gui(word);
    EXPECT_EQ(guitext_line(1), want) << word;
    EXPECT_NE(guitext.entry[1].find('\0'), std::string::npos) << word;
  }
  std::remove(job.c_str());
}

}  // namespace
}  // namespace pulx
