#!/usr/bin/python3
"""The reference cimetidine molecule of the Z-matrix stage's real-data test.

The data folder has no crystal coordinates of cimetidine, so the reference
is the program's own %fourier solution on the measured pattern: this script
runs the built program on the Fourier road (%data, %extraction, %normal,
%invariants, %phase, %fourier with the cimetidine lines), reads the atoms
and peaks of the final interpretation's OUTPUT SECTION, and matches their
bond graph (1.1-1.95 A over the P 21/a operators and cell translations) to
the 17 non-H atoms of ../shared/data/real/cimetidine/cimetidine.fhz (its
bonds: those within 1.95 A of its Cartesian model, the Z-matrix tree and
the ring closure).  Each atom gets the label of its Z-matrix atom (C1, N2,
... C17) and the image that joins it to the molecule, walking the bonds
from S10.  Regenerate whenever the Fourier road changes.

Writes dspace/search/tests/fixtures/cimetidine_reference.txt:
    label x y z            (fractional, one molecule)
and, as comments, the IUPAC torsions C9-C8-N7-C3 and C8-N7-C3-N2 and the
bond lengths of the molecule.

Run: /usr/bin/python3 tools/oracles/cimetidine_reference_molecule.py [build folder]
"""
import math
import os
import re
import subprocess
import sys
import tempfile

import gemmi
import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DATA = os.path.join(ROOT, "..", "shared", "data", "real", "cimetidine")
OUT = os.path.join(ROOT, "dspace", "search", "tests", "fixtures", "cimetidine_reference.txt")
CELL = (10.394, 18.819, 6.825, 90.0, 106.44, 90.0)
JOB = """%job cimetidine reference
%structure cimetidine
%nowindow
%data
cell 10.394 18.819 6.825 90 106.44 90
spac p 21/a
cont c 40 n 24 s 4 h 64
wave 1.52904
rang 8.01 84.99 0.01
jump
patt {pattern}
%extraction
%normal
%invariants
%phase
%fourier
%end
"""


def read_zmatrix(path):
    """Labels and Cartesian positions of the Z-matrix file."""
    lines = open(path).read().split("\n")
    n = int(lines[1])
    labels, pos = [], []
    for i in range(n):
        w = lines[2 + i].split()
        labels.append("%s%d" % (w[0], i + 1))
        if i == 0:
            pos.append(np.zeros(3))
        elif i == 1:
            pos.append(np.array([float(w[2]), 0.0, 0.0]))
        else:
            a, d, b, ang = int(w[1]) - 1, float(w[2]), int(w[3]) - 1, math.radians(float(w[4]))
            c = int(w[5]) - 1 if i > 2 else None
            tor = math.radians(float(w[6])) if i > 2 else 0.0
            pa, pb = pos[a], pos[b]
            pc = pos[c] if c is not None else pb + np.array([0.0, 1.0, 0.0])
            bc = pa - pb
            bc /= np.linalg.norm(bc)
            nrm = np.cross(pb - pc, bc)
            nrm /= np.linalg.norm(nrm)
            m = np.array([bc, np.cross(nrm, bc), nrm]).T
            dv = np.array([-d * math.cos(ang), d * math.sin(ang) * math.cos(tor), d * math.sin(ang) * math.sin(tor)])
            pos.append(pa + m @ dv)
    return labels, pos


