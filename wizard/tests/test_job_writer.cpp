// The wizard's job-file writers on section strings, the job file and the
// completion of a job after indexing: no display needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/message_box.h"
#include "wizard/indexing_merge.h"
#include "wizard/job_writer.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class JobWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_wizardjob();
    null_ = std::fopen("/dev/null", "r");
    saved_ = console_input();
    console_input() = null_;
    dir_ = fs::temp_directory_path() / ("pulx_wizard_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    console_input() = saved_;
    std::fclose(null_);
  }
  fs::path dir_, old_;
  std::FILE* null_ = nullptr;
  std::FILE* saved_ = nullptr;
};

struct WriterCase {
  const char* what;
  int (*writer)(const std::string&);
  int slot;
  const char* section;
  const char* text;
};

int data_pattern(const std::string& s) { return write_data_section(s, 1); }
int data_reflections(const std::string& s) { return write_data_section(s, 0); }

TEST_F(JobWriterTest, EachWriterWritesOnlyWhatDiffersFromItsDefault) {
  const WriterCase cases[] = {
      {"extraction at its writer defaults", write_extraction_section, 2, "1@1@@@nAv@nAv@1@0.10@pearson@default@",
       "%extract\n"},
      {"extraction at the page defaults", write_extraction_section, 2, "1@1@@@nAv@nAv@60@0.1@pearson@default@",
       "%extract\nncycle 60\n"},
      {"fast speed, other values", write_extraction_section, 2, "3@4@0.02@0.1@nosingle@nocell@1@0.2@pvoigt@fast@",
       "%extract\ninterval 3\npolynomial 4\nzeroprofile 0.02\nwidth 0.1\nnosingle\nnocell\ndamping 0.2\npvoigt\nfast\n"},
      {"pattern, lower-case default format", data_pattern,
       1, "p.dat@(10f8.0)@nAv@nAv@nAv@nAv@10@160@0.025@p n m a@8.4@5.4@6.9@90@90@90@1@Pb@4@xrays@1.5406@",
       "%data\npattern p.dat\nrange 10 160 0.025 \nspace p n m a\ncell 8.4 5.4 6.9 90 90 90 \ncontent Pb 4 \nwave 1.5406\n"},
      {"pattern with record, skips, alpha2 and neutrons", data_pattern, 1,
       "p.dat@(8F10.0)@20@jump@double@alpha@0.5@5@90@0.02@find@4.9@4.9@5.4@90@90@120@2@Si@3@O@6@neutron@1.2@",
       "%data\npattern p.dat\nformat (8F10.0)\nrecord 20\njump\ndouble\nalpha\nhistogram 0.5\nrange 5 90 0.02 \n"
       "findspace\ncell 4.9 4.9 5.4 90 90 120 \ncontent Si 3 O 6 \nneutron\nwave 1.2\n"},
      {"reflections", data_reflections, 1, "q.hkl@(3i4,2f15.4)@p 31 2 1@4.9@4.9@5.4@90@90@120@1@Si@3@synch@0.7@",
       "%data\nref2    q.hkl\nspace p 31 2 1\ncell 4.9 4.9 5.4 90 90 120 \ncontent Si 3 \nsynch\nwave 0.7\n"},
      {"normal, automatic everything", write_normal_section, 3,
       "nAv@nAv@nAv@pref_auto@pseudo_auto@no_pseudo_off@nAv@", "%normal\n"},
      {"normal, user planes, Patterson without peaks", write_normal_section, 3,
       "40@60@2.5@pref_udef@10@1@0@0@0.3@pseudo_udef@2@no_pseudo_on@Patterson@nAv@e**2@nAv@",
       "%normal\nnreflections 40\nnzro 60\nbfactor 2.5\nnpla 10\nplane 1 0 0 0.3 \npseudotranslational 2\nnopseudo\n"
       "%Patterson\ne**2\n"},
      {"normal, no preferred, Patterson map", write_normal_section, 3,
       "nAv@nAv@nAv@NOPREFERRED@pseudo_auto@no_pseudo_off@Patterson@12@f**2@map@1@0.5@1@nAv@layy@nAv@",
       "%normal\nnopreferred\n%Patterson\npeaks 12\nf**2\nmap\nlimits 1 0.5 1 \nlayy\n"},
      {"invariants at the page defaults", write_invariants_section, 4, "p10@@0.6@1.0@nAv@nAv@",
       "%invar\ngmin 0.6\nemin 1.0\n"},
      {"invariants, Cochran, quartets off, psi-zero", write_invariants_section, 4,
       "cochran@300@0.5@1.2@nquartets@50@200@3@",
       "%invar\ncochran\nnrtriplets 300\ngmin 0.5\nemin 1.2\nnquartets\nnrpsizero 50\nnlarge 200\nemax 3\n"},
      {"phase with permutations at their defaults", write_phase_section, 5,
       "@@@@@@nAv@nAv@nAv@5@@1@1.00@10@nAv@nAv@", "%phase\n"},
      {"random starts: the default seed and trials write nothing", write_phase_section, 5,
       "@@@@@@40@67543@100@nAv@nAv@nAv@1.0@10@nAv@nAv@", "%phase\nrandom 40\n"},
      {"a changed number of sets in minform is written", write_phase_section, 5,
       "@@@@@@nAv@nAv@nAv@5@@1@1.0@20@nAv@nAv@", "%phase\nminform 1.0 20\n"},
      {"origin, seed, symbols, negatives", write_phase_section, 5,
       "1@0@@@3@90@nAv@111@50@7@8@2@0.9@10@yneg@yngq@",
       "%phase\norigin 1 0 3 90 \nseed 111\nmaxtrials 50\nsymbols 7\npermute 8\nspecials 2\nminform 0.9 10\nyneg\nyngq\n"},
      {"Fourier at the page defaults", write_fourier_section, 6, "1@@0.9@20@nAv@", "%fourier\nrecycle 20\n"},
      {"Fourier with an E-map", write_fourier_section, 6, "2@30@1.1@0@map@1@1@0.5@nAv@nAv@layz@",
       "%fourier\nset 2\npeaks 30\nfwhm 1.1\nmap\nlimits 1 1 0.5 \nlayz\n"},
  };
  for (const auto& c : cases) {
    reset_wizardjob();
    EXPECT_EQ(c.writer(c.section), 0) << c.what;
    EXPECT_EQ(wizardjob.slots[static_cast<std::size_t>(c.slot)], c.text) << c.what;
  }
}

