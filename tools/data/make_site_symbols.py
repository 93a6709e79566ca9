#!/usr/bin/python3
"""Writes fourier/site_symbol_table.inc (the key table of the site-symmetry
symbols), tools/data/site_symbol_exceptions.txt and the sweep fixture
fourier/tests/data/site_symbol_sweep.txt.

For every setting of space_group_settings.py that the data base holds, and
the seven R groups on rhombohedral axes ("r 3 2:r"): the program's own
operators (build/store/space_group_operators) make a cctbx group; each
Wyckoff position of cctbx's table for that group gives a representative
point (its special operator applied to a generic point), and every point
of that point's orbit is swept (the restriction pattern, hence the key,
depends on which image of the axis or plane holds the atom: quartz's Si
at (x, x, 0) of P 32 2 1 is the same 3a site as (x, 0, 2/3)); the program's
speclib gives each point's restriction codes and key
(build/fourier/site_codes); spglib's site_symmetry_symbols, for a crystal
of that point's orbit plus a generic orbit that pins the symmetry, gives
the symbol, turned back to the setting's own axes where spglib standardised
them by a permutation (orthorhombic settings).  The symbol is matched to the program's table of 85 symbols
(a monoclinic element is put in the place of its unique axis: "2.." for
a 2-fold along a).  A key that two symbols
share is written negative (the lookup then takes the fallback table), and
positions whose symbol is not among the 85 or whose key is shared go to the
exceptions file with the reason.

Run (after a build):  /usr/bin/python3 tools/data/make_site_symbols.py
"""
import os
import re
import subprocess
import sys
from fractions import Fraction

import numpy as np
import spglib
from cctbx import sgtbx

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
BUILD = os.path.join(ROOT, "build")
sys.path.insert(0, HERE)
from space_group_settings import settings  # noqa: E402

SYMBOLS = ["", "h.y.s.", "1", "-1", "2..", ".2.", "..2", "..2", "..2", "..2", "..2",
           "m 011", "m 101", "m -101", "m 01-1", "m..", ".m.", "..m", "2/m..", ".2/m.", "..2/m", "222",
           "222.", "222..", "2mm", "m2m", "mm2", "mmm", "2.mm", "2.22", "m.2m", "m.m2", "m.mm",
           "4..", "-4..", "422", "42.2", "4m2", "-42m", "-4m2", "4m.m", "-42.m", "-4m.2", "4/m..",
           "4/mmm", "4/mm.m", "3..", "-3..", ".3.", "32.", "3.2", ".32", "3m.", ".3m", ".-3m",
           "-3m.", "-3.m", ".-3m", "m-3.", "m-3m", "6..", "-6..", "6mm", "-6m2", "6/m..", "622",
           "6/mmm", "23.", "-43m", "432", "mmm.", "2mm.", "m2m.", ".-3.", "32", "3.", ".2",
           "4mm", "3.m", "-3m", "3m", "mm2..", "mmm..", ".m", ".2/m", "-3."]

# Cells large enough, and generic coordinates (odd 48ths) far enough from
# every special element, that speclib's 0.6 A merge never joins a generic
# point, or any image of a special point, with another image (a 48th of
# 48 A is 1 A).
CELLS = {"triclinic": (48, 60, 78, 80, 85, 95), "monoclinic": (48, 60, 78, 90, 105, 90),
         "orthorhombic": (48, 60, 78, 90, 90, 90), "tetragonal": (60, 60, 78, 90, 90, 90),
         "trigonal": (60, 60, 78, 90, 90, 120), "hexagonal": (60, 60, 78, 90, 90, 120),
         "cubic": (60, 60, 60, 90, 90, 90), "rhombohedral": (54, 54, 54, 75, 75, 75)}
RHOMBOHEDRAL = ["r 3:r", "r -3:r", "r 3 2:r", "r 3 m:r", "r 3 c:r", "r -3 m:r", "r -3 c:r"]
TOKEN = re.compile(r"-?[0-9]/m|-?[0-9]|m|\.")
GENERIC = (7 / 48, 3 / 48, 19 / 48)
PIN = (11 / 48, 17 / 48, 5 / 48)
CENTRING = {"p": [], "a": ["0,1/2,1/2"], "b": ["1/2,0,1/2"], "c": ["1/2,1/2,0"], "i": ["1/2,1/2,1/2"],
            "f": ["0,1/2,1/2", "1/2,0,1/2", "1/2,1/2,0"], "r": ["2/3,1/3,1/3", "1/3,2/3,2/3"]}


