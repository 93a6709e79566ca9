#!/usr/bin/python3
"""Checks kept missing-cation bridges with numpy (P 1 cell, images are the
lattice translations, so the nearest image of a difference is found by
rounding each fractional component; the cell is the one given).

Input file (argument), one bridge after another:
  cell a b c alpha beta gamma
  bridge k                 starts bridge k
  old x y z                an atom of the model before the bridge
  new x y z                the new atoms: M, O1, O2, further anions
  a x y z / b x y z        the two cations of the request
  true x y z               a site of the true structure (bridge_model.txt)

Prints per bridge:
  bridge k mo1 mo2 ma mb minnew tm to
with M-O1, M-O2, M-A, M-B, the shortest distance of a new atom to an old
one (images included), M's distance to the nearest true Si site other
than A and B and the largest distance of a new O to its nearest true O.
"""
import math
import sys

import numpy as np


def orth(a, b, c, al, be, ga):
    al, be, ga = (math.radians(x) for x in (al, be, ga))
    cx = c * math.cos(be)
    cy = c * (math.cos(al) - math.cos(be) * math.cos(ga)) / math.sin(ga)
    return np.array([[a, b * math.cos(ga), cx], [0, b * math.sin(ga), cy], [0, 0, math.sqrt(c * c - cx * cx - cy * cy)]])


def main():
    m = None
    bridges = []
    truth = []
    for line in open(sys.argv[1]):
        w = line.split()
        if not w:
            continue
        if w[0] == "cell":
            m = orth(*map(float, w[1:7]))
        elif w[0] == "bridge":
            bridges.append({"k": int(w[1]), "old": [], "new": []})
        elif w[0] == "true":
            truth.append((w[1], np.array(list(map(float, w[2:5])))))
        else:
            bridges[-1][w[0]] = bridges[-1].get(w[0], [])
            p = np.array(list(map(float, w[1:4])))
            if w[0] in ("a", "b"):
                bridges[-1][w[0]] = p
            else:
                bridges[-1][w[0]].append(p)

    def dist(p, q, images=True):
        d = p - q
        if images:
            d = d - np.round(d)
        return float(np.linalg.norm(m @ d))

    for b in bridges:
        new = b["new"]
        mm, o1, o2 = new[0], new[1], new[2]
        minnew = min(dist(n, o) for n in new for o in b["old"])
        si = [p for s, p in truth if s.startswith("si")]
        ox = [p for s, p in truth if s.startswith("o")]
        tm = min(dist(mm, p) for p in si if dist(p, b["a"]) > 0.01 and dist(p, b["b"]) > 0.01)
        to = max(min(dist(n, p) for p in ox) for n in new[1:])
        print("bridge %d %.5f %.5f %.5f %.5f %.5f %.4f %.4f" % (
            b["k"], dist(mm, o1, False), dist(mm, o2, False), dist(mm, b["a"], False), dist(mm, b["b"], False),
            minnew, tm, to))


main()
