#!/usr/bin/env bash
# Makes the simulated K-alpha1/alpha2 patterns of the alpha2 tests
# (pattern/tests/fixtures): silicon (F d -3 m, a 5.4309 A) with Mo and with
# Ag radiation, 5-45 degrees in steps of 0.01, flat background 200, no
# noise.  For each anode two files with the same scale: <anode>_doublet.dat
# and <anode>_alpha1.dat (alpha1 only, what the stripping should leave).
# The doublet's alpha2 carries 0.5316 of alpha1: the share the stripping's
# bar rows take for a tube of the nominal ratio 0.5 (pattern/alpha2_stripping.cpp).  Wavelengths: International Tables
# Vol. C, Table 4.2.2.1.
set -euo pipefail
cd "$(dirname "$0")/.."
out=pattern/tests/fixtures
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sim() {
  /usr/bin/python3 tools/simulate_pattern.py \
    --cell 5.4309 5.4309 5.4309 90 90 90 --spacegroup "F d -3 m" --atom Si 0 0 0 1 0.5 \
    --range 5 45 0.01 --background 200 --uvw 0.004 -0.002 0.003 "$@"
}
for anode in "mo 0.709319 0.713609" "ag 0.5594075 0.563798"; do
  set -- $anode
  name=$1 ka1=$2 ka2=$3
  # The scale that makes the strongest alpha1 peak 5000 counts high.
  sim --wavelength "$ka1" --scale 1 --background 0 --out "$tmp/unit.dat"
  scale=$(/usr/bin/python3 -c "
import sys
v=[float(x) for l in open('$tmp/unit.dat') for x in [l[i:i+8] for i in range(0,len(l.rstrip('\n')),8)]]
print(5000.0/max(v))")
  # Counts are rounded to whole numbers: the unit-scale pattern only sets the scale.
  sim --wavelength "$ka1" --alpha2 "$ka2" 0.5316272 --scale "$scale" --out "$out/${name}_doublet.dat"
  sim --wavelength "$ka1" --scale "$scale" --out "$out/${name}_alpha1.dat"
done
