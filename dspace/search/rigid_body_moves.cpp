/*
 * Places a rigid model on a pair of target positions, turns it there by random draws and scores
 * the result. The placement routines shift the model so that the midpoints of the two link pairs
 * meet, store that midpoint in linkset.centre and let link_align lay one link vector on the other.
 * link_rotation_move then tries rotations about that centre, filtered by the link angle and the
 * contact check, before trial_figure_of_merit. The rotations read a saved configuration and write
 * the atom list, so a placement has to set linkset first and the saved copy has to match it.
 */
#include "dspace/search/rigid_body_moves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/annealing_state.h"
#include "dspace/axis_rotations.h"
#include "dspace/crystal_geometry.h"
#include "dspace/figure_of_merit.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/internal_moves.h"
#include "dspace/search/rigid_body_rotations.h"
#include "extraction/extraction_link.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

namespace {

// Radians, since it is compared with the arc cosine from calcang: 0.8 is about 46 degrees.
constexpr float kLinkAngleLimit = 0.8f;
constexpr int kCalcangFailures = 4;
constexpr int kContactRejections = 3;  // more than this many in a row redraw the switches
constexpr float kSameAtom = 0.0001f;    // fractional: an added atom on a model atom
constexpr float kTermLimit = 10.0f;     // two-theta of the reflections that take part

// A negative index would wrap to a huge value, so indices are clamped or range-checked before they
// come here.
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Points into the atom list itself, so writing through it moves the atom. Entries count from 1.
float* xyz(int i) { return atomlist.coord[ux(i)].data(); }

void to_cartesian(const float f[3], float c[3]) { matrix_times_vector(orthmat.m.data(), f, c); }
void to_fractional(const float c[3], float f[3]) { matrix_times_vector(orthmat.n.data(), c, f); }

// Atoms the rotations move: the model, within the saved copy and the work
// vectors.
int moved_count(const Configuration& saved) {
  // Element 0 of a configuration is unused, hence size - 1; an empty one gives -1, which the clamp
  // turns into 0 atoms.
  return std::clamp(std::min(static_cast<int>(natom()), static_cast<int>(saved.size()) - 1), 0, kMoveAtoms);
}

// atom(i) = N (T (M saved(i) - p) + p) for the model atoms.
void turn_model(const float t[9], const float p[3], const Configuration& saved) {
  const int n = moved_count(saved);
  // Reads come from the saved copy and writes go to the atom list, so a second trial replaces the
  // first instead of adding to it.
  for (int i = 1; i <= n; ++i) {
    float c[3], d[3], e[3];
    to_cartesian(saved[ux(i)].data(), c);
    for (int k = 0; k < 3; ++k) d[k] = c[k] - p[k];
    matrix_times_vector(t, d, e);
    for (int k = 0; k < 3; ++k) e[k] += p[k];
    to_fractional(e, xyz(i));
  }
}

// A list-directed integer and real.
std::string ld(int v) { return ff::i(v, 12); }
std::string ld(float v) { return ff::f(v, 15, 7); }

// The z angle of step 1 of the alignment: the turn about z that brings
// (x, y, z) into the y-z plane with y >= 0; 0 along z.
float z_angle(const float v[3]) {
  const float r = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  // A vector this close to the z axis has no usable direction in the x-y plane, and the division
  // below would blow up.
  if (r < 1.0e-6f) return 0.0f;
  // The clamp keeps rounding from pushing the ratio past 1, where acos gives NaN. For (1, 0, 0)
  // the result is +90 degrees, for (-1, 0, 0) it is -90.
  const float a = std::acos(std::clamp(v[1] / r, -1.0f, 1.0f));
  return v[0] < 0.0f ? -a : a;
}
// The x angle of step 2: the turn about x that lays a vector of the y-z
// plane on +y; 0 along x.
float x_angle(const float v[3]) {
  const float r = std::sqrt(v[1] * v[1] + v[2] * v[2]);
  if (r < 1.0e-6f) return 0.0f;
  const float a = std::acos(std::clamp(v[1] / r, -1.0f, 1.0f));
  // The sign is opposite to that of z_angle: (0, 3, 4) has r = 5 and gives -acos(0.6), about
  // -0.927. The x component is ignored, so the z turn must come first.
  return v[2] > 0.0f ? -a : a;
}

void turn(const std::array<float, 9>& r, float v[3]) {
  // The product goes through a separate vector because v is both input and result.
  float w[3];
  matrix_times_vector(r.data(), v, w);
  v[0] = w[0], v[1] = w[1], v[2] = w[2];
}

bool varies_internal_coordinates() {
  return varyic.count[0] + varyic.count[1] + varyic.count[2] > 0;
}

// The save area of fom_with_added_model: entries 1..k of the atom list.
struct Entry {
  // The code is held with its sign and disp as the raw stored word, so that a restore gives back
  // exactly what was there.
  std::array<float, 5> coord;
  std::int32_t code;
  std::int32_t disp;
  float height2;
};

}  // namespace

