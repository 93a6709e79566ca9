// The project store under interruption, damage and concurrent jobs, and
// the one outcome of a run, end to end: the built program on jobs in fresh
// folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

using testkit::read_text;

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The simulated quartz pattern of the example, %data and %extraction.
const char* const kQuartzJob =
    "%job Store test\n%structure quartz\n%nowindow\n%data\n"
    "cell 4.913 4.913 5.405 90 90 120\nspac p 32 2 1\ncont si 3 o 6\nwave 1.5406 1.5444 0.5\n"
    "rang 10 100 0.02\npatt quartz.dat\nalph\n%extraction\n%end\n";
const char* const kNormalJob = "%job Next\n%structure quartz\n%nowindow\n%normal\n%end\n";

RunOptions quartz_options() {
  RunOptions o;
  o.files["quartz.dat"] = read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
  return o;
}

// A store file read as 32-bit little-endian words.
struct StoreImage {
  std::vector<std::int32_t> w;
  explicit StoreImage(const std::vector<std::uint8_t>& bytes) : w(bytes.size() / 4) {
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
  }
  std::int32_t word(std::size_t a) const { return a < w.size() ? w[a] : 0; }
  std::int32_t header(int k) const { return word(1599 + static_cast<std::size_t>(k)); }
  bool marked() const { return header(9) >= 20000 && header(9) <= 20039; }
  // Present lists: type -> (store count, image words over its allocated length).
  std::map<int, std::pair<int, std::vector<std::int32_t>>> lists() const {
    std::map<int, std::pair<int, std::vector<std::int32_t>>> out;
    for (int t = 1; t <= 39; ++t) {
      const std::size_t e = 1650 + 6 * static_cast<std::size_t>(t);
      if (word(e) != t) continue;
      const std::size_t start = static_cast<std::size_t>(word(e + 2));
      const std::size_t n = static_cast<std::size_t>(word(e + 5));
      std::vector<std::int32_t> img(n);
      for (std::size_t k = 0; k < n; ++k) img[k] = word(start + k);
      out[t] = {word(e + 1), img};
    }
    return out;
  }
};

// A run killed after N record writes of the store leaves either a store
// marked "being written", which the next job reports as damaged (exit 1,
// the file kept as it is), or a store whose every list is one that a
// complete store operation left.  The states of complete operations are
// copied by the program's own test hook during an uninterrupted run.
// N runs over every 5th write and the last five before the run's end (about
// 100 interrupted runs and their next jobs, some seconds).
TEST(StoreReliability, InterruptedWritesAreNeverReadAsComplete) {
  const fs::path snapshots = fs::temp_directory_path() / ("pulx-snapshots-" + std::to_string(::getpid()));
  fs::remove_all(snapshots);
  fs::create_directories(snapshots);
  RunOptions o = quartz_options();
  o.env["PULX_TEST_STORE_SNAPSHOTS"] = snapshots.string();
  const JobRun full = run_job(kQuartzJob, o);
  ASSERT_EQ(full.exit_status, 0) << full.listing_text();
  std::map<std::pair<int, int>, std::set<std::vector<std::int32_t>>> complete;
  int states = 0;
  for (const auto& entry : fs::directory_iterator(snapshots)) {
    StoreImage s(read_bytes(entry.path()));
    ASSERT_FALSE(s.marked());
    for (const auto& [t, list] : s.lists()) complete[{t, list.first}].insert(list.second);
    ++states;
  }
  fs::remove_all(snapshots);
  ASSERT_GT(states, 5);
  ASSERT_TRUE(complete.count({6, 1}) && complete.count({12, 2})) << "the job stores lists 6 and 12";

  int marked = 0, unmarked = 0, end = 0;
  auto interrupted = [&](int n) {
    RunOptions k = quartz_options();
    k.env["PULX_TEST_STOP_AFTER_STORE_WRITES"] = std::to_string(n);
    const JobRun killed = run_job(kQuartzJob, k);
    if (killed.exit_status == 0) return false;  // the job wrote fewer than n records
    EXPECT_EQ(killed.exit_status, 86) << "N = " << n;
    const std::vector<std::uint8_t> bytes = killed.file_bytes("quartz.bin");
    const StoreImage store(bytes);
    RunOptions next;
    next.binary_files["quartz.bin"] = bytes;
    if (store.marked()) {
      ++marked;
      const JobRun r = run_job(kNormalJob, next);
      EXPECT_EQ(r.exit_status, 1) << "N = " << n;
      EXPECT_TRUE(r.has_message("is damaged: the run that wrote it did not finish")) << "N = " << n << r.listing_text();
      EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error");
      EXPECT_EQ(r.file_bytes("quartz.bin"), bytes) << "the damaged store is kept as it is";
      EXPECT_FALSE(r.wrote("quartz.bin.bad"));
    } else {
      ++unmarked;
      for (const auto& [t, list] : store.lists()) {
        auto it = complete.find({t, list.first});
        EXPECT_TRUE(it != complete.end() && it->second.count(list.second))
            << "N = " << n << ": list " << t << " (store count " << list.first << ") was never complete";
      }
      const JobRun r = run_job(kNormalJob, next);
      EXPECT_FALSE(r.has_message("is damaged")) << "N = " << n << r.listing_text();
      EXPECT_EQ(r.exit_status == 0, ends_with(r.last_listing_line(), " Pulvixan ends ok      "));
    }
    return true;
  };
  int n = 1;
  while (interrupted(n)) n += 5;
  end = n;
  for (int m = std::max(1, end - 5); m < end; ++m) interrupted(m);
  EXPECT_GT(marked, 20);
  EXPECT_GT(unmarked, 2);
  std::cout << "interrupted runs: " << marked << " left marked, " << unmarked << " at complete states; "
            << states << " complete states; the job writes fewer than " << end << " records\n";
}

