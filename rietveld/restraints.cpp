/*
 * Turns the distance, angle and plane records of the restraint list into additions to the
 * least-squares matrix and right-hand side, and tabulates the deviations. A build checks the list,
 * lets restraint_terms set the metric and fill restrwork record by record, then maps those
 * per-atom pieces onto the refined columns. Both passes walk the same packed words and number the
 * planes in the same order, which ties a record to its stored pieces. The residuals left in
 * restrwork feed the automatic weights, which act from the next build on.
 */
#include "rietveld/restraints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "model/display_model.h"
#include "model/restraints.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/preferred_orientation.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

constexpr double kRestraintDegToRad = 0.017453292;
constexpr double kRestraintRadToDeg = 57.295776;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// Records are packed one after another from word 1: kind, a count (read for planes), sigma,
// target, then the atom numbers from the fifth word on.
float word(int w) { return restrlist.words[uz(w)]; }
// Whole numbers are stored as floats; rounding instead of truncating brings 2.9999998 back as 3.
int iword(int w) { return static_cast<int>(std::lround(word(w))); }

// Phase 1's fractional position of atom a.
std::array<double, 3> position(int a) {
  return {rietprof.atom_par(kAtomX, a, 1), rietprof.atom_par(kAtomY, a, 1), rietprof.atom_par(kAtomZ, a, 1)};
}

// G v with G in column order.
std::array<double, 3> metric_times(const std::array<double, 9>& G, const std::array<double, 3>& v) {
  std::array<double, 3> r{};
  for (int i = 0; i < 3; ++i) r[uz(i)] = G[uz(i)] * v[0] + G[uz(i + 3)] * v[1] + G[uz(i + 6)] * v[2];
  return r;
}
// With b already multiplied by the metric, this is the scalar product of two fractional vectors in
// real space.
double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Always gives eight characters, blanks for an atom number out of range and for NULs, so the table
// columns stay aligned.
std::string label8(int a) {
  std::string s(8, ' ');
  if (a >= 1 && a <= kMaxAtoms)
    for (std::size_t k = 0; k < 8; ++k) s[k] = atomlabels[uz(a)][k] == '\0' ? ' ' : atomlabels[uz(a)][k];
  return s;
}

// Adds v to A(c1, c2) and A(c2, c1): the block between two atoms enters
// both halves of the symmetric matrix (twice on the diagonal when both
// coordinates are one parameter).
void add_pair(int c1, int c2, double v) {
  // Column 0 marks a coordinate that is not refined, so it has no row or column to add to.
  if (c1 == 0 || c2 == 0) return;
  rietwork.rm_a(c1, c2) += v;
  rietwork.rm_a(c2, c1) += v;
}

// Where a coordinate enters the normal equations: its column (0 for none) and the factor that
// scales its derivative by the chain rule.
struct Column {
  int col;
  double factor;
};
Column coordinate_column(int first_atom_slot, int a, int c) {
  double f = 0.0;
  // With first_atom_slot 50, y of atom 2 is slot 50 + 5 * 1 + 2 = 57, the same layout as
  // atom_slot.
  const int col = atom_slot_column(first_atom_slot + 5 * (a - 1) + c, f);
  return {col, f};
}

// The fractional scatter S of the plane's atoms about their centroid and
// the positions about it.
struct PlaneScatter {
  std::vector<std::array<double, 3>> d;
  std::array<double, 9> S{};  // column order
};
// Two passes are needed because the centroid must be complete before any offset from it is taken.
// The result stays in fractional units.
PlaneScatter plane_scatter(const std::vector<int>& atoms) {
  PlaneScatter ps;
  const std::size_t n = atoms.size();
  std::array<double, 3> c{};
  for (int a : atoms) {
    const auto x = position(a);
    for (int k = 0; k < 3; ++k) c[uz(k)] += x[uz(k)];
  }
  for (double& v : c) v /= static_cast<double>(n);
  for (int a : atoms) {
    const auto x = position(a);
    ps.d.push_back({x[0] - c[0], x[1] - c[1], x[2] - c[2]});
  }
  for (const auto& d : ps.d)
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) ps.S[uz(r + 3 * s)] += d[uz(r)] * d[uz(s)];
  return ps;
}

