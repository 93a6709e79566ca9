// The polyhedra mode of the viewer: entering it, defining polyhedra one
// central atom at a time (preview and choice of the vertices), deleting
// them, building the full view (DrawPoly), the colour dialog's site list,
// the end of a drag, and leaving the mode with the viewer restored.
//
// States: outside; defining (`polyset.polyhedra_mode` 1, Simple style,
// previews over the model); the polyhedra view (mode flag 0, Polyhedra
// style, the display holds the vertex points).
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/interface_services.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/view_blocks.h"
#include "model/geometry_readouts.h"
#include "model/pick_state.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/viewer_services.h"

namespace pulx {

PolyhedraHooks& polyhedra_hooks() {
  static PolyhedraHooks h;
  return h;
}

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// The choice: the hook, else the interface's multi-choice list (rows
// "@"-separated, the ticked rows chosen), else (batch) OK as ticked.
int run_choice(const std::string& title, const std::string& text, const std::vector<std::string>& rows,
               std::vector<int>& ticked, int list_mode) {
  if (polyhedra_hooks().choose_atoms) return polyhedra_hooks().choose_atoms(title, text, rows, ticked, list_mode);
  auto& service = interface_services().choice_dialog_service;
  if (!service || rows.empty()) return list_mode == 2 ? 3 : 1;
  const std::size_t n = std::min<std::size_t>(rows.size(), 3000);
  std::string list;
  for (std::size_t r = 0; r < n; ++r) list += (r ? "@" : "") + rows[r];
  std::vector<int> choices(n, 0);
  for (int t : ticked)
    if (t >= 1 && static_cast<std::size_t>(t) <= n) choices[static_cast<std::size_t>(t - 1)] = 1;
  int result = 3;
  service(title.c_str(), list.c_str(), 0, 1, std::span<int>(choices), result, text.c_str());
  if (result == 3) return 3;
  ticked.clear();
  for (std::size_t r = 0; r < n; ++r)
    if (result == 2 || choices[r] > 0) ticked.push_back(static_cast<int>(r) + 1);
  return result;
}

std::string trimmed(const AtomLabel& l) {
  std::string t(l.data(), l.size());
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  return t;
}

void clear_picks() {
  pickstate.pick.fill(0);
  pickstate.npick = 0;
  pickstate.nhistory = 0;
}

// The model atoms' drawing words back from the save of the mode's start.
void restore_saved_words() {
  DispModel& d = dispmodel;
  const PolySet& s = polyset;
  for (int i = 1; i <= s.nsaved; ++i) {
    d.radius[ux(i)] = s.saved_radius[ux(i)];
    d.label[ux(i)] = s.saved_label[ux(i)];
    d.colour[ux(i)] = s.saved_colour[ux(i)];
    d.species[ux(i)] = s.saved_species[ux(i)];
    d.bondrad[ux(i)] = s.saved_bondrad[ux(i)];
  }
}

// The display of the defining state: the model atoms, their equivalents
// within the widened margins, the generated points hidden.
void rebuild_defining_display() {
  DispModel& d = dispmodel;
  PolySet& s = polyset;
  if (s.nsaved > 0) reset_to_asym_unit(s.nsaved);
  restore_saved_words();
  for (int i = 1; i <= s.nsaved; ++i) d.source[ux(i)] = i;
  expand_for_polyhedra(0);
  for (int i = s.nsaved + 1; i <= d.ndisp; ++i)
    if (d.radius[ux(i)] > 0.0f) d.radius[ux(i)] = -d.radius[ux(i)];
  // Centres and vertices of the table are used atoms.
  const PolyTable& t = polytable;
  for (int k = 1; k <= t.npoly; ++k) {
    const int a = t.centre_atom[ux(k)];
    if (a >= 1 && a <= d.ndisp) d.source[ux(a)] = -std::abs(d.source[ux(a)]);
    for (int v = t.first[ux(k)]; v <= t.last[ux(k)]; ++v) {
      const int b = t.vertex_atom[ux(v)];
      if (b >= 1 && b <= d.ndisp) d.source[ux(b)] = -std::abs(d.source[ux(b)]);
    }
  }
  s.ndisp_at_start = d.ndisp;
}

// The defining state after a deletion of every polyhedron or a build that
// could not be finished.
void back_to_defining_state() {
  PolySet& s = polyset;
  s.polyhedra_mode = 1;
  s.nrecords = 0;
  s.nedges = 0;
  s.polyhedra_shown = 1;
  rebuild_defining_display();
  viewopt.plot_style = kStyleSimple;
  viewopt.saved_style = s.save_style;
  viewopt.polyhedra = 1;
  apply_view_and_fit();
  draw_structure(1);
}

// Enters the scratch (vertices of one polyhedron) into the table.  False,
// with a message naming the limit, when the table is full.
bool enter_in_table(int centre) {
  PolyTable& t = polytable;
  const int n = std::min(t.nscratch, kMaxPolyVertices);
  if (t.npoly >= kMaxPolyhedra) {
    print_and_show_message("Warning", "No more polyhedra: the table holds " + std::to_string(kMaxPolyhedra) + ".",
                           msgarea.msg_warning);
    return false;
  }
  if (t.nvertices + n > kMaxVertexEntries) {
    print_and_show_message(
        "Warning", "No more polyhedra: the vertex list holds " + std::to_string(kMaxVertexEntries) + " entries.",
        msgarea.msg_warning);
    return false;
  }
  const int k = ++t.npoly;
  t.first[ux(k)] = t.nvertices + 1;
  t.last[ux(k)] = t.nvertices + n;
  t.centre[ux(k)] = centre;
  t.colour[ux(k)] = 0;
  const auto& f = dispmodel.frac[ux(centre)];
  t.centre_xyz[ux(k)] = {f[0], f[1], f[2]};
  t.centre_label[ux(k)] = dispmodel.label[ux(centre)];
  t.centre_atom[ux(k)] = centre;
  for (int v = 1; v <= n; ++v) {
    const int e = t.nvertices + v;
    t.vertex[ux(e)] = t.scratch_point[ux(v)];
    t.vertex_atom[ux(e)] = t.scratch_atom[ux(v)];
    t.vertex_xyz[ux(e)] = t.scratch_xyz[ux(v)];
  }
  t.nvertices += n;
  return true;
}

void leave_table() {
  PolyTable& t = polytable;
  if (t.npoly <= 0) return;
  t.nvertices = t.first[ux(t.npoly)] - 1;
  --t.npoly;
}

// The vertices of table entry k into the scratch.
void load_vertices(int k) {
  PolyTable& t = polytable;
  t.nscratch = 0;
  for (int v = t.first[ux(k)]; v <= t.last[ux(k)]; ++v) {
    const int n = ++t.nscratch;
    t.scratch_point[ux(n)] = t.vertex[ux(v)];
    t.scratch_atom[ux(n)] = t.vertex_atom[ux(v)];
    t.scratch_xyz[ux(n)] = t.vertex_xyz[ux(v)];
  }
}

std::vector<std::array<double, 3>> scratch_coordinates() {
  const PolyTable& t = polytable;
  std::vector<std::array<double, 3>> v;
  for (int k = 1; k <= t.nscratch; ++k) v.push_back(t.scratch_xyz[ux(k)]);
  return v;
}

// The preview triangles of the scratch around display point `centre`:
// the faces' fans between the vertices' display points.
void add_preview_records(int number) {
  const PolyTable& t = polytable;
  const PolyGeom& g = polygeom;
  for (int f = 1; f <= g.nfaces; ++f) {
    const int m = g.face_count[ux(f)];
    const int first = t.scratch_point[ux(g.face[ux(f)][1])];
    for (int j = 2; j <= m - 1; ++j) {
      const int pj = t.scratch_point[ux(g.face[ux(f)][ux(j)])];
      const int pj1 = t.scratch_point[ux(g.face[ux(f)][ux(j + 1)])];
      const int e1 = add_unique_edge(first, pj) * (j == 2 ? 1 : -1);
      const int e2 = add_unique_edge(first, pj1) * (j == m - 1 ? 1 : -1);
      const int e3 = add_unique_edge(pj, pj1);
      finish_triangle({e1, e3, e2}, 1000 + number, 1);
    }
  }
}

// One pass of a definition: list, faces, table, preview records and the
// preview.  False when the table refused the polyhedron.
bool define_pass(int centre, bool listing) {
  if (listing) list_polyhedron(centre);
  find_polyhedron_faces(scratch_coordinates());
  if (!enter_in_table(centre)) return false;
  try {
    add_preview_records(polytable.npoly);
  } catch (const PolyhedraCapacity& e) {
    print_and_show_message("Warning", e.what(), msgarea.msg_warning);
    leave_table();
    return false;
  }
  polytable.nrecorded = polytable.npoly;
  draw_polyhedra(0);
  return true;
}

}  // namespace

