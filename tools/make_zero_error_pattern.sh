#!/usr/bin/env bash
# Makes extraction/tests/fixtures/pnma_zero_error.dat, the simulated pattern
# of the extraction reruns with prior information (app/tests/test_rerun_jobs.cpp):
# a perovskite of the GdFeO3 type in P n m a (CaTiO3, a 5.44, b 7.64,
# c 5.38 A; Ca and Ti lie close to the sites of a cubic sub-cell, so the
# normalisation finds a pseudo-translation), 10 ... 100 degrees in steps of
# 0.02 (4501 counts in "(10f8.0)" records), Cu K-alpha1 only, pseudo-Voigt
# peaks (eta 0.4) with FWHM^2 = 0.004 tan^2(theta) - 0.002 tan(theta) +
# 0.003, the polarisation of a monochromated laboratory source, the
# background 150 - 30 (2theta/100), Poisson noise (seed 23), and a zero
# error of +0.03 degrees: every peak stands 0.03 degrees above its Bragg
# angle.  The first reflection, 0 1 1, is at 20.2 degrees: the first
# extraction cuts the empty start, and a rerun that cut it again would lose
# one more point to the zero correction.
set -euo pipefail
cd "$(dirname "$0")/.."
/usr/bin/python3 tools/simulate_pattern.py \
  --cell 5.44 7.64 5.38 90 90 90 --spacegroup "P n m a" \
  --atom Ca 0.0347 0.25 0.9934 1 0.6 --atom Ti 0.5 0 0 1 0.4 \
  --atom O 0.4835 0.25 0.0711 1 0.7 --atom O 0.2884 0.0372 0.7109 1 0.7 \
  --wavelength 1.5406 --range 10 100 0.02 --uvw 0.004 -0.002 0.003 --eta 0.4 \
  --polarisation 0.8 --peak-height 20000 --background 150 -30 --noise 23 --zero 0.03 \
  --out extraction/tests/fixtures/pnma_zero_error.dat
