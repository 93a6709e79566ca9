#!/usr/bin/python3
"""Rotation matrices of the direct-space moves from scipy.spatial.transform.

Writes dspace/search/tests/fixtures/rotations.txt, lines

  euler  phi theta psi  r11 r12 r13 r21 r22 r23 r31 r32 r33
  axis   omega theta phi  r11 ... r33

(angles in radians, matrices row by row).  The z-x-z matrix of the moves
acts on column vectors as the inverse of scipy's intrinsic 'ZXZ' rotation
of (phi, theta, psi); the link move's matrix is the rotation by -omega
about (nx, ny, -nz), n = (sin theta cos phi, cos theta, sin theta sin phi).
Each scipy matrix is checked here against the element formulas of the
moves before it is written, so that the fixture holds scipy's numbers in
the moves' convention.
"""
import os

import numpy as np
from scipy.spatial.transform import Rotation

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "dspace", "search", "tests", "fixtures", "rotations.txt")


def euler_formula(phi, th, psi):
    c, s = np.cos, np.sin
    return np.array([
        [c(psi) * c(phi) - c(th) * s(phi) * s(psi), c(psi) * s(phi) + c(th) * c(phi) * s(psi), s(psi) * s(th)],
        [-s(psi) * c(phi) - c(th) * s(phi) * c(psi), -s(psi) * s(phi) + c(th) * c(phi) * c(psi), c(psi) * s(th)],
        [s(th) * s(phi), -s(th) * c(phi), c(th)]])


def axis_formula(om, th, ph):
    nx, ny, nz = np.sin(th) * np.cos(ph), np.cos(th), np.sin(th) * np.sin(ph)
    c, s = np.cos(om), np.sin(om)
    t = 1 - c
    return np.array([
        [c + t * nx * nx, t * nx * ny - s * nz, -t * nx * nz - s * ny],
        [t * nx * ny + s * nz, c + t * ny * ny, s * nx - t * ny * nz],
        [s * ny - t * nx * nz, -s * nx - t * ny * nz, c + t * nz * nz]])


def euler_scipy(phi, th, psi):
    return Rotation.from_euler("ZXZ", [phi, th, psi]).inv().as_matrix()


def axis_scipy(om, th, ph):
    n = np.array([np.sin(th) * np.cos(ph), np.cos(th), -np.sin(th) * np.sin(ph)])
    return Rotation.from_rotvec(-om * n).as_matrix()


def main():
    rng = np.random.default_rng(20240601)
    lines = ["# written by tools/oracles/dspace_rotation_fixture.py (numpy %s, scipy %s)"
             % (np.__version__, __import__("scipy").__version__)]
    eulers = [(np.pi / 2, np.pi / 6, np.pi / 3), (0.0, 0.0, 0.0), (4.0, 1.0, 0.5)]
    eulers += [tuple(rng.uniform(0, 2 * np.pi, 3)) for _ in range(5)]
    for a in eulers:
        m = euler_scipy(*a)
        assert np.abs(m - euler_formula(*a)).max() < 1e-12
        lines.append("euler " + " ".join("%.10f" % v for v in a) + " " + " ".join("%.10f" % v for v in m.ravel()))
    axes = [(0.0, 0.7, 1.1), (0.9, 0.0, 0.4)]
    axes += [(rng.uniform(-np.pi, np.pi), rng.uniform(0, np.pi), rng.uniform(-np.pi, np.pi)) for _ in range(20)]
    for a in axes:
        m = axis_scipy(*a)
        assert np.abs(m - axis_formula(*a)).max() < 1e-12
        lines.append("axis " + " ".join("%.10f" % v for v in a) + " " + " ".join("%.10f" % v for v in m.ravel()))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