// Applied to a plane's scatter matrix this is 0 when the atoms are coplanar, so it measures the
// departure from planarity.
double det3(const std::array<double, 9>& m) {
  auto e = [&](int i, int j) { return m[uz(i + 3 * j)]; };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

// adj(S): the transposed cofactor matrix (S is symmetric, so is adj S).
std::array<double, 9> adjugate(const std::array<double, 9>& m) {
  // The cyclic indices carry the cofactor signs, so no (-1)^(i+j) appears: for i = 0, j = 1 the
  // entry is e(2,1) e(0,2) - e(2,2) e(0,1). Unlike det times the inverse, this also holds for a
  // singular matrix, which is the state a plane is driven to.
  auto e = [&](int i, int j) { return m[uz(i + 3 * j)]; };
  std::array<double, 9> adj{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
      adj[uz(i + 3 * j)] = e(r1, c1) * e(r2, c2) - e(r1, c2) * e(r2, c1);
    }
  return adj;
}

// The atoms of the plane record starting at word w.
std::vector<int> plane_record_atoms(int w) {
  std::vector<int> v;
  const int n = iword(w + 1);
  // The first atom sits at w + 4, so a plane of three atoms uses words w + 4 to w + 6.
  for (int m = 1; m <= n; ++m) v.push_back(iword(w + 3 + m));
  return v;
}

// Indexed by record kind; the empty entry 0 takes kinds below 1 after clamping.
const char* const kKindNames[5] = {"", "distance", "angle", "plane", "sum"};

}  // namespace

void write_riet_line(int unit, const std::string& text) {
  // A unit that is not open falls back to the listing, so the text is not lost.
  if (unit == kListingUnit || !io::is_open(unit)) {
    listing_line(text);
  } else {
    io::write_line(unit, text);
  }
}

// Must run before any term is computed, since distances and angles are measured with this metric.
// The cell angles are in degrees.
void restraint_metric_from_phase() {
  const double a = rietprof.cell(1, 1), b = rietprof.cell(2, 1), c = rietprof.cell(3, 1);
  const double al = rietprof.cell(4, 1) * kRestraintDegToRad, be = rietprof.cell(5, 1) * kRestraintDegToRad,
               ga = rietprof.cell(6, 1) * kRestraintDegToRad;
  cellmet.a = rietprof.cell(1, 1);
  cellmet.b = rietprof.cell(2, 1);
  cellmet.c = rietprof.cell(3, 1);
  cellmet.alpha = rietprof.cell(4, 1);
  cellmet.beta = rietprof.cell(5, 1);
  cellmet.gamma = rietprof.cell(6, 1);
  std::array<double, 9>& G = restrwork.metric;
  // Each element is the scalar product of two cell edges. For a = 5, b = 6, c = 7 and right angles
  // the diagonal is 25, 36, 49 and the rest is practically 0.
  G = {a * a, a * b * std::cos(ga), a * c * std::cos(be), a * b * std::cos(ga), b * b, b * c * std::cos(al),
       a * c * std::cos(be), b * c * std::cos(al), c * c};
  // The model's fractional-to-Cartesian matrix follows its cell.
  viewer_cell_matrices();
}

void reciprocal_metric() { reciprocal_metric_from_cell(); }

float phase_metric_distance(const float x[3], const float y[3], const float G[9]) {
  double q = 0.0;
  const double d[3] = {static_cast<double>(x[0]) - y[0], static_cast<double>(x[1]) - y[1],
                       static_cast<double>(x[2]) - y[2]};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q += d[i] * G[i + 3 * j] * d[j];
  // Rounding can leave the sum slightly below 0 for nearly equal points; the limit keeps the root
  // from becoming NaN.
  return static_cast<float>(std::sqrt(std::max(0.0, q)));
}

