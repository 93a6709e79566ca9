// The %patterson stage in process on project stores written from known
// structures: its checks, the Laue-group symmetry given back on every
// exit, the set-up and the end of an inverse cycle, and the rerun it
// generates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/job_cards.h"
#include "core/run_blocks.h"
#include "listing_capture.h"
#include "normal/normal_state.h"
#include "normal/normalization_routine.h"
#include "normal/patterson_blocks.h"
#include "normal/patterson_maps.h"
#include "normal/patterson_routine.h"
#include "normal/testkit/structure_fixture.h"
#include "pattern/pattern_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_links.h"
#include "pattern/store_binding.h"
#include "store/reflection_list.h"
#include "store/store_file.h"
#include "store/symblock.h"
#include "store/typed_lists.h"
#include "store/workspace.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

// Every test gets a project store in its own temporary directory. The option, reflection and work
// blocks are global, so they are reset before each test, and the map services with them. A
// %patterson run therefore finds no map side unless the test installs one.
class PattersonStage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name together keep tests that run at the same time apart; the removal
    // that follows clears what an aborted run with the same name may have left.
    dir_ = fs::temp_directory_path() / ("pulx_patterson_stage_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset_normvals();
    reset_pattopts();
    reset_pattrefl();
    reset_pattwork();
    reset_patterson_map_services();
    kept_gfx_ = runstate.gfxwanted;
    runstate.gfxwanted = 0;
  }
  void TearDown() override {
    // The store file lies inside the directory, so it is closed before the directory goes.
    close_structure_file();
    fs::remove_all(dir_);
    runstate.gfxwanted = kept_gfx_;
    // One test sets this switch to 1. Clearing it here keeps it from reaching the next test even
    // when an ASSERT leaves the body early.
    jobopts.reference_switch = 0;
  }
  // A failed ASSERT in this helper returns only from the helper; the calling test is marked failed
  // but goes on.
  void make_store(const char* fixture) {
    testkit::StructureFixture fx;
    std::string error;
    ASSERT_TRUE(testkit::read_structure_fixture(
        std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/" + fixture, fx, error))
        << error;
    const std::string data = std::string(PULX_SOURCE_DIR) + "/data";
    testkit::FixtureStoreOptions options;
    // The store is written without the reference structure, which the end of an inverse cycle
    // otherwise reports on.
    options.reference = false;
    ASSERT_TRUE(testkit::write_fixture_store(fx, (dir_ / "fx.bin").string(), data, options, error)) << error;
    int created = 0;
    ASSERT_EQ(open_project_store((dir_ / "fx.bin").string(), 0, created), 0);
  }
  // Builds a job of one command in the global cards and runs its stage. Cards and buffer count
  // from 1, so lines[0] goes to buffer[1]; the buffer holds directives only, and the command
  // itself is given by its code.
  int run(int code, const std::vector<std::string>& lines) {
    reset_jobcards();
    jobcards.ncmd = 1;
    jobcards.ipos = 1;
    jobcards.cmd[1] = code;
    jobcards.ndir[1] = static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) jobcards.buffer[i + 1] = lines[i];
    int status = 0;
    // Any code other than kCmdNormal runs the Patterson stage.
    if (code == kCmdNormal) normalization_routine(status);
    else patterson_routine(status);
    return status;
  }
  fs::path dir_;
  int kept_gfx_ = 0;
};

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Puts the Wilson scale of the %data stage (-99.9: not normalised) into
// head word 19 of list 7.
void mark_not_normalised() {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  // The directory entry supplies the start address, so that the changed words go back to the place
  // they were read from.
  const DirEntry e = store_entry(7);
  int count = 0, length = 0;
  ASSERT_EQ(store_fetch_list(7, count, base, length), 0);
  // The list is loaded with its word 1 at base, so word 19 is at base + 18.
  workspace.r(static_cast<std::size_t>(base + 18)) = -99.9f;
  // The fetched length can be negative; its magnitude is the number of words to write.
  ASSERT_EQ(put_workspace_words(e.start, base, length < 0 ? -length : length), 0);
  ASSERT_EQ(flush_buffers(), 0);
}

// A newly created store has no reflections: the stage still prints its title, reports the error,
// returns -1 and leaves the kind at 0.
TEST_F(PattersonStage, NoReflectionsList) {
  int created = 0;
  ASSERT_EQ(open_project_store((dir_ / "new.bin").string(), 0, created), 0);
  testing::ListingCapture listing;
  EXPECT_EQ(run(kCmdPatterson, {}), -1);
  EXPECT_TRUE(has(listing.text(), " *** error ***  no reflections in direct acces file ")) << listing.text();
  EXPECT_TRUE(has(listing.text(), " Pulvixan : Patterson routine         ," + std::string(26, ' ') + "Release  97.10"));
  EXPECT_EQ(pattopts.patt_kind, 0);
}

