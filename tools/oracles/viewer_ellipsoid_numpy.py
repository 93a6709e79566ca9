#!/usr/bin/python3
"""The viewer's ellipsoid of an anisotropic atom, by numpy.

Usage: viewer_ellipsoid_numpy.py s

U = R diag(0.04, 0.01, 0.0225) R^T with R the turn of 30 degrees about
(1, 1, 1); the drawn surface is v^T (U^-1 / s) v = 1 (s the ellipsoid scale
of the probability).  Seen along z its outline is the ellipse
x^T Q x = 1, Q the Schur complement of the zz element of A = U^-1 / s:
Q = A_xy - a a^T / A_zz with a = A[xy, z].

Prints three lines: "U" and its 9 elements row by row; "Q" and the 2 x 2
outline matrix (4 elements) of the atom; "Q2" that of its copy by the
twofold axis along b (diag(-1, 1, -1)), whose surface is R2 A R2^T.
"""
import sys

import numpy as np


def turn(axis, degrees):
    k = np.asarray(axis, dtype=float)
    k /= np.linalg.norm(k)
    t = np.radians(degrees)
    K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K


def outline(a):
    return a[:2, :2] - np.outer(a[:2, 2], a[2, :2]) / a[2, 2]


s = float(sys.argv[1])
R = turn([1, 1, 1], 30.0)
U = R @ np.diag([0.04, 0.01, 0.0225]) @ R.T
A = np.linalg.inv(U) / s
R2 = np.diag([-1.0, 1.0, -1.0])
print("U", *[f"{x:.9g}" for x in U.ravel()])
print("Q", *[f"{x:.9g}" for x in outline(A).ravel()])
print("Q2", *[f"{x:.9g}" for x in outline(R2 @ A @ R2.T).ravel()])
