#!/usr/bin/python3
"""Matches a listed model with the simulated structure it came from.

Run:  site_labels_check.py FILE, the file holding:
  cell a b c alpha beta gamma
  spacegroup <gemmi Hermann-Mauguin symbol>
  site <label> <element> x y z        (the simulated structure)
  atom <label> x y z                  (the listed model: labels as listed)
For every origin the group permits (the translations of gemmi's
Euclidean normaliser are not in gemmi 0.5: the eight shifts of 0 or 1/2
on each axis, which are the permitted origins of the centric primitive
groups these checks use) and for the structure and its inverse, the
model is matched with the structure: each site takes its nearest listed
atom over all symmetry images and cell shifts.  The origin whose largest
nearest distance is smallest is kept; one line per site:
  site <label> <element> <nearest atom's label> <distance in A>
"""
import itertools
import math
import sys

import gemmi
import numpy as np


def main():
    cell, sg, sites, atoms = None, None, [], []
    for line in open(sys.argv[1]):
        t = line.split()
        if not t:
            continue
        if t[0] == "cell":
            cell = gemmi.UnitCell(*(float(v) for v in t[1:7]))
        elif t[0] == "spacegroup":
            sg = gemmi.SpaceGroup(" ".join(t[1:]))
        elif t[0] == "site":
            sites.append((t[1], t[2], np.array([float(v) for v in t[3:6]])))
        elif t[0] == "atom":
            atoms.append((t[1], np.array([float(v) for v in t[2:5]])))
    ops = list(sg.operations())
    orth = np.array(cell.orthogonalization_matrix.tolist())
    best = None
    for shift in itertools.product((0.0, 0.5), repeat=3):
        for sign in (1.0, -1.0):
            rows = []
            for label, el, p in sites:
                q = sign * p + np.array(shift)
                nearest = (math.inf, "-")
                for op in ops:
                    img = np.array(op.apply_to_xyz(q.tolist()))
                    for a_label, a in atoms:
                        d = img - a
                        d -= np.round(d)
                        dist = float(np.linalg.norm(orth @ d))
                        if dist < nearest[0]:
                            nearest = (dist, a_label)
                rows.append((label, el, nearest[1], nearest[0]))
            worst = max(r[3] for r in rows)
            if best is None or worst < best[0]:
                best = (worst, rows)
    for label, el, a_label, d in best[1]:
        print(f"site {label} {el} {a_label} {d:.3f}")


if __name__ == "__main__":
    main()
