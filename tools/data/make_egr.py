#!/usr/bin/python3
"""Writes data/Pulvixan.egr, the extinction-group file: for every
extinction group of the space-group determination (serials 1-216, and
217 for the triclinic candidate) the space groups whose settings have its
systematic absences.

Layout: per group a header line (I3,I2,21I5) with the serial, the number n
of symbols, one integer (0) and the space-group numbers of the symbols
(up to 20, unused fields 0); then n lines, each a symbol after five blank
columns.  Groups in ascending serial order.

Sources: cctbx (Debian python3-cctbx): the settings of
sgtbx.space_group_symbol_iterator (530), their Hermann-Mauguin symbols and
space-group numbers, and their systematic absences (is_sys_absent).
Monoclinic settings are taken with unique axis a, b or c and cell choices
1 to 3 only (not the "-a", "-b", "-c" ones); origin choices collapse to one
line per distinct symbol.  Cubic symbols are written as the program's
interpreter reads them, the threefold axis without its bar ("F d 3 m").

Each setting's absences over |h|, |k|, |l| <= 7 are matched against the
groups of its crystal family.  A group's predicted absences come from the
program's condition table (the G(...) rows of
spacegroup/extinction_groups.cpp): its lattice condition, and each
condition it implies on a reflection class, tested on the reflection and
its equivalents under the setting's rotations.  Exactly one group must
match, except for two pairs with the same absences, where the screw axis
of the symbol decides: trigonal 31/32 groups go to 186 and hexagonal
62/64 groups to 196; P 21 3 goes to 200 and P 42 3 2 to 201.  R groups on
hexagonal axes (obverse) go to 189/190, on rhombohedral axes to 193/194;
191/192 (the reverse setting) list the symbols of 189/190.

Run:  /usr/bin/python3 tools/data/make_egr.py      (needs python3-cctbx)
"""
import os
import re
import sys

from cctbx import sgtbx

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
TABLE = os.path.join(ROOT, "spacegroup", "extinction_groups.cpp")
OUT = os.path.join(ROOT, "data", "Pulvixan.egr")
HMAX = 7


def read_condition_table():
    groups = {}
    row = re.compile(r'^\s*G\((\d+), (\d+), (\d+), (\d+), (\d+), "([^"]*)", \{(.*)\}\),\s*$')
    for line in open(TABLE):
        m = row.match(line)
        if not m or int(m.group(1)) == 0:
            continue
        serial, laue, index, lattice, cond = (int(m.group(i)) for i in range(1, 6))
        factors = [tuple(int(x) for x in f) for f in re.findall(r"\{(\d+), (\d+)\}", m.group(7))]
        groups[serial] = dict(laue=laue, lattice_cond=cond, pattern=m.group(6), factors=factors)
    assert sorted(groups) == list(range(1, 217)), "the condition table must hold groups 1-216"
    return groups


def in_class(c, h, k, l):
    return {1: h == 0 and k == 0, 2: h == 0 and l == 0, 3: k == 0 and l == 0, 4: h == 0, 5: k == 0, 6: l == 0,
            7: True, 8: (h == k or h == -k) and l == 0, 9: h == -k, 10: h == k, 11: False, 12: h == l,
            13: k == l}[c]


def div(x, m):
    return abs(x) % m == 0


def satisfies(c, j, h, k, l):
    if c in (1, 2, 3):
        x = {1: l, 2: k, 3: h}[c]
        return div(x, {1: 2, 2: 4, 3: 3, 4: 6}[j])
    if c in (4, 5, 6):
        x = k if c == 4 else h
        y = k if c == 6 else l
        return {1: div(x, 2), 2: div(y, 2), 3: div(x, 2) and div(y, 2), 4: div(x + y, 2),
                5: div(x, 2) and div(y, 2) and div(x + y, 4)}[j]
    if c == 7:
        return {1: div(h + k, 2), 2: div(k + l, 2), 3: div(h + l, 2), 4: div(h + k + l, 2),
                5: div(h + k, 2) and div(k + l, 2) and div(h + l, 2), 6: div(-h + k + l, 3),
                7: div(h - k + l, 3), 8: div(h - k, 3)}[j]
    if c in (8, 11):
        return div(h, 2)
    if c == 9:
        return {1: div(l, 2), 2: div(h + l, 3), 3: div(l, 2) and div(h + l, 3), 4: div(l - h, 3),
                5: div(l, 2) and div(l - h, 3)}[j]
    x = {10: l, 12: k, 13: h}[c]
    y = {10: h, 12: h, 13: k}[c]
    return {1: div(x, 2), 2: div(x, 2) and div(2 * y + x, 4), 3: div(x, 3), 4: div(x + y, 2),
            5: div(x, 2) and div(y, 2)}[j]


def equivalents_of(hkl, rotations):
    return {tuple(sum(hkl[i] * r[3 * i + j] for i in range(3)) for j in range(3)) for r in rotations}