float phase_metric_angle(const float x[3], const float y[3], const float z[3], const float G[9]) {
  const double a[3] = {static_cast<double>(x[0]) - y[0], static_cast<double>(x[1]) - y[1],
                       static_cast<double>(x[2]) - y[2]};
  const double b[3] = {static_cast<double>(z[0]) - y[0], static_cast<double>(z[1]) - y[1],
                       static_cast<double>(z[2]) - y[2]};
  double q = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q += a[i] * G[i + 3 * j] * b[j];
  const double da = phase_metric_distance(x, y, G), db = phase_metric_distance(z, y, G);
  // An arm of zero length has no direction, so the cosine is set to 1 (angle 0) rather than
  // dividing by 0. The clamp keeps rounding from pushing acos out of its domain.
  const double c = da > 0.0 && db > 0.0 ? std::clamp(q / (da * db), -1.0, 1.0) : 1.0;
  return static_cast<float>(std::acos(c));
}

// Linearises d = sqrt(D^T G D): its derivative for atom i is G D / d, and for atom j the negative
// of it. Sigma must not be 0. With target 1.50, d = 1.54 and sigma 0.02, w is 2500 and atom i's
// right-hand side gets W * 2500 * (-0.04) = -100 W times the gradient.
void distance_restraint_term(int i, int j, double target, double sigma, int k) {
  const double W = restrwgt.weight[0], w = 1.0 / (sigma * sigma);
  const auto xi = position(i), xj = position(j);
  const std::array<double, 3> D{xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
  const auto GD = metric_times(restrwork.metric, D);
  const double d = std::sqrt(std::max(0.0, dot(D, GD)));
  restrwork.residual(k) = target - d;
  std::array<double, 3> g{};
  // Coinciding atoms give no direction to move in; the gradient stays 0 and only the residual
  // records the misfit.
  if (d > 0.0)
    for (int r = 0; r < 3; ++r) g[uz(r)] = GD[uz(r)] / d;
  for (int r = 1; r <= 3; ++r) {
    restrwork.rhs(r, i) += W * w * (target - d) * g[uz(r - 1)];
    restrwork.rhs(r, j) -= W * w * (target - d) * g[uz(r - 1)];
    for (int s = 1; s <= 3; ++s) {
      const double v = W * w * g[uz(r - 1)] * g[uz(s - 1)];
      // The diagonal blocks belong to atoms and accumulate over all records, so restraint_terms
      // has to clear them first. The pair block belongs to record k alone and is simply set; it is
      // negative because the two gradients are opposite.
      restrwork.diag(r, s, i) += v;
      restrwork.diag(r, s, j) += v;
      restrwork.pair_blocks[uz(k)](r, s, 1) = -v;
    }
  }
}

// Atom j is the middle one. The residual is kept in degrees for the automatic weights, while the
// equations work on the cosine, whose derivatives lack the 1 / sin factor that grows without bound
// near 0 and 180 degrees.
void angle_restraint_term(int i, int j, int l, double target, double sigma, int k) {
  const double W = restrwgt.weight[1], w = 1.0 / (sigma * sigma);
  const auto xi = position(i), xj = position(j), xl = position(l);
  const std::array<double, 3> a{xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
  const std::array<double, 3> b{xl[0] - xj[0], xl[1] - xj[1], xl[2] - xj[2]};
  const auto Ga = metric_times(restrwork.metric, a), Gb = metric_times(restrwork.metric, b);
  const double la = std::sqrt(std::max(0.0, dot(a, Ga))), lb = std::sqrt(std::max(0.0, dot(b, Gb)));
  const double c = la > 0.0 && lb > 0.0 ? std::clamp(dot(a, Gb) / (la * lb), -1.0, 1.0) : 1.0;
  restrwork.residual(k) = target - std::acos(c) * kRestraintRadToDeg;
  // The sign is opposite to the residual because the cosine falls as the angle opens: a present
  // angle of 90 with target 120 has residual 30 but q = -0.5.
  const double q = std::cos(target * kRestraintDegToRad) - c;
  std::array<std::array<double, 3>, 3> Dv{};  // i, j, l
  if (la > 0.0 && lb > 0.0) {
    for (int r = 0; r < 3; ++r) {
      // Derivative of the cosine for an end atom: the first part turns the arm, the second removes
      // the effect of its length.
      Dv[0][uz(r)] = Gb[uz(r)] / (la * lb) - c * Ga[uz(r)] / (la * la);
      Dv[2][uz(r)] = Ga[uz(r)] / (la * lb) - c * Gb[uz(r)] / (lb * lb);
      // Moving all three atoms together leaves the angle unchanged, so the three derivatives sum
      // to zero and the middle one follows from the ends.
      Dv[1][uz(r)] = -(Dv[0][uz(r)] + Dv[2][uz(r)]);
    }
  }
  const int atoms[3] = {i, j, l};
  for (int n = 0; n < 3; ++n)
    for (int r = 1; r <= 3; ++r) {
      restrwork.rhs(r, atoms[n]) += W * w * q * Dv[uz(n)][uz(r - 1)];
      for (int s = 1; s <= 3; ++s) restrwork.diag(r, s, atoms[n]) += W * w * Dv[uz(n)][uz(r - 1)] * Dv[uz(n)][uz(s - 1)];
    }
  // Block order i-j, i-l, j-l; add_restraints_to_normal_equations passes block numbers 1, 2, 3 for
  // the same pairs, so the two must change together.
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int blk = 0; blk < 3; ++blk)
    for (int r = 1; r <= 3; ++r)
      for (int s = 1; s <= 3; ++s)
        restrwork.pair_blocks[uz(k)](r, s, blk + 1) =
            W * w * Dv[uz(pairs[blk][0])][uz(r - 1)] * Dv[uz(pairs[blk][1])][uz(s - 1)];
}

// Stores the unweighted pieces of plane p; sigma and the class weight are applied when the normal
// equations are assembled. The atom count and p must be within the work arrays, which
// restraint_list_usable checks beforehand.
void plane_restraint_term(int first_word, double /*sigma*/, int k, int p) {
  const std::vector<int> atoms = plane_record_atoms(first_word);
  const int n = static_cast<int>(atoms.size());
  restrwork.plane_count(p) = n;
  for (int m = 1; m <= n; ++m) restrwork.plane_atoms(m, p) = atoms[uz(m - 1)];
  // This residual is the mean distance from the plane, used for the automatic weights; the least
  // squares itself works on plane_det.
  restrwork.residual(k) = plane_mean_distance(first_word);
  const PlaneScatter ps = plane_scatter(atoms);
  restrwork.plane_det(p) = det3(ps.S);
  const std::array<double, 9> adj = adjugate(ps.S);
  for (int m = 1; m <= n; ++m) {
    const auto& d = ps.d[uz(m - 1)];
    for (int r = 0; r < 3; ++r)
      restrwork.plane_gradients(r + 1, m, p) =
          2.0 * (adj[uz(r)] * d[0] + adj[uz(r + 3)] * d[1] + adj[uz(r + 6)] * d[2]);
  }
}

// Converts the atoms to Cartesian axes, takes the first principal axis as the plane normal and
// averages the absolute offsets along it. An empty record or a failed axis calculation gives 0.
double plane_mean_distance(int first_word) {
  const std::vector<int> atoms = plane_record_atoms(first_word);
  if (atoms.empty()) return 0.0;
  const Mat3& M = cellaxes.mo;
  std::vector<std::array<float, 3>> r;
  for (int a : atoms) {
    const auto x = position(a);
    r.push_back(apply_3x3(M, {static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])}));
  }
  PrincipalAxes axes;
  if (!principal_axes_of_points(r.data(), static_cast<int>(r.size()), axes)) return 0.0;
  const double v[3] = {at(axes.eigvec, 1, 1), at(axes.eigvec, 2, 1), at(axes.eigvec, 3, 1)};
  double s = 0.0;
  for (const auto& q : r) {
    double t = 0.0;
    for (int c = 0; c < 3; ++c) t += v[c] * (static_cast<double>(q[uz(c)]) - axes.centroid[uz(c)]);
    // Absolute values are needed since signed offsets from the centroid cancel: +0.1, -0.1, +0.1,
    // -0.1 average to 0, but the mean distance is 0.1.
    s += std::fabs(t);
  }
  return s / static_cast<double>(r.size());
}

