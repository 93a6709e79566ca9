#!/usr/bin/python3
"""Writes store/tests/fixtures/cells.txt: for a table of cells from
triclinic to cubic, gemmi's unit cell (Debian python3-gemmi): the volume,
the reciprocal volume, the metric tensor G and the reciprocal metric
tensor G* (G11 G22 G33 G12 G13 G23, the same for G*).

Run:  /usr/bin/python3 tools/data/make_cell_fixture.py
"""
import os

import gemmi

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "store", "tests", "fixtures", "cells.txt")

CELLS = [
    (5.1, 6.2, 7.3, 81.0, 95.5, 102.3),   # triclinic
    (10.0, 11.0, 12.0, 70.0, 80.0, 60.0),  # triclinic, strongly oblique
    (9.5, 6.1, 8.2, 90.0, 113.7, 90.0),   # monoclinic (b unique)
    (5.4, 8.7, 6.9, 90.0, 90.0, 90.0),    # orthorhombic
    (4.9, 4.9, 7.3, 90.0, 90.0, 90.0),    # tetragonal
    (4.9, 4.9, 5.4, 90.0, 90.0, 120.0),   # hexagonal
    (6.0, 6.0, 6.0, 55.0, 55.0, 55.0),    # rhombohedral axes
    (5.4309, 5.4309, 5.4309, 90.0, 90.0, 90.0),  # cubic (Si)
    (10.0, 10.0, 10.0, 90.0, 90.0, 90.0),
]


def six(m):
    return [m.u11, m.u22, m.u33, m.u12, m.u13, m.u23]


def main():
    lines = ["# gemmi " + gemmi.__version__ + " unit cells (tools/data/make_cell_fixture.py): "
             "a b c alpha beta gamma | V | V* | G11 G22 G33 G12 G13 G23 | G*11 G*22 G*33 G*12 G*13 G*23"]
    for c in CELLS:
        cell = gemmi.UnitCell(*c)
        rec = cell.reciprocal()
        lines.append(" | ".join([
            " ".join(f"{v:g}" for v in c), f"{cell.volume:.8g}", f"{rec.volume:.8g}",
            " ".join(f"{v:.8g}" for v in six(cell.metric_tensor())),
            " ".join(f"{v:.8g}" for v in six(cell.reciprocal_metric_tensor()))]))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"{len(CELLS)} cells written to {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
