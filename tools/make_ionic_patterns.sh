#!/usr/bin/env bash
# Makes the simulated powder patterns of the ionic-solid Fourier checks in
# fourier/tests/fixtures (fourier/tests/test_ionic_labelling.cpp): two
# dense oxides, each through tools/simulate_pattern.py with Cu K-alpha1
# (1.5406 A), 10-130 degrees in steps of 0.02, pseudo-Voigt peaks (the
# simulator's U V W and eta), background 100, the strongest peak about
# 20000 counts and Poisson noise with a fixed seed.  B is 0.5 A^2 for the
# cations and 1.0 for oxygen.
#   fayalite Fe2SiO4 (olivine type), Kudoh, Takeda, Physica B 139-140 (1986)
#     333, Pbnm a 4.8195 b 10.4788 c 6.0873 written in Pnma (x' = y,
#     y' = z, z' = x): Fe1 (0,0,0), Fe2 (0.28026,1/4,0.98598),
#     Si (0.09765,1/4,0.43122), O1 (0.09217,1/4,0.76814),
#     O2 (0.45365,1/4,0.20895), O3 (0.16563,0.03643,0.28897)          seed 881
#   monazite LaPO4 (LaO9 sharing edges with each other and with PO4), Ni,
#     Hughes, Mariano, Am. Mineral. 80 (1995) 21, P 21/n, a 6.8313
#     b 7.0705 c 6.5034 beta 103.27: La (0.2815,0.1591,0.1000),
#     P (0.3047,0.1635,0.6122), O1 (0.2503,0.0061,0.4441),
#     O2 (0.3813,0.3314,0.4976), O3 (0.4742,0.1054,0.8034),
#     O4 (0.1274,0.2164,0.7110)                                        seed 885
set -euo pipefail
cd "$(dirname "$0")/.."
out=fourier/tests/fixtures
sim() {
  /usr/bin/python3 tools/simulate_pattern.py --wavelength 1.5406 --range 10 130 0.02 \
    --peak-height 20000 --background 100 "$@"
}
sim --cell 10.4788 6.0873 4.8195 90 90 90 --spacegroup "P n m a" \
  --atom Fe 0 0 0 1 0.5 --atom Fe 0.28026 0.25 0.98598 1 0.5 --atom Si 0.09765 0.25 0.43122 1 0.5 \
  --atom O 0.09217 0.25 0.76814 1 1.0 --atom O 0.45365 0.25 0.20895 1 1.0 \
  --atom O 0.16563 0.03643 0.28897 1 1.0 --noise 881 --out "$out/fayalite.dat"
sim --cell 6.8313 7.0705 6.5034 90 103.27 90 --spacegroup "P 1 21/n 1" \
  --atom La 0.2815 0.1591 0.1000 1 0.5 --atom P 0.3047 0.1635 0.6122 1 0.5 \
  --atom O 0.2503 0.0061 0.4441 1 1.0 --atom O 0.3813 0.3314 0.4976 1 1.0 \
  --atom O 0.4742 0.1054 0.8034 1 1.0 --atom O 0.1274 0.2164 0.7110 1 1.0 \
  --noise 885 --out "$out/monazite.dat"