// Rebuilds all of restrwork from the current coordinates and weights. It does not check atom
// numbers or sigmas itself, so restraint_list_usable has to come first.
void restraint_terms() {
  restraint_metric_from_phase();
  for (int a = 1; a <= kMaxRestraintAtoms; ++a)
    for (int r = 1; r <= 3; ++r) {
      restrwork.rhs(r, a) = 0.0;
      for (int s = 1; s <= 3; ++s) restrwork.diag(r, s, a) = 0.0;
    }
  for (auto& b : restrwork.pair_blocks) b = {};
  // p counts plane records only, while k counts every record; a distance followed by a plane gives
  // k = 2 but p = 1.
  int w = 1, p = 0;
  for (int k = 1; k <= restrlist.count; ++k) {
    const int len = restraint_record_length(restrlist, w);
    // Without a valid length the next record cannot be found, so the remaining records keep their
    // cleared terms.
    if (len <= 0) return;
    switch (iword(w)) {
      case 1:
        // The record holds sigma before the target, the reverse of the argument order.
        distance_restraint_term(iword(w + 4), iword(w + 5), word(w + 3), word(w + 2), k);
        break;
      case 2:
        angle_restraint_term(iword(w + 4), iword(w + 5), iword(w + 6), word(w + 3), word(w + 2), k);
        break;
      case 3:
        plane_restraint_term(w, word(w + 2), k, ++p);
        break;
      default:
        break;  // sum restraints: defined and listed only
    }
    w += len;
  }
}

