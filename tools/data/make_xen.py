#!/usr/bin/python3
"""Writes data/Pulvixan.xen, the scattering-factor file, and the test
fixture store/tests/fixtures/form_factors.txt (gemmi's own evaluation of
f(s) for every element of the file, s = sin(theta)/lambda = 0 ... 2).

Sources of every number:
- X-ray form factors: the 4-Gaussian + c coefficients of International
  Tables for Crystallography Vol. C, Table 6.1.1.4, as Debian's gemmi
  ships them (gemmi.Element(...).it92), transcribed unchanged (the fits
  are not renormalised to f(0) = Z).
- Neutron coherent scattering lengths, in fm: V. F. Sears, Neutron News
  3 (1992) 26-37, as gemmi ships them (Element.neutron92); deuterium is
  gemmi's "D".
- Bond radii (A), which cluster recognition uses (a contact is a bond when
  its distance lies in 0.8-1.2 times the sum of the two radii): chosen by
  tools/data/bond_radii_fit.py from reference structures (ionic solids,
  organometallics, organic molecules, each with its published source) so
  that the rule reads their bonds and cation-cation contacts right; the
  elements no structure constrains keep the covalent radius of
  B. Cordero et al., Dalton Trans. (2008) 2832 (gemmi's
  Element.covalent_r, rounded to 0.01 A), or for the metals that radius
  scaled as the script says.  The display radius stays half the covalent
  radius (the default sphere of a ball-and-stick picture).
- Standard atomic weights: gemmi (Element.weight), after IUPAC.
- Anomalous dispersion f', f'' at the Cu, Mo, Co and Cr K-alpha1 energies:
  gemmi's Cromer-Liberman calculation (gemmi.cromer_liberman); gemmi
  gives 0 for Z < 3 and Z > 92.  X-ray energies (eV): Cu 8047.78,
  Mo 17479.34, Co 6930.32, Cr 5414.72 (Deslattes et al., Rev. Mod. Phys.
  75 (2003) 35).
- Element names: IUPAC.

Layout (the program reads it as in store/scattering_factors.cpp): line 1
the version text "05.98", line 2 the number of lines per record (9), then
one 9-line record per species, every line beginning with the lower-case
symbol (at most 4 characters):
  1: symbol, atomic number, standard atomic weight, bond radius,
     display radius
  2: symbol, a1 b1 a2 b2 a3 b3
  3: symbol, a4 b4 c
  4: symbol, f' and f'' at Cu K-alpha1, the energy in keV
  5-7: the same for Mo, Co and Cr K-alpha1 (kept for reference)
  8: symbol, neutron coherent scattering length (fm)
  9: symbol, element name
A record whose symbol is "#" is a comment (the provenance record first).

Run:  /usr/bin/python3 tools/data/make_xen.py
"""
import os
import sys

import gemmi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bond_radii_fit import bond_radii  # noqa: E402

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
OUT = os.path.join(ROOT, "data", "Pulvixan.xen")
FIXTURE = os.path.join(ROOT, "store", "tests", "fixtures", "form_factors.txt")

NAMES = """Hydrogen Helium Lithium Beryllium Boron Carbon Nitrogen Oxygen Fluorine Neon
Sodium Magnesium Aluminium Silicon Phosphorus Sulfur Chlorine Argon Potassium Calcium
Scandium Titanium Vanadium Chromium Manganese Iron Cobalt Nickel Copper Zinc
Gallium Germanium Arsenic Selenium Bromine Krypton Rubidium Strontium Yttrium Zirconium
Niobium Molybdenum Technetium Ruthenium Rhodium Palladium Silver Cadmium Indium Tin
Antimony Tellurium Iodine Xenon Caesium Barium Lanthanum Cerium Praseodymium Neodymium
Promethium Samarium Europium Gadolinium Terbium Dysprosium Holmium Erbium Thulium Ytterbium
Lutetium Hafnium Tantalum Tungsten Rhenium Osmium Iridium Platinum Gold Mercury
Thallium Lead Bismuth Polonium Astatine Radon Francium Radium Actinium Thorium
Protactinium Uranium Neptunium Plutonium Americium Curium Berkelium Californium""".split()

LINES = [("cu", 8047.78), ("mo", 17479.34), ("co", 6930.32), ("cr", 5414.72)]


def num(v):
    """Shortest text that reads back as the same double."""
    return repr(float(v))


def record(symbol, el, name, neutron, weight, radius):
    z = el.atomic_number
    co = round(el.covalent_r, 2)
    a = el.it92.get_coefs()  # a1 a2 a3 a4 b1 b2 b3 b4 c
    s = f"{symbol:4s}"
    out = [f"{s} {z} {num(weight)} {radius:.2f} {co / 2:.3f}",
           f"{s} " + " ".join(num(v) for v in (a[0], a[4], a[1], a[5], a[2], a[6])),
           f"{s} " + " ".join(num(v) for v in (a[3], a[7], a[8]))]
    for _tube, ev in LINES:
        fp, fpp = gemmi.cromer_liberman(z=z, energy=ev)
        out.append(f"{s} {fp:.4f} {fpp:.4f} {ev / 1000:.5f}")
    out.append(f"{s} {num(neutron)}")
    out.append(f"{s} {name}")
    return out


def main():
    lines = ["05.98 Pulvixan scattering factors (tools/data/make_xen.py)", "9"]
    provenance = [
        "X-ray: ITC Vol. C Table 6.1.1.4 (gemmi it92), unchanged",
        "neutron b (fm): Sears, Neutron News 3 (1992) 26 (gemmi neutron92)",
        "radius: bond radius (tools/data/bond_radii_fit.py); display: covalent/2",
        "line 1: Z, standard atomic weight, radius, display radius",
        "lines 4-7: f' f'' (Cromer-Liberman, gemmi) and keV: Cu Mo Co Cr Ka1",
        "line 8: neutron coherent scattering length",
        "line 9: element name (IUPAC)",
        "symbols lower case, at most 4 characters",
        "generated file: edit the script, not this file"]
    assert len(provenance) == 9  # one comment record of 9 lines
    lines += ["#    " + p for p in provenance]
    fixture = ["# f(s) from gemmi's IT92 evaluation (tools/data/make_xen.py); s = 0, 0.05, ... 2.0"]
    species = [(gemmi.Element(z).name.lower(), gemmi.Element(z), NAMES[z - 1],
                gemmi.Element(z).neutron92.get_coefs()[0], gemmi.Element(z).weight)
               for z in range(1, 99)]
    # Deuterium: the X-ray form factor of hydrogen, its own b and weight.
    d = gemmi.Element("D")
    species.insert(1, ("d", gemmi.Element("H"), "Deuterium", d.neutron92.get_coefs()[0], d.weight))
    radii, _cases, _fitted = bond_radii()
    for symbol, el, name, b, weight in species:
        assert len(symbol) <= 4 and el.it92 is not None
        lines += record(symbol, el, name, b, weight, radii[el.name])
        vals = [el.it92.calculate_sf(stol2=(0.05 * i) ** 2) for i in range(41)]
        fixture.append(symbol + " " + " ".join(f"{v:.7f}" for v in vals))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(FIXTURE, "w") as f:
        f.write("\n".join(fixture) + "\n")
    print(f"{len(species)} species written to {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
