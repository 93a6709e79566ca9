// The input of an indexing run: the KALDO input file and nkaldo.pea from
// a hand-over list and the %nkaldo directive lines, the shift series, the
// directive errors, the data lines read back and the reset of the trial
// store by %data.
#include <algorithm>
#include <filesystem>

#include "indexing/indexing_setup.h"
#include "indexing/tests/indexing_test_support.h"
#include "pattern/data_directives.h"
#include "pattern/trial_store.h"

namespace pulx::test {
namespace {

// 30 peaks 2.3 degrees apart from 10 degrees, handed over in an order
// that is not two-theta order (as a search by height leaves them).
std::vector<double> thirty_peaks() {
  std::vector<double> tth;
  // 7 and 30 have no common factor, so k * 7 % 30 takes each value from 0 to 29 once: the list
  // starts 10.0, 26.1, 42.2 and holds no duplicate.
  for (int k = 0; k < 30; ++k) tth.push_back(10.0 + 2.3 * ((k * 7) % 30));
  return tth;
}

// std::stod skips leading blanks, stops at the first character that is not part of the number and
// throws if there is no number at all, so a malformed line fails the test.
double parse(const std::string& s) { return std::stod(s); }

class KaldoInputTest : public IndexingTest {};

// Follows one hand-over into both files. struct.new gets the 25 lowest angles, sorted and turned
// into spacings, while nkaldo.pea keeps all 30 peaks in the order they were handed over.
TEST_F(KaldoInputTest, ThirtyPeaksGiveTwentyFiveSpacingsAndThePeakFile) {
  const auto tth = thirty_peaks();
  hand_over(tth);
  directives({"use=19,"});
  int status = 0;
  write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
  ASSERT_EQ(status, 0);

  const auto in = file_lines("struct.new");
  // The file name, 25 spacings, the blank line, the choice card, two control lines (the given use=
  // and the automatic wave=) and the end card make 31 lines.
  ASSERT_EQ(in.size(), 1u + 25u + 1u + 1u + 2u + 1u);
  EXPECT_EQ(in[0], ff::rtrim(ff::pad(path("struct.new"), 80))) << "the file name (80 characters)";
  std::vector<double> sorted = tth;
  std::sort(sorted.begin(), sorted.end());
  for (int m = 0; m < 25; ++m) {
    const std::string& l = in[static_cast<std::size_t>(1 + m)];
    ASSERT_EQ(l.size(), 12u) << l;
    // Bragg's law with first-order reflection: two-theta in degrees times pi / 360 is theta in
    // radians, so 10 degrees gives 1.5406 / (2 * sin 5 deg) = 8.838. The cast repeats the single
    // precision in which the hand-over list keeps the angles.
    const double d = 1.5406 / (2.0 * std::sin(static_cast<float>(sorted[static_cast<std::size_t>(m)]) * M_PI / 360.0));
    EXPECT_NEAR(parse(l), d, 1e-6) << m;
    // The file name takes index 0, so spacing m is at m + 1 and index m holds the spacing before
    // it.
    if (m > 0) EXPECT_LT(parse(l), parse(in[static_cast<std::size_t>(m)])) << "d must decrease";
  }
  // The 16-blank line, exactly.
  {
    std::ifstream raw(path("struct.new"));
    std::string l;
    // The name and the 25 spacings come first, so the 27th read leaves the blank line in l.
    for (int k = 0; k < 27; ++k) std::getline(raw, l);
    EXPECT_EQ(l, std::string(16, ' '));
  }
  EXPECT_EQ(in[27], "choice=4,");
  EXPECT_EQ(in[28], "use=19,");
  EXPECT_EQ(in[29], "wave=    1.540600,");
  EXPECT_EQ(in[30], "end*");

  const auto pea = file_lines("nkaldo.pea");
  ASSERT_EQ(pea.size(), 30u);
  for (std::size_t k = 0; k < 30; ++k) {
    ASSERT_EQ(pea[k].size(), 24u);
    EXPECT_NEAR(parse(pea[k].substr(0, 12)), 1.5406 / (2.0 * std::sin(static_cast<float>(tth[k]) * M_PI / 360.0)),
                1e-6);
    // The second field falls by one per peak from 100 to 71, which ties each record to its place
    // in the hand-over list.
    EXPECT_NEAR(parse(pea[k].substr(12)), 100.0 - static_cast<double>(k), 1e-6);
  }
  EXPECT_TRUE(listing_has("                Applied Theta-zero shift = 0.0000"));
  EXPECT_EQ(idxpeaks.trials.shift[1], 0.0f);
}

// The search for a wavelength ignores case and does not ask for a valid setting: the comment card
// with WAVelength is enough to suppress the automatic line. VOL= and cem= are likewise recognised
// in either case and set their flags.
TEST_F(KaldoInputTest, TheWavelengthLineIsAddedOnlyWhenNoControlLineMentionsIt) {
  struct Case {
    std::vector<std::string> lines;
    bool automatic;
    int vol_given, cem_given;
  } cases[] = {
      {{}, true, 0, 0},
      {{"wave=1.52904,"}, false, 0, 0},
      {{"c the WAVelength comes from the data", "merit=12,"}, false, 0, 0},
      {{"VOL=3000,", "cem=30,"}, true, 1, 1},
  };
  for (const auto& c : cases) {
    // Without the reset the control lines of the previous case would still be counted.
    reset_kaldocard();
    directives(c.lines);
    int status = 0;
    read_indexing_directives(status);
    ASSERT_EQ(status, 0);
    const int n = kaldocard.n_control_lines;
    // The automatic line comes after the given ones: the last case has two lines of its own and
    // wave= as the third.
    ASSERT_EQ(n, static_cast<int>(c.lines.size()) + (c.automatic ? 1 : 0));
    for (std::size_t k = 0; k < c.lines.size(); ++k)
      EXPECT_EQ(std::string(ff::rtrim(kaldocard.control_lines[k + 1])), c.lines[k]);
    if (c.automatic) EXPECT_EQ(std::string(ff::rtrim(kaldocard.control_lines[static_cast<std::size_t>(n)])), "wave=    1.540600,");
    EXPECT_EQ(kaldocard.vol_given, c.vol_given);
    EXPECT_EQ(kaldocard.cem_given, c.cem_given);
  }
}

// Five runs with thco 0.025 (the pattern step 0.01 is not used), a jump of
// T to 11 in a second series; the unshifted values always come from the
// hand-over list.
TEST_F(KaldoInputTest, TheShiftAlternatesOverTheRunsAndNeverAccumulates) {
  open_indexing_files();
  const std::vector<double> tth{20.0, 30.0, 40.0};
  hand_over(tth);
  datasets.indexing_value = 0.025f;
  patrange.step() = 0.01f;
  // The shift is in theta. Its size is run / 2 (whole division) times the step, positive on even
  // runs and negative on odd ones: run 5 gives -2 * 0.025 = -0.05. The headers below show
  // two-theta, hence twice these values.
  const float expect_s[] = {0.0f, 0.025f, -0.025f, 0.05f, -0.05f};
  const char* expect_header[] = {"0.0000", "0.0500", "-0.0500", "0.1000", "-0.1000"};
  for (int run = 1; run <= 5; ++run) {
    directives({});
    // Run 1 has written the file; with it removed, a later run that wrote it again would be caught
    // by the check after the loop.
    if (run == 2) std::filesystem::remove(path("nkaldo.pea"));
    int status = 0;
    write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
    ASSERT_EQ(status, 0) << run;
    EXPECT_FLOAT_EQ(idxpeaks.trials.shift[static_cast<std::size_t>(run)], expect_s[run - 1]) << run;
    EXPECT_FLOAT_EQ(patrange.step(), 0.01f) << "the pattern step is restored";
    // The value is right-justified in seven characters, so 0.0500 gets a blank in front and
    // -0.0500 fills the field.
    const std::string header = std::string(15, ' ') + " Applied Theta-zero shift =" + ff::a(expect_header[run - 1], 7);
    EXPECT_TRUE(listing_has(header)) << header;
    EXPECT_EQ(has_line(file_lines("condens.out"), header), run > 1) << run;
    EXPECT_EQ(has_line(file_lines("nkaldo.out"), header), run > 1) << run;
    const auto in = file_lines("struct.new");
    for (std::size_t k = 0; k < 3; ++k) {
      // A positive shift lowers the angle: run 2 turns 20.0 into 19.95 and run 3 turns it into
      // 20.05.
      const double shifted = tth[k] - 2.0 * expect_s[run - 1];
      EXPECT_NEAR(parse(in[k + 1]), 1.5406 / (2.0 * std::sin(shifted * M_PI / 360.0)), 3e-6) << run;
      EXPECT_NEAR(peaklist.peak_tth[k + 1], shifted, 1e-5) << "the display shows run " << run;
      // Each run starts again from this list and writes the shifted angles to peaklist; if the
      // shifts were written back here, they would add up from run to run.
      EXPECT_EQ(idxpeaks.idx_tth[k + 1], static_cast<float>(tth[k])) << "the hand-over list is unchanged";
    }
    if (run == 3) {
      // 2-theta + 2 * step.
      EXPECT_NEAR(parse(in[1]), 1.5406 / (2.0 * std::sin(20.05 * M_PI / 360.0)), 3e-6);
    }
    // What the driver does after a run.
    kaldocom.previous_shift = idxpeaks.trials.shift[static_cast<std::size_t>(run)];
    ++idxpeaks.trials.trial;
  }
  EXPECT_FALSE(std::filesystem::exists(path("nkaldo.pea"))) << "nkaldo.pea is written on run 1 only";

  // A jump from T = 2 to 11 continues the alternating sequence.
  reset_indexing_trials();
  kaldocom.previous_shift = 0.0f;
  const float jump_s[] = {0.0f, 0.025f, -0.025f, 0.05f};
  // The sequence follows the previous shift and not the trial number: T = 11 comes after +0.025
  // and gets -0.025, whereas the eleventh run of an unbroken series would get -0.125.
  const int jump_t[] = {1, 2, 11, 12};
  for (int r = 0; r < 4; ++r) {
    idxpeaks.trials.trial = jump_t[r];
    directives({});
    int status = 0;
    write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
    ASSERT_EQ(status, 0);
    EXPECT_FLOAT_EQ(idxpeaks.trials.shift[static_cast<std::size_t>(jump_t[r])], jump_s[r]) << jump_t[r];
    kaldocom.previous_shift = idxpeaks.trials.shift[static_cast<std::size_t>(jump_t[r])];
  }

  // Without thco the step is the pattern's.
  datasets.indexing_value = 0.0f;
  patrange.step() = 0.02f;
  // Trial 2 with a previous shift of zero is the first shifted run, so its shift is exactly one
  // step.
  idxpeaks.trials.trial = 2;
  kaldocom.previous_shift = 0.0f;
  directives({});
  int status = 0;
  write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
  ASSERT_EQ(status, 0);
  EXPECT_FLOAT_EQ(idxpeaks.trials.shift[2], 0.02f);
}

// Each case runs the whole input stage with its own peaks and directives. A kaldoc line must carry
// two numbers, cell and trial; a malformed one ends the run, unless both stored numbers are
// already -999, which marks the selection as used and makes the line be passed over.
TEST_F(KaldoInputTest, WrongInputEndsTheRunWithStatusMinusOne) {
  struct Case {
    const char* name;
    int peaks;
    std::vector<std::string> lines;
    int cell, trial;  // chosen cell and trial before the call
    int status;
    std::string listing;  // a line the listing must hold
  } cases[] = {
      {"no peaks", 0, {}, 0, 0, -1, "     Error, no peaks supplied"},
      {"one number", 3, {"kaldoc 1"}, 0, 0, -1, "Error in N-KALDO directive : kaldoc 1"},
      {"not a number", 3, {"KALDOC 1 x"}, 0, 0, -1, "Error in N-KALDO directive : KALDOC 1 x"},
      {"three numbers", 3, {"kaldoc 1 2 3"}, 0, 0, -1, "Error in N-KALDO directive : kaldoc 1 2 3"},
      {"used selection ignored", 3, {"kaldoc 1"}, -999, -999, 0, ""},
      {"good selection", 3, {"kaldoc 2 3"}, 0, 0, 0, ""},
  };
  // A run after the 22 trials the store holds is refused (a new %data
  // section starts a new series).
  hand_over({20.0, 30.0});
  directives({});
  idxpeaks.trials.trial = kTrialStoreTrials + 1;
  {
    int status = 0;
    write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(has_message("The indexing series has ended"));
    // Back to a trial the store can hold, otherwise the cases below would be refused for the same
    // reason.
    idxpeaks.trials.trial = 1;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_kaldocard();
    // Set after the reset, so that the call sees the selection of this case.
    kaldocard.cell_number = c.cell;
    kaldocard.trial_number = c.trial;
    std::vector<double> tth;
    for (int k = 0; k < c.peaks; ++k) tth.push_back(20.0 + 5.0 * k);
    hand_over(tth);
    directives(c.lines);
    int status = 0;
    write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
    EXPECT_EQ(status, c.status);
    if (!c.listing.empty()) EXPECT_TRUE(listing_has(c.listing));
    // The one line counted is the automatic wave= line.
    if (c.status == 0) EXPECT_EQ(kaldocard.n_control_lines, 1) << "a selection line is no control line";
  }
  EXPECT_TRUE(listing_has(" ********************************* "));
  EXPECT_TRUE(has_message("Error in N-KALDO directive : KALDOC 1 x"));
  // These values come from the last case of the table, kaldoc 2 3, so that case has to stay last.
  EXPECT_EQ(kaldocard.cell_number, 2);
  EXPECT_EQ(kaldocard.trial_number, 3);
}

// Every handed-over peak needs a Bragg angle (0 < 2-theta < 180 and a
// finite spacing), also after the run's zero shift: otherwise the run ends
// with status -1 and a message naming the peak, and no input file is
// written.
TEST_F(KaldoInputTest, PeaksWithoutABraggAngleEndTheRun) {
  // The value 1e-40 is above zero but still fails: its spacing would be near 1e42, beyond the
  // range of a float. The last case passes as handed over and fails after the shift: 0.01 - 2 *
  // 0.02 = -0.03.
  struct Case {
    std::vector<double> tth;
    int trial;            // 2: the first shift, +step in theta
    const char* message;  // a part of the message
  } cases[] = {
      {{20.0, -14.2, 30.0}, 1, "Peak   2 of the list handed to the indexing has 2-theta = -14.2:"},
      {{0.0, 20.0, 30.0}, 1, "Peak   1 of the list handed to the indexing has 2-theta = 0:"},
      {{20.0, 30.0, 190.0}, 1, "Peak   3 of the list handed to the indexing has 2-theta = 190:"},
      {{20.0, 30.0, 180.0}, 1, "Peak   3 of the list handed to the indexing has 2-theta = 180:"},
      {{20.0, 1e-40, 30.0}, 1, "Peak   2 of the list handed to the indexing"},
      {{30.0, 0.01, 20.0}, 2, "Peak   2 shifted by the run's zero shift has 2-theta = -0.03:"},
  };
  patrange.step() = 0.02f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A file left by an earlier test step would make the check for its absence fail.
    std::filesystem::remove(path("struct.new"));
    reset_indexing_trials();
    idxpeaks.trials.trial = c.trial;
    kaldocom.previous_shift = 0.0f;
    hand_over(c.tth);
    directives({});
    int status = 0;
    write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(has_message(c.message));
    EXPECT_TRUE(c.trial > 1 || !std::filesystem::exists(path("struct.new")));
  }
  // The same peaks within the range go through.
  reset_indexing_trials();
  // These angles lie close to both limits and pass because the run is unshifted; a shift of +0.02
  // would take 0.01 below zero.
  hand_over({0.01, 20.0, 179.9});
  directives({});
  int status = 0;
  write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
  EXPECT_EQ(status, 0);
}

// The limit of 50 counts directive lines; the automatic wave= line has a place of its own after
// them. When the 51st line is refused, the 50 already stored stay and no wave= line is added.
TEST_F(KaldoInputTest, FiftyControlLinesFitAndTheFiftyFirstIsRefused) {
  for (int n : {50, 51}) {
    // Both passes must start with no control lines, or the second would reach the limit too early.
    reset_kaldocard();
    std::vector<std::string> lines;
    for (int k = 1; k <= n; ++k) lines.push_back("merit=" + std::to_string(k) + ",");
    directives(lines);
    int status = 0;
    read_indexing_directives(status);
    if (n == 50) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(kaldocard.n_control_lines, 51) << "50 lines and the automatic wave= line";
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(kaldocard.n_control_lines, 50);
      EXPECT_TRUE(listing_has("Error in N-KALDO directive : merit=51,"));
    }
  }
}