// --- entering ------------------------------------------------------------------------

void enter_polyhedra_mode(int mode, int style) {
  PolySet& s = polyset;
  // Polyhedra chosen again while the mode is on: the save of the mode's
  // start is kept (a second save would take the polyhedra view's points
  // for the model's).
  if (mode == 0 && (s.polyhedra_mode != 0 || s.nvertex_points > 0)) mode = 1;
  if (mode == 0) {
    s.polyhedra_mode = 1;
    s.save_style = style;
    s.save_labels = viewopt.labels;
    s.save_restricted = viewopt.restricted_area;
    s.save_distance = viewopt.perspective_distance;
    s.save_ndisp = dispmodel.ndisp;
    viewopt.saved_style = style;
    for (int k = 0; k < 3; ++k) viewopt.margins[ux(k)] = viewopt.default_margins[ux(k)] * 2.5f;
    viewopt.polyhedra = 1;
    viewopt.plot_style = kStyleSimple;
    polytable.npoly = 0;
    polytable.nvertices = 0;
    s.nrecords = 0;
    s.nedges = 0;
    setup_polyhedra_view(0);
    apply_view_and_fit();
    draw_structure(1);
    clear_picks();
    if (polyhedra_hooks().show_toolbar) polyhedra_hooks().show_toolbar("poly");
    return;
  }
  // Mode 1: the view set up again and every preview rebuilt.
  if (s.polyhedra_mode == 0 && s.nvertex_points > 0) {
    s.polyhedra_mode = 1;
    rebuild_defining_display();
    viewopt.plot_style = kStyleSimple;
    viewopt.saved_style = s.save_style;
    apply_view_and_fit();
  }
  setup_polyhedra_view(1);
  clear_picks();
  s.nrecords = 0;
  s.nedges = 0;
  const int n = polytable.npoly;
  draw_structure(1);
  if (n > 0) {
    polytable.npoly = 0;
    polytable.nvertices = 0;
    for (int k = 1; k <= n; ++k) build_polyhedron(polytable.centre[ux(k)], k);
  }
}

