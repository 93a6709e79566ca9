#!/usr/bin/env python3
"""The measured %sdirect jobs, two programs side by side.  Run by hand,
never by CTest.

    dspace/bench/sdirect_jobs.py [--runs N] [--jobs pbso4,cimetidine] PROGRAM [OLD_PROGRAM]

The jobs are those of dspace/search/tests/test_sdirect_jobs.cpp:

- pbso4: the measured PbSO4 X-ray pattern; %extraction, %normal, then
  %sdirect with the S atom as the map peak, an ideal SO4 (S-O 1.47 A)
  turned about S by a fixed rotation as the model (modlf), the Pb atom as
  the added model (modp), "auto 1 1";
- cimetidine: the measured cimetidine pattern; %extraction, then %sdirect
  with the S atom of our %fourier solution (fixtures/cimetidine_reference.txt)
  as the map peak, that molecule turned about S as a rigid model, "auto 1 1".

Each job is run N times (default 5) by each program in a fresh folder with
its own configuration folder; with two programs the runs alternate (new,
old, old, new, ...).  Printed: the median wall and CPU time of the whole
job and of the %sdirect stage (PULX_STAGE_TIMES), the annealing trials per
second of %sdirect CPU time (the sum of the "NVOLTE best/moves" counts),
and whether the listings of the two programs are the same apart from the
lines that vary between runs; the differing lines are shown.
"""
import argparse
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The listing less the lines that vary between runs: the whole-road bench's rule.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from road import comparable  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def data_root():
    return os.environ.get("PULX_REAL_DATA") or os.path.join(ROOT, "..", "shared", "data", "real")


def turned(sites, cell, axis, degrees):
    """Sites (label, fractional x) turned about the first one by `degrees`
    about a Cartesian axis, in the cell (a, b, c, alpha, beta, gamma)."""
    a, b, c, al, be, ga = cell
    k = math.pi / 180
    ca, cb, cg, sg = math.cos(al * k), math.cos(be * k), math.cos(ga * k), math.sin(ga * k)
    v = math.sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg)
    m = [[a, b * cg, c * cb], [0, b * sg, c * (ca - cb * cg) / sg], [0, 0, c * v / sg]]

    def cart(f):
        return [sum(m[i][j] * f[j] for j in range(3)) for i in range(3)]

    def frac(x):
        z = x[2] / m[2][2]
        y = (x[1] - m[1][2] * z) / m[1][1]
        return [(x[0] - m[0][1] * y - m[0][2] * z) / m[0][0], y, z]

    n = math.sqrt(sum(t * t for t in axis))
    ux, uy, uz = (t / n for t in axis)
    t = degrees * k
    cs, sn = math.cos(t), math.sin(t)
    r = [[cs + ux * ux * (1 - cs), ux * uy * (1 - cs) - uz * sn, ux * uz * (1 - cs) + uy * sn],
         [uy * ux * (1 - cs) + uz * sn, cs + uy * uy * (1 - cs), uy * uz * (1 - cs) - ux * sn],
         [uz * ux * (1 - cs) - uy * sn, uz * uy * (1 - cs) + ux * sn, cs + uz * uz * (1 - cs)]]
    pivot = cart(sites[0][1])
    out = []
    for label, f in sites:
        d = [p - q for p, q in zip(cart(f), pivot)]
        out.append((label, frac([pivot[i] + sum(r[i][j] * d[j] for j in range(3)) for i in range(3)])))
    return out


def lines(sites, b=None):
    return "".join(f"{l} {x[0]:.6f} {x[1]:.6f} {x[2]:.6f}" + (f" {b}" if b is not None else "") + "\n"
                   for l, x in sites)


def pbso4_job():
    cell = (8.482, 5.398, 6.959, 90, 90, 90)
    k = 1.47 / math.sqrt(3)
    s = [0.437, 0.75, 0.186]
    so4 = [("S", s)] + [("O", [s[0] + dx / cell[0], s[1] + dy / cell[1], s[2] + dz / cell[2]])
                        for dx, dy, dz in ((k, k, k), (k, -k, -k), (-k, k, -k))]
    files = {"s.frg": "S1 0.437 0.75 0.186 1.0\n", "so4.mod": lines(turned(so4, cell, (1, 2, 3), 50)),
             "pb.mod": "Pb 0.1882 0.25 0.167\n"}
    directives = ("cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\n"
                  "rang 10 160 0.025\njump\nalph\n")
    path = os.path.realpath(os.path.join(data_root(), "pbso4/pbso4-xray.dat"))
    job = (f"%job pbso4\n%structure pbso4\n%nowindow\n%data\n{directives}patt {path}\n"
           "%extraction\n%normal\n%sdirect\nfrag s.frg\nmodlf so4.mod\nmodp pb.mod\nauto 1 1\n%end\n")
    return job, files, path