def final_atoms(listing):
    lines = listing.split("\n")
    start = next(i for i, l in enumerate(lines) if "Final interpretation" in l)
    sec = next(i for i in range(start, len(lines)) if "OUTPUT SECTION" in lines[i])
    rows = []
    pat = re.compile(r"^\s*(\d+)\)\s+(\S+)\s+(-?\d+)\s+(-?\d+\.\d+)\s+(-?\d+\.\d+)\s+(-?\d+\.\d+)")
    for l in lines[sec:]:
        m = pat.match(l)
        if m:
            rows.append((m.group(2), np.array([float(m.group(4)), float(m.group(5)), float(m.group(6))])))
        elif rows and l.strip().startswith("*"):
            break
    return rows


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    program = os.path.join(build, "pulvixan")
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "job.pvx"), "w") as f:
            f.write(JOB.format(pattern=os.path.realpath(os.path.join(DATA, "cimetidine-xray.dat"))))
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        subprocess.run([program, "job.pvx"], cwd=tmp, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        listing = open(os.path.join(tmp, "job.out")).read()
    atoms = final_atoms(listing)
    cell = gemmi.UnitCell(*CELL)
    ops = list(gemmi.SpaceGroup("P 1 21/a 1").operations())

    def images(x):
        for op in ops:
            y = np.array(op.apply_to_xyz(list(x)))
            yield y

    def nearest(x, ref):
        """The image of x nearest ref and its distance."""
        best, at = 1e9, None
        for y in images(x):
            d = y - ref
            shift = np.round(d)
            y2 = y - shift
            dist = cell.orthogonalize(gemmi.Fractional(*(y2 - ref))).length()
            if dist < best:
                best, at = dist, y2
        return best, at

    n = len(atoms)
    dist = np.zeros((n, n))
    for i in range(n):
        for j in range(n):
            if i != j:
                dist[i, j] = nearest(atoms[j][1], atoms[i][1])[0]
    graph = [[j for j in range(n) if i != j and 1.1 < dist[i, j] < 1.95] for i in range(n)]

    labels, cart = read_zmatrix(os.path.join(DATA, "cimetidine.fhz"))
    ns = len(labels)
    skel = [[j for j in range(ns) if j != i and np.linalg.norm(cart[i] - cart[j]) < 1.95] for i in range(ns)]
    assert sum(len(v) for v in skel) // 2 == 17, "the reference bonds are not those of cimetidine"

    # Map every skeleton atom to a listed atom: backtracking along a
    # breadth-first order of the skeleton from S10.
    root = labels.index("S10")
    order, parent = [root], {root: None}
    for a in order:
        for b in skel[a]:
            if b not in parent:
                parent[b] = a
                order.append(b)
    best = {}

    def grow(q, mapping, used):
        nonlocal best
        if len(mapping) > len(best):
            best = dict(mapping)
        if q == len(order) or len(best) == ns:
            return
        a = order[q]
        pa = parent[a]
        cands = range(n) if pa is None else graph[mapping[pa]]
        for c in cands:
            if c in used:
                continue
            if pa is None and not atoms[c][0].startswith("S"):
                continue
            if any(b in mapping and mapping[b] not in graph[c] for b in skel[a]):
                continue
            mapping[a] = c
            used.add(c)
            grow(q + 1, mapping, used)
            del mapping[a]
            used.discard(c)
            if len(best) == ns:
                return

    grow(0, {}, set())
    if len(best) != ns:
        sys.exit("only %d of the %d atoms of the skeleton matched" % (len(best), ns))
    # One molecule: each atom as the image nearest its parent.
    pos = {root: atoms[best[root]][1]}
    for a in order[1:]:
        pos[a] = nearest(atoms[best[a]][1], pos[parent[a]])[1]
    orth = np.array(cell.orthogonalization_matrix.tolist())
    xyz = {labels[a]: orth @ pos[a] for a in pos}

    def torsion(a, b, c, d):
        return math.degrees(gemmi.calculate_dihedral(*[gemmi.Position(*xyz[k]) for k in (a, b, c, d)]))

    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as out:
        out.write("# generated by tools/oracles/cimetidine_reference_molecule.py: the program's %fourier solution\n")
        out.write("# of the measured pattern, matched to cimetidine.fhz (labels of its Z-matrix atoms)\n")
        out.write("# IUPAC torsions: C9-C8-N7-C3 %.1f, C8-N7-C3-N2 %.1f\n" %
                  (torsion("C9", "C8", "N7", "C3"), torsion("C8", "N7", "C3", "N2")))
        bonds = []
        for a in range(ns):
            for b in skel[a]:
                if b > a:
                    bonds.append("%s-%s %.3f" % (labels[a], labels[b], np.linalg.norm(xyz[labels[a]] - xyz[labels[b]])))
        out.write("# bonds: %s\n" % ", ".join(bonds))
        for a in range(ns):
            p = pos[a]
            out.write("%-4s %9.5f %9.5f %9.5f\n" % (labels[a], p[0], p[1], p[2]))


if __name__ == "__main__":
    main()
