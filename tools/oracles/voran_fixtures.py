#!/usr/bin/python3
"""Fixtures of the cell-refinement tests (indexing/tests/data/voran_*.txt).

voran_lab6.txt, voran_si.txt, voran_mono.txt: peak positions of the allowed
reflections (gemmi reflection conditions) at lambda 1.5406 A with a
deterministic error of at most +-0.01 degree (0.01 sin(2.7 i) for line i;
none for voran_mono.txt), the refined cell of a numpy weighted least
squares on sin^2(theta) (weights 1/sin^2(2 theta)), and for LaB6 the
de Wolff M(20) of that cell: eps the mean |Q obs - Q calc| over the first
20 lines, N20 the number of distinct primitive cubic Q values up to the
20th line.

voran_mono.txt also holds the Niggli cell (cctbx) of the acute-beta cell the
lines come from and of its obtuse partner (h -> -h): the same lattice.

voran_corundum.txt: the C-centred monoclinic cell of corundum's
rhombohedral lattice (R-3c, a 4.759, c 12.991) from cctbx, a, b, c, beta.

voran_derivatives.txt: central finite differences (numpy) of the direct
cell (a, b, c in A, alpha, beta, gamma in radians) with respect to the
reciprocal-metric coefficients of h^2, k^2, l^2, hl, hk, kl, for a
triclinic and a monoclinic cell.

Run: /usr/bin/python3 tools/oracles/voran_fixtures.py
"""
import math
import os

import gemmi
import numpy as np
from cctbx import crystal, sgtbx, uctbx

LAMBDA = 1.5406
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "indexing", "tests", "data")


def line_list(symbol, cell, tth_max, sep=1e-3):
    uc = gemmi.UnitCell(*cell)
    sg = gemmi.find_spacegroup_by_name(symbol)
    ops = sg.operations()
    r = 15
    seen = {}
    for h in range(-r, r + 1):
        for k in range(-r, r + 1):
            for l in range(-r, r + 1):
                if (h, k, l) == (0, 0, 0) or ops.is_systematically_absent([h, k, l]):
                    continue
                d = uc.calculate_d([h, k, l])
                s = LAMBDA / (2 * d)
                if s >= 1:
                    continue
                tth = 2 * math.degrees(math.asin(s))
                if tth > tth_max:
                    continue
                key = max(tuple(op.apply_to_hkl([h, k, l])) for op in ops.sym_ops)
                seen[key] = tth
    ordered = sorted((t, key) for key, t in seen.items())
    out = []
    for tth, key in ordered:
        if out and abs(tth - out[-1][0]) < sep:
            continue
        out.append((tth, key))
    return out


def with_error(lines, amplitude):
    return [(t + amplitude * math.sin(2.7 * (i + 1)), key) for i, (t, key) in enumerate(lines)]


def q_of(tth):
    return math.sin(math.radians(tth / 2)) ** 2


def refine_cubic(lines, with_sigma=False):
    q = np.array([q_of(t) for t, _ in lines])
    x = np.array([h * h + k * k + l * l for _, (h, k, l) in lines], dtype=float)
    w = 1.0 / np.sin(np.radians([t for t, _ in lines])) ** 2
    p = np.sum(w * x * q) / np.sum(w * x * x)
    a = LAMBDA / (2 * math.sqrt(p))
    if not with_sigma:
        return a, p
    # sigma(P) from the weighted residuals, then |da/dP| sigma(P).
    s = np.sum(w * (q - p * x) ** 2)
    sigma_p = math.sqrt(s / (len(lines) - 1) / np.sum(w * x * x))
    return a, p, a / (2 * p) * sigma_p


def write(name, header, lines, extra):
    with open(os.path.join(OUT, name), "w") as f:
        f.write("# %s; lambda %.4f; columns: two-theta, h k l\n" % (header, LAMBDA))
        for key, value in extra:
            f.write("# %s %s\n" % (key, value))
        for tth, (h, k, l) in lines:
            f.write("%12.6f %4d %4d %4d\n" % (tth, h, k, l))


