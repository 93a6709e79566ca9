#!/usr/bin/env bash
# Makes examples/quartz.dat, the simulated pattern of the example job:
# alpha-quartz (P 32 2 1, a 4.913, c 5.405 A; Si on 3a, O on 6c), Cu
# K-alpha1/alpha2 (1.5406/1.5444 A, ratio 0.5), 10-100 degrees in steps of
# 0.02, pseudo-Voigt peaks, a sloping background and Poisson noise (seed 7).
set -euo pipefail
cd "$(dirname "$0")/.."
/usr/bin/python3 tools/simulate_pattern.py \
  --cell 4.913 4.913 5.405 90 90 120 --spacegroup "P 32 2 1" \
  --atom Si 0.4697 0 0.666667 1 0.6 --atom O 0.4135 0.2669 0.7858 1 1.0 \
  --wavelength 1.5406 --alpha2 1.5444 0.5 --range 10 100 0.02 \
  --uvw 0.004 -0.002 0.003 --eta 0.4 --peak-height 12000 --background 180 -60 \
  --noise 7 --out examples/quartz.dat
