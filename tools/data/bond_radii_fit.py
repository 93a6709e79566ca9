#!/usr/bin/python3
"""Chooses the bond radii of data/Pulvixan.xen from reference structures.

Cluster recognition takes a contact between species a and b as a bond when
its distance d lies in 0.8 (ra + rb) <= d <= 1.2 (ra + rb) (and d >= 0.8 A).
Covalent radii read molecules right but dense ionic solids wrong: in
oxides the cation-cation distances (Fe-P 2.80 A, Ca-Si 2.89 A, Mg-Si
2.72 A, ...) fall inside the range of the two cations' covalent radii.
This script chooses one radius per element so that the rule classifies
the contacts of the reference structures below right:

- true bonds: in an ionic solid the cation-anion contacts of the cation's
  first coordination shell (the coordination number the source gives;
  the gap to the next anion is printed), in a molecule every covalent
  bond (d <= 1.15 x the sum of Cordero's covalent radii), plus the
  anion-anion bonds a structure names (S-S in pyrite);
- false bonds to avoid: every cation-cation and anion-anion contact of
  the ionic solids up to 5 A, and the contacts of a coordination shell
  that make an angle below 55 degrees (the smallest bond angle cluster
  recognition accepts) with a shorter bond of the shell: read as bonds,
  they make cluster recognition drop an anion from its fragment (the long
  Pb-O contacts of anglesite, La-O 2.80 A of monazite).

Bonds keep margins from both ends of their range and false contacts from
its upper end (the constants below).  A mixed-integer programme (scipy's
HiGHS) first minimises the number of contacts classified wrong, then the
margins not kept, then the change from the covalent radii (Cordero et al.,
Dalton Trans. (2008) 2832, as gemmi ships them; the change of oxygen and
nitrogen costs 5 times more), so that the elements the structures do not
constrain keep their covalent radius.  Carbon and hydrogen keep it
always.  The contacts that stay wrong are printed: the short multiple
bonds C=O of carbon dioxide and C-O of the metal carbonyls (1.14-1.16 A)
and Cs-Cs of CsCl (no radius holds Cs-Cl 3.57 A as a bond and Cs-Cs 4.12 A as
none while Cl-Cl of Cl2 stays a bond).

Elements that no reference structure holds keep the covalent radius,
except the metals (every element but H, He, B, C, N, O, F, Ne, Si, P, S,
Cl, Ar, As, Se, Br, Kr, Te, I, Xe, At, Rn), whose covalent radius is scaled
by the median ratio fitted / covalent of the fitted metals.  Hydrated
salts are not in the set (hydroxides stand for them: brucite,
portlandite).

Run:  /usr/bin/python3 tools/data/bond_radii_fit.py
  prints the before/after table; tools/data/make_xen.py imports
  `bond_radii()` from here.

Sources of the reference structures: in each entry.  Three come from
files of the project (labelling/tests/fixtures: paracetamol, naphthalene,
Ca2AlNbO6, written by tools/oracles/cluster_fixtures.py from published
data); cimetidine's molecule is read from ../shared/data/real/cimetidine,
which must be there (it is never copied into the project).
"""
import math
import os
import sys

import gemmi
import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FIXTURES = os.path.join(ROOT, "labelling", "tests", "fixtures")
CIMETIDINE = os.path.join(ROOT, "..", "shared", "data", "real", "cimetidine", "cimetidine.pdb")

# Margins, relative to the distance: a bond keeps MARGIN from the upper end
# of its range, a false contact MARGIN above it; from the lower end an ionic
# bond keeps ION_LOW_MARGIN (map peaks lie up to about 0.1 A from their
# atoms, which is 6 % of the short S-O and P-O bonds), a molecule's bond
# LOW_MARGIN (short multiple bonds sit near the lower end); SAFE is the least
# margin a contact classified right keeps (the radii are rounded to 0.01 A).
MARGIN = 0.04
# The smallest bond angle cluster recognition accepts at any atom (that of
# heavy atoms; light ones need 85 degrees).
MIN_ANGLE = 55.0
LOW_MARGIN = 0.01
ION_LOW_MARGIN = 0.06
SAFE = 0.005
BIG = 10.0          # A: lifts the rows of a contact allowed to stay wrong
WRONG = 1000.0      # cost of a contact classified wrong
SLACK = 20.0        # cost per A of margin not kept
# Oxygen's and nitrogen's radii serve the organic molecules too: their
# change costs more (per A; others 1).
WEIGHT = {"O": 5.0, "N": 5.0}
CONTACT_MAX = 5.0  # A: contacts looked at in the ionic solids
NONMETALS = set("H He B C N O F Ne Si P S Cl Ar As Se Br Kr Te I Xe At Rn".split())
# Radii kept as they are: hydrogen (not looked for among X-ray map peaks,
# left out of the molecules' bonds here) and the carbon of the organic
# structures, whose covalent radius classifies their bonds right.
KEEP = {"H", "C"}