// A folder of the test's own, removed at the end.  A job names a file in
// it by `from_run`: relative to the job's run folder, which the test kit
// makes two levels below the same temporary folder, so that the name fits
// the 80 columns of a job line however long TMPDIR is.
struct Folder {
  fs::path path;
  fs::path from_run;
  explicit Folder(const std::string& name)
      : path(fs::temp_directory_path() / ("pulx-" + name + "-" + std::to_string(::getpid()))),
        from_run(fs::path("..") / ".." / path.filename()) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

std::string quartz_job_on(const fs::path& structure) {
  std::string job = kQuartzJob;
  const std::string from = "%structure quartz";
  job.replace(job.find(from), from.size(), "%structure " + structure.string());
  return job;
}

// Two jobs started together on one structure: the first holds the store's
// lock for its run (a test hook pauses it for a second after 20 record
// writes), the second ends at once in error with the lock message, and the
// store afterwards is exactly the one the first job alone leaves.
TEST(StoreReliability, SecondJobOnALockedStoreEndsAtOnce) {
  Folder shared("lock"), alone("alone");
  RunOptions slow = quartz_options();
  slow.env["PULX_TEST_PAUSE_AFTER_STORE_WRITES"] = "20";
  JobRun first;
  std::thread t([&] { first = run_job(quartz_job_on(shared.from_run / "quartz"), slow); });
  const fs::path bin = shared.path / "quartz.bin";
  std::error_code ec;
  for (int k = 0; k < 2000 && !(fs::exists(bin, ec) && fs::file_size(bin, ec) >= 8192); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto started = std::chrono::steady_clock::now();
  const JobRun second = run_job(quartz_job_on(shared.from_run / "quartz"), quartz_options());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  t.join();
  EXPECT_EQ(first.exit_status, 0) << first.listing_text();
  EXPECT_EQ(second.exit_status, 1) << second.listing_text();
  EXPECT_TRUE(second.has_message("The structure file " + (shared.from_run / "quartz.bin").string() +
                                 " is in use by another job"))
      << second.listing_text();
  EXPECT_EQ(second.last_listing_line(), "  Pulvixan ends in error");
  EXPECT_LT(seconds, 0.9) << "the second job waits for nothing";

  const JobRun solo = run_job(quartz_job_on(alone.from_run / "quartz"), quartz_options());
  ASSERT_EQ(solo.exit_status, 0);
  const StoreImage together(read_bytes(bin)), reference(read_bytes(alone.path / "quartz.bin"));
  EXPECT_EQ(together.lists(), reference.lists());
  for (int k = 1; k <= 50; ++k) EXPECT_EQ(together.header(k), reference.header(k)) << "header word " << k;
}

// A store that cannot be opened for a reason other than its content is an
// error naming the file and the reason; it is never renamed nor replaced.
TEST(StoreReliability, StoreThatCannotBeOpenedIsAnErrorAndIsKept) {
  {
    // A folder where the store should be.
    Folder f("dirstore");
    fs::create_directories(f.path / "quartz.bin");
    const JobRun r = run_job("%job d\n%structure " + (f.from_run / "quartz").string() + "\n%nowindow\n%end\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.has_message("The structure file " + (f.from_run / "quartz.bin").string() +
                              " cannot be opened: Is a directory"))
        << r.listing_text();
    EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error");
    EXPECT_TRUE(fs::is_directory(f.path / "quartz.bin"));
    EXPECT_FALSE(fs::exists(f.path / "quartz.bin.bad"));
  }
  {
    // A valid store without read permission (not testable as root, whom
    // permissions do not stop).
    if (::geteuid() == 0) {
      std::cout << "the unreadable-store case is not checked: running as root\n";
      return;
    }
    Folder f("unreadable");
    const JobRun first = run_job(quartz_job_on(f.from_run / "quartz"), quartz_options());
    ASSERT_EQ(first.exit_status, 0);
    const fs::path bin = f.path / "quartz.bin";
    const std::vector<std::uint8_t> before = read_bytes(bin);
    fs::permissions(bin, fs::perms::none);
    const JobRun r = run_job("%job d\n%structure " + (f.from_run / "quartz").string() + "\n%nowindow\n%end\n");
    fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.has_message("The structure file " + (f.from_run / "quartz.bin").string() +
                              " cannot be opened: Permission denied"))
        << r.listing_text();
    EXPECT_FALSE(fs::exists(f.path / "quartz.bin.bad"));
    EXPECT_EQ(read_bytes(bin), before);
  }
}