def cimetidine_job():
    cell = (10.394, 18.819, 6.825, 90, 106.44, 90)
    ref = []
    for line in open(os.path.join(ROOT, "dspace/search/tests/fixtures/cimetidine_reference.txt")):
        w = line.split()
        if not w or w[0].startswith("#"):
            continue
        ref.append((w[0], [float(t) for t in w[1:4]]))
    ref.sort(key=lambda a: 0 if a[0].startswith("S") else 1)
    model = [(re.match(r"[A-Za-z]+", l).group(0), x) for l, x in turned(ref, cell, (3, -1, 2), 70)]
    files = {"s.frg": lines([ref[0]], 3.0), "cim.mod": lines(model)}
    directives = ("cell 10.394 18.819 6.825 90 106.44 90\nspac p 21/a\ncont c 40 n 24 s 4 h 64\nwave 1.52904\n"
                  "rang 8.01 84.99 0.01\njump\n")
    path = os.path.realpath(os.path.join(data_root(), "cimetidine/cimetidine-xray.dat"))
    job = (f"%job cimetidine\n%structure cimetidine\n%nowindow\n%data\n{directives}patt {path}\n"
           "%extraction\n%sdirect\nfrag s.frg\nmodlf cim.mod\nauto 1 1\n%end\n")
    return job, files, path


JOBS = {"pbso4": pbso4_job, "cimetidine": cimetidine_job}


class Runner:
    def __init__(self, program, label, name, base):
        self.program = os.path.realpath(program)
        self.label = label
        self.job, self.files, _ = JOBS[name]()
        self.folder = os.path.join(base, f"{name}-{label}")
        os.makedirs(os.path.join(self.folder, "cfg"))
        os.makedirs(os.path.join(self.folder, "home"))
        self.run_dir = os.path.join(self.folder, "run")
        self.walls, self.cpus, self.stage_walls, self.stage_cpus, self.trials, self.listings = [], [], [], [], [], []

    def run_once(self):
        shutil.rmtree(self.run_dir, ignore_errors=True)
        os.makedirs(self.run_dir)
        with open(os.path.join(self.run_dir, "job.pvx"), "w") as f:
            f.write(self.job)
        for name, text in self.files.items():
            with open(os.path.join(self.run_dir, name), "w") as f:
                f.write(text)
        times = os.path.join(self.run_dir, "stage-times.txt")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(PULXCFGDIR=os.path.join(self.folder, "cfg"), HOME=os.path.join(self.folder, "home"),
                   PULX_STAGE_TIMES=times)
        start = time.perf_counter()
        p = subprocess.Popen([self.program, "job.pvx", "job.out"], cwd=self.run_dir, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        self.walls.append(time.perf_counter() - start)
        self.cpus.append(usage.ru_utime + usage.ru_stime)
        listing = open(os.path.join(self.run_dir, "job.out"), errors="replace").read()
        last = [l for l in listing.splitlines() if l.strip()][-1:] or [""]
        if os.waitstatus_to_exitcode(status) != 0 or last[0].strip() != "Pulvixan ends ok":
            sys.exit(f"{self.label}: exit status {os.waitstatus_to_exitcode(status)}, last line {last[0]!r}")
        w = c = 0.0
        if os.path.exists(times):
            for line in open(times):
                t = line.split()
                if len(t) == 3 and t[0] == "%sdirect":
                    w += float(t[1])
                    c += float(t[2])
        self.stage_walls.append(w)
        self.stage_cpus.append(c)
        self.trials.append(sum(int(m) for m in re.findall(r"^NVOLTE\s+\d+/\s*(\d+)", listing, re.M)))
        self.listings.append(comparable(listing, self.program))


def median(v):
    return statistics.median(v) if v else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("old", nargs="?")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--jobs", default="pbso4,cimetidine")
    args = ap.parse_args()
    programs = [("new", args.program)] + ([("old", args.old)] if args.old else [])
    base = tempfile.mkdtemp(prefix="pulx-sdirect-")
    try:
        for name in [j for j in args.jobs.split(",") if j]:
            if not os.path.exists(JOBS[name]()[2]):
                print(f"measured data not present for {name}")
                continue
            runners = [Runner(p, label, name, base) for label, p in programs]
            for i in range(args.runs):
                for r in (runners if i % 2 == 0 else list(reversed(runners))):
                    r.run_once()
            print(f"\n== {name}: {args.runs} runs of each program" + (", alternating" if len(runners) > 1 else ""))
            print(f"  {'program':8} {'job wall':>9} {'job CPU':>9} {'%sdirect wall':>14} {'%sdirect CPU':>13}"
                  f" {'trials':>8} {'trials/s':>9}")
            for r in runners:
                sc = median(r.stage_cpus)
                print(f"  {r.label:8} {median(r.walls):8.3f}s {median(r.cpus):8.3f}s {median(r.stage_walls):13.3f}s"
                      f" {sc:12.3f}s {r.trials[0]:8d} {r.trials[0] / sc if sc > 0 else float('nan'):9.0f}")
            if len(runners) == 2:
                n, o = runners
                print(f"  new/old %sdirect: wall {median(n.stage_walls) / median(o.stage_walls):.3f}, "
                      f"CPU {median(n.stage_cpus) / median(o.stage_cpus):.3f}")
                a, b = n.listings[0], o.listings[0]
                if a == b:
                    print("  the listings of the two programs are the same")
                else:
                    import difflib
                    d = [l for l in difflib.unified_diff(b, a, "old", "new", lineterm="", n=0)
                         if not l.startswith("@@")]
                    print(f"  the listings differ ({len(d) - 2} lines, old '-', new '+'):")
                    for l in d[2:60]:
                        print("    " + l)
            for r in runners:
                same = all(l == r.listings[0] for l in r.listings)
                print(f"  {r.label}: the listing is {'the same on every run' if same else 'NOT the same on every run'}")
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
