// The structure viewer's drawing: the dispatcher `draw_structure`, the
// line styles (Sticks, Simple), the shaded styles (Rods, Sticks & Balls,
// Bubbles, Shading, Van der Waals, Ellipsoids), the overlays (labels,
// restraints, pick marks, partial labels, axis triad), the symmetry
// expansion of the display, the view shift, zoom and plane views, and
// `show_structure`, which puts a stage's model into the viewer.
//
// Everything draws through the graphics gateway (core/gfx_gateway.h) into
// the current drawing target; without a display (`runstate.gfxwanted` 0)
// every request returns at once, so the routines run the same in batch.
// Display points, bonds and picks are 1-based (model/display_model.h).
#pragma once

#include <array>
#include <vector>

#include "model/display_model.h"

namespace pulx {

// Plot style codes.
inline constexpr int kStyleSticks = 1, kStyleRods = 2, kStyleSimple = 3, kStyleSticksBalls = 4,
                     kStyleBubbles = 5, kStyleShading = 6, kStyleVdw = 7, kStyleEllipsoids = 8,
                     kStylePolyhedra = 9;
// The pixel radius of an atom in Sticks: an atom without a bond and the
// restraint marks are drawn with it.
inline constexpr int kSticksAtomRadius = 3;

// --- what was drawn (for picking) -------------------------------------------
// One drawn display point: its pixel position and pixel radius (from
// `screenpts`), its view depth (larger z is nearer the viewer), the atom
// of the atom list it shows and the display operator of its copy (1 the
// atom itself; box points have source 0).
struct DrawnPoint {
  int point = 0;
  int x = 0, y = 0, r = 0;
  float depth = 0.0f;
  int source = 0;
  int symop = 0;
};
// The visible atoms (positive radius, points 1..NDISP) of the last
// projection, in display-point order.
std::vector<DrawnPoint> drawn_points();

// --- dispatcher and line styles -----------------------------------------------
void draw_structure(int refit);
void draw_sticks(int clear);
void draw_simple(int clear);
void draw_labels();
void draw_partial_labels();
void set_partial_labels(int first, int on);
void draw_pick_marks();
void draw_axis_triad();
// Draws through the drawing package's screen road when its service is
// installed (`structure_drawing_hooks().label_positions`), else computes
// the label positions as `draw_labels` does; then redraws.
void labels_from_drawing_package();
// The restraint overlay: the records of `restrlist` over the display.
void draw_restraints();

// Depth colour of display point i: base + bin with 11 bins over the
// visible atoms' z (recomputed by `depth_bins`).
void depth_bins();
int depth_colour(int i, int base);

// --- shaded styles ----------------------------------------------------------------
void draw_shaded(int clear);
void draw_ball(int p, int x, int y, int r, int colour);
// A shaded band of seven strips from (x1, y1) to (x2, y2) in pixels.
void draw_bond_band(float x1, float y1, float x2, float y2, float shade, float half_width, int colour);
std::array<float, 3> ellipsoid_extent(const std::array<float, 3>& u, const Mat3& m);
void draw_rods(int clear);
void draw_rod(int i, int j, float zref, int width);
void draw_vdw(int clear);
void mean_bond_length(float& sum, int& count, int mode);
// The ball radius (world units) of display point p by the radius mode.
float ball_radius(int p, int mode);
// The rod width of Rods in pixels (even, at most 32).
int rod_width();

// --- ellipsoids, cell edges and annotations --------------------------------------
void ellipsoid_by_symop(Mat3& m, int op);
void vector_by_symop(std::array<float, 3>& v, int op);
// The ellipsoid matrix of point i in view axes (the display form of its
// source atom, turned by its operator and by V).
Mat3 view_ellipsoid(int i);
void bond_ends_at_ellipsoids(int i, int j, float fi, float fj, float& xj, float& yj, float& xi, float& yi);
void draw_ellipsoid(int i, int colour);
void principal_ellipse(const std::array<float, 3>& e, const std::array<float, 3>& w, const Mat3& m, float f, int i,
                       int colour);
void draw_surface_polygon(int n, const std::vector<std::array<float, 3>>& points, float f, int i, int colour, int mode);
// The 32 outline points of point i's ellipsoid, relative to the point,
// in view axes (what `draw_ellipsoid` draws).
std::vector<std::array<float, 3>> ellipsoid_outline(int i);
void draw_peak_balls();
void draw_cell_edges(int colour, int width);
void draw_add_atom_annotations();
// The Add-one-atom preview's geometry: first and second picked atoms,
// the bond angle in degrees and the start angle in radians.
struct AddAtomPreview {
  int p1 = 0, p2 = 0;
  float angle = 0.0f;
  float start = 0.0f;
};
extern AddAtomPreview addatompreview;

// --- symmetry expansion ------------------------------------------------------------
void expand_display_atoms(int wrap, int quiet);
void expand_for_polyhedra(int inside);
int is_duplicate(int n, const std::array<float, 3>& p);
void wrap_to_cell(std::array<float, 3>& p);
void wrap_to_shell(std::array<float, 3>& p);

// --- view shift, zoom, plane views ------------------------------------------------
void shift_view(int op, float percent);
void view_plane(int op, int flag);
void set_view_axis(float dx, float dy, float dz);
void orient_view(Mat3& m, int flag, int op);
void cell_margins(float& a, float& b, float& c, float& alpha, float& beta, float& gamma);

// --- showing a stage's model -------------------------------------------------------
// What core's `show_structure(style)` (core/interface_services.h) calls
// once `install_structure_viewer` has run.
void show_structure_in_viewer(int style);
// What core's `show_combined_model(total, moving)` calls: atoms 1..total
// of the atom list as the display model, in the current view refitted,
// bonds by distance, drawn; the atom count is `moving` on return.
void show_combined_model_in_viewer(int total, int moving);
// The bonds found by distance become the model's bond list.
void save_drawn_bonds();
// The graphics half of %menu's groups/parameters line: reload and save
// the model, cluster recognition, R and the status text, then Simple.
// Returns R x 100 (-1 when the model has no R).
float groups_parameters_graphics(int stage_digit, int parameters);
// Installs show_structure (and the graphics half above) into core's
// interface services.
void install_structure_viewer();

// The services of higher libraries the drawing reaches: the drawing
// package's screen road for label positions (true when it placed them),
// and cluster recognition for the groups line.
struct StructureDrawingHooks {
  bool (*label_positions)() = nullptr;
  void (*cluster_recognition)(int mode) = nullptr;
};
StructureDrawingHooks& structure_drawing_hooks();

}  // namespace pulx