# Ionic solids: cell, space group (gemmi's Hermann-Mauguin symbol), sites
# (label, element, x, y, z), the anion elements and the published
# coordination number of every cation element.
IONIC = [
    dict(name="rutile TiO2", src="Burdett et al., J. Am. Chem. Soc. 109 (1987) 3639",
         cell=(4.594, 4.594, 2.959, 90, 90, 90), sg="P 42/m n m",
         sites=[("Ti", "Ti", 0, 0, 0), ("O", "O", 0.3053, 0.3053, 0)], anions="O", cn={"Ti": 6}),
    dict(name="corundum Al2O3", src="Lewis, Schwarzenbach, Flack, Acta Cryst. A38 (1982) 733",
         cell=(4.7602, 4.7602, 12.9933, 90, 90, 120), sg="R -3 c:H",
         sites=[("Al", "Al", 0, 0, 0.35216), ("O", "O", 0.30624, 0, 0.25)], anions="O", cn={"Al": 6}),
    dict(name="hematite Fe2O3", src="Blake et al., Am. Mineral. 51 (1966) 123",
         cell=(5.0356, 5.0356, 13.7489, 90, 90, 120), sg="R -3 c:H",
         sites=[("Fe", "Fe", 0, 0, 0.35530), ("O", "O", 0.3059, 0, 0.25)], anions="O", cn={"Fe": 6}),
    dict(name="periclase MgO", src="Hazen, Am. Mineral. 61 (1976) 266",
         cell=(4.2112, 4.2112, 4.2112, 90, 90, 90), sg="F m -3 m",
         sites=[("Mg", "Mg", 0, 0, 0), ("O", "O", 0.5, 0.5, 0.5)], anions="O", cn={"Mg": 6}),
    # The source's origin lies on the twofold axis at z = 0: z + 2/3 here.
    dict(name="alpha-quartz SiO2", src="Levien, Prewitt, Weidner, Am. Mineral. 65 (1980) 920",
         cell=(4.9134, 4.9134, 5.4052, 90, 90, 120), sg="P 32 2 1",
         sites=[("Si", "Si", 0.4697, 0, 2 / 3), ("O", "O", 0.4135, 0.2669, 0.1191 + 2 / 3)], anions="O",
         cn={"Si": 4}),
    dict(name="forsterite Mg2SiO4", src="Fujino et al., Acta Cryst. B37 (1981) 513 (Pbnm, as Pnma)",
         cell=(10.207, 5.980, 4.756, 90, 90, 90), sg="P n m a",
         sites=[("Mg1", "Mg", 0, 0, 0), ("Mg2", "Mg", 0.2774, 0.25, 0.9915), ("Si", "Si", 0.0940, 0.25, 0.4262),
                ("O1", "O", 0.0913, 0.25, 0.7657), ("O2", "O", 0.4474, 0.25, 0.2215),
                ("O3", "O", 0.1628, 0.0331, 0.2777)], anions="O", cn={"Mg": 6, "Si": 4}),
    dict(name="fayalite Fe2SiO4", src="Kudoh, Takeda, Physica B 139-140 (1986) 333 (Pbnm, as Pnma)",
         cell=(10.4788, 6.0873, 4.8195, 90, 90, 90), sg="P n m a",
         sites=[("Fe1", "Fe", 0, 0, 0), ("Fe2", "Fe", 0.28026, 0.25, 0.98598), ("Si", "Si", 0.09765, 0.25, 0.43122),
                ("O1", "O", 0.09217, 0.25, 0.76814), ("O2", "O", 0.45365, 0.25, 0.20895),
                ("O3", "O", 0.16563, 0.03643, 0.28897)], anions="O", cn={"Fe": 6, "Si": 4}),
    dict(name="sanmartinite ZnWO4", src="Filipenko, Pobedimskaya, Belov, Sov. Phys. Crystallogr. 13 (1968) 127",
         cell=(4.691, 5.720, 4.925, 90, 90.64, 90), sg="P 1 2/c 1",
         sites=[("Zn", "Zn", 0.5, 0.6830, 0.25), ("W", "W", 0, 0.1820, 0.25), ("O1", "O", 0.2160, 0.8940, 0.4360),
                ("O2", "O", 0.2550, 0.3770, 0.3960)], anions="O", cn={"Zn": 6, "W": 6}),
    dict(name="powellite CaMoO4", src="Hazen, Finger, Mariathasan, J. Phys. Chem. Solids 46 (1985) 253",
         cell=(5.226, 5.226, 11.43, 90, 90, 90), sg="I 41/a:2",
         sites=[("Ca", "Ca", 0, 0.25, 0.625), ("Mo", "Mo", 0, 0.25, 0.125), ("O", "O", 0.1507, 0.0086, 0.2106)],
         anions="O", cn={"Ca": 8, "Mo": 4}),
    dict(name="monazite LaPO4", src="Ni, Hughes, Mariano, Am. Mineral. 80 (1995) 21",
         cell=(6.8313, 7.0705, 6.5034, 90, 103.27, 90), sg="P 1 21/n 1",
         sites=[("La", "La", 0.2815, 0.1591, 0.1000), ("P", "P", 0.3047, 0.1635, 0.6122),
                ("O1", "O", 0.2503, 0.0061, 0.4441), ("O2", "O", 0.3813, 0.3314, 0.4976),
                ("O3", "O", 0.4742, 0.1054, 0.8034), ("O4", "O", 0.1274, 0.2164, 0.7110)],
         anions="O", cn={"La": 9, "P": 4}),
    dict(name="zircon ZrSiO4", src="Hazen, Finger, Am. Mineral. 64 (1979) 196",
         cell=(6.607, 6.607, 5.982, 90, 90, 90), sg="I 41/a m d:2",
         sites=[("Zr", "Zr", 0, 0.75, 0.125), ("Si", "Si", 0, 0.25, 0.375), ("O", "O", 0, 0.0661, 0.1953)],
         anions="O", cn={"Zr": 8, "Si": 4}),
    dict(name="spinel MgAl2O4", src="Yamanaka, Takeuchi, Z. Kristallogr. 165 (1983) 65",
         cell=(8.0833, 8.0833, 8.0833, 90, 90, 90), sg="F d -3 m:2",
         sites=[("Mg", "Mg", 0.125, 0.125, 0.125), ("Al", "Al", 0.5, 0.5, 0.5), ("O", "O", 0.2624, 0.2624, 0.2624)],
         anions="O", cn={"Mg": 4, "Al": 6}),
    dict(name="perovskite SrTiO3", src="Abramov et al., Acta Cryst. B51 (1995) 942",
         cell=(3.9050, 3.9050, 3.9050, 90, 90, 90), sg="P m -3 m",
         sites=[("Sr", "Sr", 0.5, 0.5, 0.5), ("Ti", "Ti", 0, 0, 0), ("O", "O", 0.5, 0, 0)],
         anions="O", cn={"Sr": 12, "Ti": 6}),
    dict(name="anglesite PbSO4", src="Miyake et al., Am. Mineral. 63 (1978) 506",
         cell=(8.482, 5.398, 6.959, 90, 90, 90), sg="P n m a",
         sites=[("Pb", "Pb", 0.1879, 0.25, 0.1672), ("S", "S", 0.0633, 0.25, 0.6842),
                ("O1", "O", 0.9083, 0.25, 0.5953), ("O2", "O", 0.1935, 0.25, 0.5433),
                ("O3", "O", 0.0811, 0.0272, 0.8086)], anions="O", cn={"Pb": 12, "S": 4}),
    dict(name="barite BaSO4", src="Jacobsen et al., Am. Mineral. 83 (1998) 1209",
         cell=(8.8842, 5.4559, 7.1569, 90, 90, 90), sg="P n m a",
         sites=[("Ba", "Ba", 0.18458, 0.25, 0.15838), ("S", "S", 0.06225, 0.25, 0.69139),
                ("O1", "O", 0.9076, 0.25, 0.5876), ("O2", "O", 0.1871, 0.25, 0.5453),
                ("O3", "O", 0.0811, 0.0314, 0.8140)], anions="O", cn={"Ba": 12, "S": 4}),
    # Hydroxides (H left out: hydrogen is not fitted).
    dict(name="brucite Mg(OH)2", src="Catti et al., Phys. Chem. Minerals 22 (1995) 200",
         cell=(3.1498, 3.1498, 4.7702, 90, 90, 120), sg="P -3 m 1",
         sites=[("Mg", "Mg", 0, 0, 0), ("O", "O", 1 / 3, 2 / 3, 0.2203)], anions="O", cn={"Mg": 6}),
    dict(name="portlandite Ca(OH)2", src="Desgranges et al., Acta Cryst. B49 (1993) 812",
         cell=(3.5918, 3.5918, 4.9063, 90, 90, 120), sg="P -3 m 1",
         sites=[("Ca", "Ca", 0, 0, 0), ("O", "O", 1 / 3, 2 / 3, 0.2341)], anions="O", cn={"Ca": 6}),
    dict(name="calcite CaCO3", src="Maslen, Streltsov, Streltsova, Acta Cryst. B51 (1995) 929",
         cell=(4.9896, 4.9896, 17.0610, 90, 90, 120), sg="R -3 c:H",
         sites=[("Ca", "Ca", 0, 0, 0), ("C", "C", 0, 0, 0.25), ("O", "O", 0.25706, 0, 0.25)],
         anions="O", cn={"Ca": 6, "C": 3}),
    dict(name="fluorite CaF2", src="Batchelder, Simmons, J. Chem. Phys. 41 (1964) 2324",
         cell=(5.4626, 5.4626, 5.4626, 90, 90, 90), sg="F m -3 m",
         sites=[("Ca", "Ca", 0, 0, 0), ("F", "F", 0.25, 0.25, 0.25)], anions="F", cn={"Ca": 8}),
    dict(name="halite NaCl", src="Barrett, Wallace, J. Am. Chem. Soc. 76 (1954) 366",
         cell=(5.6402, 5.6402, 5.6402, 90, 90, 90), sg="F m -3 m",
         sites=[("Na", "Na", 0, 0, 0), ("Cl", "Cl", 0.5, 0.5, 0.5)], anions="Cl", cn={"Na": 6}),
    dict(name="sylvite KCl", src="Barrett, Wallace, J. Am. Chem. Soc. 76 (1954) 366",
         cell=(6.2931, 6.2931, 6.2931, 90, 90, 90), sg="F m -3 m",
         sites=[("K", "K", 0, 0, 0), ("Cl", "Cl", 0.5, 0.5, 0.5)], anions="Cl", cn={"K": 6}),
    dict(name="caesium chloride CsCl", src="Wyckoff, Crystal Structures vol. 1 (1963), a 4.123 A",
         cell=(4.123, 4.123, 4.123, 90, 90, 90), sg="P m -3 m",
         sites=[("Cs", "Cs", 0, 0, 0), ("Cl", "Cl", 0.5, 0.5, 0.5)], anions="Cl", cn={"Cs": 8}),
    dict(name="sphalerite ZnS", src="Skinner, Am. Mineral. 46 (1961) 1399",
         cell=(5.4093, 5.4093, 5.4093, 90, 90, 90), sg="F -4 3 m",
         sites=[("Zn", "Zn", 0, 0, 0), ("S", "S", 0.25, 0.25, 0.25)], anions="S", cn={"Zn": 4}),
    dict(name="galena PbS", src="Noda et al., Acta Cryst. B39 (1983) 312",
         cell=(5.9362, 5.9362, 5.9362, 90, 90, 90), sg="F m -3 m",
         sites=[("Pb", "Pb", 0, 0, 0), ("S", "S", 0.5, 0.5, 0.5)], anions="S", cn={"Pb": 6}),
    dict(name="pyrite FeS2", src="Brostigen, Kjekshus, Acta Chem. Scand. 23 (1969) 2186",
         cell=(5.4166, 5.4166, 5.4166, 90, 90, 90), sg="P a -3",
         sites=[("Fe", "Fe", 0, 0, 0), ("S", "S", 0.38484, 0.38484, 0.38484)], anions="S", cn={"Fe": 6},
         anion_bonds=[("S", "S", 2.3)]),
]