int add_polyhedron_at_pick() {
  // The tool's OK saved the pick list (pick mode 30): its first entry is
  // the central atom.
  if (pickstate.npick < 1 && viewopt.saved_picks[0] > 0) {
    pickstate.pick[1] = viewopt.saved_picks[0];
    pickstate.npick = 1;
  }
  build_polyhedron(0, 0);
  return 1;
}

void install_polyhedra_services() {
  ViewerServices& v = viewer_services();
  v.polyhedra_preview = [] {
    if (polyset.polyhedra_mode != 0 || polyset.nvertex_points > 0) enter_polyhedra_mode(1, 0);
  };
  v.leave_polyhedra_mode = [] {
    if (polyset.polyhedra_mode != 0 || polyset.nvertex_points > 0 || polytable.npoly > 0) leave_polyhedra_mode();
    else draw_structure(0);
  };
}

void build_polyhedron(int centre, int number) {
  PolyTable& t = polytable;
  if (centre != 0) {
    // A rebuild of entry `number` from its stored vertices (the table is
    // refilled in order, so the entry's data are still in place).
    const int first = t.first[ux(number)], last = t.last[ux(number)];
    const int colour = t.colour[ux(number)];
    t.nscratch = 0;
    for (int v = first; v <= last; ++v) {
      const int n = ++t.nscratch;
      t.scratch_point[ux(n)] = t.vertex[ux(v)];
      t.scratch_atom[ux(n)] = t.vertex_atom[ux(v)];
      t.scratch_xyz[ux(n)] = t.vertex_xyz[ux(v)];
    }
    find_polyhedron_faces(scratch_coordinates());
    t.npoly = number - 1;
    t.nvertices = first - 1;
    if (!enter_in_table(centre)) return;
    t.colour[ux(number)] = colour;
    try {
      add_preview_records(number);
    } catch (const PolyhedraCapacity& e) {
      print_and_show_message("Warning", e.what(), msgarea.msg_warning);
    }
    t.nrecorded = t.npoly;
    draw_polyhedra(0);
    polyset.polyhedra_shown = 1;
    return;
  }
  if (pickstate.npick < 1) return;
  const int picked = std::abs(pickstate.pick[1]);
  const int c = bonded_vertices(picked);
  // More than 96 bonded atoms: the message and no faces; the choice may
  // take fewer.
  const int found = t.nscratch;
  const bool too_many = found > kMaxPolyVertices;
  if (too_many) t.nscratch = kMaxPolyVertices;
  const int before_records = polyset.nrecords, before_edges = polyset.nedges;
  list_polyhedron(c);
  if (too_many) {
    listing_line("Too much atoms in this polyhedron" + ff::i(found, 6));
    polygeom.nfaces = 0;
  } else {
    find_polyhedron_faces(scratch_coordinates());
  }
  if (!enter_in_table(c)) return;
  for (;;) {
    const int answer = choose_polyhedron_vertices(c);
    leave_table();
    polyset.nrecords = before_records;
    polyset.nedges = before_edges;
    if (answer == 3) break;
    if (!define_pass(c, true)) break;
    if (answer == 1) break;
    // Apply: the new polyhedron leaves the table again for the next choice.
    leave_table();
    polyset.nrecords = before_records;
    polyset.nedges = before_edges;
    find_polyhedron_faces(scratch_coordinates());
    if (!enter_in_table(c)) break;
  }
  pickstate.pick.fill(0);
  pickstate.pick[1] = c;
  pickstate.npick = 1;
}

