#!/usr/bin/python3
"""Times the %polyedra stage on each simulated framework of the polyhedra
tests (tools/make_polyhedra_patterns.sh, tools/make_special_site_patterns.sh)
and on the measured PbSO4 X-ray pattern (../shared/data/real, when present).

usage: polyhedra_frameworks.py [--runs N] PROGRAM [OLD_PROGRAM]

Each job (%data with the cell a little off, %extraction, %polyedra with
the framework's fragment file and request) runs N times (default 5) in a
fresh folder beside copies of the program's data folder; the stage's wall
and CPU seconds come from PULX_STAGE_TIMES.  Prints per framework the
median CPU and wall seconds of the stage, the exit status and the count of
feasible solutions; with OLD_PROGRAM the two alternate run by run.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIX = os.path.join(ROOT, "polyhedra", "tests", "fixtures")
REAL = os.path.join(os.path.dirname(ROOT), "shared", "data", "real", "pbso4", "pbso4-xray.dat")
DATA = "wave 1.5406\nrang 10 100 0.02\n"
JOBS = {
    "cristobalite": ("cell 4.972 4.972 6.955 90 90 90\nspac p 41 21 2\ncont si 4 o 8\n" + DATA, "tetr 1 1.61 0.2 0.13"),
    "berlinite": ("cell 4.946 4.946 10.96 90 90 120\nspac p 31 2 1\ncont al 3 p 3 o 12\n" + DATA,
                  "tetr 2 1.73 0.2 0.13\ntetr 1 1.52 0.2 0.13"),
    "rutile": ("cell 4.59 4.59 2.962 90 90 90\nspac p 42/m n m\ncont ti 2 o 4\n" + DATA, "octa 1 1.96 0.2 0.17"),
    "anatase": ("cell 3.780 3.780 9.52 90 90 90\nspac i 41/a m d\ncont ti 4 o 8\n" + DATA, "octa 1 1.95 0.2 0.17"),
    "srtio3": ("cell 3.90 3.90 3.90 90 90 90\nspac p m -3 m\ncont ti 1 sr 1 o 3\n" + DATA, "octa 2 1.9525 0.2 0.17"),
    "spinel": ("cell 8.075 8.075 8.075 90 90 90\nspac f d 3 m\ncont mg 8 al 16 o 32\n" + DATA,
               "tetr 2 1.92 0.2 0.13\nocta 1 1.93 0.2 0.17"),
    "pbso4": ("cell 8.51 5.395 6.995 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n" + DATA, "tetr 2 1.48 0.2 0.13"),
}


def job_text(name):
    if name == "pbso4_measured":
        data = ("cell 8.47 5.392 6.97 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
                "wave 1.5406 1.5444 0.5\nalph\nrang 10 100 0.025\njump\n")
        pattern, frag, req = REAL, os.path.join(FIX, "pbso4.frag"), "tetr 2 1.48 0.2 0.13"
    else:
        data, req = JOBS[name]
        pattern, frag = os.path.join(FIX, name + ".dat"), os.path.join(FIX, name + ".frag")
    return ("%%job %s\n%%structure %s\n%%nowindow\n%%data\n%spatt %s\n%%extraction\n%%polyedra\nfrag %s\n%s\n%%end\n"
            % ("bench", "bench", data, pattern, frag, req))


def run_once(program, name):
    with tempfile.TemporaryDirectory() as d:
        for sub in ("run", "cfg", "home"):
            os.mkdir(os.path.join(d, sub))
        prog = os.path.join(d, "prog")
        os.mkdir(prog)
        os.symlink(os.path.abspath(program), os.path.join(prog, "pulvixan"))
        shutil.copytree(os.path.join(os.path.dirname(os.path.abspath(program)), "pulxdir"), os.path.join(prog, "pulxdir"))
        with open(os.path.join(d, "run", "job.pvx"), "w") as f:
            f.write(job_text(name))
        times = os.path.join(d, "times.txt")
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(d, "home"), "PULXCFGDIR": os.path.join(d, "cfg"),
               "LANG": "C", "PULX_STAGE_TIMES": times}
        rc = subprocess.run([os.path.join(prog, "pulvixan"), "job.pvx"], cwd=os.path.join(d, "run"), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        wall = cpu = float("nan")
        for line in open(times):
            w = line.split()
            if w[0] == "%polyedra":
                wall, cpu = float(w[1]), float(w[2])
        listing = open(os.path.join(d, "run", "job.out")).read()
        m = re.search(r"Number of feasible solutions:\s*(\d+)", listing)
        return rc, wall, cpu, int(m.group(1)) if m else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("program")
    p.add_argument("old", nargs="?")
    a = p.parse_args()
    names = list(JOBS) + (["pbso4_measured"] if os.path.exists(REAL) else [])
    progs = [a.program] + ([a.old] if a.old else [])
    print("%-15s %-4s %10s %10s %4s %9s" % ("framework", "prog", "cpu s", "wall s", "rc", "solutions"))
    for name in names:
        res = {q: [] for q in progs}
        for _ in range(a.runs):
            for q in progs:
                res[q].append(run_once(q, name))
        for i, q in enumerate(progs):
            r = res[q]
            print("%-15s %-4s %10.3f %10.3f %4d %9d" % (name, "new" if i == 0 else "old",
                                                     statistics.median(x[2] for x in r),
                                                     statistics.median(x[1] for x in r), r[0][0], r[0][3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