// The pivot's own position comes from the saved copy, so that atom stays where it was while the
// others turn round it. A pivot outside 1..n falls back to atom 1.
void rotate_about_pivot(const float r[9], const Configuration& saved) {
  const int n = moved_count(saved);
  if (n < 1) return;
  const int pivot = linkset.pivot >= 1 && linkset.pivot <= n ? linkset.pivot : 1;
  float p[3];
  to_cartesian(saved[ux(pivot)].data(), p);
  turn_model(r, p, saved);
}

void rotate_about_centre(const float r[9], const Configuration& saved) { turn_model(r, linkset.centre.data(), saved); }

// Builds B R A, so a vector passes through linkframe.a, then r, then linkframe.b. link_frame must
// have been called for the current link vector beforehand.
void rotate_in_link_frame(const float r[9], const Configuration& saved) {
  float ra[9], bra[9];
  multiply_3x3(r, linkframe.a.data(), ra);
  multiply_3x3(linkframe.b.data(), ra, bra);
  turn_model(bra, linkset.centre.data(), saved);
}

// Angle at the centre between the second model link atom and the second target, taken from the
// atom list as it stands, hence after the trial rotation.
void calcang(float& a) {
  float c1[3], c2[3];
  to_cartesian(xyz(std::clamp(linkset.model_atom2, 0, kMaxAtoms)), c1);
  to_cartesian(xyz(std::clamp(linkset.target2, 0, kMaxAtoms)), c2);
  float s1 = 0.0f, s2 = 0.0f, dot = 0.0f;
  for (int k = 0; k < 3; ++k) {
    c1[k] -= linkset.centre[ux(k)];
    c2[k] -= linkset.centre[ux(k)];
    s1 += c1[k] * c1[k];
    s2 += c2[k] * c2[k];
    dot += c1[k] * c2[k];
  }
  // A link vector shorter than about 0.003 has no direction; the cosine then stays 1 and the angle
  // 0, which passes the limit in link_rotation_move.
  float cosine = 1.0f;
  if (!(s1 < 1.0e-5f || s2 < 1.0e-5f)) cosine = dot / std::sqrt(s1 * s2);
  if (cosine > 0.999999f) cosine = 1.0f;
  if (cosine > -1.0e-6f && cosine < 1.0e-6f) cosine = 0.0f;
  if (cosine < -0.999999f) cosine = -1.0f;
  a = std::acos(cosine);
}

