#!/usr/bin/python3
"""Fixture of the viewer's geometry read-outs: a C1-C2-C3-C4 chain (bonds
1.54 A, angles 109.5 deg) built for several torsion angles, stored as
fractional coordinates of a general triclinic cell, with the distance
C1-C2, the angle C1-C2-C3 and the torsion C1-C2-C3-C4 that gemmi computes
from the fractional coordinates as stored (printed with 6 decimals).

Writes model/tests/data/viewer_chain_gemmi.txt:
  cell a b c alpha beta gamma
  chain <name> then 4 lines x y z, then d12 angle123 torsion
"""
import math
import sys

import gemmi
import numpy as np

CELL = (7.13, 8.41, 9.27, 78.3, 96.9, 104.2)
BOND, ANGLE = 1.54, 109.5
TORSIONS = [("t60", 60.0), ("tm60", -60.0), ("cis", 0.0), ("trans", 180.0), ("t123", 123.4)]


def place(a, b, c, bond, angle, torsion):
    """Position of d with |cd| = bond, angle bcd, torsion abcd (IUPAC)."""
    bc = (c - b) / np.linalg.norm(c - b)
    n = np.cross(b - a, bc)
    n /= np.linalg.norm(n)
    m = np.cross(n, bc)
    th, ph = math.radians(angle), math.radians(torsion)
    d2 = np.array([-bond * math.cos(th), bond * math.sin(th) * math.cos(ph), bond * math.sin(th) * math.sin(ph)])
    return c + d2[0] * bc + d2[1] * m + d2[2] * n


def main(out):
    cell = gemmi.UnitCell(*CELL)
    lines = ["cell " + " ".join(f"{v:.4f}" for v in CELL)]
    origin = np.array(cell.orthogonalize(gemmi.Fractional(0.31, 0.42, 0.37)).tolist())
    for name, tor in TORSIONS:
        p1 = origin
        p2 = p1 + np.array([BOND, 0.0, 0.0])
        th = math.radians(180.0 - ANGLE)
        p3 = p2 + BOND * np.array([math.cos(th), math.sin(th), 0.0])
        p4 = place(p1, p2, p3, BOND, ANGLE, tor)
        fr = [cell.fractionalize(gemmi.Position(*p)) for p in (p1, p2, p3, p4)]
        fr = [(round(f.x, 6), round(f.y, 6), round(f.z, 6)) for f in fr]
        pos = [cell.orthogonalize(gemmi.Fractional(*f)) for f in fr]
        d12 = pos[0].dist(pos[1])
        a123 = math.degrees(gemmi.calculate_angle(pos[0], pos[1], pos[2]))
        t = math.degrees(gemmi.calculate_dihedral(pos[0], pos[1], pos[2], pos[3]))
        lines.append(f"chain {name}")
        lines += [f"{x:.6f} {y:.6f} {z:.6f}" for x, y, z in fr]
        lines.append(f"{d12:.6f} {a123:.6f} {t:.6f}")
    with open(out, "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "model/tests/data/viewer_chain_gemmi.txt")
