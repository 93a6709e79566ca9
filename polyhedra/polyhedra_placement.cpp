#include "polyhedra/polyhedra_placement.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/crystal_geometry.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "polyhedra/image_geometry.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/pair_bridges.h"
#include "polyhedra/profile_fom.h"
#include "polyhedra/site_polyhedra.h"
#include "polyhedra/vertex_sharing.h"
#include "polyhedra/vertex_solvers.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"

namespace pulx {

TrialVertexCopy trialcopy;
TrialRefusal lastrefusal;

namespace {

using P3 = std::array<float, 3>;

P3 atom_position(int i) {
  const auto& a = atomlist.coord[static_cast<std::size_t>(i)];
  return {a[0], a[1], a[2]};
}

// Cartesian vector of the fractional difference x - c, and back.
P3 cartesian(const P3& x, const P3& c) {
  const float d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
  P3 v{};
  matrix_times_vector(orthmat.m.data(), d, v.data());
  return v;
}
P3 fractional_at(const P3& c, const float v[3]) {
  P3 f{};
  matrix_times_vector(orthmat.n.data(), v, f.data());
  return {c[0] + f[0], c[1] + f[1], c[2] + f[2]};
}

// True when x lies closer than the contact limit to an image of one of the
// atoms 1..upto.
bool clashes(const P3& x, int upto) {
  const float limit = contact_limit();
  for (int i = 1; i <= upto; ++i) {
    if (atomlist.code[static_cast<std::size_t>(i)] == 0) continue;
    const P3 a = atom_position(i);
    float d = 0.0f;
    shortest_symmetry_distance(a.data(), x.data(), d);
    if (d < limit) {
      lastrefusal.reason = Refusal::kContact;
      lastrefusal.other = i;
      lastrefusal.distance = d;
      return true;
    }
  }
  return false;
}

// The refusal of the cation of the placement under way.
void refuse(int kind, int c, Refusal why) {
  lastrefusal = TrialRefusal{};
  lastrefusal.cation = c;
  lastrefusal.kind = kind;
  lastrefusal.reason = why;
}

float angle_at(const P3& centre, const P3& a, const P3& b) {
  float angle = 0.0f;
  image_angle(metric.g.data(), a.data(), centre.data(), b.data(), angle);
  return angle;
}

// The octahedron's ordering key: the vertex count, one less for two
// vertices on opposite sides of the cation (a trans pair).
int octahedron_key(int c) {
  const int n = vcount(c);
  if (n != 2) return n;
  const float a = angle_at(atom_position(c), vertex_position(c, 1), vertex_position(c, 2));
  return std::fabs(a - consts.pi) <= 0.1f ? n - 1 : n;
}

// The anion at x becomes vertex vcount(c) + 1 of c and the last atom of the
// list; it is registered with the images of c and offered to the other
// cations.  false when no atom can be appended; `changed` reports a
// registration that added vertices.
bool add_anion(int kind, int c, const P3& x0, bool& changed) {
  const int atom = append_oxygen_anion(x0.data());
  lastrefusal.reason = Refusal::kNoAtom;
  if (atom == 0) return false;
  if (!append_vertex(c, x0.data(), atom)) return false;
  lastrefusal.reason = Refusal::kNone;
  float x[3] = {x0[0], x0[1], x0[2]};
  int added = 0;
  if (kind == 1)
    register_tetrahedral_vertex(x, c, c, added);
  else
    register_octahedral_vertex(x, c, c, added);
  if (polydir.tetra_switch == 1) share_vertex_tetrahedra(x, c, c);
  if (polydir.octa_switch == 1) share_vertex_octahedra(x, c, c);
  changed = added == 1;
  return true;
}

// The cation stands first in a connectivity row with more than one other
// distinct partner.
bool linked_to_several(int c) {
  for (int r = 1; r <= polydir.npairs && r <= cationlinks.rows; ++r) {
    if (LINKAT(1, r) != c) continue;
    std::set<int> others;
    for (int e = 2; e <= NLINK(r); ++e)
      if (LINKAT(e, r) != c) others.insert(LINKAT(e, r));
    if (others.size() > 1) return true;
  }
  return false;
}

void place_polyhedron(int kind, int r, int& status) {
  const auto& list = kind == 1 ? polydir.tetra : polydir.octa;
  if (r < 1 || r > (kind == 1 ? polydir.ntetra : polydir.nocta)) {
    status = -1;
    return;
  }
  const PolyRequest& req = list[static_cast<std::size_t>(r)];
  const int c = req.cation;
  if (c < 1 || c > kPolyAtoms || c > natom()) {
    status = -1;
    return;
  }
  const int full = kind == 1 ? 4 : 6;
  const float ideal = (kind == 1 ? kTetrahedralAngle : 90.0f) * consts.deg_to_rad;
  const float d = req.distance;
  const RequestWindows w = windows_of(kind, req);
  const P3 centre = atom_position(c);
  const int vcount_start = vcount(c), atoms_start = natom();
  refuse(kind, c, Refusal::kNone);

  // 2. No vertex yet: the regular polyhedron about the cation.
  if (vcount(c) == 0) {
    float v[18];
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    if (kind == 1)
      tetrahedron_vertices(origin, v, d);
    else
      octahedron_vertices(origin, v, d, d);
    int built = 0;
    for (int m = 0; m < full; ++m) {
      const float cart[3] = {v[m], v[full + m], v[2 * full + m]};
      const P3 x = fractional_at(centre, cart);
      // The vertices this step has built are not tested.
      if (clashes(x, natom() - built)) {
        status = -1;
        return;
      }
      bool changed = false;
      if (!add_anion(kind, c, x, changed)) {
        status = -1;
        return;
      }
      ++built;
      if (changed || vcount(c) >= full) break;
    }
  }
  // 3 and 4. One vertex, or two and more, until the polyhedron is complete.
  while (vcount(c) < full) {
    const int n = vcount(c);
    float p[3];
    int solved = 0;
    P3 x{};
    if (n == 1) {
      const P3 u = cartesian(vertex_position(c, 1), centre);
      vertex_at_angle(u.data(), d, ideal, p, 0, solved);
      if (solved == -1) {
        lastrefusal.reason = Refusal::kNoVertex;
        status = -1;
        return;
      }
      x = fractional_at(centre, p);
      if (clashes(x, natom())) {
        status = -1;
        return;
      }
    } else {
      int i = n - 1, j = n;
      if (kind == 2) {
        // The first cis pair, while the cation also has a trans pair and
        // does not hold five vertices; else the last two.
        int first_i = 0, first_j = 0;
        bool trans = false;
        for (int a = 1; a <= n; ++a)
          for (int b = a + 1; b <= n; ++b) {
            const float angle = angle_at(centre, vertex_position(c, a), vertex_position(c, b));
            if (std::fabs(angle - 0.5f * consts.pi) <= 0.5f && first_i == 0) first_i = a, first_j = b;
            if (std::fabs(angle - consts.pi) <= 0.5f) trans = true;
          }
        if (first_i > 0 && trans && n != 5) i = first_i, j = first_j;
      }
      const P3 ua = cartesian(vertex_position(c, i), centre), ub = cartesian(vertex_position(c, j), centre);
      vertex_at_two_angles(ua.data(), ub.data(), d, ideal, p, 0, solved);
      if (solved == -1) {
        lastrefusal.reason = Refusal::kNoVertex;
        status = -1;
        return;
      }
      x = fractional_at(centre, p);
      auto near_vertex = [&](const P3& y) {
        for (int k = 1; k <= n; ++k) {
          const P3 v = vertex_position(c, k);
          float dist = 0.0f;
          metric_distance(metric.g.data(), y.data(), v.data(), dist);
          if (dist < separation_limit()) return true;
        }
        return false;
      };
      if (near_vertex(x)) {
        vertex_at_two_angles(ua.data(), ub.data(), d, ideal, p, 1, solved);
        if (solved == -1) {
          lastrefusal.reason = Refusal::kNoVertex;
          status = -1;
          return;
        }
        x = fractional_at(centre, p);
      }
      if (clashes(x, natom())) {
        status = -1;
        return;
      }
      for (int k = 1; k <= n; ++k) {
        const float a = angle_at(centre, x, vertex_position(c, k));
        if (!w.angle_fits(a)) {
          lastrefusal.reason = Refusal::kAngle;
          lastrefusal.angle = a * consts.rad_to_deg;
          const float ideal_deg = kind == 1 ? kTetrahedralAngle : (lastrefusal.angle > 135.0f ? 180.0f : 90.0f);
          lastrefusal.low = (1.0f - w.t2) * ideal_deg;
          lastrefusal.high = (1.0f + w.t2) * ideal_deg;
          status = -1;
          return;
        }
      }
    }
    bool changed = false;
    if (!add_anion(kind, c, x, changed)) {
      status = -1;
      return;
    }
  }
  // 5. The group the orientation search may turn.
  if (polydir.nbridge == 0 && polydir.npairs > 0 && linked_to_several(c)) return;
  const int atoms_added = natom() - atoms_start, vertices_added = vcount(c) - vcount_start;
  const bool most = kind == 1 ? (atoms_added >= 3 || vertices_added >= 3) : (atoms_added >= 5 || vertices_added >= 5);
  if (!most) return;
  auto& groups = kind == 1 ? rotgroups.tetra : rotgroups.octa;
  RotGroup g;
  g.cation = c;
  g.axis_atom = VERTAT(c, 1);
  g.first_atom = atoms_start + 1;
  g.last_atom = natom();
  groups.push_back(g);
  if (atoms_added == full) groups.back().complete = static_cast<int>(groups.size());
}

void take_vertex_copy() {
  trialcopy.vcount = vertexlists.vcount;
  trialcopy.xyz.assign(tenta_6.data(), tenta_6.data() + tenta_6.size());
  trialcopy.atoms.assign(tenta_7.data(), tenta_7.data() + tenta_7.size());
}

// Cations of one kind by decreasing key, the first of equal keys first:
// (request number, cation).
std::vector<std::pair<int, int>> ordered(int kind) {
  const int n = kind == 1 ? polydir.ntetra : polydir.nocta;
  const auto& list = kind == 1 ? polydir.tetra : polydir.octa;
  std::vector<long> key(static_cast<std::size_t>(n) + 1);
  for (int r = 1; r <= n; ++r) {
    const int c = list[static_cast<std::size_t>(r)].cation;
    key[static_cast<std::size_t>(r)] = (c >= 1 && c <= kPolyAtoms) ? (kind == 1 ? vcount(c) : octahedron_key(c)) : 0;
  }
  std::vector<std::pair<int, int>> order;
  for (int o = 1; o <= n; ++o) {
    int best = 0;
    for (int r = 1; r <= n; ++r)
      if (best == 0 || key[static_cast<std::size_t>(r)] > key[static_cast<std::size_t>(best)]) best = r;
    order.emplace_back(best, list[static_cast<std::size_t>(best)].cation);
    key[static_cast<std::size_t>(best)] = -9999999;
  }
  return order;
}

int live_count(int c) { return c >= 1 && c <= kPolyAtoms ? vcount(c) : 0; }
int live_key(int c) { return c >= 1 && c <= kPolyAtoms ? octahedron_key(c) : 0; }

void place(int kind, int r, int& status) {
  if (kind == 1)
    place_tetrahedron(r, status);
  else
    place_octahedron(r, status);
}

// The figure of merit and the saved model of a finished trial; a trial
// whose cations are not surrounded by their polyhedra alone fails.
void finish_trial(int& status) {
  if (!coordination_complete()) {
    status = -1;
    return;
  }
  float fom = 0.0f;
  if (profile_fom(fom, 1) != 0) {
    status = -1;
    return;
  }
  polysol.trial_fom = fom;
  polysol.trial_evaluation = polystate.evaluations;
  relabel_atom_range(1, natom());
  modelhead.jobopts_word = 1;  // the model flag kept with the snapshot
  save_atom_model(natom(), 0);
}

int vertex_total() {
  int s = 0;
  for (int c = 1; c <= kPolyAtoms; ++c) s += vcount(c);
  return s;
}

void list_atoms(const char* title) {
  listing_line("");
  listing_line(title);
  listing_line("");
  for (int i = 1; i <= natom(); ++i) {
    const auto& a = atomlist.coord[static_cast<std::size_t>(i)];
    listing_line(ff::x(5) + ff::f(a[0], 10, 3) + ff::f(a[1], 10, 3) + ff::f(a[2], 10, 3) + ff::f(biso(i), 10, 3));
  }
}

constexpr float kWindowSlack = 0.001f;  // A
constexpr float kAngleSlack = 0.05f;    // degrees

}  // namespace

std::vector<std::array<float, 3>> anion_neighbours(int kind, int r) {
  std::vector<P3> found;
  const auto& list = kind == 1 ? polydir.tetra : polydir.octa;
  if (r < 1 || r > (kind == 1 ? polydir.ntetra : polydir.nocta)) return found;
  const PolyRequest& req = list[static_cast<std::size_t>(r)];
  const int c = req.cation, o = oxygen_species();
  if (c < 1 || c > natom() || o == 0) return found;
  const RequestWindows w = windows_of(kind, req);
  const P3 centre = atom_position(c);
  for (int i = 1; i <= natom(); ++i) {
    if (std::abs(atomlist.code[static_cast<std::size_t>(i)]) / 100 != o) continue;
    const P3 x = atom_position(i);
    for_each_image(x.data(), [&](const float* image, int, int, int) {
      float d = 0.0f;
      const P3 next = image_next_to(image, centre.data(), d, w.dmax + kWindowSlack);
      // The nearest lattice image and its neighbours: a short axis can
      // bring two translates of one image into the window.
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
          for (int e = -1; e <= 1; ++e) {
            const P3 y = {next[0] + static_cast<float>(a), next[1] + static_cast<float>(b),
                          next[2] + static_cast<float>(e)};
            metric_distance(metric.g.data(), centre.data(), y.data(), d);
            // The windows' own ends, less rounding: an anion built at d
            // with no tolerance is still in.
            if (d < w.dmin - kWindowSlack || d > w.dmax + kWindowSlack) continue;
            const P3 v = cartesian(y, centre);
            bool seen = false;
            for (const P3& u : found)
              seen = seen || std::hypot(u[0] - v[0], u[1] - v[1], u[2] - v[2]) < kSameNeighbour;
            if (!seen) found.push_back(v);
          }
      return true;
    });
  }
  return found;
}

bool coordination_complete() {
  for (int kind = 1; kind <= 2; ++kind) {
    const int n = kind == 1 ? polydir.ntetra : polydir.nocta;
    for (int r = 1; r <= n; ++r) {
      const auto v = anion_neighbours(kind, r);
      const PolyRequest& req = (kind == 1 ? polydir.tetra : polydir.octa)[static_cast<std::size_t>(r)];
      if (static_cast<int>(v.size()) != (kind == 1 ? 4 : 6)) {
        refuse(kind, req.cation, Refusal::kAnionCount);
        lastrefusal.anions = static_cast<int>(v.size());
        return false;
      }
      const RequestWindows w = windows_of(kind, req);
      for (std::size_t a = 0; a < v.size(); ++a)
        for (std::size_t b = a + 1; b < v.size(); ++b) {
          const float dot = v[a][0] * v[b][0] + v[a][1] * v[b][1] + v[a][2] * v[b][2];
          const float len = std::hypot(v[a][0], v[a][1], v[a][2]) * std::hypot(v[b][0], v[b][1], v[b][2]);
          const float deg = std::acos(std::clamp(dot / len, -1.0f, 1.0f)) * consts.rad_to_deg;
          auto inside = [&](float ideal) {
            return deg >= (1.0f - w.t2) * ideal - kAngleSlack && deg <= (1.0f + w.t2) * ideal + kAngleSlack;
          };
          if (kind == 1 ? !inside(kTetrahedralAngle) : !(inside(90.0f) || inside(180.0f))) {
            refuse(kind, req.cation, Refusal::kCoordinationAngle);
            lastrefusal.angle = deg;
            const float ideal = kind == 1 ? kTetrahedralAngle : (deg > 135.0f ? 180.0f : 90.0f);
            lastrefusal.low = (1.0f - w.t2) * ideal;
            lastrefusal.high = (1.0f + w.t2) * ideal;
            return false;
          }
        }
    }
  }
  return true;
}

void restore_trial_vertices() {
  vertexlists.vcount = trialcopy.vcount;
  if (trialcopy.xyz.size() == tenta_6.size()) std::copy(trialcopy.xyz.begin(), trialcopy.xyz.end(), tenta_6.data());
  if (trialcopy.atoms.size() == tenta_7.size())
    std::copy(trialcopy.atoms.begin(), trialcopy.atoms.end(), tenta_7.data());
}

namespace {

// The site frames of the requests, computed once a stage run.
std::vector<std::pair<std::pair<int, int>, SiteFrame>> siteframes;

const SiteFrame& frame_of(int kind, int r) {
  for (const auto& [key, f] : siteframes)
    if (key == std::make_pair(kind, r)) return f;
  const PolyRequest& req = (kind == 1 ? polydir.tetra : polydir.octa)[static_cast<std::size_t>(r)];
  const P3 centre = atom_position(req.cation);
  siteframes.emplace_back(std::make_pair(kind, r), site_frame(kind, centre.data()));
  return siteframes.back().second;
}

bool request_valid(int kind, int r) {
  if (r < 1 || r > (kind == 1 ? polydir.ntetra : polydir.nocta)) return false;
  const int c = (kind == 1 ? polydir.tetra : polydir.octa)[static_cast<std::size_t>(r)].cation;
  return c >= 1 && c <= kPolyAtoms && c <= natom();
}

}  // namespace

void reset_site_frames() { siteframes.clear(); }

bool request_on_special_position(int kind, int r) {
  if (!request_valid(kind, r)) return false;
  return frame_of(kind, r).order > 1;
}

int site_orientations(int kind, int r, std::string& text) {
  text.clear();
  if (!request_valid(kind, r)) return 0;
  const SiteFrame& f = frame_of(kind, r);
  int discrete = 0, turns = 0, free = 0;
  for (const SiteFamily& g : f.families) (g.freedom == 0 ? discrete : g.freedom == 1 ? turns : free) += 1;
  if (free > 0) text = "any orientation";
  if (turns > 0) text = std::to_string(turns) + (turns == 1 ? " family" : " families") + " turning about the site's axis";
  if (discrete > 0)
    text += (text.empty() ? "" : ", ") + std::to_string(discrete) + (discrete == 1 ? " orientation" : " orientations");
  return static_cast<int>(f.families.size());
}

void place_site_polyhedron(int kind, int r, int& status) {
  if (!request_valid(kind, r)) {
    status = -1;
    return;
  }
  const PolyRequest& req = (kind == 1 ? polydir.tetra : polydir.octa)[static_cast<std::size_t>(r)];
  const int c = req.cation;
  refuse(kind, c, Refusal::kNone);
  const SiteFrame& frame = frame_of(kind, r);
  if (frame.families.empty()) {
    lastrefusal.reason = Refusal::kNoOrientation;
    status = -1;
    return;
  }
  const std::size_t pick =
      std::min(frame.families.size() - 1, static_cast<std::size_t>(polyhedra_random() * frame.families.size()));
  const SiteFamily& family = frame.families[pick];
  double draws[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < family.freedom; ++k) draws[k] = polyhedra_random();
  const std::vector<SiteVec> v = family_vertices(kind, family, draws);
  std::vector<int> owner;
  const std::vector<int> independent = independent_vertices(frame, v, owner);
  const P3 centre = atom_position(c);
  std::vector<P3> at(v.size());
  for (std::size_t j = 0; j < v.size(); ++j) {
    const float cart[3] = {static_cast<float>(req.distance * v[j][0]), static_cast<float>(req.distance * v[j][1]),
                           static_cast<float>(req.distance * v[j][2])};
    at[j] = fractional_at(centre, cart);
  }
  // The independent vertices in turn: one within the merge distance of its
  // own image goes to the midpoint; one within the contact limit of an
  // image of an anion already placed is that anion (a shared vertex);
  // otherwise it becomes a new anion on its special position.  Its images
  // under the site's operators follow it.
  std::vector<int> atom(v.size(), 0);
  std::vector<bool> own(v.size(), false);  // a new anion, not a shared one
  for (int j : independent) {
    const std::size_t uj = static_cast<std::size_t>(j);
    float xm[3] = {at[uj][0], at[uj][1], at[uj][2]};
    merge_with_own_image(xm);
    const PositionSite site = site_of_position(xm, 1);
    P3 x = {site.out[0], site.out[1], site.out[2]};
    int shared = 0;
    float nearest = contact_limit();
    P3 taken{};
    for (int i = 1; i <= natom(); ++i) {
      if (atomlist.code[static_cast<std::size_t>(i)] == 0 || addflag(i) == 0) continue;
      const P3 a = atom_position(i);
      for_each_image(a.data(), [&](const float* image, int, int, int) {
        float diff[3];
        const float d = reduced_difference(x.data(), image, diff);
        if (d < nearest) nearest = d, shared = i, taken = {x[0] + diff[0], x[1] + diff[1], x[2] + diff[2]};
        return true;
      });
    }
    if (shared != 0) {
      x = taken;
    } else {
      if (clashes(x, natom())) {
        status = -1;
        return;
      }
      shared = append_oxygen_anion(x.data());
      if (shared == 0) {
        lastrefusal.reason = Refusal::kNoAtom;
        status = -1;
        return;
      }
      own[uj] = true;
    }
    atom[uj] = shared;
    // The images: vertex l = g v_j for the site operator g that maps the
    // ideal vertex j onto the ideal vertex l.
    const P3 u = cartesian(x, centre);
    for (std::size_t l = 0; l < v.size(); ++l) {
      if (owner[l] != j) continue;
      if (l == uj) {
        at[l] = x;
        continue;
      }
      for (const SiteMat& g : frame.ops) {
        const SiteVec gv = {g[0] * v[uj][0] + g[1] * v[uj][1] + g[2] * v[uj][2],
                            g[3] * v[uj][0] + g[4] * v[uj][1] + g[5] * v[uj][2],
                            g[6] * v[uj][0] + g[7] * v[uj][1] + g[8] * v[uj][2]};
        if (std::hypot(gv[0] - v[l][0], gv[1] - v[l][1], gv[2] - v[l][2]) > 1e-3) continue;
        const float w[3] = {static_cast<float>(g[0] * u[0] + g[1] * u[1] + g[2] * u[2]),
                            static_cast<float>(g[3] * u[0] + g[4] * u[1] + g[5] * u[2]),
                            static_cast<float>(g[6] * u[0] + g[7] * u[1] + g[8] * u[2])};
        at[l] = fractional_at(centre, w);
        break;
      }
    }
  }
  // Every vertex, the images included, is a vertex of the cation.
  for (std::size_t j = 0; j < v.size(); ++j)
    if (!append_vertex(c, at[j].data(), atom[static_cast<std::size_t>(owner[j])])) {
      lastrefusal.reason = Refusal::kNoAtom;
      status = -1;
      return;
    }
  // The other requests' cations may share the new anions.
  for (int j : independent) {
    if (!own[static_cast<std::size_t>(j)]) continue;
    const int a = atom[static_cast<std::size_t>(j)];
    float x[3] = {atomlist.coord[static_cast<std::size_t>(a)][0], atomlist.coord[static_cast<std::size_t>(a)][1],
                  atomlist.coord[static_cast<std::size_t>(a)][2]};
    if (polydir.tetra_switch == 1) share_vertex_tetrahedra(x, c, c);
    if (polydir.octa_switch == 1) share_vertex_octahedra(x, c, c);
  }
}

bool anion_content_fits() {
  const int o = oxygen_species();
  if (o == 0 || species.n_in_cell[o - 1] <= 0) return true;
  int per_cell = 0;
  for (int i = 1; i <= natom(); ++i) {
    if (std::abs(atomlist.code[static_cast<std::size_t>(i)]) / 100 != o) continue;
    const P3 x = atom_position(i);
    int images = 0;
    for_each_image(x.data(), [&](const float*, int, int, int) { return ++images, true; });
    per_cell += images / site_of_position(x.data(), 1).order();
  }
  if (per_cell <= species.n_in_cell[o - 1]) return true;
  lastrefusal = TrialRefusal{};
  lastrefusal.reason = Refusal::kTooManyAnions;
  lastrefusal.anions = per_cell;
  lastrefusal.other = species.n_in_cell[o - 1];
  return false;
}

std::string refusal_reason_name(Refusal r) {
  switch (r) {
    case Refusal::kContact: return "anion too close to an atom";
    case Refusal::kNoVertex: return "no vertex at the ideal angle";
    case Refusal::kAngle: return "vertex angle out of its window";
    case Refusal::kAnionCount: return "wrong count of anions in the window";
    case Refusal::kCoordinationAngle: return "O-M-O angle out of its window";
    case Refusal::kNoOrientation: return "no polyhedron fits the site";
    case Refusal::kNoAtom: return "no room for another atom";
    case Refusal::kGrowth: return "polyhedron not grown from its bridge";
    case Refusal::kTooManyAnions: return "more oxygen than the cell content";
    case Refusal::kNone: break;
  }
  return "placement failed";
}

std::string refusal_text(const TrialRefusal& r) {
  std::string who = "cation " + std::to_string(r.cation);
  if (r.cation >= 1 && r.cation <= natom()) {
    const int s = std::abs(atomlist.code[static_cast<std::size_t>(r.cation)]) / 100;
    if (s >= 1 && s <= species.n_species) {
      std::string sym = species.symbol(s - 1);
      sym.erase(sym.find_last_not_of(' ') + 1);
      who += " (" + sym + ")";
    }
  }
  const int req = request_of_cation(r.kind, r.cation);
  RequestWindows w;
  if (req > 0) w = windows_of(r.kind, (r.kind == 1 ? polydir.tetra : polydir.octa)[static_cast<std::size_t>(req)]);
  switch (r.reason) {
    case Refusal::kContact:
      return who + ": a new anion " + ff::f(r.distance, 5, 2) + " A from atom " + std::to_string(r.other) +
             " (contact limit " + ff::f(contact_limit(), 4, 2) + " A)";
    case Refusal::kAnionCount:
      return who + ": " + std::to_string(r.anions) + " anions within" + ff::f(w.dmin, 5, 2) + " -" +
             ff::f(w.dmax, 5, 2) + " A, " + (r.kind == 1 ? "4" : "6") + " wanted";
    case Refusal::kAngle:
    case Refusal::kCoordinationAngle:
      return who + ": O-M-O angle" + ff::f(r.angle, 7, 1) + " outside" + ff::f(r.low, 7, 1) + " -" +
             ff::f(r.high, 6, 1) + " degrees";
    case Refusal::kGrowth:
      return who + ": its " + (r.kind == 1 ? "tetrahedron" : "octahedron") +
             " could not be grown from the anion bridging it to its neighbour";
    case Refusal::kTooManyAnions:
      return std::to_string(r.anions) + " oxygen anions in the cell, the cell content holds " + std::to_string(r.other);
    case Refusal::kNoOrientation:
      return who + ": no " + (r.kind == 1 ? "tetrahedron" : "octahedron") + " fits the symmetry of its site";
    default:
      return who + ": " + refusal_reason_name(r.reason);
  }
}

float contact_limit() { return polydir.nbridge > 0 ? 0.4f : 0.6f; }
float separation_limit() { return polydir.nbridge > 0 ? 0.5f : 0.6f; }

void place_tetrahedron(int r, int& status) { place_polyhedron(1, r, status); }
void place_octahedron(int r, int& status) { place_polyhedron(2, r, status); }

void complete_polyhedra_trial(int, int& status) {
  rotgroups = RotGroups{};
  take_vertex_copy();
  const auto tetra = ordered(1);
  const auto octa = ordered(2);
  const bool both = polydir.tetra_switch == 1 && polydir.octa_switch == 1;
  auto failed = [&status] { return status == -1; };
  if (polydir.tetra_switch == 1 && !both) {
    for (const auto& [r, c] : tetra)
      if (live_count(c) < 4 && (place_tetrahedron(r, status), failed())) return;
  } else if (polydir.octa_switch == 1 && !both) {
    for (const auto& [r, c] : octa)
      if (live_key(c) < 6 && (place_octahedron(r, status), failed())) return;
  } else if (both) {
    const int passes = static_cast<int>(tetra.size() + octa.size());
    for (int pass = 1; pass <= passes; ++pass) {
      const bool tetra_pass = pass <= static_cast<int>(tetra.size());
      const auto& own = tetra_pass ? tetra : octa;
      const auto& other = tetra_pass ? octa : tetra;
      for (const auto& [r, c] : own) {
        const int mine = tetra_pass ? live_count(c) : live_key(c);
        if (mine >= (tetra_pass ? 4 : 6)) continue;
        int kind = tetra_pass ? 1 : 2, rr = r;
        for (const auto& [r2, c2] : other) {
          const int theirs = tetra_pass ? live_key(c2) : live_count(c2);
          if (theirs < (tetra_pass ? 6 : 4)) {
            if (mine < theirs) kind = tetra_pass ? 2 : 1, rr = r2;
            break;
          }
        }
        place(kind, rr, status);
        if (failed()) return;
      }
    }
  }
  // 5. Every polyhedron still open.
  for (const auto& [r, c] : tetra)
    if (live_count(c) < 4 && (place_tetrahedron(r, status), failed())) return;
  for (const auto& [r, c] : octa)
    if (live_count(c) < 6 && (place_octahedron(r, status), failed())) return;
  finish_trial(status);
}

void complete_polyhedra(int& status) {
  const bool both = polydir.tetra_switch == 1 && polydir.octa_switch == 1;
  // Octahedra by their key when both kinds are requested, by their vertex
  // count when only octahedra are.
  auto in_tetra_range = [](int c) { return live_count(c) == 2 || live_count(c) == 3; };
  auto in_octa_range = [both](int c) {
    const int v = both ? live_key(c) : live_count(c);
    return v >= 2 && v <= 5;
  };
  for (;;) {
    const int total = vertex_total();
    rotgroups = RotGroups{};
    const auto tetra = ordered(1);
    const auto octa = ordered(2);
    bool restart = false;
    // After every placement: a failure ends the completion, added vertices
    // start the ordering again.
    auto placed = [&](int kind, int r) {
      place(kind, r, status);
      if (status == -1) return false;
      if (polydir.prin == 1) list_atoms(" Completing the polyhedron .....");
      if (vertex_total() > total) restart = true;
      return true;
    };
    if (polydir.tetra_switch == 1 && !both) {
      for (const auto& [r, c] : tetra) {
        if (!in_tetra_range(c)) continue;
        if (!placed(1, r)) return;
        if (restart) break;
      }
    } else if (polydir.octa_switch == 1 && !both) {
      for (const auto& [r, c] : octa) {
        if (!in_octa_range(c)) continue;
        if (!placed(2, r)) return;
        if (restart) break;
      }
    } else if (both) {
      const int passes = static_cast<int>(tetra.size() + octa.size());
      for (int pass = 1; pass <= passes && !restart; ++pass) {
        const bool tetra_pass = pass <= static_cast<int>(tetra.size());
        const auto& own = tetra_pass ? tetra : octa;
        const auto& other = tetra_pass ? octa : tetra;
        for (const auto& [r, c] : own) {
          if (tetra_pass ? !in_tetra_range(c) : !in_octa_range(c)) continue;
          int kind = tetra_pass ? 1 : 2, rr = r;
          for (const auto& [r2, c2] : other) {
            if (tetra_pass ? !in_octa_range(c2) : !in_tetra_range(c2)) continue;
            // A tie goes to the other kind in a tetrahedral pass, to the
            // tetrahedron in an octahedral pass.
            if (tetra_pass ? live_count(c) <= live_key(c2) : live_key(c) <= live_count(c2))
              kind = tetra_pass ? 2 : 1, rr = r2;
            break;
          }
          if (!placed(kind, rr)) return;
          if (restart) break;
        }
      }
    }
    if (!restart) break;
  }
  for (const auto& [r, c] : ordered(1))
    if (live_count(c) < 4 && (place_tetrahedron(r, status), status == -1)) return;
  for (const auto& [r, c] : ordered(2))
    if (live_count(c) < 6 && (place_octahedron(r, status), status == -1)) return;
  finish_trial(status);
}

}  // namespace pulx
