#!/usr/bin/env python3
"""The whole batch road on the measured patterns: %data, %extraction,
%normal, %invariants, %phase, %fourier, %menu on PbSO4 (X-ray) and on
cimetidine, with the %data directives of the measured-data tests.  Run by
hand, never by CTest.

    bench/road.py [--runs N] [--roads pbso4,cimetidine] [--callgrind] PROGRAM [OLD_PROGRAM]

Each road is run N times (default 7) by each program, in a fresh folder
with its own configuration folder; with two programs the runs alternate
(new, old, old, new, ...) so that the load of a shared machine falls on
both alike.  Printed per road and program: the median, smallest and
largest wall time, the median CPU time, the largest peak resident set
(the child's ru_maxrss), and the median wall and CPU time of each stage
(PULX_STAGE_TIMES, written by programs that have it; "-" otherwise).  Every
listing must end "Pulvixan ends ok" and be the same on every run of a
program (the lines that name the date and the CPU time left out); with two
programs the two listings are compared and their differing lines shown.

--callgrind runs each program once more under valgrind's callgrind and
prints the instructions executed, in all and per stage (the stage's top
routine, inclusive): the repeatable figure on a loaded machine.

The measured data are read from ../shared/data/real beside the source
tree (or PULX_REAL_DATA).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
STAGES = ["%data", "%extraction", "%normal", "%invariants", "%phase", "%fourier", "%menu"]

# The %data directives of the measured roads (fourier/tests/test_fourier_jobs.cpp).
ROADS = {
    "pbso4": ("pbso4", "pbso4/pbso4-xray.dat",
              "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\n"
              "rang 10 160 0.025\njump\nalph\n"),
    "cimetidine": ("cimetidine", "cimetidine/cimetidine-xray.dat",
                   "cell 10.394 18.819 6.825 90 106.44 90\nspac p 21/a\ncont c 40 n 24 s 4 h 64\nwave 1.52904\n"
                   "rang 8.01 84.99 0.01\njump\n"),
}

# The top routine of each stage as callgrind names it.
STAGE_SYMBOLS = [
    ("%data", r"pulx::data_step\(int, int, int&\)"),
    ("%extraction", r"pulx::extraction_routine\(int, int, int&\)"),
    ("%normal", r"register_normal_stage\(\)::\{lambda\(pulx::StageArgs&, int&\)#1\}>::_M_invoke"),
    ("%invariants", r"pulx::invariants_routine\(int&\)"),
    ("%phase", r"pulx::phase_routine\(int&\)"),
    ("%fourier", r"register_fourier_stage\(\)::\{lambda\(pulx::StageArgs&, int&\)#2\}>::_M_invoke"),
    ("%menu", r"register_menu_stage\(.*\)::\{lambda\(pulx::StageArgs&, int&\)#1\}>::_M_invoke"),
]


def data_root():
    return os.environ.get("PULX_REAL_DATA") or os.path.join(ROOT, "..", "shared", "data", "real")


def job_text(road):
    name, pattern, directives = ROADS[road]
    path = os.path.realpath(os.path.join(data_root(), pattern))
    return (f"%job {name}\n%structure {name}\n%nowindow\n%data\n{directives}patt {path}\n"
            "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%menu\n%end\n")


def comparable(listing, program):
    """The listing less the lines that differ between runs (date, CPU time),
    the program's folder (where its data files are) named alike."""
    out = []
    for line in listing.replace(os.path.dirname(program), "<PROGRAM>").splitlines():
        if " Pulvixan runs on:" in line or line.startswith("  CPU Time ") or line.startswith("   CPU SECs "):
            continue
        out.append(line)
    return out


class Runner:
    def __init__(self, program, label, road, base):
        self.program = os.path.realpath(program)
        self.label = label
        self.road = road
        self.folder = os.path.join(base, f"{road}-{label}")
        os.makedirs(os.path.join(self.folder, "cfg"))
        os.makedirs(os.path.join(self.folder, "home"))
        self.run_dir = os.path.join(self.folder, "run")
        self.walls, self.cpus, self.peaks, self.stages, self.listings = [], [], [], [], []

    def env(self, times):
        e = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        e["PULXCFGDIR"] = os.path.join(self.folder, "cfg")
        e["HOME"] = os.path.join(self.folder, "home")
        if times:
            e["PULX_STAGE_TIMES"] = times
        return e

    def fresh(self):
        shutil.rmtree(self.run_dir, ignore_errors=True)
        os.makedirs(self.run_dir)
        with open(os.path.join(self.run_dir, "road.pvx"), "w") as f:
            f.write(job_text(self.road))

    def run_once(self):
        self.fresh()
        times = os.path.join(self.run_dir, "stage-times.txt")
        start = time.perf_counter()
        p = subprocess.Popen([self.program, "road.pvx", "road.out"], cwd=self.run_dir, env=self.env(times),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        listing = open(os.path.join(self.run_dir, "road.out"), errors="replace").read()
        last = [l for l in listing.splitlines() if l.strip()][-1:] or [""]
        if p.returncode != 0 or last[0].strip() != "Pulvixan ends ok":
            sys.exit(f"{self.label} {self.road}: exit status {p.returncode}, last line {last[0]!r}")
        self.walls.append(wall)
        self.cpus.append(usage.ru_utime + usage.ru_stime)
        self.peaks.append(usage.ru_maxrss)
        stage = {}
        if os.path.exists(times):
            for line in open(times):
                w = line.split()
                if len(w) == 3:
                    s = stage.setdefault(w[0], [0.0, 0.0])
                    s[0] += float(w[1])
                    s[1] += float(w[2])
        self.stages.append(stage)
        self.listings.append(comparable(listing, self.program))

    def callgrind(self):
        self.fresh()
        out = os.path.join(self.folder, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", self.program, "road.pvx",
                        "road.out"], cwd=self.run_dir, env=self.env(None), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                              capture_output=True, text=True, check=True).stdout
        total = int(re.search(r"^([\d,]+)\s.*PROGRAM TOTALS", text, re.M).group(1).replace(",", ""))
        per_stage = {}
        for stage, pattern in STAGE_SYMBOLS:
            m = re.search(r"^\s*([\d,]+)\s.*" + pattern, text, re.M)
            per_stage[stage] = int(m.group(1).replace(",", "")) if m else None
        return total, per_stage


