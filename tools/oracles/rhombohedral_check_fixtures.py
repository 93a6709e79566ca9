#!/usr/bin/python3
"""Inputs of the rhombohedral check (indexing/tests/data/rhombohedral_*.txt).

For two rhombohedral lattices, corundum (R -3 c, a 4.7589 c 12.991) and an
R -3 c cell of a 8.5 c 22.0, the two monoclinic cells an indexing may
report for them:
- C: the C-centred monoclinic cell of the lattice (unique axis b = a_h,
  twice the primitive rhombohedral volume);
- P: the primitive monoclinic cell of the lattice the R lattice makes with
  the translation a_h / 2 (unique axis b = a_h / 2, half the primitive
  volume).  Its reciprocal lattice holds every reflection with h even, and
  each reflection of a trigonal lattice has an equivalent with h even
  (h, k and -h-k are never all odd): the cell indexes every powder line.
The conventional cells are found from the lattice vectors normal to b
(numpy on cctbx's orthogonalisation), the shortest pair of the right area
with beta above 90.

Also the line lists the check's M-test reads: the first 30 allowed
two-theta positions of each lattice at 1.5406 A (gemmi absences, lines
closer than 0.03 degree merged, each moved by 0.01 sin(1.7 i + 0.3)
degree; tools/indexing_structures.py).

Run: /usr/bin/python3 tools/oracles/rhombohedral_check_fixtures.py
"""
import math
import os
import sys

import numpy as np
from cctbx import crystal, uctbx

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import indexing_structures as structures  # noqa: E402

OUT = os.path.join(HERE, "..", "..", "indexing", "tests", "data")

CASES = [("corundum", (4.7589, 4.7589, 12.991, 90, 90, 120)), ("r3c", (8.5, 8.5, 22.0, 90, 90, 120))]


def monoclinic_cell(points, b_vec, volume):
    """Shortest a, c normal to b spanning a cell of this volume (beta >= 90)."""
    best = None
    normal = [v for v in points if abs(np.dot(v, b_vec)) < 1e-6]
    for av in normal:
        for cv in normal:
            if np.linalg.norm(np.cross(av, cv)) < 1e-6:
                continue
            if abs(abs(np.dot(np.cross(av, b_vec), cv)) - volume) > 1e-3:
                continue
            beta = math.degrees(math.acos(np.dot(av, cv) / np.linalg.norm(av) / np.linalg.norm(cv)))
            if beta < 90:
                continue
            key = (np.linalg.norm(av) + np.linalg.norm(cv), beta)
            if best is None or key < best[0]:
                best = (key, np.linalg.norm(av), np.linalg.norm(cv), beta)
    _, a, c, beta = best
    if c > a:
        a, c = c, a
    return a, np.linalg.norm(b_vec), c, beta


def main():
    rows = []
    for name, cell in CASES:
        cs = crystal.symmetry(unit_cell=cell, space_group_symbol="R -3 c :H")
        uc = cs.unit_cell()
        om = np.array(uc.orthogonalization_matrix()).reshape(3, 3)
        v_prim = uc.volume() / 3
        cent = [np.zeros(3), np.array([2 / 3, 1 / 3, 1 / 3]), np.array([1 / 3, 2 / 3, 2 / 3])]
        r_points, p_points = [], []
        for c0 in cent:
            for i in range(-4, 5):
                for j in range(-4, 5):
                    for k in range(-2, 3):
                        for half in (0.0, 0.5):
                            f = c0 + np.array([i + half, j, k])
                            if np.allclose(f, 0):
                                continue
                            (r_points if half == 0.0 else p_points).append(om @ f)
        p_points += r_points
        a1 = om @ np.array([1.0, 0.0, 0.0])
        c_cell = monoclinic_cell(r_points, a1, 2 * v_prim)
        p_cell = monoclinic_cell(p_points, a1 / 2, v_prim / 2)
        for kind, m in (("C", c_cell), ("P", p_cell)):
            mono = uctbx.unit_cell((m[0], m[1], m[2], 90, m[3], 90))
            want = 2 * v_prim if kind == "C" else v_prim / 2
            assert abs(mono.volume() - want) < 1e-3
            rows.append("%-9s %s %.5f %.5f %.5f %.4f %.4f %.4f" % (name, kind, m[0], m[1], m[2], m[3], cell[0], cell[2]))
        with open(os.path.join(OUT, "rhombohedral_lines_%s.txt" % name), "w") as f:
            f.write("# R -3 c a %.4f c %.4f: two-theta at 1.5406 A (tools/oracles/rhombohedral_check_fixtures.py)\n"
                    % (cell[0], cell[2]))
            if name not in structures.STRUCTURES:
                raise SystemExit("no structure " + name)
            for t in structures.peak_lines(name, 30):
                f.write("%.4f\n" % t)
    with open(os.path.join(OUT, "rhombohedral_inputs.txt"), "w") as f:
        f.write("# monoclinic cells of two R -3 c lattices (tools/oracles/rhombohedral_check_fixtures.py):\n")
        f.write("# lattice, C-centred or primitive, a b c beta, hexagonal a c\n")
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
