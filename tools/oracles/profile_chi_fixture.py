#!/usr/bin/python3
"""Oracle of the labelling stage's profile chi value.

Writes labelling/tests/fixtures/profile_chi_p21c.txt: a short simulated
pattern in P 21/c (Gaussian profile, Poisson counts on a sloped background,
three points with zero counts), its reflections, a four-atom model that is
not the structure the counts were made from, and what numpy computes from
the same arrays: Lorentz-polarisation factors, profile windows and values,
and the chi value

    k = S_d / S_c  (0 when -1e-8 <= S_c <= 1e-9)
    chi = sqrt( sum over covered points (y - b - k c)^2 / y  /  npoints )

for the whole model, for a listed subset and with one peak of negative
height.  The "mchi" lines hold the direct-space search's profile chi of the
model (reflections above 10 degrees; the points inside their windows with
counts above background take part, weight 1 / y):

    S = sum of c over those points, S1 = sum w g^2, S2 = sum g, g = y - b
    chi = sqrt( sum w (g - (S2 / S) c)^2 / S1 )

for the model and for the model with its first atom moved by 0.5 A along a.  The structure factors use the program's 0.01-degree sine table
(the phase rounded to the nearest table entry, 4-byte arithmetic for the
phase as the program computes it); gemmi gives the operators, of which the
two proper rotations are the ones the program holds for a centric group.
Two tiny cases pin the scale's lower bound (S_c = 1e-9 and 2e-9).

Run: /usr/bin/python3 tools/oracles/profile_chi_fixture.py
"""
import math
import os

import gemmi
import numpy as np

F32 = np.float32
OUT = os.path.join(os.path.dirname(__file__), "..", "..", "labelling", "tests", "fixtures",
                   "profile_chi_p21c.txt")

cell = gemmi.UnitCell(7.1, 9.3, 6.2, 90, 104, 90)
sg = gemmi.SpaceGroup("P 1 21/c 1")
gops = sg.operations()
ops = [op for op in sg.operations() if np.linalg.det(np.array(op.rot) / 24) > 0]
wave = 1.5406
t0, step, npts = 10.0, 0.02, 1501
p1, p2, p3 = 0.012, -0.004, 0.006  # Gaussian width law H^2 = p1 + p2 t + p3 t^2
prange = 3.0                      # profile range factor: R = min(3, 3 H)
nprof = 40

species = {  # a1..a4, b1..b4, c
    1: ([2.31, 1.02, 1.5886, 0.865], [20.8439, 10.2075, 0.5687, 51.6512], 0.2156),
    2: ([3.0485, 2.2868, 1.5463, 0.867], [13.2771, 5.7011, 0.3239, 32.9089], 0.2508),
}
# code, x, y, z, height, occupancy, B
model = [
    (201, 0.1123, 0.2471, 0.3319, 80.0, 1.0, 2.1),
    (202, 0.3712, 0.0853, 0.1744, 75.0, 1.0, 2.6),
    (101, 0.2237, 0.4419, 0.6032, 50.0, 0.5, 3.0),
    (102, 0.6051, 0.3190, 0.8875, 45.0, 1.0, 1.7),
]
truth = [(2, 0.1193, 0.2401, 0.3409, 2.0), (2, 0.3662, 0.0903, 0.1694, 2.0),
         (1, 0.2187, 0.4479, 0.5982, 2.0), (1, 0.6101, 0.3140, 0.8805, 2.0),
         (1, 0.8010, 0.1500, 0.4400, 2.0)]


def ff(s, s2):
    a, b, c = species[s]
    return sum(ai * math.exp(-bi * s2) for ai, bi in zip(a, b)) + c


tth_pts = np.array([F32(t0 + i * step) for i in range(npts)], dtype=F32)
tlast = float(tth_pts[-1])

# Reflections: unique under 2/m, not absent, 2-theta inside the pattern.
refl = []
for h in range(-6, 7):
    for k in range(0, 8):
        for l in range(-6, 7):
            if (h, k, l) == (0, 0, 0) or gops.is_systematically_absent([h, k, l]):
                continue
            d = cell.calculate_d([h, k, l])
            if wave / (2 * d) >= 1:
                continue
            tth = 2 * math.degrees(math.asin(wave / (2 * d)))
            if not (t0 + 0.5 < tth < tlast - 0.5):
                continue
            eq = {(h, k, l), (-h, -k, -l), (-h, k, -l), (h, -k, l)}
            key = max(eq)
            if key != (h, k, l):
                continue
            refl.append((float(F32(tth)), h, k, l, len(eq), float(F32(1 / (2 * d)) ** 2)))
refl.sort()

