#include "polyhedra/bridge_trials.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/axis_rotations.h"
#include "dspace/chain_coordinates.h"
#include "dspace/crystal_geometry.h"
#include "dspace/symmetry_images.h"
#include "dspace/zmatrix_blocks.h"
#include "fourier/reference_comparison.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "numeric/random_uniform.h"
#include "polyhedra/bridge_chain_placement.h"
#include "polyhedra/bridge_vertices.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/profile_fom.h"
#include "polyhedra/vertex_solvers.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/words.h"

namespace pulx {

BridgeProgress bridgeprogress;

namespace {

using P3 = std::array<float, 3>;
std::size_t uz(int i) { return static_cast<std::size_t>(i); }

constexpr float kContactM = 2.0f;       // M from A and from B (A)
constexpr float kContactNew = 0.6f;     // a new atom from every old one (A)
constexpr float kVertexApart = 0.8f;    // a built vertex from the anions before it (A)
constexpr int kTurns = 15;

float draw() {
  float u = 0.0f;
  random_uniform(polystate.seed1, polystate.seed2, u);
  polystate.seed1 = polystate.seed2;
  return u;
}

float drawn_torsion() {
  const float r1 = draw(), r2 = draw();
  return r1 <= 0.5f ? -180.0f * r2 : 180.0f * r2;
}

// Uniform between the angle that keeps the far atom 2k A from the centre
// and 180 degrees, for a bond of length l.
float drawn_angle(float k, float l) {
  const float lo = 2.0f * std::asin(std::min(1.0f, k / l));
  return (lo + (consts.pi - lo) * draw()) * consts.rad_to_deg;
}

P3 pos(int i) { return {atomlist.coord[uz(i)][0], atomlist.coord[uz(i)][1], atomlist.coord[uz(i)][2]}; }
void set_pos(int i, const P3& x) {
  auto& a = atomlist.coord[uz(i)];
  a[0] = x[0], a[1] = x[1], a[2] = x[2];
}
P3 cart(const P3& x) {
  float c[3];
  matrix_times_vector(orthmat.m.data(), x.data(), c);
  return {c[0], c[1], c[2]};
}
P3 frac(const float c[3]) {
  float f[3];
  matrix_times_vector(orthmat.n.data(), c, f);
  return {f[0], f[1], f[2]};
}
float dist(const P3& a, const P3& b) {
  float d = 0.0f;
  metric_distance(metric.g.data(), a.data(), b.data(), d);
  return d;
}

int species_index(const std::string& word) {
  std::string w = word;
  w.erase(w.find_last_not_of(' ') + 1);
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (w.empty()) return 0;
  for (int s = 0; s < std::min(species.n_species, kMaxSpecies); ++s) {
    std::string t = species.symbol(s);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == w) return s + 1;
  }
  return 0;
}

std::string species_word(int code) {
  const int s = std::abs(code) / 100;
  if (s < 1 || s > species.n_species) return "  ";
  return ff::pad(species.symbol(s - 1), 2);
}

void set_row(int k, int atom, float d, float a, float t, int r1, int r2, int r3) {
  zmatrix.iz(k) = atom;
  zmatrix.zint(1, k) = d, zmatrix.zint(2, k) = a, zmatrix.zint(3, k) = t;
  zmatrix.nref(1, k) = r1, zmatrix.nref(2, k) = r2, zmatrix.nref(3, k) = r3;
}

bool is_requested_cation(int j) { return request_of_cation(1, j) > 0 || request_of_cation(2, j) > 0; }

// The B rule: B := overall B x S / s below the heaviest species number S,
// else 0.9 x overall B, within 0.5 .. 5.0.
void set_b_values(int last) {
  int smax = 0;
  for (int j = 1; j <= last; ++j)
    if (atomlist.code[uz(j)] != 0) smax = std::max(smax, std::abs(atomlist.code[uz(j)]) / 100);
  const float ob = fouropts.default_b;
  for (int j = 1; j <= last; ++j) {
    const int code = atomlist.code[uz(j)];
    if (code == 0) continue;
    const int s = std::max(std::abs(code) / 100, 1);
    const float b = s < smax ? ob * static_cast<float>(smax) / static_cast<float>(s) : 0.9f * ob;
    set_biso(j, std::clamp(b, 0.5f, 5.0f));
  }
}

void list_chain_row(int j) {
  const ChainRow& r = chainint.row[uz(j)];
  const int code = r.atom >= 1 && r.atom <= kMaxAtoms ? atomlist.code[uz(r.atom)] : 0;
  std::string s = ff::i(r.atom, 4) + ff::x(8) + species_word(code) + ff::i(j, 4);
  if (r.refs[0] == 0) {
    s += ff::i(0, 4);
  } else {
    s += ff::i(r.refs[0], 4) + ff::f(r.distance, 10, 3);
    if (r.refs[1] != 0) s += ff::i(r.refs[1], 4) + ff::f(r.angle, 10, 3);
    if (r.refs[1] != 0 && r.refs[2] != 0) s += ff::i(r.refs[2], 4) + ff::f(r.torsion, 10, 3);
  }
  listing_line(s);
}

void list_xyz(const std::string& text, const P3& x) {
  listing_line(text + ff::f(x[0], 10, 3) + ff::f(x[1], 10, 3) + ff::f(x[2], 10, 3));
}

}  // namespace

