#include "polyhedra/pair_bridges.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/axis_rotations.h"
#include "dspace/crystal_geometry.h"
#include "dspace/symmetry_images.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/random_uniform.h"
#include "polyhedra/image_geometry.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedra_placement.h"
#include "polyhedra/polyhedron_growth.h"
#include "polyhedra/profile_fom.h"
#include "polyhedra/vertex_sharing.h"
#include "store/atom_model.h"
#include "store/special_positions.h"

namespace pulx {

BridgeState bridgestate;

void reset_bridge_state() { bridgestate = BridgeState{}; }

float polyhedra_random() {
  float u = 0.0f;
  random_uniform(polystate.seed1, polystate.seed2, u);
  polystate.seed1 = polystate.seed2;
  return u;
}

namespace {

using P3 = std::array<float, 3>;
std::size_t uz(int i) { return static_cast<std::size_t>(i); }

float draw() { return polyhedra_random(); }

P3 position(int i) { return {atomlist.coord[uz(i)][0], atomlist.coord[uz(i)][1], atomlist.coord[uz(i)][2]}; }

BridgeAtomRecord record_of(int i) {
  BridgeAtomRecord r;
  r.coord = atomlist.coord[uz(i)];
  r.code = atomlist.code[uz(i)];
  r.serial = atomlist.serial[uz(i)];
  r.disp = atomlist.disp[uz(i)];
  r.addflag = i <= kPolyAtoms ? addflag(i) : 0;
  return r;
}
void put_record(int i, const BridgeAtomRecord& r) {
  atomlist.coord[uz(i)] = r.coord;
  atomlist.code[uz(i)] = r.code;
  atomlist.serial[uz(i)] = r.serial;
  atomlist.disp[uz(i)] = r.disp;
  if (i <= kPolyAtoms) addflag(i) = r.addflag;
}

void take_checkpoint(BridgeCheckpoint& cp) {
  cp.taken = true;
  cp.vcount = vertexlists.vcount;
  cp.xyz.assign(tenta_6.data(), tenta_6.data() + tenta_6.size());
  cp.atoms.assign(tenta_7.data(), tenta_7.data() + tenta_7.size());
  cp.natom = natom();
  cp.records.assign(1, BridgeAtomRecord{});
  for (int i = 1; i <= natom(); ++i) cp.records.push_back(record_of(i));
  cp.done = false;
  cp.anion = 0;
}
void restore_vertices(const BridgeCheckpoint& cp) {
  vertexlists.vcount = cp.vcount;
  if (cp.xyz.size() == tenta_6.size()) std::copy(cp.xyz.begin(), cp.xyz.end(), tenta_6.data());
  if (cp.atoms.size() == tenta_7.size()) std::copy(cp.atoms.begin(), cp.atoms.end(), tenta_7.data());
}
void restore_atoms(const BridgeCheckpoint& cp) {
  for (int i = 1; i <= cp.natom; ++i) put_record(i, cp.records[uz(i)]);
  natom() = cp.natom;
}

P3 cart_of(const float x[3]) {
  P3 v{};
  matrix_times_vector(orthmat.m.data(), x, v.data());
  return v;
}

// The anion x (atom `atom`, already on its special position) becomes the
// newest vertex of c1 and, brought back through the inverse of the row's
// first link, of c2; then it is offered to the other cations.
void register_bridge_anion(int row, int atom) {
  const int c1 = LINKAT(1, row), c2 = LINKAT(2, row);
  const P3 x = position(atom);
  append_vertex(c1, x.data(), atom);
  if (c2 != c1) {
    float y[3] = {x[0], x[1], x[2]};
    const int k = LINKOP(2, row), t = LINKCE(2, row);
    if (k != 1 || t != 1) inverse_operator_image(y, std::max(k, 1), std::max(t, 1));
    // Next to c2 itself, lattice translation by translation.
    const P3 c = position(c2);
    for (int i = 0; i < 3; ++i) y[i] += std::round(c[uz(i)] - y[i]);
    append_vertex(c2, y, atom);
  }
  float z[3] = {x[0], x[1], x[2]};
  if (polydir.ntetra > 0) share_vertex_tetrahedra(z, c1, c2);
  if (polydir.nocta > 0) share_vertex_octahedra(z, c1, c2);
}

void on_site(int atom) { place_atom_on_site(atom, 1); }

// Step 3: a new bridge anion for the row; false when the row stays
// unserved.  stage -1 when the pair cannot be bridged.
bool serve_row(int pos, int row, int& stage) {
  const float p1[3] = {LINKXYZ(1, 1, row), LINKXYZ(2, 1, row), LINKXYZ(3, 1, row)};
  const float p2[3] = {LINKXYZ(1, 2, row), LINKXYZ(2, 2, row), LINKXYZ(3, 2, row)};
  const float diff[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const P3 v = cart_of(diff);
  const float l = std::sqrt(v[1] * v[1] + v[2] * v[2]);
  float phi = l > 0.0f ? std::acos(std::clamp(v[1] / l, -1.0f, 1.0f)) : 0.0f;
  float turned[3] = {v[0], v[1], v[2]};
  for (float angle : {phi, -phi}) {
    rotation_about_x(angle);
    matrix_times_vector(rotmat.x.data(), v.data(), turned);
    phi = angle;
    if (std::fabs(turned[2]) <= 1e-5f) break;
  }
  float p[3];
  int st = 0;
  bridge_apex_point(LINKAT(1, row), LINKAT(2, row), turned, LINKD(1, row), LINKD(2, row), p, 0, st);
  if (st == -1) {
    stage = -1;
    return false;
  }
  rotation_about_x(-phi);
  float back[3], f[3];
  matrix_times_vector(rotmat.x.data(), p, back);
  matrix_times_vector(orthmat.n.data(), back, f);
  const float x[3] = {p1[0] + f[0], p1[1] + f[1], p1[2] + f[2]};
  for (int i = 1; i <= natom(); ++i) {
    const P3 a = position(i);
    float d = 0.0f;
    metric_distance_2(metric.g.data(), a.data(), x, d);
    if (d < 0.6f) return false;
  }
  const PositionSite site = site_of_position(x, 1);
  const float moved[3] = {site.out[0], site.out[1], site.out[2]};
  const int atom = append_oxygen_anion(moved);
  if (atom == 0) return false;
  register_bridge_anion(row, atom);
  BridgeCheckpoint& cp = bridgestate.rows[uz(pos)];
  cp.done = true;
  cp.anion = atom;
  cp.anion_record = record_of(atom);
  return true;
}

bool full_count(int c) {
  if (c < 1 || c > kPolyAtoms) return false;
  if (request_of_cation(2, c) != 0) return vcount(c) >= 6;
  if (request_of_cation(1, c) != 0) return vcount(c) >= 4;
  return false;
}

// A turn is kept only while the cations are still surrounded by their
// polyhedra alone: a turned group can bring an image of one of its anions
// into a cation's window.
void evaluate_and_keep(float& best, int print) {
  float fom = 0.0f;
  if (profile_fom(fom, print) != 0) return;
  if (fom < best && coordination_complete()) {
    best = fom;
    polysol.trial_evaluation = polystate.evaluations;
    modelhead.jobopts_word = 1;
    save_atom_model(natom(), 0);
  }
}

void refine_orientation(int kind, int& trial_status) {
  const auto groups = kind == 1 ? rotgroups.tetra : rotgroups.octa;
  float best = 1.0e15f;
  const int print = polydir.nbridge == 0 ? 1 : 0;
  for (const RotGroup& g : groups) {
    int n = 0, bonds = 0;
    if (restore_atom_model(n, 1, bonds) == 0) natom() = n;
    if (g.complete != 0) {
      for (int turn = 0; turn < 50; ++turn) {
        float angles[3];
        for (float& a : angles) a = 2.0f * consts.pi * draw();
        rotate_atom_range(angles, g.cation, g.first_atom, g.last_atom);
        evaluate_and_keep(best, print);
      }
      continue;
    }
    for (int j = 0; j <= 9; ++j) {
      if (j > 0) {
        restore_trial_vertices();
        rotate_about_axis_random(g.cation, g.first_atom, g.last_atom, 0);
        for (int i = g.first_atom; i <= g.last_atom; ++i) {
          if (i < 1 || i > kPolyAtoms || addflag(i) == 0) continue;
          on_site(i);
          const P3 x = position(i);
          append_vertex(g.cation, x.data(), i);
          float y[3] = {x[0], x[1], x[2]};
          if (polydir.tetra_switch == 1) share_vertex_tetrahedra(y, g.cation, g.cation);
          if (polydir.octa_switch == 1) share_vertex_octahedra(y, g.cation, g.cation);
        }
      }
      evaluate_and_keep(best, print);
    }
  }
  if (best < 1.0e15f) polysol.trial_fom = best;
  trial_status = 0;
}

}  // namespace

void bridge_apex_point(int c1, int c2, const float v[3], float r1, float r2, float p[3], int root, int& status) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (r1 + r2 < len) {
    listing_line("");
    if (c1 == 0 || c2 == 0) {
      listing_line(" *** Increase the cation-anion distances," + ff::f(r1, 8, 3) + ff::f(r2, 8, 3) + " *** ");
    } else {
      listing_line(" *** Increase the coordination distance" + ff::f(r1, 8, 3) + " of cation" + ff::i(c1, 3));
      listing_line(" and/or the coordination distance" + ff::f(r2, 8, 3) + " of the cation" + ff::i(c2, 3) + " *** ");
    }
    listing_line("");
    status = -1;
    return;
  }
  auto zero = [](float a) { return std::fabs(a) < 1.0e-4f; };
  // The plane's two axes (s, t) in their order; the third is 0.
  int s = 0, t = 1;
  if (zero(v[0]) && zero(v[2])) {
    s = 0, t = 1;  // along y: z = 0
  } else if (zero(v[0]) && zero(v[1])) {
    s = 1, t = 2;  // along z: x = 0
  } else if (zero(v[1]) && zero(v[2])) {
    s = 2, t = 0;  // along x: y = 0
  } else if (v[0] == 0.0f) {
    s = 1, t = 2;
  } else if (v[1] == 0.0f) {
    s = 2, t = 0;
  }
  const float vs = v[s], vt = v[t];
  const float w = std::sqrt(vs * vs + vt * vt);
  // p . v = (r1^2 - r2^2 + |v|^2) / 2 with p in the plane.
  const float k = 0.5f * (r1 * r1 - r2 * r2 + len * len);
  const float a = w > 0.0f ? k / w : 0.0f;
  const float h2 = r1 * r1 - a * a;
  if (!(w > 0.0f) || h2 < 0.0f) {
    listing_line("");
    listing_line(" *** The cation-anion distances differ by more than the cation-cation distance *** ");
    listing_line("");
    status = -1;
    return;
  }
  const float h = (root == 0 ? 1.0f : -1.0f) * std::sqrt(h2);
  const float us = vs / w, ut = vt / w;
  p[0] = p[1] = p[2] = 0.0f;
  p[s] = a * us - h * ut;
  p[t] = a * ut + h * us;
}

void rotate_about_axis_random(int cation, int first, int last, int row) {
  P3 a0{}, a1{};
  if (row == 0) {
    a0 = vertex_position(cation, 1);
    a1 = position(cation);
  } else {
    a0 = {LINKXYZ(1, 1, row), LINKXYZ(2, 1, row), LINKXYZ(3, 1, row)};
    a1 = {LINKXYZ(1, 2, row), LINKXYZ(2, 2, row), LINKXYZ(3, 2, row)};
  }
  const P3 c0 = cart_of(a0.data()), c1 = cart_of(a1.data());
  float u[3] = {c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]};
  const float len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (!(len > 0.0f)) return;
  for (float& x : u) x /= len;
  const float l = std::sqrt(u[1] * u[1] + u[2] * u[2]);
  const float theta = 2.0f * consts.pi * draw();
  axis_frame_back_matrix(c0.data(), u[0], u[1], u[2], l);
  axis_frame_rotation_matrix(c0.data(), u[0], u[1], u[2], l, theta);
  float m[16];
  multiply_4x4(hmat.back.data(), hmat.turn.data(), m);
  for (int i = first; i <= last; ++i) {
    const P3 x = position(i);
    const P3 c = cart_of(x.data());
    const float v[4] = {c[0], c[1], c[2], 1.0f};
    float out[3], f[3];
    apply_homogeneous_4x4(m, v, out);
    matrix_times_vector(orthmat.n.data(), out, f);
    auto& r = atomlist.coord[uz(i)];
    r[0] = f[0], r[1] = f[1], r[2] = f[2];
  }
}