TEST_F(JobWriterTest, StopAfterEndsThePattersonSectionAndDropsContinue) {
  write_job_header("quartz", "Quartz", true);
  wizardjob.stop_after = 1;
  write_normal_section("nAv@nAv@nAv@pref_auto@pseudo_auto@no_pseudo_off@Patterson@nAv@f**2@nAv@");
  EXPECT_EQ(job_file_text(), "%structure quartz\n%job Quartz\n%init\n%normal\n%Patterson\nf**2\n%end\n");
  // Without the Patterson section there is no "%end" either.
  write_normal_section("nAv@nAv@nAv@pref_auto@pseudo_auto@no_pseudo_off@nAv@");
  EXPECT_EQ(job_file_text(), "%structure quartz\n%job Quartz\n%init\n%normal\n");
  wizardjob.stop_after = 0;
  write_job_header("quartz", "Quartz", false);
  EXPECT_EQ(job_file_text(), "%structure quartz\n%job Quartz\n%normal\n%continue\n");
}

TEST_F(JobWriterTest, AJobFileThatCannotBeWrittenSaysSoAndLeavesNothing) {
  write_job_header("pbso4", "t", true);
  EXPECT_EQ(write_job_file("pbso4.pvx"), 1);
  EXPECT_EQ(slurp("pbso4.pvx"), "%structure pbso4\n%job t\n%init\n%continue\n");
  // A folder of that name stands for a folder the file cannot be written in.
  fs::create_directory("blocked.pvx");
  EXPECT_EQ(write_job_file("blocked.pvx"), -1);
  EXPECT_EQ(write_job_file("no/such/folder/x.pvx"), -1);
  EXPECT_FALSE(fs::exists("no"));
}

TEST_F(JobWriterTest, TheIndexingJobIsWrittenAndRunOnlyWhenWritten) {
  std::vector<std::string> runs;
  wizardjob.run_job = [&runs](const std::string& j, const std::string& l, const std::string& k) {
    runs.push_back(j + " " + l + " " + k + " | " + slurp(j));
    return 0;
  };
  wizardjob.job_title = "PbSO4 cell";
  EXPECT_EQ(write_indexing_job("pbso4.dat@(10F8.0)@nAv@10@100@0.02@1.5406@xrays@jump@nAv@alpha@nAv@-1@"), 0);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0],
            "nkaldotmp.pvx nkaldotmp.out pvx | %job PbSO4 cell\n%init\n%struct nkaldotmp\n%data\npeaksearch\n"
            "pattern pbso4.dat\nrange 10 100 0.02 \nwavelength 1.5406\njump\nalpha\n%nkaldo\n%end\n");
  EXPECT_EQ(indexing_job_text("p.dat@(8F10.0)@16@5@60@0.01@1.2@neutron@nAv@double@alpha@0.5@peaks.txt@"),
            "%job PbSO4 cell\n%init\n%struct nkaldotmp\n%data\nextefile peaks.txt\npattern p.dat\nformat (8F10.0)\n"
            "record 16\nrange 5 60 0.01 \nwavelength 1.2\nneutron\ndouble\nalpha\nhistogram 0.5\n%nkaldo\n%end\n");
  // An old indexing job must not run when the new one cannot be written.
  fs::remove("nkaldotmp.pvx");
  fs::create_directory("nkaldotmp.pvx");
  EXPECT_EQ(write_indexing_job("pbso4.dat@(10F8.0)@nAv@10@100@0.02@1.5406@xrays@nAv@nAv@nAv@nAv@-1@"), -1);
  EXPECT_EQ(runs.size(), 1u);
}

