#!/usr/bin/python3
"""Writes normal/pseudo_class_equivalence.inc: the class equivalence table of
the pseudo-translation section.

The section tests 72 built-in classes of reflections, each defined by one to
three conditions a h + b k + c l = 0 (mod m).  Classes that a symmetry
operation of the crystal's Laue group maps onto one another give the same
statistics, so only one of them (the representative) is evaluated.  Entry k
of the row of a crystal system is the lowest-numbered class j such that some
rotation R of the Laue group maps the reflections of class j onto those of
class k (h' = h R, indices as a row vector).

Every modulus divides 12, so a class is exactly its set of index triples
modulo 12 (1728 triples); two classes are the same set of reflections when
those sets are equal.

Laue group of each row (crystal-system code of the symmetry block):
  1 triclinic  -1        4 tetragonal        4/m (4/mmm gives the same row)
  2 monoclinic 2/m (b)   5 trigonal/hexagonal -3 (common to all its Laue groups)
  3 orthorhombic mmm     6 cubic             m-3 (common to both cubic ones)
The lowest Laue group of each family is taken so that no two classes are
treated as one when they are not equivalent in every group of the family.

The script also prints how each row differs from the rows it replaces (the
rows of the original design table, kept below as OLD_ROWS).

Sources: gemmi (the rotation parts of the Laue groups), numpy.
Run:  /usr/bin/python3 tools/make_pseudo_class_equivalence.py
"""
import os

import gemmi
import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "normal", "pseudo_class_equivalence.inc")

LAUE = [(1, "P -1"), (2, "P 1 2/m 1"), (3, "P m m m"), (4, "P 4/m"), (5, "P -3"), (6, "P m -3")]


def classes():
    """Slots 1..72 as lists of (a, b, c, m); element 0 unused."""
    s = [None, [(1, 1, 1, 1)]]
    for t in [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 1), (1, 1, 0), (1, 0, 1), (0, 1, 1)]:
        s.append([t + (2,)])
    for t in [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (1, 0, 1), (0, 1, 1), (1, 1, 1)]:
        s.append([t + (3,)])
    for t in [(1, 1, 2), (1, 2, 1), (2, 1, 1), (1, 2, 0), (1, 0, 2), (0, 1, 2)]:
        s.append([t + (3,)])
    for t in [(0, 0, 1), (0, 1, 0), (1, 0, 0), (1, 1, 0), (1, 0, 1), (0, 1, 1), (1, 1, 1)]:
        s.append([t + (4,)])
    for t in [(2, 2, 1), (2, 1, 2), (1, 2, 2), (2, 1, 1), (1, 2, 1), (1, 1, 2),
              (1, 2, 0), (1, 0, 2), (0, 1, 2), (2, 1, 0), (2, 0, 1), (0, 2, 1)]:
        s.append([t + (4,)])
    for t in [(3, 3, 1), (3, 1, 3), (1, 3, 3), (1, 2, 3), (1, 3, 2), (3, 1, 2), (1, 3, 0), (1, 0, 3), (0, 1, 3)]:
        s.append([t + (4,)])
    for t in [(0, 3, 2), (0, 2, 3), (2, 3, 0), (3, 2, 0), (3, 0, 2), (2, 0, 3), (2, 2, 3), (3, 2, 3), (3, 3, 2)]:
        s.append([t + (6,)])
    for t in [(0, 4, 3), (4, 0, 3), (4, 3, 0), (0, 3, 4), (3, 4, 0), (3, 0, 4)]:
        s.append([t + (12,)])
    h2, k2, l2 = (1, 0, 0, 2), (0, 1, 0, 2), (0, 0, 1, 2)
    s += [[h2, k2], [h2, l2], [k2, l2], [h2, (0, 1, 1, 2)], [k2, (1, 0, 1, 2)], [l2, (1, 1, 0, 2)],
          [(1, 1, 0, 2), (1, 0, 1, 2)], [h2, k2, l2]]
    assert len(s) == 73
    return s


GRID = np.array([(h, k, l) for h in range(12) for k in range(12) for l in range(12)])