// Turns the atoms about linkset.centre until the model's link vector points along the target's.
// Both vectors are brought to +y by a z turn and an x turn; the model keeps its turns and then
// takes the target's in reverse. The turn about the link itself is not chosen here.
void link_align(int first, int last) {
  first = std::max(first, 1);
  last = std::min(last, kMaxAtoms);
  if (last < first) return;
  // Static work space, reused between calls. The atom list is not written until the last loop, so
  // all input is read from unturned coordinates.
  static std::vector<std::array<float, 3>> w;
  w.resize(ux(last - first + 1));
  const float* centre = linkset.centre.data();
  for (int i = first; i <= last; ++i) {
    float c[3];
    to_cartesian(xyz(i), c);
    for (int k = 0; k < 3; ++k) w[ux(i - first)][ux(k)] = c[k] - centre[k];
  }
  float v[3];
  to_cartesian(xyz(std::clamp(linkset.target2, 0, kMaxAtoms)), v);
  for (int k = 0; k < 3; ++k) v[k] -= centre[k];
  // The model's link vector (model link atom 2 relative to the centre).
  const int m2 = linkset.model_atom2;
  float u[3] = {0.0f, 0.0f, 0.0f};
  // The link atom may lie outside the range being turned; its position then comes straight from
  // the atom list.
  if (m2 >= first && m2 <= last) {
    for (int k = 0; k < 3; ++k) u[k] = w[ux(m2 - first)][ux(k)];
  } else {
    to_cartesian(xyz(std::clamp(m2, 0, kMaxAtoms)), u);
    for (int k = 0; k < 3; ++k) u[k] -= centre[k];
  }
  rotation_about_z(z_angle(u));
  // Copied because later calls of rotation_about_z overwrite rotmat.z.
  const std::array<float, 9> rz = rotmat.z;
  // x_angle below needs u already in the y-z plane.
  turn(rz, u);
  for (int i = first; i <= last; ++i) {
    turn(rz, w[ux(i - first)].data());
    if (annealdiag.level >= 2) {
      const auto& t = w[ux(i - first)];
      listing_line(" ORT DOPO RUOT Z" + ld(i) + ld(t[0]) + ld(t[1]) + ld(t[2]));
    }
  }
  rotation_about_x(x_angle(u));
  const std::array<float, 9> rx = rotmat.x;
  for (int i = first; i <= last; ++i) {
    turn(rx, w[ux(i - first)].data());
    if (annealdiag.level >= 2) {
      const auto& t = w[ux(i - first)];
      listing_line(" ORT DOPO RUOT X" + ld(i) + ld(t[0]) + ld(t[1]) + ld(t[2]));
    }
  }
  // The target's two angles; the inverse turns carry +y onto its direction.
  const float gz = z_angle(v);
  rotation_about_z(gz);
  turn(rotmat.z, v);
  const float gx = x_angle(v);
  // Undoing z(gz) followed by x(gx) takes x(-gx) first and z(-gz) second; swapping them would miss
  // the target direction.
  rotation_about_x(-gx);
  const std::array<float, 9> back_x = rotmat.x;
  rotation_about_z(-gz);
  const std::array<float, 9> back_z = rotmat.z;
  for (int i = first; i <= last; ++i) {
    float* t = w[ux(i - first)].data();
    turn(back_x, t);
    turn(back_z, t);
    for (int k = 0; k < 3; ++k) t[k] += centre[k];
    to_fractional(t, xyz(i));
    const float* x = xyz(i);
    // Subtracting last turns list positions back into peak numbers: with 20 model atoms, target 23
    // is listed as 3.
    listing_line(" LEGA  " + ff::i(linkset.target1 - last, 4) + ff::i(linkset.target2 - last, 4) +
                 ff::i(linkset.model_atom1, 4) + ff::i(linkset.model_atom2, 4) + ff::i(i, 4) + ff::f(x[0], 9, 3) +
                 ff::f(x[1], 9, 3) + ff::f(x[2], 9, 3));
  }
}

