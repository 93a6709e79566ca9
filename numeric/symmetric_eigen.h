// Eigen-decomposition of a small real symmetric matrix in double precision
// by cyclic Jacobi rotations, for the least-squares blocks of a few
// parameters whose normal matrix may be singular (a pseudo-inverse that
// leaves the undetermined directions alone).
#pragma once

#include <vector>

namespace pulx {

// a: n x n symmetric matrix, row-major (a[i * n + j]); it is not changed.
// values: the n eigenvalues in descending order; vectors: n x n, column k
// (vectors[i * n + k]) the unit eigenvector of values[k].  Returns false
// when a is empty, not finite, or the rotations do not converge in 100
// sweeps.
bool symmetric_eigen(const std::vector<double>& a, int n, std::vector<double>& values,
                     std::vector<double>& vectors);

}  // namespace pulx