def predicted_absent(g, hkl, equivalents):
    h, k, l = hkl
    if g["lattice_cond"] and not satisfies(7, g["lattice_cond"], h, k, l):
        return True
    for c, j in g["factors"]:
        if j == 0:
            continue
        for e in equivalents:
            if in_class(c, *e) and not satisfies(c, j, *e):
                return True
    return False


def indices():
    r = range(-HMAX, HMAX + 1)
    return [(h, k, l) for h in r for k in r for l in r if (h, k, l) != (0, 0, 0)]


def family(symbols):
    n = symbols.number()
    if n <= 2:
        return 0
    if n <= 15:
        return {"a": 1, "b": 2, "c": 3}[symbols.qualifier()[0]]
    if n <= 74:
        return 4
    if n <= 142:
        return 5
    if n <= 194:
        return 8 if symbols.extension() == "R" else 6
    return 7


def program_symbol(s):
    """The setting's symbol as the program's interpreter and its space-group
    data base (data/Pulvixan.spg) write it: cubic groups carry the threefold
    axis without the bar ("F d 3 m" for cctbx's "F d -3 m")."""
    symbol = s.hermann_mauguin()
    if s.number() >= 195:
        symbol = symbol.replace(" -3", " 3")
    return symbol


def settings():
    """The settings used: (symbol, number, family, group)."""
    out = []
    for s in sgtbx.space_group_symbol_iterator():
        n = s.number()
        if 3 <= n <= 15 and s.qualifier() not in ("a", "b", "c", "a1", "a2", "a3", "b1", "b2", "b3", "c1", "c2", "c3"):
            continue
        out.append(s)
    return out


def main():
    groups = read_condition_table()
    hkls = indices()
    members = {serial: [] for serial in range(1, 218)}
    used = 0
    for s in settings():
        used += 1
        symbol = program_symbol(s)
        info = sgtbx.space_group_info(symbol=s.universal_hermann_mauguin())
        sg = info.group()
        fam = family(s)
        if fam == 0:
            serial = 217
        else:
            rotations = [op.r().num() for op in sg.all_ops()]
            cases = [(hkl, equivalents_of(hkl, rotations), sg.is_sys_absent(hkl)) for hkl in hkls]
            matches = [serial for serial, g in groups.items()
                       if g["laue"] == fam and all(predicted_absent(g, hkl, eq) == a for hkl, eq, a in cases)]
            if sorted(matches) == [186, 196]:
                matches = [196] if re.search(r"6[24]", symbol) else [186]
            elif sorted(matches) == [200, 201]:
                matches = [201] if "42" in symbol else [200]
            if len(matches) != 1:
                sys.exit("%s (%d): %d groups match %s" % (symbol, s.number(), len(matches), matches))
            serial = matches[0]
        if symbol not in [m[0] for m in members[serial]]:
            members[serial].append((symbol, s.number()))
    members[191] = list(members[189])
    members[192] = list(members[190])
    lines = []
    first_line = {}
    for serial in range(1, 218):
        m = members[serial]
        if not 1 <= len(m) <= 20:
            sys.exit("group %d holds %d symbols" % (serial, len(m)))
        first_line[serial] = len(lines) + 1
        numbers = [0] + [n for _, n in m] + [0] * (20 - len(m))
        lines.append("%3d%2d" % (serial, len(m)) + "".join("%5d" % x for x in numbers))
        lines.extend("     " + sym for sym, _ in m)
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")
    ortho = sum(len(members[s]) for s in range(43, 154))
    sizes = [len(members[s]) for s in range(1, 218)]
    print("settings used %d; symbols per group %d..%d; orthorhombic settings %d" % (used, min(sizes), max(sizes), ortho))
    print("first lines of groups 1, 15, 29, 43:", [first_line[s] for s in (1, 15, 29, 43)])
    print("first lines of groups 154, 185, 189, 199:", [first_line[s] for s in (154, 185, 189, 199)])
    checks = [
        (min(sizes) >= 1 and max(sizes) <= 16, "every group holds 1 to 16 symbols"),
        ([first_line[s] for s in (1, 15, 29, 43)] == [1, 44, 87, 130], "groups 1, 15, 29, 43 start on lines 1, 44, 87, 130"),
        (ortho == 227, "the orthorhombic block holds 227 settings"),
        ("P n 21 a" in [m[0] for m in members[99]] and "P n m a" in [m[0] for m in members[99]], "group 99 lists P n 21 a and P n m a"),
        ("P 1 21/c 1" in [m[0] for m in members[20]], "group 20 lists P 1 21/c 1"),
        ("F d 3 m" in [m[0] for m in members[215]], "group 215 lists F d 3 m"),
        ([m[0] for m in members[217]] == ["P 1", "P -1"], "group 217 holds P 1 and P -1"),
    ]
    failed = [text for ok, text in checks if not ok]
    for text in failed:
        print("check failed:", text)
    if failed:
        sys.exit(1)
    print("all checks passed; %d lines written to %s" % (len(lines), os.path.relpath(OUT, ROOT)))


if __name__ == "__main__":
    main()
