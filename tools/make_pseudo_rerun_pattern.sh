#!/usr/bin/env bash
# Makes normal/tests/fixtures/pbca_pseudo_c2.dat, the simulated pattern of
# the end-to-end tests of the pseudo-translation reruns
# (app/tests/test_rerun_jobs.cpp): the P b c a cell of pbca_end.dat (a 9,
# b 10, c 16 A) with its six light atoms (C, C, N, N, O, O) and two
# bromine atoms that repeat under c/2, (0.40 0.45 0.30) and
# (0.40 0.45 0.80).  Every symmetry image of the second bromine is an image
# of the first shifted by c/2, so the bromine substructure has the exact
# translation c/2 and the light atoms break it: the reflections with l even
# are strong, those with l odd weak.  The bromine atoms carry
# 2 x 35^2 / (2 x 35^2 + 2 x (6^2 + 7^2 + 8^2)) = 89 % of the scattering
# power.  8 ... 90 degrees in steps of 0.02 (4101 counts in "(10f8.0)"
# records), Cu K-alpha1 only, pseudo-Voigt peaks (eta 0.3) with
# FWHM^2 = 0.003 tan^2(theta) + 0.002 tan(theta) + 0.004, the polarisation
# of a monochromated laboratory source, B 2.0 A^2 for bromine and 0.5 A^2
# for the light atoms, the background 180 - 40 (2theta/100), Poisson noise
# (seed 11).
set -euo pipefail
cd "$(dirname "$0")/.."
/usr/bin/python3 tools/simulate_pattern.py \
  --cell 9 10 16 90 90 90 --spacegroup "P b c a" \
  --atom Br 0.40 0.45 0.30 1 2.0 --atom Br 0.40 0.45 0.80 1 2.0 \
  --atom C 0.10 0.20 0.30 --atom C 0.25 0.05 0.40 --atom N 0.35 0.15 0.12 \
  --atom N 0.05 0.33 0.21 --atom O 0.22 0.41 0.07 --atom O 0.44 0.28 0.18 \
  --wavelength 1.5406 --range 8 90 0.02 --uvw 0.003 0.002 0.004 --eta 0.3 \
  --polarisation 0.8 --peak-height 20000 --background 180 -40 --noise 11 \
  --out normal/tests/fixtures/pbca_pseudo_c2.dat
