// The exact-data campaign of the %phase stage, run by hand (not a test):
//
//   build/phasing/phase_campaign FOLDER [tag ...] [--modes default,rand] [--jobs N]
//
// FOLDER holds the fixtures of tools/oracles/phase_campaign_fixtures.py
// (<tag>_<n>.txt with <tag>_<n>.txt.origins).  Every fixture goes through
// %normal and %invariants once, then %phase in each mode (the defaults:
// magic integers; "rand": random starting phases), all run by the built
// program.  For every run the first-ranked set of list 16 is compared with
// the structure at the best permitted origin and hand; it is right when
// its mean phase error is below 30 degrees (centrosymmetric group) or 45
// (otherwise).  One line per run, then the count of right runs per group.
#include <algorithm>
#include <filesystem>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "normal/testkit/structure_fixture.h"
#include "phasing/tests/campaign_origins.h"
#include "phasing/tests/phase_sets_readback.h"

namespace fs = std::filesystem;
using namespace pulx;
using namespace pulx::testing;

namespace {

struct Fixture {
  std::string tag, name, path;
  bool centric = false;
  std::vector<std::uint8_t> store;
  std::map<std::tuple<int, int, int>, int> reference;
  PermittedOrigins origins;
};

struct Mode {
  std::string name, lines;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: phase_campaign FOLDER [tag ...] [--modes default,rand] [--jobs N]\n";
    return 2;
  }
  const fs::path folder = argv[1];
  std::vector<std::string> tags;
  std::vector<Mode> modes{{"default", ""}, {"rand", "rand\n"}};
  int jobs = 6;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::stoi(argv[++i]));
    } else if (a == "--modes" && i + 1 < argc) {
      const std::string m = argv[++i];
      modes.clear();
      if (m.find("default") != std::string::npos) modes.push_back({"default", ""});
      if (m.find("rand") != std::string::npos) modes.push_back({"rand", "rand\n"});
    } else {
      tags.push_back(a);
    }
  }

  std::vector<Fixture> fixtures;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    const std::string name = p.stem().string();
    const std::string tag = name.substr(0, name.rfind('_'));
    if (!tags.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) continue;
    Fixture f;
    f.tag = tag;
    f.name = name;
    f.path = p.string();
    std::string error;
    testkit::StructureFixture fx;
    if (!testkit::read_structure_fixture(f.path, fx, error)) {
      std::cerr << name << ": " << error << "\n";
      continue;
    }
    f.centric = fx.centric != 0;
    f.store = phase_fixture_store(f.path, false, error);
    if (f.store.empty()) {
      std::cerr << name << ": " << error << "\n";
      continue;
    }
    f.reference = fixture_phases();
    if (!read_permitted_origins(f.path + ".origins", f.origins)) {
      std::cerr << name << ": no origins file\n";
      continue;
    }
    fixtures.push_back(std::move(f));
  }

  // %normal and %invariants once per fixture, then every mode; in parallel.
  struct Run {
    std::size_t fixture;
    std::size_t mode;
    testkit::JobRun run;
  };
  std::vector<Run> runs;
  {
    std::vector<std::future<std::vector<Run>>> work;
    std::size_t next = 0;
    auto one = [&](std::size_t i) {
      std::vector<Run> out;
      testkit::RunOptions o;
      o.binary_files["fx.bin"] = fixtures[i].store;
      testkit::JobRun prepared =
          testkit::run_job("%job campaign\n%structure fx\n%nowindow\n%normal\n%invariants\n%end\n", o);
      if (prepared.exit_status != 0) {
        out.push_back({i, 0, prepared});
        return out;
      }
      o.binary_files["fx.bin"] = prepared.file_bytes("fx.bin");
      for (std::size_t m = 0; m < modes.size(); ++m)
        out.push_back({i, m,
                       testkit::run_job("%job campaign\n%structure fx\n%nowindow\n%phase\n" + modes[m].lines + "%end\n",
                                        o)});
      return out;
    };
    while (next < fixtures.size() || !work.empty()) {
      while (next < fixtures.size() && static_cast<int>(work.size()) < jobs) work.push_back(std::async(std::launch::async, one, next++));
      std::vector<Run> got = work.front().get();
      work.erase(work.begin());
      for (Run& r : got) runs.push_back(std::move(r));
    }
  }

  std::map<std::string, std::map<std::string, std::pair<int, int>>> tally;  // tag -> mode -> (right, runs)
  std::cout << std::left << std::setw(12) << "structure" << std::setw(9) << "mode" << std::right << std::setw(5) << "NR"
            << std::setw(6) << "sets" << std::setw(8) << "cfom1" << std::setw(8) << "cfom2" << std::setw(9) << "error1"
            << std::setw(10) << "rightrank" << std::setw(9) << "best" << "\n";
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return std::tie(a.fixture, a.mode) < std::tie(b.fixture, b.mode);
  });
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Run& r = runs[k];
    const Fixture& f = fixtures[r.fixture];
    const std::string mode = modes[r.mode].name;
    auto& t = tally[f.tag][mode];
    ++t.second;
    std::cout << std::left << std::setw(12) << f.name << std::setw(9) << mode << std::right;
    if (r.run.exit_status != 0) {
      std::cout << "  run failed: " << r.run.last_listing_line() << "\n";
      continue;
    }
    ScratchStore store(r.run.file_bytes("fx.bin"), "campaign");
    PhaseSets sets;
    std::string error;
    if (!store.ok() || !read_phase_sets_back(sets, error) || sets.phases.empty()) {
      std::cout << "  no sets: " << error << "\n";
      continue;
    }
    const double limit = f.centric ? 30.0 : 45.0;
    const SetError first = permitted_origin_error(sets, 0, f.reference, f.origins);
    int right_rank = 0;
    double best = 1e9;
    for (std::size_t i = 0; i < sets.phases.size(); ++i) {
      const double e = permitted_origin_error(sets, static_cast<int>(i), f.reference, f.origins).error;
      if (e < limit && right_rank == 0) right_rank = static_cast<int>(i) + 1;
      best = std::min(best, e);
    }
    if (first.error < limit) ++t.first;
    std::cout << std::setw(5) << sets.nr << std::setw(6) << sets.phases.size() << std::fixed << std::setprecision(3)
              << std::setw(8) << sets.cfom[0] << std::setw(8) << (sets.cfom.size() > 1 ? sets.cfom[1] : 0.0f)
              << std::setprecision(1) << std::setw(9) << first.error << std::setw(10) << right_rank << std::setw(9)
              << best << (first.error < limit ? "" : "   WRONG") << "\n";
  }
  std::cout << "\nfirst-ranked set right, per group and mode\n";
  int right = 0, total = 0;
  for (const auto& [tag, m] : tally) {
    std::cout << std::left << std::setw(10) << tag << std::right;
    for (const auto& [mode, c] : m) {
      std::cout << "  " << mode << " " << c.first << "/" << c.second;
      right += c.first;
      total += c.second;
    }
    std::cout << "\n";
  }
  std::cout << "all: " << right << "/" << total << "\n";
  return 0;
}
