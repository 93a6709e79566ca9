#!/usr/bin/env bash
# Makes the simulated powder patterns of the polyhedra procedure's checks in
# polyhedra/tests/fixtures: three frameworks used nowhere else in the
# project, each through tools/simulate_pattern.py with Cu K-alpha1
# (1.5406 A), 10-100 degrees in steps of 0.02, pseudo-Voigt peaks (the
# simulator's U V W and eta), background 100, the strongest peak about
# 20000 counts and Poisson noise with a fixed seed per structure.  B is
# 0.5 A^2 for the cations and 1.0 for oxygen.
#   rutile        P 42/m n m, a 4.594, c 2.959; Ti (0,0,0), O (0.3053,0.3053,0)   seed 661
#   cristobalite  P 41 21 2, a 4.978, c 6.948; Si (0.3003,0.3003,0),
#                 O (0.2392,0.1044,0.1787)                                       seed 662
#   berlinite     P 31 2 1, a 4.942, c 10.97; Al (0.4664,0,1/3), P (0.4669,0,5/6),
#                 O (0.4157,0.2922,0.3977), O (0.4163,0.2576,0.8837)             seed 663
set -euo pipefail
cd "$(dirname "$0")/.."
out=polyhedra/tests/fixtures
sim() {
  /usr/bin/python3 tools/simulate_pattern.py --wavelength 1.5406 --range 10 100 0.02 \
    --peak-height 20000 --background 100 "$@"
}
sim --cell 4.594 4.594 2.959 90 90 90 --spacegroup "P 42/m n m" \
  --atom Ti 0 0 0 1 0.5 --atom O 0.3053 0.3053 0 1 1.0 \
  --noise 661 --out "$out/rutile.dat"
sim --cell 4.978 4.978 6.948 90 90 90 --spacegroup "P 41 21 2" \
  --atom Si 0.3003 0.3003 0 1 0.5 --atom O 0.2392 0.1044 0.1787 1 1.0 \
  --noise 662 --out "$out/cristobalite.dat"
sim --cell 4.942 4.942 10.97 90 90 120 --spacegroup "P 31 2 1" \
  --atom Al 0.4664 0 0.333333 1 0.5 --atom P 0.4669 0 0.833333 1 0.5 \
  --atom O 0.4157 0.2922 0.3977 1 1.0 --atom O 0.4163 0.2576 0.8837 1 1.0 \
  --noise 663 --out "$out/berlinite.dat"