// The checks run from the whole list down to single records: the count and the kinds must hold
// before the walk below can rely on each record's length. The first failure is listed and ends the
// check.
bool restraint_list_usable() {
  const RestrList& r = restrlist;
  // An atom beyond the work arrays is refused even if phase 1 contains it.
  const int natoms = std::min(rietcnt.natoms(1), kMaxRestraintAtoms);
  auto refuse = [](const std::string& text) {
    listing_line(" " + text);
    return false;
  };
  if (r.count > kMaxRestraints)
    return refuse("The restraint list holds" + ff::i(r.count, 5) + " records, more than the" +
                  ff::i(kMaxRestraints, 4) + " the refinement holds");
  if (r.count < 0 || restraint_words_used(r) < 0) return refuse("The restraint list holds a record of an unknown kind");
  int w = 1, planes = 0;
  for (int k = 1; k <= r.count; ++k) {
    const int len = restraint_record_length(r, w);
    const int kind = iword(w);
    const std::string head = "Restraint record" + ff::i(k, 4) + " (" + kKindNames[std::clamp(kind, 0, 4)] + "): ";
    // Sum records pass without these checks because they add nothing to the equations.
    if (kind >= 1 && kind <= 3) {
      const int n = kind == 1 ? 2 : (kind == 2 ? 3 : iword(w + 1));
      if (kind == 3) {
        if (++planes > kMaxPlanes)
          return refuse(head + "plane" + ff::i(planes, 3) + ", more than the" + ff::i(kMaxPlanes, 3) +
                        " planes the refinement holds");
        if (n < 3 || n > kMaxPlaneAtoms)
          return refuse(head + ff::i(n, 4) + " atoms; a plane takes 3 to" + ff::i(kMaxPlaneAtoms, 3) + " atoms");
      }
      // Written as a negated comparison so that a NaN sigma is refused as well as 0 and negative
      // ones.
      if (!(word(w + 2) > 0.0f))
        return refuse(head + "the sigma " + ff::f(word(w + 2), 10, 4) + " is not above 0");
      for (int m = 1; m <= n; ++m) {
        const int a = iword(w + 3 + m);
        if (a < 1 || a > natoms)
          return refuse(head + "atom" + ff::i(a, 5) + " is not an atom of phase 1 (1 .." + ff::i(natoms, 4) + ")");
      }
    }
    w += len;
  }
  return true;
}

