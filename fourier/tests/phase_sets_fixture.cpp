#include "fourier/tests/phase_sets_fixture.h"

#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>

#include "core/io_units.h"
#include "core/listing.h"
#include "normal/testkit/scratch_store.h"
#include "store/disc_routines.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/store_file.h"
#include "store/workspace.h"

namespace pulx::fouriertest {

namespace fs = std::filesystem;

bool add_phase_sets(std::vector<std::uint8_t>& bytes, const std::map<std::tuple<int, int, int>, int>& phases,
                    const PhaseSetsFixture& fx, std::string& error) {
  const fs::path dir = fs::temp_directory_path() / ("pulx_phase_sets_" + std::to_string(::getpid()));
  const fs::path store = testkit::write_scratch_store(dir, "store.bin", bytes);
  testkit::reset_store_blocks();
  testkit::open_scratch_listing(dir);
  int created = 0;
  bool ok = open_project_store(store.string(), 0, created) == 0 && created == 0;
  int nrefl = 0, w20 = 0, w21 = 0, pt = 0;
  std::int32_t value = 0;
  std::vector<std::tuple<int, int, int>> hkl;
  if (ok && open_reflection_list(nrefl, w20, w21, pt, value) == 0) {
    for (int i = 0; i < fx.nr && i < nrefl; ++i) {
      ReflRecord r{};
      if (next_reflection(r) != 0) break;
      hkl.emplace_back(r.h, r.k, r.l);
    }
  } else {
    ok = false;
  }
  if (!ok || static_cast<int>(hkl.size()) < fx.nr) {
    error = "the store has no reflections list with " + std::to_string(fx.nr) + " reflections";
  } else {
    invcount.nr = fx.nr;
    ok = create_phase_sets_list(fx.n_sets) == 0;
    std::uint32_t s = fx.seed;
    std::uint32_t flip = fx.seed ^ 0x5bd1e995u;
    int flipped = 0;
    std::vector<std::int32_t> a(static_cast<std::size_t>(fx.n_sets)), b(static_cast<std::size_t>(fx.n_sets));
    for (int k = 1; k <= fx.n_sets && ok; ++k) {
      std::vector<float> w(static_cast<std::size_t>(fx.nr), 1.0f);
      std::vector<std::int32_t> codes(static_cast<std::size_t>(fx.nr));
      for (int i = 0; i < fx.nr; ++i) {
        int p = 0;
        if (k == fx.reference_set) {
          const auto it = phases.find(hkl[static_cast<std::size_t>(i)]);
          if (it == phases.end()) {
            error = "no reference phase for a reflection";
            ok = false;
            break;
          }
          p = it->second;
          // A seeded share of set 1's signs flipped (0 by default).
          if (!fx.flip_list.empty()) {
            const auto [h, kk, l] = hkl[static_cast<std::size_t>(i)];
            for (const auto& f : fx.flip_list)
              if (f == std::make_tuple(h, kk, l) || f == std::make_tuple(-h, -kk, -l) ||
                  (fx.flip_monoclinic_b && (f == std::make_tuple(-h, kk, -l) || f == std::make_tuple(h, -kk, l)))) {
                p += 180;
                ++flipped;
                break;
              }
          } else if (fx.flip_fraction > 0.0f) {
            flip = flip * 1103515245u + 12345u;
            if (static_cast<float>((flip >> 8) & 0xffffu) / 65536.0f < fx.flip_fraction) p += 180, ++flipped;
          }
        } else {
          s = s * 1664525u + 1013904223u;
          p = (s >> 31) ? 180 : 360;
        }
        p %= 360;
        codes[static_cast<std::size_t>(i)] = p <= 0 ? p + 360 : p;
      }
      const float cfom = static_cast<std::size_t>(k) <= fx.cfom.size() ? fx.cfom[static_cast<std::size_t>(k - 1)]
                                                                        : 0.95f - 0.05f * static_cast<float>(k);
      std::vector<std::int32_t> desc(11, std::bit_cast<std::int32_t>(0.0f));
      const float d[5] = {1.0f + 0.01f * k, 0.5f, 0.25f, 0.75f, cfom};
      for (int i = 0; i < 5; ++i) desc[static_cast<std::size_t>(i)] = std::bit_cast<std::int32_t>(d[i]);
      ok = ok && put_phase_set(k, desc, w, codes) == 0;
      a[static_cast<std::size_t>(k - 1)] = std::bit_cast<std::int32_t>(cfom);
      b[static_cast<std::size_t>(k - 1)] = k;
    }
    ok = ok && put_phase_set_info(a, b, fx.n_sets) == 0;
    if (fx.flipped_out) *fx.flipped_out = flipped;
    if (!ok && error.empty()) error = "list 16 could not be written";
  }
  close_structure_file();
  io::close_all_units();
  if (ok) {
    std::ifstream in(store, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(dir);
  return ok;
}

}  // namespace pulx::fouriertest
