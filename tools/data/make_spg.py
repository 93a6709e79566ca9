#!/usr/bin/python3
"""Writes data/Pulvixan.spg, the space-group data base: for every setting
the interpreter accepts, the asymmetric unit of the Fourier map (the record
line) and of the Patterson map (the line after it).

Source of every number: the direct-space asymmetric units of cctbx
(Debian python3-cctbx, cctbx.sgtbx.direct_space_asu, after International
Tables Vol. A), computed for the group of the program's own operators:
the symbols go through build/store/space_group_operators (the symbol
interpreter), and cctbx builds the group from the operators it prints
and the centring vectors of the lattice.  So the region fits the
operators the map stages use, whatever origin the interpreter gives a
setting.  The Patterson line is the asymmetric unit of the
centrosymmetric symmorphic Patterson group of that group (cctbx
build_derived_patterson_group).

Settings: every one the interpreter accepts (make_space_group_names.py:
the settings of space_group_settings.py that cctbx knows), then the seven
R groups on rhombohedral axes under the keys "r 3:r" ... "r -3 c:r" (the
program looks those up when the symmetry list holds an R symbol with a
primitive lattice).  The script checks that the interpreter accepts no
other symbol of the generated set of make_symbol_fixture.py.

Line layout (fixed columns, one line per limit set):
  1-10 symbol, 11-15 n (1: the Patterson line is the next line),
  16-20 space-group number, 21-50 six fields of 5 columns holding the
  denominators d of x-min, x-max, y-min, y-max, z-min, z-max (limit =
  1/d, a field 0.0 is the limit 0), a blank, 52-63 six 2-column counts of
  the conditions attached to each limit, a blank, then the conditions, each
  three 3-column integer coefficients of x, y, z and two 5-column fields,
  the denominator q and the constant c: the limit becomes
  (cx x + cy y + cz z + c) / q, coordinates as fractions of the edges.

Limits such as 3/8 whose d = 8/3 has no exact short decimal are written
with as many decimals as the 5 columns hold (a decimal point in the field
overrides the one implied decimal), rounded outward so that the region
never shrinks: an upper limit 3/8 is written "2.666" (1/2.666 = 0.37509),
a lower limit 3/8 "2.667" (0.37495).  A cut of the asymmetric unit that is
not a face of its bounding box becomes a condition on the coordinate with
the largest coefficient (the last one on a tie); a record line of at most
120 columns holds two conditions, so a unit with more such cuts keeps its
first two and the map region is a little larger than the asymmetric unit.

Run (after a build):  /usr/bin/python3 tools/data/make_spg.py [build/store/space_group_operators]
"""
import math
import os
import subprocess
import sys
import tempfile
from fractions import Fraction

from cctbx import sgtbx

sys.path.insert(0, os.path.dirname(__file__))
from make_symbol_fixture import symbols as generated_symbols  # noqa: E402
from make_space_group_names import accepted_settings  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "data", "Pulvixan.spg")

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
TOOL = os.path.join(ROOT, "build", "store", "space_group_operators")

# R groups on rhombohedral axes: key, space-group number.
RHOMBOHEDRAL = [("r 3:r", 146), ("r -3:r", 148), ("r 3 2:r", 155), ("r 3 m:r", 160), ("r 3 c:r", 161),
                ("r -3 m:r", 166), ("r -3 c:r", 167)]

CENTRING = {"p": [], "a": ["x,y+1/2,z+1/2"], "b": ["x+1/2,y,z+1/2"], "c": ["x+1/2,y+1/2,z"],
            "i": ["x+1/2,y+1/2,z+1/2"], "f": ["x,y+1/2,z+1/2", "x+1/2,y,z+1/2", "x+1/2,y+1/2,z"],
            "r": ["x+2/3,y+1/3,z+1/3", "x+1/3,y+2/3,z+2/3"]}


