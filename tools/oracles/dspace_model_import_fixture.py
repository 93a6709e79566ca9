#!/usr/bin/python3
"""Positions of a keyword structure file converted into the run's cell.

The model import takes the atoms of a keyword file in the file's cell
(a 10, b 12, c 8 A, beta 100) to Cartesian coordinates and back to
fractional coordinates of the run's cell (7.1, 9.3, 6.2 A, beta 104, the
cell of labelling/tests/fixtures/profile_chi_p21c.txt).  Both matrices come
from gemmi's UnitCell; the Cartesian frame is the program's (b along y, c
in the y-z plane, x completing a right-handed set), the frame gemmi's
vectors are turned into before the two cells meet.

Writes dspace/search/tests/fixtures/keyword_model.txt: one line per atom,
"atom x y z  x' y' z'" (file cell, then run cell).
"""
import os

import gemmi
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "dspace", "search", "tests", "fixtures", "keyword_model.txt")

FILE_CELL = (10.0, 12.0, 8.0, 90.0, 100.0, 90.0)
RUN_CELL = (7.1, 9.3, 6.2, 90.0, 104.0, 90.0)
ATOMS = [(0.10, 0.20, 0.30), (0.45, 0.05, 0.80), (0.72, 0.61, 0.13)]


def program_frame(cell):
    """The fractional-to-Cartesian matrix with b along y and c in y-z."""
    o = np.array(gemmi.UnitCell(*cell).orth.mat.tolist())
    a, b, c = o[:, 0], o[:, 1], o[:, 2]
    y = b / np.linalg.norm(b)
    z = c - np.dot(c, y) * y
    z /= np.linalg.norm(z)
    x = np.cross(y, z)
    return np.vstack([x, y, z]) @ o


def main():
    m_file = program_frame(FILE_CELL)
    m_run = program_frame(RUN_CELL)
    # The frame does not change a length: the check of the construction.
    for cell, m in ((FILE_CELL, m_file), (RUN_CELL, m_run)):
        uc = gemmi.UnitCell(*cell)
        p, q = gemmi.Fractional(*ATOMS[0]), gemmi.Fractional(*ATOMS[1])
        d = uc.orthogonalize(p).dist(uc.orthogonalize(q))
        assert abs(np.linalg.norm(m @ (np.array(ATOMS[0]) - np.array(ATOMS[1]))) - d) < 1e-9
    lines = ["# written by tools/oracles/dspace_model_import_fixture.py (gemmi %s, numpy %s)"
             % (gemmi.__version__, np.__version__),
             "# file cell %s, run cell %s" % (" ".join(map(str, FILE_CELL)), " ".join(map(str, RUN_CELL)))]
    for x in ATOMS:
        y = np.linalg.solve(m_run, m_file @ np.array(x))
        lines.append("atom %.4f %.4f %.4f %.6f %.6f %.6f" % (*x, *y))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