// Damaged copies of a real store (the quartz job's, after %data and
// %extraction): one word changed in a list head, a record or the
// directory, or the file cut short.  The job that opens the structure
// afterwards ends with a clear message naming the damaged list (or the
// file) and in error; it never crashes and never reads the damage as data.
// (Run by hand under AddressSanitizer and UndefinedBehaviorSanitizer too.)
TEST(StoreReliability, DamagedStoresAreReportedNeverUsed) {
  const JobRun full = run_job(kQuartzJob, quartz_options());
  ASSERT_EQ(full.exit_status, 0) << full.listing_text();
  const std::vector<std::uint8_t> good = full.file_bytes("quartz.bin");
  const StoreImage store(good);
  auto lists = store.lists();
  for (int t : {1, 2, 3, 6, 7, 12, 14}) ASSERT_TRUE(lists.count(t)) << "list " << t;
  auto start_of = [&](int t) { return static_cast<std::size_t>(store.word(1650 + 6 * static_cast<std::size_t>(t) + 2)); };
  // Word k (1-based) of list t as a real.
  auto real_at = [&](int t, int k) {
    const std::int32_t w = store.word(start_of(t) + static_cast<std::size_t>(k) - 1);
    float v;
    std::memcpy(&v, &w, 4);
    return v;
  };

  const float nan = std::nanf("");
  auto real_word = [](float v) {
    std::int32_t w;
    std::memcpy(&w, &v, 4);
    return w;
  };
  struct Case {
    std::string what;
    int list;           // the list the message names (0: the file)
    std::size_t word;   // word address changed (or the new length in words when cut)
    std::int32_t value;
    bool cut = false;
    std::string job = kNormalJob;
  };
  std::vector<Case> cases;
  // Count and length words of the heads: NaN, huge, negative.
  const std::pair<int, int> counts[] = {{2, 8}, {3, 6}, {6, 8}, {7, 8}, {12, 8}, {7, 7}, {12, 10}};
  for (auto [t, k] : counts) {
    const std::size_t a = start_of(t) + static_cast<std::size_t>(k) - 1;
    cases.push_back({"list " + std::to_string(t) + " word " + std::to_string(k) + " NaN", t, a, real_word(nan)});
    cases.push_back({"list " + std::to_string(t) + " word " + std::to_string(k) + " huge", t, a, real_word(3.0e9f)});
    cases.push_back({"list " + std::to_string(t) + " word " + std::to_string(k) + " negative", t, a, real_word(-7.0f)});
  }
  // The cell: a length NaN, an angle huge.
  cases.push_back({"list 1 cell a NaN", 1, start_of(1) + 5, real_word(nan)});
  cases.push_back({"list 1 cell alpha huge", 1, start_of(1) + 8, real_word(1.0e30f)});
  // The symmetry list's record and symbol pointers, and a rotation word.
  cases.push_back({"list 2 first record huge", 2, start_of(2) + 10, real_word(1.0e9f)});
  cases.push_back({"list 2 symbol pointer negative", 2, start_of(2) + 12, real_word(-50.0f)});
  cases.push_back({"list 2 rotation NaN", 2, start_of(2) + 5 + 12 + 1, real_word(nan)});
  // Words the stages used to convert to int unchecked (a NaN or huge real
  // cast to int): the cell list's derived metric, a symmetry translation,
  // the space-group record's number, section pointers, grid counts and
  // condition pointers, the counts list's 2-theta range.
  cases.push_back({"list 1 reciprocal metric huge", 1, start_of(1) + 35, real_word(7.0e16f)});
  cases.push_back({"list 1 reciprocal metric negative", 1, start_of(1) + 28, real_word(-7.0f)});
  cases.push_back({"list 1 metric a little off", 1, start_of(1) + 19, real_word(real_at(1, 20) * 1.01f)});
  {
    const std::size_t translation = start_of(2) + static_cast<std::size_t>(real_at(2, 11)) + 12 + 9;
    cases.push_back({"list 2 translation huge", 2, translation, real_word(1.0e30f)});
  }
  cases.push_back({"list 14 group number NaN", 14, start_of(14) + 18, real_word(nan)});
  cases.push_back({"list 14 group number huge", 14, start_of(14) + 18, real_word(3.0e9f)});
  cases.push_back({"list 14 section pointer huge", 14, start_of(14) + 5, real_word(1.0e30f)});
  cases.push_back({"list 14 second section pointer negative", 14, start_of(14) + 17, real_word(-1.0f)});
  {
    const std::size_t s = start_of(14) + static_cast<std::size_t>(real_at(14, 6));  // section 1, word 1
    cases.push_back({"list 14 grid count NaN", 14, s + 3, real_word(nan)});
    cases.push_back({"list 14 grid count huge", 14, s + 9, real_word(3.0e9f)});
    cases.push_back({"list 14 map limit NaN", 14, s + 1, real_word(nan)});
    cases.push_back({"list 14 condition pointer huge", 14, s + 4, real_word(3.0e9f)});
    cases.push_back({"list 14 condition pointer NaN", 14, s + 11, real_word(nan)});
  }
  cases.push_back({"list 12 step NaN", 12, start_of(12) + 12, real_word(nan)});
  cases.push_back({"list 12 first 2-theta huge", 12, start_of(12) + 10, real_word(1.0e30f)});
  cases.push_back({"list 12 last 2-theta huge", 12, start_of(12) + 11, real_word(1.0e30f)});
  cases.push_back({"list 12 step tiny", 12, start_of(12) + 12, 123456789,  // 1.6e-34 as a real
                   false, "%job r\n%structure quartz\n%nowindow\n%recycle\n%end\n"});
  cases.push_back({"list 12 step negative", 12, start_of(12) + 12, real_word(-0.02f),
                   false, "%job r\n%structure quartz\n%nowindow\n%recycle\n%end\n"});
  // A finished pass without intervals: %recycle would fit interval 0.
  ASSERT_GT(store.word(start_of(12) + 34), 0) << "the extraction's pass count";
  cases.push_back({"list 12 interval count zero after a pass", 12, start_of(12) + 35, 0,
                   false, "%job r\n%structure quartz\n%nowindow\n%recycle\n%end\n"});
  // The type word of a head.
  cases.push_back({"list 7 type word", 7, start_of(7) + 1, real_word(8.0f)});
  // Directory entries: a start past the end, a huge allocated length, a
  // negative start; the next free word.
  cases.push_back({"list 7 start past the end", 7, 1650 + 6 * 7 + 2, 2000000000});
  cases.push_back({"list 12 allocated huge", 12, 1650 + 6 * 12 + 5, 2000000000});
  cases.push_back({"list 6 start negative", 6, 1650 + 6 * 6 + 2, -4});
  cases.push_back({"next free word huge", 0, 1600, 2000000000});
  // The profile code of the counts list, for %recycle.
  cases.push_back({"list 12 profile code huge", 12, start_of(12) + 16, 1000000,
                   false, "%job r\n%structure quartz\n%nowindow\n%recycle\n%end\n"});
  // Files cut short: inside list 12, inside list 7 and in the middle of a record.
  cases.push_back({"cut inside list 12", 12, start_of(12) + 400, 0, true});
  cases.push_back({"cut inside list 7", 7, start_of(7) + 40, 0, true});
  cases.push_back({"cut inside a record", 12, good.size() / 4 - 700, 0, true});

  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    if (c.cut) {
      bad.resize(std::min(bad.size(), c.word * 4));
    } else {
      ASSERT_LT(c.word * 4 + 4, bad.size()) << c.what;
      std::memcpy(bad.data() + c.word * 4, &c.value, 4);
    }
    RunOptions o;
    o.binary_files["quartz.bin"] = bad;
    const JobRun r = run_job(c.job, o);
    EXPECT_EQ(r.exit_status, 1) << c.what << "\n" << r.listing_text() << r.console;
    EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error") << c.what;
    if (c.cut) {
      // The first list the job reads past the cut is the one named.
      EXPECT_TRUE(r.has_message("is damaged: the file ends before the list does: the run that wrote it did not finish") ||
                  r.has_message("is cut short"))
          << c.what << "\n" << r.listing_text();
    } else if (c.list > 0) {
      std::string named = " The list" + std::string(c.list < 10 ? "  " : " ") + std::to_string(c.list) + " (";
      // A head whose type word is wrong is reported as the fetch has always
      // done: "requested list 7 has been corrupted" and the absent-list text.
      const std::string number = std::string(c.list < 10 ? " " : "") + std::to_string(c.list);
      EXPECT_TRUE(r.has_message(named) || (r.listing_has(" requested list  " + number + " has been corrupted") &&
                                           r.has_message("(list " + number + ")")))
          << c.what << "\n" << r.listing_text();
    } else {
      EXPECT_TRUE(r.has_message("structure file")) << c.what << "\n" << r.listing_text();
    }
    EXPECT_FALSE(r.wrote("quartz.bin.bad")) << c.what;
    // Nothing the size of the damage was written: the store did not grow.
    EXPECT_LE(r.file_bytes("quartz.bin").size(), good.size()) << c.what;
  }
  {
    // A step of zero is a head whose range was never set, which the
    // opening accepts; a rerun of the extraction on its points stops at
    // once instead of fitting a pattern whose points it cannot find.
    std::vector<std::uint8_t> bad = good;
    const std::int32_t zero = 0;
    std::memcpy(bad.data() + (start_of(12) + 12) * 4, &zero, 4);
    RunOptions o;
    o.binary_files["quartz.bin"] = bad;
    const JobRun r = run_job("%job r\n%structure quartz\n%nowindow\n%recycle\n%end\n", o);
    EXPECT_EQ(r.exit_status, 1) << r.listing_text();
    EXPECT_TRUE(r.has_message("The counts list holds no positive two-theta step")) << r.listing_text();
    EXPECT_FALSE(r.has_message("diverged")) << r.listing_text();
  }
}

