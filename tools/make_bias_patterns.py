#!/usr/bin/python3
"""Simulated patterns with Poisson noise for the intensity-bias tests.

For each structure below, tools/simulate_pattern.py writes the counts
(extraction/tests/fixtures/bias/<name>.dat, "(10f8.0)", no header) and the
list of its reflections with their exact |F|^2 (<name>_reflections.txt:
h k l multiplicity 2-theta |F|^2, every atom with the B given here), the
expected counts before the noise (<name>_expected.txt, from which a test
draws further Poisson patterns) and the structure in the layout of
tools/make_normal_fixture.py (<name>_structure.txt: cell, group, atoms and
the reflections of the pattern with gemmi's |F| and phases), from which a
test writes a store of the exact intensities.

  pbso4   PbSO4, P n m a (centric), the sites of PbSO4-COD-1528837.cif
          (COD 1528837), B 1.5, a 8.4798 b 5.3979 c 6.9596
  p21c    12 light atoms (C, N, O) in P 1 21/c 1 (centric), B 2.5
  p212121 12 light atoms in P 21 21 21 (acentric), B 2.5
  pbca    20 light atoms in P b c a (centric), B 2.5

The light-atom sites are drawn at random (seeded, every pair at least
1.3 A apart over the symmetry images), which gives the intensity
statistics of an organic crystal without a real molecule.  Cu K-alpha1,
laboratory polarisation (0.8), pseudo-Voigt peaks (eta 0.5) with FWHM^2 =
0.004 tan^2 - 0.002 tan + 0.003, a background that falls and rises again
like a measured one, strongest peak about 8000 counts, Poisson noise.

Run with /usr/bin/python3 from the top of the project:
  tools/make_bias_patterns.py [--out DIR] [--beyond DEG]

--out writes elsewhere than the fixtures (for trials); --beyond sets how
far beyond the ends of the range reflections still add their tails (5 deg
for the fixtures; 0 simulates a pattern with no reflection beyond its last
angle).  --draw K (K > 0) gives the same structures and profiles with
another Poisson draw (noise seed + 1000 K), --noiseless the expected counts
rounded to integers; tools/bench/bias_ensemble.py uses both to tell a
bias of the extraction from the noise of one fixture.
"""
import argparse
import math
import os
import subprocess
import sys

import gemmi
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
WAVELENGTH = 1.5406
OUT = os.path.join(HERE, "..", "extraction", "tests", "fixtures", "bias")
SIM = os.path.join(HERE, "simulate_pattern.py")


def random_sites(cell, sg, elements, seed, dmin=1.3):
    rng = np.random.default_rng(seed)
    uc = gemmi.UnitCell(*cell)
    ops = gemmi.SpaceGroup(sg).operations()
    sites = []
    images = []
    for el in elements:
        for _ in range(10000):
            x = rng.random(3)
            cand = [op.apply_to_xyz(list(x)) for op in ops]
            ok = True
            for c in cand:
                for im in images + cand:
                    if im is c:
                        continue
                    d = np.array(c) - np.array(im)
                    d -= np.round(d)
                    if uc.orthogonalize(gemmi.Fractional(*d)).length() < dmin and not np.allclose(d, 0):
                        ok = False
                        break
                if not ok:
                    break
            if ok:
                sites.append((el, x))
                images.extend(cand)
                break
        else:
            sys.exit("no room for another atom")
    return sites


STRUCTURES = [
    dict(name="pbso4", cell=(8.4798, 5.3979, 6.9596, 90, 90, 90), sg="P n m a", symbol="p n m a", B=1.5,
         sites=[("O", (0.319, 0.75, 0.043)), ("O", (0.595, 0.75, 0.1)), ("O", (0.415, 0.974, 0.306)),
                ("Pb", (0.1882, 0.25, 0.167)), ("S", (0.437, 0.75, 0.186))],
         range=(10.0, 100.0, 0.025), background=(260, -300, 200), seed=11),
    dict(name="p21c", cell=(7.52, 11.23, 10.84, 90, 100.5, 90), sg="P 1 21/c 1", symbol="p 1 21/c 1", B=2.5,
         atoms="C C C C C C C N N O O O", range=(6.0, 80.0, 0.02), background=(300, -420, 300), seed=12),
    dict(name="p212121", cell=(7.21, 10.12, 11.93, 90, 90, 90), sg="P 21 21 21", symbol="p 21 21 21", B=2.5,
         atoms="C C C C C C C N N O O O", range=(6.0, 80.0, 0.02), background=(300, -420, 300), seed=13),
    dict(name="pbca", cell=(11.52, 14.31, 17.64, 90, 90, 90), sg="P b c a", symbol="p b c a", B=2.5,
         atoms="C C C C C C C C C C C C N N N N O O O O", range=(5.0, 70.0, 0.02), background=(300, -420, 300),
         seed=14),
]


