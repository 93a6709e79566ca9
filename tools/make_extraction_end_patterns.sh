#!/usr/bin/env bash
# Makes the simulated pattern of the end-to-end tests of the extraction's
# results (extraction/tests/fixtures):
# pbca_end.dat, the orthorhombic P b c a cell of pbca_zero.dat (a 9, b 10,
# c 16 A, six light atoms) without a zero error, 10 ... 100 degrees in
# steps of 0.02 (4501 counts in "(10f8.0)" records), Cu K-alpha1 only,
# Gaussian peaks with FWHM^2 = 0.004 + 0.002 tan(theta) + 0.003 tan^2(theta)
# on the background 195 + 50 (2theta/100), no noise.  Each peak's area is
# K m Lp |F|^2 with the polarisation of a monochromated laboratory source,
# Lp = (1 + 0.8 cos^2 2theta) / (sin^2 theta cos theta), so that the
# corrected intensities of the extraction are K |F|^2.
# pbca_end_reflections.txt lists the reflections of the pattern: h k l,
# multiplicity, 2-theta and the true |F|^2 (gemmi, IT92 form factors).
set -euo pipefail
cd "$(dirname "$0")/.."
out=extraction/tests/fixtures
args=(--cell 9 10 16 90 90 90 --spacegroup "P b c a"
  --atom C 0.10 0.20 0.30 --atom C 0.25 0.05 0.40 --atom N 0.35 0.15 0.12
  --atom N 0.05 0.33 0.21 --atom O 0.22 0.41 0.07 --atom O 0.44 0.28 0.18
  --wavelength 1.5406 --range 10.0 100.0 0.02 --uvw 0.003 0.002 0.004 --eta 0
  --polarisation 0.8 --peak-height 20000 --background 195 50)
/usr/bin/python3 tools/simulate_pattern.py "${args[@]}" --out "$out/pbca_end.dat"
{
  echo "# h k l multiplicity 2theta |F|^2 of pbca_end.dat (tools/make_extraction_end_patterns.sh)"
  /usr/bin/python3 tools/simulate_pattern.py "${args[@]}" --out /dev/null --list
} > "$out/pbca_end_reflections.txt"