// The lists of the direct-methods stages (the example's quartz job to
// %phase): a count, length or table word of the invariant and phase-set
// heads changed; the next job's opening reports the list and ends in error.
TEST(StoreReliability, DamagedPhasingListsAreReported) {
  RunOptions o = quartz_options();
  const std::string example = read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "example.pvx");
  const JobRun full = run_job(example, o);
  ASSERT_EQ(full.exit_status, 0) << full.listing_text();
  const std::vector<std::uint8_t> good = full.file_bytes("quartz.bin");
  const StoreImage store(good);
  auto lists = store.lists();
  for (int t : {7, 8, 9, 15, 16}) ASSERT_TRUE(lists.count(t)) << "list " << t;
  auto start_of = [&](int t) { return static_cast<std::size_t>(store.word(1650 + 6 * static_cast<std::size_t>(t) + 2)); };
  auto real_word = [](float v) {
    std::int32_t w;
    std::memcpy(&w, &v, 4);
    return w;
  };
  auto real_at = [&](int t, int k) {
    const std::int32_t w = store.word(start_of(t) + static_cast<std::size_t>(k) - 1);
    float v;
    std::memcpy(&v, &w, 4);
    return static_cast<int>(v);
  };
  const float nan = std::nanf("");
  struct Case {
    int list, word;
    std::int32_t value;
    std::string job = "%job n\n%structure quartz\n%nowindow\n%end\n";  // the opening only
  };
  std::vector<Case> cases = {{8, 6, real_word(nan)},      {8, 9, real_word(3.0e9f)},   {8, 7, real_word(-3.0f)},
                             {9, 9, real_word(3.0e9f)},   {9, 6, real_word(nan)},      {16, 10, real_word(nan)},
                             {16, 11, real_word(3.0e9f)}, {16, 9, real_word(1.0e6f)},  {16, 7, real_word(-2.0f)}};
  // The coordinates list, read by %normal: record offset, record length,
  // atom count, the map grid's atom count as NaN or huge reals, and an
  // atom's species word whose code would overflow, or a negative part.
  const int atom_record = real_at(15, 6) + 1;  // word of the first atom's species
  for (const Case& c : std::vector<Case>{{15, 6, real_word(3.0e9f)},
                                         {15, 7, real_word(1.0e30f)},
                                         {15, 8, real_word(nan)},
                                         {15, 9, real_word(3.0e9f)},
                                         {15, 10, real_word(nan)},
                                         {15, atom_record, 2000000000},
                                         {15, atom_record + 2, -5}})
    cases.push_back({c.list, c.word, c.value, kNormalJob});
  // The E values of the reflections list, read by %phase.
  const int e_word = real_at(7, 10) + 2;  // w2 of the first reflection record
  const std::string phase = "%job p\n%structure quartz\n%nowindow\n%phase\n%end\n";
  for (float e : {nan, 1.0e32f, 3.0e11f, -1.0e9f}) cases.push_back({7, e_word, real_word(e), phase});
  cases.push_back({7, e_word + real_at(7, 7), real_word(nan), phase});
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    std::memcpy(bad.data() + (start_of(c.list) + static_cast<std::size_t>(c.word) - 1) * 4, &c.value, 4);
    RunOptions next;
    next.binary_files["quartz.bin"] = bad;
    const JobRun r = run_job(c.job, next);
    const std::string what = "list " + std::to_string(c.list) + " word " + std::to_string(c.word) + " value " +
                             std::to_string(c.value);
    EXPECT_EQ(r.exit_status, 1) << what << "\n" << r.listing_text();
    EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error") << what;
    const std::string number = std::string(c.list < 10 ? " " : "") + std::to_string(c.list);
    // Reported as the fetch does ("corrupted" and the absent-list text) or
    // by the loader's check, which names the list.
    const std::string named = " The list" + std::string(c.list < 10 ? "  " : " ") + std::to_string(c.list) + " (";
    EXPECT_TRUE(r.listing_has(" requested list  " + number + " has been corrupted") &&
                (r.has_message("(list " + number + ")") || r.has_message(named)))
        << what << "\n" << r.listing_text();
    EXPECT_LE(r.file_bytes("quartz.bin").size(), good.size()) << what;
  }
}

