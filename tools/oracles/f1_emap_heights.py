#!/usr/bin/python3
"""Map heights at the sites of F1 (Ca2AlNbO6, P 21/n), computed with numpy
from the exact phases, to tell whether the order Nb > Al > Ca of the
program's E-map peaks comes from the E-map itself.

For the N largest |E| (|E| from the exact |F| and sum_j f_j^2 exp(-2 B s^2),
as in f0_emap_peaks.py) it prints, for four syntheses, the map value at each
site relative to the Nb site, and the Ca/Al ratio:
  E-map      |E| exp(i phi)                   (what the %fourier stage maps)
  F-map      |F| exp(i phi)                   (the same reflections)
  E-map, all |E| of every reflection of the fixture
The program's E-map peaks of the F1 test are Nb 2269, Ca 1016, Al 716
(Nb 2552, Al 809, Ca 614 while Al and Nb counted twice).

Run:  /usr/bin/python3 tools/oracles/f1_emap_heights.py [N]   (N = 220)
"""
import os
import sys

import gemmi
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from f0_emap_peaks import ROOT, read_fixture  # noqa: E402

FIXTURE = os.path.join(ROOT, "labelling", "tests", "fixtures", "f1_ca2alnbo6.txt")


def synthesis(ops, rows, sites):
    """rho at each site: sum over the unique rows (coefficient c, phase phi)
    of every distinct equivalent and its Friedel mate."""
    out = []
    for xyz in sites:
        rho = 0.0
        for c, h, k, l, phi in rows:
            f = c * np.exp(1j * np.radians(phi))
            seen = set()
            for op in ops.sym_ops:
                hp = tuple(op.apply_to_hkl([h, k, l]))
                key = max(hp, tuple(-x for x in hp))
                if key in seen:
                    continue
                seen.add(key)
                shift = sum(x * t for x, t in zip((h, k, l), op.tran)) / gemmi.Op.DEN
                fp = f * np.exp(-2j * np.pi * shift)
                if key != hp:
                    fp = np.conj(fp)
                rho += 2.0 * (fp * np.exp(-2j * np.pi * np.dot(key, xyz))).real
        out.append(rho)
    return np.array(out)


def main(n_large):
    cell, group, biso, atoms, refl = read_fixture(FIXTURE)
    ops = gemmi.SpaceGroup(group).operations()
    rows = []
    for h, k, l, eps, d, f, phi in refl:
        s2 = 1.0 / (4.0 * d * d)
        sum_f2 = sum(gemmi.Element(t).it92.calculate_sf(s2) ** 2 for t, _ in atoms) * len(ops)
        rows.append((f / np.sqrt(eps * sum_f2 * np.exp(-2.0 * biso * s2)), f, h, k, l, phi, d))
    rows.sort(key=lambda r: -r[0])
    top = rows[:n_large]
    sites = [xyz for _, xyz in atoms[:3]]
    names = [t for t, _ in atoms[:3]]
    print("%d reflections in the fixture, %d largest |E| used; d min %.3f A" %
          (len(rows), len(top), min(r[6] for r in top)))
    cases = [("E-map", [(r[0], *r[2:6]) for r in top]),
             ("F-map", [(r[1], *r[2:6]) for r in top]),
             ("E-map, all", [(r[0], *r[2:6]) for r in rows])]
    for label, coeff in cases:
        rho = synthesis(ops, coeff, sites)
        rel = 2552 * rho / rho[2]
        print("%-11s " % label + "  ".join("%s %6.0f" % (n, v) for n, v in zip(names, rel)) +
              "   Ca/Al %.2f" % (rho[0] / rho[1]))
    print("program     ca   1016  al    716  nb   2269   Ca/Al %.2f  (peak heights)" % (1016 / 716))
    print("Z ratio Ca/Al %.2f; Nb/Ca %.2f" % (20 / 13, 41 / 20))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 220)
