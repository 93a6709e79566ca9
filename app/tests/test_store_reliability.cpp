// The project store under interruption, damage and concurrent jobs, and
// the one outcome of a run, end to end: the built program on jobs in fresh
// folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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

}  // namespace
}  // namespace pulx
