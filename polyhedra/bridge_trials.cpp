/*
 * Searches for the place of a missing cation M and its anions between the two cations A and B of a
 * bridge request. Most routines write trial chains into the shared `zmatrix`, measuring what the
 * located atoms fix and drawing the rest at random; a placement function then turns each chain
 * into crystal coordinates in `bridgeplaced`. BridgeRun completes the anions round M, rejects
 * close contacts, rates the trial with profile_fom and keeps the lowest value. Atoms beyond the
 * model's n are scratch until finish() writes the kept trial into the model, so a run goes set_up,
 * trials, finish, with natom() back at n between trials.
 */
#include "polyhedra/bridge_trials.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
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

// set_up clears this, and each routine sets `total` before its first count_trial. A total of 0
// afterwards is read as "no trial was possible".
BridgeProgress bridgeprogress;

namespace {

using P3 = std::array<float, 3>;
std::size_t uz(int i) { return static_cast<std::size_t>(i); }

constexpr float kContactM = 2.0f;       // M from A and from B (A)
constexpr float kContactNew = 0.6f;     // a new atom from every old one (A)
constexpr float kVertexApart = 0.8f;    // a built vertex from the anions before it (A)
// Turns about A-B for each chain that place_bridge_chain puts down; the trial counter counts
// chains, not turns.
constexpr int kTurns = 15;

// The second seed becomes the first one of the next call, so the draws form one sequence. Adding,
// dropping or reordering a draw changes the trials that come after it.
float draw() {
  float u = 0.0f;
  random_uniform(polystate.seed1, polystate.seed2, u);
  polystate.seed1 = polystate.seed2;
  return u;
}

// Takes two draws, the first for the sign and the second for the size: 0.3 and 0.25 give -45
// degrees, 0.7 and 0.25 give +45.
float drawn_torsion() {
  const float r1 = draw(), r2 = draw();
  return r1 <= 0.5f ? -180.0f * r2 : 180.0f * r2;
}

// Uniform between the angle that keeps the far atom 2k A from the centre
// and 180 degrees, for a bond of length l.
float drawn_angle(float k, float l) {
  // Two bonds of length l at the angle lo span 2 l sin(lo / 2) = 2k. With k = 1 and l = 2 the
  // lower limit is 2 asin(0.5) = 60 degrees. The min keeps asin in its domain: a bond shorter than
  // k gives lo = 180 degrees and so a straight angle.
  const float lo = 2.0f * std::asin(std::min(1.0f, k / l));
  return (lo + (consts.pi - lo) * draw()) * consts.rad_to_deg;
}

P3 pos(int i) { return {atomlist.coord[uz(i)][0], atomlist.coord[uz(i)][1], atomlist.coord[uz(i)][2]}; }
void set_pos(int i, const P3& x) {
  auto& a = atomlist.coord[uz(i)];
  a[0] = x[0], a[1] = x[1], a[2] = x[2];
}
// Both this and frac() are linear, without a shift of origin, so they serve for positions and for
// difference vectors alike.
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

// The comparison ignores case and trailing blanks of the word. The result counts from 1, so that 0
// can stand for a blank word or a species that is not in the table.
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

// The hundreds of a code are the species number, counted from 1: code 301 is species 3. A number
// outside the table gives two blanks, which keeps the listing columns in place.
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
  // Entries with code 0 take no part. With an overall B of 1.0 and a highest species number of 3,
  // species 1 gets 3.0, species 2 gets 1.5 and species 3 gets 0.9; with an overall B of 2.0,
  // species 1 would reach 6.0 and is cut to 5.0.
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
  // A zero reference ends the line, so row 1 shows no value, row 2 a distance, row 3 also an
  // angle, and later rows all three.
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

// The trial counter as the progress bar and the listing show it.
std::string trial_progress_text() {
  return " Adding the missing atoms. Trial " + ff::i(bridgeprogress.counter, 5) + " / " +
         ff::i(bridgeprogress.total, 5);
}

// The last trial count in the listing (with "prin"), once any trial ran.
void list_last_total() {
  if (polydir.prin != 0 && bridgeprogress.total > 0) listing_line(trial_progress_text());
}

// The end of a polyhedron routine's trials: the atom count back to the
// model's; false (status -1) when the polyhedron gave no trial at all.
bool polyhedron_trials_ran(int n, int& status) {
  // The count goes back even on failure, so scratch atoms never stay in the model's range.
  natom() = n;
  list_last_total();
  if (bridgeprogress.total != 0) return true;
  status = -1;
  return false;
}

}  // namespace

// A cation found in both request lists counts as octahedral, the same preference that
// cation_own_distance follows.
int cation_kind(int c) {
  if (request_of_cation(2, c) > 0) return 2;
  if (request_of_cation(1, c) > 0) return 1;
  return 0;
}

int free_cation_trial_total(int trial_mode, bool b_requested, int kind) {
  // The factors repeat the loop limits of free_cation_trials and must change together with them.
  // Mode 1 with a requested B and a tetrahedral M gives 1 x 3 x 5 x 1 x 5 = 75; another mode with
  // a free B gives 5 x 5 x 8 x 1 x 8 = 1600, doubled for the two passes of an octahedral M.
  const bool slow = trial_mode == 1;
  const int c1 = b_requested ? 1 : (slow ? 3 : 5), c2 = slow ? 3 : 5, c3 = slow ? 5 : 8, c5 = slow ? 5 : 8;
  return c1 * c2 * c3 * 1 * c5 * (kind == 1 ? 1 : 2);
}

namespace {

// One bridge routine's run: the request, the new atoms, the kept trial.
class BridgeRun {
 public:
  // The request is held by reference and the atom count by value: n_ stays the model's count for
  // the whole run, while finish() hands the new count back through its own argument.
  BridgeRun(int i, int n) : i_(i), n_(n), q_(polydir.bridge[uz(i)]) {}

  // A link of a third cation t to the request's cation l (on_a: l is A):
  // one more anion shared by l and t at every turn.
  struct Link {
    int l = 0, t = 0;
    bool on_a = false;
  };
  // Must come before set_up, which reserves one atom slot for each link.
  void set_links(std::vector<Link> links) { links_ = std::move(links); }

  // 1, 2: species, codes, the new atoms at the origin.  false with
  // status set when the request cannot be served.
  bool set_up(int& status) {
    // Stays -1 even when set_up succeeds; only a completed finish() turns it into 0, so an early
    // return of a routine reports failure without further work.
    status = -1;
    a_ = q_.first, b_ = q_.second;
    tetra_ = q_.kind == 1;
    d_ = q_.distance;
    zmatwork.theta = zmatwork.phi = zmatwork.psi = 0.0;
    bridgeprogress = BridgeProgress{};
    const int so = species_index("o"), sm = species_index(q_.species);
    if (sm == 0 || so == 0) {
      std::string sp = q_.species;
      sp.erase(sp.find_last_not_of(' ') + 1);
      if (sm == 0) listing_line(" The species " + sp + " of the missing cation is not in the cell content");
      if (so == 0) listing_line(" The species o of the bridging anions is not in the cell content");
      status = kBridgeRefused;
      return false;
    }
    // M plus 4 anions, or M plus 6, plus one for each link. This is the largest number a trial can
    // add, since reused or already located vertices only make it smaller.
    nnew_ = (tetra_ ? 5 : 7) + static_cast<int>(links_.size());
    if (n_ + nnew_ > kPolyAtoms) {
      listing_line(" The polyhedra procedure holds at most 500 atoms: the bridge" + ff::i(i_, 3) + " cannot be built");
      status = kBridgeRefused;
      return false;
    }
    // Species and codes are laid down once here; the trials move only the coordinates of these
    // slots. The first slot is M and the rest are oxygens, which is why rate() must always put M
    // first.
    for (int k = n_ + 1; k <= n_ + nnew_; ++k) {
      const int s = k == n_ + 1 ? sm : so;
      atomlist.coord[uz(k)] = {0, 0, 0, static_cast<float>(101 * s + 1), 1.0f};
      atomlist.code[uz(k)] = 100 * s + 1;
      atomlist.serial[uz(k)] = 1;
    }
    return true;
  }