def lab6():
    lines = with_error(line_list("P m -3 m", (4.15689,) * 3 + (90,) * 3, 150.0), 0.01)
    a, p, sigma_a = refine_cubic(lines, True)
    q = [q_of(t) for t, _ in lines]
    q20 = q[19]
    eps = np.mean([abs(q[i] - p * sum(v * v for v in lines[i][1])) for i in range(20)])
    # Distinct primitive cubic values h^2 + k^2 + l^2 up to Q20.
    n20 = len({h * h + k * k + l * l for h in range(16) for k in range(16) for l in range(16)
               if (h, k, l) != (0, 0, 0) and p * (h * h + k * k + l * l) <= q20})
    m20 = q20 / (2 * eps * n20)
    write("voran_lab6.txt", "LaB6 Pm-3m a 4.15689, error 0.01 sin(2.7 i)", lines,
          [("refined_a", "%.6f" % a), ("sigma_a", "%.7f" % sigma_a), ("n20", n20), ("m20", "%.3f" % m20)])
    return len(lines)


def silicon():
    # Diamond: all-even reflections need h + k + l = 4n (222, 442, 622 absent).
    lines = [(t, key) for t, key in line_list("F d -3 m", (5.43102,) * 3 + (90,) * 3, 160.0)
             if not (all(v % 2 == 0 for v in key) and sum(key) % 4 != 0)]
    lines = with_error(lines, 0.01)
    a, _ = refine_cubic(lines)
    write("voran_si.txt", "Si Fd-3m a 5.43102, error 0.01 sin(2.7 i)", lines, [("refined_a", "%.6f" % a)])
    return len(lines)


def monoclinic():
    acute = (5.1, 6.2, 7.3, 90, 80, 90)
    lines = line_list("P 1 2/m 1", acute, 62.0, sep=0.08)[:30]
    obtuse = (5.1, 6.2, 7.3, 90, 100, 90)
    n1 = uctbx.unit_cell(acute).niggli_cell().parameters()
    n2 = uctbx.unit_cell(obtuse).niggli_cell().parameters()
    assert max(abs(x - y) for x, y in zip(n1, n2)) < 1e-6
    write("voran_mono.txt", "P2/m a 5.1 b 6.2 c 7.3 beta 80 (acute), no error", lines,
          [("niggli", " ".join("%.5f" % v for v in n1)), ("obtuse", " ".join("%g" % v for v in obtuse))])


def corundum():
    cs = crystal.symmetry(unit_cell=(4.759, 4.759, 12.991, 90, 90, 120), space_group_symbol="R -3 c :H")
    # The C-centred monoclinic setting of the lattice (C2/c subgroup).
    # Conventional monoclinic C cell: a = 2 a_h sin60-type vectors from the
    # hexagonal axes: A = a1 - a2 ... found by search over small combinations.
    uc = cs.unit_cell()
    om = np.array(uc.orthogonalization_matrix()).reshape(3, 3)
    r_vectors = []
    cent = [np.zeros(3), np.array([2 / 3, 1 / 3, 1 / 3]), np.array([1 / 3, 2 / 3, 2 / 3])]
    for c0 in cent:
        for i in range(-3, 4):
            for j in range(-3, 4):
                for k in range(-2, 3):
                    f = c0 + np.array([i, j, k])
                    if np.allclose(f, 0):
                        continue
                    r_vectors.append(om @ f)
    b_vec = om @ np.array([1.0, 0.0, 0.0])  # the 2-fold axis a_h is the unique b
    best = None
    for av in r_vectors:
        if abs(np.dot(av, b_vec)) > 1e-6:
            continue
        for cv in r_vectors:
            if abs(np.dot(cv, b_vec)) > 1e-6 or np.linalg.norm(np.cross(av, cv)) < 1e-6:
                continue
            vol = abs(np.dot(np.cross(av, b_vec), cv))
            # C-centred cell: twice the primitive rhombohedral volume.
            if abs(vol - 2 * uc.volume() / 3) > 1e-3:
                continue
            beta = math.degrees(math.acos(np.dot(av, cv) / np.linalg.norm(av) / np.linalg.norm(cv)))
            if beta < 90:
                continue
            key = (np.linalg.norm(av) + np.linalg.norm(cv), beta)
            if best is None or key < best[0]:
                best = (key, np.linalg.norm(av), np.linalg.norm(b_vec), np.linalg.norm(cv), beta)
    _, a, b, c, beta = best
    if c > a:  # the longer of the two axes normal to b is taken as a
        a, c = c, a
    mono = uctbx.unit_cell((a, b, c, 90, beta, 90))
    # Same lattice as the rhombohedral one: equal Niggli cells of the
    # primitive cells (C -> P halves the volume).
    assert abs(mono.volume() / 2 - uc.volume() / 3) < 1e-3
    with open(os.path.join(OUT, "voran_corundum.txt"), "w") as f:
        f.write("# C-centred monoclinic cell of corundum's lattice (R-3c a 4.759 c 12.991, cctbx): a b c beta\n")
        f.write("%.4f %.4f %.4f %.3f\n" % (a, b, c, beta))