table = np.array([F32(math.sin(i * 0.01 * math.pi / 180.0)) for i in range(45000)], dtype=F32)


def trig_sums(hkl, x):
    """The program's sums over the held operators, centric doubling."""
    c = F32(0.0)
    for op in ops:
        r = np.array(op.rot) // 24
        t = np.array(op.tran) / 24.0
        hr = [F32(sum(hkl[i] * r[i][j] for i in range(3))) for j in range(3)]
        c4 = F32(F32(hkl[0]) * F32(t[0]) + F32(1000.0))
        c4 = F32(c4 + F32(hkl[1]) * F32(t[1]))
        c4 = F32(c4 + F32(hkl[2]) * F32(t[2]))
        phi = F32(F32(F32(hr[1] * F32(x[1])) + F32(hr[0] * F32(x[0]))) + F32(hr[2] * F32(x[2])))
        phi = F32(phi + c4)
        f = F32(math.fmod(phi, F32(1.0)))
        idx = int(F32(F32(36000.0) * f + F32(0.5))) + 1
        if idx == 36001:
            idx = 1
        if idx <= 0:
            idx += 36000
        c = F32(c + table[idx - 1 + 9000])
    return 2.0 * float(c)


def lorentz(tth):
    two = tth * math.pi / 180.0
    pol = 1.0 + 0.8 * math.cos(two) ** 2
    l = math.sin(two) * math.sin(0.5 * two)
    return float(F32(pol / l)) if abs(l) > 1e-8 else 1.0


def window_and_profile(tth):
    th = 0.5 * tth * math.pi / 180.0
    t = math.tan(th)
    pp = [F32(p1), F32(p2), F32(p3)]
    h2 = float(pp[0]) + float(pp[1]) * t + float(pp[2]) * t * t
    H = math.sqrt(h2)
    pi4 = float(F32(3.14159265))
    ln2 = float(F32(0.6931472))
    c0 = float(F32(2.0 * math.sqrt(ln2 / pi4) / H))
    c1 = float(F32(float(F32(2.7725887)) / (H * H)))
    R = float(F32(min(3.0, float(F32(prange)) * H)))
    first, last = float(tth_pts[0]), float(tth_pts[-1])
    lo, hi = max(tth - R, first), min(tth + R, last)
    span = lo - first
    q1 = int(span / float(F32(step))) + (2 if math.fmod(span, float(F32(step))) > 0 else 1)
    q2 = int((hi - first) / float(F32(step))) + 1
    q1 = min(max(q1, 1), npts)
    q2 = max(min(q2, npts), q1)
    vals = [float(F32(c0 * math.exp(-c1 * (float(tth_pts[k - 1]) - tth) ** 2))) for k in range(q1, q2 + 1)]
    return q1, q2, vals


lp = [lorentz(r[0]) for r in refl]
wins = [window_and_profile(r[0]) for r in refl]

