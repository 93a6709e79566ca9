#!/usr/bin/python3
"""Writes store/tests/fixtures/generated_symbols.txt: cctbx's group for every
symbol of the generated symbol set that cctbx knows.

The set (the test store/tests/test_space_group_symbols.cpp builds the same
one in the same order): lattice letter p, a, b, c, i, f or r, then
  - one axis symbol, any of the 153 grammar-valid axis symbols;
  - two axis symbols, each any of the 153;
  - three axis symbols, at most one of them with a "/".
An axis symbol is a rotation 1 2 3 4 6, a screw (21, 31, 32, 41, 42, 43,
61 ... 65), a rotoinversion (-1 -3 -4 -6, and -2), each alone or followed
by "/" and a plane letter, or a plane letter m a b c n d alone.  Every one
of them passes the grammar; 2,231,649 symbols in all.  (With two or three
slashes in three axis symbols no symbol is accepted: checked on all
23,004,324 of them once, with build/store/space_group_operators.)

Source of every value: cctbx (Debian python3-cctbx), sgtbx.space_group_info
on the symbol as the program writes it.  cctbx reads a symbol with its
blanks removed against its table of settings, so a symbol such as
"p 3 1" is P 31 there; the test expects the program to refuse such a
symbol or to give cctbx's group.

Line format: "symbol|hash", hash the FNV-1a 64-bit value (16 hex digits)
of the group's canonical text: every operator with the centring
translations added, as "r11 r12 ... r33 t1 t2 t3" (t in 24ths, 0..23),
the texts sorted and joined with ";".  The first line holds the count of
the set.

Run:  /usr/bin/python3 tools/data/make_symbol_fixture.py
"""
import os
from fractions import Fraction

from cctbx import sgtbx

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "store", "tests", "fixtures",
                   "generated_symbols.txt")

ROT = ["1", "2", "3", "4", "6"]
SCREW = [d + s for d in ROT for s in "123456" if int(s) < int(d)]
INV = ["-" + d for d in ROT]
PLAIN = ROT + SCREW + INV + list("mabcnd")
SLASHED = [a + "/" + l for a in ROT + SCREW + INV for l in "mabcnd"]


def symbols():
    for lat in "pabcifr":
        for a in PLAIN + SLASHED:
            yield f"{lat} {a}"
        for a in PLAIN + SLASHED:
            for b in PLAIN + SLASHED:
                yield f"{lat} {a} {b}"
        for a in PLAIN:
            for b in PLAIN:
                for c in PLAIN:
                    yield f"{lat} {a} {b} {c}"
        for pos in range(3):
            for s in SLASHED:
                for x in PLAIN:
                    for y in PLAIN:
                        axes = [x, y]
                        axes.insert(pos, s)
                        yield f"{lat} " + " ".join(axes)


def fnv1a(text):
    h = 0xcbf29ce484222325
    for ch in text.encode():
        h ^= ch
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def canonical(group):
    texts = set()
    for op in group.all_ops():
        r = op.r().num()
        t = [Fraction(v, op.t().den()) * 24 for v in op.t().num()]
        assert all(v.denominator == 1 for v in t)
        t = [int(v) % 24 for v in t]
        texts.add(" ".join(str(v) for v in list(r) + t))
    return ";".join(sorted(texts))


def main():
    count = 0
    lines = []
    for sym in symbols():
        count += 1
        try:
            group = sgtbx.space_group_info(sym).group()
        except RuntimeError:
            continue
        lines.append(f"{sym}|{fnv1a(canonical(group))}")
    with open(OUT, "w") as f:
        f.write(f"{count}\n")
        f.write("\n".join(lines) + "\n")
    print(f"{count} symbols, {len(lines)} known to cctbx, written to {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
