"""The space-group settings Pulvixan's data base lists, in the program's
symbol convention, with the gemmi table entry each one stands for.

Convention (the symbol interpreter's): lower case, single blanks between
the lattice letter and the axis symbols; monoclinic groups with b unique
also in the short form ("p 21/c"); centric cubic groups written with "3"
("f m 3 m"); origin choice 2 where ITA gives two; R groups on hexagonal
axes; the old glide letters of groups 39, 41, 64, 67 and 68 (no "e").

Which settings: the 230 reference settings; every monoclinic and
orthorhombic setting of gemmi's table (cell choices and axis
permutations, origin choice 2 where there are two).  Symbols longer than
10 characters cannot be data-base keys and are left out, and so are the
few entries of gemmi's table that are not Hermann-Mauguin symbols
(such as "P 21212(a)").
"""
import re

import gemmi

SYSTEM_CODE = {"triclinic": 1, "monoclinic": 2, "orthorhombic": 3,
               "tetragonal": 4, "trigonal": 5, "hexagonal": 5, "cubic": 6}
FAMILY_CODE = {"triclinic": 1, "monoclinic": 2, "orthorhombic": 3,
               "tetragonal": 4, "trigonal": 5, "hexagonal": 6, "cubic": 8}


# Characters a symbol may hold after its lattice letter, and the form of
# one axis symbol (a rotation or screw axis, with or without a plane; a
# plane alone).
ALPHABET = set(" mabcnd-123456/")
AXIS_SYMBOL = re.compile(r"^(-?[1-6][0-6]?(/[mabcnd])?|[mabcnd])$")


def is_program_symbol(name):
    t = name.split()
    return (len(name) <= 10 and t[0] in list("pabcifr") and 2 <= len(t) <= 4
            and set(name[1:]) <= ALPHABET and all(AXIS_SYMBOL.match(a) for a in t[1:]))


def program_symbol(sg):
    tokens = sg.hm.lower().split()
    if sg.crystal_system_str() == "cubic" and len(tokens) > 2 and tokens[2] == "-3":
        tokens[2] = "3"
    return " ".join(tokens)


def short_monoclinic(symbol):
    t = symbol.split()
    if len(t) == 4 and t[1] == "1" and t[3] == "1" and t[2] != "1":
        return t[0] + " " + t[2]
    return None


def settings():
    """List of (symbol, gemmi.SpaceGroup, is_reference) in data-base order."""
    out = []
    seen = set()
    table = list(gemmi.spacegroup_table())
    for number in range(1, 231):
        entries = [s for s in table if s.number == number]
        ref = [s for s in entries if s.is_reference_setting()]
        assert len(ref) == 1, number
        ref = ref[0]
        chosen = [ref]
        if 3 <= number <= 74:
            for s in entries:
                if s is ref or s.ext == "1":
                    continue
                chosen.append(s)
        for s in chosen:
            sym = program_symbol(s)
            alt = []
            if 3 <= number <= 15:
                short = short_monoclinic(sym)
                if short:
                    alt = [short]
            # The short monoclinic form first: it is the usual one.
            for name in alt + [sym]:
                if name in seen or not is_program_symbol(name):
                    continue
                seen.add(name)
                out.append((name, s, s is ref and (name == (alt + [sym])[0])))
    return out


if __name__ == "__main__":
    for name, s, ref in settings():
        print(f"{name:12s} {s.number:4d} {s.xhm():20s} {'*' if ref else ''}")
