// Every number of a directive, an atom file, a supplied list and a stored
// word of the later lists is checked before it is used: a table of jobs,
// each one a way a number used to crash the program, hang it, or let a
// job end ok with a misread or meaningless value.  Every row must end in
// error (exit 1) within the time limit, with a message that names the
// directive, the file and line, or the list.
//
// The follow-up jobs run on the store of the example (quartz from its
// simulated pattern to %menu), built once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

const std::string kHead = "%job t\n%structure quartz\n%nowindow\n";

// The example's %data section with one directive line replaced (the line
// that begins with the same four letters).
std::string data_section(const std::string& replaced = {}, const std::string& extra = {}) {
  std::vector<std::string> lines = {"cell 4.913 4.913 5.405 90 90 120", "spac p 32 2 1", "cont si 3 o 6",
                                    "wave 1.5406 1.5444 0.5", "rang 10 100 0.02", "patt quartz.dat"};
  std::string out = "%data\n";
  for (std::string& l : lines) {
    if (!replaced.empty() && l.compare(0, 4, replaced, 0, 4) == 0) l = replaced;
    out += l + "\n";
  }
  return out + extra;
}

const std::string kLabelling = "label 3 si\ndwei 3.1 0.3\ndlig 1.61 0.2\ncoord 4\n";

std::int32_t real_bits(float v) {
  std::int32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

// The example's store, made once for the whole table.
const std::vector<std::uint8_t>& example_store() {
  static const std::vector<std::uint8_t> bytes = [] {
    RunOptions o;
    o.files["quartz.dat"] = testkit::read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
    const JobRun r = run_job(testkit::read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "example.pvx"), o);
    EXPECT_EQ(r.exit_status, 0) << r.listing_text();
    return r.file_bytes("quartz.bin");
  }();
  return bytes;
}

// The example's store refined by %rietveld after %menu (lists 12, 13 and
// 15 as the Rietveld stage leaves them), made once.
const std::vector<std::uint8_t>& rietveld_store() {
  static const std::vector<std::uint8_t> bytes = [] {
    RunOptions o;
    o.files["quartz.dat"] = testkit::read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
    o.binary_files["quartz.bin"] = example_store();
    const JobRun r = run_job(kHead + "%rietveld\n%end\n", o);
    EXPECT_EQ(r.exit_status, 0) << r.listing_text();
    return r.file_bytes("quartz.bin");
  }();
  return bytes;
}

// Word k (1-based) of list t in the store image.
std::size_t list_word(const std::vector<std::uint8_t>& store, int t, int k) {
  std::int32_t start = 0;
  std::memcpy(&start, store.data() + 4 * (1650 + 6 * static_cast<std::size_t>(t) + 2), 4);
  return static_cast<std::size_t>(start) + static_cast<std::size_t>(k) - 1;
}

std::int32_t store_word(const std::vector<std::uint8_t>& store, std::size_t a) {
  std::int32_t w = 0;
  std::memcpy(&w, store.data() + 4 * a, 4);
  return w;
}

// The list word of word k of the first phase section of list 13: the
// section follows the 12 head words, the items (count in word 8), three
// further words, the background points (their count a real) and one word.
int rietveld_section_word(const std::vector<std::uint8_t>& store, int k) {
  const int items = store_word(store, list_word(store, 13, 8));
  float points = 0;
  const std::int32_t w = store_word(store, list_word(store, 13, 12 + items + 4));
  std::memcpy(&points, &w, 4);
  return 12 + items + 4 + 2 * static_cast<int>(points) + 1 + k;
}

// Section words (1-based) of the Rietveld parameters list: the asymmetry
// (profile record word 7), the upper shape limit, x of the first atom.
constexpr int kSectionAsymmetry = 4 + 7, kSectionShapeHigh = 79, kSectionFirstX = 87;
// Word w of the counts record of point i in list 12 (320 head words,
// 11-word records: 2-theta, observed, calculated, ..., the counts the
// Rietveld stage reads in word 5).
constexpr int counts_word(int i, int w) { return 320 + 11 * (i - 1) + w; }