# Molecules written from published gas-phase geometries (Cartesian, A):
# the organometallics.
def ferrocene():
    """Ferrocene, eclipsed D5h: Fe-C 2.064, C-C 1.440 A (Haaland, Nilsson,
    Acta Chem. Scand. 22 (1968) 2653)."""
    r = 1.440 / (2 * math.sin(math.pi / 5))
    h = math.sqrt(2.064 ** 2 - r ** 2)
    atoms = [("Fe", 0.0, 0.0, 0.0)]
    for z in (h, -h):
        for k in range(5):
            t = 2 * math.pi * k / 5
            atoms.append(("C", r * math.cos(t), r * math.sin(t), z))
    return atoms


def hexacarbonyl(metal, mc, co):
    atoms = [(metal, 0.0, 0.0, 0.0)]
    for axis in range(3):
        for s in (1, -1):
            for d, el in ((mc, "C"), (mc + co, "O")):
                p = [0.0, 0.0, 0.0]
                p[axis] = s * d
                atoms.append((el, *p))
    return atoms


def tetracarbonyl(metal, mc, co):
    atoms = [(metal, 0.0, 0.0, 0.0)]
    for v in ((1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)):
        u = np.array(v) / math.sqrt(3)
        for d, el in ((mc, "C"), (mc + co, "O")):
            atoms.append((el, *(u * d)))
    return atoms