// One outcome: for every way a run can end, the listing's last line, the
// console's end line and the exit status agree.
TEST(RunOutcome, ListingConsoleAndExitStatusAgree) {
  const JobRun made = run_job("%job t\n%structure s\n%nowindow\n%end\n");
  ASSERT_EQ(made.exit_status, 0);
  std::vector<std::uint8_t> damaged_directory = made.file_bytes("s.bin");
  damaged_directory[1650 * 4] ^= 0x5a;  // entry 0's check value
  std::vector<std::uint8_t> marked = made.file_bytes("s.bin");
  const std::int32_t mark = 20007;  // "list 7 being written"
  std::memcpy(marked.data() + 1608 * 4, &mark, 4);

  struct Case {
    std::string what;
    std::string job;
    RunOptions options;
    int exit_status;
    std::string says;  // a message or console text the run gives
    bool listing_written = true;
  };
  const std::string plain = "%job t\n%structure s\n%nowindow\n%end\n";
  std::vector<Case> cases;
  cases.push_back({"clean job", plain, {}, 0, ""});
  cases.push_back({"failed stage", "%job t\n%structure s\n%nowindow\n%rietveld\n%end\n", {}, 1,
                   "the Rietveld stage needs the %data stage first"});
  cases.push_back({"card-reader error", "%job t\n%structure s\n%nowindow\n%data\nrang 5 60 0.02\n", {}, 1,
                   "No   %end or %continue   command specified!"});
  {
    RunOptions o;
    o.binary_files["s.bin"] = damaged_directory;
    cases.push_back({"damaged directory", plain, o, 1, "The binary structure file has been corrupted"});
  }
  {
    RunOptions o;
    o.binary_files["s.bin"] = marked;
    cases.push_back({"store list damaged", plain, o, 1, "is damaged: the run that wrote it did not finish"});
  }
  {
    RunOptions o = quartz_options();
    o.env["PULX_TEST_DISC_FULL"] = "quartz.bin:40000";
    cases.push_back({"disc full under the store", kQuartzJob, o, 1,
                     "the file quartz.bin could not be written (No space left on device)"});
  }
  {
    RunOptions o = quartz_options();
    o.env["PULX_TEST_DISC_FULL"] = "job.out:3000";
    cases.push_back({"disc full under the listing", kQuartzJob, o, 1,
                     "the file job.out could not be written (No space left on device)", false});
  }
  {
    RunOptions o = quartz_options();
    o.env["PULX_TEST_STOP_AT_COMMAND"] = "5";
    cases.push_back({"stop code", kQuartzJob, o, 2, "STOP 9999: the test stops the run here"});
  }
  for (const Case& c : cases) {
    const JobRun r = run_job(c.job, c.options);
    EXPECT_EQ(r.exit_status, c.exit_status) << c.what << "\n" << r.listing_text() << r.console;
    const bool ok = c.exit_status == 0;
    std::string console_end;
    for (const auto& l : r.console_lines)
      if (l.find("Pulvixan ends") != std::string::npos) console_end = l;
    EXPECT_EQ(console_end, ok ? "    Pulvixan ends ok      " : "    Pulvixan ends in error: check output file or Pulvixan.log !!!")
        << c.what << "\n" << r.console;
    if (c.listing_written) {
      EXPECT_EQ(r.last_listing_line(), ok ? "  Pulvixan ends ok      " : "  Pulvixan ends in error") << c.what;
    } else {
      bool logged = false;
      for (const auto& l : r.log) logged |= l.find(c.says) != std::string::npos;
      EXPECT_TRUE(logged) << c.what << ": the log keeps the message";
    }
    if (!c.says.empty()) {
      EXPECT_TRUE(r.has_message(c.says) || r.console.find(c.says) != std::string::npos ||
                  r.find_listing(c.says) >= 0)
          << c.what << "\n" << r.listing_text() << r.console;
    }
  }
}

}  // namespace
}  // namespace pulx
