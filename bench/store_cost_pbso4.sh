#!/usr/bin/env bash
# Benchmark of what the store's safety costs on a whole job: the measured
# PbSO4 pattern from %data to %phase (all defaults), run by this build and
# by a build of an earlier commit given as BASE (its pulvixan).  The job is
# run RUNS times (default 7) by each program in turn; the script prints the
# best and median wall times, and the system calls that reach the store
# file (writes, reads, seeks, flock), counted with strace when it is there.
#
#   BASE=/tmp/base/build/pulvixan bench/store_cost_pbso4.sh
#
# Needs a build in ./build and the measured data beside the project
# (../shared/data/real).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
data="$root/../shared/data/real/pbso4/pbso4-xray.dat"
if [ ! -f "$data" ]; then echo "measured data not present: $data"; exit 0; fi
new="$root/build/pulvixan"
base="${BASE:-}"
if [ -z "$base" ] || [ ! -x "$base" ]; then echo "give the earlier build's program as BASE"; exit 1; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat > "$work/job.pvx" <<JOB
%job PbSO4 store benchmark
%structure pbso4
%nowindow
%data
cell 8.4798 5.3979 6.9596 90 90 90
spac p n m a
cont pb 4 s 4 o 16
wave 1.5406 1.5444 0.5
alph
rang 10 160 0.025
jump
patt $(cd "$(dirname "$data")" && pwd)/pbso4-xray.dat
%extraction
%normal
%invariants
%phase
%end
JOB
cd "$work"
runs=${RUNS:-7}
run_once() {  # program -> wall seconds
  rm -f pbso4.bin
  local t0 t1
  t0=$(date +%s.%N)
  env PULXCFGDIR="$work/cfg" "$1" job.pvx job.out > /dev/null 2>&1 || { echo "the job failed with $1" >&2; exit 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}
: > new.txt
: > base.txt
for i in $(seq "$runs"); do
  run_once "$base" >> base.txt
  run_once "$new" >> new.txt
done
tail -1 job.out | grep -q "Pulvixan ends ok" || { echo "the job did not end ok"; exit 1; }
stats() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "best %.3f s, median %.3f s", v[1], v[int((NR + 1) / 2)] }'; }
echo "PbSO4 %data to %phase, $runs runs each"
echo "  before: $(stats base.txt)"
echo "  now:    $(stats new.txt)"
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
awk -v b="$(median base.txt)" -v n="$(median new.txt)" 'BEGIN { printf "  change of the median: %+.1f %%\n", 100 * (n - b) / b }'
if command -v strace > /dev/null; then
  for who in base new; do
    prog=$base; [ "$who" = new ] && prog=$new
    rm -f pbso4.bin
    strace -f -y -e trace=write,pwrite64,read,lseek,flock -o trace.txt \
      env PULXCFGDIR="$work/cfg" "$prog" job.pvx job.out > /dev/null 2>&1 || true
    printf "  %-6s store system calls: %s\n" "$who" \
      "$(grep 'pbso4.bin>' trace.txt | sed -E 's/^[0-9]+ +//; s/\(.*//' | sort | uniq -c | awk '{ printf "%s %d  ", $2, $1 }')"
  done
fi