def program_groups(names, tool, accepted_only=False):
    """The interpreter's group of each name (cctbx space_group objects);
    with accepted_only, the names it refuses are left out, else they are
    an error."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "ops.txt")
        subprocess.run([tool, out], input="\n".join(names) + "\n", text=True, check=True,
                       stdout=subprocess.DEVNULL)
        groups = {}
        with open(out) as f:
            for line in f:
                name, status, letter, ops = line.rstrip("\n").split("|")
                if status != "0" and accepted_only:
                    continue
                assert status == "0", f"the interpreter refuses {name}"
                group = sgtbx.space_group()
                for op in ops.split(";") + CENTRING[letter]:
                    group.expand_smx(sgtbx.rt_mx(op))
                assert group.order_z() == len(ops.split(";")) * (1 + len(CENTRING[letter])), name
                groups[name] = group
    return groups


def denominator_field(limit, upper):
    """5-column field holding d with 1/d = limit, rounded outward."""
    if limit == 0:
        return "  0.0"
    d = Fraction(1) / Fraction(limit)
    if (d * 10).denominator == 1:
        return f"{float(d):5.1f}"
    whole = len(str(abs(math.floor(abs(d))))) + (1 if d < 0 else 0)
    places = 5 - whole - 1
    scale = 10 ** places
    # Upper limits: d rounded down (1/d grows); lower limits: rounded up.
    v = math.floor(d * scale) if upper else math.ceil(d * scale)
    text = f"{v / scale:.{places}f}"
    assert len(text) <= 5, (limit, text)
    got = 1 / float(text)
    assert (got >= limit - 1e-12) if upper else (got <= limit + 1e-12), (limit, text)
    return f"{text:>5s}"


def condition(normal, const):
    """Cut n.x + c >= 0 as (limit index 0..5, coefficients, q, c)."""
    n = [Fraction(str(v)) for v in normal]
    c = Fraction(str(const))
    scale = math.lcm(*(v.denominator for v in n + [c]))
    n = [int(v * scale) for v in n]
    k0 = int(c * scale)
    j = max(range(3), key=lambda i: (abs(n[i]), i))
    if n[j] > 0:   # x_j >= (-sum n_i x_i - c) / n_j
        coef = [-n[i] if i != j else 0 for i in range(3)]
        q, k, limit = n[j], -k0, 2 * j
    else:          # x_j <= (sum n_i x_i + c) / |n_j|
        coef = [n[i] if i != j else 0 for i in range(3)]
        q, k, limit = -n[j], k0, 2 * j + 1
    return limit, coef, q, k


def limit_line(symbol, n, number, group):
    asu = sgtbx.space_group_info(group=group).direct_space_asu()
    lo, hi = asu.box_min(), asu.box_max()
    fields = []
    for i in range(3):
        fields.append(denominator_field(Fraction(str(lo[i])), upper=False))
        fields.append(denominator_field(Fraction(str(hi[i])), upper=True))
    conds = [[] for _ in range(6)]
    kept = 0
    for cut in asu.cuts:
        nz = [v for v in cut.n if v != 0]
        if len(nz) < 2:
            continue  # a face of the bounding box
        if kept == 2:
            break
        limit, coef, q, k = condition(cut.n, cut.c)
        assert all(-99 <= v <= 999 for v in coef) and abs(q) < 1000 and abs(k) < 1000
        conds[limit].append(f"{coef[0]:3d}{coef[1]:3d}{coef[2]:3d}{q:5.1f}{k:5.1f}")
        kept += 1
    line = f"{symbol:10s}{n:5d}{number:5d}" + "".join(fields) + " " + \
        "".join(f"{len(c):2d}" for c in conds) + " " + "".join(x for c in conds for x in c)
    assert len(line) <= 120, line
    return line.rstrip()


def main():
    lines = [
        "# Pulvixan space-group data base: asymmetric units of the Fourier and",
        "# Patterson maps.  Generated by tools/data/make_spg.py from the direct-",
        "# space asymmetric units of cctbx (after International Tables Vol. A);",
        "# see that script for the layout and for how limits such as 3/8 are",
        "# written (d to as many decimals as 5 columns hold, rounded outward).",
    ]
    tool = sys.argv[1] if len(sys.argv) > 1 else TOOL
    records = accepted_settings() + RHOMBOHEDRAL
    groups = program_groups([name for name, _ in records], tool)
    # The interpreter accepts no symbol of the generated set but the
    # settings above (a symbol off them would have no region).
    known = {name for name, _ in records}
    others = program_groups(list(generated_symbols()), tool, accepted_only=True)
    assert set(others) <= known, sorted(set(others) - known)
    for name, number in records:
        group = groups[name]
        lines.append(limit_line(name, 1, number, group))
        lines.append(patterson_line(group))
    lines.append("$$$$")
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"{len(records)} space-group settings written to {os.path.normpath(OUT)}")


def patterson_line(group):
    line = limit_line("", 0, 0, group.build_derived_patterson_group())
    # The Patterson line carries no symbol, n or number: blank columns 1-20.
    return " " * 20 + line[20:]


if __name__ == "__main__":
    main()
