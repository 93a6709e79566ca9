#!/usr/bin/python3
"""Fixture F3: alpha-quartz of examples/quartz.dat described in P 1.

The structure of the project's example (tools/make_example_pattern.sh:
P 32 2 1, a 4.913, c 5.405 A, Si 0.4697 0 2/3, O 0.4135 0.2669 0.7858)
expanded by gemmi into the nine atoms of the cell, the three Si first, and
written as a labelling fragment file ("label x y z B") in which every atom
is labelled o.  The script checks the distances the labelling relies on:
every Si has four Si at 3.06 A and four O at 1.60-1.61 A.

Run: /usr/bin/python3 tools/oracles/f3_quartz_fragment.py
"""
import os

import gemmi

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "labelling", "tests", "fixtures", "f3_quartz_p1.fra")

cell = gemmi.UnitCell(4.913, 4.913, 5.405, 90, 90, 120)
sg = gemmi.SpaceGroup("P 32 2 1")
sites = [("Si", (0.4697, 0.0, 2.0 / 3.0)), ("O", (0.4135, 0.2669, 0.7858))]
def contacts(p, q):
    out = []
    for i in range(-1, 2):
        for j in range(-1, 2):
            for k in range(-1, 2):
                d = cell.orthogonalize(gemmi.Fractional(q[0] - p[0] + i, q[1] - p[1] + j, q[2] - p[2] + k))
                out.append((d.x ** 2 + d.y ** 2 + d.z ** 2) ** 0.5)
    return out


atoms = []
for el, xyz in sites:
    seen = []
    for op in sg.operations():
        p = [v % 1.0 for v in op.apply_to_xyz(list(xyz))]
        p = [0.0 if abs(v - 1.0) < 1e-6 else v for v in p]
        if not any(min(contacts(p, q)) < 1e-3 for q in seen):
            seen.append(p)
    atoms += [(el, p) for p in seen]
assert [a[0] for a in atoms] == ["Si"] * 3 + ["O"] * 6, atoms


for el, p in atoms[:3]:
    si = [d for _, q in atoms[:3] for d in contacts(p, q) if 2.9 < d < 3.3]
    o = [d for _, q in atoms[3:] for d in contacts(p, q) if 1.4 < d < 1.8]
    assert len(si) == 4 and all(abs(d - 3.06) < 0.01 for d in si), si
    assert len(o) == 4 and all(1.60 <= round(d, 2) <= 1.61 for d in o), o

with open(OUT, "w") as f:
    for el, p in atoms:
        f.write("o %9.5f %9.5f %9.5f 0.50\n" % tuple(p))
print("wrote", OUT)
