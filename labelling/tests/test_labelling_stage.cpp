// The %changelabel stage on fixture F3: alpha-quartz of the project's
// example pattern described in P 1, its nine atoms read from a fragment
// file (tools/oracles/f3_quartz_fragment.py) all labelled o.  The built
// program runs the job; in process the stage runs on the store the
// program left after %extraction, to see what it leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "dspace/fit_data.h"
#include "extraction/extraction_link.h"
#include "fourier/tests/reference_summaries.h"
#include "labelling/labelling_directives.h"
#include "labelling/labelling_routine.h"
#include "labelling/labelling_values.h"
#include "labelling/species_labelling.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "normal/testkit/scratch_store.h"
#include "dspace/profile_tables.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/pattern_lists.h"
#include "pattern/store_binding.h"
#include "store/atom_model.h"
#include "store/disc_routines.h"
#include "store/store_file.h"
#include "store/workspace.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

using testkit::read_text;

const std::string kF3Data =
    "%job F3 quartz in P 1\n%structure quartz\n%nowindow\n%data\n"
    "cell 4.913 4.913 5.405 90 90 120\nspac p 1\ncont si 3 o 6\nwave 1.5406 1.5444 0.5\n"
    "rang 10 100 0.02\npatt quartz.dat\nalph\n"
    // The extraction refines the P 1 cell and keeps quartz's metric.
    "%extraction\n";

// The line of the extraction with the cell it refined: quartz's own.
const std::string kQuartzCell = "     Refined cell      4.913   4.913   5.405  90.000  90.000 120.000";

RunOptions f3_options() {
  RunOptions o;
  o.files["quartz.dat"] = read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
  o.files["f3.fra"] = read_text(fs::path(PULX_SOURCE_DIR) / "labelling" / "tests" / "fixtures" / "f3_quartz_p1.fra");
  return o;
}

double number_after(const std::string& line, const std::string& head) {
  return std::stod(line.substr(line.find(head) + head.size()));
}

// The F3 job's options with the reference structure: quartz's nine atoms
// at the origin (0.21, 0.37, 0.13), which P 1 allows, as "quartz.fra", and
// their structure factors for "know" as "quartz.fc"
// (tools/oracles/f3_quartz_fragment.py).
RunOptions f3_reference_options(bool reference_file) {
  RunOptions o = f3_options();
  const fs::path fixtures = fs::path(PULX_SOURCE_DIR) / "labelling" / "tests" / "fixtures";
  o.files["quartz.fc"] = read_text(fixtures / "f3_quartz_p1.fc");
  if (reference_file) o.files["quartz.fra"] = read_text(fixtures / "f3_quartz_reference.fra");
  return o;
}

using test::without_comparison;

// The same for a job's listing, its temporary folder written as "<run>".
std::vector<std::string> without_comparison(const JobRun& r) {
  const std::string folder = r.folder.parent_path().string();
  std::vector<std::string> lines = r.listing;
  for (std::string& l : lines)
    for (std::size_t at = l.find(folder); at != std::string::npos; at = l.find(folder, at))
      l.replace(at, folder.size(), "<run>");
  return without_comparison(lines);
}

