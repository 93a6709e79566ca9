#include "extraction/profile_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/parallel_chunks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/profile_functions.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
// Table entries below which a thread is not worth starting.
constexpr int kMinChunkEntries = 500;

// Everything the table is computed from.
struct TableInputs {
  int r1 = 0, r2 = -1, p1 = 0, p2 = -1, code = 0;
  // Asymmetry, the six profile parameters (the shape law), first and last
  // 2-theta and step of the pattern.
  std::array<float, 10> words{};
  std::vector<ProfileRow> rows;
  std::vector<float> tth, tth_corr;
};

struct TableCache {
  bool valid = false;
  TableInputs inputs;  // those the table was built from
  TableInputs now;     // those in hand (storage kept between calls)
  ProfileTable table;
};

TableCache& cache() {
  static TableCache c;
  return c;
}

template <class T>
bool same_words(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The inputs in hand, in `in` (its storage reused).
void current_inputs(int r1, int r2, int p1, int p2, TableInputs& in) {
  const ExtrLink& L = extrlink;
  in.r1 = r1;
  in.r2 = r2;
  in.p1 = p1;
  in.p2 = p2;
  in.code = profcode.code;
  in.words[0] = extrset.asymmetry;
  for (int j = 1; j <= 6; ++j) in.words[static_cast<std::size_t>(j)] = profpar.p[static_cast<std::size_t>(j)];
  in.words[7] = L.first_tth();
  in.words[8] = L.last_tth();
  in.words[9] = L.step();
  in.rows.clear();
  in.tth.clear();
  for (int r = r1; r <= r2; ++r) {
    in.rows.push_back(profile_constants.c[static_cast<std::size_t>(r)]);
    in.tth.push_back(L.refl_tth(r));
  }
  in.tth_corr.clear();
  for (int pt = p1; pt <= p2; ++pt) in.tth_corr.push_back(L.tth_corr(pt));
}

bool same_inputs(const TableInputs& a, const TableInputs& b) {
  return a.r1 == b.r1 && a.r2 == b.r2 && a.p1 == b.p1 && a.p2 == b.p2 && a.code == b.code &&
         std::memcmp(a.words.data(), b.words.data(), sizeof(a.words)) == 0 && same_words(a.rows, b.rows) &&
         same_words(a.tth, b.tth) && same_words(a.tth_corr, b.tth_corr);
}

void build(int r1, int r2, int p1, int p2, ProfileTable& table) {
  const ExtrLink& L = extrlink;
  const int code = profcode.code;
  const double s = extrset.asymmetry;
  const bool shape_kernels = code == kPearsonVII || code == kGaussian || code == kPseudoVoigt;
  const bool asym_kernels = code == kPearsonVII;
  table.r1 = r1;
  table.window.assign(static_cast<std::size_t>(std::max(0, r2 - r1 + 1)), {});
  // The windows first, so that each array is allocated once at its size.
  std::size_t n = 0;
  for (int r = r1; r <= r2; ++r) {
    ProfileTable::Window& w = table.window[static_cast<std::size_t>(r - r1)];
    profile_window(L.refl_tth(r), profile_constants.c[static_cast<std::size_t>(r)][4], p1, p2, w.q1, w.q2);
    w.offset = n;
    n += static_cast<std::size_t>(w.q2 - w.q1 + 1);
  }
  table.value.resize(n);
  table.kernel.resize(shape_kernels ? n : 0);
  table.asym_kernel.resize(asym_kernels ? n : 0);
  // Each reflection's entries are its own: the reflections are shared
  // out among a few threads with the same bits as taken one by one.
  const int per_refl = r2 >= r1 ? static_cast<int>(n / static_cast<std::size_t>(r2 - r1 + 1)) + 1 : 1;
  parallel_chunks(r1, r2, std::max(1, kMinChunkEntries / per_refl), [&](int a1, int a2) {
    for (int r = a1; r <= a2; ++r) {
      const ProfileRow& row = profile_constants.c[static_cast<std::size_t>(r)];
      const double tth = L.refl_tth(r);
      const double tan_theta = std::tan(0.5 * tth * kRad);
      const double eta = code == kPseudoVoigt ? shape_value(code, profpar.p.data(), tth) : 0.0;
      const ProfileTable::Window& w = table.window[static_cast<std::size_t>(r - r1)];
      std::size_t i = w.offset;
      for (int pt = w.q1; pt <= w.q2; ++pt, ++i) {
        const double delta = L.tth_corr(pt) - tth;
        const double k = shape_kernel(code, row, delta);
        const double a = asym_kernels ? asymmetry_kernel(code, row, delta) : 0.0;
        if (shape_kernels) table.kernel[i] = k;
        if (asym_kernels) table.asym_kernel[i] = a;
        table.value[i] = static_cast<float>(reflection_profile_from(code, row, delta, s, tan_theta, eta, k, a));
      }
    }
  });
}

}  // namespace

const ProfileTable& profile_table(int r1, int r2, int p1, int p2) {
  TableCache& c = cache();
  current_inputs(r1, r2, p1, p2, c.now);
  if (c.valid && same_inputs(c.now, c.inputs)) return c.table;
  c.valid = false;
  build(r1, r2, p1, p2, c.table);
  std::swap(c.inputs, c.now);
  c.valid = true;
  return c.table;
}

void release_profile_table() {
  TableCache& c = cache();
  c.valid = false;
  c.inputs = TableInputs{};
  c.now = TableInputs{};
  c.table = ProfileTable{};
}

}  // namespace pulx
