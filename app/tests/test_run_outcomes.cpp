// One outcome per run, end to end: errors that once ended "ok" end in
// error, a second job on a store in use leaves the first job's files
// alone, and the test hooks act only for a program started with the test
// switch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string example_job() { return testkit::read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "example.pvx"); }

RunOptions quartz_files() {
  RunOptions o;
  o.files["quartz.dat"] = testkit::read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
  return o;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Word `word` (from 1) of the image of list `type` in a store, as a real.
void set_list_word(std::vector<std::uint8_t>& store, int type, int word, float value) {
  auto at = [&](std::size_t a) {
    std::int32_t v = 0;
    std::memcpy(&v, store.data() + 4 * a, 4);
    return v;
  };
  const std::size_t entry = 1650 + 6 * static_cast<std::size_t>(type);
  ASSERT_EQ(at(entry), type) << "list " << type << " is not in the store";
  const std::size_t a = static_cast<std::size_t>(at(entry + 2)) + static_cast<std::size_t>(word) - 1;
  std::memcpy(store.data() + 4 * a, &value, 4);
}

// The header's mark word: set while a list is being written.
bool marked_as_being_written(const std::vector<std::uint8_t>& store) {
  if (store.size() < 4 * 1609) return false;
  std::int32_t w = 0;
  std::memcpy(&w, store.data() + 4 * 1608, 4);
  return w >= 20000 && w <= 20039;
}

// The first line where two listings differ, for the failure message.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
    const std::string x = k < a.size() ? a[k] : "(end)", y = k < b.size() ? b[k] : "(end)";
    if (x != y) return "line " + std::to_string(k) + ":\n  " + x + "\n  " + y;
  }
  return "none";
}

// The listing as two runs of one job must write it alike: less the lines
// that vary between runs (date, CPU time), with the test kit's folder of
// the program (the data files' paths) named alike.
std::vector<std::string> comparable_listing(const JobRun& r) {
  const std::string kit = r.data_folder.parent_path().parent_path().string();
  std::vector<std::string> out;
  for (std::string l : r.listing) {
    if (testkit::varies_between_runs(l)) continue;
    for (std::size_t at = l.find(kit); at != std::string::npos; at = l.find(kit, at)) l.replace(at, kit.size(), "<kit>");
    out.push_back(l);
  }
  return out;
}

std::string console_outcome(const JobRun& r) {
  std::string end;
  for (const auto& l : r.console_lines)
    if (l.find("Pulvixan ends") != std::string::npos) end = l;
  return end;
}

// The store of the example job (quartz, P 32 2 1: it holds the
// enantiomorph-sensitive quartets of list 21).
const std::vector<std::uint8_t>& quartz_store() {
  static const std::vector<std::uint8_t> store = [] {
    const JobRun r = run_job(example_job(), quartz_files());
    EXPECT_EQ(r.exit_status, 0) << r.listing_text();
    return bytes_of(r.folder / "quartz.bin");
  }();
  return store;
}