TEST(LabellingStage, F3RoadLabelsTheThreeSiSites) {
  const JobRun r = run_job(kF3Data +
                               "%changelabel\nfrag f3.fra\nlabel 3 si\ndwei 3.1 0.2\ndlig 1.61 0.2\ncoord 4\n%end\n",
                           f3_options());
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(std::string(r.last_listing_line().c_str(), 19), "  Pulvixan ends ok ");
  EXPECT_TRUE(r.listing_has(kQuartzCell)) << r.listing_text();
  // The reference switch is off: no comparison.
  EXPECT_TRUE(test::reference_summaries(r.listing).empty());
  EXPECT_EQ(r.find_listing(" ORIGINE "), -1);
  const int banner = r.find_listing(" Pulvixan  : Labelling routine");
  ASSERT_GE(banner, 0);
  const int sub = r.find_listing(" Number of atoms in the sublist", banner);
  ASSERT_GE(sub, 0);
  EXPECT_EQ(static_cast<int>(number_after(r.listing[static_cast<std::size_t>(sub)], "sublist")), 5);
  const int c0 = r.find_listing("  Chi value of input sublist = ", sub);
  ASSERT_GE(c0, 0);
  const double chi0 = number_after(r.listing[static_cast<std::size_t>(c0)], "sublist = ");
  const int sel = r.find_listing("     *****  List of Selected Heavy Atoms  *****", c0);
  const int fin = r.find_listing(" **** Final Labelling ****", sel);
  ASSERT_GE(sel, 0);
  ASSERT_GT(fin, sel);
  std::vector<int> selected;
  for (int k = sel + 1; k < fin; ++k) {
    std::istringstream in(r.listing[static_cast<std::size_t>(k)]);
    int a = 0;
    if (in >> a) selected.push_back(a);
  }
  EXPECT_EQ(selected, (std::vector<int>{1, 2, 3}));
  std::vector<std::string> labels;
  const int chi_line = r.find_listing("  Final Chi value = ", fin);
  ASSERT_GT(chi_line, fin);
  for (int k = fin + 1; k < chi_line; ++k) {
    std::istringstream in(r.listing[static_cast<std::size_t>(k)]);
    std::string serial, label;
    if (in >> serial >> label && serial.back() == ')') labels.push_back(label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"si", "si", "si", "o", "o"}));
  const double chi = number_after(r.listing[static_cast<std::size_t>(chi_line)], "value = ");
  EXPECT_LT(chi, chi0);
  std::cout << "F3: chi of the input sublist " << chi0 << ", final " << chi << "\n";
  EXPECT_EQ(r.find_listing("*** The input labelling was not modified ***"), -1);
}

// With the reference switch on ("know"), the fragment's atoms are compared
// with the reference structure when they are listed: all nine are found at
// the origin the comparison finds, the detail table of that origin follows,
// and the other hand finds fewer.  The comparison writes the listing only:
// without the reference file the run writes the same files and the same
// listing but for the comparison's lines; with the switch off a reference
// file there changes nothing at all.
TEST(LabellingStage, F3ReferenceComparisonFindsTheQuartzAtoms) {
  const std::string job =
      kF3Data + "%changelabel\nfrag f3.fra\nlabel 3 si\ndwei 3.1 0.2\ndlig 1.61 0.2\ncoord 4\n%end\n";
  std::string know = job;
  know.replace(know.find("alph\n"), 5, "alph\nknow\n");
  const JobRun r = run_job(know, f3_reference_options(true));
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has(kQuartzCell));
  const int banner = r.find_listing(" Pulvixan  : Labelling routine");
  const int sub = r.find_listing(" Number of atoms in the sublist", banner);
  ASSERT_GT(sub, banner);
  const std::vector<test::ReferenceSummary> s =
      test::reference_summaries(r.listing, static_cast<std::size_t>(banner), static_cast<std::size_t>(sub));
  ASSERT_EQ(s.size(), 2u) << r.listing_text();  // P 1 is acentric: both hands
  EXPECT_FALSE(s[0].second_hand);
  EXPECT_EQ(s[0].refs, 9);
  EXPECT_EQ(s[0].peaks, 9);
  EXPECT_EQ(s[0].found, 9);
  EXPECT_EQ(s[0].ghosts, 0);
  EXPECT_LT(s[0].dist, 0.005);
  EXPECT_TRUE(s[1].second_hand);
  EXPECT_LT(s[1].found, 9);
  // The detail table of the first hand: one row per reference atom.
  ASSERT_EQ(r.listing[s[0].line + 2], " ORIGINE 1.000 1.000 1.000 ");
  EXPECT_EQ(s[1].line, s[0].line + 4 + 9);
  std::cout << "F3 against the reference: " << s[0].found << " of " << s[0].refs << " at <dist> " << s[0].dist
            << " A; other hand " << s[1].found << "\n";
  EXPECT_EQ(r.find_listing("not available in this build"), -1);

  struct Case {
    std::string what;
    std::string job;
    bool reference_file;
  } cases[] = {{"switch on, no reference file", know, false}, {"switch off, a reference file", job, true}};
  const JobRun off = run_job(job, f3_reference_options(false));
  ASSERT_EQ(off.exit_status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JobRun q = run_job(c.job, f3_reference_options(c.reference_file));
    ASSERT_EQ(q.exit_status, 0);
    EXPECT_TRUE(test::reference_summaries(q.listing).empty());
    const JobRun& same = c.job == know ? r : off;
    EXPECT_EQ(without_comparison(q), without_comparison(same));
    ASSERT_EQ(q.files_written.size(), same.files_written.size());
    for (const auto& [name, size] : same.files_written)
      if (name != "job.out" && name != "Pulvixan.log") EXPECT_EQ(q.file_bytes(name), same.file_bytes(name)) << name;
  }
}