void bridge_trial(int t, int& failures, int& trial_status, int& stage_status) {
  // 1.
  const int o = oxygen_species();
  const int code = o * 100 + 1;
  const float height = static_cast<float>(101 * o + 1);
  const int rows = polydir.npairs;
  if (static_cast<int>(bridgestate.rows.size()) < rows + 1) bridgestate.rows.resize(uz(rows) + 1);
  int r0 = std::clamp(bridgestate.restart, 1, std::max(rows, 1));
  int current = r0;
  auto fail = [&] {
    int last_done = 1;
    for (int p = std::min(current, rows); p >= 1; --p)
      if (bridgestate.rows[uz(p)].done) {
        last_done = p;
        break;
      }
    bridgestate.restart = last_done;
    if (polydir.prin == 1) {
      listing_line("");
      listing_line(" Failed attempt");
    }
    trial_status = -1;
  };

  for (int pos = r0; pos <= rows; ++pos) {
    current = pos;
    const int row = LINKORD(pos);
    BridgeCheckpoint& cp = bridgestate.rows[uz(pos)];
    const int c1 = LINKAT(1, row), c2 = LINKAT(2, row);
    if (pos == r0 && t >= 2 && cp.taken) {
      // 4. Back to the state before this row; its anion, when it was
      // served, turned about the c1-c2 axis.
      const bool beyond = cp.done && natom() > cp.anion;
      restore_vertices(cp);
      restore_atoms(cp);
      for (int p = pos + 1; p <= rows; ++p) bridgestate.rows[uz(p)] = BridgeCheckpoint{};
      if (cp.done) {
        if (beyond) ++failures;
        if (failures >= 50) {
          bridgestate.restart = 1;
          failures = 0;
          trial_status = -1;
          return;
        }
        const int atom = natom() + 1;
        put_record(atom, cp.anion_record);
        natom() = atom;
        cp.anion = atom;
        rotate_about_axis_random(c1, atom, atom, row);
        on_site(atom);
        cp.anion_record = record_of(atom);
        register_bridge_anion(row, atom);
        continue;
      }
    } else {
      take_checkpoint(cp);
    }
    // 2, 3.
    if (full_count(c1) || full_count(c2)) continue;
    if (vcount(c1) != 0) continue;
    int stage = 0;
    serve_row(pos, row, stage);
    if (stage == -1) {
      stage_status = -1;
      trial_status = -1;
      return;
    }
  }
  // 5.
  int st = 0;
  for (int pos = 1; pos <= rows && st != -1; ++pos) add_polyhedron_vertices(LINKORD(pos), height, code, st);
  if (st != -1 && rows > 0) complete_polyhedra(st);
  if (st == -1) {
    fail();
    return;
  }
  // 6.
  float fom = 0.0f;
  if (profile_fom(fom, 1) != 0) {
    fail();
    return;
  }
  polysol.trial_fom = fom;
  polysol.trial_evaluation = polystate.evaluations;
  relabel_atom_range(1, natom());
  modelhead.jobopts_word = 1;
  save_atom_model(natom(), 0);
  bridgestate.restart = 1;
}

void refine_tetrahedra_orientation(int, int& trial_status) { refine_orientation(1, trial_status); }
void refine_octahedra_orientation(int, int& trial_status) { refine_orientation(2, trial_status); }

}  // namespace pulx
