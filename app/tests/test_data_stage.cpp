// The %data stage end to end: the built program on small jobs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

const char* kJobFailed = " ERROR !!! Check output and edit .pvx file";

using testkit::read_text;

std::string si_pattern() {
  return read_text(std::filesystem::path(PULX_SOURCE_DIR) / "pattern" / "tests" / "fixtures" / "si.dat");
}

// The silicon job with its directives; `extra` lines go after them.
std::string si_job(const std::vector<std::string>& directives) {
  std::string job = "%job Si\n%structure si\n%nowindow\n%data\n";
  for (const std::string& d : directives) job += d + "\n";
  return job + "%end\n";
}

const std::vector<std::string> kSiDirectives = {
    "cell 5.4309 5.4309 5.4309 90 90 90", "spac f d 3 m", "cont si 8", "wave 1.5406",
    "rang 10 120 0.02", "patt si.dat"};

RunOptions with_si_pattern() {
  RunOptions o;
  o.files["si.dat"] = si_pattern();
  return o;
}

TEST(DataStage, SiliconPatternAndReflections) {
  RunOptions o = with_si_pattern();
  JobRun r = run_job(si_job(kSiDirectives), o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text() << r.console;
  EXPECT_FALSE(r.console_has(kJobFailed));
  const std::string box(16, ' ');
  EXPECT_TRUE(r.listing_has(box + "*          Ncounts        =    5501                *")) << r.listing_text();
  EXPECT_TRUE(r.listing_has(box + "*          2-Theta min    =  10.0000               *"));
  EXPECT_TRUE(r.listing_has(box + "*          2-Theta max    = 120.0000               *"));
  // Twelve reflections (gemmi's unique Fd-3m set of the range, 222 and 442
  // included); the largest indices of all their equivalents are 5 5 5.
  EXPECT_TRUE(r.listing_has(box + "*         reflections nr. =       12               *"));
  EXPECT_TRUE(r.listing_has(box + "*         h k l (max)     =    5   5   5           *"));
  EXPECT_TRUE(r.listing_has(" Space Group Number = 227"));
  EXPECT_GE(r.find_listing(" Silicon        Si            8              14"), 0);

  // The store now holds cell, symmetry, counts, reflections and species.
  RunOptions again = with_si_pattern();
  again.binary_files["si.bin"] = r.file_bytes("si.bin");
  JobRun second = run_job(si_job(kSiDirectives), again);
  ASSERT_EQ(second.exit_status, 0) << second.listing_text();
  EXPECT_TRUE(second.listing_has("      Direct access structure file actually contains:"));
  EXPECT_TRUE(second.listing_has("                       cell parameters ")) << second.listing_text();
  EXPECT_TRUE(second.listing_has("                  5501 counts "));
  EXPECT_TRUE(second.listing_has("                    12 reflections "));
  EXPECT_TRUE(second.listing_has("                     1 atomic species"));
}

TEST(DataStage, DirectiveErrorsFailTheStepWithTheirTexts) {
  struct Case {
    std::vector<std::string> remove;  // directive prefixes taken out of the silicon job
    std::vector<std::string> add;
    std::string message;              // part of the message box (or listing line)
    bool listing_only = false;
  };
  const std::vector<Case> cases = {
      {{"patt"}, {"patt nofile.dat"}, "Open error, code =    2 file is nofile.dat"},
      {{}, {"form (10q8.0)"}, "Error in DATA directive : form (10q8.0)"},
      {{}, {"form 10f8.0"}, "Error in DATA directive : form 10f8.0"},
      {{"rang"}, {"rang 60 10 0.02"}, "Error in DATA directive : rang 60 10 0.02"},
      {{"rang"}, {"rang 10 60"}, "Error in DATA directive : rang 10 60"},
      {{}, {"alph", "hist 4"}, "Error in DATA directive : (histogram bar number can be 3 or 5 or 7) hist 4"},
      {{"spac"}, {"spac q 1"}, "Error in DATA directive : spac q 1"},
      {{"spac"}, {"spac p a m m"}, "Illegal Space Group Symbol"},
      {{}, {"bogus 12"}, "Wrong directive in DATA modulus: bogus 12"},
      {{}, {"bogus word"}, "Error in DATA directive : bogus word"},
      {{}, {"reco 11"}, "Error in DATA directive : (maximum record value must be 10) reco 11"},
      {{}, {"shif 0 0 5"}, "Error in DATA directive : shif 0 0 5"},
      {{"wave"}, {"wave 1.5406 1.5444"}, "Error in DATA directive : wave 1.5406 1.5444"},
      {{"wave"}, {"wave 1.5406 1.5444 1.5"}, "Error in DATA directive : wave 1.5406 1.5444 1.5"},
      {{}, {"fwhm 1.5"}, "Error in DATA directive : fwhm 1.5"},
      {{"cont"}, {"cont"}, "Error in DATA directive : cont"},
      {{"patt"}, {"patt"}, "Error in DATA directive : patt"},
      {{}, {"neut", "sync"}, "Ambiguous radiation (neutron/syncrothron)"},
      {{"wave"}, {}, "Wavelenght directive has not been supplied"},
      {{}, {"hist 5"}, "Alpha2 stripping request is not in input while the number of bars of the "
                       "histogram for the alpha2 correction is given"},
      {{}, {"exte peaks.txt", "peak"}, "Directives concerning peak positions for indexing are' in clash"},
      {{}, {"finds", "peak"}, "Directives concerning peak search and space group 'determination are in clash"},
      {{}, {"more", "nore"}, "Directives 'morepeaks' and 'norefine' are in clash"},
      {{"cell"}, {}, "No cell parameters supplied"},
      {{}, {"finds"}, "Directives regarding space group are in clash"},
      {{"spac"}, {}, "No space group symbol supplied"},
      {{"cont"}, {}, "No cell content supplied"},
      {{"wave"}, {"wave -1.5"}, "Error in DATA directive : wave -1.5"},
      {{"wave"}, {"wave 0"}, "Error in DATA directive : wave 0"},
      {{"wave"}, {"wave 0.0 1.5444 0.5"}, "Error in DATA directive : wave 0.0 1.5444 0.5"},
      {{"wave"}, {"wave 1.5444 1.5406 0.5"}, "Error in DATA directive : wave 1.5444 1.5406 0.5"},
      {{"wave"}, {"wave 0.8", "alph"}, "Alpha2 stripping needs the alpha2 wavelength: 0.80000 A is the K-alpha1 "
                                       "line of none of the anodes Cr, Fe, Co, Cu, Mo, Ag."},
      {{}, {"isot si 4.1"}, "The ISOTOPE directive must be used with the NEUTRON directive"},
      {{}, {"neut", "isot ge 8.2"}, "Atom type ge not expected. Check isotope directive"},
      // A batch "peak" no longer fails: the automatic search hands its
      // peaks to the indexing (the indexing tests run such jobs).
      {{"rang", "patt"}, {"peak"}, "Wrong directive in DATA modulus: peak"},
      {{"rang", "patt"}, {"ref2"}, "Error in DATA directive : ref2"},
      // A "ref" line makes the job a reflection job: "rang" is then unknown.
      {{}, {"ref2 refl.hkl"}, "Wrong directive in DATA modulus: rang 10 120 0.02"},
      {{}, {"exte peaks.txt"}, "Open error, code =    2 file is peaks.txt"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (const std::string& d : kSiDirectives) {
      bool drop = false;
      for (const std::string& p : c.remove) drop = drop || d.rfind(p, 0) == 0;
      if (!drop) lines.push_back(d);
    }
    lines.insert(lines.end(), c.add.begin(), c.add.end());
    JobRun r = run_job(si_job(lines), with_si_pattern());
    SCOPED_TRACE(c.message);
    EXPECT_TRUE(r.console_has(kJobFailed)) << r.listing_text();
    if (c.listing_only)
      EXPECT_TRUE(r.listing_has(c.message)) << r.listing_text();
    else
      EXPECT_TRUE(r.has_message(c.message)) << r.listing_text();
  }
}

TEST(DataStage, ShortLastRecordAndAlpha2Stripping) {
  // 12 counts in two records, the last short: its eight blank fields read
  // as zeros, so the range 28.1-28.6 (26 positions; silicon's 111 at 28.44
  // degrees within it) holds 20 points.
  RunOptions o;
  o.files["p.dat"] = "     100     100     100     100     100     100     100     100     100     100\n"
                     "     100     100\n";
  std::vector<std::string> lines = {"cell 5.4309 5.4309 5.4309 90 90 90", "spac f d 3 m", "cont si 8",
                                    "wave 1.5406 1.5444 0.5", "rang 28.1 28.6 0.02", "patt p.dat"};
  JobRun r = run_job(si_job(lines), o);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has(std::string(16, ' ') + "*          Ncounts        =      20                *"))
      << r.listing_text();
  EXPECT_TRUE(r.listing_has("   Alpha2 stripping has been made with a   3 bars histograms   "));
}

TEST(DataStage, MolybdenumPatternIsStrippedWithTheMolybdenumDoublet) {
  // "alph" with the Mo K-alpha1 wavelength alone: the doublet comes from
  // the anode table.
  RunOptions o;
  o.files["mo.dat"] = read_text(std::filesystem::path(PULX_SOURCE_DIR) / "pattern" / "tests" / "fixtures" /
                                "mo_doublet.dat");
  std::vector<std::string> lines = {"cell 5.4309 5.4309 5.4309 90 90 90", "spac f d 3 m", "cont si 8",
                                    "wave 0.709319", "alph", "rang 5 45 0.01", "patt mo.dat"};
  JobRun r = run_job(si_job(lines), o);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has("   Alpha2 stripping has been made with a   3 bars histograms   "));
  EXPECT_TRUE(r.messages().empty()) << r.listing_text();
}