// The comparison with the reference structure changes nothing the
// labelling reads, even for a fragment of unlabelled peaks (every label q,
// no species), which the comparison itself takes as atoms of species 1:
// with the reference file the run writes the same store and the same
// listing, but for the comparison's lines, as without it, and the chi
// values and the final labelling are those of a run with the switch off.
TEST(LabellingStage, AComparisonOfUnlabelledPeaksChangesNoFigure) {
  const std::string job =
      kF3Data + "%changelabel\nfrag f3.fra\nlabel 3 si\ndwei 3.1 0.2\ndlig 1.61 0.2\ncoord 4\n%end\n";
  std::string know = job;
  know.replace(know.find("alph\n"), 5, "alph\nknow\n");
  auto all_q = [](RunOptions o) {
    std::string& fra = o.files["f3.fra"];
    for (std::size_t at = 0; at < fra.size(); at = fra.find('\n', at) + 1) {
      if (fra.compare(at, 2, "o ") == 0) fra[at] = 'q';
      if (fra.find('\n', at) == std::string::npos) break;
    }
    return o;
  };
  ASSERT_EQ(all_q(f3_options()).files["f3.fra"].find("o "), std::string::npos);
  const JobRun compared = run_job(know, all_q(f3_reference_options(true)));
  const JobRun unseen = run_job(know, all_q(f3_reference_options(false)));
  const JobRun off = run_job(job, all_q(f3_reference_options(true)));
  for (const JobRun* r : {&compared, &unseen, &off}) ASSERT_EQ(r->exit_status, 0) << r->listing_text();
  // The comparison ran on the nine q peaks and found them all as atoms.
  const std::vector<test::ReferenceSummary> s = test::reference_summaries(compared.listing);
  ASSERT_GE(s.size(), 1u) << compared.listing_text();
  EXPECT_EQ(s[0].found, 9);
  EXPECT_EQ(s[0].ghosts, 0);
  EXPECT_TRUE(test::reference_summaries(unseen.listing).empty());
  EXPECT_EQ(without_comparison(compared), without_comparison(unseen));
  EXPECT_EQ(compared.file_bytes("quartz.bin"), unseen.file_bytes("quartz.bin"));
  // The selection, its chi values and the final labelling, against the
  // run without the switch.
  auto from_labelling = [](const JobRun& r) {
    return without_comparison(r.listing_from(" Pulvixan  : Labelling routine"));
  };
  const std::vector<std::string> with_switch = from_labelling(compared), without_switch = from_labelling(off);
  ASSERT_FALSE(with_switch.empty());
  EXPECT_EQ(with_switch, without_switch);
  for (const std::string head : {"  Chi value of input sublist = ", "  Final Chi value = "}) {
    const int i = compared.find_listing(head), j = off.find_listing(head);
    ASSERT_GE(i, 0) << head;
    ASSERT_GE(j, 0) << head;
    EXPECT_EQ(compared.listing[static_cast<std::size_t>(i)], off.listing[static_cast<std::size_t>(j)]);
    std::cout << "F3 all q, switch on / off: " << compared.listing[static_cast<std::size_t>(i)] << " / "
              << off.listing[static_cast<std::size_t>(j)] << "\n";
  }
}

