#!/usr/bin/python3
"""Oracle of the chain builders' path enumeration (dspace/zmatrix_chains.h)
on ladders of fused four-membered rings.

A ladder of k rungs has two rails of k + 1 atoms (1..k+1 and k+2..2k+2)
and a rung between atom i and atom k+1+i; the bonds are listed rail by
rail, then the rungs.  From atom 1 every simple path is grown sweep by
sweep: the first new neighbour of a path's last atom extends it, every
further one starts a branch (the path as it was plus that neighbour)
unless some path already holds all of the branch's atoms.  Prints the
number of paths per ladder; the test pins 12 rungs (929 paths, accepted)
and 13 rungs (1505, refused: more than 1000).

Run: /usr/bin/python3 tools/oracles/zmatrix_path_count.py
"""


def enumerate_paths(nbrs, s, limit=5000):
    paths, tip, active = [[s]], [s], [1]
    grew = True
    while grew:
        grew = False
        for p in range(len(paths)):
            if not active[p]:
                continue
            active[p] = 0
            before, extended = list(paths[p]), False
            for b in nbrs[tip[p]]:
                if b in paths[p]:
                    continue
                if not extended:
                    paths[p].append(b)
                    tip[p], active[p], extended, grew = b, 1, True, True
                    continue
                cand = before + [b]
                if any(all(x in q for x in cand) for q in paths):
                    continue
                paths.append(cand)
                tip.append(b)
                active.append(1)
                grew = True
                if len(paths) > limit:
                    return len(paths)
    return len(paths)


def ladder(k):
    n = k + 1
    bonds = [(i, i + 1) for i in range(1, n)] + [(n + i, n + i + 1) for i in range(1, n)]
    bonds += [(i, n + i) for i in range(1, n + 1)]
    nbrs = {i: [] for i in range(1, 2 * n + 1)}
    for a, b in bonds:
        nbrs[a].append(b)
        nbrs[b].append(a)
    return nbrs


if __name__ == "__main__":
    for k in range(2, 15):
        print("rungs", k, "atoms", 2 * (k + 1), "paths", enumerate_paths(ladder(k), 1))
