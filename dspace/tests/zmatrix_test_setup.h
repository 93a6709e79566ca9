// Test helpers of the Z-matrix code: a cell with its metric and matrices,
// a cell content that gives the chain tables room, atoms and bonds put into
// the atom list, and an IUPAC dihedral computed here (numpy's formula) to
// check the torsions the conversion builds.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dspace/crystal_geometry.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/zmatrix_blocks.h"
#include "model/structure_model.h"
#include "pattern/later_module_arrays.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/special_positions.h"

namespace pulx::zmtest {

using V3 = std::array<double, 3>;

// The cell, the group, `metric` and both matrices of `orthmat`.
inline void set_cell(const std::array<float, 6>& c, const char* group = "p 1") {
  ASSERT_EQ(set_space_group(group), 0);
  cellmet.a = c[0], cellmet.b = c[1], cellmet.c = c[2];
  cellmet.alpha = c[3], cellmet.beta = c[4], cellmet.gamma = c[5];
  reset_specmet();
  setup_cell_metric();
  metric_tensor_2();
  orthogonalisation_matrix(c[0], c[1], c[2], c[3], c[4], c[5]);
  deorthogonalisation_matrix(c[0], c[1], c[2], c[3], c[4], c[5]);
}

// Species (symbol, atoms in the cell, radius), then the Catena arrays of
// the chain builders allocated for that content.
inline void set_content(const std::vector<std::tuple<std::string, int, float>>& content) {
  reset_species();
  species.species_code_divisor = 100;
  species.n_species = static_cast<int>(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    const std::string sym = std::get<0>(content[i]);
    std::memset(species.species_symbol[i], ' ', 4);
    std::memcpy(species.species_symbol[i], sym.data(), std::min<std::size_t>(sym.size(), 4));
    species.n_in_cell[i] = std::get<1>(content[i]);
    species.species_radius[i] = std::get<2>(content[i]);
  }
  reset_later_module_arrays();
  alloc_catena1(1);
  alloc_catena2(1);
}

struct Atom {
  int code;  // species x 100 + serial
  double x, y, z;
};

inline void put_atoms(const std::vector<Atom>& atoms) {
  natom() = static_cast<int>(atoms.size());
  for (std::size_t i = 1; i <= atoms.size(); ++i) {
    const Atom& a = atoms[i - 1];
    atomlist.code[i] = a.code;
    atomlist.coord[i] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z), 100.0f, 1.0f};
  }
}

inline void set_bonds(const std::vector<std::pair<int, int>>& bonds) {
  bondlist.bonds.clear();
  for (const auto& b : bonds) bondlist.bonds.push_back({b.first, b.second, 1});
  bondlist.count = static_cast<std::int32_t>(bonds.size());
}

// Cartesian position (A) of atom i through M of `orthmat`.
inline V3 cart(int i) {
  const auto& x = atomlist.coord[static_cast<std::size_t>(i)];
  const float* m = orthmat.m.data();
  V3 r{};
  for (int k = 0; k < 3; ++k) r[k] = m[k] * x[0] + m[k + 3] * x[1] + m[k + 6] * x[2];
  return r;
}
// Fractional coordinates of a Cartesian point through N.
inline std::array<float, 3> frac(const V3& p) {
  const float* n = orthmat.n.data();
  std::array<float, 3> r{};
  for (int k = 0; k < 3; ++k) r[k] = static_cast<float>(n[k] * p[0] + n[k + 3] * p[1] + n[k + 6] * p[2]);
  return r;
}

inline V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const V3& a) { return std::sqrt(dot(a, a)); }
inline double dist(const V3& a, const V3& b) { return norm(sub(a, b)); }
inline double angle_deg(const V3& a, const V3& b, const V3& c) {
  const V3 u = sub(a, b), v = sub(c, b);
  return std::acos(std::clamp(dot(u, v) / (norm(u) * norm(v)), -1.0, 1.0)) * 180.0 / M_PI;
}
// The IUPAC dihedral p0-p1-p2-p3 in degrees (numpy's praxeolitic form).
inline double iupac(const V3& p0, const V3& p1, const V3& p2, const V3& p3) {
  const V3 b0 = sub(p0, p1);
  V3 b1 = sub(p2, p1);
  const V3 b2 = sub(p3, p2);
  const double l = norm(b1);
  for (double& c : b1) c /= l;
  const V3 v = sub(b0, {dot(b0, b1) * b1[0], dot(b0, b1) * b1[1], dot(b0, b1) * b1[2]});
  const V3 w = sub(b2, {dot(b2, b1) * b1[0], dot(b2, b1) * b1[1], dot(b2, b1) * b1[2]});
  return std::atan2(dot(cross(b1, v), w), dot(v, w)) * 180.0 / M_PI;
}

// Every block the Z-matrix code reads, back to its start.
inline void reset_all() {
  reset_atom_model();
  reset_zmatrix_blocks();
  reset_varyic();
  reset_metric();
  reset_orthmat();
  reset_later_module_arrays();
}

}  // namespace pulx::zmtest