int cation_kind(int c) {
  if (request_of_cation(2, c) > 0) return 2;
  if (request_of_cation(1, c) > 0) return 1;
  return 0;
}

int free_cation_trial_total(int trial_mode, bool b_requested, int kind) {
  const bool slow = trial_mode == 1;
  const int c1 = b_requested ? 1 : (slow ? 3 : 5), c2 = slow ? 3 : 5, c3 = slow ? 5 : 8, c5 = slow ? 5 : 8;
  return c1 * c2 * c3 * 1 * c5 * (kind == 1 ? 1 : 2);
}

void bridge_free_cations(int i, int& n, int /*kind_a*/, int kind_b, int& status) {
  status = -1;
  const BridgeRequest& q = polydir.bridge[uz(i)];
  const int a = q.first, b = q.second;
  const bool tetra = q.kind == 1;
  zmatwork.theta = zmatwork.phi = zmatwork.psi = 0.0;
  bridgeprogress = BridgeProgress{};
  float best = 1.0e10f;

  // 1. Species, codes and heights.
  const int so = species_index("o"), sm = species_index(q.species);
  if (sm == 0 || so == 0) {
    std::string sp = q.species;
    sp.erase(sp.find_last_not_of(' ') + 1);
    if (sm == 0) listing_line(" The species " + sp + " of the missing cation is not in the cell content");
    if (so == 0) listing_line(" The species o of the bridging anions is not in the cell content");
    status = kBridgeRefused;
    return;
  }
  const int nnew = tetra ? 5 : 7;
  if (n + nnew > kPolyAtoms) {
    listing_line(" The polyhedra procedure holds at most 500 atoms: the bridge" + ff::i(i, 3) + " cannot be built");
    status = kBridgeRefused;
    return;
  }
  const float dab = dist(pos(a), pos(b));

  // 2. The new atoms at the origin: M, then the anions (O1, O2, ...).
  for (int k = n + 1; k <= n + nnew; ++k) {
    const int s = k == n + 1 ? sm : so;
    atomlist.coord[uz(k)] = {0, 0, 0, static_cast<float>(101 * s + 1), 1.0f};
    atomlist.code[uz(k)] = 100 * s + 1;
    atomlist.serial[uz(k)] = 1;
  }
  const int m = n + 1, o1 = n + 2, o2 = n + 3;
  const float d = q.distance;

  // The kept trial.
  struct Kept {
    int natoms = 0, built = 0, found = 0;
    std::vector<P3> xyz;  // atoms n+1..natoms
    std::vector<P3> anions;
  } kept;

  const bool b_requested = kind_b != 0;
  const int passes = tetra ? 1 : 2;
  const bool slow = polydir.trial_mode == 1;
  const int c1 = b_requested ? 1 : (slow ? 3 : 5), c2 = slow ? 3 : 5, c3 = slow ? 5 : 8, c4 = 1, c5 = slow ? 5 : 8;
  bridgeprogress.total = free_cation_trial_total(polydir.trial_mode, b_requested, q.kind);
  const float omega = (tetra ? kTetrahedralAngle : 90.0f) * consts.deg_to_rad;

  auto rate_turn = [&]() {
    // 9. Anions of the model around M.
    std::vector<P3> list;
    int count = 0;
    for (int j = 1; j <= n + 3; ++j) {
      if (is_requested_cation(j)) continue;
      const P3 p = pos(j);
      if (tetra)
        find_bridge_vertices_tetrahedral(p.data(), i, n, count, list, j);
      else
        find_bridge_vertices_octahedral(p.data(), i, n, count, list, j);
    }
    const int f = std::min(count, tetra ? 2 : 4);
    const int nb = (tetra ? 2 : 4) - f;
    // 10. M's vertices.
    VertexBuffer vl{};
    int c = 0;
    auto push = [&](const P3& x) {
      ++c;
      if (c <= kVertexSlots) vl[uz(c)] = {x[0], x[1], x[2], 0.0f};
    };
    push(pos(o1));
    push(pos(o2));
    for (int k = 0; k < f; ++k) push(list[uz(k)]);
    float ang = 0.0f;
    metric_angle(metric.g.data(), pos(o1).data(), pos(m).data(), pos(o2).data(), ang);
    const bool linear = ang > consts.pi - 0.01f && ang < consts.pi + 0.01f;
    // 11. The missing vertices.
    int skip = 0;
    const P3 mc = cart(pos(m));
    for (int qv = 1; qv <= nb; ++qv) {
      if (skip > 0) {
        --skip;
        continue;
      }
      const P3 prev = cart(pos(linear ? o1 : n + 1 + qv)), last = cart(pos(n + 2 + qv));
      const float u[3] = {prev[0] - mc[0], prev[1] - mc[1], prev[2] - mc[2]};
      const float v[3] = {last[0] - mc[0], last[1] - mc[1], last[2] - mc[2]};
      P3 pnew{};
      for (int root = 0; root <= 1; ++root) {
        float p[3];
        int st = 0;
        vertex_at_two_angles(u, v, d, omega, p, root, st);
        if (st < 0) return;
        const P3 mf = pos(m), dp = frac(p);
        pnew = {mf[0] + dp[0], mf[1] + dp[1], mf[2] + dp[2]};
        if (root == 1) break;
        bool near = false;
        for (int w = n + 2; w <= n + qv + 2; ++w) {
          float s = 0.0f;
          const P3 pw = pos(w);
          metric_distance_2(metric.g.data(), pnew.data(), pw.data(), s);
          if (s < kVertexApart) near = true;
        }
        if (!near) break;
      }
      set_pos(n + 3 + qv, pnew);
      ++c;
      if (c <= kVertexSlots) vl[uz(c)] = {pnew[0], pnew[1], pnew[2], 0.0f};
      const int cap = tetra ? 4 : 6;
      if (c < cap) {
        int c2n = c;
        float pp[3] = {pnew[0], pnew[1], pnew[2]};
        if (tetra)
          add_vertex_images_tetrahedral(pp, i, m, c2n, 0, vl);
        else
          add_vertex_images_octahedral(pp, i, m, c2n, 0, vl);
        set_pos(n + 3 + qv, {pp[0], pp[1], pp[2]});
        if (c2n > c && c2n <= cap) {
          for (int e = c + 1; e <= c2n; ++e) {
            const int atom = n + 3 + qv + (e - c);
            if (atom > n + nnew) break;
            set_pos(atom, {vl[uz(e)][0], vl[uz(e)][1], vl[uz(e)][2]});
          }
          skip += c2n - c;
          c = c2n;
        }
      }
    }
    // 12, 13.
    const int n2 = n + 3 + nb;
    natom() = n2;
    for (int k = n + 1; k <= n2; ++k)
      for (int l = 1; l <= n; ++l) {
        float s = 0.0f;
        const P3 pl = pos(l), pk = pos(k);
        shortest_symmetry_distance(pl.data(), pk.data(), s);
        if (s < kContactNew) {
          natom() = n;
          return;
        }
      }
    // 14-16.
    status = 0;
    set_b_values(n2);
    float fom = 0.0f;
    profile_fom(fom, 0);
    if (fom < best) {
      best = fom;
      kept.natoms = n2;
      kept.built = nb + 3;
      kept.found = f;
      kept.anions.assign(list.begin(), list.begin() + f);
      kept.xyz.clear();
      for (int k = n + 1; k <= n2; ++k) kept.xyz.push_back(pos(k));
      chainint.count = zmatrix.nz;
      for (int k = 1; k <= zmatrix.nz; ++k) {
        ChainRow& r = chainint.row[uz(k)];
        r.atom = zmatrix.iz(k);
        r.distance = zmatrix.zint(1, k), r.angle = zmatrix.zint(2, k), r.torsion = zmatrix.zint(3, k);
        r.refs = {zmatrix.nref(1, k), zmatrix.nref(2, k), zmatrix.nref(3, k)};
        r.xyz = pos(r.atom);
      }
    }
  };

  // 3, 4. The Z-matrix and the grid.
  zmatrix.nz = 5;
  for (int p = 1; p <= passes; ++p) {
    const float alpha = tetra ? kTetrahedralAngle : (p == 1 ? 90.0f : 180.0f);
    set_row(1, o1, 0, 0, 0, 0, 0, 0);
    set_row(2, m, d, 0, 0, o1, 0, 0);
    set_row(3, o2, d, alpha, 0, m, o1, 0);
    for (int l1 = 1; l1 <= c1; ++l1) {
      natom() = n;
      const float db = b_requested ? cation_own_distance(b) : 1.4f + 0.6f * draw();
      for (int l2 = 1; l2 <= c2; ++l2) {
        natom() = n;
        const float beta = drawn_angle(0.6f, db);
        for (int l3 = 1; l3 <= c3; ++l3) {
          natom() = n;
          const float tau = drawn_torsion();
          set_row(4, b, db, beta, tau, o2, m, o1);
          for (int l4 = 1; l4 <= c4; ++l4) {
            natom() = n;
            const float gamma = drawn_angle(0.6f, dab);
            for (int l5 = 1; l5 <= c5; ++l5) {
              natom() = n;
              const float sigma = drawn_torsion();
              set_row(5, a, dab, gamma, sigma, b, o2, m);
              zmatwork.phi = consts.twopi * draw();
              zmatwork.theta = consts.twopi * draw();
              zmatwork.psi = consts.twopi * draw();
              ++bridgeprogress.counter;
              show_progress(" Adding the missing atoms. Trial " + ff::i(bridgeprogress.counter, 5) + " / " +
                                ff::i(bridgeprogress.total, 5),
                            bridgeprogress.counter, bridgeprogress.total);
              // 6. Placement.
              int st = 0;
              place_bridge_chain(i, st);
              if (st < 0) continue;
              set_pos(m, bridgeplaced.m);
              set_pos(o1, bridgeplaced.o1);
              set_pos(o2, bridgeplaced.o2);
              // 7.
              if (dist(pos(a), pos(m)) < kContactM || dist(pos(b), pos(m)) < kContactM) continue;
              // 8. Turns about A-B, accumulating.
              for (int t = 1; t <= kTurns; ++t) {
                natom() = n;
                if (t > 1) {
                  const P3 ca = cart(pos(a)), cb = cart(pos(b));
                  float ax[3] = {cb[0] - ca[0], cb[1] - ca[1], cb[2] - ca[2]};
                  const float len = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
                  for (float& x : ax) x /= len;
                  const float l = std::sqrt(ax[1] * ax[1] + ax[2] * ax[2]);
                  const float th = consts.twopi * draw();
                  axis_frame_back_matrix(ca.data(), ax[0], ax[1], ax[2], l);
                  axis_frame_rotation_matrix(ca.data(), ax[0], ax[1], ax[2], l, th);
                  float prod[16];
                  multiply_4x4(hmat.back.data(), hmat.turn.data(), prod);
                  for (int k : {m, o1, o2}) {
                    const P3 c = cart(pos(k));
                    const float v4[4] = {c[0], c[1], c[2], 1.0f};
                    float r[3];
                    apply_homogeneous_4x4(prod, v4, r);
                    set_pos(k, frac(r));
                  }
                }
                rate_turn();
              }
            }
          }
        }
      }
    }
  }
  natom() = n;
  if (polydir.prin != 0)
    listing_line(" Adding the missing atoms. Trial " + ff::i(bridgeprogress.counter, 5) + " / " +
                 ff::i(bridgeprogress.total, 5));

  // 5. The kept trial.
  if (status != 0 || kept.natoms == 0) {
    status = -1;
    return;
  }
  const int n2 = kept.natoms;
  for (int k = n + 1; k <= n2; ++k) set_pos(k, kept.xyz[uz(k - n - 1)]);
  natom() = n2;
  set_b_values(n2);
  if (const int rc = chain_internal_coordinates(); rc < 0) {
    status = rc;
    natom() = n;
    return;
  }

  // 6. The listing.
  if (polydir.prin != 0) {
    listing_blank();
    listing_line(" ***** Selected Z-matrix description *****");
    listing_line(std::string(49, ' '));
    listing_line(" atom nr.  type  nr.       dist          ang          tors ");
    for (int j = 1; j <= chainint.count; ++j) list_chain_row(j);
    listing_line(std::string(49, ' '));
    listing_line("  *********************************************");
    listing_blank();
    list_xyz(" input cation #1", pos(a));
    list_xyz(" input cation #2", pos(b));
    list_xyz(" located cation", pos(m));
    for (int k = n + 2; k <= n2; ++k) list_xyz(" located anion", pos(k));
    listing_blank();
    listing_line(" Minimum fom:" + ff::f(best, 10, 3) + " trial #" + ff::i(polystate.evaluations, 7));
  }

  // 7. The model.
  modelhead.jobopts_word = 1;
  relabel_atom_range(1, n2);
  compare_with_reference(1);
  save_atom_model(n2, 0);
  modelhead.jobopts_word = 0;
  bondlist.count = -1;

  // 8. Special positions.
  for (int k = n + 1; k <= n2; ++k) {
    float x[3] = {atomlist.coord[uz(k)][0], atomlist.coord[uz(k)][1], atomlist.coord[uz(k)][2]};
    merge_onto_special_position(x);
    set_pos(k, {x[0], x[1], x[2]});
  }
  // 9. Registration.
  append_vertex(a, pos(o1).data(), o1);
  append_vertex(b, pos(o2).data(), o2);
  append_vertex(m, pos(o1).data(), o1);
  append_vertex(m, pos(o2).data(), o2);
  // 10. M a request.
  {
    int& cnt = tetra ? polydir.ntetra : polydir.nocta;
    if (cnt < kPolyRequests) {
      PolyRequest& r = (tetra ? polydir.tetra : polydir.octa)[uz(++cnt)];
      r.cation = m;
      r.distance = d;
      r.tol1 = q.tol1;
      r.tol2 = q.tol2;
      r.line = q.line;
      (tetra ? polydir.tetra_switch : polydir.octa_switch) = 1;
    }
  }
  // 11.
  polydir.bridgeat[uz(i)] = {m, o1, o2};
  n = n2;
  // 12. Offers.
  for (int j = 1; j <= n2; ++j) {
    if (is_requested_cation(j)) continue;
    const P3 p = pos(j);
    if (polydir.ntetra > 0) offer_vertex_to_tetrahedra(p.data(), j);
    if (polydir.nocta > 0) offer_vertex_to_octahedra(p.data(), j);
  }
  status = 0;
}

}  // namespace pulx