def members(cl):
    ok = np.ones(len(GRID), dtype=bool)
    for a, b, c, m in cl:
        ok &= (GRID @ np.array([a, b, c])) % m == 0
    return ok


def index_of(triples):
    t = triples % 12
    return t[:, 0] * 144 + t[:, 1] * 12 + t[:, 2]


def row(hm, sets):
    rots = [np.array(op.rot) // 24 for op in gemmi.SpaceGroup(hm).operations().sym_ops]
    images = []
    for r in rots:
        # image of a set under h -> h R: the point h R is in the image when h is in the set
        target = index_of(GRID @ r)
        images.append(target)
    out = list(range(75))
    for k in range(1, 73):
        for j in range(1, k + 1):
            found = False
            for target in images:
                img = np.zeros(len(GRID), dtype=bool)
                img[target[sets[j]]] = True
                if np.array_equal(img, sets[k]):
                    found = True
                    break
            if found:
                out[k] = j
                break
    return out


def expand(diffs):
    r = list(range(75))
    for part in diffs.split(","):
        part = part.strip()
        if not part:
            continue
        lhs, rep = part.split(":")
        if "-" in lhs:
            a, b = lhs.split("-")
        else:
            a = b = lhs
        for k in range(int(a), int(b) + 1):
            r[k] = int(rep)
    return r


# The rows of the original design table (differences from the identity).
OLD_ROWS = {
    1: "",
    2: "17:15, 18:16, 19:12, 21:14, 42:28, 43:41, 45-46:34, 47:25, 49:27",
    3: "16-18:15, 19:12, 20:13, 21:14, 41-43:28, 44:33, 45-46:34, 47:25, 48:26, 49:27",
    4: "3:2, 8:7, 10:9, 14:13, 16-18:15, 19:12, 20-21:13, 24:23, 27:26, 31:30, 33:32, 37:36, 38:35, 40:39, "
       "41-43:28, 44:32, 45-46:34, 47:25, 48-49:26, 53:52, 54:50, 55:51, 60:59, 63:61, 64:62, 67:66, 69:68",
    5: "3:2, 6:2, 7-8:5, 10:9, 12:9, 14:13, 16:13, 20-21:15, 24-25:23, 27:26, 31:30, 36-37:34, 38:35, "
       "39-40:29, 41:26, 42:33, 43-44:32, 45-46:30, 47:35, 48-49:28, 50:11, 54:11, 55-56:51, 58:11, 60:59, "
       "64:62, 66-67:4, 69:68, 70:4, 71:68",
    6: "3-4:2, 7-8:6, 10-11:9, 12-14:6, 16-18:15, 19-21:6, 23-24:22, 26-27:25, 30-31:29, 33-34:32, 37:35, "
       "38:36, 39:35, 40:36, 41-43:28, 44-46:32, 47-49:25, 52:51, 53:50, 54:51, 55:50, 58:57, 61:59, "
       "62-63:60, 64:59, 66-67:65, 68-70:5",
}


def main():
    cls = classes()
    sets = [None] + [members(c) for c in cls[1:]]
    rows = {}
    for code, hm in LAUE:
        rows[code] = row(hm, sets)
        old = expand(OLD_ROWS[code])
        diff = ["%d: %d -> %d" % (k, old[k], rows[code][k]) for k in range(1, 73) if old[k] != rows[code][k]]
        print("row %d (%s): %s" % (code, hm, "; ".join(diff) if diff else "unchanged"))
    with open(OUT, "w") as out:
        out.write("// Generated by tools/make_pseudo_class_equivalence.py (gemmi %s): do not edit.\n" % gemmi.__version__)
        out.write("// Row c: crystal-system code c (1 triclinic .. 6 cubic); entry k: the\n")
        out.write("// representative of class k (entries 0, 73 and 74 map to themselves).\n")
        out.write("{\n")
        for code, hm in LAUE:
            vals = rows[code][:75]
            out.write("    // %d: %s\n    {" % (code, hm))
            for k, v in enumerate(vals):
                if k:
                    out.write(",\n     " if k % 15 == 0 else ", ")
                out.write("%d" % v)
            out.write("},\n")
        out.write("}\n")


if __name__ == "__main__":
    main()
