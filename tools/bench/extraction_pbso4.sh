#!/usr/bin/env bash
# Time and peak memory of %data + %extraction on the measured PbSO4 pattern
# (10-100 degrees, alpha2 stripped), the job of the extraction's measured
# tests.  Runs the program RUNS times in a fresh folder and prints the mean
# wall time and the largest peak resident set (GNU time).
#   tools/bench/extraction_pbso4.sh [program [runs]]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
prog="$(realpath "${1:-$here/build/pulvixan}")"
runs="${2:-10}"
pattern="$(realpath "$here/../shared/data/real/pbso4/pbso4-xray.dat")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cfg" "$work/home"
cat > "$work/job.pvx" <<JOB
%job PbSO4 benchmark
%structure pbso4
%nowindow
%data
cell 8.4798 5.3979 6.9596 90 90 90
spac p n m a
cont pb 4 s 4 o 16
wave 1.5406 1.5444 0.5
alph
rang 10 100 0.025
jump
patt $pattern
%extraction
%end
JOB
total=0
peak=0
for i in $(seq "$runs"); do
  rm -f "$work"/pbso4.bin "$work"/job.out
  out=$(cd "$work" && HOME="$work/home" PULXCFGDIR="$work/cfg" /usr/bin/time -f "%e %M" "$prog" job.pvx 2>&1 >/dev/null | tail -1)
  t=${out% *}
  m=${out#* }
  total=$(echo "$total + $t" | bc -l)
  (( m > peak )) && peak=$m
done
printf "%%data + %%extraction on PbSO4: %.3f s per run (mean of %d), peak resident set %d kB\n" \
  "$(echo "$total / $runs" | bc -l)" "$runs" "$peak"
