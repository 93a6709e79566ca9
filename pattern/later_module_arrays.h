// The module arrays of the stages after the %data stage: the derivative
// columns of the profile fits (GraphicApp), the correlation matrices of
// overlapping reflections (Correlazione), the work tables of the polyhedra
// procedure (Tenta) and of the direct-space chains (Catena1, Catena2), the
// 16-megabyte map work area (TestStuff), the two pixel arrays of the
// pattern plot (Grafica_pattern), and two groups no stage allocates
// (CalcProfileApp, Background; only the new-project reset frees them).
//
// As for the pattern arrays (pattern/module_arrays.h), each group has one
// routine with an integer flag: 1 allocates every array of the group that
// is not allocated yet, with the sizes of the moment; any other value
// frees it.  An array allocated before keeps its shape and contents until
// it is freed.  A failed allocation or release writes a line naming the
// module and stops the program (the allocation messages of TestStuff and
// Grafica_pattern go to the listing, all others to the console).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pulx {

// A table of up to three dimensions, indexed from 1, the first index
// running fastest.  Negative extents count as 0.
template <class T>
class ModuleTable {
 public:
  bool allocated() const { return allocated_; }
  int extent(int d) const { return ext_[d - 1]; }
  std::size_t size() const { return data_.size(); }
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  T& operator()(int i, int j = 1, int k = 1) { return data_[index(i, j, k)]; }
  T operator()(int i, int j = 1, int k = 1) const { return data_[index(i, j, k)]; }

  // Values cleared.  False when the memory could not be obtained.
  bool allocate(int n1, int n2 = 1, int n3 = 1);
  // False when the table was not allocated.
  bool release();

 private:
  std::size_t index(int i, int j, int k) const {
    return static_cast<std::size_t>(i - 1) +
           static_cast<std::size_t>(ext_[0]) *
               (static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(ext_[1]) * static_cast<std::size_t>(k - 1));
  }
  std::vector<T> data_;
  int ext_[3] = {0, 0, 0};
  bool allocated_ = false;
};

extern template class ModuleTable<float>;
extern template class ModuleTable<double>;
extern template class ModuleTable<std::int32_t>;

// GraphicApp: the derivative columns ("Deriv"), (npoints + 2) x 14: the
// array `graphic_app` of pattern/module_arrays.h.
// CalcProfileApp: nref x nprof.
extern ModuleTable<float> calc_profile_app;
// Correlazione: three nref x nref matrices and four nref vectors.
extern ModuleTable<float> corr_matrix_1, corr_matrix_2, corr_matrix_3;
extern ModuleTable<float> corr_vector_1, corr_vector_2, corr_vector_3, corr_vector_4;
// Background: npoints + 2.
extern ModuleTable<float> background_app;
// Tenta, the tables of the polyhedra procedure, with R the connectivity
// rows (alloc_tenta): 20 x R integers (LINKAT); 20 x R reals (LINKD);
// 3 x 20 x R reals (LINKXYZ); 20 x R integers (LINKOP); 20 x R integers
// (LINKCE); 3 x 6 x 500 reals (VERTXYZ: a vertex slot of the octahedron for
// every atom number the procedure holds); 500 x 6 integers (VERTAT).
extern ModuleTable<std::int32_t> tenta_1;
extern ModuleTable<float> tenta_2;
extern ModuleTable<float> tenta_3;
extern ModuleTable<std::int32_t> tenta_4;
extern ModuleTable<std::int32_t> tenta_5;
extern ModuleTable<float> tenta_6;
extern ModuleTable<std::int32_t> tenta_7;
// Catena1: A; A x A.  Catena2: A; A x A; A x A (integers).
extern ModuleTable<std::int32_t> catena1_1, catena1_2;
extern ModuleTable<std::int32_t> catena2_1, catena2_2, catena2_3;
// TestStuff: the map work area, 2097152 8-byte reals.
inline constexpr int kTestStuffWords = 2097152;
extern ModuleTable<double> test_stuff;
// Grafica_pattern: pixel columns and pixel rows of the plotted curve,
// npoints each.
extern ModuleTable<std::int32_t> plot_columns, plot_rows;

// The asymmetric-unit atom allowance of the structure-building stages:
// A0 = sum over the species of the cell content of NINT(atoms in the cell
// / s), s the number of operators of the space group (doubled when it is
// centrosymmetric); A = A0 + NINT(0.5 A0).
int atom_allowance();

void alloc_graphicapp(int flag);
void alloc_calcprofileapp(int flag);
void alloc_correlazione(int flag);
void alloc_background(int flag);
inline constexpr int kTentaEntries = 20;    // a connectivity row: the centre and 19 partners
inline constexpr int kTentaVertices = 6;    // vertices of a cation
inline constexpr int kTentaAtoms = 500;     // atoms of the polyhedra procedure
// alloc_tenta takes the atom allowance as the row count;
// alloc_tenta_rows the rows given (0 or less: the allowance).
void alloc_tenta(int flag);
void alloc_tenta_rows(int flag, int rows);
void alloc_catena1(int flag);
void alloc_catena2(int flag);
void alloc_teststuff(int flag);
void alloc_grafica_pattern(int flag);

// Frees every group (tests; the new-project reset).
void reset_later_module_arrays();

}  // namespace pulx