struct Row {
  std::string what;
  std::string job;
  std::map<std::string, std::string> files;
  std::string message;  // part of the message box that names the fault
  int list = 0, word = 0;  // a store word changed first (list 0: none)
  std::int32_t value = 0;
  bool refined = false;  // on the store after %rietveld (a section word of list 13 when word < 0)
};

TEST(NumberChecks, EveryFaultOfTheFuzzingEndsInErrorNamingItsSource) {
  const std::vector<std::uint8_t>& store = example_store();
  ASSERT_FALSE(store.empty());
  ASSERT_FALSE(rietveld_store().empty());
  const std::int32_t nan = real_bits(std::nanf("")), inf = real_bits(INFINITY);
  const std::string riet = kHead + "%rietveld\n%end\n";
  const std::string ten_counts = "     179     185     166     186     166     164     174     162     178     173\n";
  const std::string fourier_frag = kHead + "%fourier\nfrag f.fra\n";
  const std::string good_o = "O1 0.4133 0.2672 0.1188\n";
  auto frag = [](const std::string& text) { return std::map<std::string, std::string>{{"f.fra", text}}; };
  const std::vector<Row> rows = {
      // Numbers with two points were read with the second point skipped.
      {"two points", kHead + data_section("wave 1.5406.1") + "%end\n", {},
       "Error in DATA directive : wave 1.5406.1 word 1, \"1.5406.1\", is not a number"},
      {"two points in the range", kHead + data_section("rang 10 100 0.0.2") + "%end\n", {},
       "word 3, \"0.0.2\", is not a number"},
      // Cell content counts: converted to int with undefined behaviour,
      // taken when zero or negative, a fraction cut without a word.
      {"content count huge", kHead + data_section("cont si 99999999999 o 6") + "%end\n", {},
       "the number of atoms of si, 99999999999, lies outside 1 .. 99999"},
      {"content count nan", kHead + data_section("cont si nan o 6") + "%end\n", {}, "\"nan\" is not a number"},
      {"content count 1e30", kHead + data_section("cont c 1e30 si 3 o 6") + "%end\n", {}, "\"1e30\" is not a number"},
      {"content count 1e9", kHead + data_section("cont si 1e9 o 6") + "%end\n", {}, "\"1e9\" is not a number"},
      {"content count negative", kHead + data_section("cont pb -5 si 3 o 6") + "%end\n", {},
       "the number of atoms of pb, -5, lies outside 1 .. 99999"},
      {"content count zero", kHead + data_section("cont c 0 si 3 o 6") + "%end\n", {},
       "the number of atoms of c, 0, lies outside"},
      {"content count tiny", kHead + data_section("cont si 0.0001 o 6") + "%end\n", {},
       "the number of atoms of si, 0.0001, lies outside"},
      {"content count fraction", kHead + data_section("cont si 2.5 o 6") + "%end\n", {},
       "the number of atoms of si, 2.5, is not a whole number"},
      // An implausible cell and step.
      {"cell edge 0.0001", kHead + data_section("cell 4.913 4.913 0.0001 90 90 120") + "%end\n", {},
       "the cell edges must lie from 0.5 to 1000 A"},
      {"range step 1e-6", kHead + data_section("rang 10 100 0.000001") + "%end\n", {},
       "the step must be at least 0.00001 degrees"},
      // A second wavelength far from the first: a doublet is within 1 %.
      {"wave second line 99999", kHead + data_section("wave 1.5406 99999 0.5") + "%end\n", {},
       "the second wavelength of \"wave\" must lie within 1 % of the first"},
      {"wave second line 2 % off", kHead + data_section("wave 1.5406 1.5714 0.5") + "%end\n", {},
       "the second wavelength of \"wave\" must lie within 1 % of the first"},
      // A label count outside the label table.
      {"label -5", kHead + "%changelabel\nlabel -5 si\ndwei 3.1 0.3\ndlig 1.61 0.2\ncoord 4\n%end\n", {},
       "Error in directive: label -5 si the number of atoms must be a whole number from 1 to 500"},
      // A reflection file index far beyond the cell: the unmeasured
      // reflections were listed up to it.
      {"reflection index 9999",
       kHead + "%data\ncell 4.913 4.913 5.405 90 90 120\nspac p 32 2 1\ncont si 3 o 6\nwave 1.5406\nref2 refl.hkl\n%end\n",
       {{"refl.hkl", "   1   0   0    1.0000       100.0000\n9999   0   1    1.0000       100.0000\n"}},
       "Reflection 9999 0 1 of the reflection input lies beyond the indices the cell allows"},
      // Supplied two-theta values that give no finite positive spacing.
      {"supplied angle 0", kHead + data_section("", "exte peaks.txt\n2-th\n") + "%end\n",
       {{"peaks.txt", "20.85\n0\n26.64\n"}}, "The supplied peaks file peaks.txt, line 2, field 1 (two-theta)"},
      {"supplied angle negative", kHead + data_section("", "exte peaks.txt\n2-th\n") + "%end\n",
       {{"peaks.txt", "20.85\n-5\n"}}, "line 2, field 1 (two-theta): -5 lies outside"},
      {"supplied angle 1e-320", kHead + data_section("", "exte peaks.txt\n2-th\n") + "%end\n",
       {{"peaks.txt", "1e-320\n"}}, "line 1, field 1 (two-theta): 1e-320 degrees gives a spacing beyond 1000 A"},
      {"supplied angle huge", kHead + data_section("", "exte peaks.txt\n2-th\n") + "%end\n",
       {{"peaks.txt", "99999999999\n"}}, "line 1, field 1 (two-theta): 99999999999 lies outside"},
      // Directives without a range, and words after directives that take
      // none.
      {"npat 10001", kHead + "%normal\n%patterson\nnpat 10001\n%end\n", {},
       "Error in directive: npat 10001 the number of cycles must be a whole number up to 999"},
      {"maxt 65536", kHead + "%phase\nrand\nmaxt 65536\n%end\n", {}, "maxt 65536"},
      {"patterson grid 0", kHead + "%normal\n%patterson\ngrid 0\n%end\n", {},
       "Error in directive: grid 0 the grid step must lie from 0.05 to 1 angstrom"},
      {"patterson grid -1", kHead + "%normal\n%patterson\ngrid -1\n%end\n", {}, "Error in directive: grid -1"},
      {"patterson grid 50", kHead + "%normal\n%patterson\ngrid 50\n%end\n", {}, "Error in directive: grid 50"},
      {"patterson peak -5", kHead + "%normal\n%patterson\npeak -5\n%end\n", {},
       "Error in directive: peak -5 the number of peaks must be a whole number of at least 1"},
      {"alph with words", kHead + data_section("", "alph tria gaus 1e308 -inf\n") + "%end\n", {},
       "Error in DATA directive : alph tria gaus 1e308 -inf the directive takes no value"},
      {"jump enan", kHead + data_section("", "jump enan\n") + "%end\n", {}, "jump enan the directive takes no value"},
      {"peak nan", kHead + data_section("", "peak nan\n") + "%end\n", {}, "peak nan the directive takes no value"},
      // Found by the fuzzing of jobs: the largest integer as a background
      // degree (an int overflow forming the count of coefficients) and as
      // a print level of %invariants (read as a real beyond an int: the
      // job ended ok with the level taken as a negative number).
      {"poly 2147483647", kHead + data_section() + "%extraction\npoly 2147483647\n%end\n", {},
       "pol. back degree must be positive and up to 10"},
      {"invariants prin 2147483647", kHead + "%invariants\nprin 2147483647\n%end\n", {},
       "Error in directive: prin 2147483647 the value must not exceed 10000000"},
      // A pseudo-translation modulus of the smallest int was negated
      // (undefined behaviour); coefficients and moduli are small numbers.
      {"normal pseu modulus -2147483648", kHead + "%normal\npseu 0 2 3 -2147483648\n%end\n", {},
       "Error in directive: pseu 0 2 3 -2147483648"},
      // Atom files: NaN, inf and huge coordinates (a crash, a hang), bad
      // or missing numbers (coordinates shifted or zeroed), an empty file
      // and one without a known atom (an error without a message).
      {"fragment nan, recycle 10", fourier_frag + "recycle 10\n%end\n", frag("Si1 0.4697 0.0000 nan\n" + good_o),
       "The fragment file f.fra, line 1, field 4 (z): \"nan\" is not a plain decimal number"},
      {"fragment nan, recycle 1", fourier_frag + "recycle 1\n%end\n", frag(good_o + "Si1 0.4697 nan 0.0\n"),
       "The fragment file f.fra, line 2, field 3 (y)"},
      {"changelabel fragment 1e30", kHead + "%changelabel\nfrag f.fra\n" + kLabelling + "%end\n",
       frag("Si1 0.4697 0.0000 1e30\n" + good_o), "The fragment file f.fra, line 1, field 4 (z)"},
      {"changelabel fragment inf", kHead + "%changelabel\nfrag f.fra\n" + kLabelling + "%end\n",
       frag("Si1 0.4697 inf 0.0\n" + good_o), "The fragment file f.fra, line 1, field 3 (y)"},
      {"changelabel fragment 30", kHead + "%changelabel\nfrag f.fra\n" + kLabelling + "%end\n",
       frag("Si1 30.5 0.0 0.0\n" + good_o), "line 1, field 2 (x): 30.5 lies outside -10 .. 10"},
      {"labelled fragment 1e30", fourier_frag + "recycle 0\n" + kLabelling + "%end\n",
       frag("Si1 0.4697 0.0000 1e30\n" + good_o), "The fragment file f.fra, line 1, field 4 (z)"},
      {"fragment bad number", fourier_frag + "recycle 1\n%end\n", frag("Si1 0.4697 0.0x00 0.0\n" + good_o),
       "line 1, field 3 (y): \"0.0x00\" is not a plain decimal number"},
      {"fragment missing number", fourier_frag + "recycle 1\n%end\n", frag("Si1 0.4697 0.0000\n" + good_o),
       "line 1, field 4 (z): the number is missing"},
      {"fragment empty", fourier_frag + "recycle 1\n%end\n", frag(""), "The fragment file f.fra holds no atom"},
      {"fragment of unknown atoms", fourier_frag + "recycle 1\n%end\n", frag("Zr1 0.4697 0.0 0.0\nK 0.41 0.27 0.12\n"),
       "The fragment file f.fra holds no atom of a species of the cell content"},
      // Words of the later lists that no loader checked (word numbers of
      // the example's lists: record r of list 6 starts at 25 + 15 (r - 1),
      // of list 7 at 35 + 7 (r - 1)).
      {"list 6 FWHM NaN under figure", kHead + "%fourier\nfigure\n%end\n", {}, "The list  6 (extraction information)", 6,
       25 + 15 * 9 + 9, 2147483647},
      {"list 6 sin(theta)/lambda inf", kHead + "%fourier\nedmo\n%end\n", {}, "The list  6 (extraction information)", 6,
       25 + 15 * 20 + 7, inf},
      {"list 6 intensity NaN", kHead + "%fourier\n%end\n", {}, "The list  6 (extraction information)", 6,
       25 + 15 * 9 + 8, nan},
      {"list 2 crystal system", kHead + "%fourier\n%end\n", {}, "The list  2 (symmetry operators)", 2, 9, 1900671690},
      {"list 7 index word -7.0 under edmo", kHead + "%fourier\nedmo\n%end\n", {}, "The list  7 (reflections)", 7,
       35 + 7 * 3 + 1, real_bits(-7.0f)},
      {"list 7 index word -2^31 under edmo", kHead + "%fourier\nedmo\n%end\n", {}, "The list  7 (reflections)", 7,
       35 + 7 * 3 + 1, -2147483647 - 1},
      {"list 7 E NaN under edmo", kHead + "%fourier\nedmo\n%end\n", {}, "The list  7 (reflections)", 7, 35 + 7 * 4 + 2,
       nan},
      // Found by the fuzzing of these stores: an index word of a huge
      // positive value (indices within -64..63 but far beyond the set's:
      // EDM ran for minutes), a species radius of NaN (in the listing) or
      // a scattering factor of 1e29 (the Fourier stage hung), word 7 of the
      // sets of phases list (a record length that read past the record).
      {"list 7 index word huge under edmo", kHead + "%fourier\nedmo\n%end\n", {}, "The list  7 (reflections)", 7,
       35 + 1, 1900671690},
      {"list 3 radius NaN", kHead + "%fourier\n%end\n", {}, "The list  3 (atomic species)", 3, 150 + 16, -1},
      {"list 3 scattering factor huge", kHead + "%fourier\n%end\n", {}, "The list  3 (atomic species)", 3, 150 + 22 + 10,
       1900671690},
      {"list 16 word 7", kHead + "%fourier\n%end\n", {}, "(list 16)", 16, 7, -2147483647 - 1},
      // The model's coordinates list, found by the fuzzing of the store
      // after %menu: a NaN position (the sine table indexed out of its
      // bounds in %changelabel) and a NaN R value (listed by %menu, which
      // ended ok).  Record 1 of the list starts at word 34, its position
      // at word 37.
      {"list 15 position NaN", kHead + "%changelabel\n" + kLabelling + "%end\n", {},
       "The list 15 (coordinates)", 15, 37, -1},
      {"list 15 position 1e30", kHead + "%menu\nshel\n%end\n", {}, "The list 15 (coordinates)", 15, 38,
       real_bits(1e30f)},
      {"list 15 R value NaN", kHead + "%menu\nshel\n%end\n", {}, "The list 15 (coordinates)", 15, 11, -1},
      // The enantiomorph quartets: a count of the head taken as a loop
      // bound by %phase.
      {"list 21 count 1e30", kHead + "%phase\n%end\n", {}, "The list 21 (enantiomorph sensitive quartets)", 21, 10, real_bits(1e30f)},
      // The lists of the later stages.  The Rietveld parameters: a NaN
      // position (the sine table indexed from it: a crash), a huge one (a
      // NaN shift, then the same), a profile shape limit of -1e30 (the
      // program stopped inside the profile kernel), an asymmetry of -1e30
      // (agreement indices printed as stars).
      {"list 13 position NaN", riet, {}, "The list 13 (Rietveld parameters)", 13, -kSectionFirstX, nan, true},
      {"list 13 position 1.6e30", riet, {}, "the atom parameters of phase  1", 13, -kSectionFirstX,
       real_bits(1.6e30f), true},
      {"list 13 shape limit -1e30", riet, {}, "the shape upper limit of phase  1", 13, -kSectionShapeHigh,
       real_bits(-1e30f), true},
      {"list 13 asymmetry -1e30", riet, {}, "the profile record of phase  1", 13, -kSectionAsymmetry,
       real_bits(-1e30f), true},
      // The coordinates list: an occupancy of 3.7e33 (infinite intensities,
      // then a crash in the structure factors).
      {"list 15 occupancy 3.7e33", riet, {}, "The list 15 (coordinates)", 15, 41, real_bits(3.7e33f), true},
      // The counts: NaN (%rietveld and %sdirect ended ok with NaN
      // agreement) and 1.6e30 (agreement printed as stars).
      {"list 12 count NaN under %rietveld", riet, {}, "The list 12 (counts)", 12, counts_word(1000, 5), nan, true},
      {"list 12 count 1.6e30 under %rietveld", riet, {}, "The list 12 (counts)", 12, counts_word(1000, 5),
       real_bits(1.6e30f), true},
      {"list 12 count NaN under %sdirect", kHead + "%sdirect\nfrag f.fra\n%end\n",
       frag("Si1 0.4697 0.0000 0.0000\n" + good_o), "The list 12 (counts)", 12, counts_word(2000, 2), nan},
      // A type word of NaN was converted to an int before it was checked.
      {"list 2 type word NaN", kHead + "%fourier\n%end\n", {}, "The list  2 (symmetry operators)", 2, 2, nan},
      // %data: a pattern of 10 counts holds no reflection of the cell (the
      // job went on to a reflections list the next stage called damaged),
      // and a count of 1e30 in the pattern file (stored, then refused by
      // every stage that reads the counts).
      {"pattern of 10 counts", kHead + data_section("patt p10.dat") + "%extraction\n%end\n", {{"p10.dat", ten_counts}},
       "No reflection of the cell lies in the two-theta range of the pattern, 10.0000 to 10.1800 degrees (10 counts)"},
      {"pattern count 1e30", kHead + data_section("patt p.dat") + "%extraction\n%end\n",
       {{"p.dat", ten_counts + ten_counts + "     179     185  1.6e30     186     166     164     174     162     178     173\n" +
                      ten_counts}},
       "Line 3 of the pattern file p.dat holds the count"},
  };
  for (const Row& row : rows) {
    RunOptions o;
    o.timeout_seconds = 60;
    o.files = row.files;
    o.files["quartz.dat"] = testkit::read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
    const std::vector<std::uint8_t>& base = row.refined ? rietveld_store() : store;
    std::vector<std::uint8_t> bytes = base;
    if (row.list > 0) {
      const int word = row.word < 0 ? rietveld_section_word(base, -row.word) : row.word;
      const std::size_t a = list_word(base, row.list, word);
      ASSERT_LT(4 * a + 4, bytes.size()) << row.what;
      std::memcpy(bytes.data() + 4 * a, &row.value, 4);
    }
    o.binary_files["quartz.bin"] = bytes;
    const JobRun r = run_job(row.job, o);
    EXPECT_FALSE(r.timed_out) << row.what;
    EXPECT_EQ(r.exit_status, 1) << row.what << "\n" << r.listing_text();
    EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error") << row.what;
    EXPECT_TRUE(r.has_message(row.message)) << row.what << "\n" << r.listing_text();
    EXPECT_EQ(r.find_listing("NaN"), -1) << row.what;
  }
}