  // These are slot numbers before any reuse of anions. The Z-matrix rows use them, and number_of
  // translates them once a trial is kept.
  int m() const { return n_ + 1; }
  int o1() const { return n_ + 2; }
  int o2() const { return n_ + 3; }
  int a() const { return a_; }
  int b() const { return b_; }
  bool tetra() const { return tetra_; }
  float d() const { return d_; }
  const BridgeRequest& request() const { return q_; }
  int index() const { return i_; }

  void count_trial() {
    ++bridgeprogress.counter;
    show_progress(trial_progress_text(), bridgeprogress.counter, bridgeprogress.total);
  }

  // An anion within 1e-5 A of an existing atom (an image of it): that atom.
  int reused_atom(const P3& x) const {
    // Only the model's own atoms are searched, and the lowest number wins when several match.
    for (int l = 1; l <= n_; ++l) {
      float s = 0.0f;
      const P3 pl = pos(l);
      shortest_symmetry_distance(pl.data(), x.data(), s);
      if (s < 1.0e-5f) return l;
    }
    return 0;
  }

  // A placement: the contact of M with A and B, the reuse test when asked,
  // and `turns` turns about A-B (the first as placed), each rated.
  void evaluate(P3 pm, P3 po1, P3 po2, int turns, bool reuse) {
    // One test is enough for all turns, because a turn about the line A-B leaves the distances of
    // M from A and from B as they are.
    if (dist(pos(a_), pm) < kContactM || dist(pos(b_), pm) < kContactM) return;
    // The match is made once, for the positions as placed. A turned anion would no longer lie on
    // the atom it matched, so callers that ask for reuse pass turns = 1.
    const int r1 = reuse ? reused_atom(po1) : 0, r2 = reuse ? reused_atom(po2) : 0;
    for (int t = 1; t <= turns; ++t) {
      natom() = n_;
      if (t > 1) {
        const P3 ca = cart(pos(a_)), cb = cart(pos(b_));
        float ax[3] = {cb[0] - ca[0], cb[1] - ca[1], cb[2] - ca[2]};
        const float len = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
        for (float& x : ax) x /= len;
        // The length of the axis in the y-z plane, which both matrix routines take along with the
        // unit axis.
        const float l = std::sqrt(ax[1] * ax[1] + ax[2] * ax[2]);
        const float th = consts.twopi * draw();
        axis_frame_back_matrix(ca.data(), ax[0], ax[1], ax[2], l);
        axis_frame_rotation_matrix(ca.data(), ax[0], ax[1], ax[2], l, th);
        float prod[16];
        multiply_4x4(hmat.back.data(), hmat.turn.data(), prod);
        // M, O1 and O2 turn as a rigid group and are overwritten, so each random turn starts from
        // the result of the one before.
        for (P3* p : {&pm, &po1, &po2}) {
          const P3 c = cart(*p);
          const float v4[4] = {c[0], c[1], c[2], 1.0f};
          float r[3];
          apply_homogeneous_4x4(prod, v4, r);
          *p = frac(r);
        }
      }
      rate(pm, po1, po2, r1, r2);
    }
  }

