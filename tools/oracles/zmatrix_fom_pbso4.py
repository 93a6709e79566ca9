#!/usr/bin/python3
"""Oracle of the Z-matrix stage's errep and erreint on the measured PbSO4 X-ray pattern.

The reflections come from the extraction's stored lists: the test
ZmatrixFomPbso4.DISABLED_WriteOracleInput (build/dspace/search/test_dspace_search)
runs %data and %extraction on ../shared/data/real/pbso4/pbso4-xray.dat and
writes the store's cell and, per reflection, h, k, l, two-theta, FWHM,
multiplicity and extracted intensity; then the profile settings (code,
p1..p6, asymmetry, profile-range factor), the radiation, the pattern range
and, per point of the fit data (the leading 0.8 of the pattern), corrected
two-theta, observed counts and background.  This script computes,
independently of the program:

- |F|^2 of the published model (PbSO4-COD-1528837.cif: Pb, S, O1, O2 on the
  mirrors, O3 general; B = 1.0 A^2 for every atom) with gemmi (IT92 X-ray
  form factors, crystallographic occupancies, the store's cell);
- for the tolerances c = 0.05 k, k = 1..20 (single-precision, as the
  program compares), the groups of overlapping reflections: a reflection
  joins the group before it when its two-theta lies within c x FWHM of the
  previous reflection's; the last reflection never starts a group;
- Gobs = sum of m max(I, 0), Gcalc = sum of m |F|^2 over each group;
  R(k) = sum |Gobs - s Gcalc| / sum Gobs with s = sum Gobs / sum Gcalc
  (1.0 when either sum is 0);
- erreint = [sum R(k) / (21 - k)] / [sum 1 / (21 - k)];
- the calculated profile: per reflection m |F|^2 Lp P(x - 2theta) A(x -
  2theta) at the points within C4 = min(3, r H) of its two-theta (the
  window as point indices: q1 = INT((low - first)/step) + 2 with a
  remainder, else + 1; q2 = INT((high - first)/step) + 1), H and the shape
  from the width and shape laws of the profile code (H kept within 2 steps
  and 2 degrees), Lp = (1 + 0.8 cos^2 2theta) / (sin 2theta sin theta) for
  laboratory X-rays, P and A the four profile shapes with their asymmetry;
- errep: over the points inside a window with y - b > 0 (g = y - b, w =
  1 / y), S = sum of the calculated profile c, S1 = sum w g^2, S2 = sum g,
  errep = sqrt(sum w (g - (S2 / S) c)^2 / S1), 1.0 when S is 0.

Writes dspace/search/tests/fixtures/zmatrix_fom_pbso4.txt.  Regenerate
whenever the extraction changes (the test checks the reflection count).

Run: /usr/bin/python3 tools/oracles/zmatrix_fom_pbso4.py [build folder]
"""
import math
import os
import subprocess
import sys
import tempfile

import gemmi
import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CIF = os.path.join(ROOT, "..", "shared", "data", "real", "pbso4", "PbSO4-COD-1528837.cif")
OUT = os.path.join(ROOT, "dspace", "search", "tests", "fixtures", "zmatrix_fom_pbso4.txt")
F32 = np.float32


def read_dump(build):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "dump.txt")
        env = dict(os.environ, PULX_ZMFOM_DUMP=path)
        subprocess.run([os.path.join(build, "dspace", "search", "test_dspace_search"),
                        "--gtest_filter=ZmatrixFomPbso4.DISABLED_WriteOracleInput",
                        "--gtest_also_run_disabled_tests"], env=env, check=True, stdout=subprocess.DEVNULL)
        lines = open(path).read().split("\n")
    cell = [float(v) for v in lines[0].split()[1:]]
    refl, points, setup = [], [], {}
    for l in lines[1:]:
        w = l.split()
        if not w:
            continue
        if w[0] == "refl":
            refl.append((int(w[1]), int(w[2]), int(w[3]), F32(w[4]), F32(w[5]), int(w[6]), F32(w[7])))
        elif w[0] == "point":
            points.append((float(w[2]), float(w[3]), float(w[4])))
        else:
            setup[w[0]] = [float(v) for v in w[1:]]
    return cell, refl, points, setup


def profile_values(code, p, asym, prange, step, tth, delta):
    """P(delta) A(delta) of a reflection at two-theta tth (degrees)."""
    theta = math.radians(0.5 * tth)
    t = math.tan(theta)
    if code == 3:
        h = p[1] * t + p[2] / math.cos(theta)
        h2 = h * h
    else:
        h2 = p[1] + p[2] * t + p[3] * t * t
    h = 2.0 * step if h2 <= 1e-6 else math.sqrt(h2)
    h = min(max(h, 2.0 * step), 2.0)
    d2 = delta * delta
    if code == 1:
        m = p[4] + p[5] / tth + p[6] / tth ** 2
        # The shape guard (X-ray data: 0.8 above 20).
        m = 0.51 if m < 0.51 else (0.8 if m > 20.0 else m)
        k = 2.0 ** (1.0 / m) - 1.0
        c1 = 4.0 * k / h ** 2
        shape = 2.0 * math.sqrt(k / math.pi) / h * math.gamma(m) / math.gamma(m - 0.5) * (1.0 + c1 * d2) ** (-m)
        factor = 1.0 + asym * delta ** 3 / (1.0 / c1 + d2) ** 1.5
    else:
        gauss = 2.0 * math.sqrt(math.log(2.0) / math.pi) / h * np.exp(-4.0 * math.log(2.0) * d2 / h ** 2)
        lorentz = 2.0 / (math.pi * h) / (1.0 + 4.0 * d2 / h ** 2)
        if code == 2:
            shape = gauss
        elif code == 3:
            shape = lorentz
        else:
            eta = p[4] + p[5] * t + p[6] * t * t
            shape = eta * lorentz + (1.0 - eta) * gauss
        factor = np.where(delta >= 0, 1.0 - asym * d2 / t, 1.0 + asym * d2 / t)
    return shape * factor, min(3.0, prange * h)


