// The geometry of the coordination polyhedra: the box around the cell and
// the matrix M, the vertices from the drawn bonds, the face finder, the
// copies of each polyhedron in the box with their triangles and edges,
// the lone atoms, and the point list that becomes the display model.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/view_blocks.h"
#include "model/geometry_services.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace pulx {

PolySet polyset;
PolyTable polytable;
PolyGeom polygeom;

void reset_polyhedra() {
  polyset = PolySet{};
  polytable = PolyTable{};
  polygeom = PolyGeom{};
}

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
using V3 = std::array<double, 3>;

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const V3& a) { return std::sqrt(dot(a, a)); }

V3 to_cartesian(const V3& f) {
  const auto& m = polygeom.m;
  return {m[0] * f[0] + m[3] * f[1] + m[6] * f[2], m[1] * f[0] + m[4] * f[1] + m[7] * f[2],
          m[2] * f[0] + m[5] * f[1] + m[8] * f[2]};
}

[[noreturn]] void overflow(const std::string& text, int capacity) {
  const std::string msg = text + " " + std::to_string(capacity);
  throw PolyhedraCapacity(msg);
}

std::string label5(const AtomLabel& l) { return ff::pad(std::string_view(l.data(), l.size()), 5); }

}  // namespace

// --- box and matrix -----------------------------------------------------------------

void polyhedra_box_and_matrix() {
  PolyGeom& g = polygeom;
  auto trig = [](double deg, double& c, double& s) {
    if (std::fabs(deg - 90.0) < 0.01) {
      c = 0.0, s = 1.0;
    } else {
      const double r = deg * 3.14159265358979323846 / 180.0;
      c = std::cos(r), s = std::sin(r);
    }
  };
  const double a = cellmet.a, b = cellmet.b, c = cellmet.c;
  double ca, sa, cb, sb, cg, sg;
  trig(cellmet.alpha, ca, sa);
  trig(cellmet.beta, cb, sb);
  trig(cellmet.gamma, cg, sg);
  (void)sa, (void)sb;
  const double v = std::sqrt(std::max(0.0, 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg));
  g.m = {a * sg, a * cg, 0.0, 0.0, b, 0.0, c * (cb - ca * cg) / sg, c * ca, c * v / sg};
  for (double& e : g.m)
    if (std::fabs(e) < 1e-10) e = 0.0;
  const std::array<double, 3> len{a, b, c};
  for (int k = 0; k < 3; ++k) {
    const double d = len[ux(k)] > 0.0 ? 2.8 / len[ux(k)] : 0.0;
    g.box_min[ux(k)] = -d;
    g.box_max[ux(k)] = 1.0 + d;
    g.ntrans[ux(k)] = static_cast<int>(g.box_max[ux(k)] - g.box_min[ux(k)] + 1.0001);
  }
  g.centring = lattice_centring_vectors();
}

void setup_polyhedra_view(int mode) {
  DispModel& d = dispmodel;
  PolySet& s = polyset;
  viewopt.labels = 1;
  if (mode == 0) {
    if (viewopt.restricted_area != 0 && d.nmodel > 0 && d.ndisp > d.nmodel) reset_to_asym_unit(d.nmodel);
    // The display gets every equivalent atom within the (widened) margins,
    // so that a centre has all its bonded neighbours: the operators and
    // the centring of the current group first.
    display_operators();
    expand_for_polyhedra(0);
    const int n = std::min({d.nmodel > 0 ? d.nmodel : d.ndisp, kPolySavedAtoms, static_cast<int>(natom())});
    s.nsaved = n;
    for (int i = 1; i <= n; ++i) {
      s.saved_radius[ux(i)] = d.radius[ux(i)];
      s.saved_label[ux(i)] = d.label[ux(i)];
      s.saved_frac[ux(i)] = d.frac[ux(i)];
      s.saved_colour[ux(i)] = d.colour[ux(i)];
      s.saved_species[ux(i)] = d.species[ux(i)];
      s.saved_bondrad[ux(i)] = d.bondrad[ux(i)];
    }
    for (int i = n + 1; i <= d.ndisp; ++i)
      if (d.radius[ux(i)] > 0.0f) d.radius[ux(i)] = -d.radius[ux(i)];
    s.ndisp_at_start = d.ndisp;
    s.nmodel_at_start = n;
  }
  s.polyhedra_shown = 1;
  viewopt.restricted_area = 1;
  polyhedra_box_and_matrix();
  int rmax = 0;
  for (int i = 1; i <= s.nsaved; ++i)
    if (d.radius[ux(i)] > 0.0f) rmax = std::max(rmax, screenpts.screen[ux(i)][2]);
  polytable.max_pixel_radius = rmax;
}