def diatomic(el, d):
    return [(el, 0.0, 0.0, 0.0), (el, 0.0, 0.0, d)]


HH = "Huber, Herzberg, Constants of diatomic molecules (1979)"
MOLECULES_GAS = [
    ("fluorine F2", HH + ": r_e 1.4119 A", diatomic("F", 1.4119)),
    ("chlorine Cl2", HH + ": r_e 1.9879 A", diatomic("Cl", 1.9879)),
    ("bromine Br2", HH + ": r_e 2.2811 A", diatomic("Br", 2.2811)),
    ("iodine I2", HH + ": r_e 2.6663 A", diatomic("I", 2.6663)),
    ("oxygen O2", HH + ": r_e 1.2075 A", diatomic("O", 1.2075)),
    ("carbon dioxide", "Herzberg, Electronic spectra of polyatomic molecules (1966): C=O 1.1600 A",
     [("C", 0.0, 0.0, 0.0), ("O", 0.0, 0.0, 1.16), ("O", 0.0, 0.0, -1.16)]),
    ("formaldehyde (H left out)", "Takagi, Oka, J. Phys. Soc. Jpn. 18 (1963) 1174: C=O 1.2078 A",
     [("C", 0.0, 0.0, 0.0), ("O", 0.0, 0.0, 1.2078)]),
    ("ferrocene Fe(C5H5)2", "Haaland, Nilsson, Acta Chem. Scand. 22 (1968) 2653", ferrocene()),
    ("chromium hexacarbonyl", "Jost et al., J. Mol. Struct. 21 (1974) 143: Cr-C 1.918, C-O 1.141 A",
     hexacarbonyl("Cr", 1.918, 1.141)),
    ("nickel tetracarbonyl", "Hedberg et al., J. Chem. Phys. 70 (1979) 3530: Ni-C 1.838, C-O 1.141 A",
     tetracarbonyl("Ni", 1.838, 1.141)),
]


