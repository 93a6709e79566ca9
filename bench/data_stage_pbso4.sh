#!/usr/bin/env bash
# Benchmark of the %data stage on the measured PbSO4 pattern (6001 points,
# Pnma, alpha2 stripping, 10-160 degrees): wall time and peak memory of the
# whole run from /usr/bin/time -v.  Needs a build in ./build and the
# measured data beside the project (../shared/data/real).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
data="$root/../shared/data/real/pbso4/pbso4-xray.dat"
if [ ! -f "$data" ]; then echo "measured data not present: $data"; exit 0; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat > "$work/pbso4.pvx" <<JOB
%job PbSO4 benchmark
%structure pbso4
%nowindow
%data
cell 8.4798 5.3979 6.9596 90 90 90
spac p n m a
cont pb 4 s 4 o 16
wave 1.5406 1.5444 0.5
rang 10 160 0.025
jump
patt $(cd "$(dirname "$data")" && pwd)/pbso4-xray.dat
%end
JOB
cd "$work"
runs=${RUNS:-5}
for i in $(seq "$runs"); do
  rm -f pbso4.bin
  /usr/bin/time -v env PULXCFGDIR="$work/cfg" "$root/build/pulvixan" pbso4.pvx pbso4.out \
    > /dev/null 2> time.txt
  wall=$(grep 'Elapsed (wall clock)' time.txt | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' time.txt | awk '{print $NF}')
  echo "run $i: wall $wall, peak memory ${rss} kB"
done
grep -q 'Ncounts        =    6001' pbso4.out && echo "listing: Ncounts = 6001" || { echo "unexpected listing"; exit 1; }
grep 'reflections nr.' pbso4.out