// Every error of this table was reported in a box while the job went on
// to " Pulvixan ends ok" and exit 0.  Each now ends in error (exit 1,
// listing and console agreeing), and no store is left marked as being
// written by the failed run.
TEST(RunOutcome, ReportedErrorsEndInError) {
  struct Case {
    std::string what, job;
    RunOptions options;
    std::string says;           // in a message box of the listing
    std::vector<std::string> unwritten;  // files the failed job must not write
  };
  std::vector<Case> cases;
  const fs::path pbso4 = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (fs::exists(pbso4)) {
    for (const char* card : {"FOO=3,", "use=nan,"}) {
      cases.push_back({std::string("%nkaldo control card ") + card,
                       testkit::pattern_job_start("pbso4", "wave 1.5406 1.5444 0.5\nalph\nrang 10 160 0.025\njump\npeak\n",
                                                  pbso4) +
                           "%nkaldo\n" + card + "\n%end\n",
                       {}, "N-KALDO control card invalid", {}});
    }
  }
  const std::string quartz_head = "%job quartz\n%structure quartz\n%nowindow\n";
  {
    RunOptions o;
    o.binary_files["quartz.bin"] = quartz_store();
    set_list_word(o.binary_files["quartz.bin"], 7, 10, 99.0f);  // the head length
    cases.push_back({"%menu with the list-7 head damaged", quartz_head + "%menu\nshel\nxyz\n%end\n", o,
                     "its head does not match its length", {"quartz.res", "quartz.xyz"}});
  }
  for (const char* stage : {"%phase", "%fourier"}) {
    RunOptions o;
    o.binary_files["quartz.bin"] = quartz_store();
    set_list_word(o.binary_files["quartz.bin"], 21, 2, 0.0f);  // the list's type word
    cases.push_back({std::string(stage) + " with list 21 gone", quartz_head + stage + "\n%end\n", o,
                     "No enantiomorphous quartets stored in direct access file. (list 21)", {"quartz.map"}});
  }
  {
    // The store of %data alone, with a record begun and not finished.
    const std::string data_job = replaced(example_job(), "%extraction", "%end\n%extraction");
    RunOptions first = quartz_files();
    const JobRun data = run_job(data_job, first);
    ASSERT_EQ(data.exit_status, 0) << data.listing_text();
    RunOptions o = quartz_files();
    o.binary_files["quartz.bin"] = bytes_of(data.folder / "quartz.bin");
    o.binary_files["quartz.bin"].resize(o.binary_files["quartz.bin"].size() + 1000, 0);
    cases.push_back({"%data on a store cut short", data_job, o, "is incomplete. The run that wrote it did not finish",
                     {}});
  }
  {
    RunOptions o = quartz_files();
    o.remove_data_files = {"Pulvixan.spg"};
    cases.push_back({"no Pulvixan.spg in the data folder", example_job(), o, "Open error, code =", {"quartz.res"}});
  }
  cases.push_back({"rang with a step of 0.000001",
                   replaced(example_job(), "rang 10 100 0.02", "rang 10 100 0.000001"), quartz_files(),
                   "Error in DATA directive : rang 10 100 0.000001", {"quartz.res"}});

  for (const Case& c : cases) {
    const JobRun r = run_job(c.job, c.options);
    EXPECT_EQ(r.exit_status, 1) << c.what << "\n" << r.listing_text();
    EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error") << c.what;
    EXPECT_EQ(console_outcome(r), "    Pulvixan ends in error: check output file or Pulvixan.log !!!")
        << c.what << "\n" << r.console;
    EXPECT_TRUE(r.has_message(c.says)) << c.what << "\n" << r.listing_text();
    for (const std::string& f : c.unwritten) EXPECT_FALSE(r.wrote(f)) << c.what << " wrote " << f;
    for (const char* store : {"quartz.bin", "pbso4.bin"}) {
      if (fs::exists(r.folder / store)) {
        EXPECT_FALSE(marked_as_being_written(bytes_of(r.folder / store))) << c.what << ": " << store;
      }
    }
  }
}

// Files the stages name after the structure never replace one of the
// run's own files: a job file named quartz.map is not overwritten by the
// map of %fourier (the job ends in error, the job file as it was).
TEST(RunOutcome, StageFilesNeverReplaceTheJobFile) {
  RunOptions o = quartz_files();
  o.job_name = "quartz.map";
  const JobRun r = run_job(example_job(), o);
  EXPECT_EQ(r.exit_status, 1) << r.listing_text();
  EXPECT_EQ(testkit::read_text(r.folder / "quartz.map"), example_job());
  EXPECT_TRUE(r.has_message("The output file quartz.map is the job file quartz.map: it is not written"))
      << r.listing_text();
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error");
}

// A listing named on the command line as the job file or the store is
// refused before it is opened: the file keeps its contents.
TEST(RunOutcome, ListingNamedAsARunFileIsRefused) {
  struct Case {
    std::string listing, says;
  };
  const Case cases[] = {{"job.pvx", "is the job file job.pvx"},
                        {"./job.pvx", "is the job file job.pvx"},
                        {"quartz.bin", "is the project store quartz.bin"}};
  for (const Case& c : cases) {
    RunOptions o = quartz_files();
    o.binary_files["quartz.bin"] = quartz_store();
    o.args = std::vector<std::string>{"job.pvx", c.listing};
    const JobRun r = run_job(example_job(), o);
    EXPECT_EQ(r.exit_status, 1) << c.listing << "\n" << r.console;
    EXPECT_NE(r.console.find(c.says), std::string::npos) << c.listing << "\n" << r.console;
    EXPECT_EQ(testkit::read_text(r.folder / "job.pvx"), example_job()) << c.listing;
    EXPECT_EQ(bytes_of(r.folder / "quartz.bin"), quartz_store()) << c.listing;
  }
}

