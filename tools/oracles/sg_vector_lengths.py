#!/usr/bin/python3
"""Lengths of lattice vectors in the cell 8 10 12 90 100 90 (numpy, with
the metric tensor); the values of the vector-length test of
spacegroup/tests/test_sg_operations.cpp."""
import numpy as np

a, b, c, al, be, ga = 8, 10, 12, 90, 100, 90
r = np.radians
G = np.array([[a * a, a * b * np.cos(r(ga)), a * c * np.cos(r(be))],
              [a * b * np.cos(r(ga)), b * b, b * c * np.cos(r(al))],
              [a * c * np.cos(r(be)), b * c * np.cos(r(al)), c * c]])
for v in ([1, 0, 0], [0, 0, 1], [1, 1, 1], [1, 0, -1], [2, -1, 3]):
    x = np.array(v, float)
    print("{%d, %d, %d, %.10f}," % (*v, np.sqrt(x @ G @ x)))
