#!/usr/bin/env bash
# Benchmark of the whole %extraction on the measured PbSO4 pattern
# (10-100 degrees, 3601 points, Pnma, alpha2 stripped in %data): wall time
# and peak memory of the run from /usr/bin/time -v, the share of the
# extraction (the run minus the same job without %extraction), the number
# of least-squares cycles listed and the mean time of one cycle.  Needs a
# build in ./build and the measured data beside the project
# (../shared/data/real).  The time of one cycle of an interval and of the
# full pattern alone: build/extraction/bench_extraction.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
data="$root/../shared/data/real/pbso4/pbso4-xray.dat"
if [ ! -f "$data" ]; then echo "measured data not present: $data"; exit 0; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
job() {
  cat <<JOB
%job PbSO4 extraction benchmark
%structure pbso4
%nowindow
%data
cell 8.4798 5.3979 6.9596 90 90 90
spac p n m a
cont pb 4 s 4 o 16
wave 1.5406 1.5444 0.5
rang 10 100 0.025
jump
alph
patt $(cd "$(dirname "$data")" && pwd)/pbso4-xray.dat
$1
%end
JOB
}
job "" > "$work/data.pvx"
job $'%extraction\nverb' > "$work/extr.pvx"
cd "$work"
runs=${RUNS:-5}
seconds() { awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }' <<< "$1"; }
best_data=999999; best_extr=999999; rss_data=0; rss_extr=0
for i in $(seq "$runs"); do
  for kind in data extr; do
    rm -f pbso4.bin
    /usr/bin/time -v env PULXCFGDIR="$work/cfg" "$root/build/pulvixan" "$kind.pvx" "$kind.out" \
      > /dev/null 2> time.txt || true
    wall=$(seconds "$(grep 'Elapsed (wall clock)' time.txt | awk '{print $NF}')")
    rss=$(grep 'Maximum resident set size' time.txt | awk '{print $NF}')
    if [ "$kind" = data ]; then
      best_data=$(awk -v a="$best_data" -v b="$wall" 'BEGIN { print (b < a) ? b : a }'); rss_data=$rss
    else
      best_extr=$(awk -v a="$best_extr" -v b="$wall" 'BEGIN { print (b < a) ? b : a }'); rss_extr=$rss
      echo "run $i: %data + %extraction wall ${wall} s, peak memory ${rss} kB"
    fi
  done
done
grep -q 'The profile fitting for the full pattern has been completed' extr.out || { echo "the fit did not end"; exit 1; }
cycles=$(grep '^  Cycle ' extr.out | awk '{ n += NF - 1 } END { print n }')
echo "best of $runs: %data alone ${best_data} s (peak ${rss_data} kB), with %extraction ${best_extr} s (peak ${rss_extr} kB)"
awk -v a="$best_extr" -v b="$best_data" -v c="$cycles" \
  'BEGIN { e = a - b; printf "%%extraction: %.3f s for %d cycles, %.2f ms per cycle\n", e, c, 1000 * e / c }'
echo "cycles per entry (standard peak, intervals, full pattern):"
awk '/^  Cycle /{ last = $NF } /has been completed/{ print "  " last }' extr.out | paste -sd' '
grep -A1 'full pattern has been completed' extr.out | tail -1
