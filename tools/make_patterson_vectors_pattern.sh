#!/usr/bin/env bash
# Makes normal/tests/fixtures/p212121_barium.dat, the simulated pattern of
# the Patterson test with known vectors (normal/tests/test_patterson_jobs.cpp):
# P 21 21 21, a 7.3 b 8.6 c 9.7 A, one barium atom at (0.10 0.20 0.30) and
# six light atoms (C, C, N, O, O, O).  The Ba-Ba Harker vectors are
# (1/2 - 2x, -2y, 1/2), (-2x, 1/2, 1/2 - 2z) and (1/2, 1/2 - 2y, -2z), that is
# (0.3, 0.4, 0.5), (0.2, 0.5, 0.1) and (0.5, 0.1, 0.4) after folding u to
# min(u, 1 - u).  Barium carries 56^2 / (56^2 + 2 x 6^2 + 7^2 + 3 x 8^2) =
# 88 % of the scattering power.  8 ... 100 degrees in steps of 0.02, Cu
# K-alpha1 only, pseudo-Voigt peaks (eta 0.3) with
# FWHM^2 = 0.003 tan^2(theta) + 0.002 tan(theta) + 0.004, the polarisation of
# a monochromated source, B 1.5 A^2 for barium and 2.5 A^2 for the light
# atoms, the background 200 - 50 (2theta/100), Poisson noise (seed 7).
set -euo pipefail
cd "$(dirname "$0")/.."
/usr/bin/python3 tools/simulate_pattern.py \
  --cell 7.3 8.6 9.7 90 90 90 --spacegroup "P 21 21 21" \
  --atom Ba 0.10 0.20 0.30 1 1.5 \
  --atom C 0.35 0.05 0.62 1 2.5 --atom C 0.88 0.66 0.45 1 2.5 --atom N 0.42 0.81 0.93 1 2.5 \
  --atom O 0.71 0.38 0.85 1 2.5 --atom O 0.55 0.92 0.16 1 2.5 --atom O 0.24 0.57 0.74 1 2.5 \
  --wavelength 1.5406 --range 8 100 0.02 --uvw 0.003 0.002 0.004 --eta 0.3 \
  --polarisation 0.8 --peak-height 20000 --background 200 -50 --noise 7 \
  --out normal/tests/fixtures/p212121_barium.dat
