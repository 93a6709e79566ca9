#!/usr/bin/python3
"""Independent references for the Rietveld stage's reflection geometry.

1. rietveld/tests/data/cell_derivatives.txt: for a triclinic, a monoclinic
   (b unique), an orthorhombic, a tetragonal, a hexagonal and a cubic cell
   and 20 reflections each, d* = 1/d from gemmi's UnitCell.calculate_d and
   the central finite differences of d* with respect to a, b, c, alpha,
   beta, gamma (angles in radians), with the crystal system's ties applied
   (tetragonal and hexagonal: b moves with a; cubic: b and c move with a);
   a parameter the system fixes or ties gets 0.
   Line: system a b c alpha beta gamma h k l dstar d1 .. d6
2. rietveld/tests/data/po_factors.txt: the March-Dollase preferred-
   orientation factor averaged over every operator of the space group
   (gemmi's operators; for a centrosymmetric group one of each pair R, -R,
   the proper rotation, as the program keeps them; equivalents that
   coincide counted each time), P = mean (G^2 cos^2 a + sin^2 a / G)^-3/2, a the
   angle between h.R and the plane normal H in the reciprocal metric; its
   derivative in G (central difference, step 1e-6) and twice its
   derivative in the angle (every equivalent's angle moved by the same
   step, 1e-6 rad), for P n m a and P 1 21/c 1, planes (0 0 1), (1 1 0),
   (1 0 2) and G 0.6, 1.0, 1.4.
   Line: group G h k l(plane) h k l(reflection) P dP/dG 2dP/da

Run:  /usr/bin/python3 tools/oracles/rietveld_geometry_oracles.py rietveld/tests/data
"""
import math
import sys

import gemmi
import numpy as np

CELLS = [
    ("1", (7.123, 8.456, 9.789, 78.5, 84.25, 97.75)),
    ("2", (10.25, 6.875, 8.125, 90.0, 104.5, 90.0)),
    ("3", (8.4798, 5.3979, 6.9596, 90.0, 90.0, 90.0)),
    ("4", (6.5432, 6.5432, 9.8765, 90.0, 90.0, 90.0)),
    ("5", (4.9134, 4.9134, 5.4052, 90.0, 90.0, 120.0)),
    ("6", (5.4309, 5.4309, 5.4309, 90.0, 90.0, 90.0)),
]
# Free parameters of each system, each a group of cell indices moved together.
TIES = {
    "1": [[0], [1], [2], [3], [4], [5]],
    "2": [[0], [1], [2], None, [4], None],
    "3": [[0], [1], [2], None, None, None],
    "4": [[0, 1], None, [2], None, None, None],
    "5": [[0, 1], None, [2], None, None, None],
    "6": [[0, 1, 2], None, None, None, None, None],
}
HKL = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (1, 0, 1), (0, 1, 1), (1, 1, 1), (2, 1, 0), (1, -2, 1),
       (3, 1, -2), (-2, 3, 1), (0, 4, 0), (4, 0, 2), (2, 2, -3), (1, 5, 2), (-3, 2, 4), (5, -1, 3), (2, 0, -5),
       (6, 3, 1), (3, -4, -2)]


def dstar(cell, hkl):
    return 1.0 / gemmi.UnitCell(*cell).calculate_d(list(hkl))


def cell_derivatives(out):
    out.write("# system a b c alpha beta gamma h k l dstar d(dstar)/d(a b c alpha beta gamma), angles in radians\n")
    out.write("# tools/oracles/rietveld_geometry_oracles.py (gemmi UnitCell.calculate_d, central differences)\n")
    for system, cell in CELLS:
        for hkl in HKL:
            ds = dstar(cell, hkl)
            rates = []
            for q, group in enumerate(TIES[system]):
                if group is None:
                    rates.append(0.0)
                    continue
                step = 1e-6 * (cell[q] if q < 3 else 1.0)
                up, dn = list(cell), list(cell)
                for g in group:
                    up[g] += step
                    dn[g] -= step
                r = (dstar(up, hkl) - dstar(dn, hkl)) / (2.0 * step)
                if q >= 3:
                    r *= 180.0 / math.pi
                rates.append(r)
            out.write(f"{system} {' '.join(f'{v:.6f}' for v in cell)} {hkl[0]} {hkl[1]} {hkl[2]} {ds:.10e} "
                      f"{' '.join(f'{v:.10e}' for v in rates)}\n")


