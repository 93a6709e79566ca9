#include "dspace/search/chi_minimisation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/interface_services.h"
#include "core/listing.h"
#include "dspace/annealing_state.h"
#include "dspace/cheshire_cell.h"
#include "dspace/crystal_geometry.h"
#include "dspace/figure_of_merit.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/internal_annealing.h"
#include "dspace/search/internal_description.h"
#include "dspace/search/rigid_body_rotations.h"
#include "fourier/reference_comparison.h"
#include "model/structure_model.h"
#include "store/atom_model.h"

namespace pulx {

Multiplets multiplets;
LinkPairs linkpairs;

namespace {

constexpr std::int32_t kStartSeed = 67543;
constexpr int kOrientTrials = 1000;
constexpr float kNoBest = 9999.0f;
constexpr float kCoupleLow = 0.5f, kCoupleHigh = 2.0f;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// The link mode's one order: set by chimin for its own call only.
int link_mode_size = 0;

// The centred Cartesian positions of the combined model (1..ntotal) and
// the map multiplet's atoms as the images that superpose_multiplets used.
std::vector<std::array<float, 3>> centred;
std::array<std::array<float, 3>, kMultipletSlots + 1> map_centred{};

int imported_count() { return std::clamp(static_cast<int>(natom()), 0, kMaxAtoms); }

const float* xyz(int i) { return atomlist.coord[uz(i)].data(); }

// The shortest distance (A) of two fractional positions over the lattice
// translations, each axis taken within one cell.
float couple_distance(const float* a, const float* b) {
  float d[3], e[3];
  for (int k = 0; k < 3; ++k) {
    d[k] = a[k] - b[k];
    d[k] -= std::trunc(d[k]);
    e[k] = d[k] > 0.0f ? d[k] - 1.0f : d[k] + 1.0f;
  }
  float best = 1.0e30f;
  for (int c = 0; c < 8; ++c) {
    const float v[3] = {(c & 1) ? e[0] : d[0], (c & 2) ? e[1] : d[1], (c & 4) ? e[2] : d[2]};
    float w[3];
    matrix_times_vector(orthmat.m.data(), v, w);
    best = std::min(best, w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  }
  return std::sqrt(best);
}

// The image of `x` (fractional) nearest to `ref` over the lattice.
void nearest_image(const float* ref, const float* x, float* out) {
  for (int k = 0; k < 3; ++k) out[k] = x[k] - std::nearbyint(x[k] - ref[k]);
}

bool add_pair(int& count, std::array<std::array<int, 2>, kMaxCouples + 1>& table, int a, int b, bool& cut) {
  if (count >= kMaxCouples) {
    cut = true;
    return false;
  }
  ++count;
  table[uz(count)] = {a, b};
  return true;
}

void cut_note(bool cut, const char* what) {
  if (cut) listing_line(std::string(" Only the first 100 ") + what + " are used");
}

void distance_couples(bool map) {
  const int n = imported_count();
  const int first = map ? n + 1 : 1, last = map ? modelcounts.ntotal : n;
  const int shift = map ? n : 0;
  int& count = map ? couples.map_count : couples.model_count;
  auto& table = map ? couples.map : couples.model;
  count = 0;
  bool cut = false;
  for (int i = first; i <= last; ++i)
    for (int j = i + 1; j <= last; ++j) {
      const float d = couple_distance(xyz(i), xyz(j));
      if (d >= kCoupleLow && d <= kCoupleHigh) add_pair(count, table, i - shift, j - shift, cut);
    }
  listing_line(map ? " WARNING: no bounds found in the map" : " WARNING: no bounds found in the model");
  listing_line(map ? " considered couples in the map:" : " considered couples:");
  for (int c = 1; c <= count; ++c)
    listing_line(map ? ff::i(c, 4) + ")" + ff::i(table[uz(c)][0], 4) + ff::i(table[uz(c)][1], 4)
                     : ff::i(c, 4) + ff::i(table[uz(c)][0], 4) + ff::i(table[uz(c)][1], 4));
  cut_note(cut, "couples");
}

void build_side_multiplets(int size, const std::array<std::array<int, 2>, kMaxCouples + 1>& couple, int ncouple,
                           MultipletSide& side) {
  side.count[uz(size)] = 0;
  bool cut = false;
  auto add = [&](std::array<int, 4> atoms, int kind) {
    int& c = side.count[uz(size)];
    if (c >= kMaxMultiplets) {
      cut = true;
      return;
    }
    ++c;
    for (int p = 0; p < size; ++p) side.atom[uz(size)][uz(c)][uz(p + 1)] = atoms[uz(p)];
    side.kind[uz(size)][uz(c)] = kind;
  };
  if (size == 3) {
    for (int c1 = 1; c1 <= ncouple; ++c1)
      for (int c2 = c1 + 1; c2 <= ncouple; ++c2) {
        const int a = couple[uz(c1)][0], b = couple[uz(c1)][1], c = couple[uz(c2)][0], d = couple[uz(c2)][1];
        if (a == c)
          add({b, a, d, 0}, 1);
        else if (b == c)
          add({a, b, d, 0}, 1);
        else if (a == d)
          add({b, a, c, 0}, 1);
        else if (b == d)
          add({a, b, c, 0}, 1);
      }
  } else if (size == 4) {
    const int chains = side.count[3];
    const auto& ch = side.atom[3];
    for (int t1 = 1; t1 <= chains; ++t1)
      for (int t2 = t1 + 1; t2 <= chains; ++t2) {
        const int m = ch[uz(t1)][2];
        if (ch[uz(t2)][2] != m) continue;
        const int f1 = ch[uz(t2)][1], f3 = ch[uz(t2)][3];
        bool used = false;
        for (int s = 1; s <= side.count[4]; ++s)
          for (int p = 2; p <= 4; ++p) {
            const int a = side.atom[4][uz(s)][uz(p)];
            if (a == f1 || a == f3) used = true;
          }
        if (used) continue;
        const int e1 = ch[uz(t1)][1], e3 = ch[uz(t1)][3];
        const int fourth = (f1 != e1 && f1 != e3) ? f1 : f3;
        add({m, e1, e3, fourth}, 2);
      }
  }
  cut_note(cut, "multiplets");
}

std::string atoms_text(const MultipletSide& side, int size, int k, const std::array<int, 5>* order = nullptr) {
  std::string s;
  for (int p = 1; p <= 4; ++p) {
    const int a = p <= size ? (order ? (*order)[uz(p)] : side.atom[uz(size)][uz(k)][uz(p)]) : 0;
    s += ff::i(a, 5);
  }
  return s;
}

std::array<int, 5> order_of(int size, int m) {
  std::array<int, 5> o{};
  for (int p = 1; p <= std::min(size, 4); ++p) o[uz(p)] = multiplets.model.atom[uz(size)][uz(m)][uz(p)];
  return o;
}

std::string order_text(const std::array<int, 5>& o) {
  std::string s;
  for (int p = 1; p <= 4; ++p) s += ff::i(o[uz(p)], 5);
  return s;
}

void x_lines(const char* text, const Configuration& c, int n) {
  for (int i = 1; i <= n && i < static_cast<int>(c.size()); ++i)
    listing_line(text + ff::i(i, 5) + ff::f(c[uz(i)][0], 12, 6) + ff::f(c[uz(i)][1], 12, 6) +
                 ff::f(c[uz(i)][2], 12, 6));
}

}  // namespace

int multiplet_orders(int size, int kind) {
  if (link_mode_size != 0) return size == link_mode_size ? 1 : 0;
  if (size == 3 && kind == 1) return 2;
  if (size == 4 && kind == 2) return 6;
  return 0;
}

void map_couples_by_distance() { distance_couples(true); }
void model_couples_by_distance() { distance_couples(false); }

void build_couples() {
  couples.map_count = couples.model_count = 0;
  bool cut = false;
  const int b0 = std::max(prevmodel.bond_count, 0);
  if (b0 >= 1) {
    for (int k = 0; k < b0 && k < static_cast<int>(prevmodel.bonds.size()); ++k)
      add_pair(couples.map_count, couples.map, prevmodel.bonds[uz(k)][0], prevmodel.bonds[uz(k)][1], cut);
    cut_note(cut, "couples");
  } else {
    map_couples_by_distance();
  }
  const int own = std::max(bondlist.count, 0) - b0;
  if (own >= 1) {
    cut = false;
    for (int k = 0; k < own && k < static_cast<int>(bondlist.bonds.size()); ++k)
      add_pair(couples.model_count, couples.model, bondlist.bonds[uz(k)][0], bondlist.bonds[uz(k)][1], cut);
    cut_note(cut, "couples");
  } else {
    model_couples_by_distance();
  }
  if (cheshire.delta[0] == 0.0f && cheshire.delta[1] == 0.0f && cheshire.delta[2] == 0.0f) {
    couples.map_count = std::min(couples.map_count, 1);
    couples.model_count = std::min(couples.model_count, 1);
  }
}

void build_map_multiplets(int size) {
  build_side_multiplets(size, couples.map, couples.map_count, multiplets.map);
}

void build_model_multiplets(int size) {
  if (multiplets.map.count[uz(size)] == 0) {
    multiplets.model.count[uz(size)] = 0;
    return;
  }
  build_side_multiplets(size, couples.model, couples.model_count, multiplets.model);
}

void permute_model_multiplet(int size, int m, int p) {
  auto& a = multiplets.model.atom[uz(size)][uz(m)];
  if (size == 3) {
    if (p == 2) std::swap(a[1], a[3]);
    return;
  }
  if (size != 4) return;
  const int u = a[2], v = a[3], w = a[4];
  if (p == 2 || p == 3) {
    a[2] = v, a[3] = w, a[4] = u;
  } else if (p == 4) {
    a[2] = v, a[3] = u, a[4] = w;
  } else if (p == 5 || p == 6) {
    a[2] = w, a[3] = u, a[4] = v;
  }
}

void superpose_multiplets(int size, int k, int m, const Configuration& x) {
  const int n = imported_count();
  const auto& map_atoms = multiplets.map.atom[uz(size)][uz(k)];
  const auto& mod_atoms = multiplets.model.atom[uz(size)][uz(m)];
  linkset.pairs = {};
  for (int i = 1; i <= size && i <= kLinkedPairs; ++i) linkset.pairs[uz(i - 1)] = {mod_atoms[uz(i)], map_atoms[uz(i)]};
  linkset.pair_count = size;
  // Centroids of the multiplets, each atom taken at the image nearest to
  // the multiplet's first atom (a couple may span a cell edge).
  float cmap[3] = {0, 0, 0}, cmod[3] = {0, 0, 0};
  std::array<std::array<float, 3>, kMultipletSlots + 1> map_img{};
  for (int i = 1; i <= size; ++i) {
    const float* ref = x[uz(n + map_atoms[1])].data();
    nearest_image(ref, x[uz(n + map_atoms[uz(i)])].data(), map_img[uz(i)].data());
    float mod_img[3];
    nearest_image(x[uz(mod_atoms[1])].data(), x[uz(mod_atoms[uz(i)])].data(), mod_img);
    for (int c = 0; c < 3; ++c) {
      cmap[c] += map_img[uz(i)][uz(c)] / static_cast<float>(size);
      cmod[c] += mod_img[c] / static_cast<float>(size);
    }
  }
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) atomlist.coord[uz(i)][uz(c)] = x[uz(i)][uz(c)] - (cmod[c] - cmap[c]);
  float centre[3];
  matrix_times_vector(orthmat.m.data(), cmap, centre);
  for (int c = 0; c < 3; ++c) linkset.centre[uz(c)] = centre[c];
  const int total = std::max(modelcounts.ntotal, n);
  centred.assign(uz(total + 1), {0.0f, 0.0f, 0.0f});
  for (int i = 1; i <= total; ++i) {
    float w[3];
    matrix_times_vector(orthmat.m.data(), xyz(i), w);
    for (int c = 0; c < 3; ++c) centred[uz(i)][uz(c)] = w[c] - centre[c];
  }
  for (int i = 1; i <= size; ++i) {
    float w[3];
    matrix_times_vector(orthmat.m.data(), map_img[uz(i)].data(), w);
    for (int c = 0; c < 3; ++c) map_centred[uz(i)][uz(c)] = w[c] - centre[c];
  }
}

void orient_model_multiplet(int size, int k, int m) {
  (void)k;
  const int n = imported_count();
  const auto& mod_atoms = multiplets.model.atom[uz(size)][uz(m)];
  std::vector<std::array<float, 3>> w(centred.begin(), centred.begin() + std::min<std::ptrdiff_t>(
                                                                       static_cast<std::ptrdiff_t>(centred.size()),
                                                                       n + 1));
  if (static_cast<int>(w.size()) < n + 1) w.resize(uz(n + 1), {0.0f, 0.0f, 0.0f});
  auto spread = [&](const std::vector<std::array<float, 3>>& v) {
    double sum = 0.0;
    for (int i = 1; i <= size; ++i) {
      const auto& a = map_centred[uz(i)];
      const auto& b = v[uz(mod_atoms[uz(i)])];
      sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    }
    return static_cast<float>(sum / size);
  };
  float best = spread(w);
  std::int32_t s1 = kStartSeed, s2 = kStartSeed;
  std::vector<std::array<float, 3>> v(w.size());
  const float pi = 3.14159265f;
  for (int t = 0; t < kOrientTrials; ++t) {
    const float r1 = uniform_draw(s1, s2), r2 = uniform_draw(s1, s2), r3 = uniform_draw(s1, s2);
    float r[9];
    euler_rotation(r, pi * r1, 2.0f * pi * r2, 2.0f * pi * r3);
    for (int i = 1; i <= n; ++i) matrix_times_vector(r, w[uz(i)].data(), v[uz(i)].data());
    const float d = spread(v);
    if (d < best) {
      best = d;
      for (int i = 1; i <= n; ++i) w[uz(i)] = v[uz(i)];
    }
  }
  for (int i = 1; i <= n; ++i) {
    float c[3];
    for (int a = 0; a < 3; ++a) c[a] = linkset.centre[uz(a)] + w[uz(i)][uz(a)];
    matrix_times_vector(orthmat.n.data(), c, atomlist.coord[uz(i)].data());
  }
}

void chimin(const Configuration& x) {
  const int n = imported_count();
  const bool automatic = linkpairs.atom[0] == 0 && linkpairs.atom[1] == 0;
  auto& mp = multiplets.map;
  auto& md = multiplets.model;
  link_mode_size = 0;
  if (automatic) {
    build_couples();
    for (int s = 3; s <= 4; ++s) {
      mp.count[uz(s)] = md.count[uz(s)] = 0;
      build_map_multiplets(s);
      build_model_multiplets(s);
    }
    if (mp.count[3] == 0 && mp.count[4] == 0) {
      listing_line(" No multiplets found in the map");
      return;
    }
  } else {
    for (int s = 3; s <= 4; ++s) mp.count[uz(s)] = md.count[uz(s)] = 0;
    const int model_link[4] = {linkset.model_atom1, linkset.model_atom2, linkpairs.atom[0], linkpairs.atom[2]};
    const int target[4] = {linkset.target1, linkset.target2, linkpairs.atom[1], linkpairs.atom[3]};
    const bool star = linkpairs.atom[2] != 0 || linkpairs.atom[3] != 0;
    const int s = star ? 4 : 3;
    mp.count[uz(s)] = md.count[uz(s)] = 1;
    for (int p = 1; p <= s; ++p) {
      mp.atom[uz(s)][1][uz(p)] = target[p - 1] - n;
      md.atom[uz(s)][1][uz(p)] = model_link[p - 1];
    }
    mp.kind[uz(s)][1] = md.kind[uz(s)][1] = star ? 2 : 1;
    link_mode_size = s;
  }
  const bool varied = varyic.count[0] + varyic.count[1] + varyic.count[2] > 0;

  // Whether any association was scored: without one the imported atoms
  // keep the positions the caller gave.
  bool scored = false;
  float overall = kNoBest;
  Configuration overall_pos;
  int o_size = 0, o_k = 0, o_m = 0;
  std::array<int, 5> o_order{};
  for (int s = 4; s >= 3; --s) {
    if (mp.count[uz(s)] == 0) {
      if (automatic) {
        listing_blank();
        listing_line("========== multiplets  of" + ff::i(s, 5) + " atoms ===========");
        listing_blank();
        listing_line(" no  multiplets of" + ff::i(s, 5) + " atoms found in the map ");
        listing_blank();
      }
      continue;
    }
    listing_blank();
    listing_line("========== multiplets  of" + ff::i(s, 5) + " atoms ===========");
    listing_blank();
    if (automatic) listing_line(ff::i(mp.count[uz(s)], 10) + "  multiplets of" + ff::i(s, 5) + " atoms found in the map ");
    listing_blank();
    float size_best = kNoBest;
    Configuration size_pos;
    int s_k = 0, s_m = 0;
    std::array<int, 5> s_order{};
    for (int k = 1; k <= mp.count[uz(s)]; ++k) {
      float mult_best = kNoBest;
      Configuration mult_pos;
      int m_m = 0;
      std::array<int, 5> m_order{};
      for (int m = 1; m <= md.count[uz(s)]; ++m) {
        if (md.kind[uz(s)][uz(m)] != mp.kind[uz(s)][uz(k)]) continue;
        superpose_multiplets(s, k, m, x);
        if (varied) build_internal_description();
        float pair_best = kNoBest;
        Configuration pair_pos;
        std::array<int, 5> p_order{};
        int p_step = 0, p_best_step = 0, last_best_step = 0;
        const int orders = multiplet_orders(s, md.kind[uz(s)][uz(m)]);
        const Configuration placed = [&] {
          Configuration c;
          configuration_from_atoms(c, n);
          return c;
        }();
        for (int p = 1; p <= orders; ++p) {
          permute_model_multiplet(s, m, p);
          if (automatic) {
            listing_line("  ");
            listing_line(" permutazione " + ff::i(p, 4) + [&] {
              std::string t;
              for (int a = 1; a <= 4; ++a) t += ff::i(a <= s ? md.atom[uz(s)][uz(m)][uz(a)] : 0, 4);
              return t;
            }());
            listing_line("  ");
          }
          std::int32_t j1 = kStartSeed, j2 = kStartSeed;
          set_jump_switches(4, j1, j2);
          // Each order starts from the superposed model.
          configuration_to_atoms(placed, 1, n);
          orient_model_multiplet(s, k, m);
          float f = 0.0f;
          model_fom(f);
          Configuration best;
          int step = 0, best_step = 0;
          anneal_internal(f, best, step, best_step);
          scored = true;
          last_best_step = best_step;
          if (f < pair_best) {
            pair_best = f;
            pair_pos = best;
            p_order = order_of(s, m);
            p_step = step;
            p_best_step = best_step;
          }
        }
        if (orders == 0) continue;
        listing_blank();
        listing_line("mappa  :" + ff::i(k, 4) + ")" + atoms_text(mp, s, k));
        listing_line("modello:" + ff::i(m, 4) + ")" + order_text(p_order));
        listing_line(ff::a("NVOLTE", 6) + ff::i(p_best_step, 8) + "/" + ff::i(p_step, 8) + ff::a(" CHIMIN ", 8) +
                     ff::f(pair_best, 8, 4));
        if (last_best_step == 0)
          listing_line("  Configurazione iniziale!");
        else
          listing_line("  Configurazione minima trovata dopo" + ff::i(last_best_step, 8) + " tentativi");
        configuration_to_atoms(pair_pos, 1, n);
        if (varied) list_best_internal_coordinates();
        show_combined_model(modelcounts.ntotal, n);
        compare_with_reference(1);
        listing_line(" " + std::string(35, '*'));
        if (pair_best < mult_best) {
          mult_best = pair_best;
          mult_pos = pair_pos;
          m_m = m;
          m_order = p_order;
        }
      }
      listing_line("mult della mappa    :" + ff::i(k, 4) + ")" + atoms_text(mp, s, k));
      listing_line(" associazione scelta: ");
      listing_line("            modello :" + ff::i(m_m, 4) + ")" + order_text(m_order));
      listing_line(ff::a("chiminmap ", 10) + ff::f(mult_best, 10, 4));
      x_lines(" X MINIME", mult_pos, n);
      if (mult_best < size_best) {
        size_best = mult_best;
        size_pos = mult_pos;
        s_k = k;
        s_m = m_m;
        s_order = m_order;
      }
    }
    listing_blank();
    listing_line(" finale multipletti  di" + ff::i(s, 12) + " atomi:");
    listing_line("mappa   :" + ff::i(s_k, 4) + ")" + (s_k > 0 ? atoms_text(mp, s, s_k) : std::string()));
    listing_line("modello :" + ff::i(s_m, 4) + ")" + order_text(s_order));
    listing_line(ff::a("chiminl", 7) + ff::f(size_best, 10, 4));
    listing_blank();
    if (size_best < overall) {
      overall = size_best;
      overall_pos = size_pos;
      o_size = s;
      o_k = s_k;
      o_m = s_m;
      o_order = s_order;
    }
  }
  link_mode_size = 0;
  if (!scored || overall_pos.empty()) {
    configuration_to_atoms(x, 1, n);
    listing_line(" No multiplets of the same kind in the map and in the model");
    return;
  }
  listing_line(" *********** FINALE*******************");
  listing_line("multipletto scelto di " + ff::i(o_size, 4) + " atomi");
  listing_line("mappa   :" + ff::i(o_k, 4) + ")" + atoms_text(mp, o_size, o_k));
  listing_line("modello :" + ff::i(o_m, 4) + ")" + order_text(o_order));
  listing_line(ff::a("chiminmin ", 10) + ff::f(overall, 10, 4));
  x_lines(" X MINIME ASSOLUTE", overall_pos, n);
  listing_line(" " + std::string(35, '*'));
  configuration_to_atoms(overall_pos, 1, n);
  show_combined_model(modelcounts.ntotal, n);
  compare_with_reference(1);
  special_position_shift(overall);
}

void reset_chi_minimisation() {
  multiplets = Multiplets{};
  linkpairs = LinkPairs{};
  centred.clear();
  map_centred = {};
  link_mode_size = 0;
}

}  // namespace pulx