// --- vertices --------------------------------------------------------------------

int bonded_vertices(int centre) {
  DispModel& d = dispmodel;
  PolyTable& t = polytable;
  if (centre < 1 || centre > d.ndisp) return centre;
  const int src = d.source[ux(centre)];
  if (src > 0 && src <= d.ndisp) centre = src;
  t.nscratch = 0;
  const int nb = drawbonds.nbond;
  for (int k = 1; k <= nb; ++k) {
    const auto& b = drawbonds.bond[ux(k)];
    if (b[2] <= 0) continue;
    int other = 0;
    if (std::abs(b[0]) == centre) other = std::abs(b[1]);
    else if (std::abs(b[1]) == centre) other = std::abs(b[0]);
    if (other < 1 || other > d.ndisp) continue;
    if (t.nscratch >= kMaxPolyVertices) {
      // The face finder refuses more than 96 vertices; one more is kept
      // only as a count.
      ++t.nscratch;
      break;
    }
    const int n = ++t.nscratch;
    const auto& f = d.frac[ux(other)];
    t.scratch_xyz[ux(n)] = {f[0], f[1], f[2]};
    t.scratch_atom[ux(n)] = std::abs(d.source[ux(other)]);
    t.scratch_point[ux(n)] = other;
  }
  const int nv = std::min(t.nscratch, kMaxPolyVertices);
  for (int k = 1; k <= nv; ++k) {
    const int a = t.scratch_atom[ux(k)];
    if (a >= 1 && a <= d.ndisp) d.source[ux(a)] = -std::abs(d.source[ux(a)]);
  }
  d.source[ux(centre)] = -std::abs(d.source[ux(centre)]);
  return centre;
}

// --- faces -------------------------------------------------------------------------

int order_face_vertices(const std::vector<std::array<double, 2>>& pts, std::vector<int>& order) {
  const int n = static_cast<int>(pts.size());
  order.assign(ux(n), 0);
  for (int i = 0; i < n; ++i) order[ux(i)] = i + 1;
  if (n <= 3) return n;
  std::vector<std::array<int, 2>> edges;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const double ex = pts[ux(j)][0] - pts[ux(i)][0], ey = pts[ux(j)][1] - pts[ux(i)][1];
      const double l = std::hypot(ex, ey);
      if (l <= 0.0) continue;
      std::vector<double> cr(ux(n));
      double big = 0.0;
      for (int m = 0; m < n; ++m) {
        cr[ux(m)] = (ex * (pts[ux(m)][1] - pts[ux(i)][1]) - ey * (pts[ux(m)][0] - pts[ux(i)][0])) / l;
        if (std::fabs(cr[ux(m)]) > std::fabs(big)) big = cr[ux(m)];
      }
      const double s = big < 0.0 ? -1.0 : 1.0;
      bool boundary = true;
      for (int m = 0; m < n && boundary; ++m)
        if (s * cr[ux(m)] < -0.0001) boundary = false;
      if (boundary) edges.push_back({i + 1, j + 1});
    }
  if (edges.size() < 2) return 0;
  std::vector<int> placed{edges[0][0], edges[0][1]};
  std::vector<bool> used(edges.size(), false);
  used[0] = true;
  bool moved = true;
  while (placed.size() < edges.size() && moved) {
    moved = false;
    for (std::size_t e = 1; e < edges.size() && placed.size() < edges.size(); ++e) {
      if (used[e]) continue;
      const int last = placed.back();
      int next = 0;
      if (edges[e][0] == last) next = edges[e][1];
      else if (edges[e][1] == last) next = edges[e][0];
      if (next == 0) continue;
      used[e] = true;
      moved = true;
      // A chain that comes back to its start is closed.
      if (next == placed.front()) continue;
      if (std::find(placed.begin(), placed.end(), next) != placed.end()) continue;
      placed.push_back(next);
    }
  }
  order = placed;
  return static_cast<int>(placed.size());
}