// Adds to A and b in place, so it must run once per build, after the pattern's own contribution is
// wanted in them and before they are solved. On refusal status is -1 and neither A nor b has been
// touched.
void add_restraints_to_normal_equations(int first_atom_slot, int& status) {
  status = 0;
  if (!restraint_list_usable()) {
    listing_line(" The least-squares cycle is not run: the restraint list in the store is kept as it is");
    status = -1;
    return;
  }
  RietWork& w = rietwork;
  const int n = static_cast<int>(rietcycle.params.size());
  restraint_terms();
  const bool keep = rietopts.print_ls_matrices >= 1 && w.rm_ra.allocated() && w.rm_ra.extent(1) >= n;
  // Parks A and b as they were; the subtraction at the end turns these copies into the restraints'
  // share alone.
  if (keep)
    for (int j = 1; j <= n; ++j) {
      w.rm_rb(j) = w.rm_b(j);
      for (int k = 1; k <= n; ++k) w.rm_ra(j, k) = w.rm_a(j, k);
    }
  // Flagged atoms end at 400: x of atom 401 would fall on slot 50 + 5 * 400 + 1 = 2051, which is
  // already G1 of the first orientation plane.
  const int natoms = std::min({rietcnt.natoms(1), kMaxRestraintAtoms, kFlaggedAtoms});
  auto col = [&](int a, int c) { return coordinate_column(first_atom_slot, a, c); };
  // 3. The right-hand sides of the atoms.
  for (int a = 1; a <= natoms; ++a)
    for (int c = 1; c <= 3; ++c) {
      const Column q = col(a, c);
      // Coordinates tied to one parameter share a column, so their scaled contributions add up
      // there.
      if (q.col != 0) w.rm_b(q.col) += q.factor * restrwork.rhs(c, a);
    }
  // 4-7. The blocks, record by record.
  bool diagonal_added = false;
  int word_at = 1, plane = 0;
  // Each pair of atoms has one stored block; add_pair supplies its transposed counterpart.
  auto add_block = [&](int i, int j, int blk, int k) {
    for (int r = 1; r <= 3; ++r)
      for (int s = 1; s <= 3; ++s) {
        const Column ci = col(i, r), cj = col(j, s);
        add_pair(ci.col, cj.col, ci.factor * cj.factor * restrwork.pair_blocks[uz(k)](r, s, blk));
      }
  };
  for (int k = 1; k <= restrlist.count; ++k) {
    const int len = restraint_record_length(restrlist, word_at);
    const int kind = iword(word_at);
    // The diagonal blocks already hold the sum over all distance and angle records, so they are
    // added at the first such record and not again; adding them per record would count them
    // repeatedly. A list of planes alone skips them.
    if ((kind == 1 || kind == 2) && !diagonal_added) {
      diagonal_added = true;
      for (int a = 1; a <= natoms; ++a)
        for (int r = 1; r <= 3; ++r)
          for (int s = 1; s <= 3; ++s) {
            const Column ci = col(a, r), cj = col(a, s);
            // No mirroring here: the loops visit both (r, s) and (s, r), so add_pair would double
            // the entries.
            if (ci.col != 0 && cj.col != 0) w.rm_a(ci.col, cj.col) += ci.factor * cj.factor * restrwork.diag(r, s, a);
          }
    }
    if (kind == 1) {
      add_block(iword(word_at + 4), iword(word_at + 5), 1, k);
    } else if (kind == 2) {
      const int i = iword(word_at + 4), j = iword(word_at + 5), l = iword(word_at + 6);
      add_block(i, j, 1, k);
      add_block(i, l, 2, k);
      add_block(j, l, 3, k);
    } else if (kind == 3) {
      ++plane;
      // The class weight over sigma squared: 10000 with sigma 0.02 gives 25,000,000.
      const double weight = restrwgt.weight[2] / (word(word_at + 2) * static_cast<double>(word(word_at + 2)));
      const int na = restrwork.plane_count(plane);
      for (int m = 1; m <= na; ++m) {
        const int am = restrwork.plane_atoms(m, plane);
        for (int r = 1; r <= 3; ++r) {
          const Column cm = col(am, r);
          if (cm.col == 0) continue;
          // The target determinant is 0, so the misfit is 0 - det.
          w.rm_b(cm.col) += cm.factor * weight * (-restrwork.plane_det(plane)) * restrwork.plane_gradients(r, m, plane);
          // Runs over every ordered pair of atoms, including an atom with itself, so both halves
          // of A and its diagonal are filled directly.
          for (int m2 = 1; m2 <= na; ++m2) {
            const int a2 = restrwork.plane_atoms(m2, plane);
            for (int s = 1; s <= 3; ++s) {
              const Column c2 = col(a2, s);
              if (c2.col == 0) continue;
              w.rm_a(cm.col, c2.col) += cm.factor * c2.factor * weight * restrwork.plane_gradients(r, m, plane) *
                                        restrwork.plane_gradients(s, m2, plane);
            }
          }
        }
      }
    }
    word_at += len;
  }
  if (keep)
    for (int j = 1; j <= n; ++j) {
      w.rm_rb(j) = w.rm_b(j) - w.rm_rb(j);
      for (int k = 1; k <= n; ++k) w.rm_ra(j, k) = w.rm_a(j, k) - w.rm_ra(j, k);
    }
  // Comes last because the blocks just added, planes included, were formed with the old weights.
  if (rietprof.auto_restraint_weights == 1) restraint_autoweight();
}