// A job whose %data gives the cell and the pattern starts afresh: run a
// second time where its first run left "quartz.bin", it gives the same
// extraction (the standard peak's fit starts from no asymmetry and no
// shape terms, not from the old store's final profile) and the same
// labelling, figure for figure.
TEST(LabellingStage, ASecondRunOnItsOwnStoreGivesTheSameFigures) {
  const std::string job =
      kF3Data + "%changelabel\nfrag f3.fra\nlabel 3 si\ndwei 3.1 0.2\ndlig 1.61 0.2\ncoord 4\n%end\n";
  const JobRun first = run_job(job, f3_options());
  ASSERT_EQ(first.exit_status, 0) << first.listing_text();
  RunOptions again = f3_options();
  again.binary_files["quartz.bin"] = first.file_bytes("quartz.bin");
  const JobRun second = run_job(job, again);
  ASSERT_EQ(second.exit_status, 0) << second.listing_text();
  // The second run found the store and listed what it held.
  EXPECT_GE(second.find_listing("      Direct access structure file actually contains:"), 0);
  EXPECT_GE(first.find_listing("      Direct access structure file has been initialized"), 0);
  // Every line from the %data banner on: the extraction's set-up box, the
  // refined parameters, Rp and Rwp, the cell, the chi values.
  const std::vector<std::string> a = first.listing_from(" Pulvixan  : data routine"),
                                 b = second.listing_from(" Pulvixan  : data routine");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  const int rp = first.find_listing("  Rp, Rwp against the observed pattern");
  const int chi = first.find_listing("  Final Chi value = ");
  ASSERT_GE(rp, 0);
  ASSERT_GE(chi, 0);
  for (const std::string& head : {std::string("  Rp, Rwp against the observed pattern"), std::string("  Final Chi value = "),
                                  std::string("  Chi value of input sublist = "), kQuartzCell}) {
    const int i = first.find_listing(head), j = second.find_listing(head);
    ASSERT_GE(i, 0) << head;
    ASSERT_GE(j, 0) << head;
    EXPECT_EQ(first.listing[static_cast<std::size_t>(i)], second.listing[static_cast<std::size_t>(j)]);
  }
  std::cout << "F3 twice: " << first.listing[static_cast<std::size_t>(rp)] << " / "
            << second.listing[static_cast<std::size_t>(second.find_listing("  Rp, Rwp against"))] << "\n";

  // A %recycle right after %data has no run of this pattern to continue,
  // whether or not the store held one of an earlier job.
  std::string recycle = kF3Data + "%end\n";
  recycle.replace(recycle.find("%extraction\n"), 12, "%recycle\n");
  for (const bool old_store : {false, true}) {
    SCOPED_TRACE(old_store ? "on the first run's store" : "in a fresh folder");
    const JobRun r = run_job(recycle, old_store ? again : f3_options());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.has_message("No previous default run")) << r.listing_text();
    EXPECT_EQ(r.find_listing("not a number"), -1);
  }
}

TEST(LabellingStage, NoHeavyContactsEndTheStepInError) {
  const JobRun r = run_job(kF3Data +
                               "%changelabel\nfrag f3.fra\nlabel 3 si\ndwei 2.0 0.1\ndlig 1.61 0.2\ncoord 4\n%end\n",
                           f3_options());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_GE(r.find_listing("    All atoms in the list were considered."), 0) << r.listing_text();
  EXPECT_EQ(r.last_listing_line().substr(0, 24), "  Pulvixan ends in error");
}

