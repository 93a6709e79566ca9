/*
 * Supplies tests with the bytes of a store made by running the program's own stages on a simulated
 * powder pattern. pattern_store does the work for both public functions: it takes exact phases
 * from the fixture, runs the job once for each variant, keeps the result in static storage, and
 * adds the requested phase sets to the caller's copy. The reference variant differs in that the
 * job also reads a file of calculated amplitudes and phases.
 */
#include "fourier/tests/f0_pattern_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

#include "core/testkit/job_run.h"
#include "normal/testkit/structure_fixture.h"

namespace pulx::fouriertest {

namespace fs = std::filesystem;

const char* const kF0PatternDirectives =
    "cell 7.63 17.209 7.371 90 115.52 90\nspac p 21/c\ncont c 36 n 4 o 12\nwave 1.5406\nrang 5 100 0.02\n";

namespace {

// F0's reflections in the program's canonical indices with their |F| and
// phases: F0's exact store (the fixture's reflections put in canonical
// form) gives them.
bool exact_reflections(std::vector<testkit::StoredReflection>& out, std::string& error) {
  // The store file itself is not needed: writing it leaves the canonical reflections for
  // stored_fixture_reflections to return, so the file is removed whether or not the write
  // succeeded. The process number in its name keeps test processes running side by side apart.
  testkit::StructureFixture fx;
  if (!testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt",
                                       fx, error))
    return false;
  const fs::path path = fs::temp_directory_path() / ("pulx_f0_phases_" + std::to_string(::getpid()) + ".bin");
  const bool ok = testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", {}, error);
  fs::remove(path);
  if (!ok) return false;
  out = testkit::stored_fixture_reflections();
  return true;
}

}  // namespace

namespace {

// The calculated |F| and phases in the layout of %data's "know" file
// (3I4, 8X, 2F8.2), in the indices the reflection generator gives.
std::string reference_fcalc_file(const std::vector<testkit::StoredReflection>& refl) {
  std::string out;
  // A line takes 37 characters with its line end while the numbers fit their columns: 12 for the
  // indices, 8 blanks and two fields of 8.
  char line[64];
  for (const testkit::StoredReflection& r : refl) {
    // The empty string printed with width 8 makes the eight blank columns; the phase is converted
    // because the format expects a floating-point value.
    std::snprintf(line, sizeof line, "%4d%4d%4d%8s%8.2f%8.2f\n", r.h, r.k, r.l, "", r.f, static_cast<double>(r.phase));
    out += line;
  }
  return out;
}

bool pattern_store(bool reference, std::vector<std::uint8_t>& store, std::string& error, const PhaseSetsFixture& sets) {
  static std::mutex guard;
  static std::vector<std::uint8_t> normalised[2];
  static std::map<std::tuple<int, int, int>, int> phases;
  static std::vector<testkit::StoredReflection> exact;
  {
    // Held through the job run too, so a second thread waits for the first result instead of
    // starting the same job.
    std::lock_guard<std::mutex> lock(guard);
    if (exact.empty()) {
      if (!exact_reflections(exact, error)) return false;
      // Keyed by indices, so that add_phase_sets can look up the phase of a reflection whatever
      // the order of its list.
      for (const testkit::StoredReflection& r : exact) phases[{r.h, r.k, r.l}] = r.phase;
    }
    std::vector<std::uint8_t>& kept = normalised[reference ? 1 : 0];
    // Filled only after a successful run, so a failed job is tried again at the next call. The two
    // variants have separate places, 0 without and 1 with the reference.
    if (kept.empty()) {
      const fs::path pattern = fs::path(PULX_SOURCE_DIR) / "fourier/tests/data/f0_pattern.dat";
      if (!fs::exists(pattern)) {
        error = "the F0 pattern is missing: " + pattern.string();
        return false;
      }
      testkit::RunOptions o;
      std::string directives = kF0PatternDirectives;
      if (reference) {
        o.files["f0.fc"] = reference_fcalc_file(exact);
        directives += "know f0.fc\n";
      }
      const std::string job =
          testkit::pattern_job_start("f0", directives, pattern) + "%extraction\n%normal\n%end\n";
      const testkit::JobRun run = testkit::run_job(job, o);
      // Both tests are needed: the job must end well and must also have written its store.
      if (run.exit_status != 0 || !run.wrote("f0.bin")) {
        error = "%data, %extraction and %normal on the F0 pattern failed:\n" + run.listing_text();
        return false;
      }
      kept = run.file_bytes("f0.bin");
    }
    // The caller gets a copy, so the phase sets added to it never reach the kept bytes.
    store = kept;
  }
  // Runs outside the lock: phases is complete by now and is not filled again, and store belongs to
  // the caller.
  return add_phase_sets(store, phases, sets, error);
}

}  // namespace

bool f0_pattern_store(std::vector<std::uint8_t>& store, std::string& error, const PhaseSetsFixture& sets) {
  return pattern_store(false, store, error, sets);
}

bool f0_pattern_reference_store(std::vector<std::uint8_t>& store, std::string& error, const PhaseSetsFixture& sets) {
  return pattern_store(true, store, error, sets);
}

}  // namespace pulx::fouriertest
