#include "fourier/tests/f0_pattern_fixture.h"

#include <unistd.h>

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

// Reference phases by the program's indices: F0's exact store (the
// fixture's reflections put in canonical form) gives them.
bool reference_phases(std::map<std::tuple<int, int, int>, int>& phases, std::string& error) {
  testkit::StructureFixture fx;
  if (!testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt",
                                       fx, error))
    return false;
  const fs::path path = fs::temp_directory_path() / ("pulx_f0_phases_" + std::to_string(::getpid()) + ".bin");
  const bool ok = testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", {}, error);
  fs::remove(path);
  if (!ok) return false;
  for (const testkit::StoredReflection& r : testkit::stored_fixture_reflections()) phases[{r.h, r.k, r.l}] = r.phase;
  return true;
}

}  // namespace

bool f0_pattern_store(std::vector<std::uint8_t>& store, std::string& error, const PhaseSetsFixture& sets) {
  static std::mutex guard;
  static std::vector<std::uint8_t> normalised;
  static std::map<std::tuple<int, int, int>, int> phases;
  {
    std::lock_guard<std::mutex> lock(guard);
    if (normalised.empty()) {
      const fs::path pattern = fs::path(PULX_SOURCE_DIR) / "fourier/tests/data/f0_pattern.dat";
      if (!fs::exists(pattern)) {
        error = "the F0 pattern is missing: " + pattern.string();
        return false;
      }
      const std::string job =
          testkit::pattern_job_start("f0", kF0PatternDirectives, pattern) + "%extraction\n%normal\n%end\n";
      const testkit::JobRun run = testkit::run_job(job);
      if (run.exit_status != 0 || !run.wrote("f0.bin")) {
        error = "%data, %extraction and %normal on the F0 pattern failed:\n" + run.listing_text();
        return false;
      }
      std::map<std::tuple<int, int, int>, int> p;
      if (!reference_phases(p, error)) return false;
      phases = std::move(p);
      normalised = run.file_bytes("f0.bin");
    }
    store = normalised;
  }
  return add_phase_sets(store, phases, sets, error);
}

}  // namespace pulx::fouriertest
