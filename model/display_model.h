// The viewer's model as batch science: the display points made from the
// atom list (`dispmodel`), their pixel positions (`screenpts`), the drawing
// bonds (`drawbonds`), the cell matrices and principal axes (`cellaxes`),
// the cell box, the bond table, the view (rotations, fitting, mapping and
// projection) and the 3 x 3 matrix routines.  Nothing here draws: the
// viewer's drawing reads these blocks.
//
// 3 x 3 matrices are stored by columns: element (i, j) (1-based) is
// m[(i - 1) + 3 (j - 1)].  Display points, bonds and atoms are 1-based.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "store/atom_model.h"

namespace pulx {

inline constexpr int kMaxDisplay = 9800;
using Mat3 = std::array<float, 9>;
using DMat3 = std::array<double, 9>;

struct DispModel {
  std::array<std::array<float, 3>, kMaxDisplay + 1> xyz{};  // Cartesian (view coordinates)
  int ndisp = 0;      // points made from atoms and their copies
  std::array<std::int32_t, kMaxDisplay + 1> work{};
  std::array<std::int32_t, kMaxDisplay + 1> colour{};
  std::array<std::int32_t, kMaxDisplay + 1> order{};
  int nboxpt = 0;     // box points after point ndisp
  std::array<float, kMaxDisplay + 1> bondrad{};   // 2 x covalent radius; the commit's new-index map
  std::array<AtomLabel, kMaxDisplay + 1> label{};
  std::array<float, kMaxDisplay + 1> radius{};    // > 0 visible, < 0 hidden, < -10 deleted
  std::array<std::int32_t, kMaxDisplay + 1> species{};
  std::array<std::int32_t, kMaxDisplay + 1> source{};
  std::array<std::int32_t, kMaxDisplay + 1> symop{};
  int nmodel = 0;     // points made from the atom list
  // The fractional coordinates of the points of the symmetry expansion.
  std::array<std::array<float, 3>, kMaxDisplay + 1> frac{};
  // The display operators (Part of the structure summary): count, lattice
  // letter, rotations (column order) and translations, inversions added
  // for a centrosymmetric group.
  int n_display_ops = 0;
  char lattice_letter = 'p';
  // The viewer's species symbols (first letter upper case) and their count.
  int n_species = 0;
  std::array<std::array<char, 2>, 8> species_symbols{};
};
extern DispModel dispmodel;

struct ScreenPts {
  std::array<std::array<std::int32_t, 2>, kMaxDisplay + 1> labpos{};
  std::array<std::array<std::int32_t, 3>, kMaxDisplay + 1> screen{};  // px, py (from the bottom edge down), pr
};
extern ScreenPts screenpts;

struct DrawBonds {
  std::array<std::array<std::int32_t, 3>, kMaxDisplay + 1> bond{};   // point, point, type (1 model, 0 cell edge)
  std::array<std::array<std::int32_t, 3>, kMaxDisplay + 1> saved{};
  int saved_count = 0;
  int nbond = 0;
  int nboxb = 0;      // box bonds, built from entry maxbond downward
  int maxbond = kMaxDisplay;
};
extern DrawBonds drawbonds;

struct CellAxes {
  Mat3 mo{};       // fractional to Cartesian (columns: images of a, b, c)
  Mat3 moinv{};
  std::array<float, 3> eigval{};  // increasing
  Mat3 eigvec{};   // one unit eigenvector per column
  Mat3 scatter{};
  std::array<float, 3> centroid{};
};
extern CellAxes cellaxes;

void reset_display_model();  // dispmodel, screenpts, drawbonds, cellaxes

// --- 3 x 3 matrices -------------------------------------------------------
inline float& at(Mat3& m, int i, int j) { return m[static_cast<std::size_t>((i - 1) + 3 * (j - 1))]; }
inline float at(const Mat3& m, int i, int j) { return m[static_cast<std::size_t>((i - 1) + 3 * (j - 1))]; }
Mat3 multiply_3x3(const Mat3& a, const Mat3& b);
Mat3 identity_3x3();
std::array<float, 3> apply_3x3(const Mat3& m, const std::array<float, 3>& v);
// Minv = M^-1 by cofactors (determinant in double precision); false (Minv
// unchanged) when |det M| < 1e-7.
bool invert_3x3(const Mat3& m, Mat3& minv);
void transpose_3x3(const Mat3& m, Mat3& t);
// The cofactor inverse of the viewer's fractional-to-Cartesian matrix, no check.
void invert_viewer_matrix();
// Eigen-decomposition of a symmetric matrix by Jacobi sweeps (A is
// destroyed); false when it did not converge or A is (nearly) zero.
bool jacobi_eigen_3x3(Mat3& a, std::array<float, 3>& values, Mat3& vectors);

// --- display model --------------------------------------------------------
void viewer_cell_matrices();  // from `cellmet`
// The ellipsoid scale for a probability (rising: above 0.975 the larger of
// 2.960 and the linear piece).
float ellipsoid_scale(float p);
// Point i made from atom i.
void make_display_point(int i);
void add_cell_box();
void reset_to_asym_unit(int n);

// --- bonds ----------------------------------------------------------------
void build_draw_bonds(int mode);
void build_bond_table(int mode);

// --- view -----------------------------------------------------------------
int principal_axes_3x3(int mode);  // returns the number of points used
// The same analysis of n given Cartesian points, the blocks untouched: the
// centroid, the scatter about it, its eigenvalues in increasing order and
// their unit vectors (one per column).  False when n < 1.
struct PrincipalAxes {
  std::array<float, 3> centroid{};
  Mat3 scatter{};
  std::array<float, 3> eigval{};
  Mat3 eigvec{};
};
bool principal_axes_of_points(const std::array<float, 3>* points, int n, PrincipalAxes& out);
void axis_rotation_matrix(Mat3& m);
void premultiply_view(const Mat3& a);
void rotate_view(float angle, int axis, Mat3& m);
// A drag turns the model without a refit (it keeps its scale while it
// turns), so what it turns must fit the window in every orientation.  With
// the cell box shown (its corners reach further than the atoms), the plot
// window is widened once, with the fit's margins, to hold the sphere
// around the turning centre (the origin) that holds every shown point; the
// sphere does not change while the model turns, so the scale changes no
// more until the next fit.
void hold_turning_sphere();
// Whether a point of the cell box shown lies outside the plot window (a
// turn by the keys or the toolbar then holds the turning sphere, so that
// the box stays in the area at every later step).
bool cell_box_leaves_window();
void transform_display_coords(const Mat3& m, int mode);
void fit_view();
void apply_view_and_fit();
void reset_view_box();
void view_mapping(int mode);
void set_world_mapping(float xmin, float ymin, float xmax, float ymax, float aspect);
void project_points();

// --- the model ------------------------------------------------------------
// Mode 1 loads the model from the project store's snapshot (the model list,
// list 5, is stored by no path of the program: that branch is not built),
// prepares B values and ellipsoids; other modes use the atom list in
// memory.  Then builds the display model.
void load_structure_model(int mode);
// Writes the viewer's edited model back into the atom list, the bond list,
// the restraints and the snapshot; `value` is stored as the model's cycle
// word.  Returns 0, or -1 when the snapshot could not be written.
int commit_structure_model(int value);
void make_atom_isotropic(int i);
void ellipsoids_to_coefficients();
// The anisotropy check of one atom: U (crystal axes) in, the inverse of its
// Cartesian form out; r.m.s. axes and directions; true when the atom had to
// be made isotropic (warning given).
bool check_anisotropic(int i, Mat3& u, std::array<float, 3>& r, Mat3& v);
// The "Enant." command: the structure's enantiomorph (see the source).
void invert_enantiomorph();
// The lattice letter and the display operators of the current group.
void display_operators();
// The viewer's cell matrices and display operators; with the interface
// active the species legend.
void structure_summary_strings();
// The legend texts: the names (105 characters) and the symbols (26), each
// species after the first preceded by "@", blank-filled.
std::pair<std::string, std::string> species_legend_texts();

}  // namespace pulx