// Joins peak couple k to model couple q. start must hold the model at 1..n with the peaks straight
// after it. All checks come before the first assignment, so a return of -1 leaves the atom list
// and linkset unchanged.
int link_place_peaks(int k, int q, int orientation, const Configuration& start) {
  const int n = sdirsw.model_atoms[0];
  if (k < 1 || k > std::min(couples.map_count, kMaxCouples) || q < 1 || q > std::min(couples.model_count, kMaxCouples))
    return -1;
  const int p1 = couples.map[ux(k)][0], p2 = couples.map[ux(k)][1];
  const int a = couples.model[ux(q)][0], b = couples.model[ux(q)][1];
  const int size = static_cast<int>(start.size()) - 1;
  if (n < 1 || n > kMoveAtoms || p1 < 1 || p2 < 1 || n + std::max(p1, p2) > size || a < 1 || b < 1 ||
      std::max(a, b) > n)
    return -1;
  natom() = n;
  linkset.target1 = n + p1;
  linkset.target2 = n + p2;
  linkset.pairs[0][1] = p1;
  linkset.pairs[1][1] = p2;
  linkset.pair_count = 2;
  if (orientation == 1) {
    linkset.model_atom1 = a;
    linkset.model_atom2 = b;
    linkset.pairs[0][0] = a;
    linkset.pairs[1][0] = b;
  } else {
    linkset.model_atom1 = b;
    linkset.model_atom2 = a;
  }
  // Midpoint onto midpoint, in fractional coordinates: targets at x = 0.2 and 0.4 and link atoms
  // at 0.6 and 0.8 give mt = 0.3 and d = 0.4, so the link atoms move to 0.2 and 0.4.
  float mt[3], d[3];
  for (int c = 0; c < 3; ++c) {
    mt[c] = 0.5f * (start[ux(linkset.target1)][ux(c)] + start[ux(linkset.target2)][ux(c)]);
    const float mm = 0.5f * (start[ux(linkset.model_atom1)][ux(c)] + start[ux(linkset.model_atom2)][ux(c)]);
    d[c] = mm - mt[c];
  }
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) xyz(i)[c] = start[ux(i)][ux(c)] - d[c];
  // link_align reads the centre, so it has to be stored first.
  to_cartesian(mt, linkset.centre.data());
  link_align(1, n);
  return 0;
}

// The same placement from the links already in linkset, using the current atom list. The shift is
// worked out in full before an atom moves, because the link atoms are among those shifted.
void link_place_atoms() {
  const int n = std::clamp(static_cast<int>(natom()), 0, kMoveAtoms);
  auto at = [](int i) { return xyz(std::clamp(i, 0, kMaxAtoms)); };
  float mt[3], d[3];
  for (int c = 0; c < 3; ++c) {
    mt[c] = 0.5f * (at(linkset.target1)[c] + at(linkset.target2)[c]);
    d[c] = 0.5f * (at(linkset.model_atom1)[c] + at(linkset.model_atom2)[c]) - mt[c];
  }
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) xyz(i)[c] -= d[c];
  to_cartesian(mt, linkset.centre.data());
  link_align(1, n);
}

void link_rotation_move(std::int32_t& seed1, std::int32_t& seed2, std::int32_t& internal_seed1,
                        std::int32_t& internal_seed2, float& fom, const Configuration& saved) {
  const int n = moved_count(saved);
  const int m2 = linkset.model_atom2;
  // Without a usable link there is no axis to turn about: the saved model is put back and scored
  // as it is.
  if (m2 < 1 || m2 > n || linkset.target2 < 1) {
    configuration_to_atoms(saved, 1, n);
    trial_figure_of_merit(fom);
    return;
  }
  float u[3];
  to_cartesian(saved[ux(m2)].data(), u);
  for (int k = 0; k < 3; ++k) u[k] -= linkset.centre[ux(k)];
  link_frame(u);
  int failures = 0, rejections = 0;
  // Rejected draws cost no figure of merit. Each new draw starts again from the saved model, and
  // the loop ends at the first one that passes both tests.
  for (int draw = 1; draw <= kMaxMoveDraws; ++draw) {
    float d[3];
    for (int k = 1; k <= 3; ++k) {
      int& sw = jumpsw.sw[ux(kJumpOmega + k - 1)];
      if (sw != 0) {
        d[k - 1] = jump_draw(seed1, seed2);
        // A switch is spent by one jump; the axis then goes back to small steps unless it is set
        // again.
        sw = 0;
        listing_line("gen: asse" + ff::i(k, 4) + ff::f(d[k - 1], 10, 4));
      } else {
        d[k - 1] = laplace_step(seed1, seed2, 15.0f);
      }
    }
    float r[9];
    // The middle angle is scaled to a quarter of the others: d[1] = 1 gives 0.785, just inside
    // kLinkAngleLimit.
    axis_angle_rotation(r, consts.pi * d[0], 0.25f * consts.pi * d[1], consts.pi * d[2]);
    rotate_in_link_frame(r, saved);
    float a = 0.0f;
    calcang(a);
    if (a > kLinkAngleLimit) {
      // On the fourth failure a jump is requested through the theta switch and the count restarts.
      if (++failures == kCalcangFailures) {
        jumpsw.sw[ux(kJumpTheta)] = 1;
        failures = 0;
        listing_line("attenzione calcang" + ff::f(a, 10, 4));
      }
      continue;
    }
    // Comes before the contact check so that the contacts are tested on the geometry that will be
    // scored.
    if (icmode == 1 && varies_internal_coordinates()) internal_coordinate_move(internal_seed1, internal_seed2);
    int irej = 0;
    check_contacts(irej);
    if (irej == 1) {
      ++rejections;
      listing_line("irej=1" + ff::i(rejections, 4));
      // The fourth rejection redraws the switches. Angle failures in between do not reset this
      // count.
      if (rejections > kContactRejections) {
        set_jump_switches(3, seed1, seed2);
        rejections = 0;
      }
      continue;
    }
    trial_figure_of_merit(fom);
    return;
  }
  // Every draw failed: the accepted model stands.
  configuration_to_atoms(saved, 1, n);
  listing_line("irej=1" + ff::i(kMaxMoveDraws, 4));
  // fom still receives a value, that of the restored model.
  trial_figure_of_merit(fom);
}