TEST(LabellingStage, TwoSitesInTheGroupItselfCannotWork) {
  // Quartz's own group: the Si site on the two-fold axis (listed with its
  // restrictions and site symbol), the O site 2.61 A from its own copies.
  RunOptions o = f3_options();
  o.files["two.fra"] = "si 0.5303 0.5303 0.0\no 0.4135 0.2669 0.7858\n";
  std::string job = kF3Data;
  job.replace(job.find("spac p 1"), 8, "spac p 32 2 1");
  const JobRun r =
      run_job(job + "%changelabel\nfrag two.fra\nlabel 1 si\ndwei 3.1 0.2\ndlig 1.61 0.2\ncoord 4\n%end\n", o);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(r.listing_has("    1) Si            x    x    0   11   11   33   23  -23   12  .2.")) << r.listing_text();
  EXPECT_TRUE(r.listing_has("  Atoms n.   2 in the sublist is no heavy atoms "));
  EXPECT_GE(r.find_listing("*        The program will be stopped."), 0);
}

// The store after %extraction, opened here as the program opens it.
class LabellingInProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const JobRun r = run_job(kF3Data + "%end\n", f3_options());
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    store_ = new std::vector<std::uint8_t>(r.file_bytes("quartz.bin"));
  }
  static void TearDownTestSuite() { delete store_; }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pulx_label_" + std::to_string(::getpid()));
    testkit::write_scratch_store(dir_, "quartz.bin", store());
    testkit::reset_store_blocks();
    reset_map_blocks();
    reset_atom_model();
    reset_module_arrays();
    reset_labdist();
    filenames.work[kSlotBin] = (dir_ / "quartz.bin").string();
    filenames.data_path[kDataXen] = std::string(PULX_BINARY_DIR) + "/pulxdir/Pulvixan.xen";
    runstate.gfxwanted = 0;
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    bind_pattern_store_links();
    bind_extraction_store_links();
    int created = 0;
    ASSERT_EQ(open_project_store((dir_ / "quartz.bin").string(), 0, created), 0);
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    // The store closed and forgotten, or the next test would open its own
    // file under the name and read this one's lists.
    close_structure_file();
    reset_listdir();
    reset_bufpool();
    reset_discio();
    reset_module_arrays();
    fs::remove_all(dir_);
  }
  virtual const std::vector<std::uint8_t>& store() const { return *store_; }
  std::vector<std::string> lines(const std::string& dwei) const {
    return {"frag " + (fs::path(PULX_SOURCE_DIR) / "labelling/tests/fixtures/f3_quartz_p1.fra").string(),
            "label 3 si", dwei, "dlig 1.61 0.2", "coord 4"};
  }
  static std::vector<std::uint8_t>* store_;
  fs::path dir_;
};
std::vector<std::uint8_t>* LabellingInProcess::store_ = nullptr;

// The store of the F3 road with the reference switch on ("know" with the
// reference structure factors): the switch comes back with list 7.
class LabellingWithReference : public LabellingInProcess {
 protected:
  // Hides the base's: this fixture opens only its own store.
  static void SetUpTestSuite() {
    std::string job = kF3Data + "%end\n";
    job.replace(job.find("alph\n"), 5, "alph\nknow\n");
    const JobRun r = run_job(job, f3_reference_options(false));
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    know_store_ = new std::vector<std::uint8_t>(r.file_bytes("quartz.bin"));
  }
  static void TearDownTestSuite() { delete know_store_; }
  const std::vector<std::uint8_t>& store() const override { return *know_store_; }
  static std::vector<std::uint8_t>* know_store_;
};
std::vector<std::uint8_t>* LabellingWithReference::know_store_ = nullptr;

