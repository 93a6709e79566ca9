#!/bin/sh
# Wall time of the %nkaldo series on the measured PbSO4 peaks ("use=18,"):
# the job with %data and %nkaldo minus the same job with %data alone, each
# the best of 5 runs.  Usage: indexing/bench/nkaldo_series.sh [build folder]
set -e
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
data="$src/../shared/data/real/pbso4/pbso4-xray.dat"
[ -f "$data" ] || { echo "no measured PbSO4 pattern: $data"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head='%job PbSO4 indexing
%structure pbso4
%nowindow
%data
wave 1.5406 1.5444 0.5
alph
rang 10 160 0.025
jump
peak
patt '"$data"
printf '%s\n%%end\n' "$head" > data.pvx
printf '%s\n%%nkaldo\nuse=18,\n%%end\n' "$head" > index.pvx
best() {
  b=999999999
  for i in 1 2 3 4 5; do
    rm -f pbso4.bin
    s=$(date +%s%N); "$build/pulvixan" "$1" > /dev/null 2>&1; e=$(date +%s%N)
    t=$(( (e - s) / 1000 )); [ $t -lt $b ] && b=$t
  done
  echo $b
}
d=$(best data.pvx)
n=$(best index.pvx)
runs=$(grep -c " Pulvixan  : N-KALDO routine" index.out)
series=$(( n - d ))
echo "data only: ${d} us; data + nkaldo: ${n} us; series: ${series} us over ${runs} runs ($(( series / runs )) us per run)"