void find_polyhedron_faces(const std::vector<std::array<double, 3>>& frac) {
  PolyGeom& g = polygeom;
  const int n = static_cast<int>(frac.size());
  g.nfaces = 0;
  if (n > kMaxPolyVertices) {
    listing_line("Too much atoms in this polyhedron" + ff::i(n, 6));
    return;
  }
  std::vector<V3> v(ux(n));
  for (int i = 0; i < n; ++i) v[ux(i)] = to_cartesian(frac[ux(i)]);
  std::vector<std::array<double, 3>> local(ux(n));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      for (int k = j + 1; k < n; ++k) {
        const V3& p = v[ux(i)];
        V3 a = sub(v[ux(j)], p), b = sub(v[ux(k)], p);
        const double la = norm(a);
        if (la <= 0.0) continue;
        for (int c = 0; c < 3; ++c) a[ux(c)] /= la, b[ux(c)] /= la;
        V3 nn = cross(a, b);
        const double ln = norm(nn);
        if (ln < 1e-5) continue;
        for (double& c : nn) c /= ln;
        const V3 bp = cross(nn, a);
        double big = 0.0;
        for (int m = 0; m < n; ++m) {
          const V3 q = sub(v[ux(m)], p);
          local[ux(m)] = {dot(a, q), dot(bp, q), dot(nn, q)};
          if (std::fabs(local[ux(m)][2]) > std::fabs(big)) big = local[ux(m)][2];
        }
        const double s = big < 0.0 ? -1.0 : 1.0;
        bool face = true;
        std::vector<int> in;
        for (int m = 0; m < n && face; ++m) {
          const double w = s * local[ux(m)][2];
          if (w < -0.0001) face = false;
          else if (w <= 0.0001) in.push_back(m);
        }
        if (!face || in.size() < 3 || in[2] != k) continue;
        if (in.size() > static_cast<std::size_t>(kMaxFaceVertices)) {
          listing_line(" Face with more than 12 vertices");
          g.nfaces = 0;
          return;
        }
        if (g.nfaces >= kMaxFaces) {
          listing_line(" Polyhedron with more than 96 faces");
          g.nfaces = 0;
          return;
        }
        std::vector<std::array<double, 2>> pts;
        for (int m : in) pts.push_back({local[ux(m)][0], local[ux(m)][1]});
        std::vector<int> order;
        const int placed = order_face_vertices(pts, order);
        if (placed < 3) continue;
        const int f = ++g.nfaces;
        g.face_count[ux(f)] = placed;
        for (int q = 0; q < placed; ++q) g.face[ux(f)][ux(q + 1)] = in[ux(order[ux(q)] - 1)] + 1;
      }
}

// --- points, edges, triangles ---------------------------------------------------------

int add_unique_point(int capacity, double tolerance, std::vector<std::array<double, 3>>& list, int& count,
                     const std::array<double, 3>& point, const std::string& message) {
  const double ztol = tolerance < 1e-8 ? 1e-5 : 0.1;
  std::array<double, 3> pt = point;
  for (int i = 1; i <= count; ++i) {
    const auto& q = list[ux(i)];
    const double dx = q[0] - pt[0], dy = q[1] - pt[1];
    if (dx * dx + dy * dy <= tolerance) {
      pt[0] = q[0], pt[1] = q[1];
      if (std::fabs(q[2] - pt[2]) < ztol) return i;
    }
  }
  if (count >= capacity) overflow(message, capacity);
  ++count;
  if (list.size() <= ux(count)) list.resize(ux(count) + 1);
  list[ux(count)] = pt;
  return count;
}