def lattice_matrix(a, b, c, al, be, ga):
    al, be, ga = np.radians([al, be, ga])
    ax = [a, 0, 0]
    bx = [b * np.cos(ga), b * np.sin(ga), 0]
    cx = c * np.cos(be)
    cy = c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    cz = np.sqrt(c * c - cx * cx - cy * cy)
    return np.array([ax, bx, [cx, cy, cz]])


def program_group(symbol):
    p = subprocess.run([os.path.join(BUILD, "store", "space_group_operators"), "/dev/stdout"],
                       input=symbol + "\n", capture_output=True, text=True)
    for line in p.stdout.splitlines():
        f = line.split("|")
        if len(f) == 4 and f[0] == symbol and f[1] == "0":
            g = sgtbx.space_group()
            for op in f[3].split(";"):
                g.expand_smx(sgtbx.rt_mx(op))
            for t in CENTRING[f[2]]:
                g.expand_ltr(sgtbx.tr_vec(sgtbx.rt_mx(t).t().num(), sgtbx.rt_mx(t).t().den()) if False else
                             sgtbx.rt_mx("x+%s,y+%s,z+%s" % tuple(t.split(","))).t())
            return g
    return None


def orbit(g, xyz):
    pts = []
    for op in g.all_ops():
        p = np.array(op * xyz) % 1.0
        if not any(np.allclose((p - q + 0.5) % 1.0 - 0.5, 0, atol=1e-6) for q in pts):
            pts.append(p)
    return pts


def reorient(sym, ds, system):
    """spglib's oriented symbol refers to its standardised axes; an
    orthorhombic setting that is a permutation of them gets the tokens of
    its own axes.  None when the transformation is no signed permutation."""
    P = np.rint(np.array(ds['transformation_matrix'])).astype(int)
    if system != "orthorhombic" or np.array_equal(P, np.eye(3, dtype=int)):
        return sym
    tokens = TOKEN.findall(sym)
    if "".join(tokens) != sym or len(tokens) != 3:
        return sym if sym in ("1", "-1") else None
    if not np.allclose(np.abs(ds['transformation_matrix']), np.abs(P), atol=1e-6) or \
            sorted(np.abs(P).sum(axis=0)) != [1, 1, 1] or sorted(np.abs(P).sum(axis=1)) != [1, 1, 1]:
        return None
    out = [None] * 3
    for i in range(3):
        for j in range(3):
            if P[i][j] != 0:
                out[j] = tokens[i]
    return "".join(out)


def match(sym, system):
    if sym in SYMBOLS:
        return SYMBOLS.index(sym)
    if system == "monoclinic":
        for cand in ("." + sym + ".",):
            if cand in SYMBOLS:
                return SYMBOLS.index(cand)
        for i, s in enumerate(SYMBOLS):
            if i > 1 and s.replace(".", "") == sym.replace(".", ""):
                return i
    return 0


