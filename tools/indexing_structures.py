#!/usr/bin/python3
"""Fifteen simulated structures for the indexing: their cells, space groups,
atoms and pattern ranges, the patterns themselves (tools/simulate_pattern.py:
Cu K-alpha1 1.5406 A, pseudo-Voigt peaks, background 100, Poisson noise
with a fixed seed per structure) and the test of whether an indexing cell
describes the true lattice.

The atoms give each lattice its own extinctions and a spread of
intensities; they are not meant as real structures except for LaB6,
rutile, ZnO, PbSO4 and corundum.

  indexing_structures.py list                     names, one a line
  indexing_structures.py cubic                    names of the published cubic
        structures (CUBIC), one a line
  indexing_structures.py pattern NAME OUT.dat     writes NAME's pattern
  indexing_structures.py lines NAME N             N peak positions (gemmi),
        merged within 0.03 deg, each moved by 0.01 sin(1.7 i + 0.3) deg
  indexing_structures.py match NAME a b c al be ga
        prints "1" when the cell describes NAME's lattice, else "0"
  indexing_structures.py cells NAME...
        one line per structure: name, true cell, Niggli cell of the true
        cell taken as primitive (cctbx)

Run it with /usr/bin/python3 (gemmi, numpy, cctbx from Debian).
"""
import math
import os
import subprocess
import sys

import gemmi
from cctbx import crystal, uctbx

HERE = os.path.dirname(os.path.abspath(__file__))
LAMBDA = 1.5406

# name: (space group, cell, atoms (element x y z [occ B]), first, last, step, seed)
STRUCTURES = {
    "lab6": ("P m -3 m", (4.15689, 4.15689, 4.15689, 90, 90, 90),
             [("La", 0, 0, 0), ("B", 0.1996, 0.5, 0.5)], 10, 120, 0.02, 101),
    "rutile": ("P 42/m n m", (4.5937, 4.5937, 2.9587, 90, 90, 90),
               [("Ti", 0, 0, 0), ("O", 0.3053, 0.3053, 0)], 10, 120, 0.02, 102),
    "zno": ("P 63 m c", (3.2498, 3.2498, 5.2066, 90, 90, 120),
            [("Zn", 1 / 3, 2 / 3, 0), ("O", 1 / 3, 2 / 3, 0.3819)], 10, 120, 0.02, 103),
    "corundum": ("R -3 c:H", (4.7589, 4.7589, 12.991, 90, 90, 120),
                 [("Al", 0, 0, 0.3521), ("O", 0.3064, 0, 0.25)], 10, 120, 0.02, 104),
    "i4mmm": ("I 4/m m m", (3.962, 3.962, 13.017, 90, 90, 90),
              [("Ba", 0, 0, 0), ("Fe", 0, 0.5, 0.25), ("As", 0, 0, 0.3545)], 10, 100, 0.02, 105),
    "pbso4": ("P n m a", (8.4798, 5.3979, 6.9596, 90, 90, 90),
              [("Pb", 0.1879, 0.25, 0.1672, 1, 1.5), ("S", 0.0633, 0.25, 0.6842, 1, 1.0),
               ("O", 0.9071, 0.25, 0.5960, 1, 2.0), ("O", 0.1937, 0.25, 0.5431, 1, 2.0),
               ("O", 0.0814, 0.0272, 0.8086, 1, 2.0)], 10, 80, 0.02, 106),
    "fm3m": ("F m -3 m", (10.8, 10.8, 10.8, 90, 90, 90),
             [("Ba", 0, 0, 0), ("Ti", 0.25, 0.25, 0.25), ("O", 0.24, 0, 0), ("C", 0.38, 0.38, 0.38)],
             5, 80, 0.01, 107),
    "pa3": ("P a -3", (9.8, 9.8, 9.8, 90, 90, 90),
            [("Fe", 0, 0, 0), ("S", 0.385, 0.385, 0.385), ("O", 0.12, 0.23, 0.41), ("N", 0.31, 0.07, 0.18)],
            5, 80, 0.01, 108),
    "r3c": ("R -3 c:H", (8.5, 8.5, 22.0, 90, 90, 120),
            [("Fe", 0, 0, 0.35), ("O", 0.31, 0, 0.25), ("C", 0.12, 0.33, 0.08)], 5, 80, 0.02, 109),
    "mono": ("P 1 21/c 1", (7.10, 9.30, 10.40, 90, 104.5, 90),
             [("Cu", 0.13, 0.21, 0.07), ("O", 0.31, 0.05, 0.22), ("N", 0.42, 0.33, 0.41), ("C", 0.08, 0.44, 0.29)],
             5, 80, 0.02, 110),
    "cim": ("P 1 21/c 1", (10.394, 18.819, 6.825, 90, 106.44, 90),
            [("S", 0.112, 0.071, 0.254, 1, 3.0), ("N", 0.331, 0.187, 0.419, 1, 3.0),
             ("C", 0.427, 0.352, 0.061, 1, 3.0), ("C", 0.219, 0.463, 0.781, 1, 3.0)], 5, 50, 0.01, 111),
    "p2c": ("P 1 2/c 1", (11.399, 6.699, 9.103, 90, 97.0, 90),
            [("Zn", 0, 0.21, 0.25), ("O", 0.13, 0.37, 0.08), ("N", 0.31, 0.12, 0.41), ("C", 0.42, 0.29, 0.17)],
            5, 80, 0.02, 112),
    "p21n": ("P 1 21/n 1", (9.61, 7.43, 12.08, 90, 101.3, 90),
             [("Cl", 0.14, 0.22, 0.06), ("O", 0.33, 0.04, 0.21), ("N", 0.41, 0.36, 0.39), ("C", 0.07, 0.45, 0.31)],
             5, 80, 0.02, 113),
    "c2c": ("C 1 2/c 1", (14.20, 8.90, 10.30, 90, 108.5, 90),
            [("Co", 0, 0.17, 0.25), ("O", 0.12, 0.31, 0.09), ("N", 0.29, 0.08, 0.38), ("C", 0.41, 0.26, 0.16)],
            5, 80, 0.02, 114),
    "tric": ("P -1", (6.12, 7.35, 8.91, 78.4, 84.2, 71.3),
             [("Br", 0.21, 0.13, 0.34), ("C", 0.42, 0.27, 0.11), ("O", 0.07, 0.39, 0.22), ("N", 0.33, 0.18, 0.45)],
             5, 80, 0.02, 115),
}