ELEMENT_WORDS = {gemmi.Element(z).name.lower() for z in range(1, 99)}


def read_fixture_crystal(path):
    """cell / spacegroup / atoms lines of the cluster fixtures."""
    cell, sg, atoms = None, None, []
    with open(path) as f:
        for line in f:
            t = line.split()
            if not t or t[0].startswith("#"):
                continue
            if t[0] == "cell":
                cell = tuple(float(v) for v in t[1:7])
            elif t[0] == "spacegroup":
                sg = " ".join(t[1:])
            elif t[0] == "atom" or (len(t) == 4 and t[0] in ELEMENT_WORDS):
                k = 1 if t[0] == "atom" else 0
                try:
                    x, y, z = (float(v) for v in t[k + 1:k + 4])
                except ValueError:
                    continue
                atoms.append((t[k].capitalize(), x, y, z))
            elif t[0] == "reflections":
                break
    return cell, sg, atoms


def read_pdb_molecule(path):
    atoms = []
    with open(path) as f:
        for line in f:
            if line.startswith(("ATOM", "HETATM")):
                el = line[76:78].strip() or line[12:14].strip()
                el = el.rstrip("+-0123456789").capitalize()
                atoms.append((el, float(line[30:38]), float(line[38:46]), float(line[46:54])))
    return atoms


def covalent(el):
    return round(gemmi.Element(el).covalent_r, 2)


# ---------------------------------------------------------------- contacts

def expand(cell, sg, sites):
    """Every atom of the unit cell: list of (site index, fractional xyz)."""
    group = gemmi.SpaceGroup(sg) if isinstance(sg, str) else sg
    ops = group.operations()
    out = []
    for i, s in enumerate(sites):
        seen = []
        for op in ops:
            p = np.array(op.apply_to_xyz([s[2], s[3], s[4]])) % 1.0
            if all(np.abs((p - q + 0.5) % 1.0 - 0.5).max() > 1e-4 for q in seen):
                seen.append(p)
        out += [(i, p) for p in seen]
    return out


def crystal_contacts(cell_par, sg, sites, dmax, vectors=False):
    """Per site of the asymmetric unit, the sorted (distance, other site),
    with the Cartesian vector to the other atom when `vectors`."""
    cell = gemmi.UnitCell(*cell_par)
    orth = np.array(cell.orthogonalization_matrix.tolist())
    atoms = expand(cell, sg, sites)
    idx = np.array([a[0] for a in atoms])
    frac = np.array([a[1] for a in atoms])
    n = [int(math.ceil(dmax / l)) + 1 for l in (cell_par[0], cell_par[1], cell_par[2])]
    shifts = np.array([(i, j, k) for i in range(-n[0], n[0] + 1) for j in range(-n[1], n[1] + 1)
                       for k in range(-n[2], n[2] + 1)], dtype=float)
    out = []
    for i, s in enumerate(sites):
        p = np.array(s[2:5])
        d = (frac[None, :, :] + shifts[:, None, :] - p[None, None, :]).reshape(-1, 3) @ orth.T
        r = np.sqrt((d * d).sum(axis=1))
        j = np.tile(idx, len(shifts))
        keep = (r > 0.05) & (r <= dmax)
        if vectors:
            out.append(sorted(zip(np.round(r[keep], 4), j[keep], map(tuple, d[keep])), key=lambda t: (t[0], t[1])))
        else:
            out.append(sorted(zip(np.round(r[keep], 4), j[keep])))
    return out