int add_unique_edge(int a, int b) {
  PolySet& s = polyset;
  const std::array<int, 2> e{std::min(a, b), std::max(a, b)};
  for (int k = 1; k <= s.nedges; ++k)
    if (s.edge[ux(k)] == e) return k;
  if (s.nedges >= s.mxl) overflow(" parameter mxl too low", s.mxl);
  ++s.nedges;
  s.edge[ux(s.nedges)] = e;
  return s.nedges;
}

bool finish_triangle(const std::array<int, 3>& e0, int identifier, int colour) {
  PolySet& s = polyset;
  if (s.nrecords >= s.mxt) overflow(" parameter mxt too low", s.mxt);
  std::array<int, 3> e = e0;
  auto sum = [&](int k) {
    const auto& ed = s.edge[ux(std::abs(k))];
    return ed[0] + ed[1];
  };
  std::sort(e.begin(), e.end(), [&](int x, int y) {
    return sum(x) != sum(y) ? sum(x) < sum(y) : std::abs(x) < std::abs(y);
  });
  for (int r = 1; r <= s.nrecords; ++r) {
    const auto& q = s.record[ux(r)];
    if (std::abs(q[0]) == std::abs(e[0]) && std::abs(q[1]) == std::abs(e[1]) && std::abs(q[2]) == std::abs(e[2]))
      return false;
  }
  const int r = ++s.nrecords;
  s.record[ux(r)] = {e[0], e[1], e[2], identifier};
  s.colour[ux(r)] = colour;
  // The centroid of the corner points on the point list (fractional): the
  // drawing computes the depth key again from the display coordinates.
  const auto& a = s.edge[ux(std::abs(e[0]))];
  const auto& b = s.edge[ux(std::abs(e[1]))];
  const int p3 = (b[0] != a[0] && b[0] != a[1]) ? b[0] : b[1];
  std::array<float, 3> c{};
  const int np = static_cast<int>(polygeom.p.size()) - 1;
  if (a[0] <= np && a[1] <= np && p3 <= np)
    for (int k = 0; k < 3; ++k)
      c[ux(k)] = static_cast<float>((polygeom.p[ux(a[0])][ux(k)] + polygeom.p[ux(a[1])][ux(k)] +
                                   polygeom.p[ux(p3)][ux(k)]) / 3.0);
  s.centroid[ux(r)] = c;
  return true;
}

void add_polyhedron_triangles(const std::vector<std::array<double, 3>>& placed, int identifier, int colour) {
  PolyGeom& g = polygeom;
  PolySet& s = polyset;
  DispModel& d = dispmodel;
  std::vector<int> pn(placed.size() + 1);
  for (std::size_t v = 0; v < placed.size(); ++v) {
    const int before = g.npoints;
    const int k = add_unique_point(kMaxPolyPoints, 1e-10, g.p, g.npoints, placed[v], " parameter mxa or mxx too low");
    pn[v + 1] = k;
    if (k > before) {
      g.p_atom[ux(k)] = polytable.scratch_atom[v + 1];
      if (k <= kMaxDisplay)
        d.radius[ux(k)] = k > s.ndisp_at_start ? 0.1f : std::fabs(d.radius[ux(k)]);
    }
  }
  for (int f = 1; f <= g.nfaces; ++f) {
    const int m = g.face_count[ux(f)];
    const int first = pn[ux(g.face[ux(f)][1])];
    for (int j = 2; j <= m - 1; ++j) {
      const int pj = pn[ux(g.face[ux(f)][ux(j)])], pj1 = pn[ux(g.face[ux(f)][ux(j + 1)])];
      const int e1 = add_unique_edge(first, pj) * (j == 2 ? 1 : -1);
      const int e2 = add_unique_edge(first, pj1) * (j == m - 1 ? 1 : -1);
      const int e3 = add_unique_edge(pj, pj1);
      finish_triangle({e1, e3, e2}, identifier, colour);
    }
  }
}