def profile_errep(refl, points, setup, f2):
    """errep of the calculated profile of |F|^2 against the fit data."""
    code = int(setup["profile"][0])
    p = [0.0] + setup["profile"][1:7]
    asym, prange = setup["profile"][7], setup["profile"][8]
    first, last, step = setup["range"]
    laboratory = setup["laboratory"][0] == 1
    x = np.array([q[0] for q in points])
    y = np.array([q[1] for q in points])
    b = np.array([q[2] for q in points])
    npts = len(points)
    calc = np.zeros(npts)
    inside = np.zeros(npts, dtype=bool)
    for (h, k, l, tth, fwhm, m, inten), fc2 in zip(refl, f2):
        tth = float(tth)
        two = math.radians(tth)
        lsin = math.sin(two) * math.sin(0.5 * two)
        pol = 1.0 + 0.8 * math.cos(two) ** 2 if laboratory else 1.0
        lp = 1.0 if abs(lsin) <= 1e-8 else pol / lsin
        _, c4 = profile_values(code, p, asym, prange, step, tth, np.zeros(1))
        low, high = max(tth - c4, first), min(tth + c4, last)
        q1 = int((low - first) / step) + (2 if math.fmod(low - first, step) > 0 else 1)
        q2 = int((high - first) / step) + 1
        q1 = min(max(q1, 1), npts)
        q2 = max(min(q2, npts), q1)
        sl = slice(q1 - 1, q2)
        vals, _ = profile_values(code, p, asym, prange, step, tth, x[sl] - tth)
        calc[sl] += m * fc2 * lp * vals
        inside[sl] = True
    g = y - b
    used = inside & (g > 0)
    w = np.where(y > 0, 1.0 / np.where(y > 0, y, 1.0), 0.0)
    s = calc[used].sum()
    if abs(s) <= 1e-8:
        return 1.0, used.sum()
    s1 = (w[used] * g[used] ** 2).sum()
    s2 = g[used].sum()
    r = g[used] - (s2 / s) * calc[used]
    return math.sqrt((w[used] * r * r).sum() / s1), int(used.sum())


def model_f2(cell, hkls):
    block = gemmi.cif.read(CIF).sole_block()
    st = gemmi.make_small_structure_from_block(block)
    st.cell = gemmi.UnitCell(*cell)
    for site in st.sites:
        site.element = gemmi.Element(site.type_symbol.rstrip("+-0123456789"))
        site.u_iso = 1.0 / (8.0 * math.pi ** 2)
        site.occ = 1.0
    st.setup_cell_images()
    st.change_occupancies_to_crystallographic()
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    return [abs(calc.calculate_sf_from_small_structure(st, list(h))) ** 2 for h in hkls]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    cell, refl, points, setup = read_dump(build)
    n = len(refl)
    tt = np.array([r[3] for r in refl], dtype=F32)
    fw = np.array([r[4] for r in refl], dtype=F32)
    m = np.array([r[5] for r in refl], dtype=np.float64)
    iobs = np.array([max(float(r[6]), 0.0) for r in refl])
    f2 = np.array(model_f2(cell, [r[:3] for r in refl]))
    rk = []
    for k in range(1, 21):
        c = F32(0.05) * F32(k)
        groups = []
        r = 0
        while r < n - 1:
            members = [r]
            s = r + 1
            while s < n and not (abs(tt[s] - tt[s - 1]) > c * fw[s - 1]):
                members.append(s)
                s += 1
            groups.append(members)
            r = s
        gobs = np.array([sum(m[i] * iobs[i] for i in g) for g in groups])
        gcalc = np.array([sum(m[i] * f2[i] for i in g) for g in groups])
        so, sc = gobs.sum(), gcalc.sum()
        if so > 0 and sc > 0:
            rk.append(float(np.abs(gobs - (so / sc) * gcalc).sum() / so))
        else:
            rk.append(1.0)
    w = [1.0 / (21 - k) for k in range(1, 21)]
    erreint = sum(r * x for r, x in zip(rk, w)) / sum(w)
    errep, used = profile_errep(refl, points, setup, f2)
    with open(OUT, "w") as out:
        out.write("# generated by tools/oracles/zmatrix_fom_pbso4.py: errep and erreint of the COD model (B 1.0)\n")
        out.write("# over the reflections and fit-data points of the extraction's stored lists (measured PbSO4\n")
        out.write("# X-ray pattern)\n")
        out.write("nref %d\n" % n)
        out.write("npoints %d used %d\n" % (len(points), used))
        out.write("errep %.6f\n" % errep)
        out.write("erreint %.6f\n" % erreint)
        for k, r in enumerate(rk, 1):
            out.write("r %d %.6f\n" % (k, r))
    print("errep %.5f over %d of %d points; erreint %.5f over %d reflections" % (errep, used, len(points), erreint, n))


if __name__ == "__main__":
    main()
