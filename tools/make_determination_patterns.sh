#!/usr/bin/env bash
# Makes the simulated patterns of the space-group determination's
# end-to-end jobs (spacegroup/tests/fixtures), Cu K-alpha1, polarisation
# 0.8, Poisson noise (seed 7), background 200 + 50 (2theta/100), 5 ... 80
# degrees in steps of 0.02:
# det_p21c.dat, P 1 21/c 1 in the cell 8 10 12 90 100 90 (twelve light
# atoms); det_p63mmc.dat, P 63/m m c in the cell 7 7 11 90 90 120 (the
# eight atoms of the P 63/m m c extinction fixture of
# tools/oracles/extinction_fixtures.py).  Every atom has occupancy 1 and
# B 2.5.
set -euo pipefail
cd "$(dirname "$0")/.."
out=spacegroup/tests/fixtures
common=(--wavelength 1.5406 --polarisation 0.8 --noise 7 --background 200 50 --range 5 80 0.02)
/usr/bin/python3 tools/simulate_pattern.py --cell 8 10 12 90 100 90 --spacegroup "P 1 21/c 1" \
  --atom S 0.2360 0.1032 0.3961 1 2.5 --atom C 0.1550 0.0665 0.4016 1 2.5 \
  --atom C 0.9180 0.8005 0.7652 1 2.5 --atom O 0.2219 0.5367 0.2767 1 2.5 \
  --atom N 0.1727 0.1062 0.2144 1 2.5 --atom C 0.9275 0.8289 0.8067 1 2.5 \
  --atom S 0.8004 0.1934 0.3098 1 2.5 --atom C 0.6270 0.7319 0.8546 1 2.5 \
  --atom C 0.8801 0.0867 0.6059 1 2.5 --atom O 0.6717 0.5060 0.1778 1 2.5 \
  --atom N 0.4736 0.0893 0.9346 1 2.5 --atom C 0.8655 0.5476 0.3002 1 2.5 \
  "${common[@]}" --out "$out/det_p21c.dat"
/usr/bin/python3 tools/simulate_pattern.py --cell 7 7 11 90 90 120 --spacegroup "P 63/m m c" \
  --atom S 0.6229 0.7418 0.7952 1 2.5 --atom C 0.9425 0.7399 0.9223 1 2.5 \
  --atom O 0.0290 0.4656 0.9434 1 2.5 --atom N 0.6490 0.9009 0.1132 1 2.5 \
  --atom S 0.4691 0.2466 0.5438 1 2.5 --atom C 0.5739 0.0131 0.2167 1 2.5 \
  --atom O 0.2795 0.9163 0.7657 1 2.5 --atom N 0.1596 0.7971 0.1388 1 2.5 \
  "${common[@]}" --out "$out/det_p63mmc.dat"
