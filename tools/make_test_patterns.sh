#!/usr/bin/env bash
# Makes the simulated patterns of the pattern tests (pattern/tests/fixtures):
# si.dat, silicon (F d -3 m, a 5.4309 A, Si on 8a) with Cu K-alpha1 only,
# 10-120 degrees in steps of 0.02: 5501 counts in "(10f8.0)" records.
set -euo pipefail
cd "$(dirname "$0")/.."
/usr/bin/python3 tools/simulate_pattern.py \
  --cell 5.4309 5.4309 5.4309 90 90 90 --spacegroup "F d -3 m" --atom Si 0 0 0 1 0.5 \
  --wavelength 1.5406 --range 10 120 0.02 --peak-height 20000 --background 100 \
  --out pattern/tests/fixtures/si.dat