def angle(u, v):
    u, v = np.array(u), np.array(v)
    return math.degrees(math.acos(max(-1.0, min(1.0, float(u @ v / (np.linalg.norm(u) * np.linalg.norm(v)))))))


def shell_bonds(shell):
    """Splits a coordination shell (distance, site, vector; by distance)
    into the bonds and the contacts the angle limit rejects: a contact that
    makes an angle below MIN_ANGLE with a shorter bond, or with another
    contact at its own distance, cannot be a bond with it (cluster
    recognition then drops one of the two peaks from the fragment); the
    radii must keep it out of the bond range."""
    bonds, rejected = [], []
    k = 0
    while k < len(shell):
        group = [c for c in shell[k:] if c[0] - shell[k][0] < 1e-3]
        k += len(group)
        clash = any(angle(c[2], b[2]) < MIN_ANGLE for c in group for b in bonds)
        clash = clash or any(angle(a[2], b[2]) < MIN_ANGLE for a in group for b in group if a is not b)
        (rejected if clash else bonds).extend(group)
    return bonds, rejected


class Case:
    """One contact: element pair, distance, whether it is a bond, where."""
    def __init__(self, a, b, d, bond, where, strict=False, kind="bond"):
        self.a, self.b, self.d, self.bond, self.where, self.kind = a, b, d, bond, where, kind
        # Molecules' bonds keep the whole margin: a map peak of an organic
        # structure lies up to about 0.1 A from its atom.
        self.strict = strict


def ionic_cases(entry, report):
    sites = entry["sites"]
    anions = set(entry["anions"].split())
    with_vectors = crystal_contacts(entry["cell"], entry["sg"], sites, CONTACT_MAX, vectors=True)
    contacts = [[(d, j) for d, j, _v in c] for c in with_vectors]
    cases = []
    for i, s in enumerate(sites):
        el = s[1]
        if el in anions:
            continue
        cn = entry["cn"][el]
        shell = [c for c in with_vectors[i] if sites[c[1]][1] in anions]
        first, rest = shell[:cn], shell[cn:]
        gap = rest[0][0] / first[-1][0] if rest else float("inf")
        bonds, rejected = shell_bonds(first)
        line = (f"  {entry['name']:24s} {s[0]:4s} CN {cn:2d}: {first[0][0]:.3f}-{first[-1][0]:.3f} A, "
                f"next anion {rest[0][0] if rest else 0:.3f} A (x{gap:.2f})")
        if rejected:
            line += "; angle below %g deg: %s" % (MIN_ANGLE, " ".join(sorted({f"{d:.3f}" for d, _j, _v in rejected})))
        report.append(line)
        for d, j in sorted({(d, j) for d, j, _v in bonds}):
            cases.append(Case(el, sites[j][1], d, True, f"{entry['name']}: {s[0]}-{sites[j][0]}"))
        for d, j in sorted({(d, j) for d, j, _v in rejected}):
            cases.append(Case(el, sites[j][1], d, False, f"{entry['name']}: {s[0]}..{sites[j][0]} (angle)",
                              kind="angle"))
    # Cation-cation and anion-anion contacts, each pair of sites once per distance.
    named = {(a, b): dm for a, b, dm in entry.get("anion_bonds", [])}
    for i, s in enumerate(sites):
        for d, j in sorted(set(contacts[i])):
            o = sites[j]
            if j < i or (s[1] in anions) != (o[1] in anions):
                continue
            key = (s[1], o[1])
            if key in named and d <= named[key]:
                cases.append(Case(s[1], o[1], d, True, f"{entry['name']}: {s[0]}-{o[0]}"))
            else:
                kind = "anion-anion" if s[1] in anions else "cation-cation"
                cases.append(Case(s[1], o[1], d, False, f"{entry['name']}: {s[0]}...{o[0]}", kind=kind))
    return cases


