#!/usr/bin/python3
"""Fixtures of the reduced and conventional cell of the indexing.

For each of the 14 Bravais lattices a conventional cell is taken to its
primitive setting with cctbx (`primitive_setting()`), and that primitive
cell is scrambled by 5 unimodular integer matrices.  Each line gives the
lattice (system line and letter the reduction must name), the number of
lattice points of the conventional cell, the scrambled cell and the cctbx
Niggli cell of it:

  <line text>|<letter>|<points>|a b c alpha beta gamma|niggli a b c alpha beta gamma

Run: /usr/bin/python3 tools/oracles/reduced_cell_fixtures.py > indexing/tests/data/reduced_cells.txt
"""
from cctbx import crystal, sgtbx, uctbx

LATTICES = [
    ("      Cubic P", "P", 1, (5.1, 5.1, 5.1, 90, 90, 90), "P m -3 m"),
    ("      Cubic F", "F", 4, (6.3, 6.3, 6.3, 90, 90, 90), "F m -3 m"),
    ("      Cubic I", "I", 2, (4.7, 4.7, 4.7, 90, 90, 90), "I m -3 m"),
    ("      Tetragonal P", "P", 1, (4.6, 4.6, 3.0, 90, 90, 90), "P 4/m m m"),
    ("      Tetragonal I", "I", 2, (4.1, 4.1, 9.7, 90, 90, 90), "I 4/m m m"),
    ("      Hexagonal P", "P", 1, (3.25, 3.25, 5.21, 90, 90, 120), "P 6/m m m"),
    ("      Rhombohedral R", "R", 3, (4.76, 4.76, 12.99, 90, 90, 120), "R -3 m :H"),
    ("      Orthorhombic P", "P", 1, (8.48, 5.40, 6.96, 90, 90, 90), "P m m m"),
    ("      Orthorhombic C", "C", 2, (5.1, 8.3, 6.1, 90, 90, 90), "C m m m"),
    ("      Orthorhombic I", "I", 2, (5.6, 7.3, 9.1, 90, 90, 90), "I m m m"),
    ("      Orthorhombic F", "F", 4, (5.9, 8.7, 11.2, 90, 90, 90), "F m m m"),
    ("      Monoclinic P", "P", 1, (10.39, 18.82, 6.83, 90, 106.44, 90), "P 1 2/m 1"),
    ("      Monoclinic C", "C", 2, (12.2, 7.1, 5.3, 90, 103.5, 90), "C 1 2/m 1"),
    ("      Triclinic P", "P", 1, (5.3, 6.7, 8.1, 81.3, 76.4, 68.2), "P -1"),
]

MATRICES = [
    (1, 0, 0, 0, 1, 0, 0, 0, 1),
    (1, 1, 0, 0, 1, 0, 0, 0, 1),
    (0, 1, 0, 0, 0, 1, 1, 0, 0),
    (1, 0, 1, 0, 1, 1, 0, 0, 1),
    (1, -1, 0, 1, 0, 0, 1, 1, 1),
]


def main():
    print("# line|letter|points|scrambled cell|cctbx Niggli cell (a b c alpha beta gamma)")
    for line, letter, points, cell, sg in LATTICES:
        cs = crystal.symmetry(unit_cell=cell, space_group_symbol=sg)
        prim = cs.primitive_setting().unit_cell()
        for m in MATRICES:
            cb = sgtbx.change_of_basis_op(sgtbx.rt_mx(sgtbx.rot_mx(m, 1))).inverse()
            uc = prim.change_basis(cb)
            nig = uc.niggli_cell().parameters()
            p = uc.parameters()
            print("%s|%s|%d|%s|%s" % (line, letter, points, " ".join("%.8f" % v for v in p),
                                      " ".join("%.8f" % v for v in nig)))


if __name__ == "__main__":
    main()
