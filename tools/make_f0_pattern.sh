#!/usr/bin/env bash
# Makes fourier/tests/data/f0_pattern.dat, the simulated powder pattern of
# F0 (paracetamol methanol solvate, P 21/c, 13 non-H atoms; the atoms and
# B 3.0 of labelling/tests/fixtures/f0_paracetamol.txt from
# tools/oracles/cluster_fixtures.py): Cu K-alpha1 (1.5406 A), 5-100 degrees
# in steps of 0.02, pseudo-Voigt peaks (FWHM about 0.055 degrees at low
# angle, 0.09 at 100 degrees), background 100 and Poisson noise (seed 31).
# The test kit's `f0_pattern_store` (fourier/tests/f0_pattern_fixture.h)
# takes it through %data, %extraction and %normal.
set -euo pipefail
cd "$(dirname "$0")/.."
fixture=labelling/tests/fixtures/f0_paracetamol.txt
biso=$(awk '$1 == "biso" {print $2}' "$fixture")
atoms=()
while read -r el x y z; do
  atoms+=(--atom "${el^}" "$x" "$y" "$z" 1 "$biso")
done < <(awk '$1 == "atoms" {n = $2; next} n > 0 {print $1, $2, $3, $4; n--}' "$fixture")
/usr/bin/python3 tools/simulate_pattern.py \
  --cell 7.6300 17.2090 7.3710 90 115.52 90 --spacegroup "P 1 21/c 1" \
  "${atoms[@]}" \
  --wavelength 1.5406 --range 5 100 0.02 --uvw 0.006 -0.003 0.003 --eta 0.5 \
  --peak-height 20000 --background 120 -30 --noise 31 \
  --out fourier/tests/data/f0_pattern.dat