// Tabulates the term of each added atom for each reflection, so that the trials can copy columns
// instead of recomputing them.
void added_model_terms() {
  const int nadd = std::clamp(addedmodel.nadded, 0, kModelAtoms);
  const int nref = std::clamp(reflcnt.nref, 0, kUser);
  addedterms.atoms = nadd;
  addedterms.nref = nref;
  // Starts from zero, so atoms of unknown species and reflections at or below the limit contribute
  // nothing. The extra row and column allow counting from 1.
  addedterms.term.assign(static_cast<std::size_t>(nadd + 1) * static_cast<std::size_t>(nref + 1), 0.0f);
  const float centring = symblock.lattice_points;
  for (int j = 1; j <= nadd; ++j) {
    const int s = std::abs(addedmodel.code[ux(j)]) / 100;
    if (s < 1 || s > std::min(species.n_species, kFormSpecies)) continue;
    const float h = addedmodel.coord[ux(j)][3];
    for (int r = 1; r <= nref; ++r) {
      if (!(xrefl.rv(r, kRflTth) > kTermLimit)) continue;
      float f = proftables.ff(s, r);
      // The sign of the atom's height is carried over to its scattering factor.
      if (fragunit == 0) f = h >= 0.0f ? std::fabs(f) : -std::fabs(f);
      addedterms.at(j, r) = f * centring * std::exp(-addedmodel.b[ux(j)] * xrefl.rv(r, kRflS2));
    }
  }
}