// The extension is replaced from the last dot of the file name, and a dot in a directory name does
// not count: /data/run.2/struct has no extension and just gains .new.
TEST_F(KaldoInputTest, TheInputFileLandsBesideTheStructureFile) {
  const std::pair<std::string, std::string> names[] = {
      {"struct.bin", "struct.new"},
      {"struct", "struct.new"},
      {"/data/run.2/struct.bin", "/data/run.2/struct.new"},
      {"/data/run.2/struct", "/data/run.2/struct.new"},
      {"a.b.c.bin", "a.b.c.new"},
      {"nkaldotmp.bin", "nkaldotmp.new"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(kaldo_input_name(in), out) << in;

  std::filesystem::create_directories(path("my.project"));
  // The directory has a dot in its name, so a cut at the wrong dot would write my.new in the
  // parent directory instead.
  filenames.work[kSlotBin] = path("my.project/struct.bin");
  hand_over({20.0, 30.0});
  directives({});
  int status = 0;
  write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(path("my.project/struct.new")));
  EXPECT_FALSE(std::filesystem::exists(path("my.new")));
}

TEST_F(KaldoInputTest, DataLinesAreReadBackUpToTheBlankLine) {
  write("k.new",
        "title\n"
        "   4.1568900\n"
        "  2.9393  55\n"
        "abc 12\n"
        "2.4  123456\n"
        "1.5e0\n"
        "\n"
        "choice=4,\n");
  ASSERT_EQ(io::open_unit(kKaldoInputUnit, path("k.new"), io::Status::Old, io::Form::Formatted,
                          io::Access::Sequential),
            io::kOk);
  std::string title;
  // read_kaldo_lines starts at the unit's current position, so the caller has to read the title
  // first.
  io::read_line(kKaldoInputUnit, title);
  std::array<float, kKaldoLines + 1> lines{};
  std::array<int, kKaldoLines + 1> inten{};
  int n = 0, present = 0;
  read_kaldo_lines(kKaldoInputUnit, lines, inten, n, present);
  ASSERT_EQ(n, 4);
  EXPECT_FLOAT_EQ(lines[1], 4.15689f);
  EXPECT_FLOAT_EQ(lines[2], 2.9393f);
  EXPECT_EQ(inten[2], 55);
  EXPECT_FLOAT_EQ(lines[3], 2.4f);
  EXPECT_EQ(inten[3], 1234) << "the intensity is read from its first four characters";
  EXPECT_FLOAT_EQ(lines[4], 1.5f);
  EXPECT_EQ(present, 1);
  std::string next;
  io::read_line(kKaldoInputUnit, next);
  EXPECT_EQ(next, "choice=4,") << "the cards follow the blank line";

  write("z.new", "t\n 3.0\n 0.0\n 2.0\n\n");
  ASSERT_EQ(io::open_unit(kKaldoInputUnit, path("z.new"), io::Status::Old, io::Form::Formatted,
                          io::Access::Sequential),
            io::kOk);
  io::read_line(kKaldoInputUnit, title);
  read_kaldo_lines(kKaldoInputUnit, lines, inten, n, present);
  // The 2.0 after the zero is not taken. Both n and present are set afresh by the call, since they
  // still held 4 and 1 from the file before.
  EXPECT_EQ(n, 1) << "a value of 0 ends the data";
  EXPECT_EQ(present, 0);
}

// Positions count from 1, and a search that finds nothing returns 81, one past the 80-character
// card, so callers can tell it from a hit in the last column.
TEST_F(KaldoInputTest, TextPositionsAndLeftAdjustment) {
  EXPECT_EQ(first_nonblank("   ab c"), 4);
  EXPECT_EQ(first_nonblank(std::string(80, ' ')), 81);
  EXPECT_EQ(first_blank("abc def"), 4);
  EXPECT_EQ(first_blank(std::string(80, 'x')), 81);
  std::string t = "    kaldoc 1 2";
  left_adjust_80(t);
  // The four leading blanks are dropped and the text is filled with blanks to the full card
  // length.
  EXPECT_EQ(t.size(), 80u);
  EXPECT_EQ(std::string(ff::rtrim(t)), "kaldoc 1 2");
}

TEST_F(KaldoInputTest, EveryDataSectionResetsTheTrialStore) {
  // This ties the reset to the %data handling and has to come before check_data_directives, which
  // is the only call below that can trigger it.
  install_indexing_resets();
  IndexingTrialStore& ts = idxpeaks.trials;
  // The fields get values that differ from their reset state, so that the checks below can tell a
  // reset from a store left alone.
  ts.trial = 7;
  ts.run_counter = 5;
  ts.solutions[3] = 2;
  ts.figure[3][1] = 40;
  ts.best_figure[3] = 40;
  idxpeaks.miss_count = 3;
  trialsol.slot[1][4].mprime20 = 33;
  trialsol.slot[1][4].cell[0] = 5.0f;
  datahdr.best_index_merit = 12;
  int status = 0;
  // A section without any directive is enough to start the reset.
  check_data_directives(0, {}, status);
  EXPECT_EQ(ts.trial, 1);
  EXPECT_EQ(ts.run_counter, 1);
  EXPECT_EQ(ts.solutions[3], 0);
  EXPECT_EQ(ts.figure[3][1], -9999);
  // This entry was not touched above; it belongs to the last of the 22 trials and shows that the
  // fill reaches beyond the trial in use.
  EXPECT_EQ(ts.figure[22][10], -9999);
  EXPECT_EQ(ts.best_figure[3], -9999);
  EXPECT_EQ(idxpeaks.miss_count, 0);
  EXPECT_EQ(datahdr.best_index_merit, -99999);
  const TrialSolSlot& s = trialsol.slot[1][4];
  EXPECT_EQ(s.mprime20, -9999);
  EXPECT_EQ(s.m20, -9999);
  EXPECT_EQ(s.nix, 9999);
  EXPECT_EQ(s.shift, 0.0f);
  EXPECT_EQ(s.cell[0], -99999.0f);
}

}  // namespace
}  // namespace pulx::test