// Gives each kind the weight 1e6 / (1e6 exp(-5 r) + 1), where r is the mean absolute residual over
// the mean sigma. It climbs from about 1 at r = 0 through about 148 at r = 1 and 21,600 at r = 2
// towards 1e6, so a badly met kind pulls harder. Sigmas must be above 0.
void restraint_autoweight() {
  int count[4] = {0, 0, 0, 0};
  double residual[4] = {0, 0, 0, 0}, sigma[4] = {0, 0, 0, 0};
  int w = 1;
  for (int k = 1; k <= std::min(restrlist.count, kMaxRestraints); ++k) {
    const int len = restraint_record_length(restrlist, w);
    if (len <= 0) break;
    const int kind = iword(w);
    if (kind >= 1 && kind <= 3) {
      ++count[kind];
      residual[kind] += std::fabs(restrwork.residual(k));
      sigma[kind] += word(w + 2);
    }
    w += len;
  }
  for (int kind = 1; kind <= 3; ++kind) {
    // A kind without records keeps its weight and avoids a division by 0.
    if (count[kind] == 0) continue;
    const double rbar = residual[kind] / count[kind], sbar = sigma[kind] / count[kind];
    const double t = 5000000.0 / sbar;
    restrwgt.weight[uz(kind - 1)] = static_cast<float>(1000000.0 / (1000000.0 * std::exp(-t * rbar / 1000000.0) + 1.0));
  }
}