int place_polyhedron_copies(int number, const std::array<double, 3>& x0, int colour) {
  PolyGeom& g = polygeom;
  PolyTable& t = polytable;
  PolySet& s = polyset;
  const int nv = std::min(t.nscratch, kMaxPolyVertices);
  int ncentres = 0;
  std::vector<std::array<double, 3>> list(1);
  int copies = 0;
  const int nsym = std::max(1, static_cast<int>(symblock.n_sym));
  const bool have_ops = symblock.n_sym > 0;
  for (int sign : {1, -1}) {
    if (sign == -1 && symblock.centric == 0) break;
    for (int op = 1; op <= nsym; ++op) {
      for (const auto& c : g.centring) {
        const V3 img = have_ops ? apply_symop(op, sign, x0) : x0;
        V3 x{img[0] + c[0], img[1] + c[1], img[2] + c[2]};
        V3 tv{};
        for (int k = 0; k < 3; ++k) tv[ux(k)] = std::floor(x[ux(k)] - (g.box_min[ux(k)] - 1.00001));
        for (int ka = 1; ka <= g.ntrans[0]; ++ka)
          for (int kb = 1; kb <= g.ntrans[1]; ++kb)
            for (int kc = 1; kc <= g.ntrans[2]; ++kc) {
              const V3 kv{static_cast<double>(ka), static_cast<double>(kb), static_cast<double>(kc)};
              V3 y{};
              bool inside = true;
              for (int k = 0; k < 3; ++k) {
                y[ux(k)] = x[ux(k)] - tv[ux(k)] + kv[ux(k)];
                if (y[ux(k)] < g.box_min[ux(k)] - 1e-7 || y[ux(k)] > g.box_max[ux(k)] + 1e-7) inside = false;
              }
              if (!inside) continue;
              const int before = ncentres;
              add_unique_point(s.mxx, 1e-10, list, ncentres, y, "parameter mxx to low");
              if (ncentres == before) continue;
              g.centres.push_back(y);
              std::vector<std::array<double, 3>> placed(ux(nv));
              for (int v = 1; v <= nv; ++v) {
                const V3& xv = t.scratch_xyz[ux(v)];
                // s R v + (k + t + c - T): apply_symop adds t already.
                const V3 r = have_ops ? apply_symop(op, sign, xv) : xv;
                for (int k = 0; k < 3; ++k) placed[ux(v - 1)][ux(k)] = r[ux(k)] + kv[ux(k)] + c[ux(k)] - tv[ux(k)];
              }
              ++copies;
              add_polyhedron_triangles(placed, number * 1000 + copies, colour);
            }
      }
    }
  }
  return copies;
}

void add_lone_atom_images() {
  PolyGeom& g = polygeom;
  PolySet& s = polyset;
  DispModel& d = dispmodel;
  if (viewopt.draw_atoms != 1) return;
  int ident = 0;
  for (int r = 1; r <= s.nrecords; ++r) ident = std::max(ident, s.record[ux(r)][3]);
  const int nsym = std::max(1, static_cast<int>(symblock.n_sym));
  const bool have_ops = symblock.n_sym > 0;
  for (int i = 1; i <= s.nsaved; ++i) {
    const bool used = ux(i) < g.atom_used.size() ? g.atom_used[ux(i)] != 0 : d.source[ux(i)] < 0;
    if (used || s.saved_radius[ux(i)] <= 0.0f) continue;
    const auto& f = s.saved_frac[ux(i)];
    const V3 x0{f[0], f[1], f[2]};
    for (int sign : {1, -1}) {
      if (sign == -1 && symblock.centric == 0) break;
      for (int op = 1; op <= nsym; ++op)
        for (const auto& c : g.centring) {
          const V3 img = have_ops ? apply_symop(op, sign, x0) : x0;
          V3 x{img[0] + c[0], img[1] + c[1], img[2] + c[2]};
          V3 tv{};
          for (int k = 0; k < 3; ++k) tv[ux(k)] = std::floor(x[ux(k)] - (g.box_min[ux(k)] - 1.00001));
          for (int ka = 1; ka <= g.ntrans[0]; ++ka)
            for (int kb = 1; kb <= g.ntrans[1]; ++kb)
              for (int kc = 1; kc <= g.ntrans[2]; ++kc) {
                const std::array<int, 3> kv{ka, kb, kc};
                V3 y{};
                bool inside = true;
                for (int k = 0; k < 3; ++k) {
                  y[ux(k)] = x[ux(k)] - tv[ux(k)] + kv[ux(k)];
                  if (y[ux(k)] < g.box_min[ux(k)] - 1e-7 || y[ux(k)] > g.box_max[ux(k)] + 1e-7) inside = false;
                }
                if (!inside) continue;
                const int before = g.npoints;
                const int p = add_unique_point(std::min(s.mxx, kMaxPolyPoints), 1e-10, g.p, g.npoints, y,
                                               "parameter mxx too low");
                if (p <= before) continue;
                g.p_atom[ux(p)] = i;
                if (p <= kMaxDisplay) d.radius[ux(p)] = s.saved_radius[ux(i)];
                const int e = add_unique_edge(p, p);
                if (s.nrecords >= s.mxt) overflow(" parameter mxt too low", s.mxt);
                const int r = ++s.nrecords;
                s.record[ux(r)] = {e, e, e, ++ident};
                s.colour[ux(r)] = s.saved_colour[ux(i)];
                s.centroid[ux(r)] = {static_cast<float>(y[0]), static_cast<float>(y[1]), static_cast<float>(y[2])};
              }
        }
    }
  }
}

