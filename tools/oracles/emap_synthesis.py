#!/usr/bin/python3
"""The map of a set of unique coefficients, synthesised with numpy over the
operators of a space group (gemmi), as an oracle for the program's map
section file.

Input file: "group <symbol>", "grid nx ny nz", "scale s", then lines
"h k l A B".  Each unique reflection is expanded over the operators
(h' = h R, phase shifted by -2 pi h.t), every distinct h' taken once with
its Friedel mate: rho(x) = s sum 2 Re[(A' + i B') exp(-2 pi i h'.x)].
Output: one line per map row (y sections, z rows), nx values rounded
half away from zero.

Run:  /usr/bin/python3 tools/oracles/emap_synthesis.py IN OUT
"""
import sys

import gemmi
import numpy as np


def main(src, dst):
    refl = []
    with open(src) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "group":
                group = " ".join(w[1:])
            elif w[0] == "grid":
                nx, ny, nz = map(int, w[1:4])
            elif w[0] == "scale":
                scale = float(w[1])
            else:
                refl.append((int(w[0]), int(w[1]), int(w[2]), float(w[3]), float(w[4])))
    ops = gemmi.SpaceGroup(group).operations()
    terms = {}
    for h, k, l, a, b in refl:
        f = complex(a, b)
        for op in ops.sym_ops:
            hp = tuple(op.apply_to_hkl([h, k, l]))
            shift = sum(x * t for x, t in zip((h, k, l), op.tran)) / gemmi.Op.DEN
            fp = f * np.exp(-2j * np.pi * shift)
            key = max(hp, tuple(-x for x in hp))
            if key in terms:
                continue
            terms[key] = fp if key == hp else np.conj(fp)
    x = np.arange(nx)[:, None, None] / nx
    y = np.arange(ny)[None, :, None] / ny
    z = np.arange(nz)[None, None, :] / nz
    rho = np.zeros((nx, ny, nz))
    for (h, k, l), fp in terms.items():
        rho += 2.0 * np.real(fp * np.exp(-2j * np.pi * (h * x + k * y + l * z)))
    rho *= scale
    out = np.sign(rho) * np.floor(np.abs(rho) + 0.5)
    with open(dst, "w") as f:
        for j in range(ny):
            for kz in range(nz):
                f.write(" ".join(str(int(v)) for v in out[:, j, kz]) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