// %data refuses a pattern whose range holds no reflection before it
// stores anything of the pattern: the next job's %extraction on the store
// finds no counts, never a damaged list.
TEST(NumberChecks, APatternWithoutReflectionsLeavesNoDamagedStore) {
  RunOptions o;
  o.files["p10.dat"] = "     179     185     166     186     166     164     174     162     178     173\n";
  const JobRun first = run_job(kHead + data_section("patt p10.dat") + "%end\n", o);
  EXPECT_EQ(first.exit_status, 1) << first.listing_text();
  EXPECT_TRUE(first.has_message("No reflection of the cell lies in the two-theta range")) << first.listing_text();
  const std::vector<std::uint8_t> bytes = first.file_bytes("quartz.bin");
  ASSERT_FALSE(bytes.empty());
  RunOptions p;
  p.binary_files["quartz.bin"] = bytes;
  const JobRun next = run_job(kHead + "%extraction\n%end\n", p);
  EXPECT_EQ(next.exit_status, 1) << next.listing_text();
  EXPECT_FALSE(next.has_message("is damaged")) << next.listing_text();
  EXPECT_TRUE(next.has_message("No counts in direct acces")) << next.listing_text();
}

// The same readers take what they should: a fragment file of plain
// numbers (with a B and an occupancy) runs the recycling, and a supplied
// list with Fortran exponents is read.
TEST(NumberChecks, PlainNumbersStillRun) {
  const std::vector<std::uint8_t>& store = example_store();
  RunOptions o;
  o.files["quartz.dat"] = testkit::read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
  o.files["f.fra"] = "Si1 0.4697 0.0000 0.0000 0.5 1.0\n\nO1 0.4133 +0.2672 .1188\n";
  o.binary_files["quartz.bin"] = store;
  const JobRun r = run_job(kHead + "%fourier\nfrag f.fra\nrecycle 1\n%end\n", o);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_NE(r.find_listing("Fragment : known positions for    2  atoms"), -1) << r.listing_text();

  RunOptions p;
  p.files["quartz.dat"] = o.files["quartz.dat"];
  p.files["peaks.txt"] = "2.085d1\n26.64\n3.6E1\nend of the list\n";
  const JobRun q = run_job(kHead + data_section("", "exte peaks.txt\n2-th\n") + "%end\n", p);
  EXPECT_EQ(q.exit_status, 0) << q.listing_text();
  EXPECT_NE(q.find_listing("      20.850000"), -1) << q.listing_text();
  EXPECT_NE(q.find_listing("      36.000000"), -1) << q.listing_text();
}

}  // namespace
}  // namespace pulx