  // Steps 9-17 for M, O1, O2 at these positions (r1, r2: the existing
  // atoms O1, O2 fell on, 0 for new ones).
  void rate(const P3& pm, const P3& po1, const P3& po2, int r1, int r2) {
    const int n = n_;
    natom() = n;
    std::vector<P3> link_anions;
    // Done before the vertex search because a link that cannot be built rejects the trial whatever
    // the rest looks like.
    if (!link_positions(po1, po2, link_anions)) return;
    // Scratch positions for the anion search.
    set_pos(m(), pm);
    set_pos(o1(), po1);
    set_pos(o2(), po2);
    std::vector<P3> list;
    int count = 0;
    // Runs to n + 3 so that the scratch M, O1 and O2 set just above are offered as well. Requested
    // cations are left out, and so are r1 and r2, which already stand as O1 and O2; a value of 0
    // matches no j.
    for (int j = 1; j <= n + 3; ++j) {
      if (is_requested_cation(j) || (j != 0 && (j == r1 || j == r2))) continue;
      const P3 p = pos(j);
      if (tetra_)
        find_bridge_vertices_tetrahedral(p.data(), i_, n, count, list, j);
      else
        find_bridge_vertices_octahedral(p.data(), i_, n, count, list, j);
    }
    // O1 and O2 fill two corners of M, leaving 2 or 4. Located anions take as many as were found
    // and the rest is built: an octahedral M with one hit has f = 1 and nb = 3, so 2 + 1 + 3 = 6
    // corners.
    const int f = std::min(count, tetra_ ? 2 : 4);
    const int nb = (tetra_ ? 2 : 4) - f;
    const int cap = tetra_ ? 4 : 6;
    const float omega = (tetra_ ? kTetrahedralAngle : 90.0f) * consts.deg_to_rad;
    VertexBuffer vl{};
    int c = 0;
    auto push = [&](const P3& x) {
      ++c;
      // The count goes on even when the buffer is full; only the write is dropped.
      if (c <= kVertexSlots) vl[uz(c)] = {x[0], x[1], x[2], 0.0f};
    };
    push(po1);
    push(po2);
    for (int k = 0; k < f; ++k) push(list[uz(k)]);
    float ang = 0.0f;
    metric_angle(metric.g.data(), po1.data(), pm.data(), po2.data(), ang);
    // True when O1-M-O2 is within 0.01 radian of straight. O1 then stays the first direction for
    // every built vertex; otherwise the pair of directions moves along the sequence.
    const bool linear = ang > consts.pi - 0.01f && ang < consts.pi + 0.01f;
    // The anion sequence O1, O2, then the built ones (seq[k] stands for
    // atom n + 2 + k of the routine's numbering).
    std::vector<P3> seq = {po1, po2};
    seq.resize(uz(2 + nb));
    // Counts the places in seq already filled by symmetry images of a built vertex, so that the
    // loop does not build them a second time.
    int skip = 0;
    const P3 mc = cart(pm);
    for (int qv = 1; qv <= nb; ++qv) {
      if (skip > 0) {
        --skip;
        continue;
      }
      const P3 prev = cart(seq[uz(linear ? 0 : qv - 1)]), last = cart(seq[uz(qv)]);
      const float u[3] = {prev[0] - mc[0], prev[1] - mc[1], prev[2] - mc[2]};
      const float v[3] = {last[0] - mc[0], last[1] - mc[1], last[2] - mc[2]};
      P3 pnew{};
      // The two roots are the two positions that fit both angles. The first is taken unless it
      // falls within kVertexApart of an anion already in seq; the second is then used without that
      // test.
      for (int root = 0; root <= 1; ++root) {
        float p[3];
        int st = 0;
        vertex_at_two_angles(u, v, d_, omega, p, root, st);
        // A vertex that cannot be built drops the whole trial. natom() is still n here, so nothing
        // has to be undone.
        if (st < 0) return;
        const P3 dp = frac(p);
        pnew = {pm[0] + dp[0], pm[1] + dp[1], pm[2] + dp[2]};
        if (root == 1) break;
        bool near = false;
        for (int w = 0; w <= qv; ++w) {
          float sd = 0.0f;
          metric_distance_2(metric.g.data(), pnew.data(), seq[uz(w)].data(), sd);
          if (sd < kVertexApart) near = true;
        }
        if (!near) break;
      }
      seq[uz(qv + 1)] = pnew;
      ++c;
      if (c <= kVertexSlots) vl[uz(c)] = {pnew[0], pnew[1], pnew[2], 0.0f};
      // The last corner needs no image search, since no place would be left for an image.
      if (c < cap) {
        int c2n = c;
        float pp[3] = {pnew[0], pnew[1], pnew[2]};
        if (tetra_)
          add_vertex_images_tetrahedral(pp, i_, m(), c2n, 0, vl);
        else
          add_vertex_images_octahedral(pp, i_, m(), c2n, 0, vl);
        // The position is read back because the call gets pp for writing; atom and images then
        // agree if it was shifted.
        seq[uz(qv + 1)] = {pp[0], pp[1], pp[2]};
        // vl counts every corner, seq only O1, O2 and the built ones, hence the two index schemes.
        // Images that would pass the cap are all ignored, and the next vertices are built one by
        // one instead.
        if (c2n > c && c2n <= cap) {
          for (int e = c + 1; e <= c2n; ++e) {
            const std::size_t at = uz(qv + 1 + (e - c));
            if (at < seq.size()) seq[at] = {vl[uz(e)][0], vl[uz(e)][1], vl[uz(e)][2]};
          }
          skip += c2n - c;
          c = c2n;
        }
      }
    }
    // 12: the new atoms, a reused anion left out and the rest numbered on.
    std::vector<P3> atoms = {pm};
    // An anion that fell on an existing atom adds no new one, and those behind it move up by one
    // number. Located vertices from the search are not in seq and so are not added either.
    for (std::size_t k = 0; k < seq.size(); ++k) {
      if ((k == 0 && r1 != 0) || (k == 1 && r2 != 0)) continue;
      atoms.push_back(seq[k]);
    }
    // Link anions come last, in the order of links_, so finish() can find them by counting on from
    // here. With n = 10, an octahedral M without hits or reuse takes 11 to 17 and the first link
    // anion is 18.
    const int first_link = n + static_cast<int>(atoms.size()) + 1;
    atoms.insert(atoms.end(), link_anions.begin(), link_anions.end());
    const int n2 = n + static_cast<int>(atoms.size());
    for (int k = n + 1; k <= n2; ++k) set_pos(k, atoms[uz(k - n - 1)]);
    natom() = n2;
    // 13.
    for (int k = n + 1; k <= n2; ++k)
      for (int l = 1; l <= n; ++l) {
        // The shortest distance over symmetry images is used, so a new atom may not sit on a copy
        // of an old one either.
        float sd = 0.0f;
        const P3 pl = pos(l), pk = pos(k);
        shortest_symmetry_distance(pl.data(), pk.data(), sd);
        if (sd < kContactNew) {
          natom() = n;
          return;
        }
      }
    // 14-16.
    reached_ = true;
    set_b_values(n2);
    if (per_trial_listing && polydir.prin != 0) list_zmatrix("  **************  Z - matrix  ************", true);
    float fom = 0.0f;
    profile_fom(fom, 0);
    // Strictly lower, so the earlier of two equal trials stays, and a value that is not a number
    // is never kept.
    if (fom < best_) {
      best_ = fom;
      kept_n_ = n2;
      kept_r1_ = r1, kept_r2_ = r2;
      kept_xyz_.assign(atoms.begin(), atoms.end());
      kept_first_link_ = first_link;
      chainint.count = zmatrix.nz;
      // The next trial overwrites `zmatrix`, so the chain is copied now. Its numbers are
      // translated to those left after reuse, and the positions are read while this trial still
      // stands in the atom list.
      for (int k = 1; k <= zmatrix.nz; ++k) {
        ChainRow& r = chainint.row[uz(k)];
        r.atom = number_of(zmatrix.iz(k), r1, r2);
        r.distance = zmatrix.zint(1, k), r.angle = zmatrix.zint(2, k), r.torsion = zmatrix.zint(3, k);
        r.refs = {number_of(zmatrix.nref(1, k), r1, r2), number_of(zmatrix.nref(2, k), r1, r2),
                  number_of(zmatrix.nref(3, k), r1, r2)};
        r.xyz = r.atom >= 1 && r.atom <= kMaxAtoms ? pos(r.atom) : P3{};
      }
    }
    natom() = n;
  }

  // The atom number that the routine's atom k stands for once reused
  // anions are left out.
  int number_of(int k, int r1, int r2) const {
    // With n = 10 and O1 fallen on atom 4, slot 12 becomes 4 and O2 in slot 13 becomes 12. A 0,
    // meaning no reference, passes through unchanged.
    if (k == o1() && r1 != 0) return r1;
    if (k == o2() && r2 != 0) return r2;
    if (k > o1() && r1 != 0) --k;
    if (k > o2() && r2 != 0) --k;
    return k;
  }