def molecular_bonds(atoms, name):
    """Bonds of a molecule: d <= 1.15 (ra + rb), covalent radii; bonds
    alike by symmetry (same elements, same distance to 0.001 A) once."""
    cases, seen = [], set()
    xyz = np.array([a[1:4] for a in atoms], dtype=float)
    for i in range(len(atoms)):
        for j in range(i + 1, len(atoms)):
            a, b = atoms[i][0], atoms[j][0]
            if "H" in (a, b):
                continue
            d = float(np.linalg.norm(xyz[i] - xyz[j]))
            key = (min(a, b), max(a, b), round(d, 3))
            if d <= 1.15 * (covalent(a) + covalent(b)) and key not in seen:
                seen.add(key)
                cases.append(Case(a, b, round(d, 4), True, f"{name}: {a}{i + 1}-{b}{j + 1}", strict=True))
    return cases


def crystal_molecule_bonds(cell_par, sg, atoms, name):
    """Bonds of the molecules of a crystal fixture, over symmetry images."""
    sites = [(f"{a[0]}{i + 1}", a[0], a[1], a[2], a[3]) for i, a in enumerate(atoms)]
    contacts = crystal_contacts(cell_par, sg, sites, 2.2)
    cases = []
    for i, s in enumerate(sites):
        for d, j in contacts[i]:
            if j < i:
                continue
            a, b = s[1], sites[j][1]
            if d <= 1.15 * (covalent(a) + covalent(b)):
                cases.append(Case(a, b, d, True, f"{name}: {s[0]}-{sites[j][0]}", strict=True))
    return cases


def reference_cases(report):
    cases = []
    for e in IONIC:
        cases += ionic_cases(e, report)
    for name, src, atoms in MOLECULES_GAS:
        cases += molecular_bonds(atoms, name)
    for fixture, name in (("f0_paracetamol.txt", "paracetamol (COD 7103910)"),
                          ("f2_naphthalene.txt", "naphthalene skeleton")):
        cell, sg, atoms = read_fixture_crystal(os.path.join(FIXTURES, fixture))
        cases += crystal_molecule_bonds(cell, gemmi.find_spacegroup_by_name(sg), atoms, name)
    # Ca2AlNbO6 (COD 2100513, Acta Cryst. B62 (2006) 384): an ionic solid.
    cell, sg, atoms = read_fixture_crystal(os.path.join(FIXTURES, "f1_ca2alnbo6.txt"))
    sites = [(f"{a[0]}{i + 1}", a[0], a[1], a[2], a[3]) for i, a in enumerate(atoms)]
    cases += ionic_cases(dict(name="Ca2AlNbO6", cell=cell, sg=gemmi.find_spacegroup_by_name(sg), sites=sites,
                              anions="O", cn={"Ca": 8, "Al": 6, "Nb": 6}), report)
    # The radii depend on every structure: without cimetidine's molecule
    # the file could not be made again as it is.
    if not os.path.exists(CIMETIDINE):
        raise SystemExit(f"{os.path.normpath(CIMETIDINE)} is needed (../shared beside the source tree)")
    cases += molecular_bonds(read_pdb_molecule(CIMETIDINE), "cimetidine")
    return cases


# ------------------------------------------------------------ the rule, fit

def in_range(d, ra, rb):
    s = ra + rb
    return max(0.8 * s, 0.8) <= d <= 1.2 * s


def score(cases, radii):
    bonds = [c for c in cases if c.bond]
    ok = sum(in_range(c.d, radii[c.a], radii[c.b]) for c in bonds)
    false = [c for c in cases if not c.bond and in_range(c.d, radii[c.a], radii[c.b])]
    return ok, len(bonds), false


