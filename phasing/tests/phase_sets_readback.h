// Helpers of the %phase job tests and the benchmark: a project store
// written from a known structure, the sets of phases that a job left in
// it read back in-process, and the phase error of a set at the best
// origin the space group allows.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "normal/testkit/structure_fixture.h"
#include "store/disc_routines.h"
#include "normal/testkit/scratch_store.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/store_file.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx::testing {

namespace fs = std::filesystem;

// The bytes of a store written from fixture `name` of normal/tests/fixtures
// (or from the fixture file `name` when it holds a folder);
// `reference` puts the reference phases into the reflections list.
inline std::vector<std::uint8_t> phase_fixture_store(const std::string& name, bool reference, std::string& error) {
  testkit::StructureFixture fx;
  const std::string file =
      name.find('/') != std::string::npos ? name : std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/" + name;
  if (!testkit::read_structure_fixture(file, fx, error)) return {};
  const fs::path path = fs::temp_directory_path() / ("pulx_phase_fixture_" + std::to_string(::getpid()) + ".bin");
  testkit::FixtureStoreOptions options;
  options.reference = reference;
  if (!testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", options, error))
    return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

// The structure's phases by canonical index (valid after phase_fixture_store).
inline std::map<std::tuple<int, int, int>, int> fixture_phases() {
  std::map<std::tuple<int, int, int>, int> m;
  for (const testkit::StoredReflection& r : testkit::stored_fixture_reflections()) m[{r.h, r.k, r.l}] = r.phase;
  return m;
}

// A store opened in-process in a scratch folder with its own listing.
class ScratchStore {
 public:
  ScratchStore(const std::vector<std::uint8_t>& bytes, const std::string& tag) {
    dir_ = fs::temp_directory_path() / ("pulx_phase_readback_" + std::to_string(::getpid()) + "_" + tag);
    testkit::write_scratch_store(dir_, "store.bin", bytes);
    testkit::reset_store_blocks();
    testkit::open_scratch_listing(dir_);
    int created = 0;
    ok_ = open_project_store((dir_ / "store.bin").string(), 0, created) == 0 && created == 0;
  }
  ~ScratchStore() {
    close_structure_file();
    io::close_all_units();
    fs::remove_all(dir_);
  }
  bool ok() const { return ok_; }
  fs::path dir() const { return dir_; }

 private:
  fs::path dir_;
  bool ok_ = false;
};

// The ranked sets of list 16 and the indices of the phasing reflections.
struct PhaseSets {
  int nr = 0;
  std::vector<std::array<int, 3>> hkl;      // reflections 1..NR
  std::vector<float> e;                      // their E
  std::vector<float> cfom;                   // in rank order
  std::vector<int> slot;                     // set numbers in rank order
  std::vector<std::vector<int>> phases;      // by rank
  std::vector<std::vector<float>> weights;   // by rank
  std::vector<std::array<float, 11>> descriptors;  // by rank
  std::vector<std::int32_t> words;           // every phase word of the ranked sets, for comparisons
};

inline bool read_phase_sets_back(PhaseSets& s, std::string& error) {
  s = PhaseSets{};
  if (!store_entry(16).present()) {
    error = "no sets of phases list";
    return false;
  }
  std::vector<std::int32_t> a(400), b(400);
  int n = 0;
  if (load_phase_sets(a, b, n) != 0) {
    error = "list 16 cannot be read";
    return false;
  }
  int nrefl = 0, nref = 0, nzro = 0, pt = 0;
  std::int32_t seed = 0;
  if (open_reflection_list(nrefl, nref, nzro, pt, seed) != 0) {
    error = "list 7 cannot be read";
    return false;
  }
  s.nr = listcur.phase_sets.phases;
  for (int i = 0; i < s.nr; ++i) {
    ReflRecord r{};
    if (next_reflection(r) != 0) break;
    s.hkl.push_back({r.h, r.k, r.l});
    s.e.push_back(std::bit_cast<float>(r.w2));
  }
  for (int i = 0; i < n; ++i) {
    s.cfom.push_back(std::bit_cast<float>(a[static_cast<std::size_t>(i)]));
    s.slot.push_back(b[static_cast<std::size_t>(i)]);
    std::vector<std::int32_t> desc(11);
    std::vector<float> w(static_cast<std::size_t>(s.nr));
    std::vector<std::int32_t> codes(static_cast<std::size_t>(s.nr));
    if (get_phase_set(b[static_cast<std::size_t>(i)], desc, w, codes) != 0) {
      error = "set " + std::to_string(b[static_cast<std::size_t>(i)]) + " cannot be read";
      return false;
    }
    std::array<float, 11> d{};
    for (int k = 0; k < 11; ++k) d[static_cast<std::size_t>(k)] = std::bit_cast<float>(desc[static_cast<std::size_t>(k)]);
    s.descriptors.push_back(d);
    s.phases.emplace_back(codes.begin(), codes.end());
    s.weights.push_back(w);
    for (int k = 0; k < s.nr; ++k)
      s.words.push_back(pack_phase_word(w[static_cast<std::size_t>(k)], codes[static_cast<std::size_t>(k)]));
  }
  return true;
}

// Mean phase error (degrees) of a set against reference phases, at the
// best of the origins (0 or 1/2 along each axis) and, when `acentric`,
// the better enantiomorph; over the reflections with a phase.  n out: the
// reflections compared.
// The reference phase of h seen from origin o (bits: x, y, z shifted by
// 1/2) and, with hand 1, the other enantiomorph.
inline int shifted_reference(int phase, int h, int k, int l, int o, int hand) {
  const int p = phase - 180 * (h * (o & 1) + k * ((o >> 1) & 1) + l * ((o >> 2) & 1));
  return hand == 1 ? -p : p;
}

inline double best_origin_error(const PhaseSets& s, int rank, const std::map<std::tuple<int, int, int>, int>& ref,
                                bool acentric, int& n, int* origin = nullptr, int* enantiomorph = nullptr) {
  double best = 1e9;
  n = 0;
  for (int o = 0; o < 8; ++o) {
    const int ox = o & 1, oy = (o >> 1) & 1, oz = (o >> 2) & 1;
    for (int hand = 0; hand < (acentric ? 2 : 1); ++hand) {
      double sum = 0.0;
      int count = 0;
      for (int r = 0; r < s.nr; ++r) {
        const int t = s.phases[static_cast<std::size_t>(rank)][static_cast<std::size_t>(r)];
        if (t == 0) continue;
        const auto& h = s.hkl[static_cast<std::size_t>(r)];
        const auto it = ref.find({h[0], h[1], h[2]});
        if (it == ref.end()) continue;
        // The reference phase seen from the shifted origin.
        int p = it->second - 180 * (h[0] * ox + h[1] * oy + h[2] * oz);
        if (hand == 1) p = -p;
        int d = std::abs(t - p) % 360;
        if (d > 180) d = 360 - d;
        sum += d;
        ++count;
      }
      if (count > 0 && sum / count < best) {
        best = sum / count;
        n = count;
        if (origin) *origin = o;
        if (enantiomorph) *enantiomorph = hand;
      }
    }
  }
  return best;
}

// The fraction of wrong signs among the phased reflections of the set at
// `rank` with E above 1.5, against `reference`, at the best of the eight
// origins (shifts of 1/2 along the axes).  1 when none can be compared.
inline double wrong_sign_fraction(const PhaseSets& sets, std::size_t rank,
                                  const std::map<std::tuple<int, int, int>, int>& reference) {
  double best = 1.0;
  for (int o = 0; o < 8; ++o) {
    int wrong = 0, n = 0;
    for (int i = 0; i < sets.nr; ++i) {
      const int t = sets.phases[rank][static_cast<std::size_t>(i)];
      if (t == 0 || sets.e[static_cast<std::size_t>(i)] <= 1.5f) continue;
      const auto& h = sets.hkl[static_cast<std::size_t>(i)];
      const auto it = reference.find({h[0], h[1], h[2]});
      if (it == reference.end()) continue;
      const int p = it->second + 180 * (h[0] * (o & 1) + h[1] * ((o >> 1) & 1) + h[2] * ((o >> 2) & 1));
      ++n;
      if (std::abs(((t - p) % 360 + 360) % 360 - 180) > 90) continue;  // same sign
      ++wrong;
    }
    if (n > 0) best = std::min(best, static_cast<double>(wrong) / n);
  }
  return best;
}

#ifdef PULX_SOURCE_DIR
// The phases of the published PbSO4 structure by h k l
// (phasing/tests/data/pbso4_reference_phases.txt, made by
// tools/oracles/pbso4_reference_phases.py); empty when the file is absent.
inline std::map<std::tuple<int, int, int>, int> pbso4_reference_phases() {
  std::map<std::tuple<int, int, int>, int> reference;
  std::ifstream in(std::filesystem::path(PULX_SOURCE_DIR) / "phasing" / "tests" / "data" / "pbso4_reference_phases.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int h = 0, k = 0, l = 0, phase = 0;
    double modulus = 0.0;
    f >> h >> k >> l >> modulus >> phase;
    reference[{h, k, l}] = phase;
  }
  return reference;
}
#endif

}  // namespace pulx::testing