// Measures distances and angles afresh from the present coordinates, but with the metric left by
// the last restraint_metric_from_phase, so that has to have run for the current cell.
void list_restraint_deviations(int unit) {
  if (!restraint_list_usable()) {
    write_riet_line(unit, " The restraint table is not written: the restraint list does not fit the refinement");
    return;
  }
  const std::array<double, 9>& Gd = restrwork.metric;
  float G[9];
  for (int k = 0; k < 9; ++k) G[k] = static_cast<float>(Gd[uz(k)]);
  auto pos = [](int a) {
    return std::array<float, 3>{rietprof.atom_par(kAtomX, a, 1), rietprof.atom_par(kAtomY, a, 1),
                                rietprof.atom_par(kAtomZ, a, 1)};
  };
  // Lines are collected by kind because the list may mix them; the printed number remains the
  // position in the whole list.
  std::vector<std::string> lines[4];
  int w = 1;
  for (int k = 1; k <= restrlist.count; ++k) {
    const int len = restraint_record_length(restrlist, w);
    const int kind = iword(w);
    const float target = word(w + 3);
    if (kind == 1) {
      const int i = iword(w + 4), j = iword(w + 5);
      // The temporary arrays from pos live until the end of this full expression, so their
      // pointers are valid during the call.
      const float d = phase_metric_distance(pos(i).data(), pos(j).data(), G);
      lines[1].push_back(ff::pad(ff::x(2) + ff::i(k, 3) + ")" + ff::x(2) + label8(i) + ff::x(2) + label8(j) + ff::x(2) +
                                     ff::f(d, 8, 3) + ff::x(2) + ff::f(target, 8, 3) + ff::x(2) +
                                     ff::f(d - target, 8, 3) + ff::x(2) + ff::f(restrwgt.weight[0], 13, 3),
                                 80));
    } else if (kind == 2) {
      const int i = iword(w + 4), j = iword(w + 5), l = iword(w + 6);
      const float t =
          static_cast<float>(phase_metric_angle(pos(i).data(), pos(j).data(), pos(l).data(), G) * kRestraintRadToDeg);
      lines[2].push_back(ff::pad(ff::x(2) + ff::i(k, 3) + ")" + ff::x(1) + label8(i) + ff::x(1) + label8(j) +
                                     ff::x(1) + label8(l) + ff::x(1) + ff::f(t, 8, 3) + ff::x(2) + ff::f(target, 8, 3) +
                                     ff::x(2) + ff::f(t - target, 8, 3) + ff::x(2) +
                                     ff::f(restrwgt.weight[1], 13, 3),
                                 80));
    } else if (kind == 3) {
      const std::vector<int> atoms = plane_record_atoms(w);
      std::string line = ff::x(2) + ff::i(k, 3) + ")" + ff::x(1) + ff::f(plane_mean_distance(w), 8, 3) + ff::x(2) +
                         ff::f(restrwgt.weight[2], 13, 3);
      // Five labels fit: 30 columns of figures plus 5 * 9 make 75, and the padding to 76 leaves
      // four for the dots that mark further atoms.
      for (std::size_t m = 0; m < std::min<std::size_t>(5, atoms.size()); ++m) line += ff::x(1) + label8(atoms[m]);
      line = ff::pad(line, 76) + (atoms.size() > 5 ? "...." : "    ");
      lines[3].push_back(line);
    }
    w += len;
  }
  static const char* const kHeads[4][2] = {
      {"", ""},
      {"                     Restraint(s) on distance",
       "   Num.    Atoms              Observed  Expected Difference     Weight"},
      {"                     Restraint(s) on angle",
       "   Num.        Atoms               Observed  Expected Difference     Weight"},
      {"                     Restraint(s) on plane", "   Num.  Distance      Weight              Atoms"}};
  for (int kind = 1; kind <= 3; ++kind) {
    if (lines[kind].empty()) continue;
    // (/, A) with the 160-character header: its line feed splits it.
    const std::string first = kHeads[kind][0];
    write_riet_line(unit, "");
    write_riet_line(unit, first);
    // The heading's two parts and the line feed between them make up 160 characters, so the second
    // part is padded to what the first leaves.
    write_riet_line(unit, ff::pad(kHeads[kind][1], 160 - first.size() - 1));
    for (const std::string& l : lines[kind]) write_riet_line(unit, l);
  }
}

}  // namespace pulx