// The same job started twice in one folder: the second finds the store in
// use, says so on the console and in a listing of its own, and leaves the
// first job's listing and the log alone; the first job's listing is the
// one it writes alone.
TEST(RunOutcome, SecondRunOfTheSameJobLeavesTheFirstAlone) {
  const fs::path folder = fs::temp_directory_path() / ("pulx-twice-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  RunOptions first = quartz_files();
  first.run_folder = folder;
  first.job_name = "example.pvx";
  // The first job pauses for a second after 20 store writes, so that the
  // second surely starts while it holds the store.
  first.env["PULX_TEST_PAUSE_AFTER_STORE_WRITES"] = "20";
  JobRun one;
  std::thread t([&] { one = run_job(example_job(), first); });
  std::error_code ec;
  const fs::path bin = folder / "quartz.bin";
  for (int k = 0; k < 2000 && !(fs::exists(bin, ec) && fs::file_size(bin, ec) >= 8192); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  RunOptions second = quartz_files();
  second.run_folder = folder;
  second.job_name = "example.pvx";
  second.listing_name = "example.out.2";
  const JobRun two = run_job(example_job(), second);
  t.join();

  RunOptions alone = quartz_files();
  alone.job_name = "example.pvx";
  const JobRun solo = run_job(example_job(), alone);
  ASSERT_EQ(solo.exit_status, 0);

  EXPECT_EQ(two.exit_status, 1) << two.console;
  const std::string in_use = "The structure file quartz.bin is in use by another job";
  EXPECT_NE(two.console.find(in_use), std::string::npos) << two.console;
  EXPECT_NE(two.console.find("this run's listing is example.out.2"), std::string::npos) << two.console;
  EXPECT_TRUE(two.has_message(in_use)) << two.listing_text();
  EXPECT_EQ(two.last_listing_line(), "  Pulvixan ends in error");

  EXPECT_EQ(one.exit_status, 0) << one.listing_text();
  const std::vector<std::string> mine = comparable_listing(one), alone_lines = comparable_listing(solo);
  EXPECT_EQ(mine, alone_lines) << "the first job's listing is not the one it writes alone: "
                               << first_difference(mine, alone_lines);
  EXPECT_EQ(testkit::read_text(folder / "Pulvixan.log"), testkit::read_text(solo.folder / "Pulvixan.log"));
  EXPECT_EQ(testkit::read_text(folder / "example.out").find('\0'), std::string::npos);
  fs::remove_all(folder, ec);
}

// Each test hook, set in the environment of a program started without the
// test switch, changes nothing: the run of the example (with electron
// density modification, which one hook fails) lists and stores exactly
// what it does without it.  With the switch each hook acts (the pause of
// the last one is timing only: the lock test relies on it).
TEST(TestHooks, ActOnlyWithTheTestSwitch) {
  const std::string job = replaced(example_job(), "%fourier\n", "%fourier\nedmo\n");
  RunOptions plain = quartz_files();
  plain.test_switch = false;
  const JobRun reference = run_job(job, plain);
  ASSERT_EQ(reference.exit_status, 0) << reference.listing_text();
  const std::vector<std::uint8_t> store = bytes_of(reference.folder / "quartz.bin");
  const fs::path snapshots = fs::temp_directory_path() / ("pulx-snapshots-" + std::to_string(::getpid()));
  struct Hook {
    std::string name, value;
    int exit_with_switch;  // the hook's effect with the switch
  };
  const Hook hooks[] = {
      {"PULX_TEST_DISC_FULL", "quartz.bin:40000", 1},
      {"PULX_TEST_STOP_AT_COMMAND", "5", 2},
      {"PULX_TEST_EDM_FAIL", "allocation", 1},
      {"PULX_TEST_STOP_AFTER_STORE_WRITES", "10", 86},
      {"PULX_TEST_STORE_SNAPSHOTS", snapshots.string(), 0},
      {"PULX_TEST_PAUSE_AFTER_STORE_WRITES", "20", 0},
  };
  for (const Hook& h : hooks) {
    fs::remove_all(snapshots);
    fs::create_directories(snapshots);
    RunOptions o = quartz_files();
    o.env[h.name] = h.value;
    o.test_switch = false;
    const JobRun r = run_job(job, o);
    EXPECT_EQ(r.exit_status, 0) << h.name << "\n" << r.listing_text();
    EXPECT_EQ(comparable_listing(r), comparable_listing(reference))
        << h.name << ": " << first_difference(comparable_listing(r), comparable_listing(reference));
    EXPECT_EQ(bytes_of(r.folder / "quartz.bin"), store) << h.name;
    EXPECT_TRUE(fs::is_empty(snapshots)) << h.name;

    o.test_switch = true;
    const JobRun hooked = run_job(job, o);
    EXPECT_EQ(hooked.exit_status, h.exit_with_switch) << h.name << " with the switch";
    if (h.name == "PULX_TEST_STORE_SNAPSHOTS") EXPECT_FALSE(fs::is_empty(snapshots)) << "no snapshot taken";
  }
  std::error_code ec;
  fs::remove_all(snapshots, ec);
}

}  // namespace
}  // namespace pulx
