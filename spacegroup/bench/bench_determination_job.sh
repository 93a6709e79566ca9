#!/usr/bin/env bash
# Wall time and peak memory of %data with "finds" on the measured PbSO4
# X-ray pattern, beside %data with "spac p n m a" followed by %extraction.
# Usage: spacegroup/bench/bench_determination_job.sh [build folder] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-5}"
pattern="$root/../shared/data/real/pbso4/pbso4-xray.dat"
if [ ! -f "$pattern" ]; then
  echo "measured data not present: $pattern" >&2
  exit 0
fi
pattern="$(readlink -f "$pattern")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
common="cell 8.482 5.398 6.959 90 90 90
cont pb 4 s 4 o 16
wave 1.5406 1.5444 0.5
alph
rang 10 160 0.025
jump
patt $pattern"
job() {  # name, space-group line, commands after %data
  printf '%%job %s\n%%structure %s\n%%nowindow\n%%data\n%s\n%s\n%s%%end\n' "$1" "$1" "$2" "$common" "$3"
}
measure() {  # label, job text
  local dir="$work/$1" best="" mem=""
  mkdir -p "$dir"
  printf '%s' "$2" > "$dir/$1.pvx"
  for _ in $(seq "$runs"); do
    rm -f "$dir"/*.bin
    (cd "$dir" && /usr/bin/time -f "%e %M" -o time.txt "$build/pulvixan" "$1.pvx" > /dev/null 2>&1)
    read -r t m < "$dir/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    if [ -z "$mem" ] || [ "$m" -gt "$mem" ]; then mem=$m; fi
  done
  printf '%-40s best wall %6.2f s   peak RSS %7d kB   (%d runs)\n' "$1" "$best" "$mem" "$runs"
}
measure finds "$(job finds finds '%extraction
')"
measure spac_pnma_extraction "$(job spac 'spac p n m a' '%extraction
')"
