#!/usr/bin/env python3
"""Hand check of the measured cimetidine skeleton tests on a wrong reference.

    python3 tools/checks/perturbed_cimetidine_reference.py [build-dir] [-j N]

Run by hand, not by CTest.  The reference (../shared/data/real/cimetidine/
cimetidine.fhz) is a Z-matrix of one molecule with no crystal coordinates,
so the tests compare what a conformation leaves alone: bonds, their lengths
and the elements.  This writes copies with the bond of one atom to its
Z-matrix parent 0.3 A longer or shorter (the atom and all atoms built
from it move 0.3 A along that bond) or with one atom's element changed
(C to N, N to C, S to C), runs the two CimetidineSkeleton tests of
test_fourier_jobs on each copy (PULX_CIMETIDINE_REFERENCE names it) and
prints one row per copy, then per test the copies it let pass.  Exits 1
when the unchanged copy fails a test.
"""
import concurrent.futures
import os
import re
import sys
import tempfile

from gtest_outcomes import take_jobs_option, test_outcomes

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
FHZ = os.path.normpath(os.path.join(SOURCE, "..", "shared", "data", "real", "cimetidine", "cimetidine.fhz"))
MOVE = 0.3
TESTS = [
    "CimetidineSkeleton.FinalInterpretationReproducesTheMolecule",
    "CimetidineSkeleton.EdmFinalResultsReproduceTheMolecule",
]
OTHER = {"C": "N", "N": "C", "S": "C"}


def run(binary, name, path):
    stdout, result = test_outcomes(binary, TESTS, {"PULX_CIMETIDINE_REFERENCE": path})
    figures = re.findall(r"^cimetidine skeleton.*$", stdout, re.M) if name == "unchanged" else []
    return name, result, figures


def main():
    args = list(sys.argv[1:])
    jobs = take_jobs_option(args)
    build = args[0] if args else os.path.join(SOURCE, "build")
    binary = os.path.abspath(os.path.join(build, "fourier", "test_fourier_jobs"))
    if not os.path.exists(FHZ) or not os.path.exists(binary):
        print("needs %s and %s" % (FHZ, binary))
        return 2
    lines = open(FHZ).read().splitlines()
    n = int(lines[1].split()[0])
    atoms = lines[2:2 + n]
    copies = []

    with tempfile.TemporaryDirectory(prefix="pulx-perturbed-") as folder:
        def write(name, k, fields):
            out = list(lines)
            out[2 + k] = " ".join(fields)
            path = os.path.join(folder, re.sub(r"\W+", "_", name) + ".fhz")
            with open(path, "w") as fh:
                fh.write("\n".join(out) + "\n")
            copies.append((name, path))

        # The unchanged copy goes through the same rewriting as the others.
        write("unchanged", 1, atoms[1].split())
        for k, line in enumerate(atoms):
            f = line.split()
            label = "%s%d" % (f[0], k + 1)
            if len(f) >= 3:
                for sign in (1, -1):
                    g = list(f)
                    g[2] = "%.3f" % (float(f[2]) + sign * MOVE)
                    write("%s bond %s0.3" % (label, "+" if sign > 0 else "-"), k, g)
            g = list(f)
            g[0] = OTHER.get(f[0], "C")
            write("%s as %s" % (label, g[0]), k, g)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            results = list(pool.map(lambda c: run(binary, c[0], c[1]), copies))
    short = ["final", "EDM"]
    print("%-18s %s" % ("reference", " ".join("%7s" % s for s in short)))
    for name, result, _ in results:
        print("%-18s %s" % (name, " ".join("%7s" % result[t] for t in TESTS)))
    print()
    bad = 0
    for name, result, figures in results:
        if name == "unchanged":
            for f in figures:
                print("measured on the unchanged reference: " + f)
            for t in TESTS:
                if result[t] != "pass":
                    print("the unchanged reference does not pass %s (%s)" % (t, result[t]))
                    bad = 1
    for t, s in zip(TESTS, short):
        for kind in ("bond", "as"):
            changed = [(n, r) for n, r, _ in results if n != "unchanged" and (" %s " % kind) in n]
            missed = [n for n, r in changed if r[t] != "FAIL"]
            print("%s: fails on %d of %d %s%s" % (s, len(changed) - len(missed), len(changed),
                                                  "bond changes" if kind == "bond" else "element changes",
                                                  (": passes " + ", ".join(missed)) if missed else ""))
    return bad


if __name__ == "__main__":
    sys.exit(main())
