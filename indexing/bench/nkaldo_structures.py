#!/usr/bin/python3
"""%nkaldo on the fifteen simulated structures of tools/indexing_structures.py:
for each, the wall time of the indexing series (the job with %data and
%nkaldo less the job with %data alone), the rank of the first row of the
solution table that describes the true lattice (0: none does) and whether
row 1 is in the reduced setting of its lattice (R: its a + b + c within
0.5 % of its Niggli cell's, N: not).

Usage: indexing/bench/nkaldo_structures.py [--road peak|lines] [--cards TEXT]
                                           [program] [names...]
  peak   (default) the simulated profile through %data's "peak" search;
  lines  the first 30 peak positions (errors up to 0.01 deg) supplied with
         "extef" on a flat pattern.
The program defaults to build/pulvixan.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SRC, "tools"))
import indexing_structures as structures  # noqa: E402

ROW = re.compile(r"^\s*(\d+)\s+(-?\d+)\.\s*(-?\d+)\s+" + r"\s+".join([r"(-?[\d.]+)"] * 6) + r"\s+(-?[\d.]+)\s+(\d+)\s*$")


def solution_rows(listing):
    rows, inside = [], False
    for line in listing:
        if line.startswith(" Sol. M'20 M20"):
            inside = True
            continue
        if inside and "NIX is the number" in line:
            break
        m = ROW.match(line) if inside else None
        if m:
            g = m.groups()
            rows.append({"m20": int(g[2]), "mprime": int(g[1]), "cell": [float(v) for v in g[3:9]], "nix": int(g[10])})
    return rows


def run(program, folder, job):
    with open(os.path.join(folder, "job.pvx"), "w") as f:
        f.write(job)
    for old in os.listdir(folder):
        if old.endswith(".bin"):
            os.remove(os.path.join(folder, old))
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["PULXCFGDIR"] = folder
    t0 = time.perf_counter()
    p = subprocess.run([program, "job.pvx", "job.out"], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=1800)
    t = time.perf_counter() - t0
    with open(os.path.join(folder, "job.out"), errors="replace") as f:
        listing = f.read().splitlines()
    return p.returncode, t, listing


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--road", choices=["peak", "lines"], default="peak")
    ap.add_argument("--cards", default="", help="control cards of %%nkaldo, e.g. 'use=13,'")
    ap.add_argument("program", nargs="?", default=os.path.join(SRC, "build", "pulvixan"))
    ap.add_argument("names", nargs="*")
    a = ap.parse_args(argv)
    program = os.path.abspath(a.program)
    names = a.names or list(structures.STRUCTURES)
    total_t, found_first = 0.0, 0
    print(f"{'structure':10s} {'exit':>4s} {'series s':>9s} {'rank':>4s} {'rows':>4s} set  row 1 (a b c alpha beta gamma, M20, NIX)")
    with tempfile.TemporaryDirectory() as folder:
        for name in names:
            sg, cell, atoms, first, last, step, seed = structures.structure(name)
            head = f"%job {name}\n%structure {name}\n%nowindow\n%data\nwave 1.5406\n"
            if a.road == "peak":
                pattern = os.path.join(folder, name + ".dat")
                structures.write_pattern(name, pattern)
                head += f"rang {first} {last} {step}\npeak\npatt {pattern}\n"
            else:
                flat = os.path.join(folder, "flat.dat")
                with open(flat, "w") as f:
                    f.write(("     100" * 10 + "\n") * 551)
                peaks = os.path.join(folder, name + ".lines")
                with open(peaks, "w") as f:
                    f.write("\n".join(f"{t:.4f}" for t in structures.peak_lines(name, 30)) + "\n")
                head += f"rang 10 120 0.02\npatt {flat}\nextef {peaks}\n2-th\n"
            _, t_data, _ = run(program, folder, head + "%end\n")
            cards = a.cards.replace("\\n", "\n")
            if cards and not cards.endswith("\n"):
                cards += "\n"
            status, t_all, listing = run(program, folder, head + "%nkaldo\n" + cards + "%end\n")
            rows = solution_rows(listing)
            rank = 0
            for i, r in enumerate(rows):
                if structures.matches(name, r["cell"]):
                    rank = i + 1
                    break
            series = max(t_all - t_data, 0.0)
            total_t += series
            found_first += rank == 1
            top = rows[0] if rows else None
            desc = (" ".join(f"{v:.4f}" for v in top["cell"]) + f"  M20 {top['m20']} NIX {top['nix']}") if top else "-"
            setting = "-"
            if top:
                try:
                    red = structures.niggli(top["cell"])
                    setting = "R" if sum(top["cell"][:3]) <= 1.005 * sum(red[:3]) else "N"
                except Exception:
                    setting = "?"
            print(f"{name:10s} {status:4d} {series:9.2f} {rank:4d} {len(rows):4d}  {setting}   {desc}", flush=True)
    print(f"right cell first in {found_first} of {len(names)}; series time {total_t:.1f} s in all")


if __name__ == "__main__":
    main(sys.argv[1:])