int choose_polyhedron_vertices(int centre) {
  PolyTable& t = polytable;
  DispModel& d = dispmodel;
  const std::string title = "Select atoms";
  const std::string text = "Select the vertices(atoms) of\nthe polyhedron around " + trimmed(d.label[ux(centre)]);
  // The neighbours of the centre within the polyhedra sphere.
  const int keep_polyhedra = viewopt.polyhedra;
  viewopt.polyhedra = 1;
  std::vector<float> keep_radius(ux(d.ndisp + 1));
  for (int i = 1; i <= d.ndisp; ++i) keep_radius[ux(i)] = d.radius[ux(i)];
  for (int i = polyset.nsaved + 1; i <= d.ndisp; ++i) d.radius[ux(i)] = std::fabs(d.radius[ux(i)]);
  pickstate.npick = 1;
  pickstate.pick[1] = centre;
  picked_distances(1);
  for (int i = 1; i <= d.ndisp; ++i) d.radius[ux(i)] = keep_radius[ux(i)];
  viewopt.polyhedra = keep_polyhedra;
  std::vector<int> points;
  std::vector<std::string> rows;
  std::vector<float> dist;
  for (int k = 1; k <= spherelist.count; ++k) {
    const int p = std::abs(pickstate.pick[ux(k)]);
    if (p < 1 || p > d.ndisp) continue;
    points.push_back(p);
    dist.push_back(spherelist.distance[ux(k)]);
    rows.push_back(ff::pad(trimmed(d.label[ux(p)]), 8) + "d=" + ff::f(spherelist.distance[ux(k)], 6, 3));
  }
  // The current vertices are listed (ticked) even when they lie beyond
  // the sphere.
  std::vector<int> ticked;
  const int nv = std::min(t.nscratch, kMaxPolyVertices);
  for (int v = 1; v <= nv; ++v) {
    const int p = t.scratch_point[ux(v)];
    auto it = std::find(points.begin(), points.end(), p);
    if (it == points.end()) {
      points.push_back(p);
      rows.push_back(ff::pad(trimmed(d.label[ux(p)]), 8));
      it = points.end() - 1;
    }
    ticked.push_back(static_cast<int>(it - points.begin()) + 1);
  }
  const int answer = run_choice(title, text, rows, ticked, 0);
  if (answer == 3) return 3;
  // The chosen atoms become the vertices.
  t.nscratch = 0;
  for (int row : ticked) {
    if (row < 1 || row > static_cast<int>(points.size()) || t.nscratch >= kMaxPolyVertices) continue;
    const int p = points[ux(row - 1)];
    const int n = ++t.nscratch;
    const auto& f = d.frac[ux(p)];
    t.scratch_point[ux(n)] = p;
    t.scratch_atom[ux(n)] = std::abs(d.source[ux(p)]);
    t.scratch_xyz[ux(n)] = {f[0], f[1], f[2]};
    const int a = t.scratch_atom[ux(n)];
    if (a >= 1 && a <= d.ndisp) d.source[ux(a)] = -std::abs(d.source[ux(a)]);
  }
  return answer;
}

// --- deleting ------------------------------------------------------------------------

