#!/usr/bin/python3
"""Si-O bond lengths of alpha-quartz (P 31 2 1, a 4.9134 c 5.4052; Si 0.4697 0 0,
O 0.4135 0.2669 0.1191) between 1.0 and 1.8 A, over the symmetry images,
computed with gemmi: the figures the Tables dialog's test expects."""
import gemmi

cell = gemmi.UnitCell(4.9134, 4.9134, 5.4052, 90, 90, 120)
sg = gemmi.SpaceGroup("P 31 2 1")
si = gemmi.Fractional(0.4697, 0.0, 0.0)
o = gemmi.Fractional(0.4135, 0.2669, 0.1191)
found = set()
for op in sg.operations():
    p = gemmi.Fractional(*op.apply_to_xyz([o.x, o.y, o.z]))
    for da in (-1, 0, 1):
        for db in (-1, 0, 1):
            for dc in (-1, 0, 1):
                q = gemmi.Fractional(p.x + da, p.y + db, p.z + dc)
                d = cell.orthogonalize(q).dist(cell.orthogonalize(si))
                if 1.0 <= d <= 1.8:
                    found.add(round(d, 3))
for d in sorted(found):
    print(f"{d:.3f}")