// Appends the added atoms behind the model for one evaluation, then puts the atom list, heights
// and terms back.
void fom_with_added_model(float& fom) {
  const int m = std::clamp(static_cast<int>(natom()), 0, kMaxAtoms);
  const int nadd = std::clamp(addedmodel.nadded, 0, kModelAtoms);
  const int nbase = std::clamp(modelcounts.nbase, 0, kMaxAtoms);
  // The table is rebuilt when a count changes; whoever alters codes, heights or B values at equal
  // counts must call added_model_terms.
  if (addedterms.atoms != nadd || addedterms.nref != std::clamp(reflcnt.nref, 0, kUser)) added_model_terms();

  if (annealdiag.added_listed == 0 || annealdiag.level >= 1) {
    for (int j = 1; j <= nadd; ++j) {
      const auto& c = addedmodel.coord[ux(j)];
      listing_line(" MOD. AGG." + ld(j) + ld(c[0]) + ld(c[1]) + ld(c[2]));
    }
    for (int i = 1; i <= m; ++i) {
      const float* c = xyz(i);
      listing_line(" MOD. AGG." + ld(i) + ld(c[0]) + ld(c[1]) + ld(c[2]));
    }
    annealdiag.added_listed = 1;
  }

  // The slots the added atoms take.
  static std::vector<int> from;
  from.clear();
  for (int j = 1; j <= nadd; ++j) {
    const auto& c = addedmodel.coord[ux(j)];
    bool on_model = false;
    for (int i = 1; i <= m && !on_model; ++i) {
      const float* x = xyz(i);
      // An added atom within the tolerance on all three axes is left out, otherwise that site
      // would scatter twice.
      on_model = std::fabs(c[0] - x[0]) <= kSameAtom && std::fabs(c[1] - x[1]) <= kSameAtom &&
                 std::fabs(c[2] - x[2]) <= kSameAtom;
    }
    // Slots are packed: with m = 20 and the second of three added atoms on the model, from holds 1
    // and 3, which take slots 21 and 22.
    if (!on_model && m + static_cast<int>(from.size()) + 1 <= std::min(kMaxAtoms, atom_term.cols())) from.push_back(j);
  }
  const int k = static_cast<int>(from.size());

  // Everything the evaluation overwrites is kept: entries 1..nbase and the
  // added slots, with their codes' signs, and the slots' terms.
  const int kept = std::max(nbase, m + k);
  static std::vector<Entry> saved;
  saved.resize(ux(kept + 1));
  for (int i = 1; i <= kept; ++i)
    saved[ux(i)] = {atomlist.coord[ux(i)], atomlist.code[ux(i)], atomlist.disp[ux(i)], proftables.heights[ux(i)]};
  // Zero rows when the term table is not allocated; the copies below are then skipped.
  const int rows = atom_term.allocated() ? atom_term.rows() : 0;
  static std::vector<float> terms;
  terms.resize(static_cast<std::size_t>(k) * static_cast<std::size_t>(rows));
  for (int t = 0; t < k && rows > 0; ++t) {
    const float* col = atom_term.column(m + t + 1);
    std::copy(col, col + rows, terms.begin() + static_cast<std::ptrdiff_t>(t) * rows);
  }

  for (int t = 0; t < k; ++t) {
    const int j = from[ux(t)], slot = m + t + 1;
    atomlist.coord[ux(slot)] = addedmodel.coord[ux(j)];
    set_biso(slot, addedmodel.b[ux(j)]);
    atomlist.code[ux(slot)] = std::abs(addedmodel.code[ux(j)]);
    proftables.heights[ux(slot)] = addedmodel.height2[ux(j)];
    if (rows > 0) {
      float* col = atom_term.column(slot);
      const int nref = std::min(addedterms.nref, rows);
      for (int r = 1; r <= nref; ++r) col[r - 1] = addedterms.at(j, r);
    }
  }
  const int count = natom();
  const int nadded = addedmodel.nadded;
  addedmodel.nadded = k;  // the added atoms left out do not count
  // The larger count makes the appended slots part of the model for model_fom; both counts are put
  // back straight after it.
  natom() = m + k;
  model_fom(fom);
  natom() = count;
  addedmodel.nadded = nadded;

  for (int i = 1; i <= kept; ++i) {
    const Entry& e = saved[ux(i)];
    atomlist.coord[ux(i)] = e.coord;
    atomlist.code[ux(i)] = e.code;
    atomlist.disp[ux(i)] = e.disp;
    proftables.heights[ux(i)] = e.height2;
  }
  // The term columns go back too, as these slots may belong to map peaks.
  for (int t = 0; t < k && rows > 0; ++t)
    std::copy(terms.begin() + static_cast<std::ptrdiff_t>(t) * rows, terms.begin() + static_cast<std::ptrdiff_t>(t + 1) * rows,
              atom_term.column(m + t + 1));
}

// The common exit of the link moves, so that the added model is counted in the same way for
// accepted, rejected and restored configurations.
void trial_figure_of_merit(float& fom) {
  if (sdirsw.modp_mode == 1)
    fom_with_added_model(fom);
  else
    model_fom(fom);
}

}  // namespace pulx