  // Steps 5-12: the kept trial into the model, listed, registered.
  void finish(int& n, int& status, bool recompute_chain, bool list_chain) {
    natom() = n_;
    if (!reached_ || kept_n_ == 0) {
      status = -1;
      return;
    }
    const int n2 = kept_n_;
    // The atom list still holds whatever trial came last, so the kept positions have to be put
    // back first.
    for (int k = n_ + 1; k <= n2; ++k) set_pos(k, kept_xyz_[uz(k - n_ - 1)]);
    // Codes: M, then anions.
    for (int k = n_ + 2; k <= n2; ++k) atomlist.code[uz(k)] = atomlist.code[uz(n_ + nnew_)];
    natom() = n2;
    set_b_values(n2);
    if (recompute_chain) {
      // Measures the kept chain again on its atoms; a failure gives its code as the status and
      // takes the new atoms out of the count.
      if (const int rc = chain_internal_coordinates(); rc < 0) {
        status = rc;
        natom() = n_;
        return;
      }
    }
    // The final numbers of the bridging anions. For n = 10: 12 and 13 without reuse, 4 and 12 when
    // O1 is atom 4, 12 and 5 when O2 is atom 5.
    const int ao1 = kept_r1_ != 0 ? kept_r1_ : n_ + 2;
    const int ao2 = kept_r2_ != 0 ? kept_r2_ : (kept_r1_ != 0 ? n_ + 2 : n_ + 3);
    if (polydir.prin != 0) {
      if (list_chain) list_zmatrix(" ***** Selected Z-matrix description *****", false);
      list_xyz(" input cation #1", pos(a_));
      list_xyz(" input cation #2", pos(b_));
      list_xyz(" located cation", pos(m()));
      for (int k = n_ + 2; k <= n2; ++k) list_xyz(" located anion", pos(k));
      listing_blank();
      listing_line(" Minimum fom:" + ff::f(best_, 10, 3) + " trial #" + ff::i(polystate.evaluations, 7));
    }
    // 7. The model.
    modelhead.jobopts_word = 1;
    relabel_atom_range(1, n2);
    compare_with_reference(1);
    // The model is saved before the new atoms are merged onto special positions below.
    save_atom_model(n2, 0);
    modelhead.jobopts_word = 0;
    bondlist.count = -1;
    // 8.
    for (int k = n_ + 1; k <= n2; ++k) {
      float x[3] = {atomlist.coord[uz(k)][0], atomlist.coord[uz(k)][1], atomlist.coord[uz(k)][2]};
      merge_onto_special_position(x);
      // The merged position replaces the placed one before any vertex is registered, so the vertex
      // lists below get the merged coordinates.
      set_pos(k, {x[0], x[1], x[2]});
    }
    // 9.
    append_vertex(a_, pos(ao1).data(), ao1);
    append_vertex(b_, pos(ao2).data(), ao2);
    append_vertex(m(), pos(ao1).data(), ao1);
    append_vertex(m(), pos(ao2).data(), ao2);
    for (std::size_t k = 0; k < links_.size(); ++k) {
      // Valid because link_positions filled its result in the order of links_ and rejected the
      // trial if a single link failed.
      const int atom = kept_first_link_ + static_cast<int>(k);
      append_vertex(links_[k].l, pos(atom).data(), atom);
      append_vertex(links_[k].t, pos(atom).data(), atom);
    }
    // 10.
    int& cnt = tetra_ ? polydir.ntetra : polydir.nocta;
    // M joins the list of requested polyhedra with the tolerances of the bridge. This stands
    // before step 12, whose loop passes over requested cations. With a full list M is simply not
    // entered.
    if (cnt < kPolyRequests) {
      PolyRequest& r = (tetra_ ? polydir.tetra : polydir.octa)[uz(++cnt)];
      r.cation = m();
      r.distance = d_;
      r.tol1 = q_.tol1;
      r.tol2 = q_.tol2;
      r.line = q_.line;
      (tetra_ ? polydir.tetra_switch : polydir.octa_switch) = 1;
    }
    // 11.
    polydir.bridgeat[uz(i_)] = {m(), ao1, ao2};
    n = n2;
    // 12.
    for (int j = 1; j <= n2; ++j) {
      if (is_requested_cation(j)) continue;
      const P3 p = pos(j);
      if (polydir.ntetra > 0) offer_vertex_to_tetrahedra(p.data(), j);
      if (polydir.nocta > 0) offer_vertex_to_octahedra(p.data(), j);
    }
    status = 0;
  }

  bool per_trial_listing = false;

 private:
  // The chain listing: from chainint (kept) or from the current Z-matrix.
  void list_zmatrix(const std::string& title, bool current) {
    listing_blank();
    listing_line(title);
    listing_line(std::string(49, ' '));
    listing_line(" atom nr.  type  nr.       dist          ang          tors ");
    if (current) {
      // The row printer reads only `chainint`, which may hold the chain of the best trial so far.
      // It is lent to the current Z-matrix and then restored.
      const ChainInt saved = chainint;
      chainint.count = zmatrix.nz;
      for (int k = 1; k <= zmatrix.nz; ++k) {
        ChainRow& r = chainint.row[uz(k)];
        r.atom = zmatrix.iz(k);
        r.distance = zmatrix.zint(1, k), r.angle = zmatrix.zint(2, k), r.torsion = zmatrix.zint(3, k);
        r.refs = {zmatrix.nref(1, k), zmatrix.nref(2, k), zmatrix.nref(3, k)};
      }
      for (int j = 1; j <= chainint.count; ++j) list_chain_row(j);
      chainint = saved;
    } else {
      for (int j = 1; j <= chainint.count; ++j) list_chain_row(j);
    }
    listing_line(std::string(49, ' '));
    listing_line("  *********************************************");
    listing_blank();
  }

  // The anion of each link: at l's own distance and ideal angle from the
  // direction l-Ob (Ob its bridging anion), turned about that axis by
  // k 120 (tetrahedral l, k = 0..3) or k 90 degrees (k = 0..4) until t's
  // window holds it; an octahedral l tries once more from the first
  // position's direction.  false rejects the turn.
  bool link_positions(const P3& po1, const P3& po2, std::vector<P3>& out) const {
    out.clear();
    for (const Link& k : links_) {
      const P3 pl = pos(k.l), pt = pos(k.t), pob = k.on_a ? po1 : po2;
      const int kl = cation_kind(k.l), kt = cation_kind(k.t);
      const float dl = cation_own_distance(k.l);
      const float theta = (kl == 2 ? 90.0f : kTetrahedralAngle) * consts.deg_to_rad;
      // The window for a t in no request. A requested t replaces it: a distance of 1.6 with tol1 =
      // 0.1 gives 1.44 to 1.76 A.
      float dmin = 1.4f, dmax = 1.9f;
      if (kt != 0) {
        const int r = request_of_cation(kt, k.t);
        const PolyRequest& req = (kt == 1 ? polydir.tetra : polydir.octa)[uz(r)];
        dmin = (1.0f - req.tol1) * req.distance;
        dmax = (1.0f + req.tol1) * req.distance;
      }
      const P3 cl = cart(pl), cob = cart(pob);
      float dir[3] = {cob[0] - cl[0], cob[1] - cl[1], cob[2] - cl[2]};
      bool found = false;
      P3 v{};
      for (int attempt = 0; attempt < (kl == 2 ? 2 : 1) && !found; ++attempt) {
        float p[3];
        int st = 0;
        vertex_at_angle(dir, dl, theta, p, 0, st);
        if (st < 0) return false;
        const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        if (!(len > 0.0f)) return false;
        const float u[3] = {dir[0] / len, dir[1] / len, dir[2] / len};
        const int steps = kl == 2 ? 5 : 4;
        const float step = (kl == 2 ? 90.0f : 120.0f) * consts.deg_to_rad;
        for (int s = 0; s < steps && !found; ++s) {
          // Rodrigues: p turned about u by s step.
          const float c = std::cos(step * s), sn = std::sin(step * s);
          // The part of p along the axis, which the rotation keeps. Distance and angle at l
          // therefore hold at every step, and only the distance to t changes.
          const float ud = u[0] * p[0] + u[1] * p[1] + u[2] * p[2];
          const float cr[3] = {u[1] * p[2] - u[2] * p[1], u[2] * p[0] - u[0] * p[2], u[0] * p[1] - u[1] * p[0]};
          float r[3];
          for (int j = 0; j < 3; ++j) r[j] = p[j] * c + cr[j] * sn + u[j] * ud * (1.0f - c);
          const P3 dv = frac(r);
          const P3 cand{pl[0] + dv[0], pl[1] + dv[1], pl[2] + dv[2]};
          const float dt = dist(pt, cand);
          if (dt >= dmin && dt <= dmax) {
            v = cand;
            found = true;
          }
        }
        // p itself was not changed by the steps. For an octahedral l it stands at 90 degrees to
        // l-Ob, so the second try runs round a different circle.
        for (int j = 0; j < 3; ++j) dir[j] = p[j];  // the second try from the first position
      }
      if (!found) return false;
      out.push_back(v);
    }
    return true;
  }

