#!/usr/bin/python3
"""Pixel centres of atoms in the structure viewer and gemmi's distance
between two of them: the oracle of the viewer's Distances tool on the
measured PbSO4 road (model/gui/tests/test_viewer_interface.cpp).

    viewer_pick_pixels_gemmi.py SHELX_FILE PARAMETERS LABEL1 LABEL2

SHELX_FILE is the SHELX-type file the program exports (cell from CELL, the
atoms up to HKLF and the peaks after it, fractional coordinates as
written; labels compared in upper case).  PARAMETERS, written by the test from what it read in process:

    window W H
    view v1 ... v9        the view matrix, column by column
    cell 0|1              1: the cell box counts in the fit
    point LABEL RADIUS    one line per display point, in display order

The viewer's frame has z along c and x in the plane of a and c; it is built
here from gemmi's Cartesian cell vectors.  The view turns the Cartesian
positions; the picture is centred on the extents of the atoms, the box of
the balls (and, with the cell on, the cell corners with radius 0.01) is
widened by a twentieth of its size on each side and then to the window's
aspect, and mapped onto W x H pixels with y downwards.  Prints

    pixel LABEL X Y       the rounded pixel centre of each label asked
    distance D            gemmi's distance between the two positions (A)
"""
import sys

import gemmi
import numpy as np


def read_shelx(path):
    cell = None
    atoms = {}
    in_atoms = False
    for line in open(path):
        t = line.split()
        if not t:
            continue
        key = t[0].upper()
        if key == "CELL":
            cell = [float(v) for v in t[2:8]]
            continue
        if key == "FVAR":
            in_atoms = True
            continue
        if key in ("HKLF", "END"):
            continue
        if in_atoms and len(t) >= 5:
            try:
                atoms[t[0].upper()] = [float(v) for v in t[2:5]]
            except ValueError:
                pass
    return cell, atoms


def main():
    shelx, params, lab1, lab2 = sys.argv[1:5]
    lab1, lab2 = lab1.upper(), lab2.upper()
    cell, atoms = read_shelx(shelx)
    uc = gemmi.UnitCell(*cell)
    window = view = None
    with_cell = 0
    points = []
    for line in open(params):
        t = line.split()
        if t[0] == "window":
            window = (int(t[1]), int(t[2]))
        elif t[0] == "view":
            view = np.array([float(v) for v in t[1:10]]).reshape(3, 3, order="F")
        elif t[0] == "cell":
            with_cell = int(t[1])
        elif t[0] == "point":
            points.append((t[1].upper(), float(t[2])))
    # The viewer's frame from gemmi's cell vectors.
    a = np.array(uc.orthogonalize(gemmi.Fractional(1, 0, 0)).tolist())
    c = np.array(uc.orthogonalize(gemmi.Fractional(0, 0, 1)).tolist())
    ez = c / np.linalg.norm(c)
    ex = a - a.dot(ez) * ez
    ex /= np.linalg.norm(ex)
    ey = np.cross(ez, ex)
    frame = np.vstack([ex, ey, ez])

    def viewed(frac):
        r = np.array(uc.orthogonalize(gemmi.Fractional(*frac)).tolist())
        return view @ (frame @ r)

    xyz = np.array([viewed(atoms[lab]) for lab, _ in points])
    rad = np.array([r for _, r in points])
    used = rad >= 0
    mx = 0.5 * (xyz[used, 0].min() + xyz[used, 0].max())
    my = 0.5 * (xyz[used, 1].min() + xyz[used, 1].max())
    box_pts = [(p, r) for p, r, u in zip(xyz, rad, used) if u]
    if with_cell:
        for f in [(i, j, k) for i in (0, 1) for j in (0, 1) for k in (0, 1)]:
            box_pts.append((viewed(f), 0.01))
    dist = 2.0e7
    x0 = min((p[0] - mx - r) / (1 - p[2] / dist) for p, r in box_pts)
    x1 = max((p[0] - mx + r) / (1 - p[2] / dist) for p, r in box_pts)
    y0 = min((p[1] - my - r) / (1 - p[2] / dist) for p, r in box_pts)
    y1 = max((p[1] - my + r) / (1 - p[2] / dist) for p, r in box_pts)
    w, h = window
    aspect = w / h
    gx, gy = (x1 - x0) / 20.0, (y1 - y0) / 20.0
    x0, x1, y0, y1 = x0 - gx, x1 + gx, y0 - gy, y1 + gy
    bw, bh = x1 - x0, y1 - y0
    if bw / bh < aspect:
        e = 0.5 * (aspect * bh - bw)
        x0, x1 = x0 - e, x1 + e
    else:
        e = 0.5 * (bw / aspect - bh)
        y0, y1 = y0 - e, y1 + e
    sx, sy = w / (x1 - x0), h / (y1 - y0)
    for lab in (lab1, lab2):
        p = viewed(atoms[lab])
        f = 1 - p[2] / dist
        px = ((p[0] - mx) / f - x0) * sx
        py = ((p[1] - my) / f - y0) * sy
        print("pixel %s %d %d" % (lab, int(np.floor(px + 0.5)), h - int(np.floor(py + 0.5))))
    d = uc.orthogonalize(gemmi.Fractional(*atoms[lab1])).dist(uc.orthogonalize(gemmi.Fractional(*atoms[lab2])))
    print("distance %.6f" % d)


if __name__ == "__main__":
    main()