// Without a fragment file the stage compares the model it took (here the
// one the fragment run left in memory) after listing it, with the detail
// table of the origin found, whatever the print level.  The comparison
// changes nothing the stage computes: without the reference file the
// atoms, codes, labels and B values come out the same and the listing
// lacks only the comparison's lines.
TEST_F(LabellingWithReference, TheModelIsComparedBeforeTheSelection) {
  struct Outcome {
    int first = 99, second = 99;
    std::vector<std::string> listing;
    std::vector<int> codes;
    std::vector<std::array<float, 5>> coords;
    std::vector<std::string> labels;
    std::vector<float> b;
  };
  auto run = [&](bool reference_file) {
    if (reference_file)
      fs::copy_file(fs::path(PULX_SOURCE_DIR) / "labelling/tests/fixtures/f3_quartz_reference.fra",
                    dir_ / "quartz.fra");
    Outcome o;
    const std::vector<std::string> with_fragment = lines("dwei 3.1 0.2");
    labelling_routine(o.first, &with_fragment);
    const std::vector<std::string> stored_model(with_fragment.begin() + 1, with_fragment.end());
    labelling_routine(o.second, &stored_model);
    for (int i = 1; i <= natom(); ++i) {
      o.codes.push_back(atomlist.code[static_cast<std::size_t>(i)]);
      o.coords.push_back(atomlist.coord[static_cast<std::size_t>(i)]);
      o.labels.push_back(atom_label(i));
      o.b.push_back(biso(i));
    }
    io::close_unit(kListingUnit);
    std::istringstream in(read_text(dir_ / "listing.out"));
    for (std::string l; std::getline(in, l);) o.listing.push_back(l);
    return o;
  };
  const Outcome with = run(true);
  ASSERT_EQ(with.first, 0);
  ASSERT_EQ(with.second, 0);
  // The second run's banner, its input list and its selection.
  int banner = -1;
  for (std::size_t i = 0; i < with.listing.size(); ++i)
    if (with.listing[i].find(" Pulvixan  : Labelling routine") != std::string::npos) banner = static_cast<int>(i);
  ASSERT_GT(banner, 0);
  std::size_t input = 0, sub = 0;
  for (std::size_t i = static_cast<std::size_t>(banner); i < with.listing.size(); ++i) {
    if (input == 0 && with.listing[i].rfind(" Serial   Atom  Height", 0) == 0) input = i;
    if (sub == 0 && with.listing[i].find(" Number of atoms in the sublist") != std::string::npos) sub = i;
  }
  ASSERT_GT(input, 0u);
  ASSERT_GT(sub, input);
  const std::vector<test::ReferenceSummary> s = test::reference_summaries(with.listing, input, sub);
  std::string text;
  for (const std::string& l : with.listing) text += l + "\n";
  ASSERT_EQ(s.size(), 2u) << text;
  EXPECT_EQ(s[0].refs, 9);
  EXPECT_EQ(s[0].peaks, 9);
  EXPECT_EQ(s[0].found, 9);
  EXPECT_EQ(s[0].ghosts, 0);
  EXPECT_LT(s[0].dist, 0.005);
  EXPECT_EQ(with.listing[s[0].line + 2], " ORIGINE 1.000 1.000 1.000 ");
  // The fragment run compared its atoms too, once per hand.
  EXPECT_EQ(test::reference_summaries(with.listing, 0, static_cast<std::size_t>(banner)).size(), 2u);

  TearDown();
  SetUp();
  const Outcome without = run(false);
  EXPECT_EQ(without.first, 0);
  EXPECT_EQ(without.second, 0);
  EXPECT_TRUE(test::reference_summaries(without.listing).empty());
  EXPECT_EQ(without_comparison(with.listing), without.listing);
  EXPECT_EQ(with.codes, without.codes);
  EXPECT_EQ(with.coords, without.coords);
  EXPECT_EQ(with.labels, without.labels);
  EXPECT_EQ(with.b, without.b);
}

