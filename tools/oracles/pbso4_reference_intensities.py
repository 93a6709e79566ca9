#!/usr/bin/python3
"""|F|^2 of the PbSO4 reference structure for the extraction's real-data test.

Reads the single-crystal structure of ../shared/data/real/pbso4
(PbSO4-COD-1528837.cif, COD entry 1528837) with gemmi and writes, for every
reflection of P n m a (one of each set of equivalents, h, k, l >= 0) up to
2-theta 105 degrees at 1.5406 A on the powder cell a 8.4798, b 5.3979,
c 6.9596 A: h, k, l, the multiplicity and |F|^2 (IT92 X-ray form factors of
the neutral atoms: the ionic type symbols of the file are read as their
elements; the file gives no displacement parameters, so B = 0).

Usage: pbso4_reference_intensities.py CIF > extraction/tests/fixtures/pbso4_reference_f2.txt
Run it with /usr/bin/python3 (Debian's python3-gemmi).
"""
import math
import sys

import gemmi


def main(path):
    block = gemmi.cif.read(path).sole_block()
    st = gemmi.make_small_structure_from_block(block)
    for site in st.sites:
        site.element = gemmi.Element(site.type_symbol.rstrip("+-0123456789"))
    st.setup_cell_images()
    st.change_occupancies_to_crystallographic()
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    sg = gemmi.find_spacegroup_by_name("P n m a")
    ops = sg.operations()
    powder = (8.4798, 5.3979, 6.9596)
    lam = 1.5406
    smax = math.sin(math.radians(105.0 / 2.0)) / lam * 2.0
    print("# h k l multiplicity |F|^2 of PbSO4-COD-1528837.cif (tools/oracles/pbso4_reference_intensities.py)")
    for h in range(0, 12):
        for k in range(0, 8):
            for l in range(0, 10):
                if h + k + l == 0:
                    continue
                q = math.sqrt((h / powder[0]) ** 2 + (k / powder[1]) ** 2 + (l / powder[2]) ** 2)
                if q > smax or ops.is_systematically_absent([h, k, l]):
                    continue
                equiv = set()
                for op in ops.sym_ops:
                    r = op.apply_to_hkl([h, k, l])
                    equiv.add(tuple(r))
                    equiv.add(tuple(-x for x in r))
                f = calc.calculate_sf_from_small_structure(st, [h, k, l])
                print(f"{h:4d}{k:4d}{l:4d}{len(equiv):4d}{abs(f) ** 2:16.3f}")


if __name__ == "__main__":
    main(sys.argv[1])
