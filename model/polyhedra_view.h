// Coordination polyhedra in the structure viewer: the polyhedra state
// (`polyset`, the polyhedron table `polytable`, the geometry block
// `polygeom`), the face finder, the copies of every polyhedron in a box
// around the cell with their triangles and edges, their shaded drawing,
// and the polyhedra mode (AddPol, DelPol, DrawPoly, leaving the mode).
//
// Vertex and centre positions stay fractional while the copies are made;
// the point list becomes the display model (Cartesian) at the end of a
// rebuild.  Lists are 1-based (entry 0 unused).
//
// A capacity overflow (`mxx`, `mxl`, `mxt`, the point list) never ends the
// program: the routine that meets it throws `PolyhedraCapacity` with the
// message; `build_polyhedra_display` shows it, writes it to the listing and
// puts the viewer back into the defining state.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/display_model.h"

namespace pulx {

inline constexpr int kMaxPolyhedra = 100;
inline constexpr int kMaxVertexEntries = 4000;
inline constexpr int kMaxPolyVertices = 96;
inline constexpr int kMaxFaceVertices = 12;
inline constexpr int kMaxFaces = 96;
inline constexpr int kPolyColourSlots = 10;
inline constexpr int kMaxPolyPoints = 4000;
inline constexpr int kMaxCopyTriangles = 2000;
inline constexpr int kPolySavedAtoms = 1000;

struct PolyhedraCapacity : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One draw record: three signed edge numbers and the identifier
// (polyhedron number x 1000 + copy number).
using PolyRecord = std::array<int, 4>;

struct PolySet {
  // Mouse-drag state of the view.
  int drag_active = 0;
  Mat3 drag_matrix{};
  int last_dx = 0, last_dy = 0;
  int saved_labels = 0;
  int saved_style = 0;
  // Capacities.
  int mxt = 4000;  // draw records
  int mxx = 2000;  // centre positions; points added with a duplicate test
  int mxl = 6000;  // edges
  int polyhedra_mode = 0;   // 1 while polyhedra are being defined
  int polyhedra_shown = 0;  // the polyhedra-shown flag
  int nvertex_points = 0;   // vertex points of the polyhedra view
  int nrecords = 0;         // draw records
  std::vector<PolyRecord> record = std::vector<PolyRecord>(4000 + 1);
  std::vector<int> colour = std::vector<int>(4000 + 1);
  std::vector<std::array<float, 3>> centroid = std::vector<std::array<float, 3>>(4000 + 1);
  std::vector<std::array<int, 2>> edge = std::vector<std::array<int, 2>>(6000 + 1);
  int nedges = 0;
  // The model atoms' display radii and labels when the mode started.
  std::array<float, kPolySavedAtoms + 1> saved_radius{};
  std::array<AtomLabel, kPolySavedAtoms + 1> saved_label{};
  std::array<std::array<float, 3>, kPolySavedAtoms + 1> saved_frac{};
  std::array<std::int32_t, kPolySavedAtoms + 1> saved_colour{}, saved_species{};
  std::array<float, kPolySavedAtoms + 1> saved_bondrad{};
  int nsaved = 0;
  // The save area of the mode: style, label switch, restricted-area
  // flag, view distance, display points.
  int save_style = 0, save_labels = 0, save_restricted = 0, save_ndisp = 0;
  float save_distance = 0.0f;
  int ndisp_at_start = 0;  // display points when the mode started
  int nmodel_at_start = 0;
};
extern PolySet polyset;

struct PolyTable {
  int npoly = 0;       // polyhedra in the table
  int nrecorded = -1;  // polyhedra recorded for the next rebuild (-1 after leaving)
  int nvertices = 0;   // vertex entries
  int max_pixel_radius = 0;
  std::array<int, kMaxPolyhedra + 1> first{}, last{}, centre{}, colour{};
  std::array<int, kMaxVertexEntries + 1> vertex{};
  // What a rebuild needs once the display holds the polyhedra view: each
  // vertex entry's atom and fractional position, each centre's position
  // and label.
  std::array<int, kMaxVertexEntries + 1> vertex_atom{};
  std::array<std::array<double, 3>, kMaxVertexEntries + 1> vertex_xyz{};
  std::array<std::array<double, 3>, kMaxPolyhedra + 1> centre_xyz{};
  std::array<AtomLabel, kMaxPolyhedra + 1> centre_label{};
  std::array<int, kMaxPolyhedra + 1> centre_atom{};
  // Scratch of one polyhedron: display point, atom index, fractional xyz.
  int nscratch = 0;
  std::array<int, kMaxPolyVertices + 1> scratch_point{}, scratch_atom{};
  std::array<std::array<double, 3>, kMaxPolyVertices + 1> scratch_xyz{};
};
extern PolyTable polytable;

struct PolyGeom {
  std::array<double, 3> box_min{}, box_max{};
  std::array<int, 3> ntrans{};
  std::vector<std::array<double, 3>> centring;  // the first is 0 0 0
  std::array<double, 9> m{};                    // fractional to Cartesian, column order
  std::vector<std::array<double, 3>> p = std::vector<std::array<double, 3>>(kMaxPolyPoints + 1);
  std::vector<int> p_atom = std::vector<int>(kMaxPolyPoints + 1);
  int npoints = 0;
  std::vector<std::array<double, 3>> centres;  // distinct centre positions (0-based)
  std::vector<char> atom_used;                 // model atoms a polyhedron uses (1-based)
  int nfaces = 0;
  std::array<int, kMaxFaces + 1> face_count{};
  std::array<std::array<int, kMaxFaceVertices + 1>, kMaxFaces + 1> face{};
};
extern PolyGeom polygeom;

void reset_polyhedra();  // polyset, polytable, polygeom

// --- geometry -----------------------------------------------------------------
// The box (2.8 A beyond the cell), the translation counts, the centring
// translations and the matrix M from the current cell and group.
void polyhedra_box_and_matrix();
// Mode 0 when the mode starts (saves the model atoms' radii, labels and
// coordinates, hides the generated points, records the point count), 1
// when it is set up again before a rebuild.
void setup_polyhedra_view(int mode);
// The vertices of a new polyhedron around display point `centre` (moved
// to its source atom) from the drawn bonds, into the scratch; returns the
// centre used.
int bonded_vertices(int centre);
// The faces of n vertices (fractional) into polygeom's face lists.
void find_polyhedron_faces(const std::vector<std::array<double, 3>>& frac);
// The boundary order of n points of one face (1-based indices, `order`
// resized); returns the number placed.
int order_face_vertices(const std::vector<std::array<double, 2>>& pts, std::vector<int>& order);
// Index (1-based) of the matching point, or the point appended.  Throws
// with `message` and the capacity when full.
int add_unique_point(int capacity, double tolerance, std::vector<std::array<double, 3>>& list, int& count,
                     const std::array<double, 3>& point, const std::string& message);
// Index of the edge (min, max), appended when new.
int add_unique_edge(int a, int b);
// The triangle with signed edges e into a draw record (duplicate drop,
// centroid on the point list); returns true when it was kept.
bool finish_triangle(const std::array<int, 3>& e, int identifier, int colour);
// The faces of one placed copy (vertices already placed) as fan triangles.
void add_polyhedron_triangles(const std::vector<std::array<double, 3>>& placed, int identifier, int colour);
// Every copy of polyhedron `number` (vertices in the scratch, faces found)
// in the box; returns the number of copies.
int place_polyhedron_copies(int number, const std::array<double, 3>& centre, int colour);
// Lone atoms as point records (when the Draw Atoms switch is on).
void add_lone_atom_images();
// The point list replaces the display model; listing lines (2I5, 3F10.4).
void point_list_to_display();
// The "Polyhedron around " listing block of the scratch around `centre`.
void list_polyhedron(int centre);

// --- drawing ------------------------------------------------------------------
// The shade level of a face with unit normal n (z >= 0): 0 when it faces
// the viewer squarely, else INT(90 max(0, n . light) + 10).
int polyhedron_shade_level(const std::array<float, 3>& n);
int polyhedron_fill_colour(int level, int shade_levels, int colour);
void prepare_polyhedra_drawing();
void draw_polyhedra(int mode);
void draw_polyhedra_edges();
void mark_polyhedron_centre(int point);
// The number of shade levels of the palette (from the interface; 5 when
// it never said).
extern int polyhedra_shade_levels;

// --- mode ---------------------------------------------------------------------
void enter_polyhedra_mode(int mode, int style);
int add_polyhedron_at_pick();
// Pick mode 30's preview and the reset's leaving of the mode into
// `viewer_services()`.
void install_polyhedra_services();
void build_polyhedron(int centre, int number);
// Returns the answer of the choice (1 OK, 2 apply, 3 cancel).
int choose_polyhedron_vertices(int centre);
void delete_polyhedra();
void build_polyhedra_display();
void leave_polyhedra_mode();
// The back button: message 29, OK pops the toolbar (true) and leaves.
bool polyhedra_back();
// The colour dialog's site list (14 characters per polyhedron) and the
// colours, one per polyhedron (slot ((k - 1) mod 10) + 1 when unset).
std::string polyhedra_site_list(std::vector<int>& colours);
void set_polyhedra_colours(const std::vector<int>& colours);
// The end of a drag with polyhedra being defined: step 0 before the
// redraw (the display cut back, the generated points hidden, labels on),
// step 1 after it (each centre ringed).
void polyhedra_drag_end(int step);
// Step 2 of the model's finalisation on exit.
void finalise_polyhedra_on_exit();

// The choice dialogs the mode opens (the interface installs them).  The
// vertex choice: title, text, one row per atom (label, distance), the
// ticked rows in/out; returns 1 OK, 2 apply, 3 cancel.  Empty: the choice
// is taken as OK with the bonded vertices.
struct PolyhedraHooks {
  int (*choose_atoms)(const std::string& title, const std::string& text, const std::vector<std::string>& rows,
                      std::vector<int>& ticked, int list_mode) = nullptr;
  void (*show_toolbar)(const char* name) = nullptr;
  bool (*pop_toolbar)() = nullptr;
  int (*choose_colours)(const std::string& sites, std::vector<int>& colours) = nullptr;
};
PolyhedraHooks& polyhedra_hooks();

}  // namespace pulx
