// The exact-data campaign of the %phase stage, run by hand (not a test):
//
//   build/phasing/phase_campaign FOLDER [tag ...] [--modes default,rand] [--extra "line;line"]
//                                [--jobs N] [--show] [--invariants]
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
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "phasing/relation_records.h"
#include "store/phasing_lists.h"
#include "store/typed_lists.h"
#include "core/testkit/job_run.h"
#include "normal/testkit/structure_fixture.h"
#include "phasing/tests/campaign_origins.h"
#include "phasing/tests/phase_sets_readback.h"

namespace fs = std::filesystem;
using namespace pulx;
using namespace pulx::testing;

namespace {

// One structure as the campaign needs it: the store bytes its first job starts from, and the
// reference phases by index triple with the permitted origins, against which every resulting phase
// set is measured. `centric` picks the error limit, and `tag`, the name without its last
// underscore part, picks the row of the final tally.
struct Fixture {
  std::string tag, name, path;
  bool centric = false;
  std::vector<std::uint8_t> store;
  std::map<std::tuple<int, int, int>, int> reference;
  PermittedOrigins origins;
};

// `lines` is pasted as it stands between the %phase line and %end, so each directive in it has to
// end with its own newline; an empty string runs %phase with its defaults.
struct Mode {
  std::string name, lines;
};

// With --invariants: the mean cos of the invariant phases of triplet lists
// 8 (positive), 10 (negative) and 11 (enantiomorph-sensitive) computed with
// the structure's own phases (origin and hand do not change them).
void invariant_agreement(const PhaseSets& sets, const std::map<std::tuple<int, int, int>, int>& ref) {
  for (int type : {8, 10, 11}) {
    if (!store_entry(type).present()) continue;
    int n = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    // The first call passes an empty buffer and serves to get the count `n`, from which the buffer
    // is sized; the second call fills it. A list that fails either call is left out without a
    // message.
    if (read_invariant_list(-1, type, n, c1, c2, c3, c4, {}) != 0 || n <= 0) continue;
    int sw = 0, aw = 0;
    invariant_list_words(type, sw, aw);
    // `aw` words per triplet, with room for one record more than `n`.
    std::vector<std::int32_t> words(static_cast<std::size_t>(aw * n + aw), 0);
    if (read_invariant_list(0, type, n, c1, c2, c3, c4, words) != 0) continue;
    double sum = 0.0, sum_negative = 0.0;
    int used = 0, below = 0;
    // Gives the reference phase of the reflection numbered |r|, counting from 1, and drops the
    // sign of `r`; the sum below applies the signs of the second and third members. `ref.at`
    // throws when the reflection has no reference phase.
    auto phase_of = [&](int r) {
      const auto& h = sets.hkl[static_cast<std::size_t>(std::abs(r) - 1)];
      return ref.at({h[0], h[1], h[2]});
    };
    for (int i = 0; i < n; ++i) {
      int r1 = 0, s2r2 = 0, c = 0, ms3r3 = 0, g100 = 0, shift = 0;
      unpack_relation_word(words[static_cast<std::size_t>(aw * i)], r1, s2r2, c);
      unpack_relation_word(words[static_cast<std::size_t>(aw * i + 1)], ms3r3, g100, shift);
      bool ok = true;
      // This check has to come before `phase_of`: a zero would index in front of the first
      // reflection, and a number above `nr` would lie past the last phased one.
      for (int r : {r1, s2r2, ms3r3}) ok = ok && std::abs(r) >= 1 && std::abs(r) <= sets.nr;
      if (!ok) continue;
      // The shift counts steps of 15 degrees, 24 to a full turn. With phases 100, 40 and 290, the
      // second member negative and shift 2, phi = 100 - 40 + 290 + 30 = 380, whose cosine is that
      // of 20 degrees, 0.94. No reduction to one turn is needed, since only the cosine is used.
      const double phi = phase_of(r1) + (s2r2 < 0 ? -1 : 1) * phase_of(s2r2) + (ms3r3 < 0 ? -1 : 1) * phase_of(ms3r3) +
                         15.0 * shift;
      const double cs = std::cos(phi * M_PI / 180.0);
      sum += cs;
      if (cs < 0.0) ++below;
      ++used;
      (void)sum_negative;
    }
    std::cout << "    list " << type << ": " << used << " of " << n << " triplets, mean cos(phi) "
              << std::setprecision(3) << (used > 0 ? sum / used : 0.0) << ", " << below << " with cos < 0\n";
  }
  // Negative quartets (list 20): three words each.
  if (store_entry(20).present()) {
    int n = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    if (read_invariant_list(-1, 20, n, c1, c2, c3, c4, {}) == 0 && n > 0) {
      int sw = 0, aw = 0;
      invariant_list_words(20, sw, aw);
      std::vector<std::int32_t> words(static_cast<std::size_t>(aw * n + aw), 0);
      if (read_invariant_list(0, 20, n, c1, c2, c3, c4, words) == 0) {
        double sum = 0.0;
        int used = 0, below = 0;
        // Histograms beside the mean: the quartet phases in twelve bins of 30 degrees, and the
        // shifts in their 24 possible steps. They show whether the phases gather around one value
        // or a wrong shift spreads them, which a mean cosine near zero cannot tell apart.
        std::array<int, 12> bins{};
        std::array<int, 24> shifts{};
        int negative_first = 0;
        for (int i = 0; i < n; ++i) {
          int r1 = 0, r2 = 0, x1 = 0, r3 = 0, r4 = 0, x2 = 0, a3 = 0, value = 0, shift = 0;
          unpack_relation_word(words[static_cast<std::size_t>(aw * i)], r1, r2, x1);
          unpack_relation_word(words[static_cast<std::size_t>(aw * i + 1)], r3, r4, x2);
          unpack_relation_word(words[static_cast<std::size_t>(aw * i + 2)], a3, value, shift);
          bool ok = true;
          for (int r : {r1, r2, r3, r4}) ok = ok && std::abs(r) >= 1 && std::abs(r) <= sets.nr;
          if (!ok) continue;
          // Unlike `phase_of` for the triplets, this applies the sign itself: a negative number
          // means the reflection with negated indices, whose phase is the negative of the stored
          // one.
          auto ph = [&](int r) {
            const auto& h = sets.hkl[static_cast<std::size_t>(std::abs(r) - 1)];
            return (r < 0 ? -1 : 1) * ref.at({h[0], h[1], h[2]});
          };
          // The first reflection with its sign, as the others.
          const double phi = ph(r1) + ph(r2) + ph(r3) + ph(r4) + 15.0 * shift;
          if (r1 < 0) ++negative_first;
          const double cs = std::cos(phi * M_PI / 180.0);
          sum += cs;
          if (cs < 0.0) ++below;
          ++used;
          // The remainder of a negative number is negative in C++, so a turn is added and the
          // remainder taken again. For phi = -45: -45 + 360 = 315, and 315 / 30 gives bin 10. The
          // shift below is folded the same way, -3 becoming 21.
          ++bins[static_cast<std::size_t>(((static_cast<int>(std::lround(phi)) % 360 + 360) % 360) / 30)];
          ++shifts[static_cast<std::size_t>(((shift % 24) + 24) % 24)];
        }
        std::cout << "    list 20 phases by 30 deg:";
        for (int b : bins) std::cout << " " << b;
        std::cout << "\n    list 20 shifts (24ths):";
        for (int b : shifts) std::cout << " " << b;
        std::cout << "\n    list 20: first reflection negative in " << negative_first;
        std::cout << "\n    list 20: " << used << " of " << n << " quartets, mean cos(phi) " << std::setprecision(3)
                  << (used > 0 ? sum / used : 0.0) << ", " << below << " with cos < 0\n";
      }
    }
  }
}

}  // namespace

