// Test kit of the drawing package: the structure viewer's scene as the
// viewer leaves it (display points, drawing bonds, view matrix, cell,
// label and style switches), built from a model written by model/'s test
// kit into a project store that stays open, so that the drawing can load
// its cell, symmetry and species lists as in a run.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx::testkit {

struct SceneAtom {
  std::string symbol;  // element symbol of the cell content, lower case
  double x = 0, y = 0, z = 0;
  double b = 1.0;
  // The displacement tensor U (A^2) in the viewer's Cartesian frame: U11,
  // U22, U33, U12, U13, U23; all zero for an isotropic atom.  It is kept
  // as the model keeps a refined atom's: its coefficients, loaded into the
  // viewer's ellipsoid as the model's load does.
  std::array<double, 6> u{};
};

struct SceneSpec {
  std::array<double, 6> cell{10, 10, 10, 90, 90, 90};
  std::string space_group = "p 1";
  std::vector<SceneAtom> atoms;
  // Bonds between atom numbers (1-based); with `bond_table` the viewer's
  // bond table makes them from the display model instead.
  std::vector<std::array<int, 2>> bonds;
  bool bond_table = false;
  int plot_style = 1;  // the viewer's plot style code
  int cell_edges = 0;
  int labels = 0;
  bool identity_view = true;  // false: the view matrix is left unset (101.0)
  std::vector<float> view_rows;  // nine numbers row by row: this view instead
};

// Writes the store <dir>/<name>.bin, keeps it open, loads lists 1-3, puts
// the atoms in the atom list and builds the viewer's scene; the export's
// base name is <dir>/<name>. and the PostScript prologue the source tree's
// data/Pulvixan.ps.  False with a message.
bool build_scene(const SceneSpec& desc, const std::string& dir, const std::string& name, std::string& error);
// Closes the project store the scene opened.
void close_scene();

// The PbSO4 scene: Pb, S, O1, O2, O3 of the COD file in the sample cell
// 8.4798 5.3979 6.9596, "p n m a", B 1.5 (S 0.8), identity view, cell
// edges and labels on, sticks, bonds from the viewer's bond table.  False
// when the shared data are absent.
bool pbso4_scene(SceneSpec& desc, std::string& error);
// F0 paracetamol: the 13 atoms of the labelling fixture, B 3.0, identity
// view, cell edges off, sticks, bonds from the viewer's bond table.
bool f0_scene(SceneSpec& desc, std::string& error);

}  // namespace pulx::testkit
