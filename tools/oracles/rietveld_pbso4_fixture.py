#!/usr/bin/python3
"""The simulated PbSO4 store of the Rietveld tests: its numbers, with the
independent structure factors and positions the tests compare against.

Writes rietveld/tests/data/pbso4_rietveld_fixture.txt; the test kit
(rietveld/testkit/rietveld_fixture.h) writes lists 1, 2, 3, 6, 7, 12 and
the model (snapshot and list 15) of a project store from it through the
store's own writers, as %data, %extraction and %fourier would leave them.

The model (the truth):
- PbSO4 in P n m a, the sites of COD entry 1528837
  (../shared/data/real/pbso4/PbSO4-COD-1528837.cif) in the powder cell
  a 8.4798, b 5.3979, c 6.9596 A; B 1.5 (Pb), 0.8 (S), 1.2 (O) A^2;
  crystallographic occupancies (0.5 on the mirror, 1 for O3), as gemmi's
  change_occupancies_to_crystallographic gives them.
- X-rays, one line, lambda 1.5406 A; 2-theta 10 ... 120 degrees in steps
  of 0.02 (5501 points).
- Counts: Scale x sum over reflections of m |F|^2 Lp P(x - 2theta_k) plus
  a background, Poisson-drawn with numpy's default_rng(67543).
  Lp = (1 + 0.8 cos^2 2theta) / (2 sin^2 theta cos theta).
  P is the Pearson VII of unit area C1 C3 (1 + C4 D^2)^-m times the
  asymmetry factor (1 + A D^3 / (D^2 + 1/C4)^1.5), C1 = Gamma(m) /
  Gamma(m - 1/2), C3 = 2 sqrt((2^(1/m) - 1) / pi) / H, C4 = 4 (2^(1/m) -
  1) / H^2, with m 1.6, A -0.05, H^2 = U tan^2 theta + V tan theta + W
  (U 0.0100, V 0.0005, W 0.0085), evaluated within +-20 H.
- The zero shift z = -0.020 (degrees; the corrected 2-theta of a point is
  its 2-theta minus 2z): a reflection at 2theta_k appears at 2theta_k + 2z.
- Background: sum of c_k (2theta / 65 - 1)^(k-1), c = 160, -30, 40, -20.
- Scale: the strongest point of the noise-free pattern is 20000 counts
  above the background.

What the store holds besides the truth (as an extraction would leave it,
so that a check reads the right word, not a value that happens to equal
it):
- list 12 words per point: 1 the 2-theta, 2 the counts times 0.999 (the
  extraction's own copy), 3 the noise-free peaks, 4 the 2-theta corrected
  by the extraction's zero -0.018 (word 1 + 0.036), 5 the Poisson counts,
  6 the true background times 1.01, 7 the 2-theta again;
- list 6 (every reflection of P n m a with 2-theta <= 121 degrees, one of
  each set of equivalents, h, k, l >= 0): word 8 |F|^2 times 0.97 plus
  1 % noise, word 9 H, word 10 the 2-theta in a cell 0.002 A longer along
  each edge (an extraction's cell), word 11 the multiplicity, word 12
  32 x 3 + 5, word 13 |F| (the reference value), word 14 word 8 again,
  word 15 Lp.

Columns of the reflection section: h k l m 2theta(gemmi d, true cell)
s2 = (1/(2d))^2, H, Lp, |F| X-ray (gemmi, IT92, no anomalous terms),
|F| neutron (gemmi, Pb 9.405, S 2.847, O 5.803 fm), list-6 words 8, 10,
12, 13, 15.

Run:  /usr/bin/python3 tools/oracles/rietveld_pbso4_fixture.py > rietveld/tests/data/pbso4_rietveld_fixture.txt
"""
import math

import gemmi
import numpy as np

CELL = (8.4798, 5.3979, 6.9596, 90.0, 90.0, 90.0)
EXTR_CELL = (8.4818, 5.3999, 6.9616, 90.0, 90.0, 90.0)
LAMBDA = 1.5406
SITES = [  # label, element, x, y, z, B
    ("Pb1", "Pb", 0.1882, 0.25, 0.167, 1.5),
    ("S1", "S", 0.437, 0.75, 0.186, 0.8),
    ("O1", "O", 0.595, 0.75, 0.1, 1.2),
    ("O2", "O", 0.319, 0.75, 0.043, 1.2),
    ("O3", "O", 0.415, 0.974, 0.306, 1.2),
]
T_FIRST, T_LAST, T_STEP = 10.0, 120.0, 0.02
ZERO = -0.020
ZERO_EXTR = -0.018
U, V, W = 0.0100, 0.0005, 0.0085
M_PEARSON, ASYM = 1.6, -0.05
BACK = (160.0, -30.0, 40.0, -20.0)
ORIGIN = 65.0
WINDOW = 20.0
SEED = 67543
PEAK_TOP = 20000.0
RANGE_FACTOR = 15.0


def structure():
    st = gemmi.SmallStructure()
    st.cell = gemmi.UnitCell(*CELL)
    st.spacegroup_hm = "P n m a"
    for label, el, x, y, z, b in SITES:
        s = gemmi.SmallStructure.Site()
        s.label = label
        s.element = gemmi.Element(el)
        s.type_symbol = el
        s.fract = gemmi.Fractional(x, y, z)
        s.occ = 1.0
        s.u_iso = b / (8.0 * math.pi ** 2)
        st.add_site(s)
    st.setup_cell_images()
    st.change_occupancies_to_crystallographic()
    return st