TEST(DataStage, MeasuredLeadSulphatePattern) {
  const std::filesystem::path real = std::filesystem::path(PULX_SOURCE_DIR) / ".." / "shared" / "data" / "real";
  const std::filesystem::path file = real / "pbso4" / "pbso4-xray.dat";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "measured data not present: " << file;
  RunOptions o;
  std::string job =
      "%job PbSO4\n%structure pbso4\n%nowindow\n%data\n"
      "cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
      "wave 1.5406 1.5444 0.5\nrang 10 160 0.025\njump\npatt " +
      std::filesystem::canonical(file).string() + "\n%end\n";
  JobRun r = run_job(job, o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has(std::string(16, ' ') + "*          Ncounts        =    6001                *"))
      << r.listing_text();
  EXPECT_TRUE(r.listing_has("   Alpha2 stripping has been made with a   3 bars histograms   "));
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

std::string hkl_record(int h, int k, int l, double fwhm, double intensity) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%4d%4d%4d%15.4f%15.4f\n", h, k, l, fwhm, intensity);
  return buf;
}

TEST(DataStage, ReflectionJobReadsGroupsAndStoresTheList) {
  // Silicon reflections as an extraction would write them; 3 1 1 and 2 2 2
  // lie 2.7 degrees apart, so with FWHM 5 (fraction 0.1: 0.5 degrees) they
  // stay apart, and 5 1 1 / 3 3 3 (same two-theta) form a group.
  std::string refl = hkl_record(1, 1, 1, 0.1, 900.0) + hkl_record(2, 2, 0, 0.1, 800.0) +
                     hkl_record(3, 1, 1, 0.1, 500.0) + hkl_record(5, 1, 1, 0.1, 90.0) +
                     hkl_record(3, 3, 3, 0.1, 30.0) + hkl_record(2, 0, 0, 0.1, 1.0);
  std::string directives = "cell 5.4309 5.4309 5.4309 90 90 90\nspac f d 3 m\ncont si 8\nwave 1.5406\nequi\n";
  RunOptions o;
  o.files["si.hkl"] = refl;
  JobRun r = run_job("%job Si reflections\n%structure si\n%nowindow\n%data\n" + directives +
                         "ref2 si.hkl\n%end\n",
                     o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has(" systematically absent :   2   0   0")) << r.listing_text();
  EXPECT_TRUE(r.listing_has("              6  input reflections"));
  EXPECT_TRUE(r.listing_has("              5  independent input reflections"));
  EXPECT_TRUE(r.listing_has("   reflections is equipartitioned (default)"));
  EXPECT_GE(r.find_listing(" not measured reflection :"), 0);

  // The same reflections following the job in the job file.
  JobRun f = run_job("%job Si reflections\n%structure si\n%nowindow\n%data\n" + directives +
                     "ref2 following\n%end\n" + refl);
  ASSERT_EQ(f.exit_status, 0) << f.listing_text();
  EXPECT_TRUE(f.listing_has("              5  independent input reflections")) << f.listing_text();

  RunOptions again;
  again.binary_files["si.bin"] = r.file_bytes("si.bin");
  JobRun second = run_job("%job again\n%structure si\n%nowindow\n%end\n", again);
  EXPECT_TRUE(second.listing_has("                     5 reflections ")) << second.listing_text();
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

std::string ff_i8(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%8d", v);
  return buf;
}

std::string ten_counts(int from, const char* sep = "", int width = 8) {
  std::string s;
  for (int k = 0; k < 10; ++k) {
    std::string v = std::to_string(from + k);
    s += *sep ? v + sep : std::string(static_cast<std::size_t>(width) - v.size(), ' ') + v;
  }
  return s;
}

// Awkward pattern files through the built program: each is read right,
// refused with a message that says why, or read with a warning; none is
// read into wrong counts with exit status 0.  Range 28.1-28.48: 20
// points, silicon's 111 reflection (28.44 degrees) within it.
TEST(DataStage, AwkwardPatternFilesAreReadRightOrRefused) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> extra;  // directives besides the silicon job's
    int exit_status;
    std::string message;  // part of a message box, empty: none
    int ncounts;          // when the run succeeds
  } cases[] = {
      {"tab-separated", ten_counts(100, "\t") + "\n" + ten_counts(110, "\t") + "\n", {}, 1,
       "holds two numbers separated by blanks", 0},
      {"blank-separated, not aligned", ten_counts(100, " ") + "\n" + ten_counts(110, " ") + "\n", {}, 1,
       "holds two numbers separated by blanks", 0},
      {"CRLF line ends", ten_counts(100) + "\r\n" + ten_counts(110) + "\r\n", {}, 0, "", 20},
      {"trailing blanks", ten_counts(100) + "   \n" + ten_counts(110) + "      \n", {}, 0, "", 20},
      {"blank lines after the data", ten_counts(100) + "\n" + ten_counts(110) + "\n\n  \n", {}, 0, "", 20},
      // The last record's missing fields read as zeros and count as points.
      {"short last record", ten_counts(100) + "\n" + ten_counts(110).substr(0, 40) + "\n", {}, 0, "", 20},
      {"short middle record",
       ten_counts(100) + "\n" + ten_counts(110).substr(0, 40) + "\n" + ten_counts(120) + "\n", {}, 1,
       "Line 2 of the pattern file p.dat is shorter than the FORMAT (10f8.0)", 0},
      {"FORMAT narrower than the records", ten_counts(100) + "\n" + ten_counts(110) + "\n" + ten_counts(120) + "\n" +
           ten_counts(130) + "\n",
       {"form (5f8.0)", "reco 5"}, 0, "reads fewer values than line 1 of the pattern file p.dat", 20},
      {"text in a field", ten_counts(100) + "\n" + "     1x0" + ten_counts(111).substr(8) + "\n", {}, 1,
       "Line 2 of the pattern file p.dat, columns 1-8: the field", 0},
      {"NaN", ten_counts(100) + "\n" + "     NaN" + ten_counts(111).substr(8) + "\n", {}, 1,
       "NaN\" holds no number", 0},
      {"no line ends", std::string(70000, '1'), {}, 1, "is longer than 65536 characters", 0},
      {"empty file", "", {}, 1, "No counts of the pattern file p.dat lie in the two-theta range", 0},
      {"blank lines only", "\n   \n\n", {}, 1, "No counts of the pattern file p.dat lie in the two-theta range", 0},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.files["p.dat"] = c.file;
    std::vector<std::string> lines = {"cell 5.4309 5.4309 5.4309 90 90 90", "spac f d 3 m", "cont si 8",
                                      "wave 1.5406", "rang 28.1 28.48 0.02", "patt p.dat"};
    lines.insert(lines.end(), c.extra.begin(), c.extra.end());
    JobRun r = run_job(si_job(lines), o);
    EXPECT_EQ(r.exit_status, c.exit_status) << c.what << "\n" << r.listing_text();
    if (!c.message.empty()) {
      EXPECT_TRUE(r.has_message(c.message)) << c.what << "\n" << r.listing_text();
    } else {
      EXPECT_TRUE(r.messages().empty()) << c.what << "\n" << r.listing_text();
    }
    if (c.exit_status == 0) {
      EXPECT_TRUE(r.listing_has(std::string(16, ' ') + "*          Ncounts        =" + ff_i8(c.ncounts) +
                                std::string(16, ' ') + "*"))
          << c.what << "\n" << r.listing_text();
    } else {
      EXPECT_TRUE(r.console_has(kJobFailed) || r.last_listing_line().find("error") != std::string::npos)
          << c.what;
    }
  }
}

}  // namespace
}  // namespace pulx
