// The KALDO control cards: the reader and its statuses, the defaults and
// the three modes, the wavelength scaling, the second pass, the screening
// of higher orders, the density windows and the settings echo, on input
// files written by the stage itself.
#include "indexing/control_cards.h"
#include "indexing/tests/indexing_test_support.h"

namespace pulx::test {
namespace {

// Sends peaks and directive lines through the stage's own writer into struct.new and reads that
// file back with the card reader. The results are then found in `kaldocom`, `kaldocard` and the
// two listing files. run_cards does not reset the shared blocks: a test that runs it repeatedly
// resets them itself, and may preset a field such as second_pass in between.
class ControlCardsTest : public IndexingTest {
 protected:
  // Writes the input of a run from these peaks and directive lines, opens
  // the indexing files and reads the cards.
  void run_cards(const std::vector<double>& tth, const std::vector<std::string>& lines, float wavelength = 1.5406f) {
    datasets.wavelength = wavelength;
    hand_over(tth);
    // Peaks, wavelength and directives reach the writer through shared blocks, not as arguments,
    // so all three must be in place before it is called.
    directives(lines);
    int status = 0;
    write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
    // A failed ASSERT leaves only this helper and not the test that called it, which goes on with
    // its own checks.
    ASSERT_EQ(status, 0);
    // Both files are opened with Replace, so the lines found afterwards belong to the latest run
    // only.
    open_indexing_files();
    ASSERT_EQ(io::open_unit(kKaldoInputUnit, path("struct.new"), io::Status::Old, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
    KaldoIntensities in{}, copy{};
    read_control_cards(in, copy);
  }
  // Lines are compared without their trailing blanks.
  bool both_have(const std::string& line) {
    const std::string l(ff::rtrim(line));
    // Whole lines are compared, not parts of them. A false result means that at least one of the
    // two files lacks the line.
    return has_line(file_lines("nkaldo.out"), l) && has_line(file_lines("condens.out"), l);
  }
  // The line must be given without trailing blanks, since file_lines strips them and this
  // comparison does not.
  int count_in_condensed(const std::string& line) {
    int n = 0;
    for (const auto& l : file_lines("condens.out")) n += l == line;
    return n;
  }
};

// 25 peaks below 2-theta 66 degrees of which none is an order 2, 3 or 4 of
// one of the first seven.
std::vector<double> plain_peaks() {
  std::vector<double> tth;
  // The k % 3 term makes the steps 2.5, 2.5 and 1.15 degrees in turn: 15.0, 17.5, 20.0, 21.15. The
  // list still increases and ends at 64.2.
  for (int k = 0; k < 25; ++k) tth.push_back(15.0 + 2.05 * k + 0.45 * (k % 3));
  return tth;
}

std::vector<double> pbso4_peaks() {
  std::vector<double> tth;
  for (const auto& l : read_fixture_lines("pbso4_lines.txt")) tth.push_back(l.tth);
  return tth;
}

TEST_F(ControlCardsTest, TheStageInputRunsInNkaldoModeWithTolerancesScaledToTheWavelength) {
  run_cards(plain_peaks(), {});
  const KaldoCom& kc = kaldocom;
  ASSERT_EQ(kaldocard.stop_switch, 0);
  // The tolerances grow with the square of the wavelength relative to 1.5405981, as sin^2(theta)
  // does; here the factor is only about 1.0000025.
  const float f = (1.5406f / 1.5405981f) * (1.5406f / 1.5405981f);
  EXPECT_EQ(kc.nkaldo_mode, 1);
  EXPECT_EQ(kc.adaptive, 1);
  // N-KALDO mode is asked for with SELECT=-1 but is kept in nkaldo_mode, and select itself reads 0
  // afterwards.
  EXPECT_EQ(kc.select, 0);
  EXPECT_FLOAT_EQ(kc.d1, 0.00020001f * f);
  EXPECT_FLOAT_EQ(kc.ssqtl, 0.05f * f);
  EXPECT_FLOAT_EQ(kc.d2, 0.00040001f * f);
  EXPECT_FLOAT_EQ(kc.cem, 25.0f);
  EXPECT_FLOAT_EQ(kc.vol, 1000.0f) << "half the volume in the first pass";
  EXPECT_FLOAT_EQ(kc.second_pass_volume, 2000.0f);
  EXPECT_EQ(kc.pass_flag, 1);
  EXPECT_EQ(kc.mono, 135);
  EXPECT_EQ(kc.monoset, 7);
  EXPECT_EQ(kc.mono_pass_marker, 1);
  EXPECT_EQ(kc.removed_lines, 0);
  EXPECT_EQ(kc.n_lines, 25);
  // 19 test lines although 25 are present; without an IQ card IQ is USE - 3.
  EXPECT_EQ(kc.use, 19);
  EXPECT_EQ(kc.iq, 16);
  // The integer tables hold sin^2(theta) times 1e5, so a tolerance of 0.0002 becomes 20.
  EXPECT_EQ(kc.d1_int, 20);
  EXPECT_EQ(kc.d2_int, 40);
  // The upper limit follows the last test line, number USE, and not the last line of the list.
  EXPECT_EQ(kc.qmax, kc.int_lines[19] + 60);
  // Line 1 as sin^2(theta) from the d-spacing of the file (choice 4).
  EXPECT_NEAR(kc.lines[1], std::pow(std::sin(15.0 * M_PI / 360.0), 2), 2e-7);
  // sin^2(7.5 degrees) = 0.017037 becomes 1704: the value is rounded, not cut.
  EXPECT_EQ(kc.int_lines[1], static_cast<int>(std::lround(kc.lines[1] * 1e5)));
  for (const char* l : {" Version: September 24 2004 ", " N-KALDO mode. ", " Stop limits",
                        " Figure of merit required=   10",
                        " Max number of unindexed lines in figure of merit test=    1",
                        " The 7 first lines adjusted by their higher orders",
                        " Max cell edge= 25.0 Max cell volume=    2000.0",
                        " D1=  0.000200 SSQTL=  0.050000 D2=  0.000400 WAVE=  1.540600",
                        " Number of test lines=   19 IQ required=   16"})
    EXPECT_TRUE(both_have(l)) << l;
  EXPECT_TRUE(both_have(ff::pad(path("struct.new"), 80))) << "the title line (80 characters)";
  EXPECT_FALSE(both_have(" WARNING.."));
  // The reader left the input file rewound for the next card pass.
  std::string first;
  io::read_line(kKaldoInputUnit, first);
  EXPECT_EQ(first, ff::pad(path("struct.new"), 80));
}

// SELECT=0 leaves N-KALDO mode, and the sign of VOL then decides: a negative one keeps the
// adaptive run, whose first pass takes half of the absolute volume (2000 becomes 1000). A positive
// or default VOL gives KALDO4 mode, which uses the full volume, sets mono to 0 and prints the
// warning block.
TEST_F(ControlCardsTest, TheModesFollowSelectAndTheSignOfVol) {
  struct Case {
    std::vector<std::string> cards;
    int nkaldo, adaptive, kaldo4_block;
    float vol_first;  // the volume of the first pass
  } cases[] = {
      {{}, 1, 1, 0, 1000.0f},
      {{"select=0,vol=-2000,"}, 0, 1, 0, 1000.0f},
      {{"select=0,"}, 0, 0, 1, 2000.0f},
      {{"SELECT=0,VOL=3000,"}, 0, 0, 1, 3000.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards.empty() ? "defaults" : c.cards[0]);
    reset_kaldocom();
    reset_kaldocard();
    run_cards(plain_peaks(), c.cards);
    EXPECT_EQ(kaldocom.nkaldo_mode, c.nkaldo);
    EXPECT_EQ(kaldocom.adaptive, c.adaptive);
    EXPECT_EQ(kaldocom.mono_pass_marker, c.adaptive);
    EXPECT_EQ(kaldocom.mono, c.adaptive ? 135 : 0);
    EXPECT_FLOAT_EQ(kaldocom.vol, c.vol_first);
    for (const char* l : {" ........................................", " WARNING..",
                          " You are running the program in KALDO4 mode ", " For KALDO90 mode VOL must given with a ",
                          " negative sign       VOL = -2000,", " For N-KALDO mode SELECT=-1"})
      EXPECT_EQ(both_have(l), c.kaldo4_block == 1) << l;
    // The dotted line stands both above and below the warning block, hence two of them.
    if (c.kaldo4_block) EXPECT_EQ(count_in_condensed(" ........................................"), 2);
    EXPECT_EQ(both_have(" N-KALDO mode. "), c.nkaldo == 1);
  }
}

// One D1 or D2 card is enough to stop the scaling of all three tolerances, including those left at
// their defaults.
TEST_F(ControlCardsTest, AGivenToleranceSwitchesTheWavelengthScalingOff) {
  const float co = 1.78897f;
  // The factor is 1.348 for this wavelength, so the default D1 of 0.00020001 becomes 0.00026970.
  const float f = (co / 1.5405981f) * (co / 1.5405981f);
  struct Case {
    std::vector<std::string> cards;
    float d1, ssqtl, d2;
  } cases[] = {
      {{}, 0.00020001f * f, 0.05f * f, 0.00040001f * f},
      {{"D1=0.0002,"}, 0.0002f, 0.05f, 0.00040001f},
      {{"d2=0.0005,"}, 0.00020001f, 0.05f, 0.0005f},
  };
  for (const auto& c : cases) {
    reset_kaldocom();
    run_cards(plain_peaks(), c.cards, co);
    EXPECT_FLOAT_EQ(kaldocom.wave, co);
    EXPECT_FLOAT_EQ(kaldocom.d1, c.d1);
    EXPECT_FLOAT_EQ(kaldocom.ssqtl, c.ssqtl);
    EXPECT_FLOAT_EQ(kaldocom.d2, c.d2);
  }
}

TEST_F(ControlCardsTest, ALongFirstSpacingAllowsALargerCellUnlessVolOrCemWasGiven) {
  // First line at 2-theta 7 degrees: d = 12.6 Angstrom.
  std::vector<double> tth = plain_peaks();
  // Only the first peak moves, to a smaller angle, so the list stays in increasing order.
  tth[0] = 7.0;
  // What counts is whether a card was given, not its value: vol=2000 and cem=25 repeat the
  // defaults and still prevent the increase to 4000 and 35. Each limit is decided separately.
  struct Case {
    std::vector<std::string> cards;
    float vol_printed, cem;
  } cases[] = {
      {{}, 4000.0f, 35.0f},
      {{"vol=2000,"}, 2000.0f, 35.0f},
      {{"cem=20,"}, 4000.0f, 20.0f},
      {{"vol=2000,cem=25,"}, 2000.0f, 25.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards.empty() ? "no card" : c.cards[0]);
    reset_kaldocom();
    reset_kaldocard();
    run_cards(tth, c.cards);
    EXPECT_GT(kaldocom.d_line1, 10.0f);
    // second_pass_volume keeps the full volume while vol holds the half used in the first pass.
    EXPECT_FLOAT_EQ(kaldocom.second_pass_volume, c.vol_printed);
    EXPECT_FLOAT_EQ(kaldocom.vol, c.vol_printed / 2.0f);
    EXPECT_FLOAT_EQ(kaldocom.cem, c.cem);
  }
}

TEST_F(ControlCardsTest, TheSecondPassHalvesTheTolerancesAndWidensTheLimits) {
  for (int pass = 0; pass <= 1; ++pass) {
    reset_kaldocom();
    // Must follow the reset, which would clear it, and precede run_cards, because the reader
    // chooses its limits by it.
    kaldocom.second_pass = pass;
    run_cards(plain_peaks(), {"OS2=3,MH3=1,"});
    const float f = (1.5406f / 1.5405981f) * (1.5406f / 1.5405981f);
    const float half = pass ? 0.5f : 1.0f;
    EXPECT_FLOAT_EQ(kaldocom.d1, 0.00020001f * half * f);
    EXPECT_FLOAT_EQ(kaldocom.d2, 0.00040001f * half * f);
    // SSQTL is the one tolerance that is not halved.
    EXPECT_FLOAT_EQ(kaldocom.ssqtl, 0.05f * f);
    EXPECT_FLOAT_EQ(kaldocom.cem, pass ? 35.0f : 25.0f);
    EXPECT_FLOAT_EQ(kaldocom.second_pass_volume, pass ? 4000.0f : 2000.0f);
    // The second pass raises given cards as well as defaults: OS2=3 becomes 5 and MH3=1 becomes 3,
    // while MS1 and MS4 rise by one only. Element 0 belongs to the H keywords, element 3 to the S
    // keywords.
    EXPECT_EQ(kaldocom.oh2[3], pass ? 5 : 3) << "OS2";
    EXPECT_EQ(kaldocom.oh3[0], pass ? 4 : 2);
    EXPECT_EQ(kaldocom.oh3[3], pass ? 6 : 4);
    EXPECT_EQ(kaldocom.m3[0], pass ? 3 : 1) << "MH3";
    EXPECT_EQ(kaldocom.m1[3], pass ? 3 : 2) << "MS1";
    EXPECT_EQ(kaldocom.m4[3], pass ? 5 : 4) << "MS4";
  }
}

TEST_F(ControlCardsTest, CardValuesAreReadAsTheirKeywordWants) {
  // A decimal value of an integer keyword is rounded (12.6 gives 13), blanks inside a number are
  // dropped (1 5 gives 15), and the last of repeated cards wins. USE=25 is cut to 20 although 25
  // lines exist. IQ is USE - 3 unless given; KREDUCT=2 makes it 11 instead of 9 for USE=12.
  struct Case {
    std::vector<std::string> cards;
    int use, iq, merit;
  } cases[] = {
      {{"merit=12.6,"}, 19, 16, 13},
      {{"merit = 1 5 , iq=14,"}, 19, 14, 15},
      // IQ follows a given USE unless an IQ card is given.
      {{"use=25,"}, 20, 17, 10},
      {{"use=13,"}, 13, 10, 10},
      {{"iq=10,", "use=13,"}, 13, 10, 10},
      {{"use=13,", "iq=12,"}, 13, 12, 10},
      {{"use=12,kreduct=2,"}, 12, 11, 10},
      {{"MERIT=9,", "merit=11,"}, 19, 16, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards[0]);
    reset_kaldocom();
    run_cards(plain_peaks(), c.cards);
    ASSERT_EQ(kaldocard.stop_switch, 0);
    EXPECT_EQ(kaldocom.use, c.use);
    EXPECT_EQ(kaldocom.iq, c.iq);
    EXPECT_EQ(kaldocom.merit, c.merit);
    // Both counts are printed right-aligned in five columns, which ff::i reproduces.
    EXPECT_TRUE(both_have(" Number of test lines=" + ff::i(c.use, 5) + " IQ required=" + ff::i(c.iq, 5)));
  }
}

TEST_F(ControlCardsTest, AnInvalidCardStopsTheRunWithTheErrorOnBothFiles) {
  run_cards(plain_peaks(), {"FOO=1,"});
  EXPECT_EQ(kaldocard.stop_switch, 1);
  for (const char* l : {" **ERROR** Program control card invalid.", " Probably missing comma or delimiter keyword",
                        " or unidentified keyword."})
    EXPECT_TRUE(both_have(l)) << l;
  EXPECT_TRUE(has_message(
      "**ERROR** N-KALDO control card invalid. Probably missing comma or delimiter keyword or unidentified keyword."));
  // The settings are echoed only after the cards were accepted, so the line must be absent here.
  EXPECT_FALSE(both_have(" Number of test lines=   19 IQ required=   16")) << "no set-up after the error";
}

// Cards the search cannot run with, and line lists too short for it: each
// stops the run with an error naming the card or the count, before any
// set-up.
TEST_F(ControlCardsTest, CardsAndLineCountsThatLeaveTheSearchWithoutMeaningStopTheRun) {
  const std::vector<double> all = plain_peaks();
  // Six lines are the smallest list a search accepts and five the largest it refuses; the two
  // lists test both sides.
  const std::vector<double> six(all.begin(), all.begin() + 6), five(all.begin(), all.begin() + 5);
  struct Case {
    std::vector<std::string> cards;
    std::vector<double> peaks;
    const char* message;  // a part of the message box text
    bool after_setup = false;  // the count of test lines is known after the set-up only
  };
  // The message quotes the card in upper case without blanks, so a missing comma shows as
  // USE=13IQ=10. The zero and negative values are well-formed cards and are refused for their
  // value instead. IQ is compared with USE after all cards are read: the default 19, or 13 when a
  // card says so.
  const std::vector<Case> cases = {
      {{"foo=1,"}, plain_peaks(), "Card: FOO=1"},
      {{"use=abc,"}, plain_peaks(), "Card: USE=ABC"},
      {{"use=13 iq=10,"}, plain_peaks(), "Card: USE=13IQ=10"},
      {{"use=12345678901234567890123456789,"}, plain_peaks(), "Card: USE=1234567890"},
      {{"d1=-0.001,"}, plain_peaks(), "card D1=-0.001: D1 must be above 0."},
      {{"d2=0,"}, plain_peaks(), "card D2=0: D2 must be above 0."},
      {{"ssqtl=-0.05,"}, plain_peaks(), "card SSQTL=-0.05: SSQTL must be above 0."},
      {{"cem=0,"}, plain_peaks(), "card CEM=0: CEM must be above 0."},
      {{"wave=0,"}, plain_peaks(), "card WAVE=0: WAVE must be above 0."},
      {{"wave=-1.5406,"}, plain_peaks(), "card WAVE=-1.5406: WAVE must be above 0."},
      {{"vol=0,"}, plain_peaks(), "card VOL=0: VOL must not be 0"},
      {{"iq=100,"}, plain_peaks(), "card IQ=100: IQ must not exceed the number of test lines USE (19)."},
      {{"use=13,", "iq=14,"}, plain_peaks(), "card IQ=14: IQ must not exceed the number of test lines USE (13)."},
      {{"zeroset=100000,"}, plain_peaks(), "card ZEROSET=100000: the zero correction must lie within 500"},
      {{"zeroset=-501,"}, plain_peaks(), "card ZEROSET=-501:"},
      {{"USE,"}, plain_peaks(), "Too few lines for N-KALDO:  0 test lines, IQ requires  1.", true},
      {{}, five, "Too few lines for N-KALDO:  5 lines, at least  6 are needed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cards.empty() ? "no card" : c.cards[0]);
    for (int u : {kLongOutputUnit, kCondensedUnit, kKaldoInputUnit}) io::close_unit(u);
    reset_kaldocom();
    // Cleared for each case; a 1 left by the previous one would satisfy the check below without
    // any new error.
    kaldocard.stop_switch = 0;
    run_cards(c.peaks, c.cards);
    EXPECT_EQ(kaldocard.stop_switch, 1);
    EXPECT_TRUE(has_message(c.message));
    // A shortage of test lines is found only after the set-up, so for that case the settings may
    // already be printed.
    if (!c.after_setup) EXPECT_FALSE(both_have(" Stop limits")) << "no settings after the error";
  }
  // The limits themselves are accepted: a negative VOL (KALDO90 mode),
  // ZEROSET of 500, IQ equal to USE and six lines.
  const std::vector<Case> accepted = {{{"vol=-2000,"}, plain_peaks(), ""},
                                      {{"zeroset=500,"}, plain_peaks(), ""},
                                      {{"use=13,", "iq=13,"}, plain_peaks(), ""},
                                      {{}, six, ""}};
  // Counterparts of the refused cards: 500 against -501, IQ 13 against 14 for 13 test lines, and
  // six lines against five.
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.cards.empty() ? "six lines" : c.cards[0]);
    for (int u : {kLongOutputUnit, kCondensedUnit, kKaldoInputUnit}) io::close_unit(u);
    reset_kaldocom();
    kaldocard.stop_switch = 0;
    run_cards(c.peaks, c.cards);
    EXPECT_EQ(kaldocard.stop_switch, 0);
    EXPECT_TRUE(both_have(" Stop limits"));
  }
}

TEST_F(ControlCardsTest, TheCardReaderReportsEachKindOfToken) {
  // Status 0 is a clean read, 1 a token that is too long, 2 an unknown keyword, 3 a value that is
  // no number. 4 is a decimal value for an integer keyword and 5 an integer for a real one; both
  // still store the value. A keyword may continue on the next line, and the end of the file serves
  // as well as end*.
  struct Case {
    const char* text;
    int status;
    int merit;   // MERIT afterwards (default 10)
    float d1;    // D1 afterwards
  } cases[] = {
      {"merit=12,end*\n", 0, 12, 0.00020001f},
      {"merit=12.4,end*\n", 4, 12, 0.00020001f},
      {"d1=1,end*\n", 5, 10, 1.0f},
      {"mer\nit=7,end*\n", 0, 7, 0.00020001f},
      {"foo=1,end*\n", 2, 10, 0.00020001f},
      {"merit=1x,end*\n", 3, 10, 0.00020001f},
      {"merit=1234567890123456,end*\n", 1, 10, 0.00020001f},
      {"meritmeritme=1,end*\n", 1, 10, 0.00020001f},
      {"merit=5,select=-1,list=1,omit=1,monoset=7,zeroset=5,kreduct=1,end*\n", 0, 5, 0.00020001f},
      {"merit=8,\n", 0, 8, 0.00020001f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write("cards.txt", c.text);
    ASSERT_EQ(io::open_unit(41, path("cards.txt"), io::Status::Old, io::Form::Formatted, io::Access::Sequential),
              io::kOk);
    KaldoIntValues iv{};
    KaldoRealValues rv{};
    // The parser overwrites only the keywords it meets, so the defaults must be filled in first;
    // the cases without a valid MERIT expect the 10 from here.
    kaldo_card_defaults(iv, rv);
    // Not one of the expected statuses, so a parser that failed to set it would be noticed.
    int status = -7;
    parse_keyword_cards(kKaldoKeywordTable, iv, rv, kFirstRealKey, status, 41);
    io::close_unit(41);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(iv[kMERIT], c.merit);
    EXPECT_FLOAT_EQ(rv[kD1], c.d1);
  }
}

TEST_F(ControlCardsTest, NumberTexts) {
  // Kind 1 is an integer, 2 a decimal number, 3 neither. A minus sign may also follow the digits
  // (3- is -3). Exponents are not accepted, so 1e5 is of kind 3. The integer and real results are
  // both set for kinds 1 and 2.
  struct Case {
    const char* text;
    int kind, integer;
    float real;
  } cases[] = {
      {"12", 1, 12, 12.0f}, {"-3", 1, -3, -3.0f}, {"3-", 1, -3, -3.0f},  {"2.5", 2, 2, 2.5f},
      {"-.25", 2, 0, -0.25f}, {"0.00020001", 2, 0, 0.00020001f}, {"1e5", 3, 0, 0.0f}, {"1.2.3", 3, 0, 0.0f},
  };
  for (const auto& c : cases) {
    int integer = 0, kind = 0;
    float real = 0.0f;
    parse_number_text(integer, real, static_cast<int>(std::string_view(c.text).size()), kind, c.text);
    EXPECT_EQ(kind, c.kind) << c.text;
    // Nothing is expected of the two values when the text is no number.
    if (kind == 3) continue;
    EXPECT_EQ(integer, c.integer) << c.text;
    EXPECT_FLOAT_EQ(real, c.real) << c.text;
  }
  int v = -1, flag = -1;
  digit_value('7', v, flag);
  EXPECT_EQ(v, 7);
  // Flag 0 marks a digit and 1 any other character.
  EXPECT_EQ(flag, 0);
  digit_value('x', v, flag);
  EXPECT_EQ(flag, 1);
  std::string t = "wave=1.5,end*";
  // Digits and punctuation stay as they are, and a text shorter than 80 characters keeps its
  // length.
  upper_case_80(t);
  EXPECT_EQ(t, "WAVE=1.5,END*");
}

// Twelve lines of which line 5 sits at 4 sin^2(theta) of line 1 (half the
// tolerance off): it leaves the table with the four-line message, and USE
// and IQ follow the shorter table unless a card gave them.
TEST_F(ControlCardsTest, AHigherOrderOfLineOneIsRemoved) {
  const double lambda = 1.5406;
  // The inverse of the stage's conversion: the test chooses sin^2(theta) and hands over the
  // matching 2-theta.
  auto tth_of = [&](double s2) { return 2.0 * std::asin(std::sqrt(s2)) * 180.0 / M_PI; };
  const double s1 = 0.021;
  std::vector<double> s2{s1, 0.0301, 0.0457, 0.0613, 4 * s1 + 0.0001, 0.0991, 0.1133, 0.1297, 0.1431, 0.1583,
                         0.1719, 0.1877};
  std::vector<double> tth;
  for (double s : s2) tth.push_back(tth_of(s));
  (void)lambda;
  struct Case {
    std::vector<std::string> cards;
    int use, iq;
  } cases[] = {{{}, 11, 8}, {{"iq=7,"}, 11, 7}, {{"use=10,"}, 10, 7}};
  // Eleven lines remain, fewer than the default USE of 19, so USE becomes 11 and IQ 8. A given
  // IQ=7 or USE=10 is kept, and IQ follows the latter as 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards.empty() ? "no card" : c.cards[0]);
    reset_kaldocom();
    run_cards(tth, c.cards);
    EXPECT_EQ(kaldocom.removed_lines, 1);
    EXPECT_EQ(kaldocom.n_lines, 11);
    EXPECT_EQ(kaldocom.n_saved_lines, 12) << "the saved table keeps every line";
    // The order 2 line alone sets the new value: 0.0841 / 4 = 0.021025 instead of 0.021. The
    // tolerance is narrow enough to tell this from an average of the two.
    EXPECT_NEAR(kaldocom.lines[1], (4 * s1 + 0.0001) / 4, 2e-6) << "line 1 adjusted by its order 2";
    EXPECT_NEAR(kaldocom.lines[5], 0.0991, 2e-6) << "the later lines moved up";
    EXPECT_EQ(kaldocom.use, c.use);
    EXPECT_EQ(kaldocom.iq, c.iq);
    for (const char* l : {" Line number=  5 will not be included in the KALDO",
                          " base line sets. Sine square theta for this line =  4",
                          " times sine square theta for line number =  1",
                          " Line number=  5 will be skipped in the trial phase."})
      EXPECT_TRUE(both_have(l)) << l;
  }
}

TEST_F(ControlCardsTest, DensityWindowsNeedAMolarWeightAndNeverExceedTheTable) {
  // DENS without MOLW yields no windows and a notice. A very small molar weight would ask for more
  // windows than the table holds, and the count stops at 100.
  struct Case {
    std::vector<std::string> cards;
    int windows;
    bool ignored;
  } cases[] = {
      {{"dens=2.0,"}, 0, true},
      {{"dens=6.3,molw=303.26,"}, 26, false},
      {{"dens=6.3,molw=1.0,"}, 100, false},
      {{}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards.empty() ? "no density" : c.cards[0]);
    reset_kaldocom();
    run_cards(pbso4_peaks(), c.cards);
    EXPECT_EQ(kaldocom.n_density_windows, c.windows);
    EXPECT_EQ(both_have(" Density ignored: MOLW not given"), c.ignored);
  }
  // PbSO4 (Z = 4, V = 318.6 A^3) lies in window 4.
  const float lambda = kaldocom.wave;
  const float v = 318.57f;
  // The windows are kept as wave^6 / (64 V^2), the same quantity the plausibility test forms from
  // the coefficients; this cell gives about 2.06e-6.
  const float p = std::pow(lambda, 6.0f) / (64.0f * v * v);
  reset_kaldocom();
  run_cards(pbso4_peaks(), {"dens=6.3,molw=303.26,"});
  EXPECT_TRUE(both_have(" Molar weight=   303.260 Density=     6.300"));
  EXPECT_TRUE(both_have(" Max. density deviation=     0.200"));
  EXPECT_LE(kaldocom.density_low[4], p);
  EXPECT_GE(kaldocom.density_high[4], p);
  // The value falls as the volume grows. Window 3 stands for one formula unit less, hence a
  // smaller cell and larger numbers, and must lie wholly above this cell.
  EXPECT_GT(kaldocom.density_low[3], p);
}

TEST_F(ControlCardsTest, LinesAboveSinSquaredPoint327LeaveTheTestLines) {
  // 25 peaks up to 2-theta 99 degrees: the first 16 lie below sin^2 0.327.
  std::vector<double> tth;
  // Peak 16 at 67.5 degrees has sin^2(theta) = 0.309 and peak 17 at 71 degrees has 0.337, so the
  // limit of 0.327 falls between them.
  for (int k = 0; k < 25; ++k) tth.push_back(15.0 + 3.5 * k);
  run_cards(tth, {});
  // A line removed as a higher order would shift the counts below, so that has to be ruled out
  // first.
  ASSERT_EQ(kaldocom.removed_lines, 0);
  EXPECT_TRUE(both_have(" Number of lines with SQ less than 0.327 not equal to   19"));
  // USE drops from 19 to the 16 lines under the limit, and IQ follows as 16 - 3.
  EXPECT_EQ(kaldocom.use, 16);
  EXPECT_EQ(kaldocom.iq, 13);
  EXPECT_TRUE(both_have(" Number of test lines=   16 IQ required=   13"));
  EXPECT_EQ(kaldocom.qmax, kaldocom.int_lines[16] + 60);
  EXPECT_LE(kaldocom.first_lines[16], 0.327f);
  EXPECT_EQ(kaldocom.int_lines[17], 0) << "no line above the limit enters the integer table";
}

// A KALDO input file written by hand: the data values with intensities
// and every CHOICE of their kind.
TEST_F(ControlCardsTest, ChoiceSaysWhatTheDataValuesAre) {
  const double s2 = std::pow(std::sin(20.0 * M_PI / 360.0), 2);  // 2-theta 20 degrees
  // Uses the wavelength 1.5405981 because the hand-written file has no WAVE card and the reader
  // falls back on its default.
  const double d = 1.5405981 / (2.0 * std::sqrt(s2));
  struct Case {
    int choice;
    double value;
  } cases[] = {{0, s2}, {1, 1.0 / (d * d)}, {2, 10.0}, {3, 20.0}, {4, d}, {7, 1.0 / (d * d)}};
  for (const auto& c : cases) {
    reset_kaldocom();
    // Six lines, as a search needs.
    std::string data = ff::f(c.value, 14, 8) + "  100\n" + ff::f(c.value * 1.5, 14, 8) + "   35\n";
    for (double f : {1.7, 1.9, 2.1, 2.3}) data += ff::f(c.value * f, 14, 8) + "   10\n";
    // A title comes first, the blank line ends the data, and the cards follow up to end*.
    write("hand.new", "hand-made\n" + data + "\nchoice=" + std::to_string(c.choice) + ",\nend*\n");
    open_indexing_files();
    ASSERT_EQ(io::open_unit(kKaldoInputUnit, path("hand.new"), io::Status::Old, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
    KaldoIntensities in{}, copy{};
    read_control_cards(in, copy);
    ASSERT_EQ(kaldocard.stop_switch, 0);
    EXPECT_NEAR(kaldocom.lines[1], s2, 2e-6 * s2) << "choice " << c.choice;
    // The intensities count from 1 like the lines, and come from the second column of the data.
    EXPECT_EQ(in[1], 100);
    EXPECT_EQ(in[2], 35);
    EXPECT_EQ(kaldocom.intensities_present, 1);
    EXPECT_TRUE(both_have(ff::f(static_cast<float>(c.value), 16, 6) + "    100")) << "value and intensity echoed";
  }
}

TEST_F(ControlCardsTest, ZerosetShiftsEveryLine) {
  run_cards(plain_peaks(), {"zeroset=5,"});
  // ZEROSET counts hundredths of a degree in 2-theta: 5 adds 0.05.
  EXPECT_TRUE(both_have(" Add    0.05000 degrees to all 2-theta observed "));
  EXPECT_NEAR(kaldocom.lines[1], std::pow(std::sin((15.0 + 0.05) * M_PI / 360.0), 2), 5e-7);
}

}  // namespace
}  // namespace pulx::test