# The counts: the true structure, scale 0.05, on a sloped background.
rng = np.random.default_rng(32)
bkg = np.array([F32(40.0 + 0.6 * (float(t) - t0)) for t in tth_pts], dtype=np.float64)
ycalc = np.zeros(npts)
for (tth, h, k, l, m, s2), L, (q1, q2, vals) in zip(refl, lp, wins):
    A = 0.0
    B = 0.0
    for s, x, y, z, b in truth:
        A += ff(s, s2) * math.exp(-b * s2) * 2 * sum(
            math.cos(2 * math.pi * (np.dot([h, k, l], np.array(op.rot) // 24 @ [x, y, z]) +
                                    np.dot([h, k, l], np.array(op.tran) / 24.0))) for op in ops)
    for p in range(q1, q2 + 1):
        ycalc[p - 1] += m * (A * A + B * B) * L * vals[p - q1]
obs = rng.poisson(bkg + 0.05 * ycalc).astype(np.float64)
covered_any = [p for (q1, q2, _) in wins for p in range(q1, q2 + 1)]
for p in (covered_any[10], covered_any[200], covered_any[400]):
    obs[p - 1] = 0.0
obs = np.array([float(F32(v)) for v in obs])
bkg = np.array([float(F32(v)) for v in bkg])


def chi_of(atoms):
    """atoms: list of (code, x, y, z, height, occ, B)."""
    calc = np.zeros(npts)
    cover = np.zeros(npts, dtype=bool)
    for (tth, h, k, l, m, s2), L, (q1, q2, vals) in zip(refl, lp, wins):
        A = 0.0
        for code, x, y, z, hgt, occ, b in atoms:
            s = abs(code) // 100
            g = abs(ff(s, s2))
            if hgt < 0:
                g = -g
            A += g * 1.0 * math.exp(-b * s2) * occ * trig_sums((h, k, l), (x, y, z))
        inten = m * A * A * L
        for p in range(q1, q2 + 1):
            calc[p - 1] += inten * vals[p - q1]
            cover[p - 1] = True
    sc = calc.sum()
    sd = (obs - bkg).sum()
    k = 0.0 if -1e-8 <= F32(sc) <= F32(1e-9) else sd / sc
    r = obs - bkg - k * calc
    q = np.where(cover & (obs > 0), r * r / np.where(obs > 0, obs, 1.0), 0.0).sum()
    return math.sqrt(q / npts), k, obs[cover].sum()


def model_chi_of(atoms):
    """The direct-space search's profile chi (reflections above 10 deg)."""
    calc = np.zeros(npts)
    part = np.zeros(npts, dtype=bool)
    for (tth, h, k, l, m, s2), L, (q1, q2, vals) in zip(refl, lp, wins):
        if tth <= 10.0:
            continue
        A = 0.0
        for code, x, y, z, hgt, occ, b in atoms:
            s = abs(code) // 100
            g = abs(ff(s, s2))
            if hgt < 0:
                g = -g
            A += g * 1.0 * math.exp(-b * s2) * occ * trig_sums((h, k, l), (x, y, z))
        inten = m * A * A * L
        for p in range(q1, q2 + 1):
            calc[p - 1] += inten * vals[p - q1]
            part[p - 1] = True
    g = obs - bkg
    part &= g > 0
    w = np.where(part, 1.0 / np.where(obs > 0, obs, 1.0), 0.0)
    s1 = (w * g * g).sum()
    s2 = g[part].sum()
    sc = calc[part].sum()
    if abs(sc) <= 1e-8:
        return 1.0
    r = g - (s2 / sc) * calc
    return math.sqrt((w * r * r)[part].sum() / s1)


moved = [(model[0][0], model[0][1] + 0.5 / 7.1) + model[0][2:]] + model[1:]

cases = [("all", [1, 2, 3, 4], model),
         ("list", [1, 3], [model[0], model[2]]),
         ("negative", [1, 2, 3, 4], [model[0], model[1][:4] + (-75.0,) + model[1][5:], model[2], model[3]])]

with open(OUT, "w") as out:
    out.write("# written by tools/oracles/profile_chi_fixture.py (numpy %s, gemmi %s)\n" %
              (np.__version__, gemmi.__version__))
    out.write("cell 7.1 9.3 6.2 90 104 90\nwave %.4f\n" % wave)
    for op in ops:
        out.write("op %s\n" % op.triplet())
    out.write("pattern %d %.4f %.4f %d %.6f %.6f %.6f %.3f\n" % (npts, t0, step, nprof, p1, p2, p3, prange))
    for s, (a, b, c) in species.items():
        out.write("species %d %s %s %.4f\n" % (s, " ".join("%.4f" % v for v in a), " ".join("%.4f" % v for v in b), c))
    for a in model:
        out.write("atom %d %.4f %.4f %.4f %.1f %.2f %.2f\n" % a)
    for i in range(npts):
        out.write("point %d %.9g %.9g\n" % (i + 1, obs[i], bkg[i]))
    for (tth, h, k, l, m, s2), L, (q1, q2, vals) in zip(refl, lp, wins):
        out.write("refl %d %d %d %d %.9g %.9g %.9g %d %d\n" % (h, k, l, m, tth, s2, L, q1, q2))
        out.write("prof %s\n" % " ".join("%.9g" % v for v in vals))
    for name, lst, atoms in cases:
        chi, k, sy = chi_of(atoms)
        out.write("chi %s %s %.9g %.9g %.9g\n" % (name, ",".join(map(str, lst)), chi, k, sy))
    out.write("mchi all %.9g\n" % model_chi_of(model))
    out.write("mchi moved %.9g\n" % model_chi_of(moved))
    # Tiny cases: five points, one window (point 3) whose calculated value
    # is S_c; chi over the covered point, divisor 5.
    ty = [12.0, 15.0, 18.0, 11.0, 9.0]
    tb = [10.0, 10.0, 10.0, 10.0, 10.0]
    for sc in (1e-9, 2e-9, -1e-8):
        scf = float(F32(sc))
        k = 0.0 if -1e-8 <= F32(scf) <= F32(1e-9) else (sum(ty) - sum(tb)) / scf
        r = ty[2] - tb[2] - k * scf
        out.write("tiny %.9g %.9g %.9g\n" % (scf, k, math.sqrt(r * r / ty[2] / 5)))
print("wrote", OUT, len(refl), "reflections")