# Published cubic structures of the indexing tests of the cubic cells that
# index the lines also in lower symmetry (a body-centred cubic cell of edge
# a and the tetragonal cell a/sqrt(2) x a/sqrt(2) x a/2 have the same
# d-spacings), with the sources of their cells and sites.  Same layout as
# STRUCTURES; they are not in the fifteen of the benchmark's default list.
#   in2o3   In2O3 (bixbyite type), I a -3: M. Marezio, Acta Cryst. 20
#           (1966) 723: a 10.117 A, In 8b, In 24d x -0.0336, O 48e
#           (0.3905, 0.1529, 0.3832).
#   mo3sb7  Mo3Sb7 (Ir3Ge7 type), I m -3 m: a 9.5688 A, Mo 12e x 0.3432,
#           Sb 12d, Sb 16f x 0.1624 (U. Haussermann, M. Elding-Ponten,
#           C. Svensson and S. Lidin, Chem. Eur. J. 4 (1998) 1007).
#   k2ptcl6 K2PtCl6, F m -3 m: a 9.755 A, Pt 4a, K 8c, Cl 24e x 0.240
#           (R. W. G. Wyckoff, Crystal Structures, vol. 3, 2nd ed. 1965).
#   pyrite  FeS2, P a -3: a 5.4166 A, Fe 4a, S 8c x 0.3848 (S. Brostigen and
#           A. Kjekshus, Acta Chem. Scand. 23 (1969) 2186).
#   lab6    LaB6 as in STRUCTURES (NIST SRM 660 cell, B 6f x 0.1996).
CUBIC = {
    "in2o3": ("I a -3", (10.117, 10.117, 10.117, 90, 90, 90),
              [("In", 0.25, 0.25, 0.25, 1, 0.5), ("In", -0.0336, 0, 0.25, 1, 0.5),
               ("O", 0.3905, 0.1529, 0.3832, 1, 0.8)], 10, 120, 0.02, 121),
    "mo3sb7": ("I m -3 m", (9.5688, 9.5688, 9.5688, 90, 90, 90),
               [("Mo", 0.3432, 0, 0, 1, 0.5), ("Sb", 0.25, 0, 0.5, 1, 0.7), ("Sb", 0.1624, 0.1624, 0.1624, 1, 0.7)],
               10, 120, 0.02, 122),
    "k2ptcl6": ("F m -3 m", (9.755, 9.755, 9.755, 90, 90, 90),
                [("Pt", 0, 0, 0, 1, 0.8), ("K", 0.25, 0.25, 0.25, 1, 2.0), ("Cl", 0.240, 0, 0, 1, 1.5)],
                10, 120, 0.02, 123),
    "pyrite": ("P a -3", (5.4166, 5.4166, 5.4166, 90, 90, 90),
               [("Fe", 0, 0, 0, 1, 0.3), ("S", 0.3848, 0.3848, 0.3848, 1, 0.4)], 10, 120, 0.02, 124),
    "lab6": STRUCTURES["lab6"],
}


