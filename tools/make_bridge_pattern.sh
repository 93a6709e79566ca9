#!/usr/bin/env bash
# Makes the simulated pattern of the missing-cation bridge job in
# polyhedra/tests/fixtures: the model of bridge_model.txt
# (tools/oracles/bridge_fixture.py: a 10 A cubic cell in P 1, a chain
# Si-O-Si-O-Si with Si-O 1.61 A, O-Si-O 109.47 and Si-O-Si 145 degrees,
# and the two further O of the middle Si's tetrahedron), Cu K-alpha1
# (1.5406 A), 10-60 degrees in steps of 0.02, the simulator's default
# profile, background 100, the strongest peak about 20000 counts, Poisson
# noise (seed 681); B 0.5 A^2 for Si, 1.0 for O.  Beside it the fragment
# file of the two outer Si alone (A and B), which the job names with
# "frag".
set -euo pipefail
cd "$(dirname "$0")/.."
out=polyhedra/tests/fixtures
/usr/bin/python3 tools/oracles/bridge_fixture.py
atoms=()
while read -r tag label x y z; do
  [ "$tag" = site ] || continue
  el=Si; b=0.5
  case "$label" in o*) el=O; b=1.0 ;; esac
  atoms+=(--atom "$el" "$x" "$y" "$z" 1 "$b")
done < "$out/bridge_model.txt"
/usr/bin/python3 tools/simulate_pattern.py --wavelength 1.5406 --range 10 60 0.02 \
  --peak-height 20000 --background 100 --cell 10 10 10 90 90 90 --spacegroup "P 1" \
  "${atoms[@]}" --noise 681 --out "$out/bridge.dat"
awk '$1 == "site" && ($2 == "si1" || $2 == "si2") { print $2, $3, $4, $5 }' "$out/bridge_model.txt" > "$out/bridge.frag"