def direct(pt):
    gs = np.array([[pt[0], pt[4] / 2, pt[3] / 2], [pt[4] / 2, pt[1], pt[5] / 2], [pt[3] / 2, pt[5] / 2, pt[2]]])
    g = np.linalg.inv(gs)
    a, b, c = math.sqrt(g[0, 0]), math.sqrt(g[1, 1]), math.sqrt(g[2, 2])
    return np.array([a, b, c, math.acos(g[1, 2] / (b * c)), math.acos(g[0, 2] / (a * c)), math.acos(g[0, 1] / (a * b))])


def derivatives():
    with open(os.path.join(OUT, "voran_derivatives.txt"), "w") as f:
        f.write("# a b c alpha beta gamma (degrees); then 6 rows (a, b, c, alpha, beta, gamma in radians) of d/dPt "
                "for Pt = h^2, k^2, l^2, hl, hk, kl (numpy central differences)\n")
        for cell in [(5.3, 7.1, 9.2, 81.0, 97.0, 104.0), (6.4, 5.2, 8.9, 90.0, 107.5, 90.0)]:
            g = np.array(uctbx.unit_cell(cell).reciprocal_metrical_matrix())  # a*a* b*b* c*c* a*b* a*c* b*c*
            pt = np.array([g[0], g[1], g[2], 2 * g[4], 2 * g[3], 2 * g[5]])
            d = np.zeros((6, 6))
            for k in range(6):
                h = 1e-6 * max(abs(pt[k]), 1e-3 * pt[0])
                up, dn = pt.copy(), pt.copy()
                up[k] += h
                dn[k] -= h
                d[:, k] = (direct(up) - direct(dn)) / (2 * h)
            f.write(" ".join("%.4f" % v for v in cell) + "\n")
            for r in range(6):
                f.write(" ".join("%.8e" % v for v in d[r]) + "\n")


def systems():
    """One block per crystal system: symbol, system code, true cell, then
    the first lines (separated by 0.04 degree at least) up to 70 degrees
    with errors of at most 0.005 degree."""
    cases = [
        ("P 42/m n m", 2, (4.594, 4.594, 2.959, 90, 90, 90)),        # rutile
        ("P 63 m c", 4, (3.2498, 3.2498, 5.2066, 90, 90, 120)),      # zincite
        ("P 1 21/c 1", 5, (7.1, 9.3, 8.2, 90, 104.5, 90)),
        ("P -1", 6, (5.3, 7.1, 9.2, 81.0, 97.0, 104.0)),
    ]
    with open(os.path.join(OUT, "voran_systems.txt"), "w") as f:
        f.write("# per block: 'cell' system a b c alpha beta gamma, n, then n lines two-theta h k l "
                "(gemmi, lambda %.4f, error 0.005 sin(2.7 i))\n" % LAMBDA)
        for symbol, code, cell in cases:
            lines = with_error(line_list(symbol, cell, 70.0, sep=0.04), 0.005)[:40]
            f.write("cell %d %s\n%d\n" % (code, " ".join("%.4f" % v for v in cell), len(lines)))
            for tth, (h, k, l) in lines:
                f.write("%12.6f %4d %4d %4d\n" % (tth, h, k, l))


if __name__ == "__main__":
    systems()
    n = lab6()
    m = silicon()
    monoclinic()
    corundum()
    derivatives()
    print("LaB6 lines", n, "Si lines", m)
