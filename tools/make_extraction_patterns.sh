#!/usr/bin/env bash
# Makes the simulated pattern of the extraction's end-to-end tests
# (extraction/tests/fixtures):
# pbca_zero.dat, an orthorhombic P b c a cell (a 9, b 10, c 16 A) with six
# light atoms in general positions, Cu K-alpha1 only (1.5406 A), Gaussian
# peaks with FWHM^2 = 0.004 + 0.002 tan(theta) + 0.003 tan^2(theta) on the
# background 200 + 0.5 (2theta - 10), and a zero error of +0.05 degrees:
# the counts are computed at 9.95 ... 99.95 degrees and the job reads them
# as 10.00 ... 100.00 (4501 counts in "(10f8.0)" records).
set -euo pipefail
cd "$(dirname "$0")/.."
/usr/bin/python3 tools/simulate_pattern.py \
  --cell 9 10 16 90 90 90 --spacegroup "P b c a" \
  --atom C 0.10 0.20 0.30 --atom C 0.25 0.05 0.40 --atom N 0.35 0.15 0.12 \
  --atom N 0.05 0.33 0.21 --atom O 0.22 0.41 0.07 --atom O 0.44 0.28 0.18 \
  --wavelength 1.5406 --range 9.95 99.95 0.02 --uvw 0.003 0.002 0.004 --eta 0 \
  --peak-height 20000 --background 195 50 \
  --out extraction/tests/fixtures/pbca_zero.dat
