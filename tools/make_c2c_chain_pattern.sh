#!/usr/bin/env bash
# Makes the simulated laboratory pattern of the C 2/c road test of the
# Rietveld stage (rietveld/tests/data/c2c_chain_pattern.dat) and writes the
# true sites beside it (c2c_chain_sites.txt).
#
# The structure is invented for the test (no published source): in C 2/c,
# a 16.2 A, b 7.4 A, c 15.1 A, beta 104.5 deg, a chain
# S1-C1-C2-N3-C4-C5-S6-C7-C8-C9-Pb whose first sulphur lies on the twofold
# axis (0, y, 1/4) and bridges the chain to its image; bonds 1.47-1.94 A,
# angles 112 deg, every contact between atoms not bonded at least 3.0 A
# (a random chain kept when it met these bounds).  One heavy atom (Pb) and
# one medium atom (S6) on general positions, one atom on the axis (S1), 8
# light atoms.  B: Pb 2.5, S 2.8, C and N 3.0 A^2.
#
# The pattern: Cu K-alpha1 1.54056 A plus K-alpha2 1.54439 A at half the
# intensity, 5-100 deg in steps of 0.02, pseudo-Voigt peaks (U 0.01,
# V -0.005, W 0.004 deg^2, eta 0.5), polarisation 1 + 0.8 cos^2 2theta,
# background 300 - 100 (2theta/100), strongest peak about 30000 counts,
# Poisson noise (seed 2).  The map stages place every site within 0.1 A;
# their final list holds a ghost of the lead (an unassigned peak) at rank 5.
set -euo pipefail
cd "$(dirname "$0")/.."
out=rietveld/tests/data
sites="$out/c2c_chain_sites.txt"
cat > "$sites" <<'SITES'
# label x y z B (tools/make_c2c_chain_pattern.sh), C 2/c, 16.2 7.4 15.1 90 104.5 90
Pb1 0.0900 0.6473 0.0648 2.5
S1 0.0000 0.2992 0.2500 2.8
S6 -0.1519 0.7957 0.2291 2.8
C1 -0.1089 0.3829 0.2275 3.0
C2 -0.1610 0.3319 0.1324 3.0
N3 -0.2511 0.3830 0.1176 3.0
C4 -0.2638 0.5788 0.1045 3.0
C5 -0.2535 0.6779 0.1948 3.0
C7 -0.1087 0.8475 0.1318 3.0
C8 -0.0792 0.6785 0.0913 3.0
C9 -0.0279 0.7235 0.0226 3.0
SITES
args=()
while read -r label x y z b; do
  [[ $label == \#* ]] && continue
  args+=(--atom "${label%%[0-9]*}" "$x" "$y" "$z" 1 "$b")
done < "$sites"
/usr/bin/python3 tools/simulate_pattern.py --cell 16.2 7.4 15.1 90 104.5 90 --spacegroup "C 1 2/c 1" "${args[@]}" \
  --wavelength 1.54056 --alpha2 1.54439 0.5 --range 5 100 0.02 --uvw 0.01 -0.005 0.004 --polarisation 0.8 \
  --peak-height 30000 --background 300 -100 --noise 2 --out "$out/c2c_chain_pattern.dat"
