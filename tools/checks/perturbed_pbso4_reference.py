#!/usr/bin/env python3
"""Hand check of the measured PbSO4 site tests: each must fail on a wrong reference.

    python3 tools/checks/perturbed_pbso4_reference.py [build-dir] [-j N]

Run by hand, not by CTest.  It writes copies of the published structure
(../shared/data/real/pbso4/PbSO4-COD-1528837.cif) with one site moved by
0.3 A (along +-a, +-b, +-c and the eight body diagonals, in the powder cell
8.4798 x 5.3979 x 6.9596 A the tests measure in) or with one element
changed, and runs the four measured PbSO4 site tests of test_fourier_jobs
on each copy (PULX_PBSO4_REFERENCE names it).  The unchanged copy must
pass every test; each changed copy should fail every test that checks the
changed site.  Prints one row per copy and, per test, the copies it let
pass; exits 1 when the unchanged copy fails a test.
"""
import concurrent.futures
import itertools
import math
import os
import re
import sys
import tempfile

from gtest_outcomes import take_jobs_option, test_outcomes

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
CIF = os.path.normpath(os.path.join(SOURCE, "..", "shared", "data", "real", "pbso4", "PbSO4-COD-1528837.cif"))
CELL = (8.4798, 5.3979, 6.9596)
MOVE = 0.3
TESTS = [
    "FourierJobs.MeasuredLeadSulphateEmap",
    "FourierJobs.MeasuredLeadSulphateEdm",
    "FourierJobs.MeasuredLeadSulphateNeutronEdm",
    "FourierJobs.MeasuredLeadSulphateRecycling",
]
# The sites each test checks (EDM finds no peak at O1: it stays out).
CHECKED = {
    "FourierJobs.MeasuredLeadSulphateEmap": {"Pb1", "S1", "O1", "O2", "O3"},
    "FourierJobs.MeasuredLeadSulphateEdm": {"Pb1", "S1", "O2", "O3"},
    "FourierJobs.MeasuredLeadSulphateNeutronEdm": {"Pb1", "S1", "O1", "O2", "O3"},
    "FourierJobs.MeasuredLeadSulphateRecycling": {"Pb1", "S1", "O1", "O2", "O3"},
}
# Element changes: the site and the type symbol it is given.
SWAPS = [("S1", "O-2"), ("Pb1", "S+6"), ("O3", "S+6")]


def directions():
    out = []
    for k, axis in enumerate("abc"):
        for sign in (1, -1):
            v = [0.0, 0.0, 0.0]
            v[k] = float(sign)
            out.append(("%s%s" % ("+" if sign > 0 else "-", axis), v))
    for signs in itertools.product((1, -1), repeat=3):
        name = "".join("+" if s > 0 else "-" for s in signs)
        out.append(("diag" + name, [s / math.sqrt(3.0) for s in signs]))
    return out


def read_cif(path):
    lines = open(path).read().splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("_atom_site_U_iso_or_equiv")) + 1
    end = start
    while end < len(lines) and lines[end].strip() and not lines[end].startswith(("_", "loop_")):
        end += 1
    return lines, start, end


def write_copy(folder, name, lines, start, end, site, shift=None, element=None):
    out = list(lines)
    for i in range(start, end):
        f = out[i].split()
        if f[0] != site:
            continue
        if shift is not None:
            for k in range(3):
                f[2 + k] = "%.6f" % (float(f[2 + k]) + MOVE * shift[k] / CELL[k])
        if element is not None:
            f[1] = element
        out[i] = " ".join(f)
    path = os.path.join(folder, name + ".cif")
    with open(path, "w") as fh:
        fh.write("\n".join(out) + "\n")
    return path


def run(binary, name, cif):
    stdout, result = test_outcomes(binary, TESTS, {"PULX_PBSO4_REFERENCE": cif})
    figures = re.findall(r"^PbSO4 (?:E-map|EDM|neutron EDM|recycling):.*$", stdout, re.M) if name == "unchanged" else []
    return name, result, figures


def main():
    args = [a for a in sys.argv[1:]]
    jobs = take_jobs_option(args)
    build = args[0] if args else os.path.join(SOURCE, "build")
    binary = os.path.abspath(os.path.join(build, "fourier", "test_fourier_jobs"))
    if not os.path.exists(CIF) or not os.path.exists(binary):
        print("needs %s and %s" % (CIF, binary))
        return 2
    lines, start, end = read_cif(CIF)
    sites = [l.split()[0] for l in lines[start:end]]
    with tempfile.TemporaryDirectory(prefix="pulx-perturbed-") as folder:
        copies = [("unchanged", None, write_copy(folder, "unchanged", lines, start, end, "none"))]
        for site in sites:
            for dname, v in directions():
                name = "%s %s" % (site, dname)
                copies.append((name, site, write_copy(folder, name.replace(" ", "_"), lines, start, end, site, shift=v)))
        for site, element in SWAPS:
            name = "%s as %s" % (site, element)
            copies.append((name, site, write_copy(folder, name.replace(" ", "_"), lines, start, end, site, element=element)))
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            results = list(pool.map(lambda c: run(binary, c[0], c[2]), copies))
    site_of = {c[0]: c[1] for c in copies}
    short = ["E-map", "EDM", "n-EDM", "recycl"]
    print("%-18s %s" % ("reference", " ".join("%7s" % s for s in short)))
    for name, result, figures in results:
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
        missed = [n for n, r, _ in results if n != "unchanged" and site_of[n] in CHECKED[t] and r[t] != "FAIL"]
        unchecked = [n for n, r, _ in results if n != "unchanged" and site_of[n] not in CHECKED[t] and r[t] != "FAIL"]
        total = sum(1 for n, _, _ in results if n != "unchanged" and site_of[n] in CHECKED[t])
        print("%s: fails on %d of %d changes of the sites it checks%s" %
              (s, total - len(missed), total, (": passes " + ", ".join(missed)) if missed else ""))
        if unchecked:
            print("   passes on changes of sites it does not check: " + ", ".join(unchecked))
    return bad


if __name__ == "__main__":
    sys.exit(main())