  int i_, n_;
  // Refers to the entry in `polydir`, so that entry must stay in place during the run.
  const BridgeRequest& q_;
  std::vector<Link> links_;
  int kept_first_link_ = 0;
  int a_ = 0, b_ = 0, nnew_ = 5;
  bool tetra_ = true;
  float d_ = 0.0f;
  // Starts far above the values expected, so that the first rated trial is normally kept.
  float best_ = 1.0e10f;
  bool reached_ = false;
  int kept_n_ = 0, kept_r1_ = 0, kept_r2_ = 0;
  std::vector<P3> kept_xyz_;
};

// The Z-matrix rows of the trial.
void row(int k, int atom, float d, float a, float t, int r1, int r2, int r3) { set_row(k, atom, d, a, t, r1, r2, r3); }

// The missing vertices of the polyhedron cation x as candidates for its
// bridging anion, written into its vertex slots beyond vcount (unchanged):
// each from the two vertices before it at x's own distance and angle.
// false when one cannot be built; empty when x is full.
bool polyhedron_candidates(int x, bool octahedral_pair, std::vector<P3>& out) {
  out.clear();
  const int kind = cation_kind(x);
  const int full = kind == 1 ? 4 : 6;
  const int have = vcount(x);
  const int missing = full - have;
  // A full polyhedron and one with fewer than two vertices both return true with an empty list:
  // there is nothing to build, or no two directions to build from. The callers then have no trial.
  if (missing <= 0 || have < 2) return true;
  const float dx = cation_own_distance(x);
  const float omega = (kind == 1 ? kTetrahedralAngle : 90.0f) * consts.deg_to_rad;
  std::vector<P3> v;
  for (int k = 1; k <= have; ++k) v.push_back(vertex_position(x, k));
  const P3 px = pos(x), cx = cart(px);
  // Two opposite stored vertices: the first direction from the first of them.
  bool opposite = false;
  if (octahedral_pair) {
    float ang = 0.0f;
    // Two opposite directions lie on one line and do not fix a third at right angles to both, so
    // the first new vertex pairs the last stored one with the first instead.
    metric_angle(metric.g.data(), v[uz(have - 2)].data(), px.data(), v[uz(have - 1)].data(), ang);
    opposite = ang > consts.pi - 0.01f;
  }
  for (int qv = 0; qv < missing; ++qv) {
    const std::size_t k = v.size();
    const P3 c1 = cart(v[k - 2]), c2 = cart(v[k - 1]);
    P3 c0 = c1;
    if (opposite && qv == 0) c0 = cart(v[0]);
    const float u[3] = {c0[0] - cx[0], c0[1] - cx[1], c0[2] - cx[2]};
    const float w[3] = {c2[0] - cx[0], c2[1] - cx[1], c2[2] - cx[2]};
    P3 pnew{};
    // As for M's own vertices, the second root is taken when the first lies too near a vertex,
    // here any stored or just built one.
    for (int root = 0; root <= 1; ++root) {
      float p[3];
      int st = 0;
      vertex_at_two_angles(u, w, dx, omega, p, root, st);
      if (st < 0) return false;
      const P3 dp = frac(p);
      pnew = {px[0] + dp[0], px[1] + dp[1], px[2] + dp[2]};
      if (root == 1) break;
      bool near = false;
      for (const P3& e : v) {
        float sd = 0.0f;
        metric_distance_2(metric.g.data(), pnew.data(), e.data(), sd);
        if (sd < kVertexApart) near = true;
      }
      if (!near) break;
    }
    // Each candidate joins the list it is built from, so the next one rests on it: with three
    // stored vertices, the fifth corner follows from the third and fourth.
    v.push_back(pnew);
    out.push_back(pnew);
    const int slot = have + qv + 1;
    if (slot <= kVertexSlots)
      for (int c = 1; c <= 3; ++c) VERTXYZ(c, slot, x) = pnew[uz(c - 1)];
  }
  return true;
}

float measured_distance(const P3& p, const P3& q) { return dist(p, q); }
float measured_angle(const P3& p, const P3& centre, const P3& q) {
  float a = 0.0f;
  metric_angle(metric.g.data(), p.data(), centre.data(), q.data(), a);
  return a * consts.rad_to_deg;
}
// The torsion of row k as chain_internal_coordinates measures it: of the
// differences k - (k-1), (k-1) - (k-2), (k-2) - (k-3).
float measured_torsion(const P3& xk, const P3& x1, const P3& x2, const P3& x3) {
  float e1[3], e2[3], e3[3];
  // The differences are fractional; the metric tensor passed below accounts for the cell's axes
  // and angles. The sense k minus k-1 must match the placement functions, or the rebuilt chain
  // would miss the stored atoms.
  for (int i = 0; i < 3; ++i) {
    e1[i] = xk[uz(i)] - x1[uz(i)];
    e2[i] = x1[uz(i)] - x2[uz(i)];
    e3[i] = x2[uz(i)] - x3[uz(i)];
  }
  float gr[9], v = 0.0f, tau = 0.0f;
  torsion_atan2(metric.g.data(), gr, e1, e2, e3, tau, v);
  return tau * consts.rad_to_deg;
}

// The polyhedron routines' shared trial: for every candidate P of X's
// bridging anion, the levels (angle X-O_b-M, torsion of X, torsion of V)
// inside the passes of M's polyhedron angle, the chain O_a, M, O_b, X, V,
// Y (or O_a, M, O_b, X, V, O_Y, Y with a vertex on Y) placed and rated.
void polyhedron_trials(BridgeRun& run, int x, bool with_vertex, int count, int& status) {
  const BridgeRequest& q = run.request();
  const int xc = x == 1 ? q.first : q.second, yc = x == 1 ? q.second : q.first;
  std::vector<P3> cands;
  // Candidates come from X only; O_b takes each of them in turn.
  if (!polyhedron_candidates(xc, cation_kind(q.first) == 2 || cation_kind(q.second) == 2, cands)) {
    status = -1;
    return;
  }
  const int passes = run.tetra() ? 1 : 2;
  // Candidates times three levels of `count` times the passes: 2 candidates, count 5 and an
  // octahedral M give 2 x 125 x 2 = 500. An empty list leaves 0, which the callers test for.
  bridgeprogress.total = static_cast<int>(cands.size()) * count * count * count * passes;
  if (cands.empty()) {
    status = -1;
    return;
  }
  const P3 px = pos(xc), py = pos(yc), pv = vertex_position(xc, 1);
  const int vatom = VERTAT(xc, 1);
  // Follows the request's order, O1 at A and O2 at B, so that `bridgeplaced` and the vertex lists
  // agree whichever cation carries the polyhedron.
  const int ob = x == 1 ? run.o1() : run.o2(), oa = x == 1 ? run.o2() : run.o1();
  const P3 poy = with_vertex ? vertex_position(yc, vcount(yc)) : P3{};
  const int oyatom = with_vertex ? VERTAT(yc, vcount(yc)) : 0;
  for (const P3& p : cands) {
    for (int pass = 1; pass <= passes; ++pass) {
      const float alpha = run.tetra() ? kTetrahedralAngle : (pass == 1 ? 90.0f : 180.0f);
      const float bx = measured_distance(p, px);
      zmatrix.nz = with_vertex ? 7 : 6;
      row(1, oa, 0, 0, 0, 0, 0, 0);
      row(2, run.m(), run.d(), 0, 0, oa, 0, 0);
      row(3, ob, run.d(), alpha, 0, run.m(), oa, 0);
      for (int l1 = 1; l1 <= count; ++l1) {
        const float angle = drawn_angle(1.0f, bx);
        for (int l2 = 1; l2 <= count; ++l2) {
          const float tx = drawn_torsion();
          row(4, xc, bx, angle, tx, ob, run.m(), oa);
          for (int l3 = 1; l3 <= count; ++l3) {
            const float tv = drawn_torsion();
            // Distance and angle are measured because V, X and the candidate P are all known
            // positions. The torsion is drawn, since it also depends on M, which is not located
            // yet.
            row(5, vatom, measured_distance(px, pv), measured_angle(pv, px, p), tv, xc, ob, run.m());
            if (with_vertex) {
              // From here on all four atoms of each row are known, so nothing is drawn and the
              // rows carry the true geometry from V to Y.
              row(6, oyatom, measured_distance(pv, poy), measured_angle(poy, pv, px), measured_torsion(poy, pv, px, p),
                  vatom, xc, ob);
              row(7, yc, measured_distance(poy, py), measured_angle(py, poy, pv), measured_torsion(py, poy, pv, px),
                  oyatom, vatom, xc);
            } else {
              row(6, yc, measured_distance(pv, py), measured_angle(py, pv, px), measured_torsion(py, pv, px, p), vatom,
                  xc, ob);
            }
            run.count_trial();
            int st = 0;
            if (with_vertex)
              place_bridge_chain_polyhedron_vertex(run.index(), x, p.data(), pv.data(), st);
            else
              place_bridge_chain_polyhedron(run.index(), x, p.data(), pv.data(), st);
            if (st < 0) continue;
            // One turn only, as both ends of the chain are already fixed. Reuse is on because a
            // candidate corner may coincide with an atom of the model.
            run.evaluate(bridgeplaced.m, bridgeplaced.o1, bridgeplaced.o2, 1, true);
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

void free_cation_trials(BridgeRun& run, int i, int& n, int kind_b, int& status) {
  if (!run.set_up(status)) return;
  const int a = run.a(), b = run.b(), m = run.m(), o1 = run.o1(), o2 = run.o2();
  const float d = run.d();
  const float dab = dist(pos(a), pos(b));
  const bool b_requested = kind_b != 0;
  const int passes = run.tetra() ? 1 : 2;
  const bool slow = polydir.trial_mode == 1;
  // A requested B has a known distance, so one pass of the first level is enough; a free B gets
  // several drawn distances.
  const int c1 = b_requested ? 1 : (slow ? 3 : 5), c2 = slow ? 3 : 5, c3 = slow ? 5 : 8, c4 = 1, c5 = slow ? 5 : 8;
  bridgeprogress.total = free_cation_trial_total(polydir.trial_mode, b_requested, run.request().kind);
  zmatrix.nz = 5;
  for (int p = 1; p <= passes; ++p) {
    // The angle O1-M-O2: an octahedral M is tried with its bridging anions as neighbours at 90
    // degrees and then opposite at 180.
    const float alpha = run.tetra() ? kTetrahedralAngle : (p == 1 ? 90.0f : 180.0f);
    row(1, o1, 0, 0, 0, 0, 0, 0);
    row(2, m, d, 0, 0, o1, 0, 0);
    row(3, o2, d, alpha, 0, m, o1, 0);
    for (int l1 = 1; l1 <= c1; ++l1) {
      natom() = n;
      // A B without a request gets a distance between 1.4 and 2.0 A.
      const float db = b_requested ? cation_own_distance(b) : 1.4f + 0.6f * draw();
      for (int l2 = 1; l2 <= c2; ++l2) {
        natom() = n;
        const float beta = drawn_angle(0.6f, db);
        for (int l3 = 1; l3 <= c3; ++l3) {
          natom() = n;
          const float tau = drawn_torsion();
          row(4, b, db, beta, tau, o2, m, o1);
          for (int l4 = 1; l4 <= c4; ++l4) {
            natom() = n;
            // place_bridge_chain solves the angle of A at B from the ring closure, so this is not
            // the final value. The draw still moves the random sequence on.
            const float gamma = drawn_angle(0.6f, dab);
            for (int l5 = 1; l5 <= c5; ++l5) {
              natom() = n;
              const float sigma = drawn_torsion();
              row(5, a, dab, gamma, sigma, b, o2, m);
              // The orientation of the whole chain, new for every trial. place_bridge_chain reads
              // these angles, so they must be set before the call.
              zmatwork.phi = consts.twopi * draw();
              zmatwork.theta = consts.twopi * draw();
              zmatwork.psi = consts.twopi * draw();
              run.count_trial();
              int st = 0;
              place_bridge_chain(i, st);
              if (st < 0) continue;
              // The chain is tied only to A and B, so it can still swing about the line between
              // them; hence the full number of turns.
              run.evaluate(bridgeplaced.m, bridgeplaced.o1, bridgeplaced.o2, kTurns, false);
            }
          }
        }
      }
    }
  }
  natom() = n;
  if (polydir.prin != 0) listing_line(trial_progress_text());
  run.finish(n, status, true, true);
}

}  // namespace

void bridge_free_cations(int i, int& n, int /*kind_a*/, int kind_b, int& status) {
  BridgeRun run(i, n);
  free_cation_trials(run, i, n, kind_b, status);
}

void bridge_third_cation(int i, int& n, int /*kind_a*/, int kind_b, int third_b, int third_a, int link_b, int link_a,
                         int& status) {
  BridgeRun run(i, n);
  const BridgeRequest& q = polydir.bridge[uz(i)];
  std::vector<BridgeRun::Link> links;
  // A link needs both the flag and the third cation. The flag inside Link picks the bridging anion
  // that gives the direction: O2 for a link at B, O1 for one at A. Without links the run is that
  // of bridge_free_cations.
  if (link_b != 0 && third_b != 0) links.push_back({q.second, third_b, false});
  if (link_a != 0 && third_a != 0) links.push_back({q.first, third_a, true});
  run.set_links(links);
  free_cation_trials(run, i, n, kind_b, status);
}

void bridge_one_polyhedron(int i, int& n, int x, int /*kind_a*/, int /*kind_b*/, int& status) {
  BridgeRun run(i, n);
  if (!run.set_up(status)) return;
  status = -1;
  // The number of draws on each of the three levels, so the trials grow with its cube: 27 or 125
  // for each candidate and pass.
  polyhedron_trials(run, x, false, polydir.trial_mode == 1 ? 3 : 5, status);
  if (!polyhedron_trials_ran(n, status)) return;
  run.finish(n, status, true, true);
}

void bridge_polyhedron_and_vertex(int i, int& n, int x, int /*kind_a*/, int /*kind_b*/, int& status) {
  BridgeRun run(i, n);
  if (!run.set_up(status)) return;
  status = -1;
  // Writes the Z-matrix of every trial that reaches rating, provided `prin` is set.
  run.per_trial_listing = true;
  polyhedron_trials(run, x, true, 5, status);
  if (!polyhedron_trials_ran(n, status)) return;
  run.finish(n, status, false, false);
}

void bridge_two_polyhedra(int i, int& n, int /*kind_a*/, int /*kind_b*/, int& status) {
  BridgeRun run(i, n);
  if (!run.set_up(status)) return;
  status = -1;
  const BridgeRequest& q = run.request();
  std::vector<P3> ca, cb;
  const bool octa_pair = cation_kind(q.first) == 2 || cation_kind(q.second) == 2;
  if (!polyhedron_candidates(q.first, octa_pair, ca) || !polyhedron_candidates(q.second, octa_pair, cb)) return;
  std::vector<P3> vb;
  // B offers its stored vertices as well as its missing ones, while A offers only missing ones. M
  // may thus share an anion that B already has.
  for (int k = 1; k <= vcount(q.second); ++k) vb.push_back(vertex_position(q.second, k));
  vb.insert(vb.end(), cb.begin(), cb.end());
  bridgeprogress.total = static_cast<int>(ca.size() * vb.size());
  const float t1 = q.tol1, d = q.distance;
  for (const P3& oa : ca)
    for (const P3& obp : vb) {
      run.count_trial();
      const float doo = dist(oa, obp);
      // The M-O distance at which two anions doo apart are seen from M under theta. For doo = 2.6
      // A this is 1.59 A at 109.5 degrees, 1.84 A at 90 and 1.30 A at 180.
      auto needed = [doo](float theta) { return doo / (2.0f * std::sin(0.5f * theta * consts.deg_to_rad)); };
      const float need = run.tetra() ? needed(109.5f) : std::max(needed(90.0f), needed(180.0f));
      // A pair is given up when its anions lie too far apart for M even at the upper end of its
      // distance window: d = 1.6 and t1 = 0.1 reach 1.76 A, enough for 1.59 A.
      if ((1.0f + t1) * d < need) continue;
      // M on the circle about the O_A-O_B axis at that distance from both.
      const P3 c1 = cart(oa), c2 = cart(obp);
      // Squared height of M above the middle of the pair, by Pythagoras. The test on doo also
      // stops the division by it when both candidates are the same point.
      const float h2 = need * need - 0.25f * doo * doo;
      if (h2 < 0.0f || doo <= 0.0f) continue;
      float ax[3] = {c2[0] - c1[0], c2[1] - c1[1], c2[2] - c1[2]};
      for (float& v : ax) v /= doo;
      // A unit vector perpendicular to the axis.
      float w[3] = {ax[1], -ax[0], 0.0f};
      // The vector above shrinks to nothing as the axis nears z, so another perpendicular is used
      // there, which keeps lw well away from zero.
      if (std::fabs(ax[2]) > 0.9f) w[0] = 0.0f, w[1] = ax[2], w[2] = -ax[1];
      const float lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
      for (float& v : w) v /= lw;
      const float h = std::sqrt(h2);
      const float apex[3] = {0.5f * (c1[0] + c2[0]) + h * w[0], 0.5f * (c1[1] + c2[1]) + h * w[1],
                             0.5f * (c1[2] + c2[2]) + h * w[2]};
      const float l = std::sqrt(ax[1] * ax[1] + ax[2] * ax[2]);
      P3 pm = frac(apex);
      // The two anions lie on the axis and stay put while M moves round its circle, from the last
      // position each time. All 20 positions count as one trial.
      for (int t = 1; t <= 20; ++t) {
        axis_frame_back_matrix(c1.data(), ax[0], ax[1], ax[2], l);
        axis_frame_rotation_matrix(c1.data(), ax[0], ax[1], ax[2], l, consts.twopi * draw());
        float prod[16];
        multiply_4x4(hmat.back.data(), hmat.turn.data(), prod);
        const P3 cm = cart(pm);
        const float v4[4] = {cm[0], cm[1], cm[2], 1.0f};
        float r[3];
        apply_homogeneous_4x4(prod, v4, r);
        pm = frac(r);
        run.evaluate(pm, oa, obp, 1, true);
      }
    }
  natom() = n;
  list_last_total();
  if (bridgeprogress.total == 0) return;
  // M was placed without a chain here, so whatever rows an earlier routine left are cleared, and
  // finish() is told neither to measure nor to list one.
  zmatrix.nz = 0;
  chainint.count = 0;
  run.finish(n, status, false, false);
}

namespace {

// The polyhedron angle of cation q in pass p: 109.47 for a tetrahedral q,
// 90 then 180 for an octahedral one; drawn (k over the bond l) for a q in
// no request.
float polyhedron_angle(int kind, int pass, float k, float l) {
  // Only a cation in no request uses up a draw here.
  if (kind == 1) return kTetrahedralAngle;
  if (kind == 2) return pass == 1 ? 90.0f : 180.0f;
  return drawn_angle(k, l);
}

}  // namespace

int single_vertex_trial_total(int trial_mode, int kind_x, int kind, bool both) {
  // Mirrors the loops of single_vertex_trials and must change with them. A tetrahedral X and M
  // outside mode 1 give 5 x 5 x 5 x 5 = 625; an X in no request adds two drawn levels, 5 to the
  // sixth = 15625.
  const int c = trial_mode == 1 ? 3 : (both ? 7 : 5);
  const int fixed = kind_x != 0 ? 1 : c;
  const int passes_x = kind_x == 2 ? 2 : 1;
  return (kind == 1 ? 1 : 2) * fixed * c * c * passes_x * fixed * c * c;
}

int repeated_pair_trial_total(int trial_mode, int kind_a, int kind) {
  // Mirrors the loops of bridge_repeated_pair. With A and M both tetrahedral, mode 1 gives 4 x 3 x
  // 3 x 3 = 108 and the others 7 x 6 x 6 x 6 = 1512.
  const bool slow = trial_mode == 1;
  const int c6 = slow ? 3 : 6, c7 = slow ? 4 : 7;
  const int fixed = kind_a != 0 ? 1 : c6;
  const int passes_a = kind_a == 2 ? 2 : 1;
  return (kind == 1 ? 1 : 2) * fixed * c7 * c6 * passes_a * fixed * c6 * c6;
}

// bridge_one_single_vertex (x 1: the vertex on A) and, with x 3,
// bridge_two_single_vertices: the chains O_a, M, O_b, X, O_X, Y and O1,
// M, O2, B, O_B, O_A, A.
void single_vertex_trials(int i, int& n, int x, int& status) {
  BridgeRun run(i, n);
  if (!run.set_up(status)) return;
  status = -1;
  const BridgeRequest& q = run.request();
  const bool both = x == 3;
  const int xc = x == 1 ? q.first : q.second;  // both: B carries the chain's first vertex
  const int yc = x == 1 ? q.second : q.first;
  const int kx = cation_kind(xc);
  const int c = polydir.trial_mode == 1 ? 3 : (both ? 7 : 5);
  // With a requested X the distance and the angle at X are given, so repeating those two levels
  // would only draw the same case again.
  const int fixed = kx != 0 ? 1 : c;
  const int passes_m = run.tetra() ? 1 : 2, passes_x = kx == 2 ? 2 : 1;
  bridgeprogress.total = single_vertex_trial_total(polydir.trial_mode, kx, q.kind, both);
  // The chain hangs on the last vertex of X, and with both on that of Y too. Without them the
  // routine ends with status -1 before anything is placed.
  if (vcount(xc) < 1 || vcount(yc) < (both ? 1 : 0)) return;
  const int ob = x == 1 ? run.o1() : run.o2(), oa = x == 1 ? run.o2() : run.o1();
  const P3 px = pos(xc), py = pos(yc), pox = vertex_position(xc, vcount(xc));
  const int oxatom = VERTAT(xc, vcount(xc));
  const P3 poy = both ? vertex_position(yc, vcount(yc)) : P3{};
  const int oyatom = both ? VERTAT(yc, vcount(yc)) : 0;
  const float dxo = measured_distance(px, pox);
  zmatrix.nz = both ? 7 : 6;
  for (int pm = 1; pm <= passes_m; ++pm) {
    const float alpha = run.tetra() ? kTetrahedralAngle : (pm == 1 ? 90.0f : 180.0f);
    row(1, oa, 0, 0, 0, 0, 0, 0);
    row(2, run.m(), run.d(), 0, 0, oa, 0, 0);
    row(3, ob, run.d(), alpha, 0, run.m(), oa, 0);
    for (int l1 = 1; l1 <= fixed; ++l1) {
      const float bx = kx != 0 ? cation_own_distance(xc) : 1.4f + 0.6f * draw();
      for (int l2 = 1; l2 <= c; ++l2) {
        // The lower limit keeps M at about 2 A or more from X, in line with the contact test in
        // evaluate: for bx = 1.6 A the angle starts at 2 asin(0.625), about 77 degrees.
        const float a4 = drawn_angle(1.0f, bx);
        for (int l3 = 1; l3 <= c; ++l3) {
          row(4, xc, bx, a4, drawn_torsion(), ob, run.m(), oa);
          for (int px_pass = 1; px_pass <= passes_x; ++px_pass) {
            for (int l4 = 1; l4 <= fixed; ++l4) {
              const float a5 = polyhedron_angle(kx, px_pass, 1.0f, dxo);
              for (int l5 = 1; l5 <= c; ++l5) {
                row(5, oxatom, dxo, a5, drawn_torsion(), xc, ob, run.m());
                for (int l6 = 1; l6 <= c; ++l6) {
                  if (both) {
                    // The torsion of this row runs back to O_b, which is not located, so it has to
                    // be drawn.
                    row(6, oyatom, measured_distance(pox, poy), measured_angle(poy, pox, px), drawn_torsion(), oxatom,
                        xc, ob);
                    // Y, both vertices and X are all located, so this row is measured in full and
                    // adds no level of its own.
                    row(7, yc, measured_distance(poy, py), measured_angle(py, poy, pox),
                        measured_torsion(py, poy, pox, px), oyatom, oxatom, xc);
                  } else {
                    row(6, yc, measured_distance(pox, py), measured_angle(py, pox, px), drawn_torsion(), oxatom, xc,
                        ob);
                  }
                  run.count_trial();
                  int st = 0;
                  place_bridge_chain_vertex(i, x, st);
                  if (st < 0) continue;
                  // No reuse test, since O_b comes from the drawn chain and not from a known
                  // corner.
                  run.evaluate(bridgeplaced.m, bridgeplaced.o1, bridgeplaced.o2, 1, false);
                }
              }
            }
          }
        }
      }
    }
  }
  natom() = n;
  list_last_total();
  run.finish(n, status, true, true);
}

void bridge_one_single_vertex(int i, int& n, int x, int& status) { single_vertex_trials(i, n, x, status); }

void bridge_two_single_vertices(int i, int& n, int& status) { single_vertex_trials(i, n, 3, status); }

void bridge_repeated_pair(int i, int& n, int kind_a, int kind_b, int k, int& status) {
  BridgeRun run(i, n);
  if (!run.set_up(status)) return;
  status = -1;
  const BridgeRequest& q = run.request();
  // The clamp keeps the lookup inside the table whatever k is; it does not show that bridge k was
  // built.
  const auto prev = polydir.bridgeat[uz(std::clamp(k, 1, kBridgeRequests))];
  const int mk = prev[0], o1k = prev[1], o2k = prev[2];
  bridgeprogress.total = repeated_pair_trial_total(polydir.trial_mode, kind_a, q.kind);
  // An entry of an unbuilt bridge, or one pointing past the model, ends the routine with status
  // -1.
  if (mk < 1 || o1k < 1 || o2k < 1 || mk > n || o1k > n || o2k > n) return;
  const bool slow = polydir.trial_mode == 1;
  const int c6 = slow ? 3 : 6, c7 = slow ? 4 : 7;
  const int fixed = kind_a != 0 ? 1 : c6;
  const int passes_m = run.tetra() ? 1 : 2, passes_a = kind_a == 2 ? 2 : 1;
  const int a = q.first, b = q.second;
  const P3 pa = pos(a), pb = pos(b), p1k = pos(o1k), pmk = pos(mk), p2k = pos(o2k);
  const float dak = measured_distance(pa, p1k);
  zmatrix.nz = 8;
  for (int pm = 1; pm <= passes_m; ++pm) {
    const float alpha = run.tetra() ? kTetrahedralAngle : (pm == 1 ? 90.0f : 180.0f);
    row(1, run.o2(), 0, 0, 0, 0, 0, 0);
    row(2, run.m(), run.d(), 0, 0, run.o2(), 0, 0);
    row(3, run.o1(), run.d(), alpha, 0, run.m(), run.o2(), 0);
    // Rows 7 and 8 involve located atoms only, so they are written once per pass, ahead of rows 4
    // to 6 that change in the loops. The order of writing does not matter as long as all 8 are set
    // before the placement.
    row(7, o2k, measured_distance(pmk, p2k), measured_angle(p2k, pmk, p1k), measured_torsion(p2k, pmk, p1k, pa), mk,
        o1k, a);
    row(8, b, measured_distance(p2k, pb), measured_angle(pb, p2k, pmk), measured_torsion(pb, p2k, pmk, p1k), o2k, mk,
        o1k);
    for (int l1 = 1; l1 <= fixed; ++l1) {
      const float ba = kind_a != 0 ? cation_own_distance(a) : 1.4f + 0.6f * draw();
      for (int l2 = 1; l2 <= c7; ++l2) {
        const float a4 = drawn_angle(0.6f, ba);
        for (int l3 = 1; l3 <= c6; ++l3) {
          // The chain runs from O2 through M to O1 and A, the reverse of the free-cation chain,
          // because it continues through the earlier bridge to B.
          row(4, a, ba, a4, drawn_torsion(), run.o1(), run.m(), run.o2());
          for (int pa_pass = 1; pa_pass <= passes_a; ++pa_pass) {
            for (int l4 = 1; l4 <= fixed; ++l4) {
              const float a5 = polyhedron_angle(kind_a, pa_pass, 0.6f, dak);
              for (int l5 = 1; l5 <= c6; ++l5) {
                row(5, o1k, dak, a5, drawn_torsion(), a, run.o1(), run.m());
                for (int l6 = 1; l6 <= c6; ++l6) {
                  // Distance and angle come from the earlier bridge; only the torsion is open, as
                  // it depends on the new O1.
                  row(6, mk, measured_distance(p1k, pmk), measured_angle(pmk, p1k, pa), drawn_torsion(), o1k, a,
                      run.o1());
                  run.count_trial();
                  int st = 0;
                  place_bridge_chain_repeat(i, o2k, kind_b, st);
                  if (st < 0) continue;
                  // The earlier bridge already ties the chain to both cations, so it is rated as
                  // placed, without turns about A-B.
                  run.evaluate(bridgeplaced.m, bridgeplaced.o1, bridgeplaced.o2, 1, false);
                }
              }
            }
          }
        }
      }
    }
  }
  natom() = n;
  list_last_total();
  run.finish(n, status, true, true);
}

}  // namespace pulx