void delete_polyhedra() {
  PolyTable& t = polytable;
  if (t.npoly <= 0) {
    print_and_show_message("Warning", "No polyhedra defined !!", msgarea.msg_info);
    return;
  }
  std::vector<std::string> rows;
  for (int k = 1; k <= t.npoly; ++k) rows.push_back(trimmed(t.centre_label[ux(k)]));
  std::vector<int> chosen;
  const int answer = run_choice("Delete Polyhedra", "", rows, chosen, 2);
  if (answer == 3) return;
  for (int k : chosen)
    if (k >= 1 && k <= t.npoly) t.centre[ux(k)] = -std::abs(t.centre[ux(k)]);
  PolyTable out = t;
  out.npoly = 0;
  out.nvertices = 0;
  for (int k = 1; k <= t.npoly; ++k) {
    if (t.centre[ux(k)] < 0) continue;
    const int j = ++out.npoly;
    out.centre[ux(j)] = t.centre[ux(k)];
    out.colour[ux(j)] = t.colour[ux(k)];
    out.centre_xyz[ux(j)] = t.centre_xyz[ux(k)];
    out.centre_label[ux(j)] = t.centre_label[ux(k)];
    out.centre_atom[ux(j)] = t.centre_atom[ux(k)];
    out.first[ux(j)] = out.nvertices + 1;
    for (int v = t.first[ux(k)]; v <= t.last[ux(k)]; ++v) {
      const int e = ++out.nvertices;
      out.vertex[ux(e)] = t.vertex[ux(v)];
      out.vertex_atom[ux(e)] = t.vertex_atom[ux(v)];
      out.vertex_xyz[ux(e)] = t.vertex_xyz[ux(v)];
    }
    out.last[ux(j)] = out.nvertices;
  }
  t = out;
  t.nrecorded = t.npoly;
  if (t.npoly == 0) {
    back_to_defining_state();
    return;
  }
  build_polyhedra_display();
}

// --- the full view ---------------------------------------------------------------------

void build_polyhedra_display() {
  PolyTable& t = polytable;
  PolySet& s = polyset;
  PolyGeom& g = polygeom;
  DispModel& d = dispmodel;
  if (t.npoly <= 0) {
    print_and_show_message("Warning", "No polyhedra defined !!", msgarea.msg_info);
    return;
  }
  // Built from the defining state's display (the centres' labels).
  if (s.polyhedra_mode == 0) rebuild_defining_display();
  s.polyhedra_mode = 0;
  clear_picks();
  for (int k = 1; k <= t.npoly && k <= kMaxPicks; ++k) pickstate.pick[ux(k)] = std::abs(t.centre[ux(k)]);
  const std::vector<float> keep_radius(d.radius.begin(), d.radius.end());
  polyhedra_box_and_matrix();
  g.npoints = 0;
  g.centres.clear();
  g.atom_used.assign(ux(s.nsaved + 1), 0);
  s.nrecords = 0;
  s.nedges = 0;
  try {
    for (int k = 1; k <= t.npoly; ++k) {
      if (t.colour[ux(k)] == 0) t.colour[ux(k)] = (k - 1) % kPolyColourSlots + 1;
      load_vertices(k);
      const int ca = std::abs(t.centre_atom[ux(k)]);
      if (ux(ca) < g.atom_used.size()) g.atom_used[ux(ca)] = 1;
      for (int v = 1; v <= t.nscratch; ++v)
        if (ux(t.scratch_atom[ux(v)]) < g.atom_used.size()) g.atom_used[ux(t.scratch_atom[ux(v)])] = 1;
      find_polyhedron_faces(scratch_coordinates());
      place_polyhedron_copies(k, t.centre_xyz[ux(k)], t.colour[ux(k)]);
    }
    add_lone_atom_images();
  } catch (const PolyhedraCapacity& e) {
    // The build is abandoned: the defining state with its polyhedra.
    print_and_show_message("Warning", e.what(), msgarea.msg_warning);
    std::copy(keep_radius.begin(), keep_radius.end(), d.radius.begin());
    back_to_defining_state();
    return;
  }
  point_list_to_display();
  drawbonds.nbond = 0;
  drawbonds.saved_count = 0;
  add_cell_box();
  apply_view_and_fit();
  s.polyhedra_shown = 1;
  viewopt.plot_style = kStylePolyhedra;
  // The polyhedra view owns the picture: a drag (drawn in Sticks) comes
  // back to it.
  viewopt.saved_style = kStylePolyhedra;
  draw_structure(1);
}

// --- leaving ------------------------------------------------------------------------

