#!/usr/bin/env python3
"""Checks the solutions a %polyedra job lists, with numpy over gemmi's
symmetry operators, for the simulated frameworks of the polyhedra tests
(tools/make_polyhedra_patterns.sh, tools/make_special_site_patterns.sh).

usage: polyhedra_solution_check.py STRUCTURE LISTING

For every "  Feasible solution #" block of the listing it prints one line
  solution R fom F ok|FAIL <reason> true_to_model T model_to_true M equivalent_to_true E
where the check is: every cation has exactly 4 (6) oxygen neighbours within
d (1 +- t1), images included, and its O-M-O angles lie in the angle
windows; no two atoms (images included) are closer than 0.6 A; the cations
stand where the fragment file put them (0.001 A, the listed coordinates
against the file's, no symmetry applied).
T is the largest distance from a true O site to the nearest model O and M
the largest from a model O to the nearest true O site (up to symmetry); E
(equivalent_to_true) is M for the model taken in the description nearest
the true one among those with the same group and cation sites (an origin
shift of halves, an inversion), which give the same pattern.
"""
import itertools
import math
import sys

import gemmi
import numpy as np

STRUCTURES = {
    "cristobalite": dict(group="P 41 21 2", cell=(4.978, 4.978, 6.948, 90, 90, 90),
                         cations={"si": [(0.3003, 0.3003, 0.0)]},
                         requests={"si": (4, 1.61, 0.2, 0.13)},
                         oxygen=[(0.2392, 0.1044, 0.1787)]),
    "berlinite": dict(group="P 31 2 1", cell=(4.942, 4.942, 10.97, 90, 90, 120),
                      cations={"al": [(0.4664, 0.0, 0.333333)], "p": [(0.4669, 0.0, 0.833333)]},
                      requests={"al": (4, 1.73, 0.2, 0.13), "p": (4, 1.52, 0.2, 0.13)},
                      oxygen=[(0.4157, 0.2922, 0.3977), (0.4163, 0.2576, 0.8837)]),
    "rutile": dict(group="P 42/m n m", cell=(4.594, 4.594, 2.959, 90, 90, 90),
                   cations={"ti": [(0.0, 0.0, 0.0)]},
                   requests={"ti": (6, 1.96, 0.2, 0.17)},
                   oxygen=[(0.3053, 0.3053, 0.0)]),
    # Cations on special positions (tools/make_special_site_patterns.sh).
    "anatase": dict(group="I 41/a m d:2", cell=(3.7842, 3.7842, 9.5146, 90, 90, 90),
                    cations={"ti": [(0.0, 0.75, 0.125)]},
                    requests={"ti": (6, 1.95, 0.2, 0.17)},
                    oxygen=[(0.0, 0.25, 0.0831)]),
    "srtio3": dict(group="P m -3 m", cell=(3.905, 3.905, 3.905, 90, 90, 90),
                   cations={"ti": [(0.0, 0.0, 0.0)], "sr": [(0.5, 0.5, 0.5)]},
                   requests={"ti": (6, 1.9525, 0.2, 0.17)},
                   oxygen=[(0.5, 0.0, 0.0)]),
    "pbso4": dict(group="P n m a", cell=(8.516, 5.399, 6.989, 90, 90, 90),
                  cations={"pb": [(0.1882, 0.25, 0.167)], "s": [(0.437, 0.75, 0.186)]},
                  requests={"s": (4, 1.48, 0.2, 0.13)},
                  oxygen=[(0.319, 0.75, 0.043), (0.595, 0.75, 0.1), (0.415, 0.974, 0.306)]),
    "spinel": dict(group="F d -3 m:2", cell=(8.0832, 8.0832, 8.0832, 90, 90, 90),
                   cations={"al": [(0.5, 0.5, 0.5)], "mg": [(0.125, 0.125, 0.125)]},
                   requests={"mg": (4, 1.92, 0.2, 0.13), "al": (6, 1.93, 0.2, 0.17)},
                   oxygen=[(0.2624, 0.2624, 0.2624)]),
    # The measured X-ray pattern (../shared/data/real/pbso4): the reference
    # sites in the cell fitted to the powder's peaks (its README).
    "pbso4_measured": dict(group="P n m a", cell=(8.4798, 5.3979, 6.9596, 90, 90, 90),
                           cations={"pb": [(0.1882, 0.25, 0.167)], "s": [(0.437, 0.75, 0.186)]},
                           requests={"s": (4, 1.48, 0.2, 0.13)},
                           oxygen=[(0.319, 0.75, 0.043), (0.595, 0.75, 0.1), (0.415, 0.974, 0.306)]),
}


def parse(listing):
    sols = []
    lines = open(listing).read().split("\n")
    i = 0
    while i < len(lines):
        ln = lines[i]
        if ln.startswith("  Feasible solution #"):
            rank = int(ln[21:24])
            fom = float(ln[28:38])
            atoms = []
            j = i + 1
            while j < len(lines) and not lines[j].startswith(" Atom"):
                j += 1
            j += 1
            while j < len(lines) and lines[j].strip() == "":
                j += 1
            while j < len(lines) and len(lines[j]) >= 44 and lines[j][:2] == "  ":
                f = lines[j]
                try:
                    atoms.append((f[2:4].strip(), float(f[4:14]), float(f[14:24]), float(f[24:34]), float(f[34:44])))
                except ValueError:
                    break
                j += 1
            sols.append((rank, fom, atoms))
            i = j
        else:
            i += 1
    return sols