def structure_file(path, s, sites):
    """The structure in the layout read by normal/testkit (see
    tools/make_normal_fixture.py): every unique reflection of the pattern's
    range with gemmi's epsilon, multiplicity, centric flag, d, two-theta,
    |F| (with the B of every atom) and phase."""
    ss = gemmi.SmallStructure()
    ss.cell = gemmi.UnitCell(*s["cell"])
    sg = gemmi.SpaceGroup(s["sg"])
    ss.spacegroup_hm = sg.hm
    for el, x in sites:
        site = gemmi.SmallStructure.Site()
        site.element = gemmi.Element(el)
        site.label = el + str(len(ss.sites) + 1)
        site.fract = gemmi.Fractional(*x)
        site.occ = 1.0
        site.u_iso = s["B"] / (8.0 * math.pi ** 2)
        ss.add_site(site)
    ss.setup_cell_images()
    ss.change_occupancies_to_crystallographic()
    calc = gemmi.StructureFactorCalculatorX(ss.cell)
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    last = s["range"][1]
    dmin = WAVELENGTH / (2.0 * math.sin(math.radians(last / 2.0)))
    rec = ss.cell.reciprocal()
    hmax = [int(math.ceil(1.0 / dmin / r)) + 1 for r in (rec.a, rec.b, rec.c)]
    rows = []
    for h in range(-hmax[0], hmax[0] + 1):
        for k in range(-hmax[1], hmax[1] + 1):
            for l in range(-hmax[2], hmax[2] + 1):
                hkl = [h, k, l]
                if hkl == [0, 0, 0] or not asu.is_in(hkl) or ops.is_systematically_absent(hkl):
                    continue
                d = ss.cell.calculate_d(hkl)
                if d < dmin:
                    continue
                equiv = set()
                for op in ops.sym_ops:
                    e = tuple(op.apply_to_hkl(hkl))
                    equiv.add(e)
                    equiv.add(tuple(-v for v in e))
                f = calc.calculate_sf_from_small_structure(ss, hkl)
                tth = 2.0 * math.degrees(math.asin(WAVELENGTH / (2.0 * d)))
                rows.append((tth, h, k, l, ops.epsilon_factor(hkl), len(equiv), int(ops.is_reflection_centric(hkl)), d,
                             abs(f), math.degrees(math.atan2(f.imag, f.real)) % 360.0))
    rows.sort(key=lambda r: (r[0], r[1], r[2], r[3]))
    with open(path, "w") as out:
        out.write("# generated by tools/make_bias_patterns.py (gemmi %s): do not edit\n" % gemmi.__version__)
        out.write("cell %.4f %.4f %.4f %.4f %.4f %.4f\n" % tuple(s["cell"]))
        out.write("spacegroup %s\n" % s["symbol"])
        out.write("centric %d\n" % int(sg.is_centrosymmetric()))
        out.write("wavelength %.4f\n" % WAVELENGTH)
        out.write("biso %.3f\n" % s["B"])
        out.write("atoms %d\n" % len(sites))
        for el, x in sites:
            out.write("%s %.6f %.6f %.6f\n" % (el.lower(), *x))
        out.write("reflections %d\n" % len(rows))
        for r in rows:
            out.write("%4d %4d %4d %3d %3d %2d %9.5f %9.4f %12.5f %9.3f\n"
                      % (r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[0], r[8], r[9]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=OUT)
    ap.add_argument("--beyond", default="5.0")
    ap.add_argument("--draw", type=int, default=0, help="another Poisson draw of the same patterns (K > 0)")
    ap.add_argument("--noiseless", action="store_true", help="expected counts, no Poisson noise")
    opts = ap.parse_args()
    out_dir = opts.out
    os.makedirs(out_dir, exist_ok=True)
    for s in STRUCTURES:
        sites = s.get("sites") or [(el, tuple(x)) for el, x in random_sites(s["cell"], s["sg"], s["atoms"].split(), s["seed"])]
        args = [SIM, "--cell", *map(str, s["cell"]), "--spacegroup", s["sg"]]
        for el, x in sites:
            args += ["--atom", el, *(f"{v:.5f}" for v in x), "1", str(s["B"])]
        args += ["--wavelength", "1.5406", "--range", *map(str, s["range"]), "--uvw", "0.004", "-0.002", "0.003",
                 "--eta", "0.5", "--polarisation", "0.8", "--peak-height", "8000", "--beyond", opts.beyond, "--background",
                 *map(str, s["background"])]
        dat = os.path.join(out_dir, s["name"] + ".dat")
        noise = [] if opts.noiseless else ["--noise", str(s["seed"] + 1000 * opts.draw)]
        expected = os.path.join(out_dir, s["name"] + "_expected.txt")
        subprocess.run(["/usr/bin/python3", *args, *noise, "--out", dat, "--expected", expected], check=True)
        structure_file(os.path.join(out_dir, s["name"] + "_structure.txt"), s, sites)
        listing = subprocess.run(["/usr/bin/python3", *args, "--out", "/dev/null", "--list"], check=True,
                                 capture_output=True, text=True).stdout
        with open(os.path.join(out_dir, s["name"] + "_reflections.txt"), "w") as f:
            f.write(f"# h k l multiplicity 2theta |F|^2 of {s['name']}.dat, {s['sg']}, cell "
                    + " ".join(map(str, s["cell"])) + f", B {s['B']} (tools/make_bias_patterns.py)\n")
            f.write(listing)


if __name__ == "__main__":
    main()