void leave_polyhedra_mode() {
  PolySet& s = polyset;
  DispModel& d = dispmodel;
  viewopt.restricted_area = 0;
  d.ndisp = std::max(s.nsaved, std::min(d.ndisp, s.save_ndisp));
  for (int i = 1; i <= d.ndisp; ++i) d.source[ux(i)] = std::abs(d.source[ux(i)]);
  if (s.nsaved > 0) reset_to_asym_unit(s.nsaved);
  restore_saved_words();
  viewopt.perspective_distance = s.save_distance;
  viewopt.plot_style = s.save_style;
  viewopt.labels = s.save_labels;
  viewopt.restricted_area = s.save_restricted;
  viewopt.saved_style = 0;
  viewopt.polyhedra = 0;
  polytable.npoly = 0;
  polytable.nvertices = 0;
  polytable.nrecorded = -1;
  s.polyhedra_mode = 0;
  s.polyhedra_shown = 0;
  s.nrecords = 0;
  s.nedges = 0;
  s.nvertex_points = 0;
  viewopt.margins = viewopt.default_margins;
  if (s.save_restricted != 0) expand_display_atoms(1, 1);
  apply_view_and_fit();
  draw_structure(1);
}

bool polyhedra_back() {
  // Message 29 of the message table, OK/Cancel.
  int answer = 1;
  print_and_show_message("Warning", " ", 29 * 10 + msgarea.msg_okcancel_ok, answer);
  if (answer != 1) return false;
  if (polyhedra_hooks().pop_toolbar && polyhedra_hooks().pop_toolbar()) return true;
  leave_polyhedra_mode();
  return true;
}

// --- colours ---------------------------------------------------------------------------

std::string polyhedra_site_list(std::vector<int>& colours) {
  const PolyTable& t = polytable;
  std::string sites;
  colours.clear();
  for (int k = 1; k <= t.npoly; ++k) {
    sites += ff::pad(trimmed(t.centre_label[ux(k)]), 14);
    colours.push_back(t.colour[ux(k)] != 0 ? t.colour[ux(k)] : (k - 1) % kPolyColourSlots + 1);
  }
  return sites;
}

void set_polyhedra_colours(const std::vector<int>& colours) {
  PolyTable& t = polytable;
  if (t.npoly <= 0) {
    print_and_show_message("Warning", "No polyhedra defined !!", msgarea.msg_info);
    return;
  }
  std::vector<int> c = colours;
  std::string sites = polyhedra_site_list(c);
  if (colours.empty() && polyhedra_hooks().choose_colours) {
    if (polyhedra_hooks().choose_colours(sites, c) <= 0) return;
  } else if (!colours.empty()) {
    c = colours;
  }
  for (int k = 1; k <= t.npoly && ux(k - 1) < c.size(); ++k)
    if (c[ux(k - 1)] > 0) t.colour[ux(k)] = c[ux(k - 1)];
  build_polyhedra_display();
}

// --- drag end and exit -----------------------------------------------------------------

void polyhedra_drag_end(int step) {
  PolySet& s = polyset;
  DispModel& d = dispmodel;
  if (s.polyhedra_mode != 1) return;
  if (step == 1) {
    for (int k = 1; k <= polytable.npoly; ++k) mark_polyhedron_centre(std::abs(polytable.centre[ux(k)]));
    return;
  }
  d.ndisp = std::min(d.ndisp, s.ndisp_at_start);
  for (int i = s.nsaved + 1; i <= d.ndisp; ++i)
    if (d.radius[ux(i)] > 0.0f) d.radius[ux(i)] = -d.radius[ux(i)];
  viewopt.labels = 1;
}

void finalise_polyhedra_on_exit() {
  PolySet& s = polyset;
  DispModel& d = dispmodel;
  if (s.polyhedra_mode == 0 && s.nvertex_points == 0) return;
  viewopt.restricted_area = 0;
  for (int i = 1; i <= d.ndisp; ++i) d.source[ux(i)] = std::abs(d.source[ux(i)]);
  if (s.nsaved > 0) reset_to_asym_unit(s.nsaved);
  restore_saved_words();
  // An atom deleted in the viewer keeps its deleted mark for the commit.
  const int n = std::min({static_cast<int>(natom()), s.nsaved, kMaxDisplay});
  for (int i = 1; i <= n; ++i)
    if (atomlist.code[ux(i)] == 0) d.radius[ux(i)] = -100.0f;
}

}  // namespace pulx