def median(values):
    return statistics.median(values) if values else float("nan")


def report(road, runners):
    print(f"\n== {road}: {len(runners[0].walls)} runs of each program"
          + (", alternating" if len(runners) > 1 else ""))
    print(f"  {'program':8} {'median wall':>12} {'min':>8} {'max':>8} {'median CPU':>11} {'peak memory':>13}")
    for r in runners:
        print(f"  {r.label:8} {median(r.walls):11.3f}s {min(r.walls):7.3f}s {max(r.walls):7.3f}s "
              f"{median(r.cpus):10.3f}s {max(r.peaks) / 1024:10.1f} MB")
    if len(runners) == 2:
        new, old = runners
        print(f"  new/old: wall {median(new.walls) / median(old.walls):.3f}, CPU "
              f"{median(new.cpus) / median(old.cpus):.3f}, peak memory {max(new.peaks) / max(old.peaks):.3f}")
    print("  stage times, median wall / CPU (s):")
    print("  " + " " * 8 + "".join(f"{s:>17}" for s in STAGES))
    for r in runners:
        cells = []
        for s in STAGES:
            w = [st[s][0] for st in r.stages if s in st]
            c = [st[s][1] for st in r.stages if s in st]
            cells.append(f"{median(w):8.3f}/{median(c):.3f}" if w else "-")
        print(f"  {r.label:8}" + "".join(f"{c:>17}" for c in cells))
    for r in runners:
        same = all(l == r.listings[0] for l in r.listings)
        print(f"  {r.label}: the listing is {'the same on every run' if same else 'NOT the same on every run'}")
    if len(runners) == 2:
        a, b = runners[0].listings[0], runners[1].listings[0]
        if a == b:
            print("  the listings of the two programs are the same")
        else:
            diff = [(x, y) for x, y in zip(a, b) if x != y]
            print(f"  the listings of the two programs differ in {len(diff) + abs(len(a) - len(b))} lines:")
            for x, y in diff[:20]:
                print(f"    new: {x}\n    old: {y}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program", nargs="?", default=os.path.join(ROOT, "build", "pulvixan"))
    ap.add_argument("old", nargs="?")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--roads", default="pbso4,cimetidine")
    ap.add_argument("--callgrind", action="store_true")
    args = ap.parse_args()
    roads = [r for r in args.roads.split(",") if r]
    for road in roads:
        if road not in ROADS:
            sys.exit(f"unknown road {road}: {', '.join(ROADS)}")
        pattern = os.path.join(data_root(), ROADS[road][1])
        if not os.path.exists(pattern):
            print(f"measured data not present: {pattern}")
            return 0
    programs = [("new", args.program)] + ([("old", args.old)] if args.old else [])
    if len(programs) == 1:
        programs = [("program", args.program)]
    base = tempfile.mkdtemp(prefix="pulx-road-")
    try:
        for road in roads:
            runners = [Runner(p, label, road, base) for label, p in programs]
            for i in range(args.runs):
                for r in (runners if i % 2 == 0 else list(reversed(runners))):
                    r.run_once()
            report(road, runners)
            if args.callgrind:
                counts = [(r.label,) + r.callgrind() for r in runners]
                print("  instructions (callgrind), in all and per stage (millions):")
                print("  " + " " * 8 + f"{'all':>9}" + "".join(f"{s:>12}" for s in STAGES))
                for label, total, per in counts:
                    print(f"  {label:8}{total / 1e6:9.0f}"
                          + "".join(f"{per[s] / 1e6:12.0f}" if per[s] is not None else f"{'-':>12}" for s in STAGES))
                if len(counts) == 2:
                    print(f"  new/old: {counts[0][1] / counts[1][1]:.3f}")
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