void point_list_to_display() {
  PolyGeom& g = polygeom;
  DispModel& d = dispmodel;
  const int n = std::min(g.npoints, kMaxDisplay);
  // The points take the drawing words of their atoms (model points 1..nsaved).
  const auto& colour = polyset.saved_colour;
  const auto& species = polyset.saved_species;
  const auto& bondrad = polyset.saved_bondrad;
  d.ndisp = n;
  polyset.nvertex_points = n;
  for (int p = 1; p <= n; ++p) {
    const auto& f = g.p[ux(p)];
    d.frac[ux(p)] = {static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2])};
    d.xyz[ux(p)] = apply_3x3(cellaxes.mo, d.frac[ux(p)]);
    const int a = g.p_atom[ux(p)];
    if (a >= 1 && a <= polyset.nsaved) {
      d.label[ux(p)] = polyset.saved_label[ux(a)];
      d.colour[ux(p)] = colour[ux(a)];
      d.species[ux(p)] = species[ux(a)];
      d.bondrad[ux(p)] = bondrad[ux(a)];
    }
    d.source[ux(p)] = a;
    d.symop[ux(p)] = 1;
    d.order[ux(p)] = p;
    const auto& x = d.xyz[ux(p)];
    listing_line(ff::i(p, 5) + ff::i(n, 5) + ff::f(x[0], 10, 4) + ff::f(x[1], 10, 4) + ff::f(x[2], 10, 4));
  }
}

void list_polyhedron(int centre) {
  const PolyGeom& g = polygeom;
  const PolyTable& t = polytable;
  const DispModel& d = dispmodel;
  std::string line = "Polyhedron around " + label5(d.label[ux(centre)]) + "in box";
  for (int k = 0; k < 3; ++k) line += ff::f(g.box_min[ux(k)], 8, 5);
  for (int k = 0; k < 3; ++k) line += ff::f(g.box_max[ux(k)], 8, 5);
  listing_line(line);
  const auto& c = d.frac[ux(centre)];
  listing_line(label5(d.label[ux(centre)]) + ff::i(centre, 5) + ff::f(c[0], 10, 5) + ff::f(c[1], 10, 5) +
               ff::f(c[2], 10, 5));
  const int nv = std::min(t.nscratch, kMaxPolyVertices);
  for (int v = 1; v <= nv; ++v) {
    const auto& x = t.scratch_xyz[ux(v)];
    const int p = t.scratch_point[ux(v)];
    const AtomLabel l = (p >= 1 && p <= kMaxDisplay) ? d.label[ux(p)] : AtomLabel{};
    listing_line(ff::x(5) + label5(l) + ff::i(t.scratch_atom[ux(v)], 5) + ff::f(x[0], 10, 5) + ff::f(x[1], 10, 5) +
                 ff::f(x[2], 10, 5));
  }
}

}  // namespace pulx