def structure(name):
    """The entry of NAME in STRUCTURES or CUBIC."""
    return STRUCTURES[name] if name in STRUCTURES else CUBIC[name]


def write_pattern(name, out):
    sg, cell, atoms, first, last, step, seed = structure(name)
    args = ["/usr/bin/python3", os.path.join(HERE, "simulate_pattern.py"), "--cell"] + [repr(float(v)) for v in cell]
    args += ["--spacegroup", sg, "--wavelength", repr(LAMBDA), "--range", str(first), str(last), str(step),
             "--uvw", "0.004", "-0.002", "0.003", "--peak-height", "20000", "--noise", str(seed), "--out", out]
    for at in atoms:
        b = at[5] if len(at) > 5 else 2.0
        occ = at[4] if len(at) > 4 else 1.0
        args += ["--atom", at[0]] + [repr(float(v)) for v in at[1:4]] + [repr(float(occ)), repr(float(b))]
    subprocess.run(args, check=True)


def peak_lines(name, nlines):
    """The first nlines allowed two-theta positions, merged within 0.03 deg,
    each moved by 0.01 sin(1.7 i + 0.3) deg (i = 1, 2, ...)."""
    sg, cell, *_ = structure(name)
    uc = gemmi.UnitCell(*cell)
    ops = gemmi.SpaceGroup(sg).operations()
    r = 16
    tth = set()
    for h in range(-r, r + 1):
        for k in range(-r, r + 1):
            for l in range(-r, r + 1):
                if (h, k, l) == (0, 0, 0) or ops.is_systematically_absent([h, k, l]):
                    continue
                s = LAMBDA / (2 * uc.calculate_d([h, k, l]))
                if s >= 0.9:
                    continue
                tth.add(round(2 * math.degrees(math.asin(s)), 9))
    out = []
    for t in sorted(tth):
        if out and t - out[-1] < 0.03:
            continue
        out.append(t)
    out = out[:nlines]
    return [t + 0.01 * math.sin(1.7 * (i + 1) + 0.3) for i, t in enumerate(out)]


def niggli(cell):
    return uctbx.unit_cell(cell).niggli_cell().parameters()


def true_lattices(name):
    """Niggli cells of the true lattice (primitive) and of the true
    conventional cell taken as primitive: an indexing cell may be either."""
    sg, cell, *_ = structure(name)
    sym = crystal.symmetry(unit_cell=cell, space_group_symbol=gemmi.SpaceGroup(sg).hm + (
        ":H" if sg.endswith(":H") else ""))
    prim = sym.primitive_setting().unit_cell().parameters()
    return [niggli(prim), niggli(cell)]


def same_cell(x, y, edge=0.02, angle=0.2):
    return all(abs(x[i] - y[i]) <= edge for i in range(3)) and all(abs(x[i] - y[i]) <= angle for i in range(3, 6))


def matches(name, cell):
    try:
        got = niggli(cell)
    except Exception:
        return False
    return any(same_cell(got, want) for want in true_lattices(name))


def main(argv):
    if argv[:1] == ["list"]:
        print("\n".join(STRUCTURES))
    elif argv[:1] == ["cubic"]:
        print("\n".join(CUBIC))
    elif argv[:1] == ["pattern"] and len(argv) == 3:
        write_pattern(argv[1], argv[2])
    elif argv[:1] == ["lines"] and len(argv) == 3:
        print("\n".join(f"{t:.4f}" for t in peak_lines(argv[1], int(argv[2]))))
    elif argv[:1] == ["cells"] and len(argv) >= 2:
        for name in argv[1:]:
            cell = structure(name)[1]
            print(name, " ".join(f"{v:.4f}" for v in cell), " ".join(f"{v:.4f}" for v in niggli(cell)))
    elif argv[:1] == ["match"] and len(argv) == 8:
        print(1 if matches(argv[1], [float(v) for v in argv[2:8]]) else 0)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