def reflections():
    ops = gemmi.find_spacegroup_by_name("P n m a").operations()
    cell = gemmi.UnitCell(*CELL)
    out = []
    for h in range(0, 20):
        for k in range(0, 14):
            for l in range(0, 17):
                if h + k + l == 0 or ops.is_systematically_absent([h, k, l]):
                    continue
                d = cell.calculate_d([h, k, l])
                s = LAMBDA / (2.0 * d)
                if s >= 1.0:
                    continue
                tth = 2.0 * math.degrees(math.asin(s))
                if tth > 121.0:
                    continue
                equiv = set()
                for op in ops.sym_ops:
                    r = op.apply_to_hkl([h, k, l])
                    equiv.add(tuple(r))
                    equiv.add(tuple(-x for x in r))
                out.append((tth, h, k, l, len(equiv), d))
    out.sort()
    return out


def pearson7(delta, H):
    m = M_PEARSON
    c4 = 4.0 * (2.0 ** (1.0 / m) - 1.0) / H ** 2
    c1 = math.gamma(m) / math.gamma(m - 0.5)
    c3 = 2.0 * math.sqrt((2.0 ** (1.0 / m) - 1.0) / math.pi) / H
    shape = c1 * c3 * (1.0 + c4 * delta ** 2) ** (-m)
    asym = 1.0 + ASYM * delta ** 3 / (delta ** 2 + 1.0 / c4) ** 1.5
    return shape * asym


def main():
    st = structure()
    cx = gemmi.StructureFactorCalculatorX(st.cell)
    cn = gemmi.StructureFactorCalculatorN(st.cell)
    extr = gemmi.UnitCell(*EXTR_CELL)
    refl = reflections()
    tth = np.round(np.arange(T_FIRST, T_LAST + 0.5 * T_STEP, T_STEP), 6)
    y = (tth / ORIGIN) - 1.0
    back = sum(c * y ** i for i, c in enumerate(BACK))
    peaks = np.zeros_like(tth)
    rows = []
    for t, h, k, l, mult, d in refl:
        theta = math.radians(0.5 * t)
        tn = math.tan(theta)
        H = math.sqrt(U * tn * tn + V * tn + W)
        lp = (1.0 + 0.8 * math.cos(2.0 * theta) ** 2) / (2.0 * math.sin(theta) ** 2 * math.cos(theta))
        fx = abs(cx.calculate_sf_from_small_structure(st, [h, k, l]))
        fn = abs(cn.calculate_sf_from_small_structure(st, [h, k, l]))
        pos = t + 2.0 * ZERO
        sel = np.abs(tth - pos) <= WINDOW * H
        for j in np.nonzero(sel)[0]:
            peaks[j] += mult * fx * fx * lp * pearson7(tth[j] - pos, H)
        rows.append((h, k, l, mult, t, 1.0 / (4.0 * d * d), H, lp, fx, fn, extr.calculate_d([h, k, l])))
    scale = PEAK_TOP / peaks.max()
    peaks *= scale
    rng = np.random.default_rng(SEED)
    counts = rng.poisson(peaks + back).astype(float)
    noise = np.random.default_rng(SEED + 1)

    print("# Simulated PbSO4 Rietveld store (tools/oracles/rietveld_pbso4_fixture.py)")
    print(f"cell {' '.join(f'{v:.4f}' for v in CELL)}")
    print(f"wavelength {LAMBDA:.4f}")
    print(f"range {T_FIRST:.2f} {T_LAST:.2f} {T_STEP:.2f}")
    print(f"zero {ZERO:.4f} {ZERO_EXTR:.4f}")
    print(f"profile {U:.4f} {V:.4f} {W:.4f} {M_PEARSON:.4f} {ASYM:.4f} {RANGE_FACTOR:.1f}")
    print(f"background {ORIGIN:.1f} {' '.join(f'{c:.1f}' for c in BACK)}")
    print(f"scale {scale:.8e}")
    print(f"atoms {len(st.sites)}")
    for (label, el, x, yy, z, b), site in zip(SITES, st.sites):
        print(f"{label:4s} {el:2s} {x:.4f} {yy:.4f} {z:.4f} {b:.3f} {site.occ:.4f}")
    print(f"reflections {len(rows)}")
    for h, k, l, mult, t, s2, H, lp, fx, fn, d_extr in rows:
        w10 = 2.0 * math.degrees(math.asin(LAMBDA / (2.0 * d_extr)))
        w8 = 0.97 * fx * fx * (1.0 + 0.01 * noise.standard_normal())
        print(f"{h:3d} {k:3d} {l:3d} {mult:2d} {t:.6f} {s2:.8e} {H:.6f} {lp:.6e} {fx:.6f} {fn:.6f} "
              f"{w8:.6e} {w10:.6f} {32 * 3 + 5:d} {fx:.6f} {lp:.6e}")
    print(f"points {len(tth)}")
    for t, c, p, b in zip(tth, counts, peaks, back):
        print(f"{t:.2f} {c:.0f} {p:.4f} {b:.4f}")


if __name__ == "__main__":
    main()