// Works in stages whose order matters: options, then loading the fixtures one after another, then
// the jobs in parallel, then scoring on this thread alone. A wrong phase set or a failed run shows
// only in the printed table; the exit status is still 0, and 2 is kept for a missing folder
// argument.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: phase_campaign FOLDER [tag ...] [--modes default,rand] [--extra \"line;line\"] [--jobs N] [--show]\n";
    return 2;
  }
  const fs::path folder = argv[1];
  std::vector<std::string> tags;
  std::vector<Mode> modes{{"default", ""}, {"rand", "rand\n"}};
  int jobs = 6;
  bool show = false, invariants = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--invariants") {
      invariants = true;
    } else if (a == "--show") {
      show = true;  // the figures-of-merit table of every run, with the error of each set
    } else if (a == "--jobs" && i + 1 < argc) {
      // At least one job: with zero, the loop further down would start nothing and then take the
      // front of an empty list.
      jobs = std::max(1, std::stoi(argv[++i]));
    } else if (a == "--extra" && i + 1 < argc) {
      // Directive lines added to every mode, "\n" written as ";".
      std::string extra = argv[++i];
      // "a;b" becomes two lines, and the newline added below closes the last one.
      for (char& ch : extra)
        if (ch == ';') ch = '\n';
      for (Mode& m : modes) m.lines += extra + "\n";
    } else if (a == "--modes" && i + 1 < argc) {
      const std::string m = argv[++i];
      // The list is rebuilt with fresh directive lines, so text from --extra reaches these modes
      // only when --extra comes after --modes on the command line.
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
  // Directory iteration has no defined order; sorting makes the fixture numbers, and with them the
  // rows of the table, the same from run to run.
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    const std::string name = p.stem().string();
    // Only the last underscore splits, so "a_b_2" has the tag "a_b"; a name without one is its own
    // tag.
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
    // `fixture_phases` takes no argument and so depends on what loading this file left behind. It
    // has to be called before the next file is loaded, which also means this loop cannot simply be
    // made parallel.
    f.reference = fixture_phases();
    // False both when the file cannot be opened and when it lists no shift; without a shift no
    // error could be computed.
    if (!read_permitted_origins(f.path + ".origins", f.origins)) {
      std::cerr << name << ": no origins file\n";
      continue;
    }
    fixtures.push_back(std::move(f));
  }

  // %normal and %invariants once per fixture, then every mode; in parallel.
  struct Run {
    // Indices into `fixtures` and `modes`, which must therefore not be reordered once the jobs
    // have started.
    std::size_t fixture;
    std::size_t mode;
    testkit::JobRun run;
  };
  std::vector<Run> runs;
  {
    std::vector<std::future<std::vector<Run>>> work;
    std::size_t next = 0;
    // Runs on a worker thread and only reads the shared `fixtures` and `modes`. The modes of one
    // fixture follow one another here, each given the store that %normal and %invariants produced.
    auto one = [&](std::size_t i) {
      std::vector<Run> out;
      testkit::RunOptions o;
      o.binary_files["fx.bin"] = fixtures[i].store;
      testkit::JobRun prepared =
          testkit::run_job("%job campaign\n%structure fx\n%nowindow\n%normal\n%invariants\n%end\n", o);
      if (prepared.exit_status != 0) {
        // The failed preparation stands as a single run under the first mode, so that the table
        // reports it.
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
    // Keeps at most `jobs` fixtures in progress and waits for the oldest. With two jobs and three
    // fixtures, 0 and 1 start together and 2 starts once 0 is collected, even if 1 finished
    // earlier. `get` also passes on an exception thrown in a worker.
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
    // Counted before any check, so a run that fails or yields no sets lowers the score instead of
    // vanishing from it.
    ++t.second;
    std::cout << std::left << std::setw(12) << f.name << std::setw(9) << mode << std::right;
    if (r.run.exit_status != 0) {
      std::cout << "  run failed: " << r.run.last_listing_line() << "\n";
      continue;
    }
    // Being set is enough, even to an empty value.
    if (std::getenv("PULX_CAMPAIGN_LISTING")) std::cout << r.run.listing_text();
    // The readers below are not handed this object; they work on the store it puts in place. It
    // must outlive them, and runs must be scored one at a time.
    ScratchStore store(r.run.file_bytes("fx.bin"), "campaign");
    PhaseSets sets;
    std::string error;
    if (!store.ok() || !read_phase_sets_back(sets, error) || sets.phases.empty()) {
      std::cout << "  no sets: " << error << "\n";
      continue;
    }
    if (invariants) invariant_agreement(sets, f.reference);
    // Where every difference is 0 or 180 degrees, a mean below 30 means that fewer than one
    // reflection in six is wrong.
    const double limit = f.centric ? 30.0 : 45.0;
    const SetError first = permitted_origin_error(sets, 0, f.reference, f.origins);
    int right_rank = 0;
    double best = 1e9;
    for (std::size_t i = 0; i < sets.phases.size(); ++i) {
      const double e = permitted_origin_error(sets, static_cast<int>(i), f.reference, f.origins).error;
      // The first rank, counted from 1, that meets the limit; 0 means none did. Errors of 70, 20
      // and 10 with limit 45 give right rank 2 and best 10. A set sharing no reflection with the
      // reference keeps the error 1e9 and cannot count as right.
      if (e < limit && right_rank == 0) right_rank = static_cast<int>(i) + 1;
      best = std::min(best, e);
      if (show) {
        const auto& x = sets.descriptors[i];
        std::cout << std::fixed << "    rank " << std::setw(2) << i + 1 << " trial " << std::setw(4) << std::setprecision(0) << x[9] << std::setprecision(3)
                  << " mabs " << x[0] << " alcomb " << x[1] << " pscomb " << x[2] << " cphase " << x[3]
                  << " cfom " << x[4] << " angle " << x[8] << std::setprecision(1) << "  error " << e << "\n";
      }
    }
    // Only the top-ranked set scores; a correct set further down shows in the rightrank and best
    // columns alone.
    if (first.error < limit) ++t.first;
    std::cout << std::setw(5) << sets.nr << std::setw(6) << sets.phases.size() << std::fixed << std::setprecision(3)
              << std::setw(8) << sets.cfom[0] << std::setw(8) << (sets.cfom.size() > 1 ? sets.cfom[1] : 0.0f)
              << std::setprecision(1) << std::setw(9) << first.error << std::setw(10) << right_rank << std::setw(9)
              << best << (first.error < limit ? "" : "   WRONG") << "\n";
  }
  std::cout << "\nfirst-ranked set right, per group and mode\n";
  // Totals over all groups and modes together, so one fixture counts once for each of its runs.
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
