#!/usr/bin/python3
"""Where the structure viewer puts the atoms of a SHELX-type file.

Usage: viewer_pbso4_projection.py model.res view.txt

view.txt holds, one item a line:
  view v11 v12 v13 v21 v22 v23 v31 v32 v33   (the view matrix, row by row)
  window W H                                  (the drawing area in pixels)
  cell 0|1                                    (the cell box counts in the fit)
  radius NAME r                               (covalent radius in A of an element
                                               of SFAC, or of Q for the peaks;
                                               an element without one is not drawn)

Prints one line per atom: label, element (Q for a peak), pixel x, pixel y (both unrounded), view z.

The viewer's picture, rebuilt with numpy and checked with gemmi:
  - the orthogonalisation Mo puts c along z and a in the x-z plane; the
    script checks Mo^T Mo against gemmi's metric tensor;
  - the fractional coordinates are moved by whole cells until their mean
    lies within 1 of 0 on every axis (what loading a model does);
  - cartesian points (and the eight cell corners) are turned by the view
    matrix, and the middle of the x and y ranges of the atoms goes to the
    origin;
  - the view box takes each atom with its display radius (a third of the
    covalent radius) and each cell corner with 0.01 A, grows by a
    twentieth of its size on each side and then to the window's aspect;
  - pixels: x from the left, y from the bottom row upward (the window's
    rows run down, so y is flipped).
"""
import math
import sys

import gemmi
import numpy as np


def read_res(path):
    cell = None
    sfac = []
    atoms = []  # (label, element, frac)
    skip = {"TITL", "CELL", "ZERR", "LATT", "SYMM", "SFAC", "UNIT", "FVAR", "HKLF", "END", "REM", "L.S.",
            "LIST", "FMAP", "PLAN", "WGHT", "BOND", "CONF", "ACTA", "MORE", "TEMP", "SIZE", "OMIT", "SHEL",
            "DISP", "EXTI", "BASF", "TWIN", "ANIS", "AFIX", "HFIX", "PART", "RESI", "EQIV", "HTAB"}
    for raw in open(path):
        line = raw.rstrip("\n")
        words = line.split()
        if not words:
            continue
        key = words[0].upper()
        if key == "CELL":
            cell = [float(w) for w in words[2:8]]
            continue
        if key == "SFAC":
            sfac += [w.upper() for w in words[1:]]
            continue
        if key in skip or key.startswith("REM"):
            continue
        if len(words) >= 5:
            try:
                s = int(words[1])
                xyz = [float(w) for w in words[2:5]]
            except ValueError:
                continue
            element = "Q" if key.startswith("Q") else (sfac[s - 1] if 1 <= s <= len(sfac) else "?")
            atoms.append((words[0], element, np.array(xyz, dtype=float)))
    return cell, atoms


def orthogonalisation(cell):
    a, b, c, al, be, ga = cell
    d = math.pi / 180.0
    ca, sa = math.cos(al * d), math.sin(al * d)
    cb, sb = math.cos(be * d), math.sin(be * d)
    cg = math.cos(ga * d)
    cgs = (ca * cb - cg) / (sa * sb)
    sgs = math.sqrt(1.0 - cgs * cgs)
    # Columns: the cartesian axes a, b, c.
    return np.array([[a * sb, -b * sa * cgs, 0.0],
                     [0.0, b * sa * sgs, 0.0],
                     [a * cb, b * ca, c]])


def main():
    res, params = sys.argv[1], sys.argv[2]
    view, window, cell_on, radius = None, None, 1, {}
    for line in open(params):
        w = line.split()
        if not w:
            continue
        if w[0] == "view":
            view = np.array([float(x) for x in w[1:10]]).reshape(3, 3)
        elif w[0] == "window":
            window = (int(w[1]), int(w[2]))
        elif w[0] == "cell":
            cell_on = int(w[1])
        elif w[0] == "radius":
            radius[w[1].upper()] = float(w[2])
    cell, atoms = read_res(res)
    mo = orthogonalisation(cell)
    g = gemmi.UnitCell(*cell).metric_tensor()
    gm = np.array([[g.u11, g.u12, g.u13], [g.u12, g.u22, g.u23], [g.u13, g.u23, g.u33]])
    if not np.allclose(mo.T @ mo, gm, atol=1e-6 * max(cell[:3]) ** 2):
        sys.exit("the orthogonalisation does not give gemmi's metric tensor")

    frac = np.array([a[2] for a in atoms])
    for axis in range(3):
        mean = frac[:, axis].mean()
        while abs(mean) > 1.0:
            t = 1.0 if mean >= 1.0 else -1.0
            mean -= t
            frac[:, axis] -= t
    drawn = [i for i, a in enumerate(atoms) if a[1] in radius]
    p = (view @ (mo @ frac.T)).T
    r = np.array([radius.get(a[1], 0.0) / 3.0 for a in atoms])
    xs, ys = p[drawn, 0], p[drawn, 1]
    mid = np.array([0.5 * (xs.min() + xs.max()), 0.5 * (ys.min() + ys.max()), 0.0])
    p -= mid
    lo = np.array([(p[drawn, 0] - r[drawn]).min(), (p[drawn, 1] - r[drawn]).min()])
    hi = np.array([(p[drawn, 0] + r[drawn]).max(), (p[drawn, 1] + r[drawn]).max()])
    if cell_on:
        corners = np.array([[i, j, k] for i in (0, 1) for j in (0, 1) for k in (0, 1)], dtype=float)
        q = (view @ (mo @ corners.T)).T - mid
        lo = np.minimum(lo, q[:, :2].min(axis=0) - 0.01)
        hi = np.maximum(hi, q[:, :2].max(axis=0) + 0.01)
    size = hi - lo
    lo -= size / 20.0
    hi += size / 20.0
    width, height = window
    aspect = width / height
    bw, bh = hi - lo
    if bw / bh < aspect:
        extra = 0.5 * (aspect * bh - bw)
        lo[0] -= extra
        hi[0] += extra
    else:
        extra = 0.5 * (bw / aspect - bh)
        lo[1] -= extra
        hi[1] += extra
    sx, sy = width / (hi[0] - lo[0]), height / (hi[1] - lo[1])
    for i in drawn:
        px = (p[i, 0] - lo[0]) * sx
        py = height - (p[i, 1] - lo[1]) * sy
        print(f"{atoms[i][0]} {atoms[i][1]} {px:.3f} {py:.3f} {p[i, 2]:.5f}")


if __name__ == "__main__":
    main()