def main():
    rows = []  # (symbol, cell, point, system)
    groups = [(name, s.crystal_system_str()) for name, s, _ in settings()]
    groups += [(name, "rhombohedral") for name in RHOMBOHEDRAL]
    n_settings = 0
    for name, system in groups:
        g = program_group(name)
        if g is None:
            continue
        n_settings += 1
        cell = CELLS[system]
        if system == "monoclinic":
            # The oblique angle between the two axes normal to the unique one.
            axis = [abs(v) for v in next(op.r().info().ev() for op in g.smx() if abs(op.r().info().type()) == 2)]
            unique = axis.index(1)
            cell = {0: (48, 60, 78, 105, 90, 90), 1: cell, 2: (48, 60, 78, 90, 90, 105)}[unique]
        else:
            unique = None
        table = sgtbx.space_group_info(group=g).wyckoff_table()
        for i in range(table.size()):
            pos = table.position(i)
            pt = pos.special_op() * GENERIC
            # Every image of a special point (one for the general position).
            pts = orbit(g, pt) if pos.multiplicity() < g.order_z() else [np.array(pt)]
            for k, q in enumerate(pts):
                rows.append((name, cell, tuple(float(v) for v in q), system, pos.letter(), g, k, unique))
    inp = "".join("%s|%s|%.6f %.6f %.6f\n" % (r[0], " ".join(map(str, r[1])), *r[2]) for r in rows)
    out = subprocess.run([os.path.join(BUILD, "fourier", "site_codes")], input=inp, capture_output=True,
                         text=True).stdout.splitlines()
    out = [o for o in out if o.count("|") >= 9]
    assert len(out) == len(rows), (len(out), len(rows))
    by_key = {}
    sweep = []
    exceptions = []
    seen = set()
    sym = None
    for r, o in zip(rows, out):
        f = o.split("|")
        key, fallback = int(f[4]), int(f[5])
        name, cell, pt, system, letter, g, k, unique = r
        if k == 0:
            # One spglib symbol per Wyckoff position: its images share it.
            lat = lattice_matrix(*cell)
            special = orbit(g, pt)
            generic = orbit(g, PIN)
            ds = spglib.get_symmetry_dataset((lat, special + generic, [1] * len(special) + [2] * len(generic)),
                                             symprec=1e-4)
            sym = reorient(ds['site_symmetry_symbols'][0], ds, system)
            if sym is None:
                sym = ds['site_symmetry_symbols'][0] + "(std)"
            elif unique is not None and sym.strip(".") in ("2", "m", "2/m"):
                # Monoclinic: the element along the unique axis, in its place.
                sym = ["%s..", ".%s.", "..%s"][unique] % sym.strip(".")
        if k == 0:
            order = f[2].split()[-1]
        elif f[2].split()[-1] != order:
            # An image that speclib merged with another one: an artefact
            # of the cell, not a pattern of the position.
            exceptions.append("%s %s %s: image with site order %s, the position has %s; left out" %
                              (name, letter, pt, f[2].split()[-1], order))
            continue
        # The images of a position with the same codes add nothing.
        if (name, letter, f[2]) in seen:
            continue
        seen.add((name, letter, f[2]))
        n = match(sym, "monoclinic" if system == "monoclinic" else system)
        if int(f[6]) == 0 or int(f[7]) == 0:
            sweep.append((name, cell, pt, sym, 0, key, fallback, letter))
            exceptions.append("%s %s %s: spglib symbol %s, restriction pattern in no table (i1 %s, i2 %s)" %
                              (name, letter, pt, sym, f[6], f[7]))
            continue
        sweep.append((name, cell, pt, sym, n, key, fallback, letter))
        if n == 0:
            exceptions.append("%s %s %s: spglib symbol %s is not among the 85" % (name, letter, pt, sym))
            continue
        by_key.setdefault(key, {}).setdefault(n, []).append((name, letter, fallback))
    entries = []
    shared = set()
    for key, syms in sorted(by_key.items()):
        if len(syms) == 1:
            entries.append((key, next(iter(syms))))
        else:
            shared.add(key)
            entries.append((-key, sorted(syms)[0]))
            for n, where in syms.items():
                for name, letter, fb in where:
                    exceptions.append("%s %s: key %d shared by %s; the fallback key %d decides" %
                                      (name, letter, key, " ".join(SYMBOLS[m] for m in sorted(syms)), fb))
    with open(os.path.join(ROOT, "fourier", "site_symbol_table.inc"), "w") as fo:
        fo.write("// Generated by tools/data/make_site_symbols.py: |key| -> symbol number;\n")
        fo.write("// a negative key sends the lookup to the fallback table.\n")
        for k, n in entries:
            fo.write("{%d, %d},  // %s\n" % (k, n, SYMBOLS[n]))
    with open(os.path.join(HERE, "site_symbol_exceptions.txt"), "w") as fo:
        fo.write("# Wyckoff positions the site-symbol table does not name by its key alone\n")
        fo.write("# (tools/data/make_site_symbols.py).  %d lines.\n" % len(exceptions))
        for e in exceptions:
            fo.write(e + "\n")
    os.makedirs(os.path.join(ROOT, "fourier", "tests", "data"), exist_ok=True)
    with open(os.path.join(ROOT, "fourier", "tests", "data", "site_symbol_sweep.txt"), "w") as fo:
        fo.write("# symbol|cell|x y z|spglib symbol|symbol number (0: not among the 85)|key shared (1)|letter\n")
        for name, cell, pt, sym, n, key, fb, letter in sweep:
            fo.write("%s|%s|%.6f %.6f %.6f|%s|%d|%d|%s\n" % (name, " ".join(map(str, cell)), *pt, sym, n,
                                                          1 if key in shared else 0, letter))
    print(n_settings, "settings,", len(rows), "points,", len(sweep), "distinct patterns,", len(entries), "keys,", len(shared), "shared,", len(exceptions), "exceptions")


if __name__ == "__main__":
    main()