def main():
    name, listing = sys.argv[1], sys.argv[2]
    s = STRUCTURES[name]
    cell = gemmi.UnitCell(*s["cell"])
    orth = np.array(cell.orthogonalization_matrix.tolist())
    ops = list(gemmi.SpaceGroup(s["group"]).operations())

    def images(x):
        out = []
        for op in ops:
            y = np.array(op.apply_to_xyz(list(x)))
            out.append(y - np.floor(y))
        # distinct points only (special positions)
        uniq = []
        for y in out:
            if not any(np.linalg.norm(orth @ (((y - u) + 0.5) % 1.0 - 0.5)) < 1e-3 for u in uniq):
                uniq.append(y)
        return uniq

    shifts = [np.array(t) for t in itertools.product((-1, 0, 1), repeat=3)]

    def near(x, ys, limit):
        """Cartesian vectors from x to every image of the points ys within limit."""
        found = []
        for y in ys:
            for im in images(y):
                base = im - x
                base = base - np.round(base)
                for t in shifts:
                    v = orth @ (base + t)
                    if np.linalg.norm(v) <= limit:
                        found.append(v)
        return found

    def dist_sym(x, ys):
        return min(np.linalg.norm(v) for v in near(x, ys, 20.0))

    # The transformations x -> sign x + shift (shift of halves) that map
    # the group's operators onto its operators and every cation site onto
    # a site of the same species.
    group = [(np.array(op.rot, dtype=float) / op.DEN, np.array(op.tran, dtype=float) / op.DEN) for op in ops]

    def in_group(r, t):
        return any(np.allclose(r, r2) and np.allclose(((t - t2) + 0.5) % 1.0 - 0.5, 0, atol=1e-6) for r2, t2 in group)

    equivalences = []
    for sign in (1, -1):
        for shift in itertools.product((0.0, 0.5), repeat=3):
            c = np.array(shift)
            # x' = sign x + c: operator (R, t) becomes (R, sign t + c - R c).
            if not all(in_group(r, sign * t + c - r @ c) for r, t in group):
                continue
            ok = True
            for sp, pos in s["cations"].items():
                for p in pos:
                    q = sign * np.array(p) + c
                    if min(np.linalg.norm(orth @ (((im - q) + 0.5) % 1.0 - 0.5)) for pp in pos for im in images(pp)) > 1e-3:
                        ok = False
            if ok:
                equivalences.append(lambda x, sign=sign, c=c: sign * x + c)

    for rank, fom, atoms in parse(listing):
        reasons = []
        oxy = [np.array(a[1:4]) for a in atoms if a[0] == "o"]
        for sp, pos in s["cations"].items():
            got = [np.array(a[1:4]) for a in atoms if a[0] == sp]
            if len(got) != len(pos):
                reasons.append("cation count %s" % sp)
                continue
            for g, p in zip(got, pos):
                if np.linalg.norm(orth @ (g - np.array(p))) > 0.001:
                    reasons.append("cation moved %s" % sp)
                if sp not in s["requests"]:
                    continue  # a cation without a polyhedron request
                n, d, t1, t2 = s["requests"][sp]
                vs = [v for v in near(g, oxy, d * (1 + t1) + 0.01) if d * (1 - t1) <= np.linalg.norm(v) <= d * (1 + t1)]
                if len(vs) != n:
                    reasons.append("%s has %d anions" % (sp, len(vs)))
                ideal = [109.47] if n == 4 else [90.0, 180.0]
                for a, b in itertools.combinations(vs, 2):
                    ang = math.degrees(math.acos(max(-1, min(1, a @ b / np.linalg.norm(a) / np.linalg.norm(b)))))
                    if not any((1 - t2) * w <= ang <= (1 + t2) * w for w in ideal):
                        reasons.append("%s angle %.1f" % (sp, ang))
                        break
        pts = [np.array(a[1:4]) for a in atoms]
        for i, x in enumerate(pts):
            for j, y in enumerate(pts):
                for v in near(x, [y], 0.6):
                    if np.linalg.norm(v) < 0.6 and not (i == j and np.linalg.norm(v) < 1e-3):
                        reasons.append("contact %d-%d %.3f" % (i + 1, j + 1, np.linalg.norm(v)))
                        break
        true_o = [np.array(p) for p in s["oxygen"]]
        t2m = max(dist_sym(p, oxy) for p in true_o) if oxy else float("nan")
        m2t = max(dist_sym(x, true_o) for x in oxy) if oxy else float("nan")
        # The same up to the descriptions that leave the group and the
        # cations' sites as they are (the model turned by one of them has
        # the same pattern): the least over them of the largest distance
        # from a model O to the nearest true O.
        equiv = min(max(dist_sym(t(x), true_o) for x in oxy) for t in equivalences) if oxy else float("nan")
        verdict = "ok" if not reasons else "FAIL " + "; ".join(sorted(set(reasons)))
        print("solution %d fom %.5f %s true_to_model %.3f model_to_true %.3f equivalent_to_true %.3f"
              % (rank, fom, verdict, t2m, m2t, equiv))


if __name__ == "__main__":
    main()