// The E kinds need normalised reflections; /F/**2 does not.  Every exit
// gives the job's space group back.
TEST_F(PattersonStage, NormalisationCheckAndTheSpaceGroupGivenBack) {
  make_store("random40_p212121.txt");
  ASSERT_EQ(load_symmetry_list(), 0);
  SymBlock job{};
  // The copy is taken byte by byte, padding included, so that the later memcmp reports a
  // difference only if the block itself changed.
  std::memcpy(&job, &symblock, sizeof job);
  ASSERT_EQ(job.centric, 0);
  auto same_group = [&] { return std::memcmp(&job, &symblock, sizeof job) == 0; };
  struct Case {
    std::vector<std::string> lines;
    bool normalised;
    std::string message;
  };
  // One marking serves all the cases below, since none of them runs the normalisation.
  mark_not_normalised();
  // The default kind, e*f and e*e stop at the normalisation check. The f**2 and plain inv cases
  // pass it and stop only at the absent map side, which shows that they got further. The grid case
  // fails on its directive, with two values given.
  for (const Case& c : std::vector<Case>{
           {{}, false, " *** error ***  reflections must be normalized "},
           {{"e*f"}, false, " *** error ***  reflections must be normalized "},
           {{"inv", "e*e"}, false, " *** error ***  reflections must be normalized "},
           {{"f**2"}, false, "not available in this build"},
           {{"inv"}, false, "not available in this build"},
           {{"grid 0.3 0.3"}, false, "Error in directive: grid 0.3 0.3"},
       }) {
    testing::ListingCapture listing;
    EXPECT_EQ(run(kCmdPatterson, c.lines), -1);
    EXPECT_TRUE(has(listing.text(), c.message)) << listing.text();
    EXPECT_TRUE(same_group()) << c.message;
    EXPECT_EQ(pattopts.patt_kind, 0);
    // A failing exit must also leave both scratch units closed, or the next case would start with
    // them open.
    EXPECT_FALSE(io::is_open(iounits.seq_scratch_unit));
    EXPECT_FALSE(io::is_open(iounits.third_scratch_unit));
  }
  {
    testing::ListingCapture listing;
    // After the normalisation the same default command gets past the check, prints its coefficient
    // kind and Laue class, and then stops at the absent map side.
    ASSERT_EQ(run(kCmdNormal, {}), 0);
  }
  testing::ListingCapture listing;
  EXPECT_EQ(run(kCmdPatterson, {}), -1);
  const std::string text = listing.text();
  EXPECT_FALSE(has(text, "must be normalized"));
  EXPECT_TRUE(has(text, std::string(30, ' ') + " /E/**2 coefficients ")) << text;
  EXPECT_TRUE(has(text, std::string(30, ' ') + " Laue class:  mmm ")) << text;
  EXPECT_TRUE(has(text, "The Patterson map and its peak search are not available in this build")) << text;
  EXPECT_TRUE(same_group());
}

