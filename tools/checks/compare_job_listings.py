#!/usr/bin/env python3
"""Compares the job folders that two kept suite runs left behind.

    PULX_KEEP_TEST_DIRS=1 TMPDIR=/tmp/runA ctest -j12
    PULX_KEEP_TEST_DIRS=1 TMPDIR=/tmp/runB_with_a_longer_name ctest -j12
    python3 tools/checks/compare_job_listings.py /tmp/runA /tmp/runB_with_a_longer_name

Every job folder (pulx_job_*) is keyed by its job file; the text files of
its run folder (listing, log) and its console are compared, as a multiset
per job file, with the date, the clock, the CPU times and the temporary
paths taken out.  A message box that wraps a temporary path differs with
the path's length: with --boxes, box lines ("* ... *") and lines that
still hold a path are left out too.  Prints the job files whose texts
differ and exits 1 when there is one.
"""
import collections
import os
import re
import sys


def normalise(text, base, folder, boxes):
    text = text.replace(folder, "<JOB>").replace(base, "<TMP>")
    text = re.sub(r"pulx_job_\w{6}", "<JOB>", text)
    text = re.sub(r"<TMP>/pulx-[a-z]+-\d+", "<TMP>", text)
    text = re.sub(r"\d\d:\d\d:\d\d", "<CLOCK>", text)
    text = re.sub(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} +\d+ +\d{4}", "<DATE>", text)
    text = re.sub(r"CPU (Time|SECs) .*", "<CPU>", text)
    if boxes:
        text = "\n".join(l for l in text.splitlines()
                         if not re.match(r"\s*\*.*\*\s*$", l) and "<TMP>" not in l and "..." not in l)
    return text


def collect(base, boxes):
    base = os.path.abspath(base)
    out = collections.defaultdict(list)
    for d in sorted(os.listdir(base)):
        folder = os.path.join(base, d)
        run = os.path.join(folder, "run")
        if not d.startswith("pulx_job_") or not os.path.isdir(run):
            continue
        job = os.path.join(run, "job.pvx")
        key = normalise(open(job, errors="replace").read(), base, folder, False) if os.path.exists(job) else "-"
        texts = [os.path.join(run, f) for f in sorted(os.listdir(run)) if f.endswith((".out", ".log", ".txt"))]
        texts.append(os.path.join(folder, "console.txt"))
        for t in texts:
            if os.path.isfile(t):
                out[(key, os.path.basename(t))].append(normalise(open(t, errors="replace").read(), base, folder, boxes))
    return out


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    boxes = "--boxes" in sys.argv
    if len(args) != 2:
        print(__doc__)
        return 2
    a, b = collect(args[0], boxes), collect(args[1], boxes)
    differ = [k for k in sorted(set(a) | set(b)) if sorted(a.get(k, [])) != sorted(b.get(k, []))]
    for key, name in differ:
        print("differs:", key.splitlines()[0] if key else "-", "|", name)
    print(len(set(a) | set(b)), "texts compared,", len(differ), "differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
