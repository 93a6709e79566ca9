#!/usr/bin/python3
"""Seminvariant table of the origin-fixing tests, from cctbx.

For each space group the table gives what cctbx's structure_seminvariants
says: the number of origin-fixing reflections (the number of seminvariant
vectors) and each vector with its modulus (0: a continuous, polar
direction).  The operators are gemmi's for the symbol (the same operators
the program's symbol interpreter is checked against), handed to cctbx as
x,y,z triplets, so that origin choices agree.  For a set of reflections it
then gives, per reflection: whether it is a one-phase structure
seminvariant (every vector times h is a multiple of its modulus, or zero
for modulus 0), whether it is centric and its restricted phase (the
ht angle in degrees modulo 180), and whether it is systematically absent.

Run from the repository root:  /usr/bin/python3 tools/oracles/seminvariant_table.py
Writes phasing/tests/data/seminvariants_cctbx.txt.
"""
import os

import gemmi
from cctbx import sgtbx

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "phasing", "tests", "data", "seminvariants_cctbx.txt")

# The program's symbol and gemmi's full symbol.
GROUPS = [
    ("p 1", "P 1"),
    ("p -1", "P -1"),
    ("p 21", "P 1 21 1"),
    ("c 2", "C 1 2 1"),
    ("p 21/c", "P 1 21/c 1"),
    ("c 2/c", "C 1 2/c 1"),
    ("p 21 21 21", "P 21 21 21"),
    ("p n a 21", "P n a 21"),
    ("f d d 2", "F d d 2"),
    ("p 4", "P 4"),
    ("i 4", "I 4"),
    ("p 41 21 2", "P 41 21 2"),
    ("p -4 21 c", "P -4 21 c"),
    ("p 3 1 2", "P 3 1 2"),
    ("p 31 2 1", "P 31 2 1"),
    ("p 61", "P 61"),
    ("r 3", "R 3:H"),
    ("p 21 3", "P 21 3"),
    ("i 2 3", "I 2 3"),
    ("f m 3 m", "F m -3 m"),
    ("p 3", "P 3"),
    ("i -4 2 d", "I -4 2 d"),
    ("i 41/a m d", "I 41/a m d:2"),
    ("p 62 2 2", "P 62 2 2"),
    ("i 21 3", "I 21 3"),
]

RANGE = range(-3, 4)


def main():
    lines = ["# Made by tools/oracles/seminvariant_table.py with cctbx (sgtbx.structure_seminvariants)",
             "# and gemmi %s operators; do not edit." % gemmi.__version__,
             "# group <symbol>|<full symbol>|<count>|<vectors: v1 v2 v3 m; ...>",
             "# then one line per reflection: h k l seminvariant centric restricted_phase absent"]
    for short, full in GROUPS:
        ops = gemmi.SpaceGroup(full).operations()
        sg = sgtbx.space_group()
        for op in ops:
            sg.expand_smx(sgtbx.rt_mx(op.triplet()))
        ss = sgtbx.structure_seminvariants(sg)
        vm = [(tuple(v.v), v.m) for v in ss.vectors_and_moduli()]
        text = "; ".join("%d %d %d %d" % (v[0], v[1], v[2], m) for v, m in vm)
        refl = []
        for h in range(0, 4):
            for k in RANGE:
                for l in RANGE:
                    if (h, k, l) == (0, 0, 0):
                        continue
                    semi = all((sum(a * b for a, b in zip(v, (h, k, l))) % m == 0) if m else
                               sum(a * b for a, b in zip(v, (h, k, l))) == 0 for v, m in vm)
                    pr = sg.phase_restriction((h, k, l))
                    centric = pr.is_centric()
                    phase = int(round(pr.ht_angle(True))) % 180 if centric else -1
                    absent = sg.is_sys_absent((h, k, l))
                    refl.append("%d %d %d %d %d %d %d" % (h, k, l, semi, centric, phase, absent))
        lines.append("group %s|%s|%d|%s" % (short, full, len(vm), text))
        lines.append("reflections %d" % len(refl))
        lines.extend(refl)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(OUT, len(GROUPS), "groups")


if __name__ == "__main__":
    main()