def fit(cases):
    """Mixed-integer programme (scipy's HiGHS): one binary per contact that
    may stay wrong (cost WRONG), a slack per contact for the part of the
    margin it cannot keep (cost SLACK per A), and |r - r_covalent| per
    element (cost WEIGHT[element], 1 unless named)."""
    from scipy.optimize import Bounds, LinearConstraint, milp
    els = sorted({c.a for c in cases} | {c.b for c in cases})
    free = [e for e in els if e not in KEEP]
    col = {e: i for i, e in enumerate(free)}
    ne, nc = len(free), len(cases)
    n = 2 * ne + 2 * nc  # radii, |r - r_cov|, slacks, binaries
    rows, upper = [], []

    def add(c, k, sign, bound, margin_row):
        # sign * (ra + rb) <= bound (+ slack when a margin row) (+ BIG when allowed wrong)
        row = np.zeros(n)
        for e in (c.a, c.b):
            if e in col:
                row[col[e]] += sign
            else:
                bound -= sign * covalent(e)
        if margin_row:
            row[2 * ne + k] = -1.0
        row[2 * ne + nc + k] = -BIG
        rows.append(row)
        upper.append(bound)

    for k, c in enumerate(cases):
        safe = (MARGIN, LOW_MARGIN) if c.strict else (SAFE, SAFE)
        if c.bond:
            for m, margin_row in ((safe[0], False), (MARGIN, True)):
                add(c, k, -1.0, -c.d * (1 + m) / 1.2, margin_row)      # 1.2 s >= d (1 + m)
            for m, margin_row in ((safe[1], False), (LOW_MARGIN if c.strict else ION_LOW_MARGIN, True)):
                add(c, k, 1.0, c.d / (0.8 * (1 + m)), margin_row)      # 0.8 s (1 + m) <= d
        else:
            for m, margin_row in ((SAFE, False), (MARGIN, True)):
                add(c, k, 1.0, c.d / (1.2 * (1 + m)), margin_row)      # 1.2 s (1 + m) <= d
    for e, i in col.items():
        for sgn in (1.0, -1.0):
            row = np.zeros(n)
            row[i] = sgn
            row[ne + i] = -1.0
            rows.append(row)
            upper.append(sgn * covalent(e))
    cost = np.concatenate([np.zeros(ne), [WEIGHT.get(e, 1.0) for e in free],
                           np.full(nc, SLACK), np.full(nc, WRONG)])
    lo = np.concatenate([np.full(ne, 0.3), np.zeros(ne + 2 * nc)])
    hi = np.concatenate([np.full(ne, 3.0), np.full(ne + nc, np.inf), np.ones(nc)])
    integrality = np.concatenate([np.zeros(2 * ne + nc), np.ones(nc)])
    res = milp(cost, constraints=LinearConstraint(np.array(rows), -np.inf, np.array(upper)),
               integrality=integrality, bounds=Bounds(lo, hi), options={"time_limit": 120})
    assert res.x is not None, res.message
    radii = {e: covalent(e) for e in els}
    for e, i in col.items():
        radii[e] = round(float(res.x[i]), 2)
    return radii


def bond_radii(report=None):
    """Radius per element symbol (gemmi's spelling) for Z = 1 ... 98: the
    fitted radii, the scaled covalent radii of the other metals, the
    covalent radii of the other non-metals."""
    rep = [] if report is None else report
    cases = reference_cases(rep)
    fitted = fit(cases)
    ratios = sorted(fitted[e] / covalent(e) for e in fitted if e not in NONMETALS)
    scale = ratios[len(ratios) // 2] if len(ratios) % 2 else 0.5 * (ratios[len(ratios) // 2 - 1] + ratios[len(ratios) // 2])
    out = {}
    for z in range(1, 99):
        e = gemmi.Element(z).name
        if e in fitted:
            out[e] = fitted[e]
        elif e in NONMETALS:
            out[e] = covalent(e)
        else:
            out[e] = round(covalent(e) * scale, 2)
    rep.append(f"  other metals: covalent radius x {scale:.3f} (median of the fitted metals)")
    return out, cases, fitted


def table(cases, radii, title):
    ok, nb, false = score(cases, radii)
    cation = [c for c in false if c.kind == "cation-cation"]
    anion = [c for c in false if c.kind == "anion-anion"]
    print(f"{title}: true bonds classified as bonds {ok}/{nb} ({100.0 * ok / nb:.1f} %), "
          f"false cation-cation bonds {len(cation)}, false anion-anion bonds {len(anion)}, "
          f"bonds the angle limit rejects {len(false) - len(cation) - len(anion)}")
    return ok, nb, false


def main():
    report = []
    radii, cases, fitted = bond_radii(report)
    before = {e: covalent(e) for e in radii}
    print("Reference set: %d structures (%d ionic solids, %d molecules); contacts counted once per pair of"
          " sites and distance" % (len(IONIC) + len(MOLECULES_GAS) + 4, len(IONIC) + 1, len(MOLECULES_GAS) + 3))
    print("Coordination shells of the ionic solids:")
    print("\n".join(report))
    print()
    for title, r in (("before (covalent radii)", before), ("after (fitted radii)", radii)):
        ok, nb, false = table(cases, r, title)
        for c in false:
            print(f"    false bond {c.where} {c.d:.3f} A (range {max(0.8 * (r[c.a] + r[c.b]), 0.8):.2f}-"
                  f"{1.2 * (r[c.a] + r[c.b]):.2f})")
        missed = [c for c in cases if c.bond and not in_range(c.d, r[c.a], r[c.b])]
        for c in missed:
            print(f"    bond missed {c.where} {c.d:.3f} A (range {max(0.8 * (r[c.a] + r[c.b]), 0.8):.2f}-"
                  f"{1.2 * (r[c.a] + r[c.b]):.2f})")
    print()
    print("element  covalent  fitted")
    for e in sorted(fitted, key=lambda e: gemmi.Element(e).atomic_number):
        print(f"  {e:3s}    {covalent(e):5.2f}   {fitted[e]:5.2f}")


if __name__ == "__main__":
    main()