def march_dollase(alphas, G):
    z = G * G * np.cos(alphas) ** 2 + np.sin(alphas) ** 2 / G
    return np.mean(z ** -1.5)


def po_factors(out):
    out.write("# group G plane(h k l) reflection(h k l) P dP/dG 2dP/dalpha\n")
    out.write("# tools/oracles/rietveld_geometry_oracles.py (March-Dollase over gemmi's operators)\n")
    groups = [("p n m a", "P n m a", (8.4798, 5.3979, 6.9596, 90.0, 90.0, 90.0)),
              ("p 1 21/c 1", "P 1 21/c 1", (7.25, 9.5, 8.125, 90.0, 101.25, 90.0))]
    refl = [(1, 0, 1), (0, 1, 1), (2, 0, 0), (1, 1, 1), (2, 1, 1), (0, 0, 2), (1, 2, 0), (3, 1, 2), (2, 2, 2),
            (1, 0, 3), (4, 1, 0), (0, 3, 1)]
    for program_symbol, gemmi_symbol, cell in groups:
        uc = gemmi.UnitCell(*cell)
        direct = np.array([[uc.a ** 2, uc.a * uc.b * math.cos(math.radians(uc.gamma)), uc.a * uc.c * math.cos(math.radians(uc.beta))],
                           [0, uc.b ** 2, uc.b * uc.c * math.cos(math.radians(uc.alpha))],
                           [0, 0, uc.c ** 2]])
        direct = direct + np.triu(direct, 1).T
        gstar = np.linalg.inv(direct)
        ops = gemmi.find_spacegroup_by_name(gemmi_symbol).operations()
        # The operators as the program keeps them for a centrosymmetric
        # group: one of each pair R, -R (the proper rotation), the inversion
        # implied.  P is the same over the whole group (it is even in h);
        # the angle term is taken over these.
        rots = [np.array(op.rot) // 24 for op in ops.sym_ops]
        if ops.is_centrosymmetric():
            rots = [r for r in rots if round(np.linalg.det(r)) > 0]
        for plane in [(0, 0, 1), (1, 1, 0), (1, 0, 2)]:
            H = np.array(plane, dtype=float)
            for G in (0.6, 1.0, 1.4):
                for hkl in refl:
                    h = np.array(hkl, dtype=float)
                    alphas = []
                    for R in rots:
                        e = h @ R
                        c = (e @ gstar @ H) / math.sqrt((e @ gstar @ e) * (H @ gstar @ H))
                        alphas.append(math.acos(max(-1.0, min(1.0, c))))
                    alphas = np.array(alphas)
                    P = march_dollase(alphas, G)
                    dG = (march_dollase(alphas, G + 1e-6) - march_dollase(alphas, G - 1e-6)) / 2e-6
                    da = 2.0 * (march_dollase(alphas + 1e-6, G) - march_dollase(alphas - 1e-6, G)) / 2e-6
                    out.write(f"{program_symbol.replace(' ', '_')} {G:.1f} {plane[0]} {plane[1]} {plane[2]} "
                              f"{hkl[0]} {hkl[1]} {hkl[2]} {P:.10e} {dG:.10e} {da:.10e}\n")


def main(folder):
    with open(f"{folder}/cell_derivatives.txt", "w") as out:
        cell_derivatives(out)
    with open(f"{folder}/po_factors.txt", "w") as out:
        po_factors(out)


if __name__ == "__main__":
    main(sys.argv[1])