TEST_F(LabellingInProcess, EveryReturnAfterTheLoadFreesThePatternAndRestoresThePoints) {
  struct Case {
    std::string dwei;
    int status;
  } cases[] = {{"dwei 3.1 0.2", 0}, {"dwei 2.0 0.1", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwei);
    npoints = 123;  // what a stage before left
    const std::vector<std::string> l = lines(c.dwei);
    int status = 99;
    labelling_routine(status, &l);
    EXPECT_EQ(status, c.status);
    // The whole pattern of list 12, not the count before the call.
    EXPECT_GT(npoints, 4000);
    EXPECT_EQ(npoints, fitpoints.full_npoints);
    EXPECT_FALSE(counts.allocated());
    EXPECT_FALSE(refl_profile.allocated());
    EXPECT_FALSE(point_weight.allocated());
    EXPECT_EQ(natom(), 9);  // the count of the model, not of the sublist
    EXPECT_EQ(labdist.label_switch, 0);
  }
  // On success the Si sites carry the species of si (list order: o 1, si 2).
  const std::vector<std::string> l = lines("dwei 3.1 0.2");
  int status = 99;
  labelling_routine(status, &l);
  ASSERT_EQ(status, 0);
  int si = 0;
  for (int i = 1; i <= natom(); ++i) si += std::abs(atomlist.code[static_cast<std::size_t>(i)]) / 100 == 2 ? 1 : 0;
  EXPECT_EQ(si, 3);
  EXPECT_EQ(std::abs(atomlist.code[1]) / 100, 2);  // the Si first after the sort
  // Without a Wilson B (no %normal) every atom of the fragment gets 0.5.
  for (int i = 1; i <= natom(); ++i) EXPECT_FLOAT_EQ(biso(i), 0.5f) << i;
}

TEST_F(LabellingInProcess, FitDataKeepsTheLeadingShareOfThePattern) {
  for (float bad : {1.5f, 0.0f, -0.2f}) {
    float fraction = bad;
    int status = 0;
    load_fit_data(fraction, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fraction, 1.0f) << bad;
  }
  const int full = npoints;
  const int all_refl = reflcnt.nref;
  EXPECT_EQ(fitpoints.full_npoints, full);
  EXPECT_EQ(nprof, countshead.nprof + 10);
  for (int i = 1; i <= all_refl; ++i)
    ASSERT_EQ(reflprof.mult[static_cast<std::size_t>(i)], xrefl.iv(i, 6)) << i;
  float fraction = 0.8f;
  int status = 0;
  load_fit_data(fraction, status);
  EXPECT_EQ(npoints, static_cast<int>(full * 0.8));  // truncated
  EXPECT_EQ(fitpoints.full_npoints, full);
  EXPECT_EQ(counts.rows(), npoints + 2);
  const float last = tth_corr(npoints);
  ASSERT_LT(reflcnt.nref, all_refl);
  EXPECT_LE(xrefl.rv(reflcnt.nref, 12), last);
  EXPECT_GT(xrefl.rv(reflcnt.nref + 1, 12), last);
  release_fit_data();
  EXPECT_EQ(npoints, full);
  EXPECT_FALSE(counts.allocated());
}

TEST_F(LabellingInProcess, MoreAtomsToLabelThanTheModelHolds) {
  std::vector<std::string> l = lines("dwei 3.1 0.2");
  l[1] = "label 12 si";
  int status = 0;
  labelling_routine(status, &l);
  EXPECT_EQ(status, -1);
  io::close_unit(kListingUnit);
  const std::string listing = read_text(dir_ / "listing.out");
  EXPECT_NE(listing.find(" error in directive : label 12 si"), std::string::npos);
  EXPECT_FALSE(counts.allocated());
}

TEST_F(LabellingInProcess, ADirectiveErrorLeavesThePatternArraysAlone) {
  npoints = 123;
  alloc_conteggi(1);
  const std::vector<std::string> l = {"label 3 si", "dlig 1.61 0.2", "coord 4"};
  int status = 0;
  labelling_routine(status, &l);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(npoints, 123);
  EXPECT_TRUE(counts.allocated());
}

}  // namespace
}  // namespace pulx