TEST_F(JobWriterTest, AFileInsideTheWorkingFolderIsNamedRelativeToIt) {
  EXPECT_EQ(job_path_for("/data/run/pbso4.dat", "/data/run"), "pbso4.dat");
  EXPECT_EQ(job_path_for("/data/run/sub/pbso4.dat", "/data/run/"), "sub/pbso4.dat");
  EXPECT_EQ(job_path_for("/data/runs/pbso4.dat", "/data/run"), "/data/runs/pbso4.dat");
  EXPECT_EQ(job_path_for("/data/run/pbso4.dat", ""), "/data/run/pbso4.dat");
}

const char* const kIndexedJob =
    "%structure pbso4\n"
    "%job PbSO4\n"
    "%data\n"
    "pattern pbso4.dat\n"
    "   cell 8 5 7 90 90 90   \n"
    "\n"
    "space p 1\n"
    "content Pb 4\n"
    "wave 1.5406\n"
    "%nkaldo\n"
    "peaksearch\n"
    "more 2\n"
    "%extract\n"
    "%continue\n";

TEST_F(JobWriterTest, TheChosenCellCompletesTheJobOnce) {
  const IndexingLines lines = {"cell 8.482 5.398 6.959   90 90 90", "space p n m a", "cont Pb 4 S 4 O 16 "};
  EXPECT_EQ(merged_job_text(kIndexedJob, lines),
            "%structure pbso4\n"
            "%job PbSO4\n"
            "%data\n"
            "pattern pbso4.dat\n"
            ">>> Commented by pulx >>>cell 8 5 7 90 90 90\n"
            ">>> Following line(s) added by pulx\n"
            "cell 8.482 5.398 6.959   90 90 90\n"
            "space p n m a\n"
            "cont Pb 4 S 4 O 16 \n"
            ">>> End of line(s) added by pulx\n"
            " \n"
            ">>> Commented by pulx >>>space p 1\n"
            ">>> Commented by pulx >>>content Pb 4\n"
            "wave 1.5406\n"
            ">>> Commented by pulx >>>%nkaldo\n"
            ">>> Commented by pulx >>>peaksearch\n"
            ">>> Commented by pulx >>>more 2\n"
            "%extract\n"
            "%continue\n");
  // "Find Space Group" and an empty content list.
  const std::string found = merged_job_text("%data\nspace p 1\n", {"cell 1 2 3   90 90 90", "findspace", " "});
  EXPECT_EQ(found,
            "%data\n>>> Commented by pulx >>>space p 1\n>>> Following line(s) added by pulx\ncell 1 2 3   90 90 90\n"
            "findspace\n \n>>> End of line(s) added by pulx\n");
}

TEST_F(JobWriterTest, TheEditKeepsLongLinesWholeAndTheJobIntactOnFailure) {
  const std::string title = "%job " + std::string(395, 't');
  const std::string job = title + "\n%data\ncell 1 1 1 90 90 90\n%nkaldo\n%end\n";
  std::ofstream("job.pvx") << job;
  const IndexingLines lines = {"cell 2 2 2   90 90 90", "", ""};
  ASSERT_EQ(merge_indexing_result("job.pvx", lines), 0);
  const std::string merged = slurp("job.pvx");
  EXPECT_EQ(merged.substr(0, title.size() + 1), title + "\n");
  EXPECT_NE(merged.find(">>> Following line(s) added by pulx\ncell 2 2 2   90 90 90\n>>> End"), std::string::npos);
  EXPECT_FALSE(fs::exists("job.pvx.new"));
  // The new text cannot be written (a folder stands in its way): the job
  // file stays as it was.
  std::ofstream("blocked.pvx") << job;
  fs::create_directory("blocked.pvx.new");
  EXPECT_EQ(merge_indexing_result("blocked.pvx", lines), -1);
  EXPECT_EQ(slurp("blocked.pvx"), job);
  EXPECT_EQ(merge_indexing_result("missing.pvx", lines), -1);
  EXPECT_FALSE(fs::exists("missing.pvx"));
}

}  // namespace
}  // namespace pulx
