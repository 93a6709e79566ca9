#!/usr/bin/python3
"""Special and systematically absent reflections of primitive space groups.

Writes phasing/tests/data/special_reflections.txt: for each space group its
symbol as a job gives it and, for every reflection h, k, l with h >= 0 and
|h|, |k|, |l| <= 6 that some operator other than the identity maps onto
itself (epsilon above 1, the lattice centring left out) or that the group
makes systematically absent, the line "h k l epsilon absent".

The quartet search marks exactly these reflections in its code table
(rows, planes and diagonal zones of the operators); the test compares.

Run from the repository root:  /usr/bin/python3 tools/oracles/special_reflections.py
"""
import os

import gemmi

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "phasing", "tests", "data", "special_reflections.txt")
LIMIT = 6

# (symbol as a job gives it, gemmi's Hermann-Mauguin symbol); primitive
# groups whose inversion centre, when there is one, lies at the origin.
GROUPS = [
    ("p 21 21 21", "P 21 21 21"),
    ("p 21/c", "P 1 21/c 1"),
    ("p 21", "P 1 21 1"),
    ("p n m a", "P n m a"),
    ("p b c a", "P b c a"),
    ("p c a 21", "P c a 21"),
    ("p 41", "P 41"),
    ("p 43 21 2", "P 43 21 2"),
    ("p -4 21 c", "P -4 21 c"),
    ("p 4/m c c", "P 4/m c c"),
    ("p 31 2 1", "P 31 2 1"),
    ("p 61", "P 61"),
    ("p 63/m m c", "P 63/m m c"),
]


def main():
    with open(OUT, "w") as out:
        out.write("# special_reflections.txt: made by tools/oracles/special_reflections.py "
                  f"(gemmi {gemmi.__version__})\n")
        out.write(f"# h >= 0, |h|, |k|, |l| <= {LIMIT}: h k l epsilon absent\n")
        for short, hm in GROUPS:
            ops = gemmi.SpaceGroup(hm).operations()
            rows = []
            for h in range(0, LIMIT + 1):
                for k in range(-LIMIT, LIMIT + 1):
                    for l in range(-LIMIT, LIMIT + 1):
                        if (h, k, l) == (0, 0, 0):
                            continue
                        eps = ops.epsilon_factor_without_centering([h, k, l])
                        absent = ops.is_systematically_absent([h, k, l])
                        if eps > 1 or absent:
                            rows.append(f"{h} {k} {l} {eps} {1 if absent else 0}")
            out.write(f"group {short}|{hm} {len(rows)}\n")
            out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
