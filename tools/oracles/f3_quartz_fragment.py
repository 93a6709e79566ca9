#!/usr/bin/python3
"""Fixture F3: alpha-quartz of examples/quartz.dat described in P 1.

The structure of the project's example (tools/make_example_pattern.sh:
P 32 2 1, a 4.913, c 5.405 A, Si 0.4697 0 2/3, O 0.4135 0.2669 0.7858)
expanded by gemmi into the nine atoms of the cell, the three Si first, and
written as a labelling fragment file ("label x y z B") in which every atom
is labelled o.  The script checks the distances the labelling relies on:
every Si has four Si at 3.06 A and four O at 1.60-1.61 A.

For the comparison with a reference structure it also writes what a
crystallographer who knows the structure gives with "know": the nine atoms
as a reference file ("label x y z"), O first and moved by the origin shift
SHIFT (in P 1 every origin is allowed, so the comparison must find it), and
the reference structure factors of every h k l to d = 1.0 A in the fixed
format (3i4,8x,2f8.2): |F| from the IT92 form factors of gemmi at B = 0
and the phase in degrees, at the fragment's origin.

Run: /usr/bin/python3 tools/oracles/f3_quartz_fragment.py
"""
import cmath
import math
import os

import gemmi

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "labelling", "tests", "fixtures")
OUT = os.path.join(FIXTURES, "f3_quartz_p1.fra")
REFERENCE = os.path.join(FIXTURES, "f3_quartz_reference.fra")
FCALC = os.path.join(FIXTURES, "f3_quartz_p1.fc")
SHIFT = (0.2100, 0.3700, 0.1300)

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

with open(REFERENCE, "w") as f:
    for el, p in atoms[3:] + atoms[:3]:
        f.write("%-2s %9.5f %9.5f %9.5f\n" % ((el,) + tuple((v + t) % 1.0 for v, t in zip(p, SHIFT))))
print("wrote", REFERENCE)

dmin = 1.0
# |h| <= a / d (h is the scalar product of a with the scattering vector).
limit = [int(cell.parameters[i] / dmin) for i in range(3)]
rows = 0
with open(FCALC, "w") as f:
    for h in range(-limit[0], limit[0] + 1):
        for k in range(-limit[1], limit[1] + 1):
            for l in range(-limit[2], limit[2] + 1):
                if (h, k, l) == (0, 0, 0):
                    continue
                d2 = cell.calculate_1_d2([h, k, l])
                if d2 > 1.0 / dmin ** 2:
                    continue
                stol2 = d2 / 4.0
                fc = sum(gemmi.Element(el).it92.calculate_sf(stol2) *
                         cmath.exp(2j * math.pi * (h * p[0] + k * p[1] + l * p[2])) for el, p in atoms)
                phase = math.degrees(cmath.phase(fc)) % 360.0
                f.write("%4d%4d%4d%8s%8.2f%8.2f\n" % (h, k, l, "", abs(fc), phase))
                rows += 1
print("wrote", FCALC, rows, "reflections")