// The inverse set-up reads the reflections list and list 6; the end of a
// cycle gives the agreement and the re-shared intensities.
TEST_F(PattersonStage, InverseSetupAndCycleEnd) {
  make_store("random40_p21c.txt");
  {
    testing::ListingCapture listing;
    ASSERT_EQ(run(kCmdNormal, {}), 0);
  }
  {
    testing::ListingCapture listing;
    // The set-up has filled pattrefl by the time the stage stops, and its contents outlive the
    // failed run; the checks below and the cycle end work on them.
    EXPECT_EQ(run(kCmdPatterson, {"inv"}), -1);  // stops at the first map
  }
  EXPECT_EQ(pattopts.patt_inverse, 1);
  int n = 0, nref = 0, nzro = 0, pt = 0;
  std::int32_t value = 0;
  // The list is read again from its start, in step with pattrefl: record j belongs to entry j,
  // counted from 1.
  ASSERT_EQ(open_reflection_list(n, nref, nzro, pt, value), 0);
  ASSERT_EQ(pattrefl.n, n);
  ASSERT_GT(n, 100);
  for (int j = 1; j <= n; ++j) {
    ReflRecord r{};
    ASSERT_EQ(next_reflection(r), 0);
    // Word 3 of the record holds F as the bits of a real, and the observed coefficient is its
    // square.
    const float f = word_to_real(r.w3);
    EXPECT_FLOAT_EQ(pattrefl.pobs[static_cast<std::size_t>(j)], f * f) << j;
    EXPECT_EQ(pattrefl.pratio[static_cast<std::size_t>(j)], 1.0f) << "/F/**2: no ratio";
  }

  // An inverse transform that returns the observed coefficients scaled by
  // 4 agrees perfectly; one with noise does not.
  pattopts.patt_kind = 2;
  jobopts.print_level = 1;
  // A common factor must cancel in the scaling, so the agreement factor has to come out as zero.
  for (int j = 1; j <= n; ++j) pattrefl.pinv[static_cast<std::size_t>(j)] = 4.0f * pattrefl.pobs[static_cast<std::size_t>(j)];
  testing::ListingCapture listing;
  int status = 0;
  inverse_patterson_cycle_end(1, status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(pattwork.rf_before_after, 0.0, 1e-3);
  const std::string text = listing.text();
  const std::size_t at = text.find(" RF before and after inverse Patterson map =");
  ASSERT_NE(at, std::string::npos) << text;
  // The search starts at the end of the RF line and accepts nothing but further newlines.
  EXPECT_EQ(text.find_first_not_of("\n", text.find('\n', at)), std::string::npos)
      << "nothing follows without the reference structure";
  int positive = 0;
  for (int j = 1; j <= n; ++j) positive += pattrefl.pnext[static_cast<std::size_t>(j)] > 0.0f;
  EXPECT_GT(positive, n / 2);

  // Odd entries are halved and even ones doubled. The two halves differ by a factor of 4, so no
  // single scale can fit both and the agreement factor stays large.
  for (int j = 1; j <= n; ++j)
    pattrefl.pinv[static_cast<std::size_t>(j)] = pattrefl.pobs[static_cast<std::size_t>(j)] * (j % 2 ? 0.5f : 2.0f);
  // With the switch on, the cycle end adds the two RF lines that were absent after cycle 1.
  jobopts.reference_switch = 1;
  inverse_patterson_cycle_end(2, status);
  EXPECT_GT(pattwork.rf_before_after, 20.0);
  EXPECT_TRUE(has(listing.text(), " Inverse Patterson cycle  2  RF Fo-Fc =")) << listing.text();
  EXPECT_TRUE(has(listing.text(), std::string(29, ' ') + "RF Fc-Fpatt. inv ="));
}

// The re-shared intensities go to list 6 with the Patterson count 1; a
// store without the counts list is not offered the rerun.
TEST_F(PattersonStage, PattersonInformationInList6) {
  make_store("random40_p21c.txt");
  {
    testing::ListingCapture listing;
    ASSERT_EQ(run(kCmdNormal, {}), 0);
    EXPECT_EQ(run(kCmdPatterson, {"inv"}), -1);
  }
  ASSERT_FALSE(store_entry(12).present());
  // The answer starts at -1, so a 0 shows that the routine set it; a missing list 12 is not an
  // error.
  int answer = -1, status = 0;
  patterson_prior_rerun(answer, status);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(status, 0);

  // The factors run 1.1, 1.2, 1.0 and repeat: positive throughout, but not a common scale, so the
  // sharing within overlapping groups can change.
  for (int j = 1; j <= pattrefl.n; ++j)
    pattrefl.pinv[static_cast<std::size_t>(j)] = pattrefl.pobs[static_cast<std::size_t>(j)] * (1.0f + 0.1f * (j % 3));
  testing::ListingCapture listing;
  inverse_patterson_cycle_end(1, status);
  ASSERT_EQ(status, 0);
  // Binding replaces the global store links, so they are saved first and put back before the
  // checks.
  const StoreLinks kept_links = storelinks;
  bind_pattern_store_links();
  // Read before the call, because storing raises the Patterson count by one.
  const int before = jobopts.patterson_info;
  store_patterson_information(status);
  storelinks = kept_links;
  ASSERT_EQ(status, 0);
  int n = 0;
  ASSERT_EQ(open_extraction_info_list(n), 0);
  EXPECT_EQ(extrinfohead.info_counts[2], before + 1);
  ASSERT_EQ(n, reflcnt.nref);
  int positive = 0;
  for (int i = 1; i <= n; ++i) {
    std::array<std::int32_t, kExtrInfoRecord> rec{};
    ASSERT_EQ(next_extraction_info(rec), 0);
    // The re-shared intensity is the 14th word of a list 6 record, and record i matches
    // pattwork.info[i].
    EXPECT_FLOAT_EQ(word_to_real(rec[13]), pattwork.info[static_cast<std::size_t>(i)]) << i;
    positive += word_to_real(rec[13]) > 0.0f;
  }
  EXPECT_GT(positive, n / 2);
}

// The cycle loop with a stand-in for the map side that hands out fixed
// peaks: the fraction schedule, which maps list their peak rows, and the
// folding of the printed coordinates.
TEST_F(PattersonStage, CycleLoopPrintsPeakRowsByPrintLevel) {
  make_store("random40_p21c.txt");
  {
    testing::ListingCapture listing;
    ASSERT_EQ(run(kCmdNormal, {}), 0);
  }
  std::vector<float> fractions;
  std::vector<int> kinds;
  patterson_map_services.map_setup = [](const PattersonSettings&, int&) {};
  patterson_map_services.map_and_peaks = [&](std::vector<PattersonPeak>& peaks, int&) {
    fractions.push_back(pattopts.patt_fraction);
    kinds.push_back(pattopts.patt_kind);
    // The values sit on the edges of the print format: 0.9995 folds to 0.0005 and prints as 0.001,
    // -0.0004 prints as 0.000 without a sign, the height 450.2 prints as 450, and -0.5 in the last
    // column as 0.5000.
    peaks = {{0.0f, 0.0f, 0.9995f, 999.0f, 1.0f}, {0.124f, 0.5f, -0.0004f, 450.2f, -0.5f}};
  };
  // Counts the printed rows of the second peak, which equals the number of maps whose peaks were
  // listed.
  auto rows = [](const std::string& text) {
    int n = 0;
    for (std::size_t p = text.find("    2     450    0.124  0.500  0.000  0.5000"); p != std::string::npos;
         p = text.find("    2     450    0.124  0.500  0.000  0.5000", p + 1))
      ++n;
    return n;
  };
  struct Case {
    std::vector<std::string> lines;
    int maps, rows;
  };
  // Six maps at the default print level list their peaks six times; with prin 0 three maps give
  // one listing; e*f makes a single map.
  for (const Case& c : std::vector<Case>{{{"npat 6"}, 6, 6}, {{"npat 3", "prin 0"}, 3, 1}, {{"e*f"}, 1, 1}}) {
    fractions.clear();
    kinds.clear();
    testing::ListingCapture listing;
    EXPECT_EQ(run(kCmdPatterson, c.lines), 0) << c.lines.front();
    const std::string text = listing.text();
    EXPECT_EQ(static_cast<int>(fractions.size()), c.maps);
    EXPECT_EQ(rows(text), c.rows) << text;
    EXPECT_NE(text.find("    1     999    0.000  0.000  0.001  1.0000"), std::string::npos) << text;
    EXPECT_EQ(text.find("Patterson information will be used"), std::string::npos) << "no inverse part, no rerun";
    EXPECT_EQ(pattopts.patt_kind, 0);
    EXPECT_EQ(pattopts.patt_cycle, c.maps);
  }
  // The fraction starts at 0.7 and drops by 0.15 a map until it reaches 0.1 at the fifth, where it
  // stays for the sixth.
  const std::vector<float> xray = {0.7f, 0.55f, 0.4f, 0.25f, 0.1f, 0.1f};
  fractions.clear();
  {
    testing::ListingCapture listing;
    ASSERT_EQ(run(kCmdPatterson, {"npat 6"}), 0);
  }
  ASSERT_EQ(fractions.size(), xray.size());
  for (std::size_t i = 0; i < xray.size(); ++i) EXPECT_NEAR(fractions[i], xray[i], 1e-6) << i;
  // The kind was recorded while the map was being made; after the run it is back at 0.
  EXPECT_EQ(kinds.back(), 1);
}

// The rerun takes its directives from the first %extract and the first %normal of the job, behind
// the added fvel and fast; the later pair must not appear.
TEST_F(PattersonStage, RerunLinesFromTheFirstExtractionAndNormalisation) {
  reset_jobcards();
  const std::vector<std::pair<int, std::vector<std::string>>> job = {
      {kCmdData, {"cell 1 2 3"}},       {kCmdExtraction, {"fwhm 0.5", "cycl 3"}},
      {kCmdNormal, {"bfac 2"}},          {kCmdExtraction, {"second"}},
      {kCmdNormal, {"other"}},           {kCmdPatterson, {"inv"}}};
  int line = 0;
  for (std::size_t c = 0; c < job.size(); ++c) {
    jobcards.cmd[c + 1] = job[c].first;
    jobcards.ndir[c + 1] = static_cast<int>(job[c].second.size());
    for (const std::string& l : job[c].second) jobcards.buffer[static_cast<std::size_t>(++line)] = l;
  }
  jobcards.ncmd = static_cast<int>(job.size());
  jobcards.ipos = static_cast<int>(job.size());
  EXPECT_EQ(patterson_rerun_lines(), (std::vector<std::string>{"%extract", "fvel", "fast", "fwhm 0.5", "cycl 3",
                                                               "%normal", "bfac 2"}));
  // With commands 2 to 5 turned into %data, no extraction or normalisation is left to copy:
  // %extract remains with its two added lines, and %normal is dropped.
  jobcards.cmd[2] = kCmdData;
  jobcards.cmd[3] = kCmdData;
  jobcards.cmd[4] = kCmdData;
  jobcards.cmd[5] = kCmdData;
  EXPECT_EQ(patterson_rerun_lines(), (std::vector<std::string>{"%extract", "fvel", "fast"}));
}

}  // namespace
}  // namespace pulx
